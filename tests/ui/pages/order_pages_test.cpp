// The order-taking pages on real stores: the cashier and waiter home pages,
// the place grid and its colours, the menu page with its product menu, the
// scan rules and the place change.

#include "ui/pages/order_taking_fixture.h"

#include "core/database/category_database.h"
#include "core/extensions/app_string.h"
#include "core/utils/async.h"
#include "core/database/marking_database.h"
#include "core/database/order_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/services/telegram/telegram_bot_service.h"
#include "providers/employee_provider.h"
#include "core/network/api.h"
#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/cashier_pages/cashier_page.h"
#include "ui/pages/onboard_page.h"
#include "ui/pages/order_pages/change_order_place.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/table_choose_screen.h"
#include "ui/pages/test_records.h"
#include "ui/pages/waiter_pages/mobile_drawer.h"
#include "ui/pages/waiter_pages/waiter_page.h"
#include "core/utils/employee_roles.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/widgets/category_chip.h"
#include "ui/widgets/pull_to_refresh.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/tile_grid_view.h"

#include "support/log_capture.h"
#include "ui/support/widget_grab.h"
#include "ui/support/window_input.h"
#include "ui/widgets/app_text_field.h"
#include "support/manual_timers.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollEvent>
#include <QSignalSpy>
#include <QWindow>

using test::awaitTask;

namespace {

// Builds a place in memory; nothing is stored until a test seeds it. The optional colour goes to
// freeColor as it stands, and without one the field stays unset, which lets the tests check the
// fallback to the hall's or the screen's colour. Father, children and price keep their defaults,
// so a test that needs them sets them itself.
Place place(const QString& id, const QString& name, std::optional<QString> color = std::nullopt)
{
    Place p;
    p.id = id;
    p.name = name;
    p.freeColor = color;
    return p;
}

// The default stock of 10 keeps a product clear of the stock rules; the tests that want a refusal
// pass -1 or 0. A product built without a barcode can't be matched by ScanRules, so scan tests
// hand one in explicitly.
Product product(const QString& id, const QString& name, double stock = 10, std::optional<QString> barcode = {})
{
    Product p = testProduct(id, name, 12000);
    p.amount = stock;
    p.barcode = barcode;
    return p;
}

class OrderPagesTest : public OrderTakingTest {
protected:
    // Waits for the write to finish before the provider is invalidated. In the other order an open
    // page could read the places again too early and keep the old list. One test below calls
    // seedPlaces directly, just because it needs the provider to stay stale.
    void storePlaces(const QList<Place>& places)
    {
        awaitTask(seedPlaces(places));
        globalContainer().invalidate(placesProvider);
    }
    // Reads the names from the model in row order, so the list also shows which row number a later
    // tapTile call has to use.
    QStringList tileNames(OrderHalfPage* menu)
    {
        QStringList names;
        for (int row = 0; row < menu->model()->rowCount(); ++row)
            names << menu->model()->tileProduct(row).name;
        return names;
    }
    // What the kinetic scroller reports when a finger pulls the list's
    // content `distance` pixels down past its top and lets go.
    static void pullDown(QAbstractScrollArea* list, double distance)
    {
        // The overshoot travels in the update event alone: the start and the finish carry a zero
        // point. A receiver therefore has to remember the distance it saw last to decide on the
        // release.
        QScrollEvent start(QPointF(), QPointF(), QScrollEvent::ScrollStarted);
        QScrollEvent moved(QPointF(), QPointF(0, -distance), QScrollEvent::ScrollUpdated);
        // The sign is turned because content dragged down past its top is reported as a negative
        // vertical overshoot; a pull of 40 is sent as -40.
        QScrollEvent end(QPointF(), QPointF(), QScrollEvent::ScrollFinished);
        // sendEvent delivers at once, so when this helper returns the three events have been
        // handled and a test can look at the log without waiting.
        for (QScrollEvent* e : {&start, &moved, &end})
            QApplication::sendEvent(list->viewport(), e);
    }
};

} // namespace

// ------------------------------------------------------------------ rules

TEST(PlaceColours, SixHexDigitsOrTheFallback)
{
    // The fallback must differ from the colours parsed below, otherwise a rejected text and an
    // accepted one would give the same result.
    const QColor green = AppColors::primary();
    EXPECT_EQ(TableChooseScreen::_resolveColor(QString("FF0000"), green), QColor(255, 0, 0));
    EXPECT_EQ(TableChooseScreen::_resolveColor(QString("ff8000"), green), QColor(255, 128, 0));
    // One sample for each way to fail: a leading hash, too few digits, letters outside the
    // hexadecimal range, an empty text and one digit too many. A partly valid text isn't repaired;
    // the whole of it gives way to the fallback.
    for (const char* bad : {"#FF0000", "FF00", "GG0000", "", "FF00001"})
        EXPECT_EQ(TableChooseScreen::_resolveColor(QString(bad), green), green) << bad;
    EXPECT_EQ(TableChooseScreen::_resolveColor(std::nullopt, green), green);

    // The screen's colour goes through the same strict reading, with the application's primary
    // colour as its fallback. A hash in the settings therefore shows the primary colour, not red.
    AppModel model;
    model.freeTableColor = "FF0000";
    EXPECT_EQ(TableChooseScreen::screenFreeColor(&model), QColor(255, 0, 0));
    model.freeTableColor = "#FF0000";
    EXPECT_EQ(TableChooseScreen::screenFreeColor(&model), green);

    // Own colour, else the hall's (the father, else the shown parent), else
    // the screen's.
    Place hall = place("h", "Terrace", "00FF00");
    // Three places cover the order of choice. The first has its own colour and a father, so blue
    // must win over green. The second has the father alone and turns green. The third has neither
    // and depends on the arguments: green with the hall given as the shown parent, red without it.
    Place blue = place("t1", "1", "0000FF");
    blue.father = std::make_shared<Place>(hall);
    Place plain = place("t2", "2");
    plain.father = std::make_shared<Place>(hall);
    const QColor red(255, 0, 0);
    EXPECT_EQ(TableChooseScreen::placeFreeColor(blue, std::nullopt, red), QColor(0, 0, 255));
    EXPECT_EQ(TableChooseScreen::placeFreeColor(plain, std::nullopt, red), QColor(0, 255, 0));
    EXPECT_EQ(TableChooseScreen::placeFreeColor(place("t3", "3"), hall, red), QColor(0, 255, 0));
    EXPECT_EQ(TableChooseScreen::placeFreeColor(place("t3", "3"), std::nullopt, red), red);
}

// The search ignores case and goes one level down. For "vip" the hall itself does not match but
// its child "VIP 1" does, "Vip hall" matches as a top place, and "VIP deep", two levels down, is
// not reached.
TEST(PlaceSearch, TopPlacesAndTheirChildrenOnly)
{
    Place deep = place("d", "VIP deep");
    Place vip1 = place("v1", "VIP 1");
    vip1.children = QList<Place>{deep};
    Place hall = place("h", "Main hall");
    hall.children = QList<Place>{vip1, place("t", "Table 4")};
    const QList<Place> top{hall, place("vh", "Vip hall")};
    QStringList names;
    // The test sets no father on the children, so the "Main hall" after the slash shows that the
    // search fills it in. A place found at the top has none, which leaves the part after the slash
    // empty.
    for (const Place& p : TableChooseScreen::searchPlaces(top, "vip"))
        names << p.name + "/" + (p.father ? p.father->name : QString());
    EXPECT_EQ(names, (QStringList{"VIP 1/Main hall", "Vip hall/"}));
    // An empty search finds nothing rather than everything. The caller has to treat it as no
    // search and show its usual list, not this result.
    EXPECT_TRUE(TableChooseScreen::searchPlaces(top, "").isEmpty());
}

// The title joins the place and its father with a comma, and drops the comma when the father's
// name is empty. The price line tells an unset price from a price of zero: unset gives an empty
// line, while 0 is still shown as "0 UZS".
TEST(MenuTitle, PlaceAndFatherAndPriceLine)
{
    Place table = place("t5", "5");
    table.father = std::make_shared<Place>(place("h", "Terrace"));
    EXPECT_EQ(MenuPage::titleText(table), "5, Terrace");
    table.father = std::make_shared<Place>(place("h", ""));
    EXPECT_EQ(MenuPage::titleText(table), "5");
    EXPECT_EQ(MenuPage::priceLine(table), "");
    table.price = 0;
    // The check covers the end of the line, so the wording of the label before the colon is left
    // open.
    EXPECT_TRUE(MenuPage::priceLine(table).endsWith(": 0 UZS")) << qPrintable(MenuPage::priceLine(table));
    // Thousands are parted by a space in this line: 15000 reads "15 000". The notice of a place
    // change further down prints its sum without that space.
    table.price = 15000;
    EXPECT_TRUE(MenuPage::priceLine(table).endsWith(": 15 000 UZS"));
}

// Each preset amount gets a tile, in the order given, and the plain tile with amount 1 follows.
// Cola with 0.5 and 2 becomes three tiles. Water with a preset of 1 becomes two equal ones, since
// an amount of 1 adds no number to the name and is not merged with the plain tile.
TEST(ProductTiles, PresetAmountsBeforeThePlainTile)
{
    Product cola = product("c", "Cola");
    cola.presetAmounts = QList<double>{0.5, 2};
    Product water = product("w", "Water");
    water.presetAmounts = QList<double>{1};
    QStringList names;
    QList<double> amounts;
    // The tiles and their amounts are read by the same index, so both lists must stay in step: row
    // 1 is "Cola 2.0" and adds 2.
    const ProductTiles tiles = OrderHalfPage::buildExpandedProducts({cola, water});
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        names << tiles.product(i).name;
        amounts << tiles.tiles[i].amount;
    }
    EXPECT_EQ(names, (QStringList{"Cola 0.5", "Cola 2.0", "Cola", "Water", "Water"}));
    EXPECT_EQ(amounts, (QList<double>{0.5, 2, 1, 1, 1}));
}

// The search text is trimmed and compared without case; if anything is left, it decides alone. "
// COLA " finds Coca-Cola although soups are chosen. A text of blanks counts as no search, so the
// category decides, and with no category either the whole list comes back.
TEST(ProductTiles, FilterBySearchElseCategory)
{
    Category drinks;
    drinks.id = "drinks";
    Category soups;
    soups.id = "soups";
    Product cola = product("c", "Coca-Cola");
    cola.category = drinks;
    Product shurpa = product("s", "Shurpa");
    shurpa.category = soups;
    const QList<Product> all{cola, shurpa};
    auto ids = [](const QList<Product>& list) {
        QStringList out;
        for (const Product& p : list)
            out << p.id;
        return out;
    };
    EXPECT_EQ(ids(OrderHalfPage::buildFilterResult(all, "  COLA ", soups)), QStringList{"c"})
        << "the search ignores the chosen category";
    EXPECT_EQ(ids(OrderHalfPage::buildFilterResult(all, " ", soups)), QStringList{"s"});
    EXPECT_EQ(ids(OrderHalfPage::buildFilterResult(all, "", std::nullopt)), (QStringList{"c", "s"}));
    // The count goes by category id over the list it is given, independent of any search.
    EXPECT_EQ(OrderHalfPage::getProductCount(all, "drinks"), 1);
}

TEST(ScanRules, BarcodeRulesInOrder)
{
    // Each product stands for one rule: a barcode too short to be searched inside a code, one long
    // enough, one with leading zeros, and one that has to match as a whole.
    const QList<Product> products{product("short", "Short", 1, QString("12345")),
                                  product("gum", "Gum", 1, QString("4780001234567")),
                                  product("zero", "Zero", 1, QString("0004600000")),
                                  product("exact", "Exact", 1, QString("ABC-1"))};
    auto found = [&](const QString& code) {
        const std::optional<Product> p = ScanRules::productForCode(products, code);
        return p ? p->id : QString("-");
    };
    // Equality has no least length: "ABC-1" has 5 characters and is still found, while the search
    // inside a code wants at least 6.
    EXPECT_EQ(found("ABC-1"), "exact");                      // 7.1: equal
    // The 13 digits 4780001234567 start after the first three characters of this code and are
    // followed by other data, so neither equality nor the start of the text would find them.
    EXPECT_EQ(found("010478000123456721abc"), "gum");        // 7.2: inside the code
    EXPECT_EQ(found("x12345y"), "-") << "a barcode under 6 characters is never searched inside a code";
    EXPECT_EQ(found("(01)00004600000(21)"), "zero");         // 7.3: a digit run, zeros removed
    // Here just two zeros stand before 46, so the stored "0004600000" is not contained in the
    // code. The match comes from the digit run: 23 digits are cut after 14, the rest 004600000
    // becomes 4600000, and the stored barcode without its zeros is 4600000 too.
    EXPECT_EQ(found("12345678901234004600000"), "zero")
        << "runs longer than 14 digits are split: 12345678901234 then 004600000";
    // Zeros at the end stay, and a text made of zeros alone becomes empty rather than "0".
    EXPECT_EQ(ScanRules::removeLeadingZeros("000120"), "120");
    EXPECT_EQ(ScanRules::removeLeadingZeros("000"), "");
}

// Up to 5 characters give an empty text, from 6 on the code is named. Codes of up to 30 characters
// are shown whole; the 31st makes the text stop after 30 and end in three dots. The expected
// strings begin with the text's key, not with a translated sentence.
TEST(ScanRules, NotFoundTexts)
{
    EXPECT_EQ(ScanRules::notFoundText("12345"), "");
    EXPECT_EQ(ScanRules::notFoundText("123456"), "markingNotFound: 123456");
    const QString code31 = QString(31, QChar('7'));
    EXPECT_EQ(ScanRules::notFoundText(QString(30, QChar('7'))), "markingNotFound: " + QString(30, QChar('7')));
    EXPECT_EQ(ScanRules::notFoundText(code31), "markingNotFound: " + QString(30, QChar('7')) + "...");
}

// The notice carries HTML tags of its own, so <, > and & in a place's name must be escaped or they
// would be read as markup. The sum is rounded to a whole number, 33300.5 to 33301. Without an
// order the money line is left out, but the line break after the names stays.
TEST(PlaceChangeNotice, NamesAreEscaped)
{
    Order moved;
    moved.price = 33300.5;
    EXPECT_EQ(ChangeOrderPlace::noticeText(place("a", "<b>VIP</b>"), place("b", "Tom & Jerry"), moved),
              "🔄 <b>Buyurtma ko'chirildi</b>\n\n&lt;b&gt;VIP&lt;/b&gt; → Tom &amp; Jerry\n💰 33301 UZS");
    EXPECT_EQ(ChangeOrderPlace::noticeText(place("a", "1"), place("b", "2"), std::nullopt),
              "🔄 <b>Buyurtma ko'chirildi</b>\n\n1 → 2\n");
}

// ------------------------------------------------------------------ home pages

TEST_F(OrderPagesTest, CashierTabsAndTheAddButton)
{
    // The employee is logged in before the page is built, so the page starts out with the rights
    // of that role.
    login("Dilnoza", "Kassir");
    auto* page = new CashierPage;
    AppRouter::open(navigator, page);
    // The tab is not there as soon as the page opens, so the test waits for it. The ASSERT form
    // matters: the next line uses the pointer.
    ASSERT_TRUE(waitUntil([&] { return page->currentTab() != nullptr; }));
    EXPECT_EQ(AppRouter::routeName(page->currentTab()), "OrdersPage");

    // The add button changes the tab within the same page and pushes no route, which is why the
    // depth has to stay 1.
    tap(find(QStringLiteral("addOrderButton")));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<TableChooseScreen*>(page->currentTab()) != nullptr; }));
    EXPECT_EQ(page->tabIndex(), 1);
    EXPECT_EQ(navigator->depth(), 1) << "nothing else opened";

    tap(find(QStringLiteral("cashierTab_myOrders")));
    ASSERT_TRUE(waitUntil([&] { return page->currentTab() && AppRouter::routeName(page->currentTab()) == "EmployeeOrdersPage"; }));

    // A terminal's orders tab is the remote list.
    AppModel terminal;
    terminal.apiUrl = "127.0.0.1"; // a terminal; nothing answers on its port
    terminal.localServerPort = 9;
    // Saving while the page is open is the point: the page must react to the changed settings by
    // itself. Its tab buttons are replaced on the way, so a pointer taken before this line must
    // not be used after it.
    saveSettings(terminal);
    // The page is built again for a terminal: its tabs are tapped once shown.
    ASSERT_TRUE(waitUntil([&] {
        // The button is looked up in every round of the wait, since the one found a moment ago may
        // belong to the form being replaced.
        QWidget* tab = find(QStringLiteral("cashierTab_orders"));
        return tab && tab->isVisible();
    }));
    tap(find(QStringLiteral("cashierTab_orders")));
    ASSERT_TRUE(waitUntil([&] { return page->currentTab() && AppRouter::routeName(page->currentTab()) == "OrderRemotePage"; }));
    // An address that is not complete doesn't make the device a terminal. The orders tab is still
    // the chosen one, and its content changes back from the remote list to the local one without
    // another tap.
    terminal.apiUrl = "1.2.3.";
    saveSettings(terminal);
    ASSERT_TRUE(waitUntil([&] { return page->currentTab() && AppRouter::routeName(page->currentTab()) == "OrdersPage"; }));
}

// After the logout the current employee is an empty record, not a missing one. The role check has
// to answer no for such a record, or the start page would run with an administrator's rights.
TEST_F(OrderPagesTest, CashierLogoutLeavesNoRightsBehind)
{
    login("Dilnoza", "Kassir");
    auto* page = new CashierPage;
    AppRouter::open(navigator, page);
    tap(find(QStringLiteral("cashierLogout")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OnboardPage"; }));
    const Employee now = globalContainer().read(currentEmployeeProvider);
    EXPECT_EQ(now.id, "");
    EXPECT_FALSE(EmployeeRoles::isAdmin(now)) << "a logout leaves no administrator behind";
}

// This logout ends the link to the main till, not the employee's session: the stored address is
// removed while the name stays. The cashier's logout in the test above does the opposite with the
// employee.
TEST_F(OrderPagesTest, DrawerLogoutDropsTheMainTillAddress)
{
    AppModel terminal;
    terminal.apiUrl = "127.0.0.1";
    terminal.localServerPort = 9;
    saveSettings(terminal);
    login("Aziz", "Ofitsant");
    AppRouter::open(navigator, new WaiterPage);
    // The disconnect itself is awaited, but the change of page is waited for on its own, as the
    // route may still be settling.
    awaitTask(MobileDrawer::disconnect(navigator));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OnboardPage"; }));
    EXPECT_FALSE(settings().apiUrl.has_value());
    EXPECT_EQ(globalContainer().read(currentEmployeeProvider).fullname, "Aziz") << "the employee stays";
}

// ------------------------------------------------------------------ place grid

TEST_F(OrderPagesTest, PlaceGridColumnsColoursAndHalls)
{
    // Red, green and blue are used for the screen, the hall and one table, so each colour seen on
    // a card tells which of the three sources it came from.
    AppModel model;
    model.freeTableColor = "FF0000";
    saveSettings(model);
    Place hall = place("h", "Terrace", "00FF00");
    Place blue = place("t1", "1", "0000FF");
    hall.children = QList<Place>{blue, place("t2", "2")};
    // The order given here is the order of the cards: the hall is card 0, Bar is card 1.
    storePlaces({hall, place("t9", "Bar")});
    login("Aziz", "Ofitsant");
    auto* waiter = new WaiterPage;
    AppRouter::open(navigator, waiter);
    TableChooseScreen* screen = waiter->places();
    ASSERT_TRUE(waitUntil([&] { return screen->model()->rowCount() == 2; }));
    EXPECT_EQ(screen->columnCount(), 5);
    // Bar has neither a colour nor a hall, so the colour from the settings is the one left.
    EXPECT_EQ(screen->model()->card(1).freeColor, QColor(255, 0, 0)) << "the configured free colour";

    // A hall opens its children, which take the hall's colour unless they
    // have their own.
    screen->tapCard(0);
    // The top level has two rows as well, so the count alone would be true before the hall has
    // opened. The id of the first card shows that the children are in.
    ASSERT_TRUE(waitUntil([&] { return screen->model()->rowCount() == 2 && screen->model()->card(0).place.id == "t1"; }));
    EXPECT_EQ(screen->shownParent()->id, "h");
    EXPECT_EQ(screen->model()->card(0).freeColor, QColor(0, 0, 255));
    EXPECT_EQ(screen->model()->card(1).freeColor, QColor(0, 255, 0));

    // The search finds children and top places; clearing it returns to the
    // hall's children.
    screen->setSearchText("bar");
    EXPECT_EQ(screen->model()->rowCount(), 1);
    screen->setSearchText("");
    EXPECT_EQ(screen->model()->card(0).place.id, "t1");
    // The search has been cleared first, so this step leaves the hall.
    screen->goBack();
    ASSERT_TRUE(waitUntil([&] { return !screen->shownParent() && screen->model()->rowCount() == 2; }));

    // The cashier's tab has 4 columns, a phone 2.
    login("Dilnoza", "Kassir");
    // This screen is built on its own, outside a page, to check that the number of columns handed
    // in replaces the default of 5.
    TableChooseScreen tab({.columnCount = 4});
    EXPECT_EQ(tab.columnCount(), 4);
}

TEST_F(OrderPagesTest, ThePlaceGridFollowsTheWindowThroughAPhoneSizeAndBack)
{
    storePlaces({place("t1", "1"), place("t2", "2"), place("t3", "3")});
    login("Aziz", "Ofitsant");
    auto* waiter = new WaiterPage;
    AppRouter::open(navigator, waiter);
    TableChooseScreen* screen = waiter->places();
    ASSERT_TRUE(waitUntil([&] { return screen->grid() && screen->model()->rowCount() == 3; }));
    // The grid is asked for again at each call, since the screen can be between two grids while it
    // changes its form. With no grid the size is empty, and a wait on it simply goes on.
    const auto cell = [&] {
        TileGridView* grid = screen->grid();
        return grid ? grid->visualRect(grid->model()->index(0, 0)).size() : QSize();
    };
    // A cell has no size until the grid has been laid out; taking the reference earlier would
    // compare the later sizes with nothing.
    ASSERT_TRUE(waitUntil([&] { return cell().width() > 0; }));
    const QSize desktop = cell();
    EXPECT_EQ(screen->grid()->gridLayout().columns, 5);
    // The search field of the header carries its search icon.
    ASSERT_NE(find<AppTextField>(QStringLiteral("placeSearchField")), nullptr);
    EXPECT_NE(find<AppTextField>(QStringLiteral("placeSearchField"))->findChild<QLabel*>(QStringLiteral("prefixIcon")),
              nullptr);

    // Small enough for the phone form. The number of columns is the sign that the new form is in
    // place, not just the new window size.
    navigator->resize(390, 844);
    ASSERT_TRUE(waitUntil([&] { return screen->grid() && screen->grid()->gridLayout().columns == 2; }))
        << "a phone has two columns";
    // The picture is for looking at; the test compares nothing with it.
    grabWidgetToPng(navigator, QStringLiteral("places_resized_to_phone"));

    navigator->resize(1440, 1024);
    ASSERT_TRUE(waitUntil([&] { return screen->grid() && screen->grid()->gridLayout().columns == 5; }));
    // Five columns alone would not do: the cells must return to exactly the size noted at the
    // start, which shows that no measure of the phone form is left in the grid.
    ASSERT_TRUE(waitUntil([&] { return cell() == desktop; })) << cell().width() << " x " << cell().height();
    grabWidgetToPng(navigator, QStringLiteral("places_resized_back"));
}

// No places are stored here. The page then builds the empty view in place of the grid, so the grid
// must be absent, not just hidden. The button on that view is the way out to the start page.
TEST_F(OrderPagesTest, NoPlacesShowsTheEmptyViewAndABackButton)
{
    login("Aziz", "Ofitsant");
    AppRouter::open(navigator, new WaiterPage);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("emptyBackButton")) != nullptr; }));
    EXPECT_EQ(find(QStringLiteral("placeGrid")), nullptr);
    tap(find(QStringLiteral("emptyBackButton")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OnboardPage"; }));
}

// The same call does two things, depending on the card: a place with children opens them, a place
// without children opens its menu page.
TEST_F(OrderPagesTest, TableTapOpensItsMenuPage)
{
    Place hall = place("h", "Terrace");
    hall.children = QList<Place>{place("t5", "5")};
    storePlaces({hall});
    login("Aziz", "Ofitsant");
    auto* waiter = new WaiterPage;
    AppRouter::open(navigator, waiter);
    TableChooseScreen* screen = waiter->places();
    ASSERT_TRUE(waitUntil([&] { return screen->model()->rowCount() == 1; }));
    screen->tapCard(0);
    // Both levels have a single card, so a wait on the row count would pass too early and the
    // second tap could hit the hall again.
    ASSERT_TRUE(waitUntil([&] { return screen->model()->card(0).place.id == "t5"; }));
    screen->tapCard(0);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    auto* title = find(QStringLiteral("titleButton"));
    ASSERT_NE(title, nullptr);
    // The test gives the table no father. "5, Terrace" therefore shows that the grid hands the
    // hall on with the table it opens.
    EXPECT_EQ(title->property("title").toString(), "5, Terrace");
    EXPECT_EQ(title->property("priceLine").toString(), "");

    // Back on the grid: the hall's children again.
    AppRouter::close(navigator);
    // Waits for the page to be gone before the grid is looked at. The hall that was open before
    // the menu page must still be the shown parent.
    ASSERT_TRUE(waitUntil([&] { return topRoute() != "MenuPage"; }));
    ASSERT_TRUE(waitUntil([&] { return screen->shownParent().has_value(); }));
    EXPECT_EQ(screen->shownParent()->id, "h");
}

// While the main till does not answer, the place grid and the order panel
// say so at their top, in the user's words; the strip goes once it answers.
TEST_F(OrderPagesTest, AnUnansweredMainTillIsShownOnTheGridAndThePanel)
{
    // The link's state is shared by the whole process, so the test starts from a known state. The
    // last report of the test sets it to answering again, which also keeps the strip out of the
    // tests that follow.
    MainTillLink::instance().report(true);
    storePlaces({place("t5", "5")});
    login("Aziz", "Ofitsant");
    auto* waiter = new WaiterPage;
    AppRouter::open(navigator, waiter);
    TableChooseScreen* screen = waiter->places();
    ASSERT_TRUE(waitUntil([&] { return screen->model()->rowCount() == 1; }));
    // Counts the strips that show, not those that exist: a strip can be built and hidden.
    // Visibility is asked relative to the navigator, so the result doesn't depend on the window
    // itself being shown.
    auto shownBanners = [&] {
        int shown = 0;
        for (QWidget* w : navigator->findChildren<QWidget*>(QStringLiteral("mainTillBanner")))
            shown += w->isVisibleTo(navigator) ? 1 : 0;
        return shown;
    };
    EXPECT_EQ(shownBanners(), 0);

    MainTillLink::instance().report(false);
    // No wait here: the strip must follow the report within the call.
    EXPECT_EQ(shownBanners(), 1);
    // Searched for below the grid's screen, not below the navigator, so that the strip found is
    // the grid's own.
    auto* banner = qobject_cast<QLabel*>(screen->findChild<QWidget*>(QStringLiteral("mainTillBanner")));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->text(), appText(QStringLiteral("mainTillOffline")));
    grabWidgetToPng(navigator, QStringLiteral("main_till_offline_grid"));

    screen->tapCard(0);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    // At least one, because the grid's strip below the menu page may or may not count as visible.
    ASSERT_TRUE(waitUntil([&] { return shownBanners() >= 1; }));
    grabWidgetToPng(navigator, QStringLiteral("main_till_offline_panel"));

    MainTillLink::instance().report(true);
    // With two pages open the strip has to go from both at once.
    EXPECT_EQ(shownBanners(), 0);
}

// Pulling the grid down past its top reads the places again; a system back
// request clears the search first, then leaves a hall, then (a waiter's
// page) goes to the start page.
TEST_F(OrderPagesTest, PlaceGridPullDownAndSystemBack)
{
    Place hall = place("h", "Terrace");
    hall.children = QList<Place>{place("t5", "5")};
    storePlaces({hall, place("t1", "1")});
    login("Aziz", "Ofitsant");
    auto* waiter = new WaiterPage;
    AppRouter::open(navigator, waiter);
    TableChooseScreen* screen = waiter->places();
    ASSERT_TRUE(waitUntil([&] { return screen->grid() && screen->model()->rowCount() == 2; }));

    // Stored behind the cells' back: only a refresh shows the new place.
    awaitTask(seedPlaces({hall, place("t1", "1"), place("t2", "2")}));
    // Capturing starts after the first load, so a "refresh" line can come from the pulls below
    // alone.
    LogCapture log;
    // Half the threshold must do nothing on release; the next pull goes 20 past it and must
    // refresh. Checking the short pull first keeps the log free of the word until then.
    pullDown(screen->grid(), PullToRefresh::kThreshold / 2);
    EXPECT_FALSE(log.lines().contains("refresh"));
    pullDown(screen->grid(), PullToRefresh::kThreshold + 20);
    EXPECT_TRUE(log.lines().contains("refresh"));
    // Three rows can come from a new read alone, because the third place was seeded without
    // invalidating the provider.
    ASSERT_TRUE(waitUntil([&] { return screen->grid() && screen->model()->rowCount() == 3; }));

    // The key goes to the window, not to a widget, so no field needs the focus and the page's own
    // handling of back requests is what gets tested.
    const auto backKey = [&] {
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier);
        QApplication::sendEvent(navigator->windowHandle(), &back);
    };
    screen->tapCard(0);
    ASSERT_TRUE(waitUntil([&] { return screen->shownParent().has_value(); }));
    // Sets up both things a back request can undo, an open hall and a search. Each request may
    // undo one of them: the first empties the search and must leave the hall open, the second
    // leaves the hall and must stay on the page.
    screen->setSearchText("5");
    backKey();
    EXPECT_EQ(screen->searchText(), "");
    EXPECT_TRUE(screen->shownParent().has_value());
    backKey();
    EXPECT_FALSE(screen->shownParent().has_value());
    EXPECT_EQ(topRoute(), "WaiterPage");
    // The mouse's back button is a back request too.
    QWidget* target = screen->grid() ? screen->grid()->viewport() : screen;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(200, 200), target->mapToGlobal(QPointF(200, 200)),
                      Qt::BackButton, Qt::BackButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // The third request finds no search and no hall, so this time the page itself is left.
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OnboardPage"; }));
}

// ------------------------------------------------------------------ menu page

TEST_F(OrderPagesTest, MenuModeTilesAndStockRules)
{
    // Two presets and the plain tile make three rows for Cola, and the product without stock adds
    // the fourth. That is where the count of 4 and the row number 3 below come from.
    Product cola = product("c", "Cola", 10);
    cola.presetAmounts = QList<double>{0.5, 2};
    Product gone = product("g", "Gone", -1);
    storeProducts({cola, gone});
    login("Aziz", "Ofitsant");
    Place t = place("t5", "5");
    t.price = 15000;
    auto* page = new MenuPage(t);
    AppRouter::open(navigator, page);
    ASSERT_TRUE(waitUntil([&] { return page->productMenu() && page->productMenu()->model()->rowCount() == 4; }));
    EXPECT_EQ(tileNames(page->productMenu()), (QStringList{"Cola 0.5", "Cola 2.0", "Cola", "Gone"}));
    EXPECT_TRUE(find(QStringLiteral("titleButton"))->property("priceLine").toString().endsWith("15 000 UZS"));

    // The stored mode (minimalistic when nothing is stored) is read; the
    // button stores the other one.
    ASSERT_TRUE(waitUntil([&] { return page->minimalistic(); }));
    // The shape of the tiles tells the modes apart: three times as wide as high here, higher than
    // wide (87 to 107) in the other mode.
    EXPECT_DOUBLE_EQ(page->productMenu()->grid()->gridLayout().aspectRatio, 3.0);
    tap(find(QStringLiteral("menuModeButton")));
    ASSERT_TRUE(waitUntil([&] { return !page->minimalistic() && page->productMenu(); }));
    ASSERT_TRUE(waitUntil([&] { return page->productMenu()->model()->rowCount() == 4; }));
    EXPECT_NEAR(page->productMenu()->grid()->gridLayout().aspectRatio, 87.0 / 107.0, 1e-9);

    // A stock of exactly -1 is refused by the menu itself.
    OrderHalfPage* menu = page->productMenu();
    // The spy has to exist before the tap, or a quick answer would be missed. The signal comes for
    // a refused tap too, so it marks the end of the handling, not a success.
    QSignalSpy handled(menu, &OrderHalfPage::tileTapHandled);
    menu->tapTile(3);
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 1; }));
    EXPECT_EQ(toasts(), QStringList{"productStockError"});
}

// The page follows the employee in its top bar without building its
// product menu again, and a system back request closes it.
TEST_F(OrderPagesTest, MenuPageFollowsTheEmployeeAndClosesOnBack)
{
    storeProducts({product("c", "Cola")});
    login("Aziz Karimov", "Ofitsant");
    // The start page lies below the menu page so that the back request at the end has something to
    // return to.
    AppRouter::open(navigator, new OnboardPage);
    auto* page = new MenuPage(place("t5", "5"));
    Async::unawaited(AppRouter::go(navigator, page), "test");
    ASSERT_TRUE(waitUntil([&] { return page->productMenu() && page->productMenu()->model()->rowCount() == 1; }));
    // Reads the button's property afresh each time and gives an empty text while the button is
    // missing, so it can be used inside a wait.
    const auto initials = [&] {
        QWidget* button = find(QStringLiteral("profileButton"));
        return button ? button->property("initials").toString() : QString();
    };
    const QString before = initials();
    EXPECT_EQ(before, AppString::initials("Aziz Karimov"));
    // A QPointer turns null when its object is deleted. A plain pointer could equal a new menu
    // built at the same address and hide a rebuild.
    QPointer<OrderHalfPage> menu = page->productMenu();
    // Another id as well as another name: this is a change of employee, not a renamed one.
    login("Bobur Aliev", "Ofitsant", "e2");
    ASSERT_TRUE(waitUntil([&] { return initials() == AppString::initials("Bobur Aliev"); }));
    EXPECT_NE(initials(), before);
    EXPECT_EQ(page->productMenu(), menu.data());

    // Escape belongs to the fields; the back key closes the page.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(navigator->windowHandle(), &escape);
    EXPECT_EQ(topRoute(), "MenuPage");
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier);
    QApplication::sendEvent(navigator->windowHandle(), &back);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OnboardPage"; }));
}

// The menu's category chips count the products once they are read, and
// only the chip row is built again for it: the product grid the cashier
// sees stays the same widget.
TEST_F(OrderPagesTest, MenuChipsCountTheProductsWithoutBuildingTheGridAgain)
{
    Category drinks;
    drinks.name = QStringLiteral("Drinks");
    Category soups;
    soups.name = QStringLiteral("Soups");
    // The stored copy is taken back because the test sets no id; the chips are looked up by that
    // id, and the products must carry it to be counted.
    drinks = awaitTask(CategoryDatabase().set(drinks));
    soups = awaitTask(CategoryDatabase().set(soups));
    globalContainer().invalidate(categoryProvider);
    QList<Product> products{product("c", "Cola"), product("w", "Water"), product("s", "Soup")};
    products[0].category = drinks;
    products[1].category = drinks;
    products[2].category = soups;
    storeProducts(products);
    login("Aziz", "Ofitsant");
    auto* page = new MenuPage(place("t5", "5"));
    AppRouter::open(navigator, page);
    // Gives the text of the first visible chip for the category. Hidden chips are passed over,
    // since an old row can still exist while the new one is built. An empty text, when none is
    // visible, fails the endsWith check and keeps a wait going.
    const auto chipCount = [&](const QString& id) {
        for (CategoryChip* chip : page->findChildren<CategoryChip*>(QStringLiteral("categoryChip_") + id)) {
            if (chip->isVisibleTo(page))
                return chip->countText();
        }
        return QString();
    };
    ASSERT_TRUE(waitUntil([&] { return page->productMenu() && page->productMenu()->model()->rowCount() == 3; }));
    // Taken before the counts are checked, so a grid rebuilt for the sake of the counts would
    // leave this pointer null or different.
    const QPointer<TileGridView> grid = page->productMenu()->grid();
    ASSERT_TRUE(waitUntil([&] { return chipCount(drinks.id).endsWith(": 2") && chipCount(soups.id).endsWith(": 1"); }));
    // The condition is never true, so this just lets events run for 50 ms. A rebuild that comes
    // late gets the chance to show itself before the grid is compared.
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(grid);
    EXPECT_EQ(page->productMenu()->grid(), grid.data());

    // A product more: the counts follow, the grid stays.
    Product tea = product("t", "Tea");
    tea.category = drinks;
    // Stores one more product beside the three; the row count of 4 below shows that the others
    // stay.
    storeProducts({tea});
    ASSERT_TRUE(waitUntil([&] { return chipCount(drinks.id).endsWith(": 3"); }));
    EXPECT_EQ(page->productMenu()->grid(), grid.data());
    EXPECT_EQ(page->productMenu()->model()->rowCount(), 4);

    // A product moved to another category, the number of products the same.
    tea.category = soups;
    // The same id is stored again with another category, so the total stays 4 while drinks go from
    // 3 to 2 and soups from 1 to 2. Counts refreshed just on a change in the number of products
    // would miss this.
    storeProducts({tea});
    ASSERT_TRUE(waitUntil([&] { return chipCount(drinks.id).endsWith(": 2") && chipCount(soups.id).endsWith(": 2"); }));
    EXPECT_EQ(page->productMenu()->grid(), grid.data());
}

// On a phone the order panel's list takes the pull-down refresh: the
// place's draft is brought into line with its stored order (none here, so
// an unsaved line is dropped).
TEST_F(OrderPagesTest, PhoneMenuPagePullDownReadsTheStoredOrder)
{
    // The size is set before the page is built, so the page starts in its phone form.
    navigator->resize(390, 844);
    login("Aziz", "Ofitsant");
    auto* page = new MenuPage(place("t5", "5"));
    AppRouter::open(navigator, page);
    QAbstractScrollArea* list = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // A page can hold several scroll areas; the one with a pull-down refresh attached is the
        // one wanted. The search repeats until that list has been built.
        for (QAbstractScrollArea* area : page->findChildren<QAbstractScrollArea*>())
            if (PullToRefresh::of(area))
                list = area;
        return list != nullptr;
    }));
    // Added once the page is up and never saved, so the place has a draft line but no stored
    // order. The size check guards the test: an empty draft at the end would mean nothing if the
    // line had not gone in.
    addLine(product("c", "Cola"), 1, "t5", nullptr);
    ASSERT_EQ(OrderTaking::draftLinesOf("t5").size(), 1);
    QSignalSpy refreshed(PullToRefresh::of(list), &PullToRefresh::refreshed);
    pullDown(list, PullToRefresh::kThreshold + 20);
    ASSERT_TRUE(waitUntil([&] { return refreshed.count() == 1; }));
    // The draft must already be in line when the refresh reports its end, and the indicator must
    // be hidden by then.
    EXPECT_TRUE(OrderTaking::draftLinesOf("t5").isEmpty());
    EXPECT_FALSE(PullToRefresh::of(list)->indicator()->isVisible());
}

TEST_F(OrderPagesTest, ALongSearchSubmitIsAScan)
{
    storeProducts({product("c", "Cola")});
    login("Aziz", "Ofitsant");
    auto* page = new MenuPage(place("t5", "5"));
    AppRouter::open(navigator, page);
    ASSERT_TRUE(waitUntil([&] { return page->productMenu() && page->productMenu()->model()->rowCount() == 1; }));
    OrderHalfPage* menu = page->productMenu();
    // The blank at the end counts: "cola " has exactly 5 characters, the longest text that a
    // submit leaves alone. As a filter it is trimmed and still finds Cola.
    menu->search()->setText("cola ");
    menu->submitSearch();
    EXPECT_EQ(menu->search()->text(), "cola ") << "5 characters or fewer stay a filter";
    EXPECT_EQ(menu->model()->rowCount(), 1);

    menu->search()->setText(" 4780009999999 ");
    // Before the submit the digits act as a filter on the names, match nothing and empty the grid.
    // The submit then clears the field, so the filter goes with it.
    EXPECT_TRUE(menu->showsEmptyView());
    menu->submitSearch();
    EXPECT_EQ(menu->search()->text(), "");
    ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
    // The code arrives without the blanks around it and, with 13 characters, is shown whole.
    EXPECT_EQ(toasts(), QStringList{"markingNotFound: 4780009999999"});
}

TEST_F(OrderPagesTest, ScannerKeysReachOnlyTheTopMenuPage)
{
    login("Aziz", "Ofitsant");
    auto* first = new MenuPage(place("t1", "1"));
    AppRouter::open(navigator, first);
    auto* second = new MenuPage(place("t2", "2"));
    Async::unawaited(AppRouter::go(navigator, second), "test");
    // Both pages have the same route name, so the depth is needed to know that the second one is
    // on top.
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage" && navigator->depth() == 2; }));
    QSignalSpy firstScans(first, &MenuPage::scanHandled);
    QSignalSpy secondScans(second, &MenuPage::scanHandled);
    // Time is moved by hand, so the pace of the keys doesn't depend on how fast the test machine
    // is.
    ManualClock clock;
    QWindow* window = navigator->windowHandle();
    // The digits go to the window one by one, as a scanner types them. The clock moves 80 ms after
    // each, 1200 ms from the first digit to Return, and the 15 keys must still be read as one
    // code.
    for (QChar c : QString("000111222333444")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key(c.unicode()), Qt::NoModifier, QString(c));
        QApplication::sendEvent(window, &press);
        clock.advanceMs(80);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(window, &enter);
    ASSERT_TRUE(waitUntil([&] { return secondScans.count() == 1; }));
    // The leading zeros must survive: the code is passed on as text, never as a number.
    EXPECT_EQ(secondScans.first().first().toString(), "000111222333444");
    EXPECT_EQ(firstScans.count(), 0) << "the page underneath does not take the scan";
    EXPECT_EQ(toasts(), QStringList{"markingNotFound: 000111222333444"});
}

// ------------------------------------------------------------------ scans

TEST_F(OrderPagesTest, MarkingScansSoldOnceAndContainersOpenedOnce)
{
    Product water = product("w", "Water", 10, QString("4780000000017"));
    Product beer = product("b", "Draft beer", 100);
    // A product sold in portions: its marking belongs to the container, which is opened by one
    // scan and then sells by further scans.
    beer.isDispenseSale = true;
    storeProducts({water, beer});
    // This code contains the barcode of Water. The two container codes contain a barcode that no
    // product here has, so they can lead to the beer through their marking records alone.
    const QString sold = "0104780000000017215abcdefghijklm";
    const QString keg = "0104780000000099215keg0001";
    const QString emptyKeg = "0104780000000099215keg0002";
    MarkingDatabase markings;
    // Three starting states: a bottle already sold, a container with no status given, and a
    // container already written off. Each one takes a different path through handleScan.
    markings.createMarking(ProductMarking("w", "Water", "4780000000017", sold, {.status = MarkingStatus::inSold}));
    markings.createMarking(ProductMarking("b", "Draft beer", "4780000000099", keg, {.id = QString("m-keg")}));
    markings.createMarking(ProductMarking("b", "Draft beer", "", emptyKeg, {.status = MarkingStatus::inSold}));
    login("Aziz", "Ofitsant");
    auto* page = new MenuPage(place("t1", "1"));
    AppRouter::open(navigator, page);
    ASSERT_TRUE(waitUntil([&] { return page->productMenu() && page->productMenu()->model()->rowCount() == 2; }));
    // Runs one scan to its end before returning, so the toasts come in the order of the calls and
    // no scan sees a half-changed marking.
    auto scan = [&](const QString& code) {
        QSignalSpy done(page, &MenuPage::scanHandled);
        const AppModel settings;
        bool finished = false;
        // The lambda is a temporary and is gone once the call has started, so a capture would
        // dangle after the first co_await. Parameters are copied into the coroutine's frame and
        // stay valid. The flag is passed as a pointer to a local that the wait below keeps alive.
        Async::unawaited(
            [](MenuPage* p, AppModel s, QString c, bool* f) -> QCoro::Task<> {
                co_await handleScan(p, s, p->place(), c);
                *f = true;
            }(page, settings, code, &finished),
            "test");
        EXPECT_TRUE(waitUntil([&] { return finished; }));
    };

    // The written-off container gets a text of its own and not the one for a sold bottle, although
    // both records have the same status; the portion-wise sale makes the difference.
    scan(sold);
    scan(emptyKeg);
    scan(keg);
    EXPECT_EQ(toasts(), (QStringList{"alreadySold", "Idish yopilgan: bu markirovka allaqachon hisobdan chiqarilgan.",
                                     "Draft beer: idish ochildi (avans chek yuborildi)."}));
    EXPECT_EQ(markings.findByMarkingCode(keg)->status, MarkingStatus::opened);
    // The opened container sells one more portion per scan.
    scan(keg);
    EXPECT_EQ(toasts().last(), "Draft beer");
}

// ------------------------------------------------------------------ place change

TEST_F(OrderPagesTest, PlaceChangeMovesOrReportsAndKeepsBothPlaces)
{
    storePlaces({place("a", "5"), place("b", "Terrace 2")});
    login("Dilnoza", "Kassir");
    Order order = openPlaceOrder("o-a", place("a", "5"));
    order.price = 33300;
    OrderItem tea;
    tea.product = product("tea", "Tea");
    tea.amount = 2;
    // The line names its place too, not just the order, so the move starts from data that agree
    // with each other.
    tea.placeId = "a";
    order.products = {tea};
    storePlaceOrder(order);
    auto* page = new MenuPage(place("a", "5"));
    AppRouter::open(navigator, page);
    // Opens the sheet and waits until its chooser lists both places, the current one included.
    // ASSERT can't be used in a lambda that returns a value, so a failed wait is noted with EXPECT
    // and the callers check the pointer for null.
    auto openSheet = [&]() -> ChangeOrderPlace* {
        page->openPlaceChange();
        ChangeOrderPlace* sheet = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            sheet = find<ChangeOrderPlace>(QStringLiteral("changeOrderPlace"));
            return sheet && sheet->chooser()->model()->rowCount() == 2;
        }));
        return sheet;
    };
    // Asks the database and not the page, so the checks show what is really stored. The dash
    // stands for a place without an order.
    auto placeAt = [](const QString& id) {
        const std::optional<Order> o = awaitTask(OrderDatabase().getPlaceOrder(id));
        return o ? o->id : QString("-");
    };

    // The sheet says what it is for and closes without moving anything.
    {
        ChangeOrderPlace* shown = openSheet();
        ASSERT_NE(shown, nullptr);
        auto* title = find<QLabel>(QStringLiteral("changePlaceTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), "movePlaceTitle: 5");
        // The click below goes to a position on the window; while the sheet is still moving it
        // could land beside the button.
        test::waitForRouteTransitions(navigator);
        waitUntil([] { return false; }, 100);
        grabWidgetToPng(navigator, QStringLiteral("change_place_sheet"));
        // The depth is noted with the sheet open, so closing must lower it by exactly one.
        const int before = navigator->depth();
        test::clickOnWindow(find(QStringLiteral("changePlaceClose")));
        ASSERT_TRUE(waitUntil([&] { return navigator->depth() == before - 1; }));
        EXPECT_EQ(placeAt("a"), "o-a");
    }

    // A failure after the first write: the dialog closes, a toast tells,
    // both places keep their orders and the sheet stays.
    OrderDatabase::setMoveWriteHook([] { throw std::runtime_error("disk full"); });
    // Opened anew, because the sheet from the block above has been closed.
    ChangeOrderPlace* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // Counts the sheet but not yet the loading dialog. The same number is used twice below: the
    // failed move has to return to it, and so does the successful one, where the menu page
    // replaces the sheet.
    const int depth = navigator->depth();
    QSignalSpy handled(sheet, &ChangeOrderPlace::selectionHandled);
    // Card 1 is "Terrace 2", the target; card 0 is the place the order is on now.
    sheet->chooser()->tapCard(1);
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 1; }));
    // The hook is static and would make the second move fail as well, so it is taken out as soon
    // as the failure has been reported.
    OrderDatabase::setMoveWriteHook({});
    EXPECT_EQ(handled.first().first().toBool(), false);
    EXPECT_EQ(toasts(), QStringList{"errorText"});
    EXPECT_EQ(navigator->depth(), depth) << "the loading dialog is closed, the sheet stays";
    // The order must still be at the old place and must not be at the new one: the write done
    // before the exception may not remain.
    EXPECT_EQ(placeAt("a"), "o-a");
    EXPECT_EQ(placeAt("b"), "-");

    // The move: the target's menu page takes the sheet's place; the notice
    // names both places.
    sheet->chooser()->tapCard(1);
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == depth && topRoute() == "MenuPage"; }));
    // A menu page was below the sheet from the start, so the route name alone proves little; the
    // place id shows that the page on top is the target's.
    auto* target = qobject_cast<MenuPage*>(navigator->top()->content());
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->place().id, "b");
    EXPECT_EQ(placeAt("a"), "-");
    EXPECT_EQ(placeAt("b"), "o-a");
    // The notice is waited for separately, as it may be sent after the page has changed.
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices.last(), "🔄 <b>Buyurtma ko'chirildi</b>\n\n5 → Terrace 2\n💰 33300 UZS");
}

// ------------------------------------------------------------------ with the draft

TEST_F(OrderPagesTest, BusyAndFreeCardsAndOtherEmployeesTables)
{
    storePlaces({place("t1", "1"), place("t2", "2")});
    // The order belongs to an employee other than the waiter who logs in below; that difference of
    // ids is what the refusal rests on.
    Order order = openPlaceOrder("o-2", place("t2", "2"));
    order.employee.id = "e-bekzod";
    order.employee.fullname = "Bekzod";
    storePlaceOrder(order);
    globalContainer().invalidate(ordersProvider);
    login("Aziz", "Ofitsant", "e-aziz");
    auto* waiter = new WaiterPage;
    AppRouter::open(navigator, waiter);
    TableChooseScreen* screen = waiter->places();
    ASSERT_TRUE(waitUntil([&] {
        // A card starts without knowing whether its place is taken. Until it is known, a busy
        // value of false says nothing, so both cards are waited for before it is read.
        return screen->model()->rowCount() == 2 && screen->model()->card(0).known && screen->model()->card(1).known;
    }));
    EXPECT_FALSE(screen->model()->card(0).busy);
    EXPECT_TRUE(screen->model()->card(1).busy);
    EXPECT_EQ(screen->model()->data(screen->model()->index(1), PlaceGridModel::EmployeeRole).toString(), "Bekzod");

    // A waiter may not open another employee's table; a cashier may.
    QSignalSpy taps(screen, &TableChooseScreen::tapHandled);
    screen->tapCard(1);
    // The signal also ends a refused tap, so the toast and the unchanged depth are checked after
    // the decision has been made.
    ASSERT_TRUE(waitUntil([&] { return taps.count() == 1; }));
    EXPECT_EQ(toasts(), QStringList{"otherEmployeeOrder"});
    EXPECT_EQ(navigator->depth(), 1);
    // The grid is not built again for the new employee. The same card now opens, so the right is
    // judged at the tap and not when the page is made.
    login("Dilnoza", "Kassir", "e-dilnoza");
    screen->tapCard(1);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
}

TEST_F(OrderPagesTest, TilesAndScansReachTheDraft)
{
    Product cola = product("c", "Cola", 10, QString("4780000000024"));
    // One preset gives Cola two tiles: row 0 adds 0.5 and row 1 adds 1. The product without stock
    // is row 2.
    cola.presetAmounts = QList<double>{0.5};
    Product gone = product("g", "Gone", 0);
    storeProducts({cola, gone});
    // The administrator may drop lines: a tile's first add would drop the
    // scanned line if the scan had not marked the place as checked.
    login("Boss", "Admin");
    auto* page = new MenuPage(place("t1", "1"));
    AppRouter::open(navigator, page);
    ASSERT_TRUE(waitUntil([&] { return page->productMenu() && page->productMenu()->model()->rowCount() == 3; }));
    OrderHalfPage* menu = page->productMenu();
    // Writes each draft line of the place as name, amount and marking code, with a dash for no
    // code. One string per line shows at the same time whether amounts were added to a line or a
    // new line was made.
    auto lines = [] {
        QStringList out;
        for (const OrderItem& l : OrderTaking::draftLinesOf("t1"))
            out << QStringLiteral("%1 %2 %3").arg(l.product.name).arg(l.amount).arg(l.markingCode.value_or("-"));
        return out;
    };

    // A scan first: a plain barcode is no marking code, and the first tile
    // tap after it does not drop its line.
    bool done = false;
    Async::unawaited(
        [](MenuPage* p, bool* d) -> QCoro::Task<> {
            co_await handleScan(p, AppModel(), p->place(), QStringLiteral("4780000000024"));
            *d = true;
        }(page, &done),
        "test");
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(lines(), QStringList{"Cola 1 -"});
    QSignalSpy taps(menu, &OrderHalfPage::tileTapHandled);
    // Row 0 adds 0.5 to the 1 from the scan: one line with 1.5, not two lines.
    menu->tapTile(0);
    ASSERT_TRUE(waitUntil([&] { return taps.count() == 1; }));
    EXPECT_EQ(lines(), (QStringList{"Cola 1.5 -"})) << "the preset tile adds to the scanned line";

    // The same barcode again adds one more; a stock of 0 is refused by the
    // draft.
    done = false;
    Async::unawaited(
        [](MenuPage* p, bool* d) -> QCoro::Task<> {
            co_await handleScan(p, AppModel(), p->place(), QStringLiteral("4780000000024"));
            *d = true;
        }(page, &done),
        "test");
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The tap is handled and counted although it adds nothing. The draft stays at 1.5 + 1 = 2.5
    // from the scan before it.
    menu->tapTile(2);
    ASSERT_TRUE(waitUntil([&] { return taps.count() == 2; }));
    EXPECT_EQ(lines(), (QStringList{"Cola 2.5 -"}));
    // Just the last two toasts are compared: the name from the second scan, then the refusal.
    // Those from the earlier steps are left out.
    EXPECT_EQ(toasts().mid(toasts().size() - 2), (QStringList{"Cola", "productStockError"}));

    // The cashier's logout empties the draft, with or without a right, and
    // the device's requests no longer carry the cashier's PIN.
    login("Dilnoza", "Kassir");
    Employees::setSessionPin(QStringLiteral("4321"));
    CashierPage::logout(navigator);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OnboardPage"; }));
    // Asks for the lines of all places, not just of t1: nothing may be left for the next employee.
    EXPECT_TRUE(OrderTaking::draftLines().isEmpty());
    EXPECT_TRUE(Employees::sessionPin().isEmpty());
}

// A cashier with a queue taps a tile again and again, some taps within the
// double-click time of the last: every press and release adds its amount.
// The first taps land on a place not yet checked, whose draft the check may
// empty: a later tap must not empty what an earlier one added.
TEST_F(OrderPagesTest, TapsAtACashiersPaceEachAddTheirAmount)
{
    // A stock of 100 is well above the 7 sold below (4 plus 6 times 0.5), so no tap can be refused
    // for lack of stock.
    Product cola = product("c", "Cola", 100);
    cola.presetAmounts = QList<double>{0.5};
    storeProducts({cola});
    login("Boss", "Admin");
    auto* page = new MenuPage(place("t1", "1"));
    AppRouter::open(navigator, page);
    ASSERT_TRUE(waitUntil([&] { return page->productMenu() && page->productMenu()->model()->rowCount() == 2; }));
    OrderHalfPage* menu = page->productMenu();
    TileGridView* grid = menu->grid();
    // The points to tap come from the cells' rectangles, which are empty until the grid has been
    // laid out.
    ASSERT_TRUE(waitUntil([&] { return grid->visualRect(grid->model()->index(1, 0)).width() > 0; }));
    // Adds up the lines of the place, so the result is right however the amounts are spread over
    // lines.
    const auto amount = [] {
        double sum = 0;
        for (const OrderItem& l : OrderTaking::draftLinesOf("t1"))
            sum += l.amount;
        return sum;
    };
    QSignalSpy handled(menu, &OrderHalfPage::tileTapHandled);
    const QPoint plain = grid->visualRect(grid->model()->index(1, 0)).center();
    const QPoint half = grid->visualRect(grid->model()->index(0, 0)).center();

    // Four numbers, four taps, with uneven gaps between them; the count of handled taps and the
    // amount must both reach 4. A second press taken as a double click and dropped would leave
    // them short.
    test::tapsAtPace(grid->viewport(), {1, 90, 200, 120}, 40, plain);
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 4; })) << handled.count() << " taps reached the menu";
    EXPECT_DOUBLE_EQ(amount(), 4);

    test::tapsAtPace(grid->viewport(), {150, 90, 110, 90, 200, 95}, 30, half);
    // The spy counts on from the first round: 4 plus 6 taps.
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 10; })) << handled.count() << " taps reached the menu";
    EXPECT_DOUBLE_EQ(amount(), 4 + 6 * 0.5) << "the preset tile adds to the product's line";
}

// A tablet turned between portrait and landscape: every page takes the form
// of the window, the one shown and the one hidden below it alike.
TEST_F(OrderPagesTest, PagesFollowTheWindowShownOrHiddenBelowAnother)
{
    storePlaces({place("t1", "1"), place("t2", "2"), place("t3", "3")});
    storeProducts({product("c", "Cola")});

    // The cashier's sidebar narrows to a rail on a phone and widens again.
    login("Dilnoza", "Kassir");
    auto* cashier = new CashierPage;
    AppRouter::open(navigator, cashier);
    // Gives the width of the sidebar that is shown at the moment and -1 if none is, so a wait goes
    // on while the page changes its form.
    const auto sidebarWidth = [&] {
        QWidget* sidebar = test::findShown<QWidget>(navigator, QStringLiteral("cashierSidebar"));
        return sidebar ? sidebar->width() : -1;
    };
    ASSERT_TRUE(waitUntil([&] { return sidebarWidth() > 200; })) << sidebarWidth();
    navigator->resize(390, 844);
    // The rail has a fixed width, so it is compared exactly; the wide form is checked against a
    // lower bound.
    ASSERT_TRUE(waitUntil([&] { return sidebarWidth() == 64; })) << sidebarWidth();
    grabWidgetToPng(navigator, QStringLiteral("cashier_turned_to_phone"));
    navigator->resize(1280, 800);
    ASSERT_TRUE(waitUntil([&] { return sidebarWidth() > 200; })) << sidebarWidth();

    // The place grid, with a menu page opened over it at the size of a phone.
    login("Aziz", "Ofitsant");
    navigator->resize(1440, 1024);
    auto* waiter = new WaiterPage;
    AppRouter::open(navigator, waiter);
    TableChooseScreen* screen = waiter->places();
    // Unlike a check for the grid alone, this also wants it visible: a grid hidden below the menu
    // page must not pass for one that has come back.
    const auto cell = [&] {
        TileGridView* grid = screen->grid();
        return grid && grid->isVisible() ? grid->visualRect(grid->model()->index(0, 0)).size() : QSize();
    };
    ASSERT_TRUE(waitUntil([&] { return cell().width() > 0; }));
    // The cell size belongs to the window of 1440 x 1024. The window must have that size again
    // before the comparison at the end.
    const QSize desktopCell = cell();
    navigator->resize(390, 844);
    ASSERT_TRUE(waitUntil([&] { return screen->grid() && screen->grid()->gridLayout().columns == 2; }));
    // Built while the window has the size of a phone, so this page has never had a desktop form
    // when the window is turned.
    auto* menu = new MenuPage(place("t1", "1"));
    Async::unawaited(AppRouter::go(navigator, menu), "test");
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage" && menu->isVisible(); }));
    // Both signs are needed: the page's own bar is shown, and the product menu, which belongs to
    // the desktop form, does not exist.
    ASSERT_TRUE(waitUntil([&] { return test::findShown<QWidget>(navigator, QStringLiteral("menuAppBar")) != nullptr
                                       && menu->productMenu() == nullptr; }))
        << "a phone shows the menu page's own bar";

    // Turned to landscape: the menu page shown takes the desktop form, and
    // the grid hidden below it comes back as a desktop grid with the cells
    // of the window it comes back to.
    navigator->resize(1280, 800);
    // It is the same page object as before; it has to build its product menu on its own, without
    // being opened again.
    ASSERT_TRUE(waitUntil([&] { return menu->productMenu() && menu->productMenu()->isVisible(); }))
        << "the menu page stays in the phone form";
    grabWidgetToPng(navigator, QStringLiteral("menu_opened_as_phone_turned_to_desktop"));
    // Resized while the grid is still hidden, then the menu page is closed. The grid has missed
    // two changes of the window and must take up the last one when it comes back, not the 1280 x
    // 800 in between.
    navigator->resize(1440, 1024);
    AppRouter::close(navigator);
    ASSERT_TRUE(waitUntil([&] { return topRoute() != "MenuPage"; }));
    ASSERT_TRUE(waitUntil([&] { return screen->grid() && screen->grid()->gridLayout().columns == 5; }))
        << "the grid came back in the phone form";
    // Waited for after the columns, since the right number of columns can be set before the cells
    // have their final size.
    ASSERT_TRUE(waitUntil([&] { return cell() == desktopCell; })) << cell().width() << " x " << cell().height();
    grabWidgetToPng(navigator, QStringLiteral("places_turned_while_hidden"));
}
