// Deduction of sold lines from the warehouse: recipes resolved to base
// ingredients (nested semi-finished ones too), by-products, automatic waste,
// the recipeless and the cycle fallbacks, and concurrent deductions.

#include "warehouse_fixture.h"

#include "controllers/warehouse_monitoring_controller.h"
#include "core/services/warehouse/recipe_resolution_service.h"
#include "core/utils/async.h"
#include "core/utils/timers.h"
#include "providers/warehouse_providers.h"

using test::awaitTask;

namespace {

// Sells order lines through the monitoring controller and checks the movements, the stocks and the
// product amounts that follow. A recipe is resolved to base ingredients, their gross amounts are
// deducted, by-products come in as income, and what is left of the loss is booked as waste. That
// waste is a record only: the gross deduction has already taken it from the stock. The table test
// covers the variants one by one, and the tests after it cover bad amounts, cycles, mirrored
// products, interleaved sales and the log.
const QString kDeduct = WarehouseTransactionType::orderDeduction;
const QString kDeductionWaste = WarehouseTransactionType::wasteAuto;
const QString kByproduct = WarehouseTransactionType::byproductIncome;

class WarehouseDeductionTest : public WarehouseFixture {
protected:
    // The product is only built in memory, not stored. Its id finds the recipe, and its name
    // matters when there is none.
    static OrderItem sold(const QString& productId, double quantity, const QString& name = {})
    {
        OrderItem item;
        item.product = product(productId);
        if (!name.isEmpty())
            item.product.name = name;
        item.amount = quantity;
        return item;
    }
    void sell(const QString& productId, double quantity)
    {
        awaitTask(WarehouseMonitoringController::updateIngredientDetails({sold(productId, quantity)}));
    }
    // Skips the first n movements, so that sales sharing one database can be checked one at a
    // time.
    QList<Moved> movedSince(qsizetype n) { return moved().mid(n); }
};

// While it lives, every ingredient read suspends until the event loop runs.
class SuspendingIngredientReads {
public:
    // Waiting 0 still goes through the event loop, which gives another coroutine the chance to run
    // between a read and the write that follows it.
    SuspendingIngredientReads()
    {
        RecipeDatabase::setIngredientReadHook([]() -> QCoro::Task<> { co_await Timers::wait(0); });
    }
    // The hook is static and would outlive the test, so it is cleared here, also when a failed
    // assertion leaves the test early.
    ~SuspendingIngredientReads() { RecipeDatabase::setIngredientReadHook({}); }
};

} // namespace

TEST_F(WarehouseDeductionTest, AGrossLineDeductsItsGrossAmountAndBooksTheLossAsWaste)
{
    const Ingredient meat = putIngredient(ingredient("meat", 10, 1000));
    // Net 1.0 and gross 1.2 per portion: two portions take 2.4 and lose 0.4.
    putRecipe("plov", {recipeLine(meat, 1.0, 1.2)});

    sell("plov", 2);

    // 10 - 2.4, not 10 - 2.8: the waste movement does not lower the stock a second time.
    EXPECT_NEAR(stock("meat"), 7.6, 1e-9);
    EXPECT_EQ(moved(), (QList<Moved>{{"meat", -2.4, kDeduct}, {"meat", -0.4, kDeductionWaste}}));
    const QList<WarehouseTransaction> m = movements();
    EXPECT_EQ(m[0].referenceId, "plov");
    EXPECT_EQ(m[0].referenceName, "product plov");
    EXPECT_EQ(m[0].unitPrice, 1000);
    // The older movement log keeps the amount taken; the change is recorded.
    ASSERT_EQ(movementLog().size(), 1);
    EXPECT_NEAR(*movementLog()[0].amount, 2.4, 1e-9);
    // One recorded change for the ingredient, although two movements were booked.
    EXPECT_EQ(outboxLines().filter("INGREDIENT_TRANSACTION INGREDIENT_TRANSACTION_CREATED meat").size(), 1);
}

// Each row on its own ingredients and product.
TEST_F(WarehouseDeductionTest, ResolutionTable)
{
    // The setup gets the row's key prefix and uses it for its ids, so that rows do not touch each
    // other's stock.
    struct Case {
        QString name;
        std::function<void(const QString& p)> setUp;
        // May be negative for a return: -2 teas at a gross 1.5 put 3 back, and the loss of 0.5
        // each is not booked.
        double quantity;
        // The order counts too: deductions come first, then by-products, then waste.
        QList<Moved> expected;
        QList<std::pair<QString, double>> stocks;
    };
    // The letters in the expected ids follow the position of the row: the first is "a-", the
    // second "b-". A row put in between shifts the letters of all rows after it, so new rows go at
    // the end.
    const QList<Case> cases{
        {"by-product smaller than the loss",
         [&](const QString& p) {
             Ingredient meat = putIngredient(ingredient(p + "meat", 10));
             putIngredient(ingredient(p + "bones", 1));
             RecipeItem line = recipeLine(meat, 1.0, 1.2);
             // Two portions lose 0.4 and give 0.2 bones, so 0.2 is left as waste.
             line.byproducts = QList<ByproductItem>{{p + "bones", "bones", 0.1, std::nullopt}};
             putRecipe(p, {line});
         },
         2,
         {{"a-meat", -2.4, kDeduct}, {"a-bones", 0.2, kByproduct}, {"a-meat", -0.2, kDeductionWaste}},
         {{"a-meat", 7.6}, {"a-bones", 1.2}}},
        {"by-product equal to the loss: no waste",
         [&](const QString& p) {
             Ingredient meat = putIngredient(ingredient(p + "meat", 10));
             putIngredient(ingredient(p + "bones", 0));
             RecipeItem line = recipeLine(meat, 1.0, 1.2);
             // Two portions give 0.4 bones, the whole loss, so no waste movement may appear, not
             // even one of 0.
             line.byproducts = QList<ByproductItem>{{p + "bones", "bones", 0.2, std::nullopt}};
             putRecipe(p, {line});
         },
         2,
         {{"b-meat", -2.4, kDeduct}, {"b-bones", 0.4, kByproduct}},
         {{"b-bones", 0.4}}},
        {"semi-finished line resolves to its recipe's ingredients",
         [&](const QString& p) {
             Ingredient flour = putIngredient(ingredient(p + "flour", 5));
             // The last argument names the recipe that makes the dough. Two portions need 1.0
             // dough, which is 0.4 flour, and the dough's own stock stays at 3.
             Ingredient dough = putIngredient(ingredient(p + "dough", 3, std::nullopt, p + "dough-recipe"));
             putRecipe(p + "dough-recipe", {recipeLine(flour, 0.4)});
             putRecipe(p, {recipeLine(dough, 0.5)});
         },
         2,
         {{"c-flour", -0.4, kDeduct}},
         {{"c-flour", 4.6}, {"c-dough", 3}}},
        {"one ingredient through two lines: one summed deduction",
         [&](const QString& p) {
             Ingredient salt = putIngredient(ingredient(p + "salt", 5));
             Ingredient oil = putIngredient(ingredient(p + "oil", 5));
             // Salt sums to 0.1 + 0.3 and keeps the place of its first line, ahead of oil.
             putRecipe(p, {recipeLine(salt, 0.1), recipeLine(oil, 0.2), recipeLine(salt, 0.3)});
         },
         1,
         {{"d-salt", -0.4, kDeduct}, {"d-oil", -0.2, kDeduct}},
         {{"d-salt", 4.6}}},
        {"stock never below 0, the movement carries the whole amount",
         [&](const QString& p) { putRecipe(p, {recipeLine(putIngredient(ingredient(p + "milk", 0.3)), 0.5)}); },
         1,
         {{"e-milk", -0.5, kDeduct}},
         {{"e-milk", 0}}},
        {"a negative quantity gives stock back, without waste",
         [&](const QString& p) { putRecipe(p, {recipeLine(putIngredient(ingredient(p + "tea", 1)), 1.0, 1.5)}); },
         -2,
         {{"f-tea", 3, kDeduct}},
         {{"f-tea", 4}}},
        {"a cycle falls back to the direct lines at their gross amounts",
         [&](const QString& p) {
             // The sauce is made by the very recipe that uses it, so resolving can't end. The sale
             // then takes the sauce itself, 2 * 1.5 = 3, and books the loss of 1.
             Ingredient sauce = putIngredient(ingredient(p + "sauce", 10, std::nullopt, p));
             putRecipe(p, {recipeLine(sauce, 1.0, 1.5)});
         },
         2,
         {{"g-sauce", -3, kDeduct}, {"g-sauce", -1, kDeductionWaste}},
         {{"g-sauce", 7}}},
        {"no recipe: the ingredient of the same name",
         [&](const QString& p) {
             Ingredient cola = ingredient(p + "cola", 12);
             // The match is by name, not by id: "product " plus the id is the name the sold
             // product gets by default.
             cola.name = "product " + p;
             putIngredient(cola);
         },
         5,
         {{"h-cola", -5, kDeduct}},
         {{"h-cola", 7}}},
        {"one semi-finished ingredient on two lines is no cycle",
         [&](const QString& p) {
             Ingredient flour = putIngredient(ingredient(p + "flour", 5));
             Ingredient dough = putIngredient(ingredient(p + "dough", 3, std::nullopt, p + "dough-recipe"));
             putRecipe(p + "dough-recipe", {recipeLine(flour, 0.4)});
             // Flour follows the net dough, (0.5 + 1.0) * 0.4 = 0.6. The gross amount would give
             // 0.8. The second line's loss of 0.5 is booked as waste of the dough itself. A check
             // for cycles must look at the chain being resolved, not at everything seen so far, or
             // the second line would be taken for a loop.
             putRecipe(p, {recipeLine(dough, 0.5), recipeLine(dough, 1.0, 1.5)});
         },
         1,
         {{"i-flour", -0.6, kDeduct}, {"i-dough", -0.5, kDeductionWaste}},
         {{"i-flour", 4.4}, {"i-dough", 3}}},
        {"a semi-finished ingredient without its recipe still books its waste",
         [&](const QString& p) {
             // The recipe named here is not stored. No base ingredient can be found, so nothing is
             // deducted, but the loss of 2 * 0.5 is still recorded.
             Ingredient sauce = putIngredient(ingredient(p + "sauce", 3, std::nullopt, p + "lost-recipe"));
             putRecipe(p, {recipeLine(sauce, 1.0, 1.5)});
         },
         2,
         {{"j-sauce", -1, kDeductionWaste}},
         {{"j-sauce", 3}}},
    };
    char key = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString p = QString(QChar(key++)) + "-";
        c.setUp(p);
        // Taken after the setup and before the sale, so that only the sale's own movements are
        // compared.
        const qsizetype before = movements().size();
        sell(p, c.quantity);
        EXPECT_EQ(movedSince(before), c.expected);
        for (const auto& [id, quantity] : c.stocks)
            EXPECT_NEAR(stock(id), quantity, 1e-9) << id.toStdString();
    }
}

// A sold amount that is not a number, or one whose recipe amounts are too
// large for a number, takes nothing: no stock set to 0, no movement that no
// report can add up. The other lines of the sale are booked.
TEST_F(WarehouseDeductionTest, ASoldLineWhoseAmountsAreNotFiniteTakesNothing)
{
    const Ingredient meat = putIngredient(ingredient("meat", 10));
    putRecipe("plov", {recipeLine(meat, 1.0, 1.2)});
    const Ingredient semi = putIngredient(ingredient("semi", 4, std::nullopt, "semi-recipe"));
    putRecipe("semi-recipe", {recipeLine(meat, 1.0)});
    // Gross is twice net here: 1e308 portions have a finite net amount, but 2e308 is beyond the
    // range of a double and becomes infinite. The line must then be dropped as a whole, without
    // deducting its meat.
    putRecipe("soup", {recipeLine(semi, 1.0, 2.0)});
    Ingredient cola = ingredient("cola", 12);
    // Makes the cola reachable without a recipe, so that the fallback by name is tried with a bad
    // amount too.
    cola.name = "product cola";
    putIngredient(cola);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    const QList<OrderItem> lines{sold("plov", nan), sold("plov", inf),  sold("plov", -inf),
                                sold("soup", 1e308), sold("cola", nan), sold("cola", 1)};
    // Each line is sold together with a good plov, to show that a bad line does not stop the rest
    // of its sale.
    for (const OrderItem& line : lines)
        awaitTask(WarehouseMonitoringController::updateIngredientDetails({line, sold("plov", 1)}));

    // Only the finite lines: the cola once and the plov once per sale.
    QList<Moved> expected;
    // Six sales each take 1.2 meat for the good plov. Only the last one has a usable first line,
    // and its cola is booked before the meat.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == lines.size() - 1)
            expected << Moved{"cola", -1, kDeduct};
        expected << Moved{"meat", -1.2, kDeduct} << Moved{"meat", -0.2, kDeductionWaste};
    }
    EXPECT_EQ(moved(), expected);
    EXPECT_NEAR(stock("meat"), 10 - 1.2 * lines.size(), 1e-9);
    // Neither the net nor the gross amount of the soup reached the semi-finished stock.
    EXPECT_EQ(stock("semi"), 4);
    EXPECT_EQ(stock("cola"), 11);
    for (const WarehouseTransaction& m : movements())
        EXPECT_TRUE(std::isfinite(*m.amount));
}

TEST_F(WarehouseDeductionTest, AProductWhoseNameMatchesNoIngredientWritesNothing)
{
    putIngredient(ingredient("cola", 12));
    // There is neither a recipe nor an ingredient to fall back on. The sale still goes through
    // without an error.
    sell("unknown", 1);
    EXPECT_TRUE(movements().isEmpty());
}

TEST_F(WarehouseDeductionTest, ACycleIsReportedByTheResolution)
{
    const Ingredient a = putIngredient(ingredient("semi-a", 1, std::nullopt, "rec-a"));
    const Ingredient b = putIngredient(ingredient("semi-b", 1, std::nullopt, "rec-b"));
    // The two recipes need each other: rec-a uses semi-b, made by rec-b, which uses semi-a, made
    // by rec-a.
    putRecipe("rec-a", {recipeLine(b, 1)});
    putRecipe("rec-b", {recipeLine(a, 1)});
    // Caught by hand because the text is checked as well: it names the recipe met twice and the
    // chain that led to it.
    try {
        awaitTask(RecipeResolutionService().resolveRecipe("rec-a", 1));
        FAIL() << "no cycle reported";
    } catch (const CircularDependencyException& e) {
        EXPECT_EQ(e.toString(), "CircularDependencyException: Circular dependency detected: rec-a is already in the "
                                "resolution chain: {rec-a, rec-b}");
    }
}

// Only a recipe of exactly one line of amount 1.0 ties its product's stock
// to the ingredient; the tie follows recipe changes made after the last sale.
TEST_F(WarehouseDeductionTest, AOneLineRecipeOfAmountOneMirrorsTheIngredientInItsProduct)
{
    const Ingredient water = putIngredient(ingredient("water", 20));
    const Ingredient lemon = putIngredient(ingredient("lemon", 20));
    putProduct(product("bottle", 3000, 20));
    putRecipe("bottle", {recipeLine(water, 1.0)});
    putProduct(product("tea", 5000, 1));
    putRecipe("tea", {recipeLine(water, 0.5)});
    putProduct(product("lemonade", 5000, 1));
    putRecipe("lemonade", {recipeLine(water, 1.0), recipeLine(lemon, 1.0)});
    putProduct(product("jug", 5000, 1));

    sell("tea", 4);

    // Four teas at 0.5 take 2. The bottle was not sold itself, but its amount follows the water to
    // 18.
    EXPECT_EQ(stock("water"), 18);
    EXPECT_EQ(storedProduct("bottle")->amount, 18);
    // One line, but of 0.5, so there is no tie. The lemonade has a line of 1.0 but also a second
    // one, so its amount stays as well.
    EXPECT_EQ(storedProduct("tea")->amount, 1);
    EXPECT_EQ(storedProduct("lemonade")->amount, 1);

    // The second line unties the bottle, which then keeps 18, while the jug becomes tied and takes
    // over the water's 17 at the next sale.
    putRecipe("bottle", {recipeLine(water, 1.0), recipeLine(lemon, 0.1)});
    putRecipe("jug", {recipeLine(water, 1.0)});
    sell("tea", 2);

    EXPECT_EQ(stock("water"), 17);
    EXPECT_EQ(storedProduct("bottle")->amount, 18);
    EXPECT_EQ(storedProduct("jug")->amount, 17);

    awaitTask(recipes.deleteRecipe("jug"));
    // Water falls to 16, but without its recipe the jug is no longer tied and keeps 17.
    sell("tea", 2);
    EXPECT_EQ(storedProduct("jug")->amount, 17);
}

// Two closings that deduct one ingredient at the same time both count. Every
// ingredient read suspends, as on a slow disk, so that the two closings
// really interleave between reading the stock and writing it back.
TEST_F(WarehouseDeductionTest, ConcurrentDeductionsOfOneIngredientBothCount)
{
    const SuspendingIngredientReads slowReads;
    const Ingredient meat = putIngredient(ingredient("meat", 10));
    putRecipe("plov", {recipeLine(meat, 1.0)});
    putRecipe("shashlik", {recipeLine(meat, 2.0)});

    bool firstDone = false;
    bool secondDone = false;
    // The list is taken by value because the coroutine goes on after the caller's temporary list
    // is gone. A reference would dangle at the first suspension.
    const auto closing = [](QList<OrderItem> items, bool* done) -> QCoro::Task<> {
        co_await WarehouseMonitoringController::updateIngredientDetails(items);
        *done = true;
    };
    // Neither call is awaited, so the second closing starts while the first is still suspended in
    // a read.
    Async::unawaited(closing({sold("plov", 1)}, &firstDone), "test");
    Async::unawaited(closing({sold("shashlik", 1)}, &secondDone), "test");
    // The turns are limited, so that a closing that never ends fails the test instead of hanging
    // it.
    for (int i = 0; i < 2000 && !(firstDone && secondDone); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(firstDone && secondDone);
    // 10 - 1 - 2. If both had read 10 before either wrote, one deduction would be lost and 8 or 9
    // would be left.
    EXPECT_EQ(stock("meat"), 7);
    EXPECT_EQ(moved(), (QList<Moved>{{"meat", -1, kDeduct}, {"meat", -2, kDeduct}}));
}

// The log cell of one ingredient holds its last 24 hours, newest first.
TEST_F(WarehouseDeductionTest, TheIngredientLogCellHoldsTheLastDayOnly)
{
    putRecipe("plov", {recipeLine(putIngredient(ingredient("meat", 100)), 1.0)});
    // Booked from the oldest to the newest. The hours also serve as the amount sold, so each log
    // entry can be told by its amount.
    for (const int hoursAgo : {25, 23, 1}) {
        setNow(DateTime::local(2024, 5, 10, 12).addSeconds(-hoursAgo * 3600));
        sell("plov", hoursAgo);
    }
    // The day is counted back from this noon: the sale 25 hours before falls outside it, the one
    // 23 hours before is still in.
    setNow(DateTime::local(2024, 5, 10, 12));
    ProviderContainer container;
    const QList<IngredientTransaction> log = awaitTask(container.future(ingredientTransactionsProvider("meat")));
    QList<double> amounts;
    for (const IngredientTransaction& t : log)
        amounts.append(*t.amount);
    // The reverse of the booking order, without the 25.
    EXPECT_EQ(amounts, (QList<double>{1, 23}));
}
