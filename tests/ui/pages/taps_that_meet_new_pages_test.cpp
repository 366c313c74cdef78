// Taps at a cashier's pace on pages that change under the finger: the second
// half of a quick double tap belongs to what the person saw, not to the page
// the first half opened; the "added" notices on a phone neither pile up nor
// take taps; the panel's save and close buttons stand still whatever the
// count of lines; a phone's product menu turned to a desktop window goes
// back to the menu page. All through the shown window, on real stores.

#include "core/utils/async.h"
#include "ui/pages/catalogue_fixture.h"
#include "ui/pages/order_taking_fixture.h"

#include "core/database/place_database.h"
#include "core/database/order_database.h"
#include "core/services/order_sync_service.h"
#include "core/services/order_views.h"
#include "providers/order_set_provider.h"
#include "ui/pages/cashier_pages/cashier_page.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/order_pages/table_choose_screen.h"
#include "ui/pages/product_pages/products_page.h"
#include "ui/pages/test_records.h"
#include "ui/pages/waiter_pages/waiter_page.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/screens/order_screens/order_item_card.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/screens/order_screens/order_panel_summary.h"
#include "ui/screens/products_screens/add_product_page.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/tile_grid_view.h"

#include "support/manual_timers.h"
#include "ui/support/widget_grab.h"
#include "ui/support/window_input.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyleHints>
#include <QWindow>

using test::awaitTask;

namespace {

// The app's steady clock, which the double-tap guard goes by, while a test
// taps at a pace of its own.
ManualTimers* g_tapClock = nullptr;

// A press and release at `pos` of the shown window, the press `gapMs` after
// the last release on the app's steady clock and on the events' own (a
// press within the platform's double-click time arrives as the double click
// it is on a real screen).
void quickTapAt(QWidget* window, QPoint pos, int gapMs)
{
    QWindow* w = window->windowHandle();
    if (g_tapClock)
        g_tapClock->advance(std::max(1, gapMs));
    QTest::mousePress(w, Qt::LeftButton, {}, pos, std::max(1, gapMs));
    if (g_tapClock)
        g_tapClock->advance(40);
    QTest::mouseRelease(w, Qt::LeftButton, {}, pos, 40);
    QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
}

// After quick taps: the next input is a tap of its own.
void quickTapsEnd()
{
    if (g_tapClock)
        g_tapClock->advance(QTest::mouseDoubleClickInterval);
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
}

// Drives the app's steady clock by the taps while it lives.
struct TapClock {
    TapClock() { g_tapClock = &timers; }
    ~TapClock() { g_tapClock = nullptr; }
    ManualTimers timers;
};

QRect quickRectInWindow(QWidget* w, const QRect& local)
{
    return QRect(w->mapTo(w->window(), local.topLeft()), local.size());
}

// The cells of a grid, in window coordinates.
QList<QRect> quickCellRects(TileGridView* grid)
{
    QList<QRect> rects;
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        rects << quickRectInWindow(grid->viewport(), grid->visualRect(grid->model()->index(row, 0)));
    return rects;
}

// A point of the window that lies well inside one of `a` and one of `b`.
std::optional<QPoint> quickSharedPoint(const QList<QRect>& a, const QList<QRect>& b)
{
    for (const QRect& x : a)
        for (const QRect& y : b) {
            const QRect both = x.intersected(y);
            if (both.width() >= 24 && both.height() >= 24)
                return both.center();
        }
    return std::nullopt;
}

// Lets what a tap started run to its end before checking that it changed
// nothing.
void quickTapsSettle()
{
    test::waitFor([] { return false; }, 150);
}

Place quickTable(const QString& id, const QString& name)
{
    return namedPlace(id, name);
}

double quickDraftAmount(const QString& placeId)
{
    double sum = 0;
    for (const OrderItem& l : OrderTaking::draftLinesOf(placeId))
        sum += l.amount;
    return sum;
}

class QuickTapsTest : public OrderTakingTest {
protected:
    void storePlaces(const QList<Place>& places)
    {
        awaitTask(seedPlaces(places));
        globalContainer().invalidate(placesProvider);
    }
    QList<Product> storeMenu(int count)
    {
        QList<Product> products;
        for (int i = 1; i <= count; ++i)
            products << stockedProduct(QStringLiteral("p%1").arg(i), QStringLiteral("Somsa %1").arg(i), 5000, 50);
        storeProducts(products);
        return products;
    }
    // The waiter's place grid, every card's order read.
    TableChooseScreen* openPlaces(int cards)
    {
        auto* waiter = new WaiterPage;
        AppRouter::open(navigator, waiter);
        TableChooseScreen* screen = waiter->places();
        EXPECT_TRUE(waitUntil([&] {
            if (!screen->grid() || !screen->grid()->isVisible() || screen->model()->rowCount() != cards)
                return false;
            for (int i = 0; i < cards; ++i)
                if (!screen->model()->card(i).known)
                    return false;
            return screen->grid()->visualRect(screen->model()->index(cards - 1)).width() > 0;
        }));
        return screen;
    }
    // The product tiles of the menu page on top, once laid out.
    QList<QRect> shownProductTiles(int count)
    {
        MenuPage* page = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            page = navigator->top() ? qobject_cast<MenuPage*>(navigator->top()->content()) : nullptr;
            OrderHalfPage* menu = page ? page->productMenu() : nullptr;
            return menu && menu->grid()->isVisible() && menu->model()->rowCount() == count
                   && menu->grid()->visualRect(menu->model()->index(count - 1, 0)).width() > 0;
        }));
        return page && page->productMenu() ? quickCellRects(page->productMenu()->grid()) : QList<QRect>();
    }
};

} // namespace

// "Stol 3" double-tapped: the first tap opens its menu page, the second,
// meant for the table, lands on a product tile there and must add nothing.
// A tap of its own on the same spot adds the product, so the spot is a tile.
TEST_F(QuickTapsTest, ADoubleTapOnATableOpensItsMenuAndPutsNothingOnTheBill)
{
    TapClock clock;
    QList<Place> tables;
    for (int i = 1; i <= 10; ++i)
        tables << quickTable(QStringLiteral("t%1").arg(i), QStringLiteral("Stol %1").arg(i));
    storePlaces(tables);
    storeMenu(12);
    login("Aziz", "Ofitsant");

    for (const int gap : {80, 120, 150}) {
        SCOPED_TRACE(gap);
        TableChooseScreen* screen = openPlaces(10);
        const QList<QRect> tiles = quickCellRects(screen->grid());
        // Where the product tiles of a table's menu page lie.
        Async::unawaited(AppRouter::go(navigator, new MenuPage(tables[0])), "test");
        const QList<QRect> products = shownProductTiles(12);
        AppRouter::close(navigator);
        ASSERT_TRUE(waitUntil([&] { return screen->grid()->isVisible(); }));
        const std::optional<QPoint> spot = quickSharedPoint(tiles, products);
        ASSERT_TRUE(spot) << "no table lies over a product tile";
        const int row = screen->grid()->rowAt(screen->grid()->viewport()->mapFrom(navigator, *spot));
        ASSERT_GE(row, 0);
        const QString placeId = screen->model()->card(row).place.id;
        const double before = quickDraftAmount(placeId);

        quickTapAt(navigator, *spot, 1);
        shownProductTiles(12);
        quickTapAt(navigator, *spot, gap);
        quickTapsEnd();
        quickTapsSettle();
        EXPECT_EQ(quickDraftAmount(placeId), before) << "the second tap went onto the bill";

        quickTapAt(navigator, *spot, 1);
        quickTapsEnd();
        ASSERT_TRUE(waitUntil([&] { return quickDraftAmount(placeId) == before + 1; })) << "the spot is on a product tile";
    }
}

// The hall "Zal" double-tapped: the first tap shows its tables, the second
// must not open the first of them; a tap of its own does.
TEST_F(QuickTapsTest, ADoubleTapOnAHallShowsItsTablesAndOpensNone)
{
    TapClock clock;
    Place hall = quickTable("h", "Zal");
    hall.children = QList<Place>{quickTable("z1", "Stol 1"), quickTable("z2", "Stol 2"), quickTable("z3", "Stol 3")};
    storePlaces({hall, quickTable("v", "VIP xona"), quickTable("b", "Bar")});
    storeMenu(3);
    login("Aziz", "Ofitsant");

    for (const int gap : {80, 150}) {
        SCOPED_TRACE(gap);
        TableChooseScreen* screen = openPlaces(3);
        int hallRow = 0;
        while (hallRow < 3 && screen->model()->card(hallRow).place.id != "h")
            ++hallRow;
        const QPoint spot = quickCellRects(screen->grid()).value(hallRow).center();
        quickTapAt(navigator, spot, 1);
        ASSERT_TRUE(waitUntil([&] {
            return screen->shownParent() && screen->grid() && screen->grid()->isVisible()
                   && screen->model()->rowCount() == 3 && screen->model()->card(hallRow).known;
        }));
        const QString under = screen->model()->card(hallRow).place.id;
        quickTapAt(navigator, spot, gap);
        quickTapsEnd();
        quickTapsSettle();
        EXPECT_EQ(navigator->routeNames(), QStringList{"WaiterPage"}) << "a table opened under the second tap";

        quickTapAt(navigator, spot, 1);
        quickTapsEnd();
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; })) << "the spot is on the first table";
        auto* page = qobject_cast<MenuPage*>(navigator->top()->content());
        EXPECT_EQ(page->place().id, under);
    }
}

namespace {

class CatalogueQuickTapsTest : public CatalogueTest {};

} // namespace

// A product tile of the catalogue double-tapped: the first tap opens the
// product editor in the tile's place, the second must not open the editor's
// "Kategoriya" drop-down that came under the finger; a tap of its own does.
TEST_F(CatalogueQuickTapsTest, ADoubleTapOnACatalogueTileOpensTheEditorAndNoDropDown)
{
    TapClock clock;
    QList<Product> products;
    for (int i = 1; i <= 16; ++i)
        products << testProduct(QStringLiteral("p%1").arg(i), QStringLiteral("Non %1").arg(i), 3000);
    for (const Product& p : products)
        awaitTask(ProductDatabase().set(p));
    globalContainer().invalidate(productsProvider);
    auto* page = show(new ProductsPage);
    ASSERT_TRUE(waitUntil([&] {
        return page->model()->rowCount() == 16 && page->grid()->isVisible()
               && page->grid()->visualRect(page->model()->index(15, 0)).width() > 0;
    }));
    const QList<QRect> tiles = quickCellRects(page->grid());
    // Where the editor's category field lies.
    tap(page->grid()->viewport());
    ASSERT_TRUE(waitUntil([&] { return page->editor() && page->editor()->isVisible(); }));
    QWidget* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = find(QStringLiteral("productCategoryMenu"))) && field->isVisible(); }));
    const QRect fieldRect = quickRectInWindow(field, field->rect());
    tap(find(QStringLiteral("productBackButton")));
    ASSERT_TRUE(waitUntil([&] { return !page->editor() && page->grid()->isVisible(); }));
    const std::optional<QPoint> spot = quickSharedPoint(tiles, {fieldRect});
    ASSERT_TRUE(spot) << "no tile lies under the category field";

    for (const int gap : {80, 150}) {
        SCOPED_TRACE(gap);
        quickTapAt(navigator, *spot, 1);
        ASSERT_TRUE(waitUntil([&] { return page->editor() && page->editor()->isVisible(); }));
        quickTapAt(navigator, *spot, gap);
        quickTapsEnd();
        quickTapsSettle();
        EXPECT_NE(topRoute(), "CustomPopupMenu") << "the drop-down opened under the second tap";

        quickTapAt(navigator, *spot, 1);
        quickTapsEnd();
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "CustomPopupMenu"; })) << "the spot is on the field";
        AppRouter::close(navigator);
        tap(find(QStringLiteral("productBackButton")));
        ASSERT_TRUE(waitUntil([&] { return !page->editor() && page->grid()->isVisible(); }));
    }
}

// Six quick adds on a phone: one notice at a time, and none takes a tap
// meant for a tile, so every tap adds.
TEST_F(QuickTapsTest, SixQuickAddsOnAPhoneEachAddAndLeaveOneNotice)
{
    navigator->resize(390, 844);
    storeMenu(8);
    login("Dilnoza", "Kassir");
    AppRouter::open(navigator, new MenuPage(quickTable("t1", "Stol 1")));
    QWidget* fab = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (fab = find(QStringLiteral("productMenuButton"))) && fab->isVisible(); }));
    tap(fab);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderHalfPage"; }));
    auto* menu = qobject_cast<OrderHalfPage*>(navigator->top()->content());
    ASSERT_NE(menu, nullptr);
    TileGridView* grid = menu->grid();
    ASSERT_TRUE(waitUntil([&] {
        return grid->isVisible() && menu->model()->rowCount() == 8
               && grid->visualRect(menu->model()->index(7, 0)).width() > 0;
    }));
    // A tile of the second row: where the notices used to pile down to.
    const QRect tile = grid->visualRect(menu->model()->index(2, 0));
    const QString productId = menu->model()->tileProduct(2).id;
    QSignalSpy handled(menu, &OrderHalfPage::tileTapHandled);

    test::tapsAtPace(grid->viewport(), {1, 450, 450, 450, 450, 450}, 40, tile.center());
    ASSERT_TRUE(waitUntil([&] { return handled.count() == 6; })) << handled.count() << " taps reached the tiles";
    double added = 0;
    for (const OrderItem& l : OrderTaking::draftLinesOf("t1"))
        if (l.product.id == productId)
            added += l.amount;
    EXPECT_EQ(added, 6);
    const QList<Toast*> shown = ShowToast::shown(navigator);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first()->message(), "productAddedToSet");
    const QRect notice(shown.first()->mapTo(navigator, QPoint(0, 0)), shown.first()->size());
    EXPECT_FALSE(notice.intersects(quickRectInWindow(grid->viewport(), tile))) << "the notice lies over the tapped tile";
    grabWidgetToPng(navigator, QStringLiteral("phone_menu_after_six_adds"));
}

// The save and close buttons stand where they stood with one line, with
// three and with eight, and after the order is saved, on a desktop window
// and on a phone.
TEST_F(QuickTapsTest, SaveAndCloseKeepTheirPlacesWhateverTheLineCount)
{
    const QList<Product> products = storeMenu(8);
    login("Dilnoza", "Kassir");
    for (const QSize size : {QSize(1440, 1024), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        navigator->resize(size);
        OrderTaking::clearAllForLogout();
        const QString placeId = QStringLiteral("s%1").arg(size.width());
        AppRouter::open(navigator, new MenuPage(quickTable(placeId, QStringLiteral("Stol 5"))));
        QPointer<OrderItemsPage> panel;
        ASSERT_TRUE(waitUntil([&] {
            for (OrderItemsPage* p : navigator->findChildren<OrderItemsPage*>())
                if (p->place().id == placeId)
                    panel = p;
            return !panel.isNull();
        }));
        const auto buttons = [&]() -> std::pair<QRect, QRect> {
            QWidget* save = find(QStringLiteral("panelSaveButton"));
            QWidget* close = find(QStringLiteral("panelCloseButton"));
            if (!save || !close || !save->isVisible() || !close->isVisible())
                return {};
            return {quickRectInWindow(save, save->rect()), quickRectInWindow(close, close->rect())};
        };
        // Where they rest once the panel has laid itself out, as a person
        // sees them.
        const auto settled = [&] {
            std::pair<QRect, QRect> last;
            waitUntil([&] {
                const auto now = buttons();
                const bool same = now.first.isValid() && now == last;
                last = now;
                if (!same)
                    waitUntil([] { return false; }, 20);
                return same;
            });
            return last;
        };
        addLine(products[0], 1, placeId, panel);
        ASSERT_TRUE(waitUntil([&] { return buttons().first.isValid(); }));
        const auto first = settled();
        for (const int count : {3, 8}) {
            for (int i = panel->model()->rowCount(); i < count; ++i)
                addLine(products[i], 1, placeId, panel);
            ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == count; }));
            EXPECT_EQ(settled(), first) << count << " lines";
        }
        grabWidgetToPng(navigator, QStringLiteral("panel_eight_lines_%1").arg(size.width()));
        tap(find(QStringLiteral("panelSaveButton")));
        ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && topRoute() == "MenuPage"; }));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("panelPrintButton")) != nullptr; }));
        EXPECT_EQ(settled(), first) << "after the save";
        closeToasts();
    }
}

// The product menu opened on a phone, the window turned to a desktop: the
// menu page comes back with the menu beside the panel, and turns back.
TEST_F(QuickTapsTest, APhonesProductMenuTurnedToADesktopReturnsToTheMenuPage)
{
    navigator->resize(390, 844);
    storeMenu(4);
    login("Dilnoza", "Kassir");
    auto* page = new MenuPage(quickTable("t1", "Stol 1"));
    AppRouter::open(navigator, page);
    QWidget* fab = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (fab = find(QStringLiteral("productMenuButton"))) && fab->isVisible(); }));
    tap(fab);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderHalfPage"; }));

    navigator->resize(1440, 1024);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; })) << navigator->routeNames().join(',').toStdString();
    EXPECT_EQ(navigator->routeNames(), QStringList{"MenuPage"});
    ASSERT_TRUE(waitUntil([&] {
        return page->productMenu() && page->productMenu()->isVisible() && find(QStringLiteral("menuTopBar"))
               && navigator->findChild<OrderItemsPage*>();
    }));
    grabWidgetToPng(navigator, QStringLiteral("menu_turned_to_desktop"));

    navigator->resize(390, 844);
    ASSERT_TRUE(waitUntil([&] {
        QWidget* bar = find(QStringLiteral("menuAppBar"));
        return bar && bar->isVisible() && !page->productMenu();
    }));
    ASSERT_TRUE(waitUntil([&] { return (fab = find(QStringLiteral("productMenuButton"))) && fab->isVisible(); }));
    tap(fab);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderHalfPage"; }));
}

// A saved line lowered through its detail sheet with a reason: the panel
// goes on showing the order as stored, never the empty view.
TEST_F(QuickTapsTest, ASavedLineLoweredWithAReasonStaysOnThePanel)
{
    // The till's own order views follow its order changes, as in the program.
    installOrderRefresh(globalContainer());
    struct Restore {
        ~Restore() { OrderViews::setProcess(nullptr); }
    } restore;
    AppModel model;
    model.cancelReasons = {"Mehmon ketdi"};
    saveSettings(model);
    const Product tea = stockedProduct("choy", "Choy", 4000);
    storeProducts({tea});
    Order stored = openPlaceOrder("o1", quickTable("t1", "Stol 1"));
    OrderItem line;
    line.product = tea;
    line.amount = 2;
    line.placeId = "t1";
    stored.products = {line};
    stored.price = 8000;
    storePlaceOrder(stored);
    OrderTaking::invalidateAllPlaceOrders();
    login("Boss", "Admin");
    awaitTask(setMenuMode(globalContainer(), true)); // the compact cards: a tap opens the detail sheet
    AppRouter::open(navigator, new MenuPage(quickTable("t1", "Stol 1")));
    OrderItemsPage* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (panel = navigator->findChild<OrderItemsPage*>()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1 && panel->openOrder() && panel->lines()->isVisible(); }));

    OrderLinesView* view = panel->lines();
    const QRect body = view->lineDelegate()->partRect(view->cardRect(0), panel->model()->row(0), OrderLinePart::body);
    ASSERT_FALSE(body.isEmpty());
    test::click(view->viewport(), body.center());
    QWidget* pad = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (pad = find(QStringLiteral("detailPad"))) && pad->isVisible(); }));
    tap(find(QStringLiteral("numKey_backspace")));
    tap(find(QStringLiteral("numKey_1")));
    tap(find(QStringLiteral("detailSave")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "CancelReasonDialog"; }));
    tap(find(QStringLiteral("reasonChip0")));
    tap(find(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Order> now = awaitTask(OrderDatabase().getPlaceOrder("t1"));
        return now && now->products.value(0).amount == 1;
    }));
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(panel->showsEmptyView()) << "the panel shows the empty view";
    ASSERT_EQ(panel->model()->rowCount(), 1);
    EXPECT_EQ(panel->model()->row(0).line.amount, 1);
    EXPECT_EQ(quickDraftAmount("t1"), 1);
}

// On the cashier's "places" tab a hall's tables come with a way back to the
// halls (a phone has its hall menu for that).
TEST_F(QuickTapsTest, InsideAHallOnTheCashiersTabABackButtonReturnsToTheHalls)
{
    Place hall = quickTable("h", "Zal");
    hall.children = QList<Place>{quickTable("z1", "Stol 1"), quickTable("z2", "Stol 2")};
    storePlaces({hall, quickTable("v", "VIP xona")});
    login("Dilnoza", "Kassir");
    AppRouter::open(navigator, new CashierPage);
    QWidget* placesTab = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (placesTab = find(QStringLiteral("cashierTab_places"))) && placesTab->isVisible(); }));
    tap(placesTab);
    TableChooseScreen* screen = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        screen = navigator->findChild<TableChooseScreen*>();
        return screen && screen->grid() && screen->grid()->isVisible() && screen->model()->rowCount() == 2
               && screen->model()->card(0).known && screen->model()->card(1).known;
    }));
    EXPECT_EQ(find(QStringLiteral("hallBackButton")), nullptr) << "no way back from the top";
    int hallRow = screen->model()->card(0).place.id == "h" ? 0 : 1;
    test::click(screen->grid()->viewport(), screen->grid()->visualRect(screen->model()->index(hallRow)).center());
    QWidget* back = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (back = find(QStringLiteral("hallBackButton"))) && back->isVisible(); }));
    EXPECT_TRUE(screen->shownParent().has_value());
    grabWidgetToPng(navigator, QStringLiteral("cashier_inside_hall"));
    tap(back);
    ASSERT_TRUE(waitUntil([&] { return !screen->shownParent() && screen->model()->rowCount() == 2; }));
    EXPECT_EQ(topRoute(), "CashierPage");
}

// A tap on a compact card answers at once with a pressed look, while its
// detail sheet waits out the double-tap time; the look goes when the sheet
// opens.
TEST_F(QuickTapsTest, ATapOnACompactCardLooksPressedAtOnceUntilItsSheetOpens)
{
    const Product tea = stockedProduct("choy", "Choy", 4000);
    storeProducts({tea});
    login("Boss", "Admin");
    awaitTask(setMenuMode(globalContainer(), true));
    // The platform's double-click time, which the sheet waits out, many
    // times what a busy machine takes from the press past the release: the
    // look is seen while the sheet still waits.
    QStyleHints* hints = QGuiApplication::styleHints();
    const int doubleClick = hints->mouseDoubleClickInterval();
    const auto restore = qScopeGuard([&] { hints->setMouseDoubleClickInterval(doubleClick); });
    hints->setMouseDoubleClickInterval(2000);
    AppRouter::open(navigator, new MenuPage(quickTable("t1", "Stol 1")));
    OrderItemsPage* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (panel = navigator->findChild<OrderItemsPage*>()) != nullptr; }));
    addLine(tea, 1, "t1", panel);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1 && panel->lines()->isVisible(); }));
    OrderLinesView* view = panel->lines();
    // The card is pressed where the person sees it: once the page has slid
    // in and its layouts have placed the card.
    ASSERT_TRUE(test::waitForRouteTransitions(navigator));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QRect card = view->cardRect(0);
    const QRect body = view->lineDelegate()->partRect(card, panel->model()->row(0), OrderLinePart::body);
    ASSERT_FALSE(body.isEmpty());
    // A spot of the card's ground, left of its texts.
    const QPoint ground(card.left() + 4, card.center().y());
    const auto groundNow = [&] { return view->viewport()->grab().toImage().pixelColor(ground); };
    ASSERT_TRUE(waitUntil([&] { return !panel->model()->fading(); }));
    const QColor idle = groundNow();

    QString why;
    ASSERT_TRUE(test::reaches(view->viewport(), body.center(), &why)) << why.toStdString();
    const QPoint at = view->viewport()->mapTo(navigator, body.center());
    QTest::mousePress(navigator->windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_NE(groundNow(), idle) << "no pressed look at the press";
    QTest::mouseRelease(navigator->windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_NE(groundNow(), idle) << "no pressed look while the sheet waits";
    grabWidgetToPng(navigator, QStringLiteral("compact_card_pressed"));
    QWidget* pad = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (pad = find(QStringLiteral("detailPad"))) && pad->isVisible(); }));
    EXPECT_EQ(groundNow(), idle) << "the card stays pressed behind its sheet";
}

// Pictures of the pages these mends touch, at a phone's and a desktop's
// size, light and dark (written when TILL_SCREENSHOT_DIR is set).
TEST_F(QuickTapsTest, PicturesOfTheOrderPagesAtBothSizesAndThemes)
{
    useTranslationsForScreenshots();
    Place hall = quickTable("h", "Zal");
    hall.children = QList<Place>{quickTable("z1", "Stol 1"), quickTable("z2", "Stol 2")};
    storePlaces({hall, quickTable("v", "VIP xona"), quickTable("t1", "Stol 5")});
    const QList<Product> products = storeMenu(6);
    login("Dilnoza", "Kassir");
    for (const bool dark : {false, true}) {
        AppModel model;
        model.isDark = dark;
        saveSettings(model);
        for (const QSize size : {QSize(390, 844), QSize(1440, 1024)}) {
            const QString tag = QStringLiteral("%1x%2_%3").arg(size.width()).arg(size.height()).arg(dark ? "dark" : "light");
            navigator->resize(size);
            OrderTaking::clearAllForLogout();
            AppRouter::open(navigator, new CashierPage);
            QWidget* placesTab = nullptr;
            ASSERT_TRUE(waitUntil([&] { return (placesTab = find(QStringLiteral("cashierTab_places"))) && placesTab->isVisible(); }));
            tap(placesTab);
            TableChooseScreen* screen = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                screen = navigator->findChild<TableChooseScreen*>();
                return screen && screen->grid() && screen->grid()->isVisible() && screen->model()->rowCount() == 3;
            }));
            int hallRow = 0;
            while (hallRow < 3 && screen->model()->card(hallRow).place.id != "h")
                ++hallRow;
            ASSERT_TRUE(waitUntil([&] { return screen->model()->card(hallRow).known; }));
            test::click(screen->grid()->viewport(), screen->grid()->visualRect(screen->model()->index(hallRow)).center());
            ASSERT_TRUE(waitUntil([&] { return screen->shownParent().has_value() && screen->grid() && screen->grid()->isVisible(); }));
            waitUntil([] { return false; }, 50);
            grabWidgetToPng(navigator, QStringLiteral("pics_hall_") + tag);

            auto* page = new MenuPage(quickTable("t1", "Stol 5"));
            AppRouter::open(navigator, page);
            OrderItemsPage* panel = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                for (OrderItemsPage* p : navigator->findChildren<OrderItemsPage*>())
                    if (p->isVisible())
                        panel = p;
                return panel != nullptr;
            }));
            for (int i = 0; i < 3; ++i)
                addLine(products[i], i + 1, "t1", panel);
            ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 3 && find(QStringLiteral("panelSaveButton")); }));
            waitUntil([] { return false; }, 350);
            grabWidgetToPng(navigator, QStringLiteral("pics_menu_") + tag);
            if (size.width() < 600) {
                tap(find(QStringLiteral("productMenuButton")));
                ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderHalfPage"; }));
                auto* menu = qobject_cast<OrderHalfPage*>(navigator->top()->content());
                ASSERT_TRUE(waitUntil([&] {
                    return menu->grid()->isVisible() && menu->model()->rowCount() == 6
                           && menu->grid()->visualRect(menu->model()->index(5, 0)).width() > 0;
                }));
                test::tapsAtPace(menu->grid()->viewport(), {1, 300, 300}, 40,
                                 menu->grid()->visualRect(menu->model()->index(2, 0)).center());
                ASSERT_TRUE(waitUntil([&] { return !ShowToast::shown(navigator).isEmpty(); }));
                waitUntil([] { return false; }, 50);
                grabWidgetToPng(navigator, QStringLiteral("pics_product_menu_toast_") + tag);
            }
            closeToasts();
        }
    }
}

// A saved bill on the cashier's panel; a waiter's device adds a line, and the
// cashier's tap, aimed where a tile or button stood, lands 100 or 250 ms
// after the panel showed it. Every tile and button stands where it stood, so
// the tap meets what it was aimed at, never the new line's "+1"; a tap on a
// payment or the close that soon is told the bill changed. Desk and phone.
TEST_F(QuickTapsTest, ALineFromAnotherDeviceMovesNoPanelControl)
{
    const QList<Product> products = storeMenu(6);
    installOrderRefresh(globalContainer());
    OrderSyncService::instance().setRefreshHook([](QStringList ids) {
        return OrderViewRefresh::refreshPlaces(std::move(ids), OrderViewRefresh::Side::till, OrderViews::process(),
                                               OrderViewRefresh::defaultReader());
    });
    struct Restore {
        ~Restore()
        {
            OrderSyncService::instance().setRefreshHook({});
            OrderViews::setProcess(nullptr);
        }
    } restore;
    login("Dilnoza", "Kassir");
    const QStringList controls{"customerTile",    "paymentTile",      "deliveryTile",    "othersTile",
                               "panelSaveButton", "panelPrintButton", "panelCloseButton"};
    struct Tap {
        const char* control;
        int afterMs;
        // What the tap meets: the customers page, or the words that the
        // bill changed.
        bool opensCustomers;
    };
    const QList<Tap> taps{{"customerTile", 100, true},
                          {"customerTile", 250, true},
                          {"paymentTile", 100, false},
                          {"panelCloseButton", 250, false}};
    for (const QSize size : {QSize(1280, 800), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        navigator->resize(size);
        ManualSteadyClock clock;
        const Place place = quickTable(QStringLiteral("a%1").arg(size.width()), QStringLiteral("Stol 7"));
        Order stored = openPlaceOrder(QStringLiteral("o%1").arg(size.width()), place);
        OrderItem first;
        first.product = products[0];
        first.amount = 1;
        first.placeId = place.id;
        stored.products = {first};
        storePlaceOrder(stored);
        OrderTaking::invalidateAllPlaceOrders();
        AppRouter::open(navigator, new MenuPage(place));
        OrderItemsPage* panel = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            panel = navigator->findChild<OrderItemsPage*>();
            return panel && panel->openOrder() && panel->model()->rowCount() == 1 && find(QStringLiteral("panelPrintButton"))
                   && find(QStringLiteral("customerTile"));
        }));
        const auto where = [&] {
            QMap<QString, QRect> at;
            for (const QString& name : controls)
                if (QWidget* w = find(name))
                    at[name] = quickRectInWindow(w, w->rect());
            return at;
        };
        test::waitFor([] { return false; }, 50);
        const QMap<QString, QRect> before = where();
        ASSERT_EQ(before.size(), controls.size());
        for (int i = 0; i < taps.size(); ++i) {
            const Tap& t = taps[i];
            SCOPED_TRACE(t.control);
            // The waiter's device adds a line.
            Order now = *awaitTask(OrderDatabase().getPlaceOrder(place.id));
            Order added = now;
            added.expectedUpdatedDate = now.updatedDate;
            added.updatedDate = QStringLiteral("2026-12-14T12:0%1:00.000").arg(i + 1);
            OrderItem line;
            line.product = products[i + 1];
            line.amount = 1;
            line.placeId = place.id;
            added.products.append(line);
            awaitTask(OrderDatabase().updatePlaceOrder(added, std::nullopt, place.id));
            ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == i + 2; }, 10000));
            const qint64 shownAt = panel->billShownAt();
            ASSERT_GT(shownAt, 0);
            const QMap<QString, QRect> after = where();
            for (const QString& name : controls)
                EXPECT_EQ(after.value(name), before.value(name)) << name.toStdString();
            const double drafted = quickDraftAmount(place.id);

            clock.setTo(shownAt + t.afterMs);
            const QRect aimed = before.value(QString::fromLatin1(t.control));
            // Blind, as a finger lands: wherever the window has a control there.
            QTest::mouseClick(navigator->window()->windowHandle(), Qt::LeftButton, {}, aimed.center());
            if (t.opensCustomers) {
                ASSERT_TRUE(waitUntil([&] { return topRoute() == "CustomersPage"; })) << topRoute().toStdString();
                AppRouter::close(navigator->top()->content());
                ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
            } else {
                ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("billChanged"))); }))
                    << toasts().join('|').toStdString();
                EXPECT_EQ(topRoute(), "MenuPage");
                closeToasts();
            }
            quickTapsSettle();
            EXPECT_EQ(quickDraftAmount(place.id), drafted) << "the tap changed a line";
            EXPECT_EQ(awaitTask(OrderDatabase().getPlaceOrder(place.id))->status, QStringLiteral("opened"));
            std::printf("%dx%d: line %d arrived, tap on %s %d ms after: %s; %s at (%d,%d %dx%d) before and "
                        "(%d,%d %dx%d) after\n",
                        size.width(), size.height(), i + 2, t.control, t.afterMs,
                        t.opensCustomers ? "the customers page opened" : "told the bill changed", t.control,
                        aimed.x(), aimed.y(), aimed.width(), aimed.height(),
                        after.value(t.control).x(), after.value(t.control).y(), after.value(t.control).width(),
                        after.value(t.control).height());
        }
        grabWidgetToPng(navigator, QStringLiteral("panel_line_from_another_device_%1").arg(size.width()));
    }
}
