// The customers page, its editor and a customer's detail on real stores:
// trimmed saves and refused blank names, the row texts, deleting after a
// question, the picker mode, and the orders and debt tabs.

#include "ui/pages/staff_money_fixture.h"

#include "core/database/isar_converters.h"
#include "ui/pages/customer_pages/customers_page.h"
#include "ui/pages/test_records.h"
#include "ui/screens/customer_screens/customer_detail_screen.h"
#include "ui/widgets/record_list.h"

using test::awaitTask;

namespace {

// The helpers write straight to the stores, so a test can set up its records without going through
// the editor it may be checking.
class CustomersPageTest : public StaffMoneyTest {
protected:
    // Saves through the customer database, then invalidates the provider so that an open page
    // rereads its list. The return value is read back from the store, not the local copy, and
    // relies on the new customer being listed last.
    Customer storeCustomer(const QString& name, const QString& phone, std::optional<QString> address = std::nullopt)
    {
        Customer c;
        c.name = name;
        c.phone = phone;
        c.address = address;
        // A fixed creation time and no update time: the detail test counts its info lines on that
        // basis.
        c.created = DateTime::local(2026, 3, 4, 10, 0);
        awaitTask(CustomerDatabase().set(c));
        globalContainer().invalidate(customerProvider);
        return storedCustomers().last();
    }
    // Puts the order row directly into the collection inside a write transaction, which Isar needs
    // for a put. No provider is invalidated, so the orders are stored before the page that shows
    // them is opened. Each payment name becomes a line of 1000.
    void storeOrder(const QString& id, const Customer& customer, const QStringList& payments)
    {
        Order o = openPlaceOrder(id, namedPlace(QStringLiteral("t1"), QStringLiteral("1 - Stol")));
        o.customer = customer;
        o.status = QStringLiteral("completed");
        QList<Percent> lines;
        for (const QString& name : payments)
            lines.append(Percent(name, 1000));
        o.paymentTypes = lines;
        Isar& isar = IsarDatabase::instance().isar();
        auto orders = isar.collection<OrderIsar>();
        OrderIsar r = OrderToIsar::toIsar(o);
        isar.writeTxn([&] { orders.put(r); });
    }
};

} // namespace

TEST_F(CustomersPageTest, TheEditorSavesTrimmedTextsAndRefusesABlankName)
{
    auto* page = show(new CustomersPage);
    ASSERT_TRUE(waitUntil([&] { return page->showsEmptyView(); }));
    tap(find(QStringLiteral("addButton")));
    settleFor(40);
    type("customerNameField", "   ");
    confirmSheet();
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("customerNameInputError"))));
    EXPECT_TRUE(storedCustomers().isEmpty());
    // The refused save left the sheet open, so typing goes on in the same editor without tapping
    // the add button again.
    type("customerNameField", "  Jasur  ");
    type("customerPhoneField", " +998 90 123 45 67 ");
    type("customerNoteField", " VIP ");
    confirmSheet();
    // Saving and reloading run asynchronously; waiting for the page's own row shows that the save
    // reached the list as well as the store.
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 1; }));
    const Customer saved = storedCustomers().first();
    EXPECT_EQ(saved.name, QStringLiteral("Jasur"));
    EXPECT_EQ(saved.phone, QStringLiteral("+998 90 123 45 67"));
    EXPECT_EQ(saved.note.value_or(QString()), QStringLiteral("VIP"));
    // Both dates are optional, and the creation date is dereferenced just below, so the test must
    // stop here if either is missing.
    ASSERT_TRUE(saved.created && saved.updated);
    // No address: no address part in the row.
    EXPECT_EQ(CustomersPage::detailText(saved),
              QStringLiteral("+998 90 123 45 67  ·  ") + saved.created->toLocal().toQDateTime().toString("yyyy.MM.dd"));

    // An edit keeps the creation date and moves the update.
    tapRowAction(page->list(), 0, 0);
    // Row action 0 opened the editor on the saved customer; action 1, used further down, is the
    // delete.
    type("customerAddressField", "Chilonzor 5");
    confirmSheet();
    ASSERT_TRUE(waitUntil([&] { return storedCustomers().value(0).address == QStringLiteral("Chilonzor 5"); }));
    EXPECT_EQ(storedCustomers().first().created, saved.created);
    EXPECT_TRUE(CustomersPage::detailText(storedCustomers().first()).contains(QStringLiteral("Chilonzor 5")));

    // Deleting asks first.
    tapRowAction(page->list(), 0, 1);
    answerConfirm(false);
    EXPECT_EQ(storedCustomers().size(), 1);
    tapRowAction(page->list(), 0, 1);
    answerConfirm(true);
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 0; }));
}

TEST_F(CustomersPageTest, ThePickerHandsTheCustomerOverOnceAndCloses)
{
    storeCustomer(QStringLiteral("Jasur"), QStringLiteral("901234567"));
    storeCustomer(QStringLiteral("Malika"), QStringLiteral("907654321"));
    QList<Customer> picked;
    auto* base = show(new CustomersPage);
    // The callback appends to a local list by reference, so that list must outlive the page. The
    // QPointer turns null once the page is destroyed, which is how the test sees it close.
    QPointer<CustomersPage> page = new CustomersPage([&](const Customer& c) { picked << c; });
    pushDesktopModal(page, base);
    settleFor(60);
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 2; }));
    page->onSearch(QString());
    page->findChild<AppTextField*>(QStringLiteral("searchField"))->controller()->setText(QStringLiteral("7654"));
    // Only the second phone matches: 907654321 contains 7654, while 901234567 does not. The row
    // count is read without a wait, so the filter has to be applied within this call.
    page->onSearch(QStringLiteral("7654"));
    ASSERT_EQ(page->model()->rowCount(), 1);
    tapRow(page->list(), 0);
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked.first().name, QStringLiteral("Malika"));
    EXPECT_TRUE(waitUntil([&] { return page.isNull(); }));
    // Counted again after the page is gone, since closing must not call the callback a second
    // time.
    EXPECT_EQ(picked.size(), 1);
}

TEST_F(CustomersPageTest, TheDetailListsAllOrdersAndTheDebtOnes)
{
    Customer c = storeCustomer(QStringLiteral("Jasur"), QStringLiteral(" 901234567 "), QStringLiteral("Chilonzor"));
    // Two of these orders carry a debt line, but the debt tab is expected to show one. They differ
    // in the case of the name and in the extra cash line of o1. Only the count is checked, not
    // which order it is.
    storeOrder(QStringLiteral("o1"), c, {QStringLiteral("cash"), QStringLiteral("debt")});
    storeOrder(QStringLiteral("o2"), c, {QStringLiteral("Debt")});
    storeOrder(QStringLiteral("o3"), c, {QStringLiteral("card")});
    auto* page = show(new CustomersPage);
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 1; }));
    tapRow(page->list(), 0);
    CustomerDetailScreen* detail = nullptr;
    // The pointer is assigned inside the condition, so the search repeats until the screen exists,
    // and the && keeps the order count from being read through a null pointer.
    ASSERT_TRUE(waitUntil([&] { return (detail = navigator->findChild<CustomerDetailScreen*>()) && detail->shownOrders() == 3; }));
    EXPECT_EQ(detail->infoTexts().value(0), appText(QStringLiteral("customerPhone")) + QStringLiteral(": 901234567"));
    EXPECT_EQ(detail->infoTexts().size(), 3); // phone, address, created; no update
    tap(find(QStringLiteral("debtTab")));
    ASSERT_TRUE(waitUntil([&] { return detail->shownOrders() == 1; }));

    // A customer without orders shows the empty view on both tabs.
    Customer none = storeCustomer(QStringLiteral("Malika"), QStringLiteral("907654321"));
    // The screen is built directly for this customer instead of being opened from a row, and the
    // view is then looked up inside it, so the first detail cannot satisfy the check.
    auto* empty = new CustomerDetailScreen(none, AppColors(false));
    pushDesktopModal(empty, page);
    settleFor(60);
    ASSERT_TRUE(waitUntil([&] { return empty->findChild<QWidget*>(QStringLiteral("emptyView")) != nullptr; }));
    empty->setOrdersTab(false);
    ASSERT_TRUE(waitUntil([&] { return empty->findChild<QWidget*>(QStringLiteral("emptyView")) != nullptr; }));
}
