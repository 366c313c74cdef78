// Kitchen production: both calculations, the refusal of a short run, and
// what a run changes in stock.

#include "warehouse_fixture.h"

#include "controllers/kitchen_controller.h"
#include "core/model/warehouse_models/kitchen_production_isar.h"

using test::awaitTask;

namespace {

// Each test builds recipes in memory, lets the controller work out a run from them, and passes
// that result on to produce() or save() through run(). Stock is set by the put calls and read back
// after the run, so a test sees what was really written. Recipe lines carry ingredients with
// quantity 0; the amounts that count come from the map given to calcRecipeToProduct() or from the
// stored ingredients.
class KitchenControllerTest : public WarehouseFixture {
protected:
    Recipe recipe(const QString& id, QList<RecipeItem> lines)
    {
        return Recipe(std::move(lines), product(id), DateTime::local(2024, 4, 1));
    }
    // Takes lines, amount and remainders from one calculation, so the run that is produced is the
    // run that was calculated.
    KitchenController::Run run(const Recipe& r, const KitchenCalcResult& calc, const QString& mode)
    {
        return {"emp-1", "Aziz", calc.lines, mode, r, calc.amount, calc.remainders};
    }
    QList<KitchenProductionIsar> runs()
    {
        return isar().collection<KitchenProductionIsar>().filter().findAll();
    }
    KitchenController kitchen;
};

} // namespace

TEST_F(KitchenControllerTest, TheAmountsAtHandGiveTheAmountAndItsBottleneck)
{
    // Flour alone would give 1.0 / 0.2 = 5 cakes, eggs 6 / 2 = 3; the smaller number wins and
    // names the bottleneck.
    const Recipe r = recipe("cake", {recipeLine(ingredient("flour", 0), 0.2), recipeLine(ingredient("eggs", 0), 2)});
    const KitchenCalcResult calc = kitchen.calcRecipeToProduct(r, {{"flour", 1.0}, {"eggs", 6}});
    EXPECT_EQ(calc.amount, 3);
    EXPECT_EQ(calc.bottleneck, "eggs");
    ASSERT_EQ(calc.lines.size(), 2);
    EXPECT_NEAR(calc.lines[0].required, 0.6, 1e-9);
    EXPECT_EQ(calc.lines[1].required, 6);
    // Three cakes use all 6 eggs, and an ingredient with nothing left gets no remainder; flour
    // keeps 1.0 - 0.6 = 0.4.
    ASSERT_EQ(calc.remainders.size(), 1);
    EXPECT_EQ(calc.remainders[0].ingredientId, "flour");
    EXPECT_NEAR(calc.remainders[0].remaining, 0.4, 1e-9);

    // A line that needs 0 per unit sets no limit, so the answer must be 0 with no bottleneck, not
    // a division by zero.
    const KitchenCalcResult none = kitchen.calcRecipeToProduct(recipe("x", {recipeLine(ingredient("a", 0), 0)}),
                                                               {{"a", 2}});
    EXPECT_EQ(none.amount, 0);
    EXPECT_FALSE(none.bottleneck);
}

TEST_F(KitchenControllerTest, AShortRunIsRefusedBeforeAnyWrite)
{
    putIngredient(ingredient("flour", 1.5));
    putIngredient(ingredient("eggs", 10));
    // The eggs come first and suffice (4 of 10); the flour after them is short. Lowering stock
    // line by line while checking would leave 6 eggs behind the refusal.
    const Recipe r = recipe("cake", {recipeLine(ingredient("eggs", 0), 2), recipeLine(ingredient("flour", 0), 1)});
    const KitchenCalcResult calc = awaitTask(kitchen.calcProductToRecipe(r, 2));

    const auto refusal = awaitTask(kitchen.produce(run(r, calc, KitchenMode::productToRecipe)));
    EXPECT_EQ(refusal, "flour: omborda 1.50, kerak 2.00");
    EXPECT_EQ(stock("eggs"), 10);
    EXPECT_TRUE(movements().isEmpty());
    EXPECT_TRUE(runs().isEmpty());

    // Apples were never stored, which has its own refusal text, apart from a stock that is too
    // low.
    const Recipe missing = recipe("pie", {recipeLine(ingredient("apples", 0), 1)});
    EXPECT_EQ(awaitTask(kitchen.produce(run(missing, awaitTask(kitchen.calcProductToRecipe(missing, 1)),
                                            KitchenMode::productToRecipe))),
              "apples topilmadi");
}

TEST_F(KitchenControllerTest, ProducingLowersTheIngredientsAndRaisesTheProductOrSemiFinishedStock)
{
    putIngredient(ingredient("flour", 1.0));
    putIngredient(ingredient("eggs", 10));
    // The last argument ties this ingredient to the recipe whose product id is "dough-recipe"; the
    // second run below raises it through that id.
    putIngredient(ingredient("dough", 2, std::nullopt, "dough-recipe"));
    putProduct(product("cake", 30000, 4));
    const Recipe cake = recipe("cake", {recipeLine(ingredient("flour", 0), 0.2), recipeLine(ingredient("eggs", 0), 2)});
    const KitchenCalcResult calc = kitchen.calcRecipeToProduct(cake, {{"flour", 1.0}, {"eggs", 6}});

    // An empty result means the run was made; a refusal carries its text.
    EXPECT_FALSE(awaitTask(kitchen.produce(run(cake, calc, KitchenMode::recipeToProduct))));
    EXPECT_NEAR(stock("flour"), 0.4, 1e-9);
    EXPECT_EQ(stock("eggs"), 4);
    EXPECT_EQ(storedProduct("cake")->amount, 7);
    EXPECT_EQ(moved().size(), 2); // one movement per ingredient lowered

    // A semi-finished recipe has no stored product: its ingredient rises.
    const Recipe dough = recipe("dough-recipe", {recipeLine(ingredient("eggs", 0), 1)});
    // Three units take 3 of the 4 eggs left and raise the dough from 2 to 5.
    EXPECT_FALSE(awaitTask(kitchen.produce(
        run(dough, awaitTask(kitchen.calcProductToRecipe(dough, 3)), KitchenMode::productToRecipe))));
    EXPECT_EQ(stock("eggs"), 1);
    EXPECT_EQ(stock("dough"), 5);

    const QList<KitchenProductionIsar> stored = runs();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(*stored[0].status, "produced");
    EXPECT_EQ(*stored[0].producedAmount, 3);
    EXPECT_EQ(stored[0].employeeName, "Aziz");

    // save() records the run without touching stock: this one needs 6 eggs, only 1 is left, and
    // that 1 stays.
    const KitchenProductionIsar saved = awaitTask(kitchen.save(run(cake, calc, KitchenMode::recipeToProduct)));
    EXPECT_EQ(*saved.status, "saved");
    EXPECT_EQ(stock("eggs"), 1);
}

// The check covers what the whole run takes: one ingredient on two lines
// must hold both lines' need, and a stock equal to the need is enough.
TEST_F(KitchenControllerTest, TheCheckComparesStockWithTheRunsWholeNeedOfEachIngredient)
{
    putIngredient(ingredient("butter", 0.5));
    // Each line alone would pass against 0.5 (0.4 and 0.2); only their sum of 0.6 is too much.
    const Recipe twice = recipe("croissant", {recipeLine(ingredient("butter", 0), 0.2), recipeLine(ingredient("butter", 0), 0.1)});
    const KitchenCalcResult calc = awaitTask(kitchen.calcProductToRecipe(twice, 2)); // 0.4 + 0.2

    EXPECT_EQ(awaitTask(kitchen.produce(run(twice, calc, KitchenMode::productToRecipe))),
              "butter: omborda 0.50, kerak 0.60");
    EXPECT_EQ(stock("butter"), 0.5);
    EXPECT_TRUE(movements().isEmpty());

    // In doubles 0.4 + 0.2 comes out slightly above 0.6, so the check has to allow for rounding or
    // this run would be refused.
    putIngredient(ingredient("butter", 0.6));
    EXPECT_FALSE(awaitTask(kitchen.produce(run(twice, calc, KitchenMode::productToRecipe))));
    EXPECT_NEAR(stock("butter"), 0, 1e-9);

    putIngredient(ingredient("milk", 3));
    const Recipe latte = recipe("latte", {recipeLine(ingredient("milk", 0), 1.5)});
    EXPECT_FALSE(awaitTask(kitchen.produce(
        run(latte, awaitTask(kitchen.calcProductToRecipe(latte, 2)), KitchenMode::productToRecipe))));
    EXPECT_EQ(stock("milk"), 0);
}
