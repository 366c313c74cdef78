// A fresh till set up through the catalogue and place screens alone: a
// category, a product with a price, a picture and a stock, a hall with two
// tables; the product is then sold on a table, and the local server on
// loopback shows it to the web menu and to a terminal.

#include "ui/support/user_input.h"
#include "ui/pages/catalogue_fixture.h"

#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/services/image_service.h"
#include "server/start.h"
#include "ui/pages/category_pages/category_page.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/places_pages/places_page.h"
#include "ui/pages/product_pages/products_page.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/screens/order_screens/order_item_card.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/screens/products_screens/add_product_page.h"
#include "ui/widgets/tile_grid_view.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

using test::awaitTask;

namespace {

// Drives the real widgets with taps and typed text and reads the stores back after the steps that
// write to them, so the stages cannot be reordered: the stored category is picked in the product
// form, the hall's first table goes to the menu page, and the closed order is compared with the
// stored product and table. A server in the same process is then read over HTTP: loopbackGet
// returns this pair of status and body, and productNamed finds the product in the parsed list. The
// fixture waits for order follow-up work before it tears anything down.
struct LoopbackAnswer {
    int status = 0;
    QByteArray body;
};

// Waits up to ten seconds and does not fail by itself. If no HTTP status has arrived by then, the
// attribute is unset and toInt gives 0, so the caller's comparison with 200 fails.
LoopbackAnswer loopbackGet(const QString& url, const QByteArray& pin = {})
{
    QNetworkAccessManager nam;
    // Keeps the request off an application-wide proxy, so it goes straight to the loopback server.
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    if (!pin.isEmpty())
        request.setRawHeader("pin", pin);
    QNetworkReply* reply = nam.get(request);
    (void)QTest::qWaitFor([&] { return reply->isFinished(); }, 10000);
    LoopbackAnswer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    // Status and body are copied out above, so the reply can go now, while its manager still
    // exists.
    delete reply;
    return a;
}

// Accepts both a bare array and an object that wraps its rows in "data". The result points into
// `list`, so the caller has to keep the parsed document alive while using it; nullptr means no row
// has that name.
const Json* productNamed(const Json& list, const char* name)
{
    const Json* rows = list.is_object() && list.contains("data") ? &list["data"] : &list;
    for (const Json& p : *rows)
        if (p.value("name", "") == name)
            return &p;
    return nullptr;
}

class CatalogueEndToEndTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        // The same path is given to the server's options later, so the product form and the server
        // work on one images folder.
        ImageService::setImagesFolder(dir.filePath("images"));
        OrderTaking::clearAllForLogout();
        OrderTaking::invalidateAllPlaceOrders();
    }
    // Closing an order can leave follow-up work running. It gets up to five seconds to end before
    // the base teardown starts.
    void TearDown() override
    {
        (void)QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000);
        CatalogueTest::TearDown();
    }
    // Only taps and settles, without checking that anything was saved; each caller waits for the
    // stored or shown rows afterwards.
    void confirmSheet()
    {
        tap(find(QStringLiteral("confirmButton")));
        settleFor(30);
    }
};

} // namespace

TEST_F(CatalogueEndToEndTest, AFreshTillSetUpThroughItsScreensSellsAndServesTheProduct)
{
    AppModel settings;
    // The terminal request at the end sends this same value in its pin header.
    settings.pincode = QStringLiteral("9999");
    // A till with a physical keyboard: number fields take typed keys.
    settings.showVirtualKeyboard = false;
    saveSettings(settings);
    // The screens are set up as administrator; the sale further down switches to a cashier.
    globalContainer().setState(currentEmployeeProvider, Employees::administrator());

    // A category.
    show(new CategoryPage);
    tap(find(QStringLiteral("addButton")));
    settleFor(40);
    type("nameField", "Ichimliklar");
    confirmSheet();
    // The category has to be stored before the product form opens, because the form's category
    // menu is expected to offer it.
    ASSERT_TRUE(waitUntil([&] { return storedCategories().size() == 1; }));

    // A product with a price, a picture, a stock and that category.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString picturePath = dir.filePath("cola.png");
    ASSERT_TRUE(picture.save(picturePath));
    auto* products = show(new ProductsPage);
    tap(find(QStringLiteral("addButton")));
    settleFor(40);
    ASSERT_NE(products->editor(), nullptr);
    type("productNameField", "Coca-Cola");
    type("productPriceField", "9000");
    type("productAmountField", "24");
    tap(find(QStringLiteral("productCategoryMenu")));
    // With a single category stored, item 0 can only be that one.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupItem0")) != nullptr; }));
    tap(find(QStringLiteral("popupItem0")));
    settleFor(30);
    EXPECT_EQ(fieldText("productCategoryField"), QStringLiteral("Ichimliklar"));
    // What the file chooser hands over when a file is chosen.
    products->editor()->addImage(picturePath);
    tap(find(QStringLiteral("productSaveButton")));
    // Waits for both the closed editor and the stored row, so the product read next is the saved
    // one.
    ASSERT_TRUE(waitUntil([&] { return !products->editor() && storedProducts().size() == 1; }));
    const Product cola = storedProducts().first();
    EXPECT_EQ(cola.price, 9000.0);
    EXPECT_EQ(cola.amount, 24.0);
    ASSERT_TRUE(cola.category.has_value());
    EXPECT_EQ(cola.category->name, QStringLiteral("Ichimliklar"));
    // An unset image list counts as empty here, and the asserted size of 1 is what makes first()
    // valid on the next line.
    ASSERT_EQ(cola.images.value_or(QStringList()).size(), 1);
    EXPECT_TRUE(QFile::exists(cola.images->first()));

    // A hall with two tables.
    auto* places = show(new PlacesPage);
    tap(find(QStringLiteral("addButton")));
    settleFor(40);
    type("placeNameField", "Zal");
    confirmSheet();
    ASSERT_TRUE(waitUntil([&] { return places->rows().size() == 1; }));
    // Opens the hall itself, so the tables added next become its children and not further
    // top-level places.
    places->openPlace(0);
    settleFor(40);
    tap(find(QStringLiteral("addPlaceButton")));
    settleFor(40);
    type("placeNameField", "Stol");
    // A count of 2 with the name "Stol" gives two tables, "1 - Stol" and "2 - Stol".
    type("placeCountField", "2");
    confirmSheet();
    // value(0) yields a default Place while the list is empty and value_or covers unset children,
    // so polling is harmless before the tables exist.
    ASSERT_TRUE(waitUntil([&] { return storedPlaces().value(0).children.value_or(QList<Place>()).size() == 2; }));
    const Place hall = storedPlaces().first();
    Place table = hall.children->first();
    // `table` is a copy out of the hall's children, and its link to the hall is set by hand before
    // the menu page receives it.
    table.father = std::make_shared<Place>(hall);
    EXPECT_EQ(table.name, QStringLiteral("1 - Stol"));

    // The product sold on a table: a tap on its tile, a double tap on close.
    Employee cashier;
    cashier.id = QStringLiteral("e1");
    cashier.fullname = QStringLiteral("Dilnoza");
    cashier.roleName = QStringLiteral("Kassir");
    globalContainer().setState(currentEmployeeProvider, cashier);
    awaitTask(setMenuMode(globalContainer(), false));
    auto* menu = new MenuPage(table);
    AppRouter::open(navigator, menu);
    // The product menu may not exist yet on the first polls, so the pointer is tested before its
    // model is used.
    ASSERT_TRUE(waitUntil([&] { return menu->productMenu() && menu->productMenu()->model()->rowCount() == 1; }));
    TileGridView* grid = menu->productMenu()->grid();
    // visualRect is in viewport coordinates, so the click is sent to the viewport and not to the
    // grid.
    test::click(grid->viewport(), grid->visualRect(menu->productMenu()->model()->index(0)).center());
    OrderItemsPage* panel = nullptr;
    // The panel is looked up afresh on each poll and kept in `panel`; the order row and the close
    // button must both be present before the button is used.
    ASSERT_TRUE(waitUntil([&] {
        panel = navigator->findChild<OrderItemsPage*>();
        return panel && panel->model()->rowCount() == 1 && find(QStringLiteral("panelCloseButton"));
    }));
    QWidget* close = find(QStringLiteral("panelCloseButton"));
    test::click(close, close->rect().center());
    QTest::mouseDClick(close, Qt::LeftButton, {}, close->rect().center());
    std::optional<Order> sold;
    // The sale is stored some time after the double tap, so the orders are scanned until one is
    // marked closed.
    ASSERT_TRUE(waitUntil([&] {
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (o.closed)
                sold = Order::fromIsar(o);
        return sold.has_value();
    }));
    ASSERT_EQ(sold->products.size(), 1);
    EXPECT_EQ(sold->products.first().product.id, cola.id);
    EXPECT_EQ(sold->place.id, table.id);

    // The local server on loopback: the web menu and a terminal find it.
    ServerOptions options;
    options.address = QHostAddress::LocalHost;
    options.imagesFolder = dir.filePath("images");
    // Port 0 lets the system choose a free port, so the base address can be built only after the
    // start has been awaited and port() is known.
    options.port = 0;
    LocalServer server(options);
    awaitTask(server.startImpl());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    const LoopbackAnswer page = loopbackGet(base + QStringLiteral("/menu"));
    EXPECT_EQ(page.status, 200);
    const LoopbackAnswer menuData = loopbackGet(base + QStringLiteral("/api/v2/products"));
    ASSERT_EQ(menuData.status, 200);
    const Json menuList = json::parse(QString::fromUtf8(menuData.body));
    const Json* shown = productNamed(menuList, "Coca-Cola");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ((*shown)["price"], 9000.0);
    const LoopbackAnswer terminal =
        loopbackGet(base + QStringLiteral("/api/v2/products/list?page=1&limit=20"), QByteArray("9999"));
    ASSERT_EQ(terminal.status, 200);
    const Json terminalList = json::parse(QString::fromUtf8(terminal.body));
    const Json* listed = productNamed(terminalList, "Coca-Cola");
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ((*listed)["category"]["name"], "Ichimliklar");
    const LoopbackAnswer places2 = loopbackGet(base + QStringLiteral("/api/v2/places"));
    // Searches the raw body for both names, so it proves the two tables are served without
    // checking where they sit in the JSON.
    EXPECT_TRUE(places2.body.contains("1 - Stol") && places2.body.contains("2 - Stol"));
}
