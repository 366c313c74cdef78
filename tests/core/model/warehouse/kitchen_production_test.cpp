/*
 * Checks which ingredient lines count as remainders in the two kitchen modes, and the exact JSON
 * text written for used ingredients and for remainders. Lines are built by hand, run through
 * KitchenLayout, and the resulting list is either inspected directly or passed on to the JSON
 * writer. The two modes differ in how small a leftover they still report.
 */
#include "core/model/warehouse_models/kitchen_production_isar.h"

#include <gtest/gtest.h>

namespace {

KitchenIngredientLine kitchenLine(const char* id, double required, double available,
                           std::optional<QString> measure = QStringLiteral("kg"))
{
    return {id, QString("name-") + id, measure, required, available};
}

TEST(KitchenLayoutTest, RecipeToProductListsOnlyLeftoversAboveTolerance)
{
    // Flour 0.2 and eggs 2 per unit, 1.0 flour and 6 eggs at hand: 3 units.
    const QList<KitchenIngredientLine> lines = {
        kitchenLine("flour", 0.2 * 3, 1.0), kitchenLine("eggs", 2.0 * 3, 6.0, std::nullopt),
        kitchenLine("salt", 1.0, 1.0005), kitchenLine("sugar", 0.0, 0.001), kitchenLine("oil", 0.0, 0.002)};
    // The tolerance is strict: salt leaves 0.0005 and sugar exactly 0.001, so both are dropped,
    // while oil with 0.002 stays. Eggs come out even at 6 - 6.
    const auto rest = KitchenLayout::remainders(lines, KitchenMode::recipeToProduct);
    ASSERT_EQ(rest.size(), 2);
    EXPECT_EQ(rest[0].ingredientId, "flour");
    EXPECT_NEAR(rest[0].remaining, 0.4, 1e-12);
    EXPECT_EQ(rest[1].ingredientId, "oil");
    EXPECT_EQ(rest[1].remaining, 0.002);
}

TEST(KitchenLayoutTest, ProductToRecipeListsAnyExcess)
{
    const QList<KitchenIngredientLine> lines = {kitchenLine("a", 0.6, 0.6), kitchenLine("b", 0.6, 0.61),
                                                kitchenLine("c", 0.6, 0.6005), kitchenLine("d", 1.0, 0.5)};
    // This mode has no tolerance: c leaves only 0.0005 and is still listed. An exact match (a) and
    // a shortage (d, 0.5 of 1.0) are not.
    const auto rest = KitchenLayout::remainders(lines, KitchenMode::productToRecipe);
    ASSERT_EQ(rest.size(), 2);
    EXPECT_EQ(rest[0].ingredientId, "b");
    EXPECT_NEAR(rest[0].remaining, 0.01, 1e-12);
    EXPECT_EQ(rest[1].ingredientId, "c");
}

TEST(KitchenLayoutTest, JsonTextsKeepKeyOrderAndNullMeasure)
{
    const QList<KitchenIngredientLine> lines = {kitchenLine("a", 1.5, 2.0),
                                                kitchenLine("b", 2, 2, std::nullopt)};
    // The amount written is the required one, 1.5, not the 2.0 available.
    EXPECT_EQ(KitchenLayout::usedIngredientsJson(lines),
              R"([{"ingredientId":"a","ingredientName":"name-a","measure":"kg","required":1.5},)"
              R"({"ingredientId":"b","ingredientName":"name-b","measure":null,"required":2.0}])");
    const QList<KitchenIngredientLine> noMeasure = {kitchenLine("b", 1, 3, std::nullopt)};
    EXPECT_EQ(KitchenLayout::remaindersJson(
                  KitchenLayout::remainders(noMeasure, KitchenMode::productToRecipe)),
              R"([{"ingredientId":"b","ingredientName":"name-b","measure":null,"remaining":2.0}])");
    EXPECT_EQ(KitchenLayout::remaindersJson({}), "[]");
}

} // namespace
