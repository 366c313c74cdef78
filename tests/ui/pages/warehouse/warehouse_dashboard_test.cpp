// The warehouse keeper's dashboard on a terminal: the main till's lists
// read with the keeper's PIN, a purchase sent (200) or refused (500), and a
// logout that leaves no PIN; a purchase sent to a real main till in a
// process of its own, refused there for a PIN it does not take; and the purchase such a terminal sends, posted
// to a main till's real local server on loopback, moves the stock as a
// purchase made on the main till's own screen does and shows at once on
// that till's dashboard and purchase list.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "core/network/warehouse_api.h"
#include "providers/employee_provider.h"
#include "server/start.h"
#include "ui/pages/main_page.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"
#include "ui/pages/onboard_page.h"
#include "ui/screens/monitoring_screen/monitoring_card_screen.h"
#include "ui/pages/warehouse_pages/warehouse_dashboard_page.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/state_views.h"

#include "support/main_till_process.h"
#include "ui/support/window_click.h"
#include "support/terminal_session_scope.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>

using test::awaitTask;
using Answer = FakePeerServer::Answer;

namespace {

// Runs the warehouse keeper's dashboard as a terminal against either a fake main till with
// prepared answers or a seeded main till in its own process. Local ingredients, the logged-in
// keeper and the session PIN are set up first; a terminal session then points requests at the
// chosen till, and the base URL and warehouse cells are reset before a page opens, so that nothing
// read earlier is reused. The last two tests turn round and act as the main till, posting to a
// local server in this process and checking its stock and open pages. Session, PIN and base URL
// outlive a test, so they are cleared after each one.
class WarehouseDashboardTest : public WarehouseTest {
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        WarehouseApi::resetBaseUrl();
        keeper = addEmployee(QStringLiteral("Bobur"), QStringLiteral("omborchi"), QStringLiteral("4321"));
        storeIngredients({ingredient("flour", "Un", 10, 9000), ingredient("salt", "Tuz", 0)});
        // Who is logged in and which PIN goes with requests are two separate pieces of global
        // state, and both are needed for a logged-in keeper.
        globalContainer().setState(currentEmployeeProvider, keeper);
        Employees::setSessionPin(QStringLiteral("4321"));
        // The main till as a terminal sees it.
        mainTill.setRouteAnswer("GET", QStringLiteral("/api/v2/ingredients"),
                                Answer::json(Json::array({storedIngredient("flour")->toMap(), storedIngredient("salt")->toMap()})));
        // Suppliers arrive wrapped in a "data" object, while ingredients and purchases are bare
        // arrays.
        mainTill.setRouteAnswer("GET", QStringLiteral("/api/v2/suppliers"),
                                Answer::json(Json{{"data", Json::array({Supplier(QStringLiteral("Bozor")).toJson()})}}));
        mainTill.setRouteAnswer("GET", QStringLiteral("/api/v2/shopping"), Answer::json(Json::array()));
    }
    void TearDown() override
    {
        // The session ends before the base URL is reset, the same order as when a session starts:
        // a reset made earlier could be followed by a read under the old session.
        session.reset();
        Employees::setSessionPin(QString());
        WarehouseApi::resetBaseUrl();
        WarehouseTest::TearDown();
    }
    // Call this before opening a page, because the cells a page reads are reset here. Tests
    // against a till process do the same steps with that till's port.
    void becomeTerminal()
    {
        session = std::make_unique<TerminalSessionScope>(QStringLiteral("127.0.0.1"), mainTill.port(), QStringLiteral("4321"));
        WarehouseApi::resetBaseUrl();
        resetWarehouseCells();
    }
    // Opens the sheet from the page and leaves two lines in it, unsent: flour, 5 at 10000, and
    // salt, 2 with a price that can't be read. It needs a till that answers the ingredient list.
    RemoteAddShoppingScreen* composePurchase(WarehouseDashboardPage* page)
    {
        page->openAddShopping();
        settleFor(40);
        auto* sheet = navigator->findChild<RemoteAddShoppingScreen*>();
        // The sheet works with the list read from the main till, so picking waits until that list
        // is there.
        EXPECT_TRUE(waitUntil([&] { return globalContainer().read(remoteIngredientsProvider).hasValue(); }));
        sheet->pickIngredient(*storedIngredient("flour"));
        sheet->amountField()->setText(QStringLiteral("5"));
        sheet->priceField()->setText(QStringLiteral("10000"));
        sheet->onAddItem();
        sheet->pickIngredient(*storedIngredient("salt"));
        sheet->amountField()->setText(QStringLiteral("2"));
        // With a comma this is no number, so the line is added without a price and adds nothing to
        // the total.
        sheet->priceField()->setText(QStringLiteral("1,5"));
        sheet->onAddItem();
        // Blanks alone must count as no invoice number when the purchase is built.
        sheet->invoiceField()->setText(QStringLiteral("   "));
        return sheet;
    }
    // Posts a purchase to this till's own local server on loopback, as a
    // terminal does; the answer's status.
    int postToOwnServer(const Shopping& purchase)
    {
        // The server lives just for this call and works on the test's own store. Port 0 lets the
        // system pick a free port, so port() is read after the start.
        ServerOptions options;
        options.address = QHostAddress::LocalHost;
        options.imagesFolder = dir.filePath("images");
        options.port = 0;
        LocalServer server(options);
        awaitTask(server.startImpl());
        QNetworkAccessManager nam;
        // A proxy set on the machine must not catch a request meant for loopback.
        nam.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v2/shopping").arg(server.port())));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // The server knows the sender by this header; it is the PIN the keeper was added with.
        request.setRawHeader("pin", "4321");
        // Declared after the manager, so the reply is destroyed before it.
        std::unique_ptr<QNetworkReply> reply(nam.post(request, QByteArray::fromStdString(purchase.toMap().dump())));
        // A timeout gives 0, which is no HTTP status. A failed connection has no status attribute
        // and so gives 0 too, and both fail a check for 200.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
            return 0;
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    Employee keeper;
    FakePeerServer mainTill;
    // Stays null in the tests where this process plays the main till itself.
    std::unique_ptr<TerminalSessionScope> session;
};

TEST_F(WarehouseDashboardTest, TheKeeperReadsTheMainTillsListsSendsAPurchaseAndLogsOut)
{
    becomeTerminal();
    mainTill.setRouteAnswer("POST", QStringLiteral("/api/v2/shopping"), Answer::json(Json{{"message", "success"}}));
    auto* page = new WarehouseDashboardPage;
    AppRouter::open(navigator, page);
    // There is no list model until the list has been read, so the pointer is tested before its
    // rows are counted.
    ASSERT_TRUE(waitUntil([&] { return page->listModel() && page->listModel()->rowCount() == 2; }));
    auto* rows = static_cast<WarehouseTableModelBase*>(page->listModel());
    EXPECT_EQ(rowsOf(rows), (QStringList{"Un | 10 kg | 9 000 UZS", "Tuz | 0 kg | 0 UZS"}));
    // A stock of 0 is already marked with the warning colour.
    EXPECT_EQ(rows->cell(1, 1).color, AppColors::warning());
    EXPECT_EQ(mainTill.requestsTo("GET", QStringLiteral("/api/v2/ingredients")).value(0).header("pin"), QByteArray("4321"));

    RemoteAddShoppingScreen* sheet = composePurchase(page);
    const Shopping built = sheet->build();
    EXPECT_EQ(built.totalPrice, 50000.0); // the salt line has no price
    EXPECT_FALSE(built.invoiceNumber.has_value());
    // Awaiting the save directly means the answer has been handled by the time the toasts and
    // requests are checked.
    awaitTask(sheet->onSave());
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("savedSuccessfully"))));
    const QList<FakePeerServer::Request> posts = mainTill.requestsTo("POST", QStringLiteral("/api/v2/shopping"));
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts.first().header("pin"), QByteArray("4321"));

    // The logout leaves no employee and no PIN for a later request.
    page->logout();
    settleFor(40);
    EXPECT_TRUE(Employees::sessionPin().isEmpty());
    // After a logout the provider still holds an employee, one with an empty id.
    EXPECT_TRUE(globalContainer().read(currentEmployeeProvider).id.isEmpty());
    EXPECT_NE(navigator->findChild<OnboardPage*>(), nullptr);
}

TEST_F(WarehouseDashboardTest, APurchaseSentToARealMainTillMovesItsStockAndARefusalKeepsTheSheet)
{
    // The main till knows the keeper by the PIN typed there.
    Employee k = keeper;
    // The seeded till is a separate process and has to match the PIN that the terminal sends, so
    // the copy carries it as typed.
    k.pincode = QStringLiteral("4321");
    // The till's own PIN in the settings differs from the keeper's, so an accepted request must
    // rest on the employee entry.
    const Json seed{{"settings", Json{{"pincode", "9999"}}},
                    {"employees", Json::array({k.toJson()})},
                    {"ingredients", Json::array({storedIngredient("flour")->toMap(), storedIngredient("salt")->toMap()})}};
    // The process shares no store with the test: whatever it should know has to be in the seed.
    // Its port is read after it has started.
    test::MainTillProcess till(seed);
    ASSERT_TRUE(till.start()) << till.output().constData();
    session = std::make_unique<TerminalSessionScope>(QStringLiteral("127.0.0.1"), till.port(), QStringLiteral("4321"));
    WarehouseApi::resetBaseUrl();
    resetWarehouseCells();

    auto* page = new WarehouseDashboardPage;
    AppRouter::open(navigator, page);
    // Waits on the real process get 10 seconds, as each needs a round trip to another program.
    ASSERT_TRUE(waitUntil([&] { return page->listModel() && page->listModel()->rowCount() == 2; }, 10000));

    // The keeper opens the sheet from the purchases tab, chooses each
    // ingredient from the main till's list, types its amount and price and
    // taps add, then save.
    const auto openSheet = [&]() -> RemoteAddShoppingScreen* {
        tap(find(QStringLiteral("dashboardEntry1")));
        EXPECT_TRUE(waitUntil([&] {
            QWidget* add = find(QStringLiteral("addShopping"));
            return add && add->isVisible();
        }, 10000));
        tap(find(QStringLiteral("addShopping")));
        RemoteAddShoppingScreen* opened = nullptr;
        // The lambda also stores the sheet it finds; if none appears, null is returned and the
        // caller's assertion stops the test.
        EXPECT_TRUE(waitUntil([&] { return (opened = navigator->findChild<RemoteAddShoppingScreen*>()) != nullptr; }));
        EXPECT_TRUE(waitUntil([&] { return globalContainer().read(remoteIngredientsProvider).hasValue(); }));
        // A tap on a sheet that is still sliding could miss its button.
        test::waitForRouteTransitions(navigator, 5000);
        return opened;
    };
    const auto typeLine = [&](RemoteAddShoppingScreen* s, const char* id, const QString& amount, const QString& price) {
        // The local ingredient serves here because the seed was made from the same records, so the
        // ids match on both sides.
        s->pickIngredient(*storedIngredient(id));
        // Key clicks add to what a field holds. The second line therefore counts on both fields
        // being empty again once the first has been added, or 2 would become 52.
        QTest::keyClicks(s->findChild<AppTextField*>(QStringLiteral("amountField"))->editor(), amount);
        QTest::keyClicks(s->findChild<AppTextField*>(QStringLiteral("priceField"))->editor(), price);
        tap(s->findChild<QWidget*>(QStringLiteral("addItemButton")));
    };
    const auto send = [&](RemoteAddShoppingScreen* s) {
        // The spy is attached before the tap so that a quick end can't be missed. The signal comes
        // after a refusal as well as after a success.
        QSignalSpy ended(s, &RemoteAddShoppingScreen::saveEnded);
        tap(s->findChild<QWidget*>(QStringLiteral("saveShoppingButton")));
        EXPECT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, 10000));
    };

    RemoteAddShoppingScreen* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    typeLine(sheet, "flour", QStringLiteral("5"), QStringLiteral("10000"));
    typeLine(sheet, "salt", QStringLiteral("2"), QStringLiteral("1,5"));
    send(sheet);
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("savedSuccessfully"))));
    // The sheet goes once its slide out has ended.
    EXPECT_TRUE(waitUntil([&] { return navigator->findChild<RemoteAddShoppingScreen*>() == nullptr; }, 10000));

    // The main till lists the purchase and its stock moved as a local one.
    ASSERT_TRUE(waitUntil([&] { return page->listModel() && page->listModel()->rowCount() == 1; }, 10000));
    // The ingredient list was read before the purchase and is kept once read, so without this the
    // tab would go on showing 10 kg.
    globalContainer().invalidate(remoteIngredientsProvider);
    tap(find(QStringLiteral("dashboardEntry0")));
    // The old list has two rows as well, so the wait looks for the new stock and not just for the
    // count.
    ASSERT_TRUE(waitUntil(
        [&] {
            return page->listModel() && page->listModel()->rowCount() == 2
                && rowsOf(static_cast<WarehouseTableModelBase*>(page->listModel())).value(0).startsWith("Un | 15 kg");
        },
        10000));
    // Flour goes from 10 to 15 and takes the new price; salt goes from 0 to 2 and still has no
    // price, because "1,5" was not read as one.
    EXPECT_EQ(rowsOf(static_cast<WarehouseTableModelBase*>(page->listModel())),
              (QStringList{"Un | 15 kg | 10 000 UZS", "Tuz | 2 kg | 0 UZS"}));

    // A PIN the main till no longer takes, then a main till that is gone:
    // each send is refused and the sheet keeps its lines.
    session->setPin(QStringLiteral("1111"));
    Employees::setSessionPin(QStringLiteral("1111"));
    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    typeLine(sheet, "flour", QStringLiteral("5"), QStringLiteral("10000"));
    typeLine(sheet, "salt", QStringLiteral("2"), QStringLiteral("1,5"));
    send(sheet);
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("sorryErrorText"))));
    // The same pointer shows that this very sheet stayed open, not that another was opened in its
    // place.
    EXPECT_EQ(navigator->findChild<RemoteAddShoppingScreen*>(), sheet);
    till.stop();
    // The good PIN is put back first, so the refusal that follows can come just from the stopped
    // till.
    session->setPin(QStringLiteral("4321"));
    Employees::setSessionPin(QStringLiteral("4321"));
    send(sheet);
    EXPECT_EQ(navigator->findChild<RemoteAddShoppingScreen*>(), sheet);
    EXPECT_EQ(sheet->lines().size(), 2);
}

TEST_F(WarehouseDashboardTest, ARefusedSendKeepsTheSheetAndItsLines)
{
    becomeTerminal();
    // The GET answers from the setup still hold, so the sheet can be filled as usual and just the
    // send fails.
    mainTill.setRouteAnswer("POST", QStringLiteral("/api/v2/shopping"), Answer::json(Json{{"error", "x"}}, 500));
    auto* page = new WarehouseDashboardPage;
    AppRouter::open(navigator, page);
    RemoteAddShoppingScreen* sheet = composePurchase(page);
    awaitTask(sheet->onSave());
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("sorryErrorText"))));
    EXPECT_EQ(navigator->findChild<RemoteAddShoppingScreen*>(), sheet);
    EXPECT_EQ(sheet->lines().size(), 2);
    // A refused purchase isn't put into the terminal's own store either.
    EXPECT_TRUE(storedPurchases().isEmpty());
}

TEST_F(WarehouseDashboardTest, TheRemoteTabsShowTheRealMainTillsIngredientsAndSuppliers)
{
    // The keeper as the main till knows them (the PIN as typed there).
    Employee k;
    // Built from an empty employee, so the till gets just the id, name, role and PIN.
    k.id = keeper.id;
    k.fullname = keeper.fullname;
    k.roleName = keeper.roleName;
    k.roleId = keeper.roleId;
    k.pincode = QStringLiteral("4321");
    Ingredient oil = ingredient("oil", "Yog'", 0.5, 21000, "litr");
    Ingredient salt = *storedIngredient("salt");
    // A stock below zero, next to one of 0.5, covers both sides of the colour rule checked further
    // down.
    salt.quantity = -1;
    Supplier bozor(QStringLiteral("Bozor"));
    bozor.phone = QStringLiteral("+998 90 123 45 67");
    const Json seed{{"settings", Json{{"pincode", "9999"}}},
                    {"employees", Json::array({k.toJson()})},
                    {"ingredients", Json::array({storedIngredient("flour")->toMap(), salt.toMap(), oil.toMap()})},
                    {"suppliers", Json::array({bozor.toJson(), Supplier(QStringLiteral("Dehqon")).toJson()})}};
    test::MainTillProcess till(seed);
    ASSERT_TRUE(till.start()) << till.output().constData();
    session = std::make_unique<TerminalSessionScope>(QStringLiteral("127.0.0.1"), till.port(), QStringLiteral("4321"));
    WarehouseApi::resetBaseUrl();
    resetWarehouseCells();

    auto* page = new WarehouseDashboardPage;
    AppRouter::open(navigator, page);
    ASSERT_TRUE(waitUntil([&] { return page->listModel() && page->listModel()->rowCount() == 3; }, 10000));
    auto* rows = static_cast<WarehouseTableModelBase*>(page->listModel());
    // In the order the main till sends them.
    EXPECT_EQ(rowsOf(rows), (QStringList{"Un | 10 kg | 9 000 UZS", "Yog' | 0.5 litr | 21 000 UZS", "Tuz | -1 kg | 0 UZS"}));
    // Stock of 0 or less in red; the second row on the scaffold colour.
    EXPECT_FALSE(rows->cell(1, 1).color.isValid());
    // Salt at -1 gets the warning colour, while oil at 0.5 has no colour of its own, which an
    // invalid QColor stands for.
    EXPECT_EQ(rows->cell(2, 1).color, AppColors::warning());
    const AppColors colors(false);
    EXPECT_EQ((QList<QColor>{rows->cell(0, 0).ground, rows->cell(1, 0).ground, rows->cell(2, 0).ground}),
              (QList<QColor>{Qt::white, colors.scaffoldBgColor(), Qt::white}));

    tap(find(QStringLiteral("dashboardEntry2")));
    // Three ingredients give way to two suppliers, so the list shown before can't satisfy this
    // wait.
    ASSERT_TRUE(waitUntil([&] { return page->listModel() && page->listModel()->rowCount() == 2; }, 10000));
    // A supplier without a phone has an empty second cell, not a dash.
    EXPECT_EQ(rowsOf(static_cast<WarehouseTableModelBase*>(page->listModel())),
              (QStringList{"Bozor | +998 90 123 45 67", "Dehqon | "}));
}

TEST_F(WarehouseDashboardTest, AListTheMainTillRefusedShowsTheErrorAndIsReadAgainWhenItsTabIsShown)
{
    becomeTerminal();
    // A queued answer is used once; the next read gets the route answer from the setup again.
    mainTill.enqueue("GET", QStringLiteral("/api/v2/ingredients"), Answer::json(Json{{"error", "x"}}, 500));
    auto* page = new WarehouseDashboardPage;
    AppRouter::open(navigator, page);
    ASSERT_TRUE(waitUntil([&] { return page->findChild<AppErrorScreen*>() != nullptr; }));
    // A refused list leaves no model behind the error view.
    EXPECT_EQ(page->listModel(), nullptr);

    // Shown again: read again, and kept once read.
    tap(find(QStringLiteral("dashboardEntry2")));
    settleFor(30);
    tap(find(QStringLiteral("dashboardEntry0")));
    // Coming back to the tab after a failure sends a second request, and this one succeeds.
    ASSERT_TRUE(waitUntil([&] { return page->listModel() && page->listModel()->rowCount() == 2; }));
    tap(find(QStringLiteral("dashboardEntry2")));
    settleFor(30);
    tap(find(QStringLiteral("dashboardEntry0")));
    settleFor(60);
    // One refused read and one good one. The last visit to the tab used the list already read and
    // sent nothing.
    EXPECT_EQ(mainTill.requestsTo("GET", QStringLiteral("/api/v2/ingredients")).size(), 2);
}

TEST_F(WarehouseDashboardTest, APurchaseFromATerminalMovesTheMainTillsStockAsALocalOne)
{
    // What the dashboard's sheet sends, posted to the main till's server.
    auto* sheet = new RemoteAddShoppingScreen(AppColors(false), {});
    // The sheet is pushed without a dashboard and without a terminal session, as it is needed just
    // to build the purchase.
    pushDesktopModal(sheet, navigator);
    sheet->pickIngredient(*storedIngredient("flour"));
    sheet->amountField()->setText(QStringLiteral("5"));
    sheet->priceField()->setText(QStringLiteral("10000"));
    sheet->onAddItem();
    // build() gives the purchase without sending it, so the test can post it to its own server.
    const Shopping sent = sheet->build();

    EXPECT_EQ(postToOwnServer(sent), 200);
    ASSERT_EQ(storedPurchases().size(), 1);
    EXPECT_EQ(storedIngredient("flour")->quantity, 15.0);
    EXPECT_EQ(storedIngredient("flour")->unitPrice, 10000.0);
    // The delivery is booked as a single income movement, which accounts for the whole step from
    // 10 to 15.
    EXPECT_EQ(movements("flour"), (QStringList{"shopping_income 5.0"}));
}

} // namespace

namespace {

TEST_F(WarehouseDashboardTest, APurchaseThroughTheRouteShowsOnTheRunningTillsDashboardAndPurchaseList)
{
    // The administrator's dashboard is open and the purchase list read.
    globalContainer().setState(currentEmployeeProvider, Employees::administrator());
    AppRouter::open(navigator, new MainPage);
    settleFor(30);
    tap(find(QStringLiteral("sidebar_reports")));
    MonitoringPage* dashboard = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dashboard = navigator->findChild<MonitoringPage*>()) != nullptr; }));
    // Count and list are read before the purchase arrives. If they were first read afterwards they
    // would hold it anyway, and the test would prove nothing about refreshing.
    ASSERT_TRUE(waitUntil([&] { return globalContainer().read(shoppingCountProvider).hasValue(); }));
    ASSERT_TRUE(waitUntil([&] { return globalContainer().read(shoppingProvider).hasValue(); }));
    settleFor(60);
    MonitoringCard* purchases = dashboard->card(8); // "shopping"
    // The card is taken by its position, so its title is checked to catch a changed order.
    ASSERT_EQ(purchases->title(), appText(QStringLiteral("shopping")));
    EXPECT_EQ(purchases->count(), 0);
    EXPECT_EQ(dashboard->shoppingSumm(), 0);

    Shopping purchase;
    purchase.id = QStringLiteral("from-a-terminal");
    // The dashboard's sum covers today, so the purchase has to be dated now.
    purchase.createdDate = DateTime::now();
    purchase.updatedDate = purchase.createdDate;
    RecipeItem line;
    line.ingredient = *storedIngredient("flour");
    line.amount = 5;
    line.price = 10000;
    purchase.items = {line};
    purchase.totalPrice = 50000;
    // The server has already gone when this returns; what follows must reach the open pages
    // through the state this process shares.
    ASSERT_EQ(postToOwnServer(purchase), 200);

    // Without a restart: the dashboard's count and today's sum, and the
    // purchase list the warehouse page shows.
    EXPECT_TRUE(waitUntil([&] { return purchases->count() == 1; })) << purchases->count();
    EXPECT_TRUE(waitUntil([&] { return dashboard->shoppingSumm() == 50000; })) << dashboard->shoppingSumm();
    EXPECT_TRUE(waitUntil([&] {
        // The provider is read anew on each try, and hasValue() is tested first because a list
        // being read again may have no value yet.
        const AsyncValue<QList<Shopping>> list = globalContainer().read(shoppingProvider);
        return list.hasValue() && list.value()->size() == 1;
    }));
}

} // namespace
