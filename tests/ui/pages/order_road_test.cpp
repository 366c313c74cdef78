// The order road as a cashier meets it, by mouse and keyboard on a shown
// window: the panel's tiles and extras menu, typing into fields that have
// just opened, the phone's product menu, scans over sheets and pages, and
// one whole sale from the PIN to the closed order through the screens alone.

#include "core/utils/async.h"
#include "ui/pages/order_taking_fixture.h"

#include "controllers/close_texts.h"
#include "controllers/payment_controller.h"
#include "core/config/app_text.h"

#include "core/database/customer_database.h"
#include "core/database/order_database.h"
#include "core/database/draft_sale_database.h"
#include "core/database/pending_close_database.h"
#include "core/services/order_version_conflict.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "providers/order_set_provider.h"
#include "providers/order_providers.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/services/printing/till_order_printing.h"
#include "core/services/order_sync_service.h"
#include "core/services/order_views.h"
#include "core/services/ws_client_service.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "server/start.h"
#include "ui/pages/cashier_pages/cashier_page.h"
#include "ui/pages/login_page.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/table_choose_screen.h"
#include "ui/pages/remote_pages/remote_list_page.h"
#include "ui/pages/test_records.h"
#include "ui/pages/customer_pages/customers_page.h"
#include "ui/widgets/record_list.h"
#include "ui/screens/order_screens/order_discount_fee.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/screens/order_screens/order_item_card.h"
#include "ui/screens/order_screens/order_item_detail.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/screens/order_screens/order_panel_summary.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"
#include "ui/screens/order_screens/orders_widgets/order_payment_screen.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/tile_grid_view.h"
#include "ui/widgets/virtual_keyboard.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/support/widget_grab.h"
#include "ui/support/window_input.h"

#include "support/fake_fiscal_module.h"
#include "support/fake_print_service.h"
#include "support/fresh_till.h"
#include "support/loopback_proxy.h"
#include "support/main_till_process.h"
#include "support/terminal_session_scope.h"
#include "support/manual_timers.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QStyleHints>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <tuple>

using test::awaitTask;

namespace {

class OrderRoadTest : public OrderTakingTest {
protected:
    void SetUp() override
    {
        OrderTakingTest::SetUp();
        OrderItemsPage::paymentRefreshDelayMs = 0;
        OrderDiscountFee::closeDelayMs = 0;
    }
    void TearDown() override
    {
        (void)QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000);
        OrderItemsPage::paymentRefreshDelayMs = 300;
        OrderDiscountFee::closeDelayMs = 200;
        OrderTakingTest::TearDown();
    }
    // A main till process seeded with `seed`, and this process its terminal
    // (its requests and its channel each through a proxy), logged in as the
    // terminal's cashier.
    struct TerminalRig {
        std::unique_ptr<test::MainTillProcess> till;
        std::unique_ptr<test::LoopbackProxy> requests, channel;
        std::unique_ptr<TerminalSessionScope> session;
        std::unique_ptr<WsClientService> link;
    };
    void startTerminal(TerminalRig& rig, const Json& seed)
    {
        rig.till = std::make_unique<test::MainTillProcess>(seed);
        ASSERT_TRUE(rig.till->start()) << rig.till->output().constData();
        // The terminal finds the channel on the port after the requests' one.
        const quint16 port = test::freePortPair();
        ASSERT_NE(port, 0);
        rig.requests = std::make_unique<test::LoopbackProxy>(rig.till->port(), port);
        rig.channel = std::make_unique<test::LoopbackProxy>(rig.till->wsPort(), quint16(port + 1));
        ASSERT_TRUE(rig.requests->isListening() && rig.channel->isListening());
        AppModel terminal = settings();
        terminal.apiUrl = QStringLiteral("127.0.0.1");
        terminal.localServerPort = port;
        saveSettings(terminal);
        rig.session = std::make_unique<TerminalSessionScope>(QStringLiteral("127.0.0.1"), port, QStringLiteral("4321"));
        rig.link = std::make_unique<WsClientService>(WsClientService::Options{.connectTimeoutMs = 2000});
        awaitTask(rig.link->start(QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(rig.link->isConnected());
    }

    QWindow* window() const { return navigator->windowHandle(); }

    // A press and release at the centre of `w` as the pointer gives them:
    // through the window, to whatever control lies there (test::click).
    void click(QWidget* w, std::optional<QPoint> at = std::nullopt) { test::click(w, at); }
    // Keys typed on the keyboard: they reach whatever has the focus.
    void type(const QString& text)
    {
        for (QChar ch : text)
            QTest::keyClick(window(), ch.toLatin1());
        QCoreApplication::processEvents();
    }
    // A scanner burst: keys 20 ms apart, then Enter.
    void scan(const QString& code)
    {
        ManualClock clock;
        for (QChar ch : code) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key(ch.unicode()), Qt::NoModifier, QString(ch));
            QApplication::sendEvent(window(), &press);
            clock.advanceMs(20);
        }
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(window(), &enter);
    }
    // The new page's panel (the page replaced is gone first).
    OrderItemsPage* openMenu(const Place& place)
    {
        awaitTask(setMenuMode(globalContainer(), false));
        auto* page = new MenuPage(place);
        menuPage = page;
        AppRouter::open(navigator, page);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OrderItemsPage* panel = nullptr;
        waitUntil([&] { return (panel = page->findChild<OrderItemsPage*>()) != nullptr; });
        return panel;
    }
    QPointer<MenuPage> menuPage;
    // The widget under the centre of a grid's cell `row`.
    void clickCell(TileGridView* grid, int row)
    {
        const QRect cell = grid->visualRect(grid->model()->index(row, 0));
        ASSERT_FALSE(cell.isEmpty());
        click(grid->viewport(), cell.center());
    }
    // The toasts shown so far leave (they would lie over the grid).
    void dismissToasts()
    {
        for (Toast* t : ShowToast::shown(navigator))
            t->dismiss();
        waitUntil([&] { return ShowToast::shown(navigator).isEmpty(); });
    }
    int rowOf(OrderHalfPage* menu, const QString& productId)
    {
        for (int i = 0; i < menu->model()->rowCount(); ++i)
            if (menu->model()->tileProduct(i).id == productId)
                return i;
        return -1;
    }
    QString panelTotal(OrderItemsPage* panel)
    {
        if (!panel->summary())
            return {};
        auto* rows = panel->summary()->findChild<QWidget*>(QStringLiteral("panelTotals"));
        const QList<QLabel*> labels = rows ? rows->findChildren<QLabel*>() : QList<QLabel*>();
        return labels.isEmpty() ? QString() : labels.last()->text();
    }
    // "Yopish" on the shown panel.
    void closeOnScreen()
    {
        QWidget* close = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
        click(close);
    }
    // The first card swiped towards the start edge, through the window.
    void swipeFirstLine(OrderItemsPage* panel)
    {
        const QRect card = panel->lines()->cardRect(0);
        QWidget* viewport = panel->lines()->viewport();
        const int start = std::min(card.right(), viewport->width()) - 20;
        test::pressAt(viewport, QPoint(start, card.center().y()));
        test::releaseAt(viewport, QPoint(start - 140, card.center().y()));
    }
    // "Yopish" of the panel's bill: the module registers its receipt and the
    // main till dies before it answers. The sale's id, as the module got it.
    QString closeCutByAKill(test::MainTillProcess& till, FakeFiscalModule& module)
    {
        const qsizetype before = module.receipts.size();
        module.holdAnswers = true;
        QTimer killer;
        QObject::connect(&killer, &QTimer::timeout, [&] {
            if (module.receipts.size() > before && till.isRunning())
                till.kill();
        });
        killer.start(5);
        closeOnScreen();
        const bool toldNoAnswer = waitUntil(
            [&] { return toasts().contains(appText(QStringLiteral("mainTillCloseNoAnswer"))); }, 10000);
        killer.stop();
        module.holdAnswers = false;
        EXPECT_TRUE(toldNoAnswer) << toasts().join('|').toStdString();
        EXPECT_EQ(module.receipts.size(), before + 1);
        EXPECT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
        dismissToasts();
        return module.receipts.size() > before ? module.receipts.last().orderId : QString();
    }
    double draftAmount(const QString& placeId, const QString& productId)
    {
        double sum = 0;
        for (const OrderItem& l : OrderTaking::draftLinesOf(placeId))
            if (l.product.id == productId)
                sum += l.amount;
        return sum;
    }
};

} // namespace

// ------------------------------------------------------------------ the extras tile

TEST_F(OrderRoadTest, TheOthersTileOpensItsMenuOnAClickOnDesktopAndPhone)
{
    const Product plov = stockedProduct("p", "Plov", 12000);
    storeProducts({plov});
    login("Boss", "Admin");
    for (const QSize size : {QSize(1366, 768), QSize(412, 915)}) {
        SCOPED_TRACE(size.width());
        navigator->resize(size);
        OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
        ASSERT_NE(panel, nullptr);
        if (OrderTaking::draftLinesOf("t1").isEmpty())
            addLine(plov, 1, "t1", panel);
        QWidget* others = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (others = find(QStringLiteral("othersTile"))) && others->isVisible(); }));
        // The click lands on the tile drawn inside the menu button.
        click(others);
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }));
        // The first entry opens the note sheet.
        click(find(QStringLiteral("popupItem0")));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("orderNoteSheet")) != nullptr; }));
        AppRouter::close(navigator);
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    }
}

TEST_F(OrderRoadTest, TheCustomerTilePicksAStoredCustomer)
{
    const Product plov = stockedProduct("p", "Plov", 12000);
    storeProducts({plov});
    for (const auto& [id, name, phone] : {std::tuple{"c1", "Aziz", "+998901112233"}, {"c2", "Malika", "+998935556677"}}) {
        Customer c;
        c.id = QString::fromLatin1(id);
        c.name = QString::fromLatin1(name);
        c.phone = QString::fromLatin1(phone);
        awaitTask(CustomerDatabase().set(c));
    }
    globalContainer().invalidate(customerProvider);
    login("Boss", "Admin");
    OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
    ASSERT_NE(panel, nullptr);
    addLine(plov, 1, "t1", panel);
    QWidget* tile = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (tile = find(QStringLiteral("customerTile"))) && tile->isVisible(); }));
    click(tile);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "CustomersPage"; }));
    auto* picker = navigator->findChild<CustomersPage*>();
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(waitUntil([&] { return picker->model()->rowCount() == 2; }));

    // The picker's add button adds a customer, who is listed once saved.
    click(picker->findChild<QWidget*>(QStringLiteral("addButton")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "AddCustomerScreen" || find(QStringLiteral("AddCustomerScreen")); }));
    click(find<AppTextField>(QStringLiteral("customerNameField"))->editor());
    type("Nodira");
    click(find<AppTextField>(QStringLiteral("customerPhoneField"))->editor());
    type("+998971234567");
    click(find(QStringLiteral("AddCustomerScreen"))->findChild<QWidget*>(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return picker->model()->rowCount() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "CustomersPage"; }));

    // A search by phone, then a tap on the one row left.
    click(picker->findChild<AppTextField*>(QStringLiteral("searchField"))->editor());
    type("5556");
    ASSERT_TRUE(waitUntil([&] { return picker->model()->rowCount() == 1; }));
    QListView* list = picker->list();
    click(list->viewport(), list->visualRect(picker->model()->index(0)).center());
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    ASSERT_TRUE(panel->customer().has_value());
    EXPECT_EQ(panel->customer()->name, "Malika");
    EXPECT_EQ(panel->customerToSend().phone, "+998935556677");
    EXPECT_EQ(find(QStringLiteral("customerTile"))->findChild<QWidget*>(QStringLiteral("tileRemove")) != nullptr, true)
        << "the chosen customer can be taken off the order";
}

// ------------------------------------------------------------------ typing at once

TEST_F(OrderRoadTest, KeysTypedAsSoonAsAFieldOpensLandInIt)
{
    const Product plov = stockedProduct("p", "Plov", 12000);
    storeProducts({plov});
    login("Boss", "Admin");
    OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
    ASSERT_NE(panel, nullptr);
    addLine(plov, 1, "t1", panel);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));

    // The comment dialog, opened by a double tap on the card.
    const QRect body = panel->lines()->lineDelegate()->partRect(panel->lines()->cardRect(0), panel->model()->row(0),
                                                                OrderLinePart::body);
    QTest::mouseDClick(panel->lines()->viewport(), Qt::LeftButton, {}, body.center());
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "CommentDialog"; }));
    type("No onions");
    EXPECT_EQ(find<AppTextField>(QStringLiteral("commentField"))->controller()->text(), "No onions");
    AppRouter::close(navigator);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));

    // The product search, opened by its button.
    click(find(QStringLiteral("searchButton")));
    AppTextField* search = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        search = find<AppTextField>(QStringLiteral("productSearchField"));
        return search && search->isVisible();
    }));
    type("plo");
    EXPECT_EQ(search->controller()->text(), "plo");
}

TEST_F(OrderRoadTest, OnAPhoneTheKeyboardLeavesTheSheetsButtonsInView)
{
    const Product plov = stockedProduct("p", "Plov", 12000);
    storeProducts({plov});
    login("Dilnoza", "Kassir");
    navigator->resize(390, 844);
    OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
    ASSERT_NE(panel, nullptr);
    addLine(plov, 1, "t1", panel);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));
    VirtualKeyboardController::instance().setEnabled(true);
    struct Sheet {
        std::function<void()> open;
        const char* field;
        const char* button;
    };
    const Sheet sheets[] = {{[&] { panel->openNote(); }, "noteField", "noteClose"},
                            {[&] { panel->openDelivery(); }, "deliveryAddress", "deliverySave"}};
    for (const Sheet& sheet : sheets) {
        SCOPED_TRACE(sheet.button);
        sheet.open();
        QWidget* field = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (field = find(QString::fromLatin1(sheet.field))) && field->isVisible(); }));
        waitUntil([] { return false; }, sideSheetSlideMs + 50);
        click(field);
        VirtualKeyboard* keyboard = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (keyboard = VirtualKeyboardController::instance().current()) != nullptr; }));
        waitUntil([] { return false; }, 50);
        QWidget* button = find(QString::fromLatin1(sheet.button));
        const QRect shown = QRect(button->mapTo(navigator, QPoint(0, 0)), button->size());
        const QRect keys = QRect(keyboard->mapTo(navigator, QPoint(0, 0)), keyboard->size());
        EXPECT_FALSE(shown.intersects(keys));
        EXPECT_TRUE(navigator->rect().contains(shown));
        // The sheet takes the phone's whole width, with its own close mark.
        auto* dialog = qobject_cast<AppCustomDialog*>(navigator->top()->content());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->width(), 390);
        ASSERT_TRUE(dialog->closeButton()->isVisible());
        VirtualKeyboardController::instance().hide();
        click(dialog->closeButton());
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    }
    VirtualKeyboardController::instance().setEnabled(false);
}

// ------------------------------------------------------------------ typed numbers

TEST_F(OrderRoadTest, TextsThatAreNoFiniteNumberAreNeverAnAmountOrASum)
{
    EXPECT_EQ(OrderLineText::tryParseNum("nan"), std::nullopt);
    EXPECT_EQ(OrderLineText::tryParseNum("inf"), std::nullopt);
    EXPECT_EQ(OrderLineText::tryParseNum("-inf"), std::nullopt);
    EXPECT_EQ(OrderLineText::tryParseNum("1e999"), std::nullopt);

    const Product plov = stockedProduct("p", "Plov", 12000);
    storeProducts({plov});
    login("Boss", "Admin");
    OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
    ASSERT_NE(panel, nullptr);
    addLine(plov, 2, "t1", panel);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));
    for (const char* text : {"nan", "inf", "1e999"}) {
        QLineEdit* editor = panel->lines()->editAmount(0);
        ASSERT_NE(editor, nullptr);
        editor->setText(QString::fromLatin1(text));
        QTest::keyClick(editor, Qt::Key_Return);
        waitUntil([] { return false; }, 30);
        EXPECT_EQ(OrderTaking::draftLinesOf("t1").value(0).amount, 2) << text;
    }
    EXPECT_EQ(panelTotal(panel), "24 000 UZS");

    // The line detail sheet saves nothing either.
    OrderItemDetailModel detail(12000, 2);
    detail.amountText = QStringLiteral("inf");
    EXPECT_EQ(detail.saveAmount(), std::nullopt);
    detail.active = OrderItemDetailModel::Field::sum;
    detail.sumText = QStringLiteral("nan");
    EXPECT_EQ(detail.saveAmount(), std::nullopt);

    // The payment sum field takes no letters.
    tap(find(QStringLiteral("panelSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && topRoute() == "MenuPage"; }));
    panel->openPayments();
    auto* sum = find<AppTextField>(QStringLiteral("paymentSumField"));
    ASSERT_NE(sum, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sum->isVisible(); }));
    sum->controller()->clear();
    sum->editor()->setFocus();
    type("1a2n.5x");
    EXPECT_EQ(sum->controller()->text(), "12.5");
}

// ------------------------------------------------------------------ the phone's product menu

TEST_F(OrderRoadTest, PhoneTapsSayWhatHappenedAndTheMenuHasAWayBack)
{
    storeProducts({stockedProduct("p", "Plov", 12000, 3), stockedProduct("u", "Non", 3000, 0)});
    {
        // An unlimited product is never shown as sold out.
        Product bread = stockedProduct("u", "Non", 3000, 0);
        bread.unlimited = true;
        storeProducts({bread});
    }
    login("Dilnoza", "Kassir");
    navigator->resize(412, 915);
    OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
    ASSERT_NE(panel, nullptr);
    click(find(QStringLiteral("productMenuButton")));
    OrderHalfPage* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<OrderHalfPage*>(navigator->top() ? navigator->top()->content() : nullptr);
        return menu && menu->model()->rowCount() == 2;
    }));

    // An empty draft still has a way back.
    click(find(QStringLiteral("productMenuBack")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    click(find(QStringLiteral("productMenuButton")));
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<OrderHalfPage*>(navigator->top() ? navigator->top()->content() : nullptr);
        return menu && menu->model()->rowCount() == 2;
    }));

    const int plov = rowOf(menu, "p");
    const int bread = rowOf(menu, "u");
    QSignalSpy taps(menu, &OrderHalfPage::tileTapHandled);
    for (int i = 1; i <= 4; ++i) {
        dismissToasts();
        clickCell(menu->findChild<TileGridView*>(QStringLiteral("productGrid")), plov);
        ASSERT_TRUE(waitUntil([&] { return taps.count() == i; }));
        EXPECT_EQ(toasts(), QStringList{i <= 3 ? "productAddedToSet" : "productStockError"}) << i;
    }
    EXPECT_EQ(draftAmount("t1", "p"), 3);

    const QModelIndex breadIndex = menu->model()->index(bread);
    EXPECT_FALSE(breadIndex.data(ProductTileModel::EndedRole).toBool());
    dismissToasts();
    clickCell(menu->findChild<TileGridView*>(QStringLiteral("productGrid")), bread);
    ASSERT_TRUE(waitUntil([&] { return taps.count() == 5; }));
    EXPECT_EQ(draftAmount("t1", "u"), 1);
}

TEST_F(OrderRoadTest, UnlimitedProductsWearNoSoldOutBadgeOnTheDesktop)
{
    Product bread = stockedProduct("u", "Non", 3000, 0);
    bread.unlimited = true;
    storeProducts({bread, stockedProduct("e", "Somsa", 5000, 0)});
    login("Boss", "Admin");
    openMenu(namedPlace("t1", "1"));
    MenuPage* page = menuPage;
    ASSERT_TRUE(waitUntil([&] { return page->productMenu() && page->productMenu()->model()->rowCount() == 2; }));
    OrderHalfPage* menu = page->productMenu();
    const QModelIndex unlimited = menu->model()->index(rowOf(menu, "u"));
    const QModelIndex ended = menu->model()->index(rowOf(menu, "e"));
    EXPECT_FALSE(unlimited.data(ProductTileModel::EndedRole).toBool());
    EXPECT_EQ(unlimited.data(ProductTileModel::BadgeRole).toString(), "");
    EXPECT_TRUE(ended.data(ProductTileModel::EndedRole).toBool());
    EXPECT_EQ(ended.data(ProductTileModel::BadgeRole).toString(), "productEnded");
}

// ------------------------------------------------------------------ scans

TEST_F(OrderRoadTest, ScansReachThePageUnderASideSheetOrThePhoneMenu)
{
    storeProducts({stockedProduct("c", "Choy", 1500, 10, QString("4780000000017"))});
    login("Boss", "Admin");
    OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
    ASSERT_NE(panel, nullptr);
    MenuPage* page = menuPage;
    ASSERT_TRUE(waitUntil([&] { return page->productMenu() && page->productMenu()->model()->rowCount() == 1; }));
    QSignalSpy scans(page, &MenuPage::scanHandled);

    // Under the delivery sheet.
    addLine(stockedProduct("c", "Choy", 1500, 10, QString("4780000000017")), 1, "t1", panel);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));
    panel->openDelivery();
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderDeliveryScreen"; }));
    scan("4780000000017");
    ASSERT_TRUE(waitUntil([&] { return scans.count() == 1; }));
    EXPECT_EQ(draftAmount("t1", "c"), 2);
    // A plain barcode is no marking: scanned again, it adds one more.
    scan("4780000000017");
    ASSERT_TRUE(waitUntil([&] { return scans.count() == 2; }));
    EXPECT_EQ(draftAmount("t1", "c"), 3);
    EXPECT_FALSE(toasts().contains("alreadySold"));
    AppRouter::close(navigator);

    // Under a dialog the scan is not the page's.
    Async::unawaited(OrderItemCardNew::showCommentDialog(OrderItemCardNew(
                         OrderTaking::draftLinesOf("t1").value(0), std::nullopt, Employee(), OrderPermission{}, false,
                         panel)),
                     "test");
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "CommentDialog"; }));
    scan("4780000000017");
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(scans.count(), 2);
    AppRouter::close(navigator);

    // On a phone, under the product menu page.
    navigator->resize(412, 915);
    panel = openMenu(namedPlace("t2", "2"));
    page = menuPage;
    QSignalSpy phoneScans(page, &MenuPage::scanHandled);
    click(find(QStringLiteral("productMenuButton")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderHalfPage"; }));
    scan("4780000000017");
    ASSERT_TRUE(waitUntil([&] { return phoneScans.count() == 1; }));
    EXPECT_EQ(draftAmount("t2", "c"), 1);
}

// ------------------------------------------------------------------ the whole road

TEST_F(OrderRoadTest, AFreshTillSellsThroughTheScreensAlone)
{
    AppModel model;
    model.token = "ipp://receipt";
    model.refresh = "Receipt";
    saveSettings(model);
    FakePrinting printing;
    printing.settings = settings();
    printing.service->printers = {{"ipp://receipt", "Receipt"}};
    PrintingContext::Scope printScope(printing.context());
    TillOrderPrinting tillPrinting;
    OrderPrinting::setInstance(&tillPrinting);

    storeProducts({stockedProduct("p", "Plov", 30000), stockedProduct("c", "Choy", 5000), stockedProduct("s", "Somsa", 8000)});
    awaitTask(seedPlaces({namedPlace("t1", "1")}));
    globalContainer().invalidate(placesProvider);
    const Employee cashier = addEmployee("Dilnoza", "Kassir", "4321");
    navigator->resize(1366, 768);

    // PIN.
    AppRouter::open(navigator, new LoginPageHarom(settings(), AppColors(false), false, cashier));
    for (QChar d : QStringLiteral("4321"))
        click(find(QStringLiteral("pinKey") + d));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "CashierPage"; }));

    // The place.
    click(find(QStringLiteral("cashierTab_places")));
    TileGridView* placeGrid = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        placeGrid = find<TileGridView>(QStringLiteral("placeGrid"));
        return placeGrid && placeGrid->isVisible() && placeGrid->model()->rowCount() == 1;
    }));
    clickCell(placeGrid, 0);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    MenuPage* page = find<MenuPage>(QString());
    OrderItemsPage* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        panel = navigator->findChild<OrderItemsPage*>();
        return panel && page->productMenu() && page->productMenu()->model()->rowCount() == 3;
    }));

    // Three products: two plov, a tea, a somsa.
    OrderHalfPage* menu = page->productMenu();
    auto* grid = menu->findChild<TileGridView*>(QStringLiteral("productGrid"));
    QSignalSpy taps(menu, &OrderHalfPage::tileTapHandled);
    for (const char* id : {"p", "p", "c", "s"}) {
        const int before = taps.count();
        clickCell(grid, rowOf(menu, id));
        ASSERT_TRUE(waitUntil([&] { return taps.count() == before + 1; })) << id;
    }
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 3; }));
    EXPECT_EQ(panelTotal(panel), "73 000 UZS");

    // A comment on the tea, typed at once.
    const QRect tea = panel->lines()->lineDelegate()->partRect(panel->lines()->cardRect(1), panel->model()->row(1),
                                                               OrderLinePart::body);
    QTest::mouseDClick(panel->lines()->viewport(), Qt::LeftButton, {}, tea.center());
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "CommentDialog"; }));
    type("Hot");
    click(find(QStringLiteral("commentSave")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));

    // Save.
    click(find(QStringLiteral("panelSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && topRoute() == "MenuPage"; }));
    EXPECT_EQ(panelTotal(panel), "73 000 UZS");

    // A 10 % discount through the extras menu and the discount keypad.
    click(find(QStringLiteral("othersTile")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }));
    click(find(QStringLiteral("popupItem2")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderDiscountFee"; }));
    click(find(QStringLiteral("discountKey_1")));
    click(find(QStringLiteral("discountKey_0")));
    click(find(QStringLiteral("discountSave")));
    ASSERT_TRUE(waitUntil([&] {
        return topRoute() == "MenuPage" && panel->openOrder() && panel->openOrder()->discountValue == 10.0;
    }));
    ASSERT_TRUE(waitUntil([&] { return panelTotal(panel) == "65 700 UZS"; })) << panelTotal(panel).toStdString();

    // Two payment types: cash 20 000 and the rest by card.
    click(find(QStringLiteral("paymentTile")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderPaymentScreen"; }));
    auto* payments = find<OrderPaymentScreen>(QStringLiteral("orderPaymentScreen"));
    EXPECT_EQ(payments->findChild<QLabel*>(QStringLiteral("paymentTotal"))->text().contains("65 700 UZS"), true);
    auto pay = [&](int typeIndex, const QString& amount) {
        click(find(QStringLiteral("paymentTypeField")));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }));
        click(find(QStringLiteral("popupItem%1").arg(typeIndex)));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) == nullptr; }));
        if (!amount.isEmpty()) {
            auto* field = find<AppTextField>(QStringLiteral("paymentSumField"));
            field->controller()->clear();
            field->editor()->setFocus();
            type(amount);
        }
        click(find(QStringLiteral("paymentAddButton")));
    };
    pay(0, "20000"); // cash
    pay(1, QString()); // card, the rest
    click(find(QStringLiteral("paymentSaveButton")));
    ASSERT_TRUE(waitUntil([&] {
        return topRoute() == "MenuPage" && panel->openOrder() && panel->openOrder()->paymentTypes.size() == 2;
    }));
    EXPECT_EQ(panelTotal(panel), "65 700 UZS");

    // Close.
    click(find(QStringLiteral("panelCloseButton")));
    std::optional<OrderIsar> closed;
    ASSERT_TRUE(waitUntil([&] {
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (o.closed)
                closed = o;
        return closed.has_value();
    }));
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));

    const Order order = Order::fromIsar(*closed);
    EXPECT_EQ(order.status, "completed");
    EXPECT_EQ(order.price, 65700);
    EXPECT_EQ(order.discountValue, 10.0);
    QStringList lines;
    for (const OrderItem& l : order.products)
        lines << QStringLiteral("%1 %2 %3").arg(l.product.name).arg(l.amount).arg(l.comment.value_or("-"));
    EXPECT_EQ(lines, (QStringList{"Plov 2 -", "Choy 1 Hot", "Somsa 1 -"}));
    QStringList paid;
    for (const Percent& p : order.paymentTypes)
        paid << QStringLiteral("%1 %2").arg(p.name).arg(p.percent);
    EXPECT_EQ(paid, (QStringList{"cash 20000", "card 45700"}));
    EXPECT_TRUE(OrderTaking::draftLinesOf("t1").isEmpty());
    OrderPrinting::setInstance(nullptr);
}

// On a phone the toast that says a product was added leaves the menu's back
// arrow free: the cashier goes back at once, toast or not.
TEST_F(OrderRoadTest, OnAPhoneTheAddedToastLeavesTheBackArrowFree)
{
    storeProducts({stockedProduct("p", "Plov", 12000, 3)});
    login("Dilnoza", "Kassir");
    useTranslationsForScreenshots();
    for (const QSize size : {QSize(390, 844), QSize(412, 915)}) {
        navigator->resize(size);
        ASSERT_NE(openMenu(namedPlace("t1", "1")), nullptr);
        click(find(QStringLiteral("productMenuButton")));
        OrderHalfPage* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            menu = qobject_cast<OrderHalfPage*>(navigator->top() ? navigator->top()->content() : nullptr);
            return menu && menu->model()->rowCount() == 1;
        }));
        QSignalSpy taps(menu, &OrderHalfPage::tileTapHandled);
        clickCell(menu->findChild<TileGridView*>(QStringLiteral("productGrid")), 0);
        ASSERT_TRUE(waitUntil([&] { return taps.count() == 1 && !toasts().isEmpty(); }));
        waitUntil([] { return false; }, 100);
        grabWidgetToPng(navigator, QStringLiteral("phone_added_toast_%1x%2").arg(size.width()).arg(size.height()));
        // The toast still shows; the arrow is tapped all the same.
        ASSERT_FALSE(toasts().isEmpty());
        click(find(QStringLiteral("productMenuBack")));
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; })) << size.width();
        dismissToasts();
        OrderTaking::clearAllForLogout();
    }
}

// On the desktop's compact cards a tap opens the line's detail sheet once a
// double tap can no longer come; a double tap opens the comment alone.
TEST_F(OrderRoadTest, ACompactCardOpensItsDetailOnATapAndTheCommentOnADoubleTap)
{
    const Product plov = stockedProduct("p", "Plov", 12000);
    storeProducts({plov});
    login("Boss", "Admin");
    awaitTask(setMenuMode(globalContainer(), true));
    auto* page = new MenuPage(namedPlace("t1", "1"));
    AppRouter::open(navigator, page);
    OrderItemsPage* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (panel = page->findChild<OrderItemsPage*>()) != nullptr; }));
    addLine(plov, 1, "t1", panel);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));
    ASSERT_EQ(panel->lines()->lineDelegate()->look(), OrderLineLook::compact);
    const auto body = [&] {
        return panel->lines()->lineDelegate()->partRect(panel->lines()->cardRect(0), panel->model()->row(0),
                                                        OrderLinePart::body).center();
    };

    click(panel->lines()->viewport(), body());
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<OrderItemDetailScreen*>() != nullptr; }));
    EXPECT_EQ(topRoute(), "OrderItemDetailScreen");
    AppRouter::close(navigator);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));

    test::doubleClickOnWindow(panel->lines()->viewport(), body());
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "CommentDialog"; }));
    waitUntil([] { return false; }, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    EXPECT_EQ(topRoute(), "CommentDialog") << "no detail sheet after the double tap";
    EXPECT_EQ(navigator->findChild<OrderItemDetailScreen*>(), nullptr);
}

// ------------------------------------------------------------------ writes from the page's copy

namespace {

OrderItem roadLine(const Product& product, double amount)
{
    OrderItem l;
    l.product = product;
    l.amount = amount;
    l.placeId = QStringLiteral("t1");
    return l;
}

Order roadStoredAt(const Place& place, QList<OrderItem> lines)
{
    Order o;
    o.createdDate = QStringLiteral("2024-05-01T10:00:00.000");
    o.updatedDate = o.createdDate;
    o.place = place;
    o.status = QStringLiteral("opened");
    o.products = std::move(lines);
    const OrderDatabase::SetOptions quiet{.disablePrint = true};
    awaitTask(OrderDatabase().setPlaceOrder(o, std::nullopt, place.id, quiet));
    return *awaitTask(OrderDatabase().getPlaceOrder(place.id));
}

QString roadStoredLines(const QString& placeId)
{
    const std::optional<Order> o = awaitTask(OrderDatabase().getPlaceOrder(placeId));
    QStringList out;
    for (const OrderItem& l : o ? o->products : QList<OrderItem>())
        out << QStringLiteral("%1x%2").arg(l.product.name).arg(l.amount);
    return out.join(',');
}

} // namespace

// A discount typed on the page goes on top of the order as stored: a tea
// another device added since the page read the order stays on the bill.
// While a close of the table waits for its receipt, the page's discount is
// refused as a conflict and the cashier is told.
TEST_F(OrderRoadTest, ADiscountFromThePageKeepsAnotherDevicesLinesAndWaitsForAClose)
{
    const Product plov = stockedProduct("p", "Plov", 30000), choy = stockedProduct("c", "Choy", 5000);
    storeProducts({plov, choy});
    login("Boss", "Admin");
    navigator->resize(1366, 768);
    const Place t1 = namedPlace("t1", "1");
    const Order read = roadStoredAt(t1, {roadLine(plov, 1)});
    OrderItemsPage* panel = openMenu(t1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value(); }));

    const auto typeDiscount = [&](const QString& digits) {
        click(find(QStringLiteral("othersTile")));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }));
        click(find(QStringLiteral("popupItem2")));
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderDiscountFee"; }));
        for (int i = 0; i < 4; ++i) // the value shown now goes first
            click(find(QStringLiteral("discountKey_backspace")));
        for (QChar d : digits)
            click(find(QStringLiteral("discountKey_") + d));
        click(find(QStringLiteral("discountSave")));
    };

    // Another device adds a tea once the page has read the order.
    Order added = read;
    added.expectedUpdatedDate = read.updatedDate;
    added.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    added.products.append(roadLine(choy, 1));
    awaitTask(OrderDatabase().updatePlaceOrder(added, std::nullopt, "t1"));

    typeDiscount(QStringLiteral("10"));
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Order> o = awaitTask(OrderDatabase().getPlaceOrder("t1"));
        return o && o->discountValue == 10.0 && topRoute() == "MenuPage";
    }));
    EXPECT_EQ(roadStoredLines("t1"), "Plovx1,Choyx1");
    dismissToasts();

    // A close of the table is waiting for its receipt.
    Order closing = *awaitTask(OrderDatabase().getPlaceOrder("t1"));
    closing.expectedUpdatedDate = closing.updatedDate;
    OrderDatabase::CloseHold hold = OrderDatabase().beginClose(closing, "t1");
    ASSERT_TRUE(hold.held());
    typeDiscount(QStringLiteral("20"));
    ASSERT_TRUE(waitUntil([&] {
        for (Toast* t : ShowToast::shown(navigator))
            if (t->message().contains(QStringLiteral("Boshqa qurilma")))
                return true;
        return false;
    }));
    EXPECT_EQ(awaitTask(OrderDatabase().getPlaceOrder("t1"))->discountValue, 10.0);
    EXPECT_EQ(roadStoredLines("t1"), "Plovx1,Choyx1");
    hold.release();
}

// An order holding two lines of one product (the first-version route on
// loopback stores Osh 1 and Osh 2 as two lines) shows on the page what the
// close then charges.
TEST_F(OrderRoadTest, TwoLinesOfOneProductShowWhatTheCloseCharges)
{
    const Product osh = stockedProduct("p", "Osh", 30000);
    storeProducts({osh});
    const Place t1 = namedPlace("t1", "1");
    awaitTask(seedPlaces({t1}));
    addEmployee("Ali", "waiter", "1234");
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("images")));
    ServerOptions options;
    options.address = QHostAddress::LocalHost;
    options.imagesFolder = dir.filePath(QStringLiteral("images"));
    options.port = 0;
    LocalServer server(options);
    awaitTask(server.startImpl());
    {
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request{QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/orders").arg(server.port()))};
        request.setRawHeader("pin", "1234");
        request.setRawHeader("Content-Type", "application/json");
        const QByteArray body = R"({"placeId":"t1","items":[{"productId":"p","amount":1},{"productId":"p","amount":2}]})";
        QNetworkReply* reply = nam.post(request, body);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201) << reply->readAll().constData();
        delete reply;
    }
    ASSERT_EQ(roadStoredLines("t1"), "Oshx1,Oshx2");

    login("Boss", "Admin");
    navigator->resize(1366, 768);
    OrderItemsPage* panel = openMenu(t1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && panel->model()->rowCount() > 0; }));
    EXPECT_TRUE(waitUntil([&] { return panelTotal(panel) == "90 000 UZS"; })) << panelTotal(panel).toStdString();
    EXPECT_EQ(draftAmount("t1", "p"), 3);

    QWidget* close = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
    click(close);
    std::optional<Order> sold;
    ASSERT_TRUE(waitUntil([&] {
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (o.closed)
                sold = Order::fromIsar(o);
        return sold.has_value();
    }));
    EXPECT_EQ(sold->price, 90000);
}

// A payment chosen for a sale that was never saved (a counter sale) stays
// with the place's draft: the tile shows it, the close books it, and the
// payments report counts the sale as card, not as cash.
TEST_F(OrderRoadTest, APaymentChosenBeforeTheOrderIsSavedIsTheOneTheCloseBooks)
{
    storeProducts({stockedProduct("c", "Choy", 5000)});
    const Place place = namedPlace("t1", "1");
    awaitTask(seedPlaces({place}));
    globalContainer().invalidate(placesProvider);
    login(QStringLiteral("Dilnoza"), QStringLiteral("Kassir"));
    navigator->resize(1366, 768);
    OrderItemsPage* panel = openMenu(place);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitUntil([&] { return menuPage->productMenu() && menuPage->productMenu()->model()->rowCount() == 1; }));
    OrderHalfPage* menu = menuPage->productMenu();
    clickCell(menu->findChild<TileGridView*>(QStringLiteral("productGrid")), rowOf(menu, "c"));
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1 && find(QStringLiteral("panelCloseButton")); }));

    // Card, the whole sum, chosen before anything is saved.
    click(find(QStringLiteral("paymentTile")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderPaymentScreen"; }));
    // The sheet has come up under the finger.
    test::waitForRouteTransitions(navigator, 5000);
    ASSERT_TRUE(waitUntil([&] {
        QWidget* field = find(QStringLiteral("paymentTypeField"));
        return field && field->isVisible();
    })) << panel->paymentLines().size();
    click(find(QStringLiteral("paymentTypeField")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }));
    click(find(QStringLiteral("popupItem1")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) == nullptr; }));
    click(find(QStringLiteral("paymentAddButton")));
    click(find(QStringLiteral("paymentSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    EXPECT_FALSE(panel->openOrder());
    // Nothing refused it: no toast, and the tile names the payment.
    EXPECT_TRUE(ShowToast::shown(navigator).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("paymentTile")) && find(QStringLiteral("tileRemove")); }));

    click(find(QStringLiteral("panelCloseButton")));
    std::optional<Order> sold;
    ASSERT_TRUE(waitUntil([&] {
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (o.closed)
                sold = Order::fromIsar(o);
        return sold.has_value();
    }));
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    QStringList paid;
    for (const Percent& p : sold->paymentTypes)
        paid << QStringLiteral("%1 %2").arg(p.name).arg(p.percent);
    EXPECT_EQ(paid, QStringList{"card 5000"});
    const QList<TransactionIsar> incomes =
        IsarDatabase::instance().isar().collection<TransactionIsar>().filter().findAll();
    ASSERT_EQ(incomes.size(), 1);
    EXPECT_EQ(*incomes.first().paymentType, "card");
    const QMap<QString, double> report =
        awaitTask(globalContainer().future(dayPaymentsProvider(DateTime::now())));
    EXPECT_EQ(report.value("card"), 5000);
    EXPECT_EQ(report.value("cash"), 0);
    // The place is free, and its next sale starts without a payment.
    EXPECT_TRUE(OrderTaking::draftLinesOf("t1").isEmpty());
    EXPECT_TRUE(OrderTaking::container().notifier(orderSetProvider)->draftPayments("t1").isEmpty());
}

// A counter sale whose close a restart interrupted (kept on disk with its
// id) is back on its place when the place is opened; the first tap on a
// tile adds to it instead of dropping it, and the close sells it under the
// id its first close took.
TEST_F(OrderRoadTest, ADraftSaleARestartInterruptedIsBackOnItsPlaceAndSellsUnderItsId)
{
    const Product tea = stockedProduct("c", "Choy", 5000);
    const Product somsa = stockedProduct("s", "Somsa", 8000);
    storeProducts({tea, somsa});
    const Place place = namedPlace("t1", "1");
    awaitTask(seedPlaces({place}));
    globalContainer().invalidate(placesProvider);
    Order kept;
    kept.id = QStringLiteral("kept-sale-1");
    kept.place = place;
    OrderItem line;
    line.product = tea;
    line.amount = 2;
    line.placeId = place.id;
    kept.products = {line};
    awaitTask(DraftSaleDatabase().keep(place.id, kept));

    // The administrator, whom the first tap's clearing of a place would
    // not stop.
    login(QStringLiteral("Boss"), QStringLiteral("admin"));
    navigator->resize(1366, 768);
    OrderItemsPage* panel = openMenu(place);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return menuPage->productMenu() && menuPage->productMenu()->model()->rowCount() == 2; }));
    OrderHalfPage* menu = menuPage->productMenu();
    clickCell(menu->findChild<TileGridView*>(QStringLiteral("productGrid")), rowOf(menu, "s"));
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 2 && find(QStringLiteral("panelCloseButton")); }));

    click(find(QStringLiteral("panelCloseButton")));
    std::optional<Order> sold;
    ASSERT_TRUE(waitUntil([&] {
        sold = OrderDatabase().getOrderById(kept.id);
        return sold.has_value();
    }));
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    QStringList lines;
    for (const OrderItem& l : sold->products)
        lines << QStringLiteral("%1x%2").arg(l.product.name).arg(l.amount);
    EXPECT_EQ(lines, (QStringList{"Choyx2", "Somsax1"}));
    EXPECT_EQ(sold->price, 18000);
    EXPECT_EQ(IsarDatabase::instance().isar().collection<OrderIsar>().count(), 1);
    EXPECT_FALSE(awaitTask(DraftSaleDatabase().get(place.id)));
}

// "Yopish" sells what the panel shows: a product tapped onto a saved order
// and not saved again is saved first, as "Saqlash" saves it, and sold with
// the rest: the sale, the module's receipt and the stock all count it.
TEST_F(OrderRoadTest, CloseSellsTheLinesAddedSinceTheLastSave)
{
    FakeFiscalModule module(FakeFiscalModule::Type::rahmat);
    AppModel model = settings();
    model.useFiscal = true;
    model.fiscalType = QStringLiteral("rahmat");
    model.fiscalDriveUrl = module.baseUrl();
    saveSettings(model);
    const Product choy = stockedProduct("c", "Choy", 5000, 100), kofe = stockedProduct("k", "Kofe", 12000, 100);
    storeProducts({choy, kofe});
    const Place t1 = namedPlace("t1", "1");
    awaitTask(seedPlaces({t1}));
    const Order saved = roadStoredAt(t1, {roadLine(choy, 1)});
    login("Boss", "Admin");
    navigator->resize(1440, 1024);
    OrderItemsPage* panel = openMenu(t1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return panel->openOrder().has_value() && panel->model()->rowCount() == 1 && menuPage->productMenu()
               && menuPage->productMenu()->model()->rowCount() == 2;
    }));

    // A coffee, tapped on and not saved.
    OrderHalfPage* menu = menuPage->productMenu();
    QSignalSpy taps(menu, &OrderHalfPage::tileTapHandled);
    clickCell(menu->findChild<TileGridView*>(QStringLiteral("productGrid")), rowOf(menu, "k"));
    ASSERT_TRUE(waitUntil([&] { return taps.count() == 1 && panel->model()->rowCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return panelTotal(panel) == "17 000 UZS"; })) << panelTotal(panel).toStdString();
    grabWidgetToPng(navigator, QStringLiteral("close_unsaved_line_1440x1024"));

    QWidget* close = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
    click(close);
    std::optional<Order> sold;
    ASSERT_TRUE(waitUntil([&] {
        sold = OrderDatabase().getOrderById(saved.id);
        return sold && sold->status == QStringLiteral("completed");
    }));
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));

    QStringList lines;
    for (const OrderItem& l : sold->products)
        lines << QStringLiteral("%1x%2").arg(l.product.name).arg(l.amount);
    EXPECT_EQ(lines, (QStringList{"Choyx1", "Kofex1"}));
    EXPECT_EQ(sold->price, 17000);
    ASSERT_TRUE(module.receipt(saved.id));
    EXPECT_EQ(module.receipt(saved.id)->sum, 17000 * 100);
    EXPECT_EQ(sold->fiscalSign, module.receipt(saved.id)->sign);
    const QList<TransactionIsar> incomes =
        IsarDatabase::instance().isar().collection<TransactionIsar>().filter().findAll();
    ASSERT_EQ(incomes.size(), 1);
    EXPECT_EQ(*incomes.first().value, 17000);
    EXPECT_EQ(awaitTask(ProductDatabase().getProductById("k"))->amount, 99);
    EXPECT_EQ(awaitTask(ProductDatabase().getProductById("c"))->amount, 99);
    EXPECT_TRUE(OrderTaking::draftLinesOf("t1").isEmpty());
}

// The same on a phone-size terminal: the coffee tapped in the phone's menu
// is saved on the main till first, and the main till sells both lines.
TEST_F(OrderRoadTest, ATerminalsCloseSellsTheLinesAddedSinceTheLastSave)
{
    FakeFiscalModule module(FakeFiscalModule::Type::rahmat);
    const Product choy = stockedProduct("c", "Choy", 5000, 100), kofe = stockedProduct("k", "Kofe", 12000, 100);
    Employee cashier;
    cashier.id = QStringLiteral("e1");
    cashier.fullname = QStringLiteral("Dilnoza");
    cashier.roleName = QStringLiteral("Kassir");
    cashier.pincode = QStringLiteral("4321");
    const Place t1 = namedPlace("t1", "1");
    const Json tillSettings{{"pincode", "9999"},
                            {"useFiscal", true},
                            {"fiscalType", "rahmat"},
                            {"fiscalDriveUrl", module.baseUrl().toStdString()},
                            {"firstDecrease", false}};
    test::MainTillProcess till(Json{{"settings", tillSettings},
                                    {"employees", Json::array({cashier.toJson()})},
                                    {"products", Json::array({choy.toJson(), kofe.toJson()})},
                                    {"places", Json::array({t1.toJson()})}});
    ASSERT_TRUE(till.start()) << till.output().constData();
    AppModel terminal = settings();
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    terminal.localServerPort = till.port();
    saveSettings(terminal);
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), till.port(), QStringLiteral("4321"));
    globalContainer().invalidate(productsProvider);
    globalContainer().invalidate(placesProvider);
    const Order saved = roadStoredAt(t1, {roadLine(choy, 1)});
    login("Dilnoza", "Kassir");
    navigator->resize(390, 844);
    OrderItemsPage* panel = openMenu(t1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && panel->model()->rowCount() == 1; }));

    click(find(QStringLiteral("productMenuButton")));
    OrderHalfPage* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<OrderHalfPage*>(navigator->top() ? navigator->top()->content() : nullptr);
        return menu && menu->model()->rowCount() == 2;
    }));
    QSignalSpy taps(menu, &OrderHalfPage::tileTapHandled);
    clickCell(menu->findChild<TileGridView*>(QStringLiteral("productGrid")), rowOf(menu, "k"));
    ASSERT_TRUE(waitUntil([&] { return taps.count() == 1; }));
    dismissToasts();
    click(find(QStringLiteral("productMenuBack")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage" && panel->model()->rowCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return panelTotal(panel) == "17 000 UZS"; })) << panelTotal(panel).toStdString();
    grabWidgetToPng(navigator, QStringLiteral("close_unsaved_line_390x844"));

    QWidget* close = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
    click(close);
    std::optional<Order> sold;
    ASSERT_TRUE(waitUntil(
        [&] {
            const Json dump = till.dump();
            for (const Json& j : dump["orders"])
                if (Order::fromJson(j).id == saved.id && j["closed"].get<bool>())
                    sold = Order::fromJson(j);
            return sold.has_value();
        },
        10000));
    QStringList lines;
    for (const OrderItem& l : sold->products)
        lines << QStringLiteral("%1x%2").arg(l.product.name).arg(l.amount);
    EXPECT_EQ(lines, (QStringList{"Choyx1", "Kofex1"}));
    EXPECT_EQ(sold->price, 17000);
    ASSERT_TRUE(module.receipt(saved.id));
    EXPECT_EQ(module.receipt(saved.id)->sum, 17000 * 100);
    const Json dump = till.dump();
    EXPECT_EQ(json::numberOr(dump["stock"], "k", -1), 99);
    EXPECT_EQ(json::numberOr(dump["stock"], "c", -1), 99);
    ASSERT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf("t1").isEmpty(); }));
}

// A phone-size terminal's close whose answer the link drops, then a coffee
// tapped on, then "Yopish" again: the first close is settled as it was sent
// (the main till sold the tea), the cashier reads that sale, and the coffee
// stays on the panel until its own close sells it.
TEST_F(OrderRoadTest, ATerminalsLostCloseThenANewLineShowsTheSaleAndKeepsTheLine)
{
    const Product choy = stockedProduct("c", "Choy", 5000, 100), kofe = stockedProduct("k", "Kofe", 12000, 100);
    Employee cashier;
    cashier.id = QStringLiteral("e1");
    cashier.fullname = QStringLiteral("Dilnoza");
    cashier.roleName = QStringLiteral("Kassir");
    cashier.pincode = QStringLiteral("4321");
    const Place t1 = namedPlace("t1", "1");
    test::MainTillProcess till(Json{{"settings", Json{{"pincode", "9999"}, {"firstDecrease", false}}},
                                    {"employees", Json::array({cashier.toJson()})},
                                    {"products", Json::array({choy.toJson(), kofe.toJson()})},
                                    {"places", Json::array({t1.toJson()})}});
    ASSERT_TRUE(till.start()) << till.output().constData();
    test::LoopbackProxy proxy(till.port());
    AppModel terminal = settings();
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    terminal.localServerPort = proxy.port();
    saveSettings(terminal);
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), proxy.port(), QStringLiteral("4321"));
    globalContainer().invalidate(productsProvider);
    globalContainer().invalidate(placesProvider);
    const Order saved = roadStoredAt(t1, {roadLine(choy, 1)});
    login("Dilnoza", "Kassir");
    useTranslationsForScreenshots();
    navigator->resize(390, 844);
    OrderItemsPage* panel = openMenu(t1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && panel->model()->rowCount() == 1; }));
    const auto closeOnScreen = [&] {
        QWidget* close = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
        click(close);
    };
    const auto closedOrders = [&] {
        QStringList out;
        const Json dump = till.dump();
        for (const Json& j : dump["orders"]) {
            if (!j["closed"].get<bool>())
                continue;
            QStringList lines;
            for (const OrderItem& l : Order::fromJson(j).products)
                lines << QStringLiteral("%1x%2").arg(l.product.name).arg(l.amount);
            out << lines.join(' ');
        }
        out.sort();
        return out;
    };

    // The close's answer, and that of the transport's resend, are lost.
    proxy.dropAnswers("POST /api/v2/order-close/t1", 2);
    closeOnScreen();
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("mainTillCloseNoAnswer"))); }))
        << toasts().join('|').toStdString();
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    dismissToasts();

    click(find(QStringLiteral("productMenuButton")));
    OrderHalfPage* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<OrderHalfPage*>(navigator->top() ? navigator->top()->content() : nullptr);
        return menu && menu->model()->rowCount() == 2;
    }));
    QSignalSpy taps(menu, &OrderHalfPage::tileTapHandled);
    clickCell(menu->findChild<TileGridView*>(QStringLiteral("productGrid")), rowOf(menu, "k"));
    ASSERT_TRUE(waitUntil([&] { return taps.count() == 1; }));
    dismissToasts();
    click(find(QStringLiteral("productMenuBack")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));

    closeOnScreen();
    ASSERT_TRUE(waitUntil([&] {
        for (const QString& t : toasts())
            if (t.startsWith(appText(QStringLiteral("closeSoldBefore"))) && t.contains(QStringLiteral("Choy x1")))
                return true;
        return false;
    })) << toasts().join('|').toStdString();
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage" && OrderTaking::draftLinesOf("t1").size() == 1; }));
    grabWidgetToPng(navigator, QStringLiteral("close_lost_then_new_line_390x844"));
    EXPECT_EQ(closedOrders(), QStringList({"Choyx1"}));
    EXPECT_EQ(OrderTaking::draftLinesOf("t1").first().product.id, "k");
    dismissToasts();

    // The coffee's own close sells it.
    closeOnScreen();
    ASSERT_TRUE(waitUntil([&] { return closedOrders().size() == 2; }, 10000));
    EXPECT_EQ(closedOrders(), QStringList({"Choyx1", "Kofex1"}));
    ASSERT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf("t1").isEmpty(); }));
}

// A phone-size terminal's close that never reached the main till (the link
// cut it, and the transport's resend), kept by the terminal. The cashier then
// changes the bill without closing again: swipes every line of a counter
// sale away, or adds a line to a saved order and presses "Saqlash". The kept
// close is settled with the main till at once: nothing was sold under it,
// the cashier is told so, and the main till refuses that request from then
// on - a late copy of it sells nothing and asks no receipt.
TEST_F(OrderRoadTest, ATerminalsKeptCloseIsSettledWhenTheCashierClearsOrSavesTheBill)
{
    FakeFiscalModule module(FakeFiscalModule::Type::rahmat);
    const Product choy = stockedProduct("c", "Choy", 5000, 100), kofe = stockedProduct("k", "Kofe", 12000, 100);
    Employee cashier;
    cashier.id = QStringLiteral("e1");
    cashier.fullname = QStringLiteral("Dilnoza");
    cashier.roleName = QStringLiteral("Kassir");
    cashier.pincode = QStringLiteral("4321");
    const Place t1 = namedPlace("t1", "1"), t2 = namedPlace("t2", "2");
    const Json tillSettings{{"pincode", "9999"},
                            {"useFiscal", true},
                            {"fiscalType", "rahmat"},
                            {"fiscalDriveUrl", module.baseUrl().toStdString()},
                            {"firstDecrease", false}};
    test::MainTillProcess till(Json{{"settings", tillSettings},
                                    {"employees", Json::array({cashier.toJson()})},
                                    {"products", Json::array({choy.toJson(), kofe.toJson()})},
                                    {"places", Json::array({t1.toJson(), t2.toJson()})}});
    ASSERT_TRUE(till.start()) << till.output().constData();
    test::LoopbackProxy proxy(till.port());
    AppModel terminal = settings();
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    terminal.localServerPort = proxy.port();
    saveSettings(terminal);
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), proxy.port(), QStringLiteral("4321"));
    globalContainer().invalidate(productsProvider);
    globalContainer().invalidate(placesProvider);
    OrderItem savedChoy = roadLine(choy, 1);
    savedChoy.placeId = t2.id;
    roadStoredAt(t2, {savedChoy});
    login("Dilnoza", "Kassir");
    navigator->resize(390, 844);

    const auto tapProducts = [&](OrderItemsPage* panel, const QStringList& ids) {
        click(find(QStringLiteral("productMenuButton")));
        OrderHalfPage* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            menu = qobject_cast<OrderHalfPage*>(navigator->top() ? navigator->top()->content() : nullptr);
            return menu && menu->model()->rowCount() == 2;
        }));
        QSignalSpy taps(menu, &OrderHalfPage::tileTapHandled);
        for (const QString& id : ids) {
            const int before = int(taps.count());
            clickCell(menu->findChild<TileGridView*>(QStringLiteral("productGrid")), rowOf(menu, id));
            ASSERT_TRUE(waitUntil([&] { return taps.count() == before + 1; }));
        }
        dismissToasts();
        click(find(QStringLiteral("productMenuBack")));
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage" && panel->model()->rowCount() >= ids.size(); }));
    };
    const auto salesOf = [&](const QString& placeId) {
        QStringList out;
        const Json dump = till.dump();
        for (const Json& j : dump["orders"])
            if (j["closed"].get<bool>() && j["place"]["id"] == placeId.toStdString())
                out << Order::fromJson(j).id;
        return out;
    };

    for (const bool cleared : {true, false}) {
        SCOPED_TRACE(cleared ? "a counter sale swiped away" : "a saved order changed and saved");
        const Place place = cleared ? t1 : t2;
        OrderItemsPage* panel = openMenu(place);
        ASSERT_NE(panel, nullptr);
        if (cleared)
            tapProducts(panel, {"c", "k"});
        else
            ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && panel->model()->rowCount() == 1; }));

        // "Yopish": the request never reaches the main till.
        proxy.cutRequests("POST /api/v2/order-close/" + place.id.toUtf8(), 2);
        QWidget* close = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
        click(close);
        ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("mainTillCloseNoAnswer"))); }))
            << toasts().join('|').toStdString();
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
        const std::optional<PendingClose> kept = awaitTask(PendingCloseDatabase().get(place.id));
        ASSERT_TRUE(kept);
        dismissToasts();

        if (cleared) {
            // The guest has left: both lines are swiped away.
            for (int left = 2; left > 0; --left) {
                swipeFirstLine(panel);
                ASSERT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf(place.id).size() == left - 1; }));
            }
        } else {
            tapProducts(panel, {"k"});
            click(find(QStringLiteral("panelSaveButton")));
        }

        // Settled at once, without another close: nothing was made, and the
        // words say what became of the bill (cleared, or saved and open),
        // never that it is closed.
        const QString told = appText(cleared ? QStringLiteral("keptCloseNotMadeCleared")
                                             : QStringLiteral("keptCloseNotMadeSaved"));
        ASSERT_TRUE(waitUntil([&] { return toasts().contains(told); })) << toasts().join('|').toStdString();
        EXPECT_FALSE(toasts().contains(appText(QStringLiteral("keptCloseNotMade"))));
        EXPECT_NE(told, appText(QStringLiteral("keptCloseNotMade")));
        ASSERT_TRUE(waitUntil([&] { return !awaitTask(PendingCloseDatabase().get(place.id)); }));
        if (!cleared)
            ASSERT_TRUE(waitUntil([&] { return roadStoredLines(place.id) == "Choyx1,Kofex1"; }))
                << roadStoredLines(place.id).toStdString();

        // The kept request arrives after all: refused, nothing sold, no receipt.
        Order late = kept->order;
        SaveOrderOptions again;
        again.requestId = kept->requestId;
        again.skipFiscal = kept->skipFiscal;
        again.skipPrint = kept->skipPrint;
        EXPECT_THROW(awaitTask(OrderDatabase().closePlaceOrder(late, place.id, again)), OrderVersionConflict);
        EXPECT_EQ(salesOf(place.id), QStringList());
        EXPECT_EQ(module.receiptsOf(kept->order.id), 0);
        dismissToasts();
        std::printf("kept close, %s: sales %d, receipts %d, shown: %s\n",
                    cleared ? "bill cleared" : "bill saved", int(salesOf(place.id).size()),
                    module.receiptsOf(kept->order.id), qPrintable(told));
    }
}

// A phone-size terminal's counter sale whose close a crash of the main till
// cut off while its module (the Qpos kind: a receipt counter, no receipt
// list) registered the receipt: the next "Yopish" after the restart shows
// the cashier the question whether the module registered it, never "receipt
// not issued"; "not now" leaves the sale on the place, "not registered"
// books it with a new receipt, "registered" books it with none sent, its
// request kept on the main till as confirmed by the cashier. An answer at
// once answers the question of the kept close itself (the close sent again
// after the restart); "not now, then a new receipt" answers the question of
// a close sent anew; either way the terminal lives on.
TEST_F(OrderRoadTest, ATerminalsCashierIsAskedAboutAReceiptTheModuleMayHaveRegistered)
{
    FakeFiscalModule module(FakeFiscalModule::Type::qpos);
    const Product choy = stockedProduct("c", "Choy", 5000, 100);
    Employee cashier;
    cashier.id = QStringLiteral("e1");
    cashier.fullname = QStringLiteral("Dilnoza");
    cashier.roleName = QStringLiteral("Kassir");
    cashier.pincode = QStringLiteral("4321");
    const Place t1 = namedPlace("t1", "1"), t2 = namedPlace("t2", "2"), t3 = namedPlace("t3", "3");
    const Json tillSettings{{"pincode", "9999"},
                            {"useFiscal", true},
                            {"fiscalType", "qpos"},
                            {"fiscalDriveUrl", module.baseUrl().toStdString()},
                            {"firstDecrease", false}};
    test::MainTillProcess till(Json{{"settings", tillSettings},
                                    {"employees", Json::array({cashier.toJson()})},
                                    {"products", Json::array({choy.toJson()})},
                                    {"places", Json::array({t1.toJson(), t2.toJson(), t3.toJson()})}});
    ASSERT_TRUE(till.start()) << till.output().constData();
    AppModel terminal = settings();
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    terminal.localServerPort = till.port();
    saveSettings(terminal);
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), till.port(), QStringLiteral("4321"));
    globalContainer().invalidate(productsProvider);
    globalContainer().invalidate(placesProvider);
    login("Dilnoza", "Kassir");
    useTranslationsForScreenshots();
    navigator->resize(390, 844);
    const auto saleOf = [&](const QString& placeId) -> std::optional<Order> {
        const Json dump = till.dump();
        for (const Json& j : dump["orders"])
            if (j["closed"].get<bool>() && j["place"]["id"] == placeId.toStdString())
                return Order::fromJson(j);
        return std::nullopt;
    };

    struct Case {
        const char* name;
        Place place;
        QList<ReceiptAnswer> answers;
    };
    const Case cases[] = {{"a new receipt at once", t1, {ReceiptAnswer::sendNew}},
                          {"not now, then a new receipt", t2, {ReceiptAnswer::notNow, ReceiptAnswer::sendNew}},
                          {"registered", t3, {ReceiptAnswer::registered}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString placeId = c.place.id;
        OrderItemsPage* panel = openMenu(c.place);
        ASSERT_NE(panel, nullptr);
        addLine(choy, 2, placeId, panel);
        ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));

        // The module registers the receipt; the main till dies before it answers.
        const QString saleId = closeCutByAKill(till, module);
        ASSERT_FALSE(saleId.isEmpty());
        ASSERT_TRUE(till.start()) << till.output().constData();

        for (const ReceiptAnswer answer : c.answers) {
            const QString button = answer == ReceiptAnswer::sendNew      ? QStringLiteral("receiptSendNewButton")
                                   : answer == ReceiptAnswer::registered ? QStringLiteral("receiptRegisteredButton")
                                                                         : QStringLiteral("receiptNotNowButton");
            SCOPED_TRACE(button.toStdString());
            closeOnScreen();
            QWidget* question = nullptr;
            ASSERT_TRUE(
                waitUntil([&] { return (question = find(QStringLiteral("receiptQuestionText"))) != nullptr; }, 10000))
                << toasts().join('|').toStdString();
            auto* text = qobject_cast<QLabel*>(question);
            ASSERT_NE(text, nullptr);
            // Named by its order id, with the sum and lines the module was asked for.
            EXPECT_TRUE(text->text().contains(PaymentController::mayHaveRegisteredText())) << text->text().toStdString();
            EXPECT_TRUE(text->text().contains(QStringLiteral("#") + saleId)) << text->text().toStdString();
            EXPECT_TRUE(text->text().contains(QStringLiteral("Choy x2"))) << text->text().toStdString();
            if (answer == ReceiptAnswer::notNow)
                grabWidgetToPng(navigator, QStringLiteral("close_receipt_question_390x844"));
            click(find(button));
            ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }, 10000));
            for (const QString& t : toasts())
                EXPECT_FALSE(t.contains(QStringLiteral("Fiskal chek chiqarilmadi"))) << t.toStdString();
            if (answer == ReceiptAnswer::notNow) {
                ASSERT_TRUE(waitUntil([&] { return toasts().contains(PaymentController::mayHaveRegisteredText()); }))
                    << toasts().join('|').toStdString();
                EXPECT_FALSE(saleOf(placeId));
                EXPECT_EQ(module.receiptsOf(saleId), 1);
                EXPECT_EQ(OrderTaking::draftLinesOf(placeId).size(), 1);
                std::printf("receipt question (%s), no: sale %s, receipts of the sale %d, lines kept %lld; read: %s\n",
                            c.name, saleOf(placeId) ? "made" : "none", module.receiptsOf(saleId),
                            static_cast<long long>(OrderTaking::draftLinesOf(placeId).size()),
                            qPrintable(toasts().join(QStringLiteral(" | "))));
                dismissToasts();
            }
        }
        std::optional<Order> sold;
        ASSERT_TRUE(waitUntil([&] { return (sold = saleOf(placeId)).has_value(); }, 10000))
            << toasts().join('|').toStdString();
        EXPECT_EQ(sold->id, saleId);
        EXPECT_EQ(sold->price, 10000);
        int confirmed = 0;
        const Json listed = till.dump()["fiscalListed"];
        for (const Json& r : listed)
            confirmed += r["orderId"] == saleId.toStdString() && r["state"] == "confirmed";
        if (c.answers.last() == ReceiptAnswer::registered) {
            // Nothing sent: the module's one receipt is the sale's, on record
            // as the cashier confirmed it, for the owner to match.
            EXPECT_EQ(module.receiptsOf(saleId), 1);
            EXPECT_FALSE(sold->fiscalSign && !sold->fiscalSign->isEmpty());
            EXPECT_EQ(confirmed, 1) << json::dump(listed).toStdString();
        } else {
            EXPECT_EQ(module.receiptsOf(saleId), 2);
            EXPECT_EQ(sold->fiscalSign, module.receipts.last().sign);
            EXPECT_EQ(confirmed, 0) << json::dump(listed).toStdString();
        }
        ASSERT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf(placeId).isEmpty(); }));
        qsizetype sales = 0;
        const Json dump = till.dump();
        for (const Json& j : dump["orders"])
            sales += j["closed"].get<bool>() && j["place"]["id"] == placeId.toStdString() ? 1 : 0;
        std::printf("receipt question (%s), answered: sales of the place %lld, sale %s %.0f UZS, receipts of the sale %d "
                    "(module %lld); read: %s\n",
                    c.name, static_cast<long long>(sales), qPrintable(sold->id), sold->price, module.receiptsOf(saleId),
                    static_cast<long long>(module.receipts.size()),
                    qPrintable(toasts().join(QStringLiteral(" | "))));
        dismissToasts();
    }
}

// A terminal's counter sale whose close a crash of the main till cut off
// while its module registered the receipt, then cleared by the cashier (the
// guest left): the receipt the module may hold is never asked about on the
// next guest's bill, never sold and never holds the place. The next guest's
// sale closes at the first tap with a receipt of its own, and the main till
// lists the cleared bill's request for the owner. The bill is cleared once
// the main till is back (settled at once), or while it is down (the next
// guest's close settles it first).
TEST_F(OrderRoadTest, AClearedBillsReceiptIsListedOnTheMainTillAndNeverAskedOnTheNextGuestsBill)
{
    FakeFiscalModule module(FakeFiscalModule::Type::qpos);
    const Product choy = stockedProduct("c", "Choy", 5000, 100), kofe = stockedProduct("k", "Kofe", 12000, 100);
    Employee cashier;
    cashier.id = QStringLiteral("e1");
    cashier.fullname = QStringLiteral("Dilnoza");
    cashier.roleName = QStringLiteral("Kassir");
    cashier.pincode = QStringLiteral("4321");
    const Place t1 = namedPlace("t1", "1"), t2 = namedPlace("t2", "2");
    const Json tillSettings{{"pincode", "9999"},
                            {"useFiscal", true},
                            {"fiscalType", "qpos"},
                            {"fiscalDriveUrl", module.baseUrl().toStdString()},
                            {"firstDecrease", false}};
    test::MainTillProcess till(Json{{"settings", tillSettings},
                                    {"employees", Json::array({cashier.toJson()})},
                                    {"products", Json::array({choy.toJson(), kofe.toJson()})},
                                    {"places", Json::array({t1.toJson(), t2.toJson()})}});
    ASSERT_TRUE(till.start()) << till.output().constData();
    AppModel terminal = settings();
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    terminal.localServerPort = till.port();
    saveSettings(terminal);
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), till.port(), QStringLiteral("4321"));
    globalContainer().invalidate(productsProvider);
    globalContainer().invalidate(placesProvider);
    login("Dilnoza", "Kassir");
    navigator->resize(390, 844);
    const auto salesOf = [&](const QString& placeId) {
        QList<Order> out;
        const Json dump = till.dump();
        for (const Json& j : dump["orders"])
            if (j["closed"].get<bool>() && j["place"]["id"] == placeId.toStdString())
                out << Order::fromJson(j);
        return out;
    };

    struct Case {
        const char* name;
        Place place;
        bool clearedWhileDown;
    };
    const Case cases[] = {{"cleared once the main till is back", t1, false},
                          {"cleared while the main till is down", t2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString placeId = c.place.id;
        OrderItemsPage* panel = openMenu(c.place);
        ASSERT_NE(panel, nullptr);
        addLine(choy, 2, placeId, panel);
        ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));

        // The module registers the receipt; the main till dies before it answers.
        const QString clearedSale = closeCutByAKill(till, module);
        ASSERT_FALSE(clearedSale.isEmpty());
        ASSERT_TRUE(awaitTask(PendingCloseDatabase().get(placeId)));
        if (!c.clearedWhileDown)
            ASSERT_TRUE(till.start()) << till.output().constData();

        // The guest leaves: the line is swiped away.
        swipeFirstLine(panel);
        ASSERT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf(placeId).isEmpty(); }));
        if (c.clearedWhileDown) {
            ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("keptCloseNoAnswerCleared"))); },
                                  10000))
                << toasts().join('|').toStdString();
            dismissToasts();
            ASSERT_TRUE(till.start()) << till.output().constData();
        } else {
            ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("keptCloseReceiptListed"))); },
                                  10000))
                << toasts().join('|').toStdString();
            ASSERT_TRUE(waitUntil([&] { return !awaitTask(PendingCloseDatabase().get(placeId)); }));
            dismissToasts();
        }

        // The next guest: Kofe, "Yopish". No question comes on this bill; it
        // sells at the first tap with a receipt of its own.
        addLine(kofe, 1, placeId, panel);
        ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));
        closeOnScreen();
        bool asked = false;
        QList<Order> sales;
        ASSERT_TRUE(waitUntil(
            [&] {
                asked = asked || find(QStringLiteral("confirmQuestion")) != nullptr;
                return asked || !(sales = salesOf(placeId)).isEmpty();
            },
            10000))
            << toasts().join('|').toStdString();
        EXPECT_FALSE(asked) << "a question came on the next guest's bill";
        ASSERT_EQ(sales.size(), 1);
        const Order sold = sales.first();
        EXPECT_NE(sold.id, clearedSale);
        EXPECT_EQ(sold.price, 12000);
        EXPECT_EQ(module.receiptsOf(clearedSale), 1);
        EXPECT_EQ(module.receiptsOf(sold.id), 1);
        EXPECT_EQ(sold.fiscalSign, module.receipts.last().sign);
        ASSERT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf(placeId).isEmpty(); }));
        EXPECT_FALSE(awaitTask(PendingCloseDatabase().get(placeId)));
        for (const QString& t : toasts())
            EXPECT_FALSE(t.startsWith(appText(QStringLiteral("closeSoldBefore")))) << t.toStdString();

        // The owner finds the cleared bill's request on the main till: its sum
        // and lines, its bill cleared, never sold.
        const Json dump = till.dump();
        int listed = 0;
        for (const Json& r : dump["fiscalListed"]) {
            if (r["orderId"] != clearedSale.toStdString())
                continue;
            ++listed;
            EXPECT_TRUE(r["billCleared"].get<bool>());
            EXPECT_EQ(r["state"], "unknown");
            EXPECT_EQ(r["amount"].get<double>(), 10000);
            EXPECT_EQ(r["lines"], "Choy x2");
        }
        EXPECT_EQ(listed, 1) << json::dump(dump["fiscalListed"]).toStdString();
        std::printf("cleared bill (%s): module receipts %lld (cleared sale %d, next guest %d), sales of the place "
                    "%lld (%s %.0f UZS), questions on the next bill %d, listed on the main till %d: %s\n",
                    c.name, static_cast<long long>(module.receipts.size()), module.receiptsOf(clearedSale),
                    module.receiptsOf(sold.id), static_cast<long long>(sales.size()), qPrintable(sold.id), sold.price,
                    asked ? 1 : 0, listed, json::dump(dump["fiscalListed"]).toStdString().c_str());
        dismissToasts();
    }
}

// A split typed for the bill as it was saved (Choy and Kofe, 17,000: cash
// 10,000 and card 7,000) does not pay it once a Choy more is on the panel:
// "Yopish" saves the Choy, and is refused before any receipt; the payment
// sheet opens with the new total (22,000) and no lines, the cashier pays it
// by card, and the next "Yopish" sells 22,000 paid so: the sale, its payment
// lines, its income and what the module was sent all say 22,000.
TEST_F(OrderRoadTest, ASplitTypedForAnEarlierTotalIsTypedAgainBeforeTheSale)
{
    FakeFiscalModule module(FakeFiscalModule::Type::qpos);
    AppModel model = settings();
    model.useFiscal = true;
    model.fiscalType = QStringLiteral("qpos");
    model.fiscalDriveUrl = module.baseUrl();
    saveSettings(model);
    const Product choy = stockedProduct("c", "Choy", 5000, 100), kofe = stockedProduct("k", "Kofe", 12000, 100);
    storeProducts({choy, kofe});
    const Place t1 = namedPlace("t1", "1");
    awaitTask(seedPlaces({t1}));
    Order saved = roadStoredAt(t1, {roadLine(choy, 1), roadLine(kofe, 1)});
    saved.paymentTypes = {Percent(QStringLiteral("cash"), 10000), Percent(QStringLiteral("card"), 7000)};
    awaitTask(OrderDatabase().amendOrder(saved, OrderPart::payments));
    login("Boss", "Admin");
    navigator->resize(1440, 1024);
    OrderItemsPage* panel = openMenu(t1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return panel->openOrder().has_value() && panel->model()->rowCount() == 2 && menuPage->productMenu()
               && menuPage->productMenu()->model()->rowCount() == 2;
    }));

    OrderHalfPage* menu = menuPage->productMenu();
    QSignalSpy taps(menu, &OrderHalfPage::tileTapHandled);
    clickCell(menu->findChild<TileGridView*>(QStringLiteral("productGrid")), rowOf(menu, "c"));
    ASSERT_TRUE(waitUntil([&] { return taps.count() == 1 && panelTotal(panel) == "22 000 UZS"; }))
        << panelTotal(panel).toStdString();
    QWidget* close = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
    click(close);

    // Refused before any receipt; the sheet asks for the split of 22,000.
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderPaymentScreen"; }));
    auto* total = qobject_cast<QLabel*>(find(QStringLiteral("paymentTotal")));
    ASSERT_TRUE(total);
    EXPECT_TRUE(total->text().contains(QStringLiteral("22 000"))) << total->text().toStdString();
    EXPECT_EQ(find(QStringLiteral("paymentLine0")), nullptr);
    QStringList toasts;
    for (Toast* t : ShowToast::shown(navigator))
        toasts << t->message();
    EXPECT_TRUE(toasts.contains(appText(QStringLiteral("paymentSplitAgain")))) << toasts.join('|').toStdString();
    EXPECT_TRUE(module.receipts.isEmpty());
    const std::optional<Order> open = OrderDatabase().getOrderById(saved.id);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, QStringLiteral("opened"));
    EXPECT_EQ(roadStoredLines("t1"), "Choyx2,Kofex1");
    EXPECT_TRUE(IsarDatabase::instance().isar().collection<TransactionIsar>().filter().findAll().isEmpty());

    // The whole 22,000 by card, saved; then "Yopish".
    click(find(QStringLiteral("paymentTypeField")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }));
    click(find(QStringLiteral("popupItem1")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) == nullptr; }));
    click(find(QStringLiteral("paymentAddButton")));
    click(find(QStringLiteral("paymentSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Order> o = OrderDatabase().getOrderById(saved.id);
        return o && o->paymentTypes.size() == 1 && o->paymentTypes[0].name == QStringLiteral("card");
    }));
    dismissToasts();
    ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
    click(close);
    std::optional<Order> sold;
    ASSERT_TRUE(waitUntil([&] {
        sold = OrderDatabase().getOrderById(saved.id);
        return sold && sold->status == QStringLiteral("completed");
    }));
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    EXPECT_EQ(sold->price, 22000);
    QStringList paid;
    for (const Percent& p : sold->paymentTypes)
        paid << QStringLiteral("%1 %2").arg(p.name).arg(p.percent);
    EXPECT_EQ(paid, QStringList{"card 22000"});
    ASSERT_TRUE(module.receipt(saved.id));
    EXPECT_EQ(module.receipt(saved.id)->items, 22000);
    EXPECT_EQ(module.receipt(saved.id)->cash, 0);
    EXPECT_EQ(module.receipt(saved.id)->card, 22000);
    const QList<TransactionIsar> incomes =
        IsarDatabase::instance().isar().collection<TransactionIsar>().filter().findAll();
    ASSERT_EQ(incomes.size(), 1);
    EXPECT_EQ(*incomes.first().value, 22000);
    EXPECT_EQ(*incomes.first().paymentType, "card");
}

// ------------------------------------------------------------------ a phone-size terminal

namespace {

Employee terminalCashier()
{
    Employee cashier;
    cashier.id = QStringLiteral("e1");
    cashier.fullname = QStringLiteral("Dilnoza");
    cashier.roleName = QStringLiteral("Kassir");
    cashier.pincode = QStringLiteral("4321");
    return cashier;
}

// The sales of a place on the main till: "name xamount ... = price" each.
QStringList salesAt(test::MainTillProcess& till, const QString& placeId)
{
    QStringList out;
    const Json dump = till.dump();
    for (const Json& j : dump["orders"]) {
        if (!j["closed"].get<bool>() || j["place"]["id"] != placeId.toStdString())
            continue;
        const Order o = Order::fromJson(j);
        QStringList lines;
        for (const OrderItem& l : o.products)
            lines << QStringLiteral("%1 x%2").arg(l.product.name).arg(l.amount);
        out << lines.join(QLatin1Char(' ')) + QStringLiteral(" = ") + QString::number(o.price, 'f', 0);
    }
    return out;
}

// The open order of a place on the main till: "name xamount, ..."; "-" for none.
QString openAt(test::MainTillProcess& till, const QString& placeId)
{
    const Json dump = till.dump();
    QStringList out;
    int open = 0;
    for (const Json& j : dump["orders"]) {
        if (j["closed"].get<bool>() || j["place"]["id"] != placeId.toStdString())
            continue;
        ++open;
        for (const OrderItem& l : Order::fromJson(j).products)
            out << QStringLiteral("%1 x%2").arg(l.product.name).arg(l.amount);
    }
    return open == 0 ? QStringLiteral("-") : out.join(QStringLiteral(", "));
}

} // namespace

// A close the main till refuses for a reason only it knows (its fiscal
// module has not reached the tax office for more than 48 hours: its own
// settings say so, the terminal has no way to see it), after the coffee
// tapped on the terminal was saved first: the cashier reads the main till's
// own words, the coffee is stored, nothing is sold or received, and the
// payment tile shows the card payment the stored order keeps.
TEST_F(OrderRoadTest, ACloseTheMainTillRefusesIsToldInItsWordsWithTheBillAsStored)
{
    FakeFiscalModule module(FakeFiscalModule::Type::qpos);
    const Product choy = stockedProduct("c", "Choy", 5000, 100), kofe = stockedProduct("k", "Kofe", 12000, 100);
    const Place t1 = namedPlace("t1", "1");
    const QString lastSync = DateTime::fromQDateTime(QDateTime::currentDateTime().addDays(-3)).toIso8601();
    const Json tillSettings{{"pincode", "9999"},
                            {"useFiscal", true},
                            {"fiscalType", "qpos"},
                            {"fiscalDriveUrl", module.baseUrl().toStdString()},
                            {"lastOfdSyncTime", lastSync.toStdString()},
                            {"canCahierDecrease", true},
                            {"firstDecrease", false}};
    test::MainTillProcess till(Json{{"settings", tillSettings},
                                    {"employees", Json::array({terminalCashier().toJson()})},
                                    {"products", Json::array({choy.toJson(), kofe.toJson()})},
                                    {"places", Json::array({t1.toJson()})}});
    ASSERT_TRUE(till.start()) << till.output().constData();
    AppModel terminal = settings();
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    terminal.localServerPort = till.port();
    saveSettings(terminal);
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), till.port(), QStringLiteral("4321"));
    globalContainer().invalidate(productsProvider);
    globalContainer().invalidate(placesProvider);
    globalContainer().invalidate(canCloseWaiterProvider);
    roadStoredAt(t1, {roadLine(choy, 1)});
    // The place's order as this main till keeps it (not as an earlier test left the cell).
    awaitTask(OrderTaking::refreshPlaceOrder(QStringLiteral("t1")));
    login("Dilnoza", "Kassir");
    useTranslationsForScreenshots();
    navigator->resize(390, 844);
    OrderItemsPage* panel = openMenu(t1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && panel->model()->rowCount() == 1; }));
    ASSERT_TRUE(panel->paymentLines().isEmpty());
    // This cashier may take saved lines down here (read when the page opened).
    ASSERT_TRUE(waitUntil([&] { return panel->model()->row(0).showDelete; }));

    // A coffee tapped on; the guest pays the 17,000 by card.
    click(find(QStringLiteral("productMenuButton")));
    OrderHalfPage* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<OrderHalfPage*>(navigator->top() ? navigator->top()->content() : nullptr);
        return menu && menu->model()->rowCount() == 2;
    }));
    QSignalSpy taps(menu, &OrderHalfPage::tileTapHandled);
    clickCell(menu->findChild<TileGridView*>(QStringLiteral("productGrid")), rowOf(menu, "k"));
    ASSERT_TRUE(waitUntil([&] { return taps.count() == 1; }));
    dismissToasts();
    click(find(QStringLiteral("productMenuBack")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage" && panel->model()->rowCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return panelTotal(panel).startsWith(QStringLiteral("17 000")); }))
        << panelTotal(panel).toStdString();
    click(find(QStringLiteral("paymentTile")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderPaymentScreen"; }));
    // The sheet has come up under the finger.
    test::waitForRouteTransitions(navigator, 5000);
    ASSERT_TRUE(waitUntil([&] {
        QWidget* field = find(QStringLiteral("paymentTypeField"));
        return field && field->isVisible();
    })) << panel->paymentLines().size();
    click(find(QStringLiteral("paymentTypeField")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }));
    click(find(QStringLiteral("popupItem1")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) == nullptr; }));
    click(find(QStringLiteral("paymentAddButton")));
    click(find(QStringLiteral("paymentSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 2 && panel->paymentLines().size() == 1; }))
        << panel->model()->rowCount();
    dismissToasts();

    QWidget* close = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
    click(close);
    const QString refused = appText(QStringLiteral("mainTillCloseRefused"));
    QString shown;
    ASSERT_TRUE(waitUntil([&] {
        for (const QString& t : toasts())
            if (t.startsWith(refused))
                shown = t;
        return !shown.isEmpty();
    }, 10000)) << toasts().join('|').toStdString() << " on " << topRoute().toStdString();
    // The main till's own words follow.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("48 soatdan ortiq OFD bilan aloqa yo'q. Sinxronlashni amalga oshiring.")))
        << shown.toStdString();
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    // The coffee is stored, with the card payment; nothing was sold.
    EXPECT_EQ(openAt(till, "t1"), "Choy x1, Kofe x1");
    EXPECT_TRUE(salesAt(till, "t1").isEmpty());
    EXPECT_TRUE(till.dump()["incomes"].empty());
    EXPECT_TRUE(module.receipts.isEmpty());
    // The panel shows the bill as stored: its lines saved, its payment on the tile.
    ASSERT_TRUE(waitUntil([&] {
        return panel->model()->rowCount() == 2 && panel->paymentLines().size() == 1
               && find(QStringLiteral("paymentTile"))->findChild<QWidget*>(QStringLiteral("tileRemove"));
    })) << panel->paymentLines().size();
    ASSERT_TRUE(waitUntil([&] {
        return panel->openOrder() && panel->openOrder()->products.size() == 2 && !panel->model()->row(0).changed
               && !panel->model()->row(1).changed;
    })) << (panel->openOrder() ? panel->openOrder()->products.size() : 0) << " " << panel->model()->row(1).changed;
    EXPECT_EQ(panel->paymentLines().first().name, QStringLiteral("card"));
    EXPECT_EQ(panel->paymentLines().first().percent, 17000);
    EXPECT_EQ(OrderTaking::draftLinesOf("t1").size(), 2);
    grabWidgetToPng(navigator, QStringLiteral("close_refused_by_main_till_390x844"));
    std::printf("refused close: the cashier read \"%s\"; stored [%s]; sales [%s]; receipts %d\n", qPrintable(shown),
                qPrintable(openAt(till, "t1")), qPrintable(salesAt(till, "t1").join(", ")),
                int(module.receipts.size()));
}

// On a phone-size terminal a saved line taken down asks the reason the main
// till's own panel asks, and sends it: the main till records the cashier
// and that reason, never a cancellation "of another device".
TEST_F(OrderRoadTest, ASavedLineTakenDownOnATerminalIsRecordedWithItsCashierAndReason)
{
    const Product shorva = stockedProduct("s", "Sho'rva", 9500, 100);
    const Place t1 = namedPlace("t1", "1");
    const QStringList reasons{QStringLiteral("Mijoz voz kechdi"), QStringLiteral("Xato kiritildi")};
    const Json tillSettings{{"pincode", "9999"},
                            {"canCahierDecrease", true},
                            {"cancelReasons", Json::array({reasons[0].toStdString(), reasons[1].toStdString()})},
                            {"firstDecrease", false}};
    test::MainTillProcess till(Json{{"settings", tillSettings},
                                    {"employees", Json::array({terminalCashier().toJson()})},
                                    {"products", Json::array({shorva.toJson()})},
                                    {"places", Json::array({t1.toJson()})}});
    ASSERT_TRUE(till.start()) << till.output().constData();
    AppModel terminal = settings();
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    terminal.localServerPort = till.port();
    // The main till's reasons, as its channel hands its presets to a terminal.
    terminal.cancelReasons = reasons;
    saveSettings(terminal);
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), till.port(), QStringLiteral("4321"));
    globalContainer().invalidate(productsProvider);
    globalContainer().invalidate(placesProvider);
    // What this main till lets its cashiers do, read afresh.
    globalContainer().invalidate(canCloseWaiterProvider);
    OrderItem two = roadLine(shorva, 2);
    roadStoredAt(t1, {two});
    awaitTask(OrderTaking::refreshPlaceOrder(QStringLiteral("t1")));
    login("Dilnoza", "Kassir");
    useTranslationsForScreenshots();
    navigator->resize(390, 844);
    OrderItemsPage* panel = openMenu(t1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return panel->openOrder().has_value() && panel->model()->rowCount() == 1 && panel->lines()
               && panel->lines()->lineDelegate()->look() == OrderLineLook::phone;
    }));
    // The main till lets its cashiers take lines down (read when the page opened).
    ASSERT_TRUE(waitUntil([&] { return panel->model()->row(0).showDelete; }));

    // The phone card's "-1" on the saved Sho'rva x2.
    const QRect minus = panel->lines()->lineDelegate()->partRect(panel->lines()->cardRect(0), panel->model()->row(0),
                                                                 OrderLinePart::minusOne);
    ASSERT_FALSE(minus.isEmpty());
    click(panel->lines()->viewport(), minus.center());
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "CancelReasonDialog"; })) << toasts().join('|').toStdString();
    // The dialog fits the phone's screen, its buttons whole.
    QWidget* dialog = find(QStringLiteral("cancelReasonDialog"));
    ASSERT_NE(dialog, nullptr);
    test::waitForRouteTransitions(navigator, 5000);
    for (QWidget* part : {dialog, find(QStringLiteral("confirmButton")), find(QStringLiteral("reasonChip1"))}) {
        ASSERT_NE(part, nullptr);
        const QRect at(part->mapTo(navigator, QPoint(0, 0)), part->size());
        EXPECT_TRUE(navigator->rect().contains(at)) << part->objectName().toStdString() << " at " << at.x() << ","
                                                   << at.y() << " " << at.width() << "x" << at.height();
    }
    grabWidgetToPng(navigator, QStringLiteral("terminal_decrease_reason_390x844"));
    click(find(QStringLiteral("reasonChip1")));
    click(find(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return openAt(till, "t1") == QStringLiteral("Sho'rva x1"); }, 10000))
        << openAt(till, "t1").toStdString() << " " << toasts().join('|').toStdString();
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage" && draftAmount("t1", "s") == 1; }));

    QStringList recorded;
    const Json dump = till.dump();
    for (const Json& c : dump["cancellations"])
        recorded << QStringLiteral("%1 x%2 %3 (%4): %5")
                        .arg(json::stringOr(c, "productName"), QString::number(c["amount"].get<double>()),
                             json::stringOr(c, "employeeName"), json::stringOr(c, "employeeRole"),
                             json::stringOr(c, "reason"));
    EXPECT_EQ(recorded, QStringList({QStringLiteral("Sho'rva x1 Dilnoza (Kassir): Xato kiritildi")}));
    std::printf("terminal decrease recorded on the main till: %s\n", qPrintable(recorded.join(" | ")));
}

// A phone-size terminal's list of open orders: one card across the screen
// (not three slivers), each with its order's sum as the main till keeps it,
// its texts whole, light and dark.
TEST_F(OrderRoadTest, ATerminalsOrderCardsOnAPhoneAreWholeAndShowTheirSums)
{
    const Product shorva = stockedProduct("s", "Sho'rva", 9500, 100), choy = stockedProduct("c", "Choy", 5000, 100);
    const Place t1 = namedPlace("t1", "1"), t2 = namedPlace("t2", "2");
    test::MainTillProcess till(Json{{"settings", Json{{"pincode", "9999"}, {"firstDecrease", false}}},
                                    {"employees", Json::array({terminalCashier().toJson()})},
                                    {"products", Json::array({shorva.toJson(), choy.toJson()})},
                                    {"places", Json::array({t1.toJson(), t2.toJson()})}});
    ASSERT_TRUE(till.start()) << till.output().constData();
    AppModel terminal = settings();
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    terminal.localServerPort = till.port();
    saveSettings(terminal);
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), till.port(), QStringLiteral("4321"));
    globalContainer().invalidate(productsProvider);
    globalContainer().invalidate(placesProvider);
    OrderItem atT2 = roadLine(choy, 3);
    atT2.placeId = QStringLiteral("t2");
    roadStoredAt(t1, {roadLine(shorva, 2)});
    roadStoredAt(t2, {atT2});
    login("Dilnoza", "Kassir");
    useTranslationsForScreenshots();
    navigator->resize(390, 844);

    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        AppModel look = settings();
        look.isDark = dark;
        saveSettings(look);
        auto* page = new OrderRemotePage;
        AppRouter::open(navigator, page);
        QList<OrderCard*> cards;
        ASSERT_TRUE(waitUntil([&] {
            cards = page->findChildren<OrderCard*>();
            return cards.size() == 2 && cards[0]->isVisible() && cards[1]->isVisible();
        }, 10000)) << cards.size();
        QStringList sums;
        for (OrderCard* card : cards) {
            SCOPED_TRACE(card->order().place.name.toStdString());
            auto* total = card->findChild<QLabel*>(QStringLiteral("orderCardTotal"));
            ASSERT_NE(total, nullptr);
            sums << card->order().place.id + QLatin1Char(' ') + total->text();
            // Across the screen, and no text cut.
            EXPECT_GE(card->width(), 300) << card->width();
            EXPECT_GE(total->width(), total->sizeHint().width());
            for (const char* name : {"orderCardEmployee", "orderCardPlace"}) {
                auto* label = card->findChild<QLabel*>(QString::fromLatin1(name));
                ASSERT_NE(label, nullptr);
                EXPECT_FALSE(label->text().endsWith(QChar(0x2026))) << name << " " << label->text().toStdString();
            }
        }
        sums.sort();
        EXPECT_EQ(sums, QStringList({QStringLiteral("t1 19 000 UZS"), QStringLiteral("t2 15 000 UZS")}));
        grabWidgetToPng(navigator, dark ? QStringLiteral("terminal_order_cards_390x844_dark")
                                        : QStringLiteral("terminal_order_cards_390x844"));
        std::printf("terminal order cards (%s): width %d, sums [%s]\n", dark ? "dark" : "light", cards[0]->width(),
                    qPrintable(sums.join(", ")));
    }
}

// A phone-size terminal whose event channel is refused (plain requests still
// pass) shows Stol 1 and Stol 2 as it read them, Sho'rva x1 each; the main
// till sells both meanwhile. On Stol 1 the cashier taps "+1" and "Saqlash";
// on Stol 2 "Yopish" as the stale panel stands. Each table is sold once: the
// terminal shows each sale, drops what it sold, and only the soup added on
// Stol 1 stays there, unsaved, for the cashier to decide.
TEST_F(OrderRoadTest, AStalePanelWithItsChannelDownNeverSellsATableTwice)
{
    const Product shorva = stockedProduct("s", "Sho'rva", 9500, 100);
    const Place t1 = namedPlace("t1", "1"), t2 = namedPlace("t2", "2");
    test::MainTillProcess till(Json{{"settings", Json{{"pincode", "9999"}, {"firstDecrease", false}}},
                                    {"employees", Json::array({terminalCashier().toJson()})},
                                    {"products", Json::array({shorva.toJson()})},
                                    {"places", Json::array({t1.toJson(), t2.toJson()})}});
    ASSERT_TRUE(till.start()) << till.output().constData();
    // The terminal finds the channel on the port after the requests' one:
    // a proxy on each, so that the test can refuse the channel alone.
    const quint16 port = test::freePortPair();
    ASSERT_NE(port, 0);
    test::LoopbackProxy requests(till.port(), port);
    test::LoopbackProxy channel(till.wsPort(), quint16(port + 1));
    ASSERT_TRUE(requests.isListening() && channel.isListening());
    AppModel terminal = settings();
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    terminal.localServerPort = port;
    saveSettings(terminal);
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), port, QStringLiteral("4321"));
    globalContainer().invalidate(productsProvider);
    globalContainer().invalidate(placesProvider);
    OrderItem atT2 = roadLine(shorva, 1);
    atT2.placeId = QStringLiteral("t2");
    roadStoredAt(t1, {roadLine(shorva, 1)});
    roadStoredAt(t2, {atT2});
    for (const char* id : {"t1", "t2"})
        awaitTask(OrderTaking::refreshPlaceOrder(QString::fromLatin1(id)));
    WsClientService link(WsClientService::Options{.connectTimeoutMs = 2000});
    awaitTask(link.start(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(link.isConnected());
    login("Dilnoza", "Kassir");
    useTranslationsForScreenshots();
    navigator->resize(390, 844);
    // Both tables read while the channel was up.
    OrderItemsPage* panel = openMenu(t2);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && panel->model()->rowCount() == 1; }));
    panel = openMenu(t1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && panel->model()->rowCount() == 1; }));

    // The channel is refused; the main till sells both tables.
    channel.setRefusing(true);
    ASSERT_TRUE(waitUntil([&] { return !link.isConnected(); }));
    for (const QString placeId : {QStringLiteral("t1"), QStringLiteral("t2")}) {
        std::optional<Order> open = awaitTask(OrderDatabase().getPlaceOrder(placeId));
        ASSERT_TRUE(open);
        open->expectedUpdatedDate = open->updatedDate;
        open->status = QStringLiteral("completed");
        awaitTask(OrderDatabase().closePlaceOrder(*open, placeId, SaveOrderOptions()));
    }
    ASSERT_EQ(salesAt(till, "t1"), QStringList({QStringLiteral("Sho'rva x1 = 9500")}));
    ASSERT_EQ(salesAt(till, "t2"), QStringList({QStringLiteral("Sho'rva x1 = 9500")}));
    waitUntil([] { return false; }, 300);
    ASSERT_EQ(draftAmount("t1", "s"), 1) << "the panel heard of the sale";

    const auto toastHas = [&](const QString& text) {
        return waitUntil([&] {
            for (const QString& t : toasts())
                if (t.startsWith(appText(QStringLiteral("closeSoldBefore"))) && t.contains(text))
                    return true;
            return false;
        }, 10000);
    };

    // Stol 1: "+1", "Saqlash".
    const QRect plus = panel->lines()->lineDelegate()->partRect(panel->lines()->cardRect(0), panel->model()->row(0),
                                                                OrderLinePart::plus);
    ASSERT_FALSE(plus.isEmpty());
    click(panel->lines()->viewport(), plus.center());
    ASSERT_TRUE(waitUntil([&] { return draftAmount("t1", "s") == 2; }));
    QWidget* save = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (save = find(QStringLiteral("panelSaveButton"))) && save->isVisible(); }));
    click(save);
    EXPECT_TRUE(toastHas(QStringLiteral("Sho'rva x1"))) << toasts().join('|').toStdString();
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage" && draftAmount("t1", "s") == 1; }))
        << draftAmount("t1", "s");
    const QStringList shownAtT1 = toasts();
    grabWidgetToPng(navigator, QStringLiteral("stale_panel_save_after_sale_390x844"));
    EXPECT_FALSE(OrderTaking::container().notifier(orderSetProvider)->isPlaceSaved("t1"));
    EXPECT_EQ(salesAt(till, "t1"), QStringList({QStringLiteral("Sho'rva x1 = 9500")}));
    EXPECT_EQ(openAt(till, "t1"), QStringLiteral("-"));
    dismissToasts();

    // Stol 2: "Yopish" on the panel as it stands.
    panel = openMenu(t2);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));
    ASSERT_EQ(draftAmount("t2", "s"), 1);
    QWidget* close = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
    requests.seen.clear();
    click(close);
    EXPECT_TRUE(toastHas(QStringLiteral("Sho'rva x1"))) << toasts().join('|').toStdString() << " "
                                                       << requests.seen.join(' ').constData();
    ASSERT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf("t2").isEmpty(); }));
    EXPECT_EQ(salesAt(till, "t2"), QStringList({QStringLiteral("Sho'rva x1 = 9500")}));
    EXPECT_EQ(openAt(till, "t2"), QStringLiteral("-"));
    EXPECT_EQ(till.dump()["incomes"].size(), 2u);
    EXPECT_FALSE(link.isConnected());
    std::printf("channel down: Stol 1 sales [%s], shown \"%s\", left on the panel %g unsaved; Stol 2 sales [%s], "
                "shown \"%s\"; incomes %d\n",
                qPrintable(salesAt(till, "t1").join(", ")), qPrintable(shownAtT1.join(" | ")), draftAmount("t1", "s"),
                qPrintable(salesAt(till, "t2").join(", ")), qPrintable(toasts().join(" | ")),
                int(till.dump()["incomes"].size()));
}

// A phone-size terminal whose channel is down shows Stol 1 as it read it,
// Sho'rva x1 saved; another device deletes that order meanwhile. The
// cashier's "Yopish" is refused and she is told the new state is shown: at
// that moment the deleted line is gone from her panel, and nothing is sold.
TEST_F(OrderRoadTest, AStalePanelShowsADeletedOrderGoneAsSoonAsItSaysSo)
{
    const Product shorva = stockedProduct("s", "Sho'rva", 9500, 100);
    const Place t1 = namedPlace("t1", "1");
    // The cashier may clear a saved bill: the deletion below is hers.
    test::MainTillProcess till(
        Json{{"settings", Json{{"pincode", "9999"}, {"firstDecrease", false}, {"canCahierDecrease", true}}},
             {"employees", Json::array({terminalCashier().toJson()})},
             {"products", Json::array({shorva.toJson()})},
             {"places", Json::array({t1.toJson()})}});
    ASSERT_TRUE(till.start()) << till.output().constData();
    const quint16 port = test::freePortPair();
    ASSERT_NE(port, 0);
    test::LoopbackProxy requests(till.port(), port);
    test::LoopbackProxy channel(till.wsPort(), quint16(port + 1));
    ASSERT_TRUE(requests.isListening() && channel.isListening());
    AppModel terminal = settings();
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    terminal.localServerPort = port;
    saveSettings(terminal);
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), port, QStringLiteral("4321"));
    globalContainer().invalidate(productsProvider);
    globalContainer().invalidate(placesProvider);
    roadStoredAt(t1, {roadLine(shorva, 1)});
    awaitTask(OrderTaking::refreshPlaceOrder(QStringLiteral("t1")));
    WsClientService link(WsClientService::Options{.connectTimeoutMs = 2000});
    awaitTask(link.start(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(link.isConnected());
    login("Dilnoza", "Kassir");
    navigator->resize(390, 844);
    OrderItemsPage* panel = openMenu(t1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && panel->model()->rowCount() == 1; }));

    // The channel is refused; the order is deleted on the main till.
    channel.setRefusing(true);
    ASSERT_TRUE(waitUntil([&] { return !link.isConnected(); }));
    awaitTask(OrderDatabase().deletePlaceOrder(QStringLiteral("t1")));
    ASSERT_EQ(openAt(till, "t1"), QStringLiteral("-"));
    waitUntil([] { return false; }, 300);
    ASSERT_EQ(draftAmount("t1", "s"), 1) << "the panel heard of the deletion";

    // One "Yopish": refused, and the panel shows the stored state at once.
    QWidget* close = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
    click(close);
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(CloseTexts::conflict()); }, 10000))
        << toasts().join('|').toStdString();
    EXPECT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf("t1").isEmpty(); }, 30000))
        << "the deleted line stayed on the panel: " << draftAmount("t1", "s");
    EXPECT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 0; }, 30000));
    grabWidgetToPng(navigator, QStringLiteral("stale_panel_deleted_order_390x844"));
    EXPECT_TRUE(salesAt(till, "t1").isEmpty());
    EXPECT_EQ(openAt(till, "t1"), QStringLiteral("-"));
}

// A waiter's device adds Cola to the bill the cashier's panel shows. Her
// "Yopish" lands 100, 200 or 400 ms after the panel showed the new bill: the
// tap says the bill changed and sells nothing; her next tap, the new bill
// having stood half a second, sells it at the total shown, receipt and all.
// On the main till at desk and phone widths, and on a terminal whose panel
// hears of the line through its channel.
TEST_F(OrderRoadTest, YopishRightAfterAnotherDevicesLineSellsOnlyTheBillShown)
{
    struct Case {
        const char* name;
        QSize size;
        bool terminal;
    };
    const QList<Case> cases{{"main till desk", QSize(1280, 800), false},
                            {"main till phone", QSize(390, 844), false},
                            {"terminal phone", QSize(390, 844), true},
                            {"terminal desk", QSize(1280, 800), true}};
    const Product manti = stockedProduct("m", "Manti", 32000, 100), cola = stockedProduct("k", "Cola", 12000, 100);
    const auto lineAt = [](const Product& product, double amount, const QString& placeId) {
        OrderItem l = roadLine(product, amount);
        l.placeId = placeId;
        return l;
    };
    // The till's own order views follow its order changes, as in the program.
    installOrderRefresh(globalContainer());
    struct Restore {
        ~Restore()
        {
            OrderSyncService::instance().setRefreshHook({});
            OrderViews::setProcess(nullptr);
        }
    } restore;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        FakeFiscalModule module(FakeFiscalModule::Type::rahmat);
        QList<Place> places;
        for (int i = 1; i <= 3; ++i)
            places << namedPlace(QStringLiteral("r%1t%2").arg(round).arg(i), QString::number(i));
        TerminalRig rig;
        std::unique_ptr<test::MainTillProcess>& till = rig.till;
        if (c.terminal) {
            Json placesJson = Json::array();
            for (const Place& p : places)
                placesJson.push_back(p.toJson());
            const Json tillSettings{{"pincode", "9999"},
                                    {"useFiscal", true},
                                    {"fiscalType", "rahmat"},
                                    {"fiscalDriveUrl", module.baseUrl().toStdString()},
                                    {"firstDecrease", false}};
            startTerminal(rig,
                Json{{"settings", tillSettings},
                     {"employees", Json::array({terminalCashier().toJson()})},
                     {"products", Json::array({manti.toJson(), cola.toJson()})},
                     {"places", placesJson}});
            ASSERT_FALSE(HasFatalFailure());
        } else {
            AppModel model = settings();
            model.apiUrl.reset();
            model.useFiscal = true;
            model.fiscalType = QStringLiteral("rahmat");
            model.fiscalDriveUrl = module.baseUrl();
            saveSettings(model);
            storeProducts({manti, cola});
            awaitTask(seedPlaces(places));
            OrderSyncService::instance().setRefreshHook([](QStringList ids) {
                return OrderViewRefresh::refreshPlaces(std::move(ids), OrderViewRefresh::Side::till,
                                                       OrderViews::process(), OrderViewRefresh::defaultReader());
            });
        }
        globalContainer().invalidate(productsProvider);
        globalContainer().invalidate(placesProvider);
        login("Dilnoza", "Kassir");
        navigator->resize(c.size);
        ManualSteadyClock clock;

        const QList<int> delays{100, 200, 400};
        for (int i = 0; i < delays.size(); ++i) {
            const int delay = delays[i];
            SCOPED_TRACE(delay);
            const Place& place = places[i];
            const Order read = roadStoredAt(place, {lineAt(manti, 2, place.id)});
            OrderItemsPage* panel = openMenu(place);
            ASSERT_NE(panel, nullptr);
            QWidget* close = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                return panel->openOrder().has_value() && panel->model()->rowCount() == 1 && panel->summary()
                       && (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible();
            }));
            const double seen = panel->summary()->totals().total;
            ASSERT_EQ(seen, 64000);
            const QPoint closeBefore = close->mapTo(close->window(), close->rect().center());

            // The waiter's device: Cola on the same bill.
            Order added = read;
            added.expectedUpdatedDate = read.updatedDate;
            added.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
            added.products.append(lineAt(cola, 1, place.id));
            awaitTask(OrderDatabase().updatePlaceOrder(added, std::nullopt, place.id));
            ASSERT_TRUE(waitUntil([&] {
                return panel->model()->rowCount() == 2 && panel->summary()
                       && panel->summary()->totals().total == 76000;
            }, 10000));
            const qint64 shownAt = panel->billShownAt();
            ASSERT_GT(shownAt, 0) << "the panel counted the change";

            // The tap 100/200/400 ms after the panel showed the new bill.
            clock.setTo(shownAt + delay);
            ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
            const QPoint closeAfter = close->mapTo(close->window(), close->rect().center());
            EXPECT_EQ(closeAfter, closeBefore);
            click(close);
            ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("billChanged"))); }))
                << toasts().join('|').toStdString();
            waitUntil([] { return false; }, 100);
            EXPECT_TRUE(module.receipts.isEmpty());
            const std::optional<Order> stillOpen = awaitTask(OrderDatabase().getPlaceOrder(place.id));
            ASSERT_TRUE(stillOpen.has_value()) << "sold on the first tap";
            EXPECT_EQ(stillOpen->status, QStringLiteral("opened"));
            EXPECT_EQ(panel->summary()->totals().total, 76000);
            const QString firstTap = toasts().join(QStringLiteral(" | "));
            dismissToasts();

            // The next tap, the new bill shown for more than half a second.
            clock.setTo(shownAt + OrderItemsPage::billSeenMs + 100);
            ASSERT_TRUE(waitUntil([&] { return (close = find(QStringLiteral("panelCloseButton"))) && close->isVisible(); }));
            click(close);
            std::optional<Order> sold;
            ASSERT_TRUE(waitUntil([&] {
                if (till) {
                    const Json dump = till->dump();
                    for (const Json& j : dump["orders"])
                        if (j["place"]["id"] == place.id.toStdString() && j.value("closed", false))
                            sold = Order::fromJson(j);
                    return sold.has_value();
                }
                sold = OrderDatabase().getOrderById(read.id);
                return sold && sold->status == QStringLiteral("completed");
            }, 30000)) << toasts().join('|').toStdString();
            ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
            EXPECT_EQ(sold->price, 76000);
            ASSERT_EQ(module.receipts.size(), 1);
            EXPECT_EQ(module.receipts.first().sum, 76000 * 100);
            std::printf("%s, %d ms: shown %.0f then %.0f; tap %d ms after the change: \"%s\", nothing sold; "
                        "tap %d ms after: sold %.0f, receipt %lld; close at (%d,%d) before and (%d,%d) after\n",
                        c.name, delay, seen, 76000.0, delay, qPrintable(firstTap),
                        OrderItemsPage::billSeenMs + 100, sold->price,
                        static_cast<long long>(module.receipts.first().sum / 100), closeBefore.x(), closeBefore.y(),
                        closeAfter.x(), closeAfter.y());
            if (i == 0)
                grabWidgetToPng(navigator, QStringLiteral("bill_changed_%1_%2").arg(c.terminal ? "terminal" : "till").arg(c.size.width()));
            dismissToasts();
            module.receipts.clear();
        }
    }
}

// The cashier's own discount is being stored on a terminal when another
// device's line comes by the channel (the main till holds the discount's
// write meanwhile). The line is a change from outside: "To'lov turi" tapped
// at once shows the bill and says it changed, a tap half a second later
// opens the payments. A discount stored with no line from elsewhere, on a
// terminal or the main till, is the cashier's own: the tap at once opens
// them.
TEST_F(OrderRoadTest, ALineThatComesWhileTheDiscountIsStoredIsTimedAsAChangeFromOutside)
{
    struct Case {
        const char* name;
        bool terminal;
        bool lineFromOutside;
        QSize size;
    };
    const QList<Case> cases{{"main till, the discount alone", false, false, QSize(1280, 800)},
                            {"terminal, the line by the channel while the write is held", true, true, QSize(390, 844)},
                            {"terminal, the discount alone", true, false, QSize(390, 844)}};
    const Product manti = stockedProduct("m", "Manti", 32000, 100), cola = stockedProduct("k", "Cola", 12000, 100);
    const auto lineAt = [](const Product& product, double amount, const QString& placeId) {
        OrderItem l = roadLine(product, amount);
        l.placeId = placeId;
        return l;
    };
    installOrderRefresh(globalContainer());
    struct Restore {
        ~Restore()
        {
            OrderSyncService::instance().setRefreshHook({});
            OrderViews::setProcess(nullptr);
        }
    } restore;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const Place place = namedPlace(QStringLiteral("w%1").arg(round), QString::number(round));
        TerminalRig rig;
        std::unique_ptr<test::LoopbackProxy>& requests = rig.requests;
        if (c.terminal) {
            const Json tillSettings{{"pincode", "9999"}, {"firstDecrease", false}};
            startTerminal(rig,
                Json{{"settings", tillSettings},
                     {"employees", Json::array({terminalCashier().toJson()})},
                     {"products", Json::array({manti.toJson(), cola.toJson()})},
                     {"places", Json::array({place.toJson()})}});
            ASSERT_FALSE(HasFatalFailure());
        } else {
            AppModel model = settings();
            model.apiUrl.reset();
            saveSettings(model);
            storeProducts({manti, cola});
            awaitTask(seedPlaces({place}));
            OrderSyncService::instance().setRefreshHook([](QStringList ids) {
                return OrderViewRefresh::refreshPlaces(std::move(ids), OrderViewRefresh::Side::till,
                                                       OrderViews::process(), OrderViewRefresh::defaultReader());
            });
        }
        globalContainer().invalidate(productsProvider);
        globalContainer().invalidate(placesProvider);
        login("Dilnoza", "Kassir");
        navigator->resize(c.size);
        ManualSteadyClock clock;

        const Order read = roadStoredAt(place, {lineAt(manti, 2, place.id)});
        OrderItemsPage* panel = openMenu(place);
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(waitUntil([&] {
            return panel->openOrder().has_value() && panel->model()->rowCount() == 1 && panel->summary()
                   && panel->summary()->totals().total == 64000 && find(QStringLiteral("paymentTile"));
        }));
        const qint64 before = panel->billShownAt();

        const auto addCola = [&] {
            Order added = *awaitTask(OrderDatabase().getPlaceOrder(place.id));
            added.expectedUpdatedDate = added.updatedDate;
            added.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
            added.products.append(lineAt(cola, 1, place.id));
            awaitTask(OrderDatabase().updatePlaceOrder(added, std::nullopt, place.id));
        };
        if (c.terminal)
            requests->holdRequests("PUT /api/v2/order/" + place.id.toUtf8());

        // 10 % off, typed on the sheet's keypad.
        click(find(QStringLiteral("othersTile")));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }));
        click(find(QStringLiteral("popupItem2")));
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderDiscountFee"; }));
        for (int i = 0; i < 4; ++i)
            click(find(QStringLiteral("discountKey_backspace")));
        for (QChar d : QStringLiteral("10"))
            click(find(QStringLiteral("discountKey_") + d));
        click(find(QStringLiteral("discountSave")));

        if (c.terminal) {
            ASSERT_TRUE(waitUntil([&] { return requests->heldRequests() == 1; }, 10000));
            requests->holdNoMore();
            if (c.lineFromOutside) {
                // The waiter's device, while the discount waits at the main
                // till: the panel shows the line by the channel.
                addCola();
                ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 2; }, 10000));
            }
            requests->releaseRequests();
        }
        // The bill as stored: the discount off the lines, Cola's included.
        const double undiscounted = c.lineFromOutside ? 76000 : 64000;
        ASSERT_TRUE(waitUntil([&] {
            return topRoute() == "MenuPage" && panel->openOrder() && panel->openOrder()->discountValue == 10.0
                   && panel->model()->rowCount() == (c.lineFromOutside ? 2 : 1) && panel->summary()
                   && panel->summary()->totals().total < undiscounted;
        }, 15000)) << (panel->summary() ? panel->summary()->totals().total : -1);
        dismissToasts();
        const qint64 shownAt = panel->billShownAt();
        if (!c.lineFromOutside) {
            EXPECT_EQ(shownAt, before) << "the cashier's own discount was timed";
        } else {
            ASSERT_GT(shownAt, before) << "the line was not timed";
            clock.setTo(shownAt + 100);
        }

        QWidget* payment = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (payment = find(QStringLiteral("paymentTile"))) && payment->isVisible(); }));
        // The tiles take presses again (a tile that moved waits).
        waitUntil([&] { return !payment->testAttribute(Qt::WA_TransparentForMouseEvents); });
        click(payment);
        if (c.lineFromOutside) {
            ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("billChanged"))); }))
                << toasts().join('|').toStdString();
            EXPECT_EQ(topRoute(), "MenuPage");
            dismissToasts();
            clock.setTo(shownAt + OrderItemsPage::billSeenMs + 100);
            ASSERT_TRUE(waitUntil([&] { return (payment = find(QStringLiteral("paymentTile"))) && payment->isVisible(); }));
            click(payment);
        }
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "OrderPaymentScreen"; })) << toasts().join('|').toStdString();
        EXPECT_FALSE(toasts().contains(appText(QStringLiteral("billChanged"))));
        AppRouter::close(navigator->top()->content());
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
        dismissToasts();
    }
}

// The catalogue raises the prices of Manti and Cola while a bill is shown.
// A line not saved yet follows the catalogue (a line saved keeps the price
// it was stored at); the bill changed from outside: "Yopish" tapped at once
// shows it and says so, nothing sold; a tap half a second later sells the
// bill as shown, at the new price. On a terminal the owner changes the
// prices on its main till, and the terminal hears of them with the next
// order event of its channel (a waiter's bill at another table); the main
// till stores the sale at the prices the terminal showed.
TEST_F(OrderRoadTest, APriceTheCatalogueChangesUnderTheBillIsShownBeforeTheCloseSellsIt)
{
    struct Case {
        const char* name;
        bool saved; // Manti stored on the bill, Cola added on top
        bool terminal;
        QSize size;
        double before, after;
    };
    const QList<Case> cases{{"a counter sale", false, false, QSize(1280, 800), 76000, 94000},
                            {"a saved bill with a line on top", true, false, QSize(390, 844), 76000, 82000},
                            {"a terminal's counter sale", false, true, QSize(390, 844), 76000, 94000},
                            {"a terminal's saved bill with a line on top", true, true, QSize(1280, 800), 76000, 82000}};
    const Product manti = stockedProduct("m", "Manti", 32000, 100), cola = stockedProduct("k", "Cola", 12000, 100);
    Product dearManti = manti, dearCola = cola;
    dearManti.price = 38000;
    dearCola.price = 18000;
    struct Restore {
        ~Restore()
        {
            OrderSyncService::instance().setRefreshHook({});
            OrderViews::setProcess(nullptr);
        }
    } restore;
    login("Dilnoza", "Kassir");
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const Place place = namedPlace(QStringLiteral("c%1").arg(round), QString::number(round));
        const Place otherTable = namedPlace(QStringLiteral("c%1w").arg(round), QStringLiteral("%1w").arg(round));
        TerminalRig rig;
        std::unique_ptr<test::MainTillProcess>& till = rig.till;
        if (c.terminal) {
            // The terminal's views follow its channel's events.
            installOrderRefresh(globalContainer());
            startTerminal(rig,
                Json{{"settings", Json{{"pincode", "9999"}, {"firstDecrease", false}}},
                     {"employees", Json::array({terminalCashier().toJson()})},
                     {"products", Json::array({manti.toJson(), cola.toJson()})},
                     {"places", Json::array({place.toJson(), otherTable.toJson()})}});
            ASSERT_FALSE(HasFatalFailure());
            globalContainer().invalidate(productsProvider);
        } else {
            storeProducts({manti, cola});
            awaitTask(seedPlaces({place}));
        }
        // The list the menu starts from is this till's (the last round's
        // dearer one is gone).
        for (const Product& p : awaitTask(globalContainer().future(productsProvider)))
            ASSERT_EQ(p.price, p.id == manti.id ? manti.price : cola.price) << p.name.toStdString();
        globalContainer().invalidate(placesProvider);
        navigator->resize(c.size);
        ManualSteadyClock clock;
        OrderItem mantiLine = roadLine(manti, 2);
        mantiLine.placeId = place.id;
        if (c.saved)
            roadStoredAt(place, {mantiLine});
        OrderItemsPage* panel = openMenu(place);
        ASSERT_NE(panel, nullptr);
        if (c.saved)
            ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && panel->model()->rowCount() == 1; }));
        else
            addLine(manti, 2, place.id, panel);
        addLine(cola, 1, place.id, panel);
        ASSERT_TRUE(waitUntil([&] {
            return panel->model()->rowCount() == 2 && panel->summary() && panel->summary()->totals().total == c.before;
        }));
        const qint64 before = panel->billShownAt();

        // The catalogue: both dearer.
        if (c.terminal) {
            // The owner's change on the main till, through its own route.
            for (const Product& p : {dearManti, dearCola}) {
                QNetworkAccessManager nam;
                nam.setProxy(QNetworkProxy::NoProxy);
                QNetworkRequest request{QUrl(QStringLiteral("http://127.0.0.1:%1/api/v2/products").arg(till->port()))};
                request.setRawHeader("pin", "9999");
                request.setRawHeader("Content-Type", "application/json");
                std::unique_ptr<QNetworkReply> reply(nam.post(request, json::dump(p.toJson())));
                ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
                ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100, 2)
                    << reply->readAll().constData();
            }
            // A waiter's bill at another table: its event reaches the
            // terminal, which reads the lists again.
            OrderItem waiters = roadLine(dearCola, 1);
            waiters.placeId = otherTable.id;
            roadStoredAt(otherTable, {waiters});
        } else {
            storeProducts({dearManti, dearCola});
        }
        ASSERT_TRUE(waitUntil([&] { return panel->summary() && panel->summary()->totals().total == c.after; }))
            << (panel->summary() ? panel->summary()->totals().total : -1);
        const qint64 shownAt = panel->billShownAt();
        ASSERT_GT(shownAt, before) << "the new prices were not timed";

        // The place's sale, as the till that sells it stores it.
        const auto soldHere = [&]() -> std::optional<Order> {
            if (till) {
                const Json dump = till->dump();
                for (const Json& j : dump["orders"])
                    if (j.value("closed", false) && j["place"]["id"] == place.id.toStdString())
                        return Order::fromJson(j);
                return std::nullopt;
            }
            for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
                if (o.closed && Order::fromIsar(o).place.id == place.id)
                    return Order::fromIsar(o);
            return std::nullopt;
        };

        clock.setTo(shownAt + 100);
        closeOnScreen();
        ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("billChanged"))); }))
            << toasts().join('|').toStdString();
        EXPECT_EQ(OrderTaking::draftLinesOf(place.id).size(), 2) << "sold on the first tap";
        EXPECT_FALSE(soldHere().has_value()) << "sold on the first tap";
        dismissToasts();

        clock.setTo(shownAt + OrderItemsPage::billSeenMs + 100);
        closeOnScreen();
        std::optional<Order> sold;
        ASSERT_TRUE(waitUntil([&] { return (sold = soldHere()).has_value(); })) << toasts().join('|').toStdString();
        ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
        EXPECT_EQ(sold->price, c.after);
        QStringList lines;
        for (const OrderItem& l : sold->products)
            lines << QStringLiteral("%1 %2 %3").arg(l.product.name).arg(l.amount).arg(l.product.price);
        lines.sort();
        EXPECT_EQ(lines, (QStringList{QStringLiteral("Cola 1 18000"),
                                      QStringLiteral("Manti 2 %1").arg(c.saved ? 32000 : 38000)}));
        EXPECT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf(place.id).isEmpty(); }));
        std::printf("%s: shown %.0f, the catalogue's prices shown %.0f; a tap 100 ms after: told, nothing sold; "
                    "a tap %d ms after: sold %.0f\n",
                    c.name, c.before, c.after, OrderItemsPage::billSeenMs + 100, sold->price);
        dismissToasts();
    }
}

// The till's own keyboards are on. A discount typed on the sheet's keypad, a
// fee typed on the on-screen keyboard, and a payment line added: a tap
// outside the sheet asks before dropping what was entered, as it asks for
// keys of a hardware keyboard; "keep" leaves the sheet with its input, and
// the sheet's own save then stores it.
TEST_F(OrderRoadTest, AnOutsideTapAsksBeforeDroppingInputFromTheTillsOwnKeyboards)
{
    VirtualKeyboardController::instance().setEnabled(true);
    struct Restore {
        ~Restore() { VirtualKeyboardController::instance().setEnabled(false); }
    } restore;
    const Product plov = stockedProduct("p", "Plov", 30000);
    storeProducts({plov});
    login("Boss", "Admin");
    navigator->resize(1280, 800);
    const Place t1 = namedPlace("t1", "1");
    roadStoredAt(t1, {roadLine(plov, 1)});
    OrderItemsPage* panel = openMenu(t1);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && find(QStringLiteral("othersTile")); }));

    struct Case {
        const char* sheet;
        std::function<void()> open;
        std::function<void()> enter;
        // What the sheet holds once entered.
        std::function<bool()> held;
    };
    const auto extras = [&](int item) {
        click(find(QStringLiteral("othersTile")));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }));
        click(find(QStringLiteral("popupItem%1").arg(item)));
    };
    const QList<Case> cases{
        {"OrderDiscountFee", [&] { extras(2); },
         [&] {
             click(find(QStringLiteral("discountKey_1")));
             click(find(QStringLiteral("discountKey_5")));
         },
         [&] { return find<AppTextField>(QStringLiteral("discountValueField"))->controller()->text() == "15"; }},
        {"OrderPercentFee", [&] { extras(1); },
         [&] {
             click(find(QStringLiteral("feeField")));
             QWidget* key = nullptr;
             ASSERT_TRUE(waitUntil([&] { return (key = find(QStringLiteral("key_7"))) != nullptr; }));
             click(key);
             click(find(QStringLiteral("keyboardHide")));
             ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("key_7")) == nullptr; }));
         },
         [&] { return find<AppTextField>(QStringLiteral("feeField"))->controller()->text() == "7"; }},
        {"OrderPaymentScreen",
         [&] {
             QWidget* tile = find(QStringLiteral("paymentTile"));
             ASSERT_TRUE(waitUntil([&] { return test::reaches(tile, tile->rect().center()); }));
             click(tile);
         },
         [&] {
             click(find(QStringLiteral("paymentTypeField")));
             ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }));
             click(find(QStringLiteral("popupItem1")));
             ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) == nullptr; }));
             click(find(QStringLiteral("paymentAddButton")));
         },
         [&] { return find(QStringLiteral("paymentLine0")) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        c.open();
        ASSERT_TRUE(waitUntil([&] { return topRoute() == c.sheet; })) << topRoute().toStdString();
        test::waitForRouteTransitions(navigator, 5000);
        c.enter();
        ASSERT_TRUE(c.held());
        // Beside the sheet, at the window's left.
        QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(40, 300));
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "QuestionDialog"; }))
            << "the sheet went without asking; the top route is " << topRoute().toStdString();
        click(find(QStringLiteral("questionNoButton")));
        ASSERT_TRUE(waitUntil([&] { return topRoute() == c.sheet; })) << topRoute().toStdString();
        EXPECT_TRUE(c.held());
        AppRouter::close(navigator->top()->content());
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
        test::waitForRouteTransitions(navigator, 5000);
    }
}
