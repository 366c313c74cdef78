// The order panel as a cashier sees it, light and dark, on a desktop window
// and on a phone: the 33 300 order (two saved plov and a new tea), its
// discount and payment sheets, and the line detail sheet. With
// TILL_SCREENSHOT_DIR set each is saved as a PNG.

#include "ui/pages/shell_fixture.h"

#include "core/database/product_database.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/test_records.h"
#include "ui/screens/order_screens/order_item_card.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/screens/order_screens/order_panel_summary.h"
#include "ui/support/screen_shot.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/app_dialogs.h"

#include <QScrollArea>

namespace {

// The stock of 50 is well above the 2 plov and 1 tea the order takes.
Product panelShotProduct(const QString& id, const QString& name, double price)
{
    Product p = testProduct(id, name, price);
    p.amount = 50;
    p.measure = "dona";
    return p;
}

// The parameter gives the theme, the window size and the file suffix of one shot. prepare() must
// run first, as it stores the records and opens the page; shoot() then saves whatever the
// navigator shows at that moment.
class OrderPanelShots : public ShellTest, public ::testing::WithParamInterface<ScreenShot> {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        useTranslationsForScreenshots();
    }

    // Writes settings, products and the saved order first, opens the menu page on them, and adds
    // the tea last, so the panel holds one saved and one new line.
    OrderItemsPage* prepare()
    {
        AppModel model;
        model.isDark = GetParam().dark;
        model.shopName = QStringLiteral("Choyxona Navro'z");
        model.cancelReasons = {"Guest left", "Wrong order", "Cooked badly"};
        saveSettings(model);
        Employee cashier;
        cashier.id = "e1";
        cashier.fullname = "Dilnoza Karimova";
        cashier.roleName = "Kassir";
        globalContainer().setState(currentEmployeeProvider, cashier);
        const Product plov = panelShotProduct("p1", "Plov", 12000);
        const Product tea = panelShotProduct("p2", "Green tea with lemon and mint", 9300);
        // Both products go into the store before productsProvider is invalidated below, so the
        // page finds them when it reads again.
        for (const Product& p : {plov, tea})
            test::awaitTask(ProductDatabase().set(p));
        Place table;
        table.id = "t3";
        table.name = "3";
        Order o = openPlaceOrder("o-t3", table);
        o.employee = cashier;
        OrderItem line;
        line.product = plov;
        line.amount = 2;
        line.placeId = "t3";
        line.comment = QStringLiteral("No onions");
        o.products = {line};
        // Written by hand as 2 × 12 000; the tea is not part of the stored order.
        o.price = 24000;
        storePlaceOrder(o);
        ProviderContainer& c = globalContainer();
        c.invalidate(productsProvider);
        c.invalidate(placeStatusProvider);
        // OrderTaking is reached through static calls, so drafts of an earlier shot could carry
        // over; they are dropped before the page opens.
        OrderTaking::clearAllForLogout();
        OrderTaking::invalidateAllPlaceOrders();
        test::awaitTask(setMenuMode(c, false));
        // The window gets its size before the page is built, so the page starts with the layout of
        // this shot.
        navigator->resize(GetParam().size);

        auto* menu = new MenuPage(table);
        AppRouter::open(navigator, menu);
        OrderItemsPage* panel = nullptr;
        // The lookup is repeated on each pass, since the panel appears only some time after the
        // route opens. The tea is added once both the saved line and its order have loaded.
        waitUntil([&] {
            panel = navigator->findChild<OrderItemsPage*>();
            return panel && panel->model()->rowCount() == 1 && panel->openOrder();
        });
        EXPECT_NE(panel, nullptr);
        OrderItem extra;
        extra.product = tea;
        extra.amount = 1;
        extra.placeId = "t3";
        OrderTaking::addItem(extra, panel);
        waitUntil([&] { return panel->model()->rowCount() == 2; });
        return panel;
    }
    void shoot(const QString& name)
    {
        // The condition never holds, so the wait runs its full 150 ms and gives painting and short
        // animations time to finish.
        waitUntil([] { return false; }, 150);
        grabWidgetToPng(navigator, name + QLatin1Char('_') + GetParam().suffix());
    }
    // Waits the slide time of a side sheet plus 150 ms. It is needed after closing too, or the
    // leaving sheet would show in the next picture.
    void settleSheet() { waitUntil([] { return false; }, sideSheetSlideMs + 150); }
};

} // namespace

TEST_P(OrderPanelShots, PanelSheetsAndLineDetail)
{
    OrderItemsPage* panel = prepare();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->summary(), nullptr);
    // 2 × 12 000 + 9 300 = 33 300; the total is a double, hence the small tolerance.
    EXPECT_NEAR(panel->summary()->totals().total, 33300, 1e-6);
    Customer guest;
    guest.id = "c1";
    guest.name = "Aziz Rahimov";
    panel->setCustomer(guest);
    shoot(QStringLiteral("order_panel"));

    // The extras menu, opened by a click on its tile.
    QWidget* others = navigator->findChild<QWidget*>(QStringLiteral("othersTile"));
    ASSERT_NE(others, nullptr);
    // The tile can lie outside the visible part of the scroll area, where a click at its position
    // would miss it.
    panel->findChild<QScrollArea*>(QStringLiteral("orderPanelScroll"))->ensureWidgetVisible(others);
    waitUntil([] { return false; }, 50);
    // The click goes to the window at the tile's mapped position, so it has to find its target as
    // a real pointer would.
    QTest::mouseClick(navigator->windowHandle(), Qt::LeftButton, {},
                      others->mapTo(navigator, others->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<QWidget*>(QStringLiteral("popupMenu")) != nullptr; }));
    shoot(QStringLiteral("order_extras_menu"));
    AppRouter::close(navigator);
    waitUntil([] { return false; }, 50);

    panel->openNote();
    settleSheet();
    shoot(QStringLiteral("order_note_sheet"));
    AppRouter::close(navigator);
    settleSheet();

    panel->openDelivery();
    settleSheet();
    shoot(QStringLiteral("order_delivery_sheet"));
    AppRouter::close(navigator);
    settleSheet();

    panel->openDiscount();
    settleSheet();
    shoot(QStringLiteral("order_discount_sheet"));
    AppRouter::close(navigator);
    settleSheet();

    panel->openPayments();
    settleSheet();
    shoot(QStringLiteral("order_payment_sheet"));
    AppRouter::close(navigator);
    settleSheet();

    const bool phone = GetParam().size.width() < 600;
    OrderItemCardNew card(panel->model()->row(0).line, panel->openOrder(), Employee(), OrderPermission{}, phone, panel);
    // Not awaited, because the test itself must go on to shoot the sheet and then close it.
    Async::unawaited(OrderItemCardNew::openDetail(card), "shots");
    settleSheet();
    shoot(QStringLiteral("order_line_detail"));
    AppRouter::close(navigator);
    settleSheet();

    // The panel is a parameter, not a capture: a coroutine keeps its parameters in its own frame,
    // while captures would die with this temporary lambda.
    Async::unawaited(
        [](QWidget* context) -> QCoro::Task<> { co_await OrderItemCardNew::askCancelReason(context); }(panel),
        "shots");
    waitUntil([] { return false; }, 150);
    shoot(QStringLiteral("order_cancel_reason"));
    AppRouter::close(navigator);
    waitUntil([] { return false; }, 50);

    if (!phone) {
        // The grouped (compact) cards of the minimalistic menu.
        test::awaitTask(setMenuMode(globalContainer(), true));
        OrderItemsPage* compact = nullptr;
        // The mode switch brings a new panel, so the wait wants one that differs from the old
        // pointer and already holds both lines.
        waitUntil([&] {
            compact = navigator->findChild<OrderItemsPage*>();
            return compact && compact != panel && compact->model()->rowCount() == 2;
        });
        ASSERT_NE(compact, nullptr);
        shoot(QStringLiteral("order_panel_compact"));
    }

    // A tap on close shows at once, while the close runs.
    OrderItemsPage* shown = nullptr;
    // After the mode switch the tree can hold more than one panel; the tap has to go to the
    // visible one.
    for (OrderItemsPage* p : navigator->findChildren<OrderItemsPage*>())
        if (p->isVisible())
            shown = p;
    ASSERT_NE(shown, nullptr);
    QWidget* close = shown->findChild<QWidget*>(QStringLiteral("panelCloseButton"));
    ASSERT_NE(close, nullptr);
    if (auto* scroll = shown->findChild<QScrollArea*>(QStringLiteral("orderPanelScroll")))
        scroll->ensureWidgetVisible(close);
    waitUntil([] { return false; }, 50);
    // The close can delete the page, so it is watched through a QPointer.
    QPointer<OrderItemsPage> closing(shown);
    QTest::mouseClick(navigator->windowHandle(), Qt::LeftButton, {}, close->mapTo(navigator, close->rect().center()));
    // Grabbed directly, as the 150 ms wait in shoot() could let the close finish before the
    // picture.
    grabWidgetToPng(navigator, QStringLiteral("order_panel_close_tapped_") + GetParam().suffix());
    // Ends when the page is gone or no longer closing, so that the close does not run on into the
    // teardown.
    waitUntil([&] { return !closing || !closing->closing(); });
}

INSTANTIATE_TEST_SUITE_P(OrderPanel, OrderPanelShots, everyScreenShot(), screenShotName);
