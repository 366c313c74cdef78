#pragma once
// The staff, customer and money screens on real stores: the catalogue
// fixture with the staff, customer and ledger cells read afresh, and
// helpers to store and read back roles, customers and transactions, to tap
// a row's action and to answer the confirm dialog.

#include "ui/pages/catalogue_fixture.h"

#include "core/config/app_text.h"
#include "core/database/customer_database.h"
#include "core/database/role_database.h"
#include "core/database/transactions_database.h"
#include "providers/order_providers.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/list_page_parts.h"

#include <QListView>

class StaffMoneyTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        resetStaffCells(globalContainer());
    }
    void TearDown() override
    {
        CatalogueTest::TearDown();
        resetStaffCells(globalContainer());
    }
    static void resetStaffCells(ProviderContainer& c)
    {
        c.invalidate(roleProvider);
        c.invalidate(customerProvider);
        c.invalidate(customerOrdersProvider);
        c.invalidate(customerDebtProvider);
        c.invalidate(transactionProvider);
        c.invalidate(dayOrdersProvider);
        c.invalidate(productOrdersProvider);
    }

    Role storeRole(const QString& name, const QStringList& keys = {})
    {
        Role r;
        r.name = name;
        for (const QString& k : keys)
            r.permissions.append(Json(k.toStdString()));
        const Role stored = test::awaitTask(RoleDatabase().set(r));
        globalContainer().invalidate(roleProvider);
        return stored;
    }
    QList<Employee> storedEmployees() { return test::awaitTask(EmployeeDatabase().get()); }
    QList<Role> storedRoles() { return test::awaitTask(RoleDatabase().get()); }
    QList<Customer> storedCustomers() { return test::awaitTask(CustomerDatabase().get()); }

    // A transaction stored with the given creation time (local ISO-8601).
    Transaction storeTransaction(double value, const QString& createdDate, const QString& paymentType = QStringLiteral("cash"),
                                 const QString& category = QStringLiteral("Boshqa"),
                                 std::optional<Employee> employee = std::nullopt)
    {
        Transaction t;
        t.value = value;
        t.paymentType = paymentType;
        t.category = category;
        t.employee = employee;
        TransactionsDatabase store;
        test::awaitTask(store.set(t));
        t.createdDate = createdDate;
        test::awaitTask(store.update(t, t.id));
        return t;
    }
    QList<Transaction> storedTransactions() { return TransactionsDatabase().query(TransactionFilter()); }

    // Taps action `action` of row `row` of a list of action rows.
    void tapRowAction(QListView* list, int row, int action)
    {
        ASSERT_NE(list, nullptr);
        auto* delegate = qobject_cast<ActionRowDelegate*>(list->itemDelegate());
        ASSERT_NE(delegate, nullptr);
        const QRect rect = delegate->actionRect(list->visualRect(list->model()->index(row, 0)), action);
        test::click(list->viewport(), rect.center());
        settleFor(30);
    }
    void tapRow(QListView* list, int row)
    {
        ASSERT_NE(list, nullptr);
        test::click(list->viewport(), list->visualRect(list->model()->index(row, 0)).topLeft() + QPoint(60, 20));
        settleFor(30);
    }
    void answerConfirm(bool yes)
    {
        const QString name = yes ? QStringLiteral("confirmYesButton") : QStringLiteral("confirmNoButton");
        ASSERT_TRUE(waitUntil([&] { return find(name) != nullptr; }));
        tap(find(name));
        settleFor(30);
    }
    // Opens the popup menu `menu` and taps its entry `index`.
    void choosePopup(const QString& menu, int index)
    {
        tap(find(menu));
        const QString item = QStringLiteral("popupItem") + QString::number(index);
        ASSERT_TRUE(waitUntil([&] { return find(item) != nullptr; })) << menu.toStdString();
        tap(find(item));
        settleFor(30);
    }
    void confirmSheet()
    {
        tap(find(QStringLiteral("confirmButton")));
        settleFor(30);
    }
};
