// The catalogue and staff cells over real stores: who the logged-in
// employee is, the fixed measure units, the menu mode, and the cells that
// read the order collection (a customer's orders and debts, a product's
// sales in a range).

#include "../database/stores/store_fixture.h"

#include "core/database/employee_database.h"
#include "core/database/isar_converters.h"
#include "core/database/product_measure_database.h"
#include "core/model/order_models/order_model.h"
#include "providers/catalogue_providers.h"

using test::awaitTask;

// Adds a container to the store fixture, along with helpers that write orders in their stored form
// and read cells. Tests that check what survives a restart reopen the boxes and then use a new
// container or invalidate the cell.
class CatalogueProvidersTest : public StoreTest {
protected:
    // Goes through the test's one container, so a second load returns the kept value unless the
    // cell was invalidated or updated in between.
    template <typename T>
    T load(const FutureProvider<T>& provider)
    {
        return awaitTask(container.future(provider));
    }

    // Stores an order as the order store keeps it.
    void storeOrder(const QString& id, const QString& created, const QString& customerId,
                    QList<std::pair<QString, double>> lines, QStringList payments = {})
    {
        Order o;
        o.id = id;
        o.createdDate = created;
        o.updatedDate = created;
        // An empty id leaves the order without any customer, which differs from a customer with an
        // empty id.
        if (!customerId.isEmpty()) {
            Customer c;
            c.id = customerId;
            c.name = QStringLiteral("Customer ") + customerId;
            o.customer = c;
        }
        // The product id doubles as its name. The same product may come in several lines, and they
        // are kept apart in the order given.
        for (const auto& [productId, amount] : lines) {
            OrderItem line;
            line.product.id = productId;
            line.product.name = productId;
            line.amount = amount;
            o.products.append(line);
        }
        // Every payment gets the same sum, unrelated to the order's lines. The tests tell payments
        // apart by name only.
        for (const QString& p : payments)
            o.paymentTypes.append(Percent(p, 1000));
        OrderIsar stored = OrderToIsar::toIsar(o);
        Isar& isar = IsarDatabase::instance().isar();
        // The order is converted and written to the collection directly, inside the write
        // transaction that a put requires.
        isar.writeTxn([&] { isar.collection<OrderIsar>().put(stored); });
    }

    // Keeps the order of the list, so comparing ids also checks how a cell sorted its orders.
    static QStringList idsOf(const QList<OrderIsar>& orders)
    {
        QStringList out;
        for (const OrderIsar& o : orders)
            out << o.id.get();
        return out;
    }

    ProviderContainer container;
};

TEST_F(CatalogueProvidersTest, TheLoggedInEmployeeHasNoRightsUntilSomeoneIsSaved)
{
    Employee ali;
    ali.fullname = QStringLiteral("Ali");
    ali.pincode = QStringLiteral("1234");
    ali.roleName = QStringLiteral("cashier");
    // The returned copy replaces the original because it carries the id the store gave it, which
    // the cases below need.
    ali = awaitTask(EmployeeDatabase().set(ali));
    Employee gone;
    gone.fullname = QStringLiteral("Gone");
    gone.pincode = QStringLiteral("4321");
    gone = awaitTask(EmployeeDatabase().set(gone));
    // Leaves a valid id with no employee behind it, as when the person last logged in has since
    // been removed.
    awaitTask(EmployeeDatabase().delete_(gone.id));

    struct Case {
        const char* name;
        QString saved;
        QString fullname; // of the current employee
        QString roleId;
    };
    // "nobody" has to stay first: it saves nothing, and the saved choice lives in the store, so
    // any case before it would still be in force. The text "null" counts as no choice.
    // "employee.id" stands for the administrator and needs no employee record; it gives the name
    // "Admin" and role id "0".
    const Case cases[] = {
        {"nobody", QString(), QString(), QString()},
        {"text null", QStringLiteral("null"), QString(), QString()},
        {"deleted employee", gone.id, QString(), QString()},
        {"administrator login", QStringLiteral("employee.id"), QStringLiteral("Admin"), QStringLiteral("0")},
        {"an employee", ali.id, QStringLiteral("Ali"), ali.roleId},
    };
    for (const Case& c : cases) {
        // A new container for each case, so that nothing read for the previous one is reused.
        ProviderContainer fresh;
        if (!c.saved.isEmpty())
            awaitTask(EmployeeDatabase::saveCurrent(c.saved));
        // currentEmployeeProvider is read without waiting, so the saved id it depends on has to be
        // loaded first.
        awaitTask(fresh.future(savedEmployeeProvider));
        const Employee current = fresh.read(currentEmployeeProvider);
        EXPECT_EQ(current.fullname, c.fullname) << c.name;
        EXPECT_EQ(current.roleId, c.roleId) << c.name;
    }
}

TEST_F(CatalogueProvidersTest, MeasureUnitsAndMenuMode)
{
    const QList<ProductMeasure> units = load(productMeasureProvider);
    QStringList names;
    for (const ProductMeasure& m : units) {
        // For a built-in unit the id is the name itself, which is how the next test can address
        // "kg" and "dona".
        EXPECT_EQ(m.id, m.name);
        names << m.name;
    }
    EXPECT_EQ(names, (QStringList{"kg", "gramm", "mg", "dona", "portsiya", "litr", "ml", "idish"}));

    // The compact menu is on until something is stored. After setMenuMode the same container shows
    // the new value with no invalidation by the test.
    EXPECT_TRUE(load(minimalisticMenuProvider));
    awaitTask(setMenuMode(container, false));
    EXPECT_FALSE(load(minimalisticMenuProvider));
    // Reopened boxes and a new container leave the stored value as the only source of the answer.
    reopenBoxes();
    ProviderContainer afterRestart;
    EXPECT_FALSE(awaitTask(afterRestart.future(minimalisticMenuProvider)));
}

// A deleted unit is no longer listed, built-in or renamed alike, also after
// a restart; storing a unit under a deleted id lists it again.
TEST_F(CatalogueProvidersTest, ADeletedBuiltInMeasureStaysDeleted)
{
    // The test changes units through the store, not through the cell, so the cell is invalidated
    // before each listing.
    auto names = [&] {
        container.invalidate(productMeasureProvider);
        QStringList out;
        for (const ProductMeasure& m : load(productMeasureProvider))
            out << m.name;
        return out;
    };
    ProductMeasureDatabase store;
    // Renaming keeps the id "dona" and the unit's fourth place in the list; only the name shown
    // changes.
    awaitTask(store.update(ProductMeasure{QStringLiteral("dona"), QStringLiteral("Dona")}, QStringLiteral("dona")));
    // An empty id asks the store to assign one. The added unit is listed after the built-in ones,
    // and its new id is needed to delete it below.
    const ProductMeasure box = awaitTask(store.set(ProductMeasure{QString(), QStringLiteral("quti")}));
    EXPECT_EQ(names(), (QStringList{"kg", "gramm", "mg", "Dona", "portsiya", "litr", "ml", "idish", "quti"}));

    // One unit of each kind is deleted: an untouched built-in, a renamed built-in, and one that
    // was added.
    awaitTask(store.delete_(QStringLiteral("kg")));
    awaitTask(store.delete_(QStringLiteral("dona")));
    awaitTask(store.delete_(box.id));
    EXPECT_EQ(names(), (QStringList{"gramm", "mg", "portsiya", "litr", "ml", "idish"}));
    reopenBoxes();
    EXPECT_EQ(names(), (QStringList{"gramm", "mg", "portsiya", "litr", "ml", "idish"}));

    // The unit comes back under its new name in the first place, where "kg" used to be, and not at
    // the end of the list.
    awaitTask(store.update(ProductMeasure{QStringLiteral("kg"), QStringLiteral("Kilo")}, QStringLiteral("kg")));
    EXPECT_EQ(names(), (QStringList{"Kilo", "gramm", "mg", "portsiya", "litr", "ml", "idish"}));
}

TEST_F(CatalogueProvidersTest, OrderCellsOfACustomerAndOfAProduct)
{
    // The orders differ in one respect at a time: o2 has tea on two lines and two payments, o3 has
    // no tea, o4 is a debt of another customer, and o5 has no customer but still counts as a sale.
    storeOrder("o1", "2024-05-01T10:00:00.000", "c1", {{"tea", 2}}, {"cash"});
    storeOrder("o2", "2024-05-02T10:00:00.000", "c1", {{"tea", 1}, {"cake", 1}, {"tea", 5}}, {"cash", "debt"});
    storeOrder("o3", "2024-05-03T10:00:00.000", "c1", {{"cake", 1}}, {"uzcard"});
    storeOrder("o4", "2024-05-04T10:00:00.000", "c2", {{"tea", 4}}, {"debt"});
    storeOrder("o5", "2024-05-05T10:00:00.000", QString(), {{"tea", 3}});

    // Newest first, although the orders were stored oldest first.
    EXPECT_EQ(idsOf(load(customerOrdersProvider(QStringLiteral("c1")))), (QStringList{"o3", "o2", "o1"}));
    // Only the order partly paid by "debt"; a key that merely contains the
    // word does not count.
    EXPECT_EQ(idsOf(load(customerDebtProvider(QStringLiteral("c1")))), QStringList{"o2"});
    // An unknown customer gives an empty list, not an error.
    EXPECT_TRUE(load(customerOrdersProvider(QStringLiteral("nobody"))).isEmpty());

    // The count is a number of orders, not of lines or pieces; the amount adds up what those
    // orders sold of the product.
    struct Case {
        const char* name;
        DateTime start;
        DateTime end;
        QString product;
        qint64 count;
        double amount;
    };
    // Over the whole range tea comes from o1, o2, o4 and o5: 2 + 1 + 4 + 3 = 10 in 4 orders. The
    // second 5 in o2 is left out.
    const Case cases[] = {
        // o2 holds tea twice: counted once, with its first line's amount.
        {"whole range", DateTime::local(2024, 5, 1, 0, 0), DateTime::local(2024, 5, 6, 0, 0), "tea", 4, 2 + 1 + 4 + 3},
        // Both ends are included.
        {"exact ends", DateTime::local(2024, 5, 2, 10, 0), DateTime::local(2024, 5, 4, 10, 0), "tea", 2, 1 + 4},
        {"other product", DateTime::local(2024, 5, 1, 0, 0), DateTime::local(2024, 5, 6, 0, 0), "cake", 2, 2},
        {"nothing sold", DateTime::local(2024, 6, 1, 0, 0), DateTime::local(2024, 6, 2, 0, 0), "tea", 0, 0},
    };
    for (const Case& c : cases) {
        const ProductOrdersStats stats = load(productSalesProvider(ProductOrdersFilter{c.start, c.end, c.product}));
        EXPECT_EQ(stats.count, c.count) << c.name;
        EXPECT_DOUBLE_EQ(stats.amount, c.amount) << c.name;
    }
}
