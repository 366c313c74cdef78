// The staff, customer and money screens in the light and the dark colour
// set, on a desktop window and a phone. With TILL_SCREENSHOT_DIR set each
// is saved as a PNG to look at.

#include "ui/pages/staff_money_fixture.h"

#include "core/database/isar_converters.h"
#include "ui/pages/customer_pages/customers_page.h"
#include "ui/pages/employee_pages/employee_page.h"
#include "ui/pages/test_records.h"
#include "ui/pages/transactions_page/transactions_page.h"
#include "ui/screens/customer_screens/customer_detail_screen.h"
#include "ui/screens/employee_screens/employee_monitoring_page.h"
#include "ui/support/screen_shot.h"
#include "ui/support/widget_grab.h"

using test::awaitTask;

namespace {

// Fills the stores with staff, customers, orders and transactions, then opens the pages and their
// editors one after another and grabs the window at each stop. The parameter supplies the colour
// set, the window size and the file name suffix. prepare() has to run before any page is shown,
// because it also sets dilnoza and customer, which the test hands to the customer editor and the
// day report.
class StaffMoneyShots : public StaffMoneyTest, public ::testing::WithParamInterface<ScreenShot> {
protected:
    void prepare()
    {
        useTranslationsForScreenshots();
        AppModel model;
        model.isDark = GetParam().dark;
        saveSettings(model);
        // Stored ahead of the employees because dilnoza is linked to it by id; the other two are
        // added with no role id.
        const Role kassir = storeRole(QStringLiteral("Kassir"), {QStringLiteral("cashier")});
        storeRole(QStringLiteral("Ofitsant"), {QStringLiteral("ofitsant")});
        storeRole(QStringLiteral("Omborchi"), {QStringLiteral("warehouse")});
        dilnoza = addEmployee(QStringLiteral("Dilnoza Karimova"), QStringLiteral("Kassir"), QStringLiteral("1111"), kassir.id);
        addEmployee(QStringLiteral("Aziz Rahimov"), QStringLiteral("Ofitsant"), QStringLiteral("2222"));
        addEmployee(QStringLiteral("Bobur"), QStringLiteral("Omborchi"), QStringLiteral("3333"));
        globalContainer().setState(currentEmployeeProvider, dilnoza);

        Customer c;
        c.name = QStringLiteral("Jasur Toshmatov");
        c.phone = QStringLiteral("+998 90 123 45 67");
        c.address = QStringLiteral("Chilonzor 5, 12-uy");
        c.note = QStringLiteral("Doimiy mijoz, qarzini har oy to'laydi");
        c.created = DateTime::local(2026, 3, 4, 10, 0);
        c.updated = DateTime::local(2026, 11, 2, 18, 30);
        awaitTask(CustomerDatabase().set(c));
        Customer m;
        m.name = QStringLiteral("Malika");
        m.phone = QStringLiteral("+998 93 765 43 21");
        m.created = DateTime::local(2026, 6, 1, 9, 0);
        awaitTask(CustomerDatabase().set(m));
        // Read back from the store instead of copied from c, so the orders and the editor work
        // with the stored record, whichever the store lists first.
        customer = storedCustomers().first();

        // Two sold orders of the day: one for the customer, one on debt.
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const char* names[] = {"Osh", "Choy ko'k", "Somsa"};
        const double prices[] = {45000, 5000, 9000};
        Isar& isar = IsarDatabase::instance().isar();
        for (int i = 0; i < 2; ++i) {
            Order o = openPlaceOrder(QStringLiteral("o%1").arg(i), namedPlace(QStringLiteral("t1"), QStringLiteral("Stol 1")));
            // The hour comes from the index: order 0 is created at 12:15 and order 1 at 13:15
            // today.
            o.createdDate = today + QStringLiteral("T1%1:15:00.000").arg(i + 2);
            o.status = QStringLiteral("completed");
            o.employee = dilnoza;
            o.customer = customer;
            for (int k = 0; k < 3; ++k) {
                OrderItem line;
                line.product = testProduct(QStringLiteral("p%1").arg(k), QString::fromUtf8(names[k]), prices[k]);
                // Amounts differ per line and per order: 1, 2, 3 in the first and 2, 3, 4 in the
                // second.
                line.amount = k + 1 + i;
                o.products.append(line);
            }
            o.paymentTypes = {Percent(i ? QStringLiteral("debt") : QStringLiteral("cash"), 60000)};
            OrderIsar r = OrderToIsar::toIsar(o);
            isar.writeTxn([&] { isar.collection<OrderIsar>().put(r); });
        }

        const struct {
            double value;
            int hour;
            const char* payment;
            const char* category;
            const char* note;
        } money[] = {{120000, 9, "cash", "Buyurtma", ""},
                     {-450000, 10, "card", "Oylik maosh", "Noyabr oyligi"},
                     {-85000, 11, "cash", "Kommunal", "Elektr energiyasi"},
                     {64000, 12, "cash, uzcard", "Buyurtma", ""},
                     {-230000, 13, "click", "Xarid", "Go'sht va sabzavot"}};
        for (const auto& t : money) {
            const QDate d = QDate::currentDate();
            // Dated today at five past the given hour, so the first entry falls at 09:05.
            Transaction stored = storeTransaction(t.value, DateTime::local(d.year(), d.month(), d.day(), t.hour, 5).toIso8601(),
                                                  QString::fromLatin1(t.payment), QString::fromUtf8(t.category), dilnoza);
            stored.note = QString::fromUtf8(t.note);
            // storeTransaction takes no note, so the note needs this second update, made under the
            // id the stored row already has.
            awaitTask(TransactionsDatabase().update(stored, stored.id));
        }
        // The orders went straight into the collection, so the cells are dropped here to make the
        // pages read what was just stored.
        resetStaffCells(globalContainer());
        navigator->resize(GetParam().size);
        settleFor(30);
    }
    void shoot(const QString& name)
    {
        // Past the side sheet's slide.
        for (int i = 0; i < 10; ++i)
            settleFor(50);
        // The suffix keeps the runs apart; without it each colour set and size would write to the
        // same file name.
        grabWidgetToPng(navigator, QStringLiteral("staff_money_") + name + QLatin1Char('_') + GetParam().suffix());
    }

    Employee dilnoza;
    Customer customer;
};

} // namespace

TEST_P(StaffMoneyShots, EveryPageAndEditor)
{
    prepare();
    auto* staff = show(new EmployeePage);
    shoot("employees");
    // value(0) gives a default employee when the list is empty, where first() would not be
    // allowed.
    staff->editEmployee(storedEmployees().value(0));
    shoot("employee_editor");
    // Closed before the tab changes, or the editor would still lie over the roles picture.
    AppRouter::close(navigator);
    staff->setEmployeesTab(false);
    shoot("roles");
    staff->editRole(storedRoles().value(0));
    shoot("role_editor");
    AppRouter::close(navigator);

    auto* customers = show(new CustomersPage);
    shoot("customers");
    customers->editCustomer(customer);
    shoot("customer_editor");
    AppRouter::close(navigator);
    customers->tapCustomer(0);
    shoot("customer_detail");
    AppRouter::close(navigator);

    auto* ledger = show(new TransactionsPage);
    // The rows are read only once loading ends; the count and the edited row below depend on it.
    ASSERT_TRUE(waitUntil([&] { return !ledger->isLoading(); }));
    // One row per entry of money; the two orders put in directly add none.
    EXPECT_EQ(ledger->pageRows().size(), 5);
    shoot("transactions");
    ledger->editTransaction(ledger->pageRows().value(1));
    shoot("transaction_editor");
    AppRouter::close(navigator);

    auto* report = show(new EmployeeMonitoringPage(AppColors(GetParam().dark), dilnoza));
    // Both orders belong to dilnoza, yet the report is expected to hold a single entry; waiting
    // for it keeps an unfilled page out of the picture.
    ASSERT_TRUE(waitUntil([&] { return report->report().size() == 1; }));
    shoot("day_report");
}

INSTANTIATE_TEST_SUITE_P(StaffMoney, StaffMoneyShots, everyScreenShot(), screenShotName);
