// A café set up from nothing by mouse and keyboard alone, on the shown
// window as the owner meets it: the first PIN, the menu's categories and
// products (their measure and category picked from their menus), a hall
// with tables, a role and a cashier, the shop's name; then the cashier logs
// in, sells and takes cash, and the administrator saves two reports through
// the real save dialog and receives a marking code typed as a scanner sends
// it. Nothing is stored or opened behind the screens' back. A warehouse
// keeper is set up and works on the main till the same way.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "core/database/employee_database.h"
#include "core/database/isar_database.h"
#include "core/database/marking_database.h"
#include "core/database/order_database.h"
#include "core/database/role_database.h"
#include "core/database/supplier_database.h"
#include "core/model/product_models/product_marking_model.h"
#include "ui/app_root.h"
#include "ui/pages/monitoring_pages/monitoring_orders_page.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/order_pages/table_choose_screen.h"
#include "ui/pages/warehouse_pages/warehouse_dashboard_page.h"
#include "ui/pages/warehouse_pages/warehouse_page.h"
#include "ui/screens/monitoring_screen/monitoring_card_screen.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/screens/order_screens/order_item_card.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/screens/shopping_screens/add_marking_dialog.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/tile_grid_view.h"

#include "support/workbook_reader.h"
#include "ui/support/user_input.h"
#include "ui/support/widget_grab.h"

#include <QListView>

using test::awaitTask;
using Answer = FakePeerServer::Answer;

namespace {

// Fixture for driving the whole app through its window. The helpers find widgets by object name,
// click or type, and wait for the visible or stored result; the `stored...` readers serve only to
// check what the input led to. A failed ASSERT inside a helper returns from that helper alone, so
// the test body runs on unless it asks `HasFatalFailure()`.
class CafeFromNothingTest : public WarehouseTest {
protected:
    // The open orders kept by `OrderTaking` and the payment delay are static, so they outlive a
    // test and are reset here. The base comes first because it prepares the environment the rest
    // works in.
    void SetUp() override
    {
        WarehouseTest::SetUp();
        OrderTaking::clearAllForLogout();
        OrderTaking::invalidateAllPlaceOrders();
        OrderItemsPage::paymentRefreshDelayMs = 0;
    }
    // Background work on orders has to end before the base fixture is torn down beneath it. The
    // result of the wait is dropped on purpose: after 5 seconds the teardown goes on without
    // failing the test.
    void TearDown() override
    {
        (void)QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000);
        // A fixed 300 is put back, not the value found in `SetUp`, so that later tests in the same
        // process don't run with a delay of 0.
        OrderItemsPage::paymentRefreshDelayMs = 300;
        OrderTaking::clearAllForLogout();
        WarehouseTest::TearDown();
    }

    // Waits for the control named `name` to be shown, then clicks it.
    void clickNamed(const QString& name, std::optional<QPoint> at = std::nullopt)
    {
        QWidget* w = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // Cleared on every poll, so that a widget seen in an earlier round but hidden or gone
            // since is not clicked.
            w = nullptr;
            // Several widgets can bear one name, for example `addButton` on different pages.
            // Hidden ones are passed over, and of several visible ones the last found wins.
            for (QWidget* c : navigator->findChildren<QWidget*>(name))
                if (c->isVisible())
                    w = c;
            return w != nullptr;
        })) << name.toStdString() << " never showed; top route " << topRoute().toStdString();
        // The pauses let the event loop finish pending layout before the click and handle its
        // consequences after it. The pointer is kept across the first pause, so the widget must
        // live through it.
        settleFor(20);
        test::click(w, at);
        settleFor(20);
    }
    // Picks entry `index` of the pop-up menu that a click on `menu` opens.
    void pick(const QString& menu, int index)
    {
        clickNamed(menu);
        // The entries are looked for only once the pop-up is there; otherwise a missing menu would
        // be reported as a missing entry.
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }))
            << "the menu " << menu.toStdString() << " did not open";
        clickNamed(QStringLiteral("popupItem%1").arg(index));
        // Waiting until the pop-up is gone keeps the next pick from taking this closing menu for
        // its own.
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) == nullptr; }));
    }
    // Picks the entry titled `title` of the pop-up menu that a click on
    // `menu` opens.
    void pickTitled(const QString& menu, const QString& title)
    {
        clickNamed(menu);
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }))
            << "the menu " << menu.toStdString() << " did not open";
        QStringList offered;
        // Entries are named `popupItem0`, `popupItem1` and so on without gaps, so the first name
        // not found ends the list. A gap in the numbering would hide the entries behind it.
        for (int i = 0;; ++i) {
            QWidget* entry = find(QStringLiteral("popupItem%1").arg(i));
            if (!entry)
                break;
            auto* label = entry->findChild<QLabel*>(QStringLiteral("popupItemTitle"));
            // An entry without a title label still adds an empty string, so the failure message
            // keeps the positions of the menu.
            offered << (label ? label->text() : QString());
            if (label && label->text() == title) {
                clickNamed(entry->objectName());
                ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) == nullptr; }));
                return;
            }
        }
        // Reached only when no title matched exactly. The message joins the titles seen, such as
        // "dona|kg", which tells a misspelt title from an empty menu.
        FAIL() << menu.toStdString() << " offers no " << title.toStdString() << ": " << offered.join('|').toStdString();
    }
    void typeOnPinPad(const QString& digits)
    {
        // One click per digit: "1357" clicks `pinKey1`, `pinKey3`, `pinKey5` and `pinKey7`. No
        // confirming key follows, so callers wait for the next route to learn that the PIN was
        // taken.
        for (QChar d : digits)
            clickNamed(QStringLiteral("pinKey") + d);
    }
    void waitForRoute(const QString& name)
    {
        ASSERT_TRUE(waitUntil([&] { return topRoute() == name; }, 8000))
            << "expected " << name.toStdString() << ", the top route is " << topRoute().toStdString();
        // The pause outlasts the slide of a side sheet by 40 ms, so that the next click is not
        // aimed at a widget still moving. The same sum is used wherever a sheet opens or closes.
        settleFor(sideSheetSlideMs + 40);
    }
    // A tap on the dimmed window beside the side sheet closes it.
    void closeSheet()
    {
        // The depth is read before the click, because the click itself may already take the sheet
        // off.
        const int before = navigator->depth();
        // The point lies 20 pixels from the left edge at half height, so it hits the dimmed part
        // only while the sheet leaves that edge free.
        test::click(navigator, QPoint(20, navigator->height() / 2));
        // The result is not asserted: a sheet that stays open shows up as a failure of the
        // following step.
        waitUntil([&] { return navigator->depth() < before; });
    }
    // The entry is the tail of the object name: "places" clicks `sidebar_places`. The settings
    // button is named `sidebarSettings`, without the underscore, and therefore goes through
    // `clickNamed` directly.
    void openSidebar(const QString& entry) { clickNamed(QStringLiteral("sidebar_") + entry); }
    void clickRow(QListView* list, int row)
    {
        ASSERT_NE(list, nullptr);
        // Lists fill after their page is shown, so the row is awaited before its place is asked
        // for.
        ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() > row; }));
        // `visualRect` answers in coordinates of the viewport, which is why the click goes to the
        // viewport and not to the list. The row must be scrolled into view and be more than 20
        // pixels high for the offset to hit it.
        test::click(list->viewport(), list->visualRect(list->model()->index(row, 0)).topLeft() + QPoint(60, 20));
        settleFor(40);
    }
    // Reads the store anew on each call, so it can stand inside a `waitUntil` condition; the same
    // holds for `storedRoles`.
    QList<Employee> storedEmployees() { return awaitTask(EmployeeDatabase().get()); }
    QList<Role> storedRoles() { return awaitTask(RoleDatabase().get()); }
    // Returns the first closed order found, or nothing while none is closed, which lets callers
    // poll it. It tells orders apart by nothing else, so it suits a test that closes a single one.
    std::optional<Order> closedOrder()
    {
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (o.closed)
                return Order::fromIsar(o);
        return std::nullopt;
    }
    // Saves a picture of the whole window, for example under the name `cafe_tables`. Nothing is
    // compared here, so a changed look does not fail the test.
    void shoot(const QString& name) { grabWidgetToPng(navigator, QStringLiteral("cafe_") + name); }
    // On the staff page of a till without staff: a role named `role` with
    // the `permission` chip, then an employee with `pin` of that role, the
    // role picked from its menu.
    void addRoleAndEmployee(const QString& role, const QString& permission, const QString& name, const QString& pin)
    {
        openSidebar(QStringLiteral("employees"));
        clickNamed(QStringLiteral("rolesTab"));
        clickNamed(QStringLiteral("addButton"));
        type(QStringLiteral("roleNameField"), role);
        clickNamed(QStringLiteral("permission_") + permission);
        clickNamed(QStringLiteral("confirmButton"));
        // The role has to be stored before the employee's form opens, since its menu is expected
        // to offer that role. The count must be exactly 1, so a second call on the same till would
        // fail here.
        ASSERT_TRUE(waitUntil([&] { return storedRoles().size() == 1; }));
        settleFor(sideSheetSlideMs + 40);
        clickNamed(QStringLiteral("employeesTab"));
        clickNamed(QStringLiteral("addButton"));
        type(QStringLiteral("employeeNameField"), name);
        type(QStringLiteral("employeePinField"), pin);
        pickTitled(QStringLiteral("employeeRoleMenu"), role);
        clickNamed(QStringLiteral("confirmButton"));
        ASSERT_TRUE(waitUntil([&] { return storedEmployees().size() == 1; }))
            << "no " << name.toStdString() << "; toasts: " << toasts().join('|').toStdString();
        // The employee must carry the name of the picked role, which shows that the choice in the
        // menu reached the store.
        EXPECT_EQ(storedEmployees().first().roleName, role);
        settleFor(sideSheetSlideMs + 40);
    }
};

} // namespace

// The order of the steps matters, because each part leaves what a later one needs: the categories
// fill the product form's menu, the products and tables allow the sale, the cashier's PIN opens
// her page, and the sale gives the orders report its only row with a sale.
TEST_F(CafeFromNothingTest, ACafeIsSetUpSellsAndReportsThroughInputAlone)
{
    // The first screen of a fresh till: the administrator's new PIN.
    Route::Options root;
    root.name = QStringLiteral("MyApp");
    // All routes are replaced, so the app starts from its root with no page of the fixture left
    // beneath it.
    navigator->replaceAll(new AppRoot, root);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("pinKey1")) != nullptr; }));
    typeOnPinPad(QStringLiteral("1357"));
    waitForRoute(QStringLiteral("MainPage"));
    // The stored PIN is checked through `PinHash`, not compared as text with what was typed.
    EXPECT_TRUE(PinHash::matches(settings().pincode, QStringLiteral("1357")));

    // Two categories.
    openSidebar(QStringLiteral("Categories"));
    for (const char* name : {"Ichimliklar", "Taomlar"}) {
        clickNamed(QStringLiteral("addButton"));
        type(QStringLiteral("nameField"), QString::fromLatin1(name));
        clickNamed(QStringLiteral("confirmButton"));
        // The expected count is taken from the first letter: "Ichimliklar" gives 1, "Taomlar"
        // gives 2. A third category, or another one starting with I, would need a real counter.
        const int count = name[0] == 'I' ? 1 : 2;
        ASSERT_TRUE(waitUntil([&] { return storedCategories().size() == count; })) << name;
    }
    shoot(QStringLiteral("categories"));

    // Two products, each with its measure and category picked from their
    // menus: tea by the piece, meat by weight.
    openSidebar(QStringLiteral("meals"));
    // All values are text, since they are typed into fields or matched against menu titles just as
    // they stand here.
    struct NewProduct {
        const char* name;
        const char* price;
        const char* amount;
        const char* measure;
        const char* category;
    };
    for (const NewProduct& p : {NewProduct{"Choy", "5000", "100", "dona", "Ichimliklar"},
                                NewProduct{"Go'sht", "90000", "20", "kg", "Taomlar"}}) {
        clickNamed(QStringLiteral("addButton"));
        // The form is awaited and then left to finish sliding, because the typing and the menu
        // clicks that follow depend on where its fields lie.
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("productNameField")) != nullptr; }));
        settleFor(sideSheetSlideMs + 40);
        type(QStringLiteral("productNameField"), QString::fromLatin1(p.name));
        type(QStringLiteral("productPriceField"), QString::fromLatin1(p.price));
        type(QStringLiteral("productAmountField"), QString::fromLatin1(p.amount));
        pickTitled(QStringLiteral("productMeasureMenu"), QString::fromLatin1(p.measure));
        // Checking the field before saving separates a pick that did not register from a save that
        // lost the value.
        EXPECT_EQ(fieldText(QStringLiteral("productMeasureField")), QString::fromLatin1(p.measure));
        pickTitled(QStringLiteral("productCategoryMenu"), QString::fromLatin1(p.category));
        EXPECT_EQ(fieldText(QStringLiteral("productCategoryField")), QString::fromLatin1(p.category));
        shoot(QStringLiteral("product_") + QString::fromLatin1(p.measure));
        clickNamed(QStringLiteral("productSaveButton"));
        // The product is looked up by name, so the same condition serves for the first and the
        // second one. The toasts in the message show what the app itself said if the save was
        // refused.
        ASSERT_TRUE(waitUntil([&] {
            for (const Product& stored : storedProducts())
                if (stored.name == QString::fromLatin1(p.name))
                    return true;
            return false;
        })) << p.name << " was not stored; toasts: " << toasts().join('|').toStdString();
        settleFor(sideSheetSlideMs + 40);
    }
    for (const Product& stored : storedProducts()) {
        // Whatever is not "Choy" is taken for the meat, which holds while exactly these two
        // products are stored.
        const bool tea = stored.name == QStringLiteral("Choy");
        EXPECT_EQ(stored.measure, std::optional<QString>(tea ? "dona" : "kg")) << stored.name.toStdString();
        ASSERT_TRUE(stored.category.has_value()) << stored.name.toStdString();
        EXPECT_EQ(stored.category->name, tea ? QStringLiteral("Ichimliklar") : QStringLiteral("Taomlar"));
    }

    // A hall with two tables.
    openSidebar(QStringLiteral("places"));
    clickNamed(QStringLiteral("addButton"));
    type(QStringLiteral("placeNameField"), QStringLiteral("Zal"));
    clickNamed(QStringLiteral("confirmButton"));
    ASSERT_TRUE(waitUntil([&] { return storedPlaces().size() == 1; }));
    settleFor(sideSheetSlideMs + 40);
    // Row 0 is the hall just stored, the only place so far. Opening it makes the next additions
    // its children.
    clickRow(find<QListView>(QStringLiteral("recordList")), 0);
    clickNamed(QStringLiteral("addPlaceButton"));
    type(QStringLiteral("placeNameField"), QStringLiteral("Stol"));
    type(QStringLiteral("placeCountField"), QStringLiteral("2"));
    clickNamed(QStringLiteral("confirmButton"));
    // One form with the count 2 must give two tables inside the hall, not two more top-level
    // places. An empty list or a hall without children counts as 0 here, so the poll simply goes
    // on.
    ASSERT_TRUE(waitUntil([&] { return storedPlaces().value(0).children.value_or(QList<Place>()).size() == 2; }));

    // A role and a cashier with a PIN, the role picked from its menu.
    addRoleAndEmployee(QStringLiteral("Kassir"), QStringLiteral("cashier"), QStringLiteral("Dilnoza Karimova"),
                       QStringLiteral("2468"));
    // A failed ASSERT in the helper ended only the helper. Without this check the test would go on
    // with no cashier and fail later in a misleading place.
    if (HasFatalFailure())
        return;

    // The shop's name.
    clickNamed(QStringLiteral("sidebarSettings"));
    clickNamed(QStringLiteral("settingsTile_general"));
    settleFor(sideSheetSlideMs + 100);
    type(QStringLiteral("shopNameField"), QStringLiteral("Choyxona"));
    clickNamed(QStringLiteral("settingsSaveButton"));
    ASSERT_TRUE(waitUntil([&] { return settings().shopName == std::optional<QString>(QStringLiteral("Choyxona")); }));
    shoot(QStringLiteral("settings"));

    // Log out; the cashier logs in on her card.
    closeSheet();
    settleFor(sideSheetSlideMs + 40);
    openSidebar(QStringLiteral("logout"));
    clickNamed(QStringLiteral("employeeCard"));
    waitForRoute(QStringLiteral("LoginPageHarom"));
    typeOnPinPad(QStringLiteral("2468"));
    waitForRoute(QStringLiteral("CashierPage"));

    // A tea sold on the first table, paid in cash, closed.
    clickNamed(QStringLiteral("cashierTab_places"));
    // The grid shows the hall first; a click on it shows its tables.
    TileGridView* placeGrid = nullptr;
    // The hall and its tables appear in a grid of the same name, so the content has to tell the
    // levels apart: 1 row starting with "Zal", then 2 rows starting with "Stol". The first name is
    // matched by `contains`, which leaves room for a number beside it. On success `placeGrid` is
    // left pointing at the grid to click.
    auto gridOf = [&](int rows, const QString& first) {
        return waitUntil([&] {
            placeGrid = find<TileGridView>(QStringLiteral("placeGrid"));
            return placeGrid && placeGrid->isVisible() && placeGrid->model()->rowCount() == rows
                && placeGrid->model()->index(0, 0).data(PlaceGridModel::NameRole).toString().contains(first);
        });
    };
    ASSERT_TRUE(gridOf(1, QStringLiteral("Zal"))) << "the hall is not shown";
    settleFor(40);
    test::click(placeGrid->viewport(), placeGrid->visualRect(placeGrid->model()->index(0, 0)).center());
    ASSERT_TRUE(gridOf(2, QStringLiteral("Stol"))) << "the hall's tables are not shown";
    shoot(QStringLiteral("tables"));
    settleFor(40);
    test::click(placeGrid->viewport(), placeGrid->visualRect(placeGrid->model()->index(0, 0)).center());
    waitForRoute(QStringLiteral("MenuPage"));
    auto* page = find<MenuPage>(QString());
    OrderItemsPage* panel = nullptr;
    // Both the order panel and the full menu are awaited; the 2 rows are the tea and the meat
    // stored above.
    ASSERT_TRUE(waitUntil([&] {
        panel = navigator->findChild<OrderItemsPage*>();
        return panel && page->productMenu() && page->productMenu()->model()->rowCount() == 2;
    }));
    OrderHalfPage* menu = page->productMenu();
    // The tile is found by product name, so the test does not depend on how the menu sorts. If
    // there is no tea, -1 stays and the assertion below stops the test before a click on an
    // invalid index.
    int tea = -1;
    for (int i = 0; i < menu->model()->rowCount(); ++i)
        if (menu->model()->tileProduct(i).name == QStringLiteral("Choy"))
            tea = i;
    ASSERT_GE(tea, 0);
    auto* grid = menu->findChild<TileGridView*>(QStringLiteral("productGrid"));
    test::click(grid->viewport(), grid->visualRect(grid->model()->index(tea, 0)).center());
    // The tea must be in the order before payment is opened, or there would be nothing to pay for.
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));
    clickNamed(QStringLiteral("paymentTile"));
    waitForRoute(QStringLiteral("OrderPaymentScreen"));
    pick(QStringLiteral("paymentTypeField"), 0); // cash
    // The field offers what is left to pay; the cashier types over it.
    clickNamed(QStringLiteral("paymentSumField"));
    // Selecting everything first makes the typed sum replace the offered one. Otherwise the digits
    // would be added to it, and 5000 could become 50005000.
    test::press(Qt::Key_A, Qt::ControlModifier);
    test::type(QStringLiteral("5000"));
    clickNamed(QStringLiteral("paymentAddButton"));
    shoot(QStringLiteral("payment"));
    clickNamed(QStringLiteral("paymentSaveButton"));
    // The outcome is kept in a variable so that the picture is taken in either case, before the
    // assertion can end the test.
    const bool paid = waitUntil([&] { return topRoute() == QStringLiteral("MenuPage"); });
    shoot(QStringLiteral("paid"));
    ASSERT_TRUE(paid) << "the top route is " << topRoute().toStdString() << "; toasts: " << toasts().join('|').toStdString();
    clickNamed(QStringLiteral("panelCloseButton"));
    ASSERT_TRUE(waitUntil([&] { return closedOrder().has_value(); }, 8000));
    // The order is read, and later reported on, only after the work that follows its closing has
    // ended.
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    const Order sold = *closedOrder();
    // One tea at 5000 makes the whole price. The checks after it tie the order to the product, the
    // payment picked by index 0 and the cashier who logged in.
    EXPECT_EQ(sold.price, 5000);
    ASSERT_EQ(sold.products.size(), 1);
    EXPECT_EQ(sold.products.first().product.name, QStringLiteral("Choy"));
    ASSERT_EQ(sold.paymentTypes.size(), 1);
    EXPECT_EQ(sold.paymentTypes.first().name, QStringLiteral("cash"));
    EXPECT_EQ(sold.employee.fullname, QStringLiteral("Dilnoza Karimova"));

    // The cashier goes back to her page and logs out, the administrator
    // logs in.
    settleFor(200);
    shoot(QStringLiteral("closed"));
    clickNamed(QStringLiteral("backButton"));
    waitForRoute(QStringLiteral("CashierPage"));
    clickNamed(QStringLiteral("cashierLogout"));
    clickNamed(QStringLiteral("adminCard"));
    waitForRoute(QStringLiteral("LoginPageHarom"));
    typeOnPinPad(QStringLiteral("1357"));
    waitForRoute(QStringLiteral("MainPage"));

    // The orders report, saved through the real dialog and read back.
    openSidebar(QStringLiteral("reports"));
    MonitoringPage* dashboard = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dashboard = navigator->findChild<MonitoringPage*>()) != nullptr; }));
    settleFor(60);
    test::click(dashboard->card(3));
    MonitoringOrdersPage* orders = nullptr;
    // The inner assignment looks the page up again on each poll; the export waits until the page
    // exists and has reached the awaited status.
    ASSERT_TRUE(waitUntil([&] { return (orders = navigator->findChild<MonitoringOrdersPage*>()) && orders->status() == 1; }));
    settleFor(sideSheetSlideMs + 40);
    clickNamed(QStringLiteral("exportButton"));
    const QString ordersPath = dir.filePath(QStringLiteral("hisobot/orders.xlsx"));
    // The folder must exist before the dialog is answered with a path inside it. The warehouse
    // report further down is saved to the same folder.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("hisobot"))));
    ASSERT_TRUE(test::answerSaveDialog(ordersPath)) << "no save dialog";
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(ordersPath); })) << toasts().join('|').toStdString();
    // The file is read back by Python, so the check does not rest on the app's own workbook code.
    const test::WorkbookRead ordersBook = test::readWorkbookWithPython(ordersPath);
    ASSERT_TRUE(ordersBook.error.isEmpty()) << ordersBook.error.toStdString();
    const QList<QStringList> days = ordersBook.sheet(QStringLiteral("Sheet1"));
    QStringList soldDays;
    // The first row is skipped as the heading. Of the others only rows with "1" in the third
    // column count, and their fourth column is collected, so the single sale of 5000 must give
    // exactly one entry, "5000". `value()` returns an empty string for a short row instead of
    // failing.
    for (const QStringList& row : days.mid(1))
        if (row.value(2) == QStringLiteral("1"))
            soldDays << row.value(3);
    EXPECT_EQ(soldDays, QStringList{"5000"}) << "the day of the sale in the orders report";
    closeSheet();
    settleFor(sideSheetSlideMs + 40);

    // A warehouse report, saved the same way.
    openSidebar(QStringLiteral("warehouse"));
    WarehousePage* warehouse = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (warehouse = navigator->findChild<WarehousePage*>()) != nullptr; }));
    settleFor(60);
    test::click(warehouse->tabButton(WarehousePage::reports));
    ASSERT_TRUE(waitUntil([&] { return warehouse->tabPage() && warehouse->tabPage()->findChild<QWidget*>(QStringLiteral("reportTile5")); }));
    test::click(warehouse->tabPage()->findChild<QWidget*>(QStringLiteral("reportTile5")));
    settleFor(sideSheetSlideMs + 100);
    clickNamed(QStringLiteral("reportExportButton"));
    const QString wastePath = dir.filePath(QStringLiteral("hisobot/waste.xlsx"));
    ASSERT_TRUE(test::answerSaveDialog(wastePath)) << "no save dialog";
    // The file can exist while the loading dialog is still on top. Going on then would aim the
    // closing click at the dialog instead of the report's sheet.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(wastePath) && topRoute() != QStringLiteral("AppLoadingDialog"); }))
        << toasts().join('|').toStdString();
    const test::WorkbookRead wasteBook = test::readWorkbookWithPython(wastePath);
    ASSERT_TRUE(wasteBook.error.isEmpty()) << wasteBook.error.toStdString();
    // Only the presence of a sheet is checked, since this test books nothing whose figures the
    // report could be compared with.
    EXPECT_FALSE(wasteBook.sheetNames.isEmpty());
    closeSheet();
    settleFor(sideSheetSlideMs + 40);

    // A purchase receives a marking code, typed as the scanner sends it.
    classifier.setRouteAnswer(
        "GET", QStringLiteral("/api/cls-api/mxik/search/by-params"),
        Answer::json(Json{{"success", true},
                          {"data", Json{{"content", Json::array({Json{{"mxikCode", "02202001001000000"},
                                                                      {"mxikName", "Choy"}, {"brandName", ""}}})}}}}));
    test::click(warehouse->tabButton(WarehousePage::shopping));
    settleFor(60);
    clickNamed(QStringLiteral("addButton"));
    settleFor(sideSheetSlideMs + 40);
    clickNamed(QStringLiteral("markingButton"));
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<AddMarkingDialog*>() != nullptr; }));
    settleFor(sideSheetSlideMs + 40);
    // No field is clicked first: like a scanner, the keys go to whatever has the focus, and Return
    // ends the code.
    test::type(QStringLiteral("4780001"));
    test::press(Qt::Key_Return);
    clickNamed(QStringLiteral("skipButton"));
    // The next code is again typed blindly, so the focus must be in the marking field first or the
    // characters would be lost. The focus may lie on a child of the field; with no focused widget
    // at all, `isAncestorOf` gets null, answers false and the wait goes on.
    const bool focused = waitUntil([&] {
        auto* field = find(QStringLiteral("markingField"));
        return field && field->isVisible() && field->isAncestorOf(QApplication::focusWidget());
    });
    shoot(QStringLiteral("marking"));
    ASSERT_TRUE(focused) << "the focus is on "
                         << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                         : std::string("nothing"))
                         << "; the top route is " << topRoute().toStdString();
    test::type(QStringLiteral("(01)4780001(21)abc(93)x1"));
    test::press(Qt::Key_Return);
    clickNamed(QStringLiteral("saveMarkingsButton"));
    ASSERT_TRUE(waitUntil([&] {
        return IsarDatabase::instance().isar().collection<ProductMarkingIsar>().filter().findAll().size() == 1;
    }));
    const ProductMarkingIsar marking = IsarDatabase::instance().isar().collection<ProductMarkingIsar>().filter().findAll().first();
    // The code must be stored character for character, with its parentheses and the part after
    // "(93)".
    EXPECT_EQ(marking.markingCode.get(), QStringLiteral("(01)4780001(21)abc(93)x1"));
}

// A warehouse keeper on a main till, set up and working by mouse and
// keyboard alone: the administrator makes the keeper's role (with the
// warehouse chip) and the keeper; the keeper logs in and reads the till's
// own ingredients, suppliers and purchases, and makes a purchase that the
// till's own stores book.
TEST_F(CafeFromNothingTest, AWarehouseKeeperOnTheMainTillWorksOnItsOwnWarehouse)
{
    // The opening stock and the supplier are stored directly, since this test is about the
    // keeper's work. The figures return below: 10 kg at 9 000 in the first list, and 10 + 5 = 15
    // after the purchase.
    storeIngredients({ingredient(QStringLiteral("flour"), QStringLiteral("Un"), 10, 9000)});
    awaitTask(SupplierDatabase().save(Supplier(QStringLiteral("Bozor"))));

    Route::Options root;
    root.name = QStringLiteral("MyApp");
    navigator->replaceAll(new AppRoot, root);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("pinKey1")) != nullptr; }));
    typeOnPinPad(QStringLiteral("1357"));
    waitForRoute(QStringLiteral("MainPage"));

    addRoleAndEmployee(QStringLiteral("Omborchi"), QStringLiteral("warehouse"), QStringLiteral("Bobur Aliyev"),
                       QStringLiteral("4321"));
    if (HasFatalFailure())
        return;

    openSidebar(QStringLiteral("logout"));
    clickNamed(QStringLiteral("employeeCard"));
    waitForRoute(QStringLiteral("LoginPageHarom"));
    typeOnPinPad(QStringLiteral("4321"));
    waitForRoute(QStringLiteral("WarehouseDashboardPage"));
    auto* dashboard = navigator->findChild<WarehouseDashboardPage*>();
    ASSERT_NE(dashboard, nullptr);
    // The model is fetched anew on each poll, because another dashboard entry may bring another
    // one. The whole list must match, so `rowsShown({})` holds only once a model is there and has
    // no rows. The cast relies on every list of the dashboard being a `WarehouseTableModelBase`.
    const auto rowsShown = [&](const QStringList& rows) {
        return waitUntil([&] {
            auto* model = static_cast<WarehouseTableModelBase*>(dashboard->listModel());
            return model && rowsOf(model) == rows;
        });
    };
    // A list that failed to load can look just like an empty one, so the rows alone don't prove
    // the purchases list was read.
    const auto noErrorShown = [&] { return test::findShown<AppErrorScreen>(navigator, QString()) == nullptr; };

    // Every list is the till's own.
    ASSERT_TRUE(rowsShown({QStringLiteral("Un | 10 kg | 9 000 UZS")})) << toasts().join('|').toStdString();
    EXPECT_TRUE(noErrorShown());
    clickNamed(QStringLiteral("dashboardEntry2"));
    // The part after the bar is empty because the supplier was stored with a name only.
    ASSERT_TRUE(rowsShown({QStringLiteral("Bozor | ")}));
    EXPECT_TRUE(noErrorShown());
    clickNamed(QStringLiteral("dashboardEntry1"));
    ASSERT_TRUE(rowsShown({}));
    EXPECT_TRUE(noErrorShown());

    // A purchase of 5 kg of flour at 10 000 from the market.
    clickNamed(QStringLiteral("addShopping"));
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<RemoteAddShoppingScreen*>() != nullptr; }));
    settleFor(sideSheetSlideMs + 40);
    pickTitled(QStringLiteral("ingredientPicker"), QStringLiteral("Un"));
    type(QStringLiteral("amountField"), QStringLiteral("5"));
    type(QStringLiteral("priceField"), QStringLiteral("10000"));
    // The item is added to the purchase before saving; the fields alone hold only what is being
    // entered.
    clickNamed(QStringLiteral("addItemButton"));
    pickTitled(QStringLiteral("supplierPicker"), QStringLiteral("Bozor"));
    clickNamed(QStringLiteral("saveShoppingButton"));
    ASSERT_TRUE(waitUntil([&] { return storedPurchases().size() == 1; })) << toasts().join('|').toStdString();
    const Shopping stored = storedPurchases().first();
    // 5 kg at 10 000 make 50 000.
    EXPECT_EQ(stored.totalPrice, 50000.0);
    EXPECT_EQ(stored.supplierName, std::optional<QString>(QStringLiteral("Bozor")));
    // The stock is awaited separately, as it may be booked after the purchase itself is stored.
    ASSERT_TRUE(waitUntil([&] { return storedIngredient(QStringLiteral("flour"))->quantity == 15; }));
    // The unit price becomes that of the latest purchase. An average over the stock would be (10 ×
    // 9 000 + 5 × 10 000) / 15, about 9 333.
    EXPECT_EQ(storedIngredient(QStringLiteral("flour"))->unitPrice, std::optional<double>(10000));
    EXPECT_EQ(movements(QStringLiteral("flour")), QStringList{QStringLiteral("shopping_income 5.0")});
    // The purchase form must be gone before the dashboard beneath it can be clicked again.
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<RemoteAddShoppingScreen*>() == nullptr; }));
    // The list and the ingredients show it.
    ASSERT_TRUE(waitUntil([&] { return dashboard->listModel() && dashboard->listModel()->rowCount() == 1; }));
    clickNamed(QStringLiteral("dashboardEntry0"));
    ASSERT_TRUE(rowsShown({QStringLiteral("Un | 15 kg | 10 000 UZS")}));
}
