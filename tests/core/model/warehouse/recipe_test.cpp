/*
 * Checks how a Recipe fills its id and dates, and how it travels to JSON and back. Two helpers
 * build a fixed product and a fixed ingredient line; the tests put them into a Recipe, write it,
 * and read back either the same JSON or a deliberately damaged copy.
 */
#include "core/model/product_models/recipe_model.h"
#include "core/utils/clock.h"

#include <gtest/gtest.h>

namespace {

// The values are constant for a given id, so a test can compare a written product with a freshly
// built one.
Product recipeProduct(const char* id)
{
    Product p;
    p.id = id;
    p.name = "Lag'mon";
    p.price = 35000;
    p.cratedDate = "2024-01-01T00:00:00.000";
    p.updatedDate = "2024-01-02T00:00:00.000";
    return p;
}

RecipeItem flourLine()
{
    RecipeItem r;
    r.ingredient.id = "flour";
    r.ingredient.name = "Un";
    r.ingredient.createdAt = DateTime::local(2024, 1, 1);
    r.ingredient.updatedAt = DateTime::local(2024, 1, 1);
    r.amount = 0.2;
    r.bruttoAmount = 0.25;
    r.yieldPercent = 80;
    return r;
}

TEST(RecipeTest, IdComesFromProductAndCreationDefaultsToNow)
{
    const DateTime now = DateTime::local(2024, 6, 1, 12, 0, 0, 0, 5);
    // The source is process-wide, so it is taken away again right after the construction, before
    // any check runs.
    Clock::setNowSource([us = now.microsecondsSinceEpoch()] { return us; });
    // The third argument is the update time; the creation time is left out and has to come from
    // the clock, down to its 5 microseconds.
    const Recipe r({flourLine()}, recipeProduct("p-1"), DateTime::local(2024, 6, 2));
    Clock::setNowSource({});
    EXPECT_EQ(r.id, "p-1");
    EXPECT_EQ(r.createdDate, now);
    EXPECT_EQ(r.updatedDate, DateTime::local(2024, 6, 2));
}

TEST(RecipeTest, WritesFiveKeysAndReadsBackKeepingCreation)
{
    const Recipe r({flourLine()}, recipeProduct("p-1"), DateTime::local(2024, 6, 2, 8),
                   DateTime::local(2024, 5, 1, 7, 0, 0, 0, 250));
    const Json j = r.toJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "items", "product", "createdDate", "updatedDate"}));
    // Microseconds appear only when there are some: 250 gives six decimals, while the update time
    // keeps three.
    EXPECT_EQ(j["createdDate"], "2024-05-01T07:00:00.000250");
    EXPECT_EQ(j["updatedDate"], "2024-06-02T08:00:00.000");
    EXPECT_EQ(j["items"][0], flourLine().toJson());
    EXPECT_EQ(j["product"], recipeProduct("p-1").toJson());

    const Recipe back = Recipe::fromJson(j);
    EXPECT_EQ(back.createdDate, r.createdDate);
    EXPECT_EQ(back.updatedDate, r.updatedDate);
    ASSERT_EQ(back.items.size(), 1);
    EXPECT_EQ(back.items[0], flourLine());
    EXPECT_EQ(back.toJson(), j);
}

TEST(RecipeTest, ReaderTakesProductIdAndRequiresEveryKey)
{
    Json j = Recipe({flourLine()}, recipeProduct("p-1"), DateTime::local(2024, 6, 2)).toJson();
    // The reader ignores this value in favour of the product's id, yet the loop below shows that
    // the key must still be present.
    j["id"] = "something-else";
    EXPECT_EQ(Recipe::fromJson(j).id, "p-1");

    for (const char* key : {"id", "items", "product", "createdDate", "updatedDate"}) {
        Json bad = j;
        bad.erase(key);
        EXPECT_THROW(Recipe::fromJson(bad), JsonReadError) << key;
    }
    Json bad = j;
    // An error two levels down, in an item's ingredient, surfaces as the same exception.
    bad["items"][0]["ingredient"]["unitPrice"] = "free";
    EXPECT_THROW(Recipe::fromJson(bad), JsonReadError);
    bad = j;
    bad["product"] = "p-1";
    EXPECT_THROW(Recipe::fromJson(bad), JsonReadError);
}

} // namespace
