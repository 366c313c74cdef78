// The staff page and its editors on real stores: initials and permission
// texts, the search over both tabs, the PIN rules of the employee editor,
// the role editor's keys, deleting after a question, and a fresh till that
// gets a role and an employee through these screens, logs in with the PIN,
// sells, and finds the sale in the employee's day report.

#include "ui/support/user_input.h"
#include "ui/pages/staff_money_fixture.h"

#include "core/config/app_text.h"
#include "core/database/order_database.h"
#include "core/extensions/app_string.h"
#include "core/utils/pin_hash.h"
#include "core/database/place_database.h"
#include "ui/pages/employee_pages/employee_page.h"
#include "ui/pages/main_page.h"
#include "ui/pages/login_page.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/page_routes.h"
#include "ui/screens/employee_screens/add_employee.h"
#include "ui/screens/employee_screens/employee_monitoring_page.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/screens/order_screens/order_item_card.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/tile_grid_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

using test::awaitTask;

#include "ui/widgets/app_text_field.h"

#include "ui/support/widget_grab.h"

namespace {

// Adds page and editor shortcuts to the shared fixture. The editors are looked up under the
// navigator, because they open as sheets there and not inside the page.
class EmployeePageTest : public StaffMoneyTest {
protected:
    EmployeePage* openPage() { return show(new EmployeePage); }
    // Collects the titles in row order, so a comparison with a list checks the sorting as well as
    // the content. It is a template because the employee and role models hold different record
    // types.
    template <typename T>
    QStringList titles(RecordListModel<T>* model)
    {
        QStringList out;
        for (int i = 0; i < model->rowCount(); ++i)
            out << model->data(model->index(i), RecordRoles::Title).toString();
        return out;
    }
    // The audit values written for employees, as stored.
    QStringList auditValues()
    {
        // Reads at most 100 log entries. An entry without a new value becomes an empty string,
        // which cannot fail a check that some text is absent.
        QStringList out;
        for (const AuditLogIsar& log : awaitTask(LoggerService::getLogs(0, {.limit = 100})))
            out << log.newValue.value_or(QString());
        return out;
    }
    // Without an employee the sheet opens for a new one. The result is null if no sheet appeared,
    // so callers check it. Only one match is returned, so an earlier sheet has to be closed before
    // the next is opened.
    AddEmployee* openEmployeeEditor(EmployeePage* page, std::optional<Employee> employee = std::nullopt)
    {
        page->editEmployee(employee);
        settleFor(40);
        return navigator->findChild<AddEmployee*>();
    }
};

} // namespace

TEST_F(EmployeePageTest, InitialsAndPermissionTexts)
{
    // Two words give the first letter of each, a single word gives its first two letters, and a
    // one-letter or empty name gives what there is, without padding.
    const struct {
        const char* name;
        const char* initials;
    } names[] = {{"Ali Valiyev", "AV"}, {"Ali", "AL"}, {"a", "A"}, {"", ""}};
    for (const auto& n : names)
        EXPECT_EQ(AppString::initials(QString::fromUtf8(n.name)), QString::fromUtf8(n.initials)) << n.name;

    Role r;
    // Permissions are stored as JSON values. Their text joins the keys with commas and capitalises
    // only the first letter of the whole, so the second key stays lower case.
    r.permissions = {Json("ofitsant"), Json("cashier")};
    EXPECT_EQ(EmployeePage::permissionsText(r), QStringLiteral("Ofitsant, cashier"));
    r.permissions.clear();
    EXPECT_EQ(EmployeePage::permissionsText(r), QString());
}

TEST_F(EmployeePageTest, TheSearchCoversBothTabsWhateverTheCase)
{
    // The names are chosen for the searches below: two employees start with "Ali", and the role
    // Kalitchi has the same letters in its middle, so a match only at the start of a name would
    // miss it.
    addEmployee(QStringLiteral("Ali Valiyev"), QStringLiteral("Kassir"), QStringLiteral("1111"));
    addEmployee(QStringLiteral("Alisher"), QStringLiteral("Ofitsant"), QStringLiteral("2222"));
    addEmployee(QStringLiteral("Bobur"), QStringLiteral("Ofitsant"), QStringLiteral("3333"));
    storeRole(QStringLiteral("Kalitchi"));
    storeRole(QStringLiteral("Kassir"), {QStringLiteral("cashier")});
    EmployeePage* page = openPage();
    // The two lists are waited for together, because the search is checked against both and either
    // may still be loading.
    ASSERT_TRUE(waitUntil([&] { return page->employeeModel()->rowCount() == 3 && page->roleModel()->rowCount() == 2; }));
    EXPECT_EQ(page->employeeModel()->data(page->employeeModel()->index(0), RecordRoles::Subtitle).toString(),
              QStringLiteral("Kassir"));

    type("searchField", "ALI");
    EXPECT_EQ(titles(page->employeeModel()), (QStringList{"Ali Valiyev", "Alisher"}));
    EXPECT_EQ(titles(page->roleModel()), QStringList{"Kalitchi"});
    EXPECT_FALSE(page->showsEmptyView());

    // Only roles match: the employees tab is empty, without the empty view.
    type("searchField", "kass");
    // Ali Valiyev has the role Kassir and is still filtered out, so the employee search does not
    // look at the role name.
    EXPECT_EQ(page->employeeModel()->rowCount(), 0);
    EXPECT_FALSE(page->showsEmptyView());
    tap(find(QStringLiteral("rolesTab")));
    EXPECT_FALSE(page->employeesTab());
    EXPECT_EQ(titles(page->roleModel()), QStringList{"Kassir"});
    // Both tabs share one list widget; changing the tab swaps its model. Row actions therefore
    // apply to whichever tab is open.
    EXPECT_EQ(page->list()->model(), page->roleModel());

    // Blanks show both whole lists; no match shows the empty view.
    type("searchField", "   ");
    EXPECT_EQ(page->employeeModel()->rowCount(), 3);
    EXPECT_EQ(page->roleModel()->rowCount(), 2);
    type("searchField", "zzz");
    // With a search text the empty view needs both lists to be empty, which is why it was absent
    // for "kass" and is shown here on either tab.
    EXPECT_TRUE(page->showsEmptyView());
    tap(find(QStringLiteral("employeesTab")));
    EXPECT_TRUE(page->showsEmptyView());
}

// A till without staff yet: the employees tab says there is nothing rather
// than showing a blank page; the roles tab lists its roles; the first
// employee takes the empty view away.
TEST_F(EmployeePageTest, AnEmptyTabShowsTheEmptyView)
{
    storeRole(QStringLiteral("Kassir"), {QStringLiteral("cashier")});
    EmployeePage* page = openPage();
    ASSERT_TRUE(waitUntil([&] { return page->roleModel()->rowCount() == 1; }));
    settleFor(40);
    // Looks for a visible label with the actual text, because the page's own flag alone would not
    // prove that anything is shown to the user.
    const auto emptyShown = [&] {
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == appText(QStringLiteral("dataNotFound")))
                return true;
        return false;
    };
    // Without a search the open tab alone decides: one role exists, yet the empty employees tab
    // shows the view. This differs from the rule during a search.
    EXPECT_TRUE(page->showsEmptyView());
    EXPECT_TRUE(emptyShown());
    // Saves a picture to look at; nothing is compared with it.
    grabWidgetToPng(navigator, QStringLiteral("employees_empty"));
    tap(find(QStringLiteral("rolesTab")));
    EXPECT_FALSE(page->showsEmptyView());
    tap(find(QStringLiteral("employeesTab")));
    EXPECT_TRUE(page->showsEmptyView());
    addEmployee(QStringLiteral("Ali Valiyev"), QStringLiteral("Kassir"), QStringLiteral("1111"));
    // The employee was written behind the open page's back, so the provider is invalidated to make
    // the page read the list again.
    globalContainer().invalidate(employeeProvider);
    ASSERT_TRUE(waitUntil([&] { return page->employeeModel()->rowCount() == 1; }));
    EXPECT_FALSE(page->showsEmptyView());
    EXPECT_FALSE(emptyShown());
}

TEST_F(EmployeePageTest, ThePinFieldSetsOnlyANewFourDigitPinThatNoOneElseHas)
{
    // The administrator's PIN is kept as a salted hash. Refusing 9999 below therefore needs a
    // check against the hash, as comparing stored texts would never match.
    AppModel admin;
    admin.pincode = PinHash::hash(QStringLiteral("9999"), {PinHash::newSalt(), 1000});
    saveSettings(admin);
    const Role kassir = storeRole(QStringLiteral("Kassir"), {QStringLiteral("cashier")});
    const Employee bobur = addEmployee(QStringLiteral("Bobur"), QStringLiteral("Kassir"), QStringLiteral("1111"), kassir.id);
    EmployeePage* page = openPage();
    ASSERT_TRUE(waitUntil([&] { return page->employeeModel()->rowCount() == 1; }));

    // An edit starts with an empty PIN field that shows dots and takes four
    // characters at most.
    AddEmployee* editor = openEmployeeEditor(page, bobur);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(fieldText("employeeNameField"), QStringLiteral("Bobur"));
    EXPECT_EQ(fieldText("employeePinField"), QString());
    // The echo mode belongs to the line edit inside the field, so that inner widget is fetched.
    // The cast gives null if the field uses another kind of editor.
    auto* pinEditor = qobject_cast<QLineEdit*>(find<AppTextField>(QStringLiteral("employeePinField"))->editor());
    ASSERT_NE(pinEditor, nullptr);
    EXPECT_EQ(pinEditor->echoMode(), QLineEdit::Password);
    type("employeePinField", "12345");
    EXPECT_EQ(fieldText("employeePinField"), QStringLiteral("1234"));

    // The role must be chosen again; left empty, the PIN stays.
    type("employeePinField", "");
    // The changed phone number is what later proves that the edit was saved, since the PIN itself
    // is meant to stay as it was.
    type("employeePhoneField", "+998 90 111 22 33");
    confirmSheet();
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("roleInputError"))));
    choosePopup(QStringLiteral("employeeRoleMenu"), 0);
    EXPECT_EQ(fieldText("employeeRoleField"), QStringLiteral("Kassir"));
    confirmSheet();
    ASSERT_TRUE(waitUntil([&] { return storedEmployees().value(0).phone == QStringLiteral("+998 90 111 22 33"); }));
    // Looking the employee up by the old PIN shows that the empty field did not overwrite it.
    EXPECT_EQ(awaitTask(EmployeeDatabase().getEmployee(QStringLiteral("1111"))).value_or(Employee()).id, bobur.id);

    // New employees: a PIN that is not four digits, that another employee
    // has, or that is the administrator's is refused and nothing is stored.
    const struct {
        // Each row pairs a PIN with the message key it must bring: the first two fail on length,
        // 1111 belongs to Bobur and 9999 to the administrator.
        const char* pin;
        const char* message;
    } refused[] = {{"", "pinFormatError"}, {"123", "pinFormatError"}, {"1111", "pinInUseError"}, {"9999", "pinInUseError"}};
    for (const auto& r : refused) {
        AddEmployee* fresh = openEmployeeEditor(page);
        ASSERT_NE(fresh, nullptr);
        type("employeeNameField", "Dilnoza");
        type("employeePinField", QString::fromLatin1(r.pin));
        // The role is set directly so that a missing role cannot be the reason for the refusal;
        // only the PIN differs between the rounds.
        fresh->chooseRole(kassir);
        const QString message = appText(QString::fromLatin1(r.message));
        // The refusal is a toast of its own: the one the last PIN brought may
        // still be shown, or may go just as this one comes.
        QList<QPointer<Toast>> before;
        // Remembers the toasts already on screen. Two rounds in a row expect the same message, so
        // the text alone would not tell a new toast from an old one. A QPointer turns null when
        // its toast is deleted, so a new toast at the same address is not taken for the old.
        for (Toast* t : ShowToast::shown(navigator))
            before << t;
        confirmSheet();
        ASSERT_TRUE(waitUntil([&] {
            for (Toast* t : ShowToast::shown(navigator))
                if (t->message() == message && !before.contains(t))
                    return true;
            return false;
        })) << r.pin;
        EXPECT_EQ(storedEmployees().size(), 1) << r.pin;
        // A refused sheet stays open. It is closed here so that the next round's lookup finds its
        // own sheet and not this one.
        AppRouter::close(fresh);
        settleFor(40);
    }

    // A fresh four-digit PIN is stored and logs in.
    AddEmployee* fresh = openEmployeeEditor(page);
    type("employeeNameField", "Dilnoza");
    type("employeePinField", "2468");
    fresh->chooseRole(kassir);
    confirmSheet();
    ASSERT_TRUE(waitUntil([&] { return storedEmployees().size() == 2; }));
    // Found by PIN and not by name, which shows that the stored PIN can be used to identify her.
    // The result is optional and must be checked before its fields are read.
    const std::optional<Employee> dilnoza = awaitTask(EmployeeDatabase().getEmployee(QStringLiteral("2468")));
    ASSERT_TRUE(dilnoza.has_value());
    EXPECT_EQ(dilnoza->fullname, QStringLiteral("Dilnoza"));
    EXPECT_EQ(dilnoza->roleId, kassir.id);
    ASSERT_TRUE(waitUntil([&] { return page->employeeModel()->rowCount() == 2; }));

    // No audit entry holds a PIN or its hash.
    for (const QString& value : auditValues()) {
        // The field name covers a hash, whose text the test does not know; the digits cover a PIN
        // written out under another name.
        EXPECT_FALSE(value.contains(QStringLiteral("pincode"))) << value.toStdString();
        EXPECT_FALSE(value.contains(QStringLiteral("2468"))) << value.toStdString();
    }
}

TEST_F(EmployeePageTest, TheRoleEditorKeepsTheOrderOfSelectionAndUnknownKeys)
{
    EmployeePage* page = openPage();
    // The add button depends on the open tab, so the roles tab is chosen first to get the role
    // editor.
    page->setEmployeesTab(false);
    tap(find(QStringLiteral("addButton")));
    settleFor(40);
    ASSERT_NE(navigator->findChild<AddRole*>(), nullptr);
    type("roleNameField", "   ");
    tap(find(QStringLiteral("permission_cashier")));
    tap(find(QStringLiteral("permission_warehouse")));
    tap(find(QStringLiteral("permission_ofitsant")));
    // The second tap takes warehouse out again, leaving cashier and then ofitsant in the order
    // they were tapped.
    tap(find(QStringLiteral("permission_warehouse")));
    confirmSheet();
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("nameInputError"))));
    EXPECT_TRUE(storedRoles().isEmpty());
    // Only the name is typed again: the chips chosen before the refusal are still selected and are
    // saved with it.
    type("roleNameField", "  Kassir ");
    confirmSheet();
    ASSERT_TRUE(waitUntil([&] { return storedRoles().size() == 1; }));
    Role stored = storedRoles().first();
    EXPECT_EQ(stored.name, QStringLiteral("Kassir"));
    EXPECT_EQ(EmployeePage::permissionsText(stored), QStringLiteral("Cashier, ofitsant"));

    // A stored key outside the fixed list stays through an edit.
    stored.permissions.append(Json("reports"));
    awaitTask(RoleDatabase().update(stored, stored.id));
    globalContainer().invalidate(roleProvider);
    ASSERT_TRUE(waitUntil([&] { return page->roleModel()->rowCount() == 1; }));
    // The editor is given the role as read from the store, so it holds the added key even if the
    // page's list has not reloaded yet.
    page->editRole(storedRoles().first());
    settleFor(40);
    auto* editor = navigator->findChild<AddRole*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->selectedKeys(), (QStringList{"cashier", "ofitsant", "reports"}));
    EXPECT_TRUE(find<FilterChip>(QStringLiteral("permission_cashier"))->isSelected());
    // Taking out the first key leaves ofitsant and reports, and the capital letter moves to the
    // new first key: "Ofitsant, reports".
    tap(find(QStringLiteral("permission_cashier")));
    confirmSheet();
    ASSERT_TRUE(waitUntil([&] { return EmployeePage::permissionsText(storedRoles().value(0)) == QStringLiteral("Ofitsant, reports"); }));
}

// Compares each text field's fill with the sheet's window colour, in both the light and the dark
// scheme, since a field with the same colour would not be seen as one.
TEST_F(EmployeePageTest, TheStaffSheetsFieldsStandOutFromTheSheet)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const AppColors colors(dark);
        AddEmployee employee(colors);
        AddRole role(colors);
        for (QWidget* sheet : {static_cast<QWidget*>(&employee), static_cast<QWidget*>(&role)}) {
            const QColor ground = sheet->palette().color(QPalette::Window);
            const QList<AppTextField*> fields = sheet->findChildren<AppTextField*>();
            // Without this check a sheet with no fields would pass, as the loop below would have
            // nothing to compare.
            ASSERT_FALSE(fields.isEmpty());
            // rgb() leaves out transparency, so two colours that differ only in alpha count as
            // equal here.
            for (AppTextField* field : fields)
                EXPECT_NE(field->effectiveFill().rgb(), ground.rgb())
                    << field->objectName().toStdString() << " has the sheet's own colour";
        }
        // The sheet is never shown in a window, so it is given a size before its picture is taken.
        employee.resize(600, 800);
        grabWidgetToPng(&employee, QStringLiteral("employee_sheet_") + (dark ? "dark" : "light"));
    }
}

TEST_F(EmployeePageTest, DeletingAsksFirst)
{
    addEmployee(QStringLiteral("Bobur"), QStringLiteral("Kassir"), QStringLiteral("1111"));
    storeRole(QStringLiteral("Kassir"));
    EmployeePage* page = openPage();
    ASSERT_TRUE(waitUntil([&] { return page->employeeModel()->rowCount() == 1; }));
    // Row action 1 is the delete, and it goes to the employees because their tab is open.
    // Answering no must leave the stored record alone.
    tapRowAction(page->list(), 0, 1);
    answerConfirm(false);
    EXPECT_EQ(storedEmployees().size(), 1);
    tapRowAction(page->list(), 0, 1);
    answerConfirm(true);
    ASSERT_TRUE(waitUntil([&] { return page->employeeModel()->rowCount() == 0; }));
    EXPECT_TRUE(storedEmployees().isEmpty());

    // The same row and action now delete a role, because the list has switched to the roles model.
    tap(find(QStringLiteral("rolesTab")));
    tapRowAction(page->list(), 0, 1);
    answerConfirm(true);
    ASSERT_TRUE(waitUntil([&] { return page->roleModel()->rowCount() == 0; }));
    EXPECT_TRUE(storedRoles().isEmpty());
}

TEST_F(EmployeePageTest, AFreshTillGetsAStaffMemberThroughTheScreensWhoSellsAndSeesTheSaleInTheDayReport)
{
    AppModel settings;
    settings.pincode = QStringLiteral("9999");
    saveSettings(settings);
    // The administrator is made the current employee directly, without the login page; the PIN
    // login further down is for the new employee.
    globalContainer().setState(currentEmployeeProvider, Employees::administrator());
    auto* main = new MainPage;
    AppRouter::open(navigator, main);
    settleFor(60);

    // The staff page from the sidebar: a role, then an employee with a PIN.
    tap(find(QStringLiteral("sidebar_employees")));
    EmployeePage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = navigator->findChild<EmployeePage*>()) != nullptr; }));
    settleFor(40);
    tap(find(QStringLiteral("rolesTab")));
    tap(find(QStringLiteral("addButton")));
    settleFor(40);
    type("roleNameField", "Kassir");
    tap(find(QStringLiteral("permission_cashier")));
    confirmSheet();
    // Waits for the store and the page together: the store shows the save, and row 0 of the model
    // is read straight afterwards.
    ASSERT_TRUE(waitUntil([&] { return storedRoles().size() == 1 && page->roleModel()->rowCount() == 1; }));
    EXPECT_EQ(page->roleModel()->data(page->roleModel()->index(0), RecordRoles::Subtitle).toString(),
              QStringLiteral("Cashier"));
    tap(find(QStringLiteral("employeesTab")));
    tap(find(QStringLiteral("addButton")));
    settleFor(40);
    type("employeeNameField", "Dilnoza Karimova");
    type("employeePinField", "2468");
    choosePopup(QStringLiteral("employeeRoleMenu"), 0);
    confirmSheet();
    ASSERT_TRUE(waitUntil([&] { return storedEmployees().size() == 1 && page->employeeModel()->rowCount() == 1; }));
    // The leading text of the row is made from the name: Dilnoza Karimova gives DK.
    EXPECT_EQ(page->employeeModel()->data(page->employeeModel()->index(0), RecordRoles::Leading).toString(),
              QStringLiteral("DK"));
    const Employee dilnoza = storedEmployees().first();
    EXPECT_EQ(dilnoza.roleName, QStringLiteral("Kassir"));

    // What there is to sell (the catalogue and places have screens of their own).
    Product tea;
    tea.name = QStringLiteral("Choy");
    tea.price = 5000;
    tea.amount = 10;
    storeProducts({tea});
    // The product was saved without an id of its own, so it is read back to get the stored one,
    // which the report is compared with at the end.
    const Product stored = storedProducts().first();
    Place hall;
    hall.name = QStringLiteral("Zal");
    Place table;
    table.id = QStringLiteral("t1");
    table.name = QStringLiteral("1 - Stol");
    hall.children = QList<Place>{table};
    const Place storedHall = awaitTask(PlaceDatabase().set(hall));
    // The table's father is set after saving because it must point to the hall as stored, not to
    // the local draft.
    table.father = std::make_shared<Place>(storedHall);
    globalContainer().invalidate(placesProvider);

    // The login with the new PIN.
    auto* login = new LoginPageHarom(this->settings(), AppColors(false), false, dilnoza);
    AppRouter::open(navigator, login);
    settleFor(30);
    // Each key is found by its digit, such as pinKey2. No confirm key is tapped: the fourth digit
    // has to start the login by itself.
    for (QChar d : QStringLiteral("2468"))
        tap(find(QStringLiteral("pinKey") + d));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == QStringLiteral("CashierPage"); }));
    EXPECT_EQ(globalContainer().read(currentEmployeeProvider).id, dilnoza.id);

    // A sale on the table.
    OrderTaking::clearAllForLogout();
    OrderTaking::invalidateAllPlaceOrders();
    // The menu mode is written and awaited before the menu page is built, so the page starts with
    // this setting.
    awaitTask(setMenuMode(globalContainer(), false));
    auto* menu = new MenuPage(table);
    AppRouter::open(navigator, menu);
    ASSERT_TRUE(waitUntil([&] { return menu->productMenu() && menu->productMenu()->model()->rowCount() == 1; }));
    TileGridView* grid = menu->productMenu()->grid();
    // Two clicks on the same tile make one order line with an amount of 2, which is why the panel
    // is expected to have a single row. The tile's place is worked out anew for each click, as the
    // layout may have moved in between.
    test::click(grid->viewport(), grid->visualRect(menu->productMenu()->model()->index(0)).center());
    test::click(grid->viewport(), grid->visualRect(menu->productMenu()->model()->index(0)).center());
    // The close button is part of the condition because it is used right afterwards and must exist
    // by then.
    ASSERT_TRUE(waitUntil([&] {
        auto* panel = navigator->findChild<OrderItemsPage*>();
        return panel && panel->model()->rowCount() == 1 && find(QStringLiteral("panelCloseButton"));
    }));
    QWidget* close = find(QStringLiteral("panelCloseButton"));
    test::click(close, close->rect().center());
    QTest::mouseDClick(close, Qt::LeftButton, {}, close->rect().center());
    // Closing is checked on the stored orders and not on the panel, as the report needs a sale
    // that has reached the database.
    ASSERT_TRUE(waitUntil([&] {
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (o.closed)
                return true;
        return false;
    }));
    (void)QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000);

    // The day report of the logged-in employee shows the sale.
    pushDesktopModal(PageRoutes::employeeMonitoringPage(), menu, navigator->width() * 0.6);
    EmployeeMonitoringPage* report = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        report = navigator->findChild<EmployeeMonitoringPage*>();
        return report && report->report().size() == 1;
    }));
    // The product has no category, so its sale is grouped under the translated name for others.
    const EmployeeFoodCategory others = report->report().first();
    EXPECT_EQ(others.category.name, appText(QStringLiteral("others")));
    ASSERT_EQ(others.products.size(), 1);
    EXPECT_EQ(others.products.first().product.id, stored.id);
    EXPECT_EQ(others.products.first().amount, 2.0);
    // One category with one product makes three rows. The last holds the sum: 2 pieces at 5000
    // give 10000.
    const QList<DayReportRow> rows = EmployeeMonitoringPage::rowsOf(report->report(), appText(QStringLiteral("total")));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].total, 10000.0);
    // The model on screen must have as many rows as were worked out from the same report above.
    EXPECT_EQ(report->model()->rowCount(), 3);
}

