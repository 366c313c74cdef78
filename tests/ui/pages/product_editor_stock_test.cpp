// The product editor writes what the owner changed on the product, never
// its stock: a sale made while the editor is open stays sold when the
// editor saves (stock changes only by stock movements).

#include "ui/pages/catalogue_fixture.h"

#include "core/database/order_database.h"
#include "ui/pages/product_pages/products_page.h"
#include "ui/pages/test_records.h"
#include "ui/screens/products_screens/add_product_page.h"
#include "ui/widgets/tile_grid_view.h"

namespace {

class ProductEditorStockTest : public CatalogueTest {};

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
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 1; }));
    settleFor(30);
    TileGridView* grid = page->grid();
    ASSERT_NE(grid, nullptr);
    test::click(grid->viewport(), grid->visualRect(grid->model()->index(0, 0)).center());
    ASSERT_TRUE(waitUntil([&] { return page->editor() != nullptr; }));
    settleFor(30);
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

// A new product brings its first stock typed in its editor. Opened again by
// a click on its card, the editor shows the stored stock in a field that
// takes no keys: a click on it and a figure typed change neither it nor the
// price typed just before, and the save keeps the stored stock.
TEST_F(ProductEditorStockTest, ANewProductBringsItsFirstStockAStoredOneShowsItsOwn)
{
    auto* page = show(new ProductsPage);
    tap(find(QStringLiteral("addButton")));
    ASSERT_TRUE(waitUntil([&] { return page->editor() != nullptr; }));
    settleFor(30);
    type("productNameField", "Somsa");
    type("productPriceField", "9000");
    type("productAmountField", "12.5");
    tap(find(QStringLiteral("productSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return !page->editor() && storedProducts().size() == 1; }));
    const Product somsa = storedProducts().first();
    EXPECT_EQ(somsa.amount, 12.5);

    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 1; }));
    settleFor(30);
    TileGridView* grid = page->grid();
    ASSERT_NE(grid, nullptr);
    test::click(grid->viewport(), grid->visualRect(grid->model()->index(0, 0)).center());
    ASSERT_TRUE(waitUntil([&] { return page->editor() != nullptr; }));
    settleFor(30);
    ASSERT_EQ(fieldText("productAmountField"), QStringLiteral("12.5"));

    type("productPriceField", "9500");
    tap(find(QStringLiteral("productAmountField")));
    test::press(Qt::Key_A, Qt::ControlModifier);
    test::press(Qt::Key_Backspace);
    test::type(QStringLiteral("500"));
    settleFor(20);
    EXPECT_EQ(fieldText("productAmountField"), QStringLiteral("12.5"));
    EXPECT_EQ(fieldText("productPriceField"), QStringLiteral("9500"));

    tap(find(QStringLiteral("productSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return !page->editor(); }));
    const Product stored = *test::awaitTask(ProductDatabase().getProductById(somsa.id));
    EXPECT_EQ(stored.price, 9500);
    EXPECT_EQ(stored.amount, 12.5);
}
