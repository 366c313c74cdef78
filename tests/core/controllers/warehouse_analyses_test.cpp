// ABC classes, the automatic purchase list and food costs.

#include "warehouse_fixture.h"

#include "core/database/warehouse_transaction_database.h"
#include "core/services/warehouse/warehouse_analyses.h"

#include <QSet>

using test::awaitTask;

namespace {

// Runs the ABC analysis, the purchase list and the food costs on data seeded by each test and
// compares the rows with figures worked out by hand. For ABC, sale() writes movements dated 1 May
// 2024 straight to the movement database, abc() analyzes that one day, and classes() flattens the
// rows to "name cumulative class" strings, so that order, running share and class are checked
// together. The purchase list and the food costs read stored ingredients, recipes and products
// instead, so those tests seed through the fixture.
class WarehouseAnalysesTest : public WarehouseFixture {
protected:
    // One id serves as movement id, ingredient id and name, so repeated calls with it add up in
    // one row. The amount is stored negated, as a deduction is negative: a negative argument books
    // stock given back.
    void sale(const QString& id, double amount, std::optional<double> unitPrice,
              const QString& type = WarehouseTransactionType::orderDeduction)
    {
        WarehouseTransaction m;
        m.id = id;
        m.ingredientId = id;
        m.ingredientName = id;
        m.amount = -amount;
        m.type = type;
        m.createdDate = DateTime::local(2024, 5, 1, 12).toIso8601();
        m.unitPrice = unitPrice;
        WarehouseTransactionDatabase().add(m);
    }
    // Both bounds are the same date, yet the movements of 12:00 must be found, so the range
    // reaches past the start of its last day.
    QList<ABCItem> abc()
    {
        return awaitTask(ABCAnalysisService().analyze(DateTime::local(2024, 5, 1), DateTime::local(2024, 5, 1)));
    }
};

QStringList classes(const QList<ABCItem>& items)
{
    QStringList out;
    for (const ABCItem& i : items)
        out << QStringLiteral("%1 %2 %3").arg(i.name).arg(i.cumulative).arg(i.abcClass);
    return out;
}

} // namespace

TEST_F(WarehouseAnalysesTest, AbcClassesByRunningShare)
{
    sale("b", 2, 100); // 200
    sale("c", 1, 100); // 100
    sale("a", 7, 100); // 700
    // A zero price raises the quantity to 8 but leaves the cost of a at 700 of 1000.
    sale("a", 1, 0);
    sale("b", 50, 100, WarehouseTransactionType::wasteAuto); // not a sale
    // Rows come by falling cost, whatever the order of the sales: 700, 900 and 1000 of 1000 give
    // 70, 90 and 100.
    EXPECT_EQ(classes(abc()), (QStringList{"a 70 A", "b 90 B", "c 100 C"}));
    EXPECT_EQ(abc()[0].quantity, 8);
}

TEST_F(WarehouseAnalysesTest, AbcEdges)
{
    sale("x", 80, 1);
    sale("y", 20, 1);
    // Exactly 80 is still A. The next row jumps to 100, past the B range, so no row is B here.
    EXPECT_EQ(classes(abc()), (QStringList{"x 80 A", "y 100 C"}));
}

// The bounds hold exactly, also where adding up percents would round past
// them (83.33... + 11.66... is a hair above 95).
TEST_F(WarehouseAnalysesTest, ARunningShareOfExactlyTheBoundKeepsTheLowerClass)
{
    sale("meat", 50000, 1);
    sale("rice", 7000, 1);
    sale("salt", 3000, 1);
    const QList<ABCItem> rows = abc();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].name, "rice");
    EXPECT_EQ(rows[1].abcClass, "B");
    // The running cost is 57000 of 60000, which is exactly 95 when the costs are summed before
    // dividing.
    EXPECT_EQ(rows[1].cumulative, 95);
    EXPECT_EQ(rows[2].abcClass, "C");
}

TEST_F(WarehouseAnalysesTest, AbcOfOneIngredientOrWithoutPrices)
{
    sale("free", 3, std::nullopt);
    // Without any price the total cost is 0, so there is no share to compute and no row.
    EXPECT_TRUE(abc().isEmpty());
    sale("solo", 3, 10);
    // The total is now 30, so the unpriced ingredient is listed too, with no cost of its own. The
    // class follows the share including the row itself, hence even the only priced ingredient is
    // C.
    EXPECT_EQ(classes(abc()), (QStringList{"solo 100 C", "free 100 C"}));
}

TEST_F(WarehouseAnalysesTest, AutomaticPurchaseList)
{
    auto limited = [&](const QString& id, double stock, std::optional<double> min, std::optional<double> max,
                       std::optional<double> price = std::nullopt) {
        Ingredient i = ingredient(id, stock, price);
        i.minStock = min;
        i.maxStock = max;
        putIngredient(i);
    };
    // The target is the maximum, or twice the minimum without one: 2 * 10 - 5 suggests 15. An
    // ingredient is listed only below a minimum greater than 0, which leaves out "full", "nomin"
    // and "zeromin".
    limited("half", 5, 10, std::nullopt);
    limited("low", 4, 10, std::nullopt, 1000);
    limited("capped", 4, 10, 12);
    limited("full", 10, 10, std::nullopt);
    limited("nomin", 0, std::nullopt, std::nullopt);
    limited("zeromin", 0, 0, std::nullopt);
    limited("empty", 0, 10, std::nullopt);
    limited("negative", -1, 10, std::nullopt);
    // The stock is below the minimum but above the maximum: the row stays, and its suggestion is 0
    // instead of 3 - 4 = -1.
    limited("overmax", 4, 10, 3);

    QStringList rows;
    for (const ShoppingListItem& i : awaitTask(AutoShoppingService().generateAutoShoppingList()))
        rows << QStringLiteral("%1 %2 %3").arg(i.ingredient.id).arg(i.suggestedAmount).arg(i.estimatedCost);
    // Empty stocks first, then by fill level (equal levels in key order).
    ASSERT_EQ(rows.size(), 6);
    // Sets keep the order within a group out of the check. A negative stock is made up for as
    // well: 20 - (-1) = 21.
    EXPECT_EQ(QSet<QString>(rows.begin(), rows.begin() + 2), (QSet<QString>{"empty 20 0", "negative 21 0"}));
    EXPECT_EQ(QSet<QString>(rows.begin() + 2, rows.begin() + 5),
              (QSet<QString>{"low 16 16000", "capped 8 0", "overmax 0 0"}));
    EXPECT_EQ(rows[5], "half 15 0");
}

TEST_F(WarehouseAnalysesTest, FoodCost)
{
    const Ingredient meat = putIngredient(ingredient("meat", 10, 40000));
    putIngredient(ingredient("bones", 0, 10000));
    RecipeItem line = recipeLine(meat, 0.25, 0.3);
    line.byproducts = QList<ByproductItem>{{"bones", "bones", 0.05, std::nullopt}};
    Product soup = product("soup", 46000);
    putRecipe("soup", {line}, soup);

    FoodCostService service;
    const FoodCostResult r = awaitTask(service.calculateFoodCost(soup));
    // The gross amount is what costs: 0.3 * 40000 = 12000, less the by-product's 0.05 * 10000 =
    // 500. Of the price 46000 that is 25 percent.
    EXPECT_NEAR(r.cost, 11500, 1e-6);
    EXPECT_NEAR(r.costPercent, 25, 1e-9);
    // A price of 0 must not become a divisor.
    EXPECT_EQ(awaitTask(service.calculateFoodCost(product("free", 0))).costPercent, 0);
    EXPECT_EQ(awaitTask(service.calculateFoodCost(product("norecipe", 5000))).cost, 0);

    // The ingredient is made by the recipe "loop", which in turn uses it. Its own price of 5 is
    // not used as a way out.
    const Ingredient semi = putIngredient(ingredient("semi", 1, 5, "loop"));
    putRecipe("loop", {recipeLine(semi, 1)}, product("loop", 100));
    const QList<FoodCostResult> all = awaitTask(service.calculateAllFoodCosts());
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].product.id, "soup");
    EXPECT_EQ(all[1].cost, 0); // a cycle costs nothing
}

// A deduction given back (a deleted sale, a returned line) counts against
// the ingredient's consumption.
TEST_F(WarehouseAnalysesTest, AbcCountsADeductionGivenBackAgainstTheConsumption)
{
    sale("meat", 10, 100);
    sale("meat", -4, 100);
    sale("rice", 2, 100);
    const QList<ABCItem> rows = abc();
    ASSERT_EQ(rows.size(), 2);
    // 10 taken less 4 given back leaves 6, at 100 each 600. With 200 for rice the total is 800, so
    // meat stands at 75.
    EXPECT_EQ(rows[0].quantity, 6);
    EXPECT_EQ(rows[0].cost, 600);
    EXPECT_EQ(classes(rows), (QStringList{"meat 75 A", "rice 100 C"}));
}
