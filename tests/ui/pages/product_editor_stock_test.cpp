// The product editor writes what the owner changed on the product. Its
// stock moves only by stock movements: a figure typed for a stored
// product's stock is booked as an adjustment of the product's own
// ingredient to that figure, a stock left as shown writes nothing, and a
// sale made while the editor is open stays sold.

#include "ui/pages/catalogue_fixture.h"

#include "controllers/warehouse_monitoring_controller.h"
#include "core/config/app_text.h"
#include "core/database/order_database.h"
#include "core/database/recipe_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/widgets/show_toast.h"
#include "ui/pages/product_pages/products_page.h"
#include "ui/pages/test_records.h"
#include "ui/screens/products_screens/add_product_page.h"
#include "ui/widgets/tile_grid_view.h"

namespace {

class ProductEditorStockTest : public CatalogueTest {
protected:
    // A sale deducts its lines' ingredients, as the till's start sets it.
    void SetUp() override
    {
        CatalogueTest::SetUp();
        OrderDatabase::setIngredientDeduction(&WarehouseMonitoringController::bookSaleIngredients);
    }
    void TearDown() override
    {
        OrderDatabase::setIngredientDeduction({});
        CatalogueTest::TearDown();
    }
    // Opens the editor of the card in `row` by a click on it.
    void openCard(ProductsPage* page, int row)
    {
        ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() > row; }));
        settleFor(30);
        TileGridView* grid = page->grid();
        ASSERT_NE(grid, nullptr);
        test::click(grid->viewport(), grid->visualRect(grid->model()->index(row, 0)).center());
        ASSERT_TRUE(waitUntil([&] { return page->editor() != nullptr; }));
        settleFor(30);
    }
    void save(ProductsPage* page)
    {
        tap(find(QStringLiteral("productSaveButton")));
        ASSERT_TRUE(waitUntil([&] { return !page->editor(); }));
        ASSERT_TRUE(waitUntil([] { return OrderDatabase::runningFollowUps() == 0; }));
    }
    // Two of `product` sold at the counter.
    static void sellTwo(const Product& product)
    {
        Order sale;
        sale.place.id = QStringLiteral("counter");
        sale.place.name = QStringLiteral("Counter");
        sale.status = QStringLiteral("completed");
        OrderItem line;
        line.product = product;
        line.amount = 2;
        line.placeId = sale.place.id;
        sale.products = {line};
        sale.price = 2 * product.price;
        sale.paymentTypes = {Percent(QStringLiteral("cash"), 2 * product.price)};
        OrderDatabase::SaveOptions options;
        options.skipPrint = true;
        test::awaitTask(OrderDatabase().saveOrder(sale, options));
        ASSERT_TRUE(waitUntil([] { return OrderDatabase::runningFollowUps() == 0; }));
    }
    static double stockOf(const QString& id) { return test::awaitTask(ProductDatabase().getProductById(id))->amount; }
    // The product's own ingredient: the one line of its recipe.
    static std::optional<Ingredient> ownIngredient(const QString& productId)
    {
        const std::optional<Recipe> recipe = test::awaitTask(RecipeDatabase().productRecipe(productId));
        if (!recipe || recipe->items.size() != 1)
            return std::nullopt;
        return test::awaitTask(RecipeDatabase().getIngredient(recipe->items.first().ingredient.id));
    }
    static QList<WarehouseTransaction> adjustments(const QString& ingredientId)
    {
        QList<WarehouseTransaction> out;
        for (const WarehouseTransaction& m : WarehouseTransactionDatabase().getByIngredient(ingredientId))
            if (m.type.get() == WarehouseTransactionType::manualAdjustment)
                out << m;
        return out;
    }
};

} // namespace

// Sho'rva with stock 100 opened in the editor by a click on its card; two
// are sold at the counter while it is open (98); only the price is changed
// and saved: the new price is stored, the stock stays 98.
TEST_F(ProductEditorStockTest, ASaleMadeWhileTheEditorIsOpenStaysSold)
{
    Product soup = testProduct("soup", "Sho'rva", 12000);
    soup.amount = 100;
    storeProducts({soup});
    auto* page = show(new ProductsPage);
    openCard(page, 0);
    ASSERT_EQ(fieldText("productAmountField"), QStringLiteral("100.0"));

    // The counter sells two while the editor is open.
    Order sale;
    sale.place.id = QStringLiteral("counter");
    sale.place.name = QStringLiteral("Counter");
    sale.status = QStringLiteral("completed");
    OrderItem line;
    line.product = soup;
    line.amount = 2;
    line.placeId = sale.place.id;
    sale.products = {line};
    sale.price = 24000;
    sale.paymentTypes = {Percent(QStringLiteral("cash"), 24000)};
    OrderDatabase::SaveOptions options;
    options.skipPrint = true;
    test::awaitTask(OrderDatabase().saveOrder(sale, options));
    ASSERT_TRUE(waitUntil([] { return OrderDatabase::runningFollowUps() == 0; }));
    ASSERT_EQ(test::awaitTask(ProductDatabase().getProductById("soup"))->amount, 98);

    type("productPriceField", "13000");
    tap(find(QStringLiteral("productSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return !page->editor(); }));
    const Product stored = *test::awaitTask(ProductDatabase().getProductById("soup"));
    EXPECT_EQ(stored.price, 13000);
    EXPECT_EQ(stored.amount, 98);
}

// A barcoded product is made in the editor with its first stock of 100 (it
// gets its own ingredient). Opened again, two are sold at the counter while
// the editor is open, and only the price is changed: the product and its
// ingredient stay at 98 and nothing is adjusted. Opened once more, 120 is
// typed over the stock: the product, its card and its ingredient hold 120
// and the warehouse's log has one adjustment of +22 with its reason.
TEST_F(ProductEditorStockTest, ATypedStockIsBookedAsAnAdjustmentAnUntouchedOneWritesNothing)
{
    auto* page = show(new ProductsPage);
    tap(find(QStringLiteral("addButton")));
    ASSERT_TRUE(waitUntil([&] { return page->editor() != nullptr; }));
    settleFor(30);
    type("productNameField", "Cola");
    type("productPriceField", "9000");
    type("productAmountField", "100");
    type("productBarcodeField", "4780000000017");
    save(page);
    ASSERT_EQ(storedProducts().size(), 1);
    const Product cola = storedProducts().first();
    ASSERT_EQ(cola.amount, 100);
    std::optional<Ingredient> own = ownIngredient(cola.id);
    ASSERT_TRUE(own.has_value());
    ASSERT_EQ(own->quantity, 100);

    openCard(page, 0);
    sellTwo(cola);
    ASSERT_EQ(stockOf(cola.id), 98);
    ASSERT_EQ(ownIngredient(cola.id)->quantity, 98);
    type("productPriceField", "9500");
    save(page);
    EXPECT_EQ(test::awaitTask(ProductDatabase().getProductById(cola.id))->price, 9500);
    EXPECT_EQ(stockOf(cola.id), 98);
    EXPECT_EQ(ownIngredient(cola.id)->quantity, 98);
    EXPECT_TRUE(adjustments(own->id).isEmpty());

    openCard(page, 0);
    ASSERT_EQ(fieldText("productAmountField"), QStringLiteral("98.0"));
    type("productAmountField", "120");
    save(page);
    EXPECT_EQ(stockOf(cola.id), 120);
    EXPECT_EQ(ownIngredient(cola.id)->quantity, 120);
    const QList<WarehouseTransaction> made = adjustments(own->id);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.first().amount.get(), 22);
    EXPECT_EQ(made.first().referenceName, appText(QStringLiteral("productStockAdjusted")));
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 1 && page->model()->tileProduct(0).amount == 120; }));
}

// A product without a recipe: a figure that is not a stock is refused with
// the editor still open; 90 typed over its 100 gives it its own ingredient
// and books the change of -10 as that ingredient's adjustment.
TEST_F(ProductEditorStockTest, AProductWithoutARecipeGetsItsOwnIngredientForTheAdjustment)
{
    Product soup = testProduct("soup", "Sho'rva", 12000);
    soup.amount = 100;
    storeProducts({soup});
    auto* page = show(new ProductsPage);
    openCard(page, 0);
    type("productAmountField", "-5");
    tap(find(QStringLiteral("productSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return !ShowToast::shown(navigator).isEmpty(); }));
    EXPECT_EQ(ShowToast::shown(navigator).first()->message(), appText(QStringLiteral("productStockInputError")));
    ASSERT_NE(page->editor(), nullptr);
    EXPECT_EQ(stockOf("soup"), 100);
    closeToasts();

    type("productAmountField", "90");
    save(page);
    EXPECT_EQ(stockOf("soup"), 90);
    const std::optional<Ingredient> own = ownIngredient("soup");
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->quantity, 90);
    const QList<WarehouseTransaction> made = adjustments(own->id);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.first().amount.get(), -10);
}

// Manti made of two ingredients (dough and meat), and Somsa of one line of
// 0.2 of its meat: each keeps its stock on its ingredients. 40 typed over
// the stock in the editor is refused with words that say so, the editor
// stays open, and neither the product nor an ingredient changes; a sale
// then moves the ingredients alone.
TEST_F(ProductEditorStockTest, ATypedStockOfAProductMadeOfIngredientsIsRefused)
{
    Ingredient dough;
    dough.id = QStringLiteral("dough");
    dough.name = QStringLiteral("Xamir");
    dough.quantity = 50;
    Ingredient meat = dough;
    meat.id = QStringLiteral("meat");
    meat.name = QStringLiteral("Go'sht");
    meat.quantity = 30;
    test::awaitTask(RecipeDatabase().saveIngredient(dough));
    test::awaitTask(RecipeDatabase().saveIngredient(meat));
    struct Case {
        const char* id;
        QList<std::pair<Ingredient, double>> lines;
    };
    const QList<Case> cases{{"manti", {{dough, 0.1}, {meat, 0.15}}}, {"somsa", {{meat, 0.2}}}};
    QList<Product> products;
    for (const Case& c : cases) {
        Product p = testProduct(QString::fromLatin1(c.id), QString::fromLatin1(c.id), 9000);
        p.amount = 12;
        products << p;
    }
    storeProducts(products);
    for (int i = 0; i < cases.size(); ++i) {
        QList<RecipeItem> items;
        for (const auto& [ingredient, amount] : cases[i].lines) {
            RecipeItem line;
            line.ingredient = ingredient;
            line.amount = amount;
            items << line;
        }
        test::awaitTask(RecipeDatabase().saveRecipe(Recipe(items, products[i], DateTime::now())));
    }
    auto* page = show(new ProductsPage);
    for (int row = 0; row < cases.size(); ++row) {
        SCOPED_TRACE(cases[row].id);
        openCard(page, row);
        type("productAmountField", "40");
        tap(find(QStringLiteral("productSaveButton")));
        ASSERT_TRUE(waitUntil([&] { return !ShowToast::shown(navigator).isEmpty(); }));
        EXPECT_EQ(ShowToast::shown(navigator).first()->message(), appText(QStringLiteral("productStockOnIngredients")));
        EXPECT_NE(page->editor(), nullptr) << "the editor closed";
        ASSERT_TRUE(waitUntil([] { return OrderDatabase::runningFollowUps() == 0; }));
        for (const Product& p : products)
            EXPECT_EQ(stockOf(p.id), 12) << p.id.toStdString();
        EXPECT_EQ(test::awaitTask(RecipeDatabase().getIngredient("dough"))->quantity, 50);
        EXPECT_EQ(test::awaitTask(RecipeDatabase().getIngredient("meat"))->quantity, 30);
        EXPECT_TRUE(adjustments("dough").isEmpty());
        EXPECT_TRUE(adjustments("meat").isEmpty());
        closeToasts();
        tap(find(QStringLiteral("productBackButton")));
        if (waitUntil([&] { return topRoute() == "QuestionDialog"; }, 1000))
            tap(find(QStringLiteral("questionYesButton")));
        ASSERT_TRUE(waitUntil([&] { return !page->editor(); }));
    }
    // Two Manti sold: the ingredients move, the product is never held at a
    // figure typed for it.
    sellTwo(products[0]);
    EXPECT_NEAR(test::awaitTask(RecipeDatabase().getIngredient("dough"))->quantity, 49.8, 1e-9);
    EXPECT_NEAR(test::awaitTask(RecipeDatabase().getIngredient("meat"))->quantity, 29.7, 1e-9);
}
