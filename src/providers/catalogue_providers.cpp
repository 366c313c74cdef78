/*
 * Defines the cells from which screens read the catalogue, staff, customers, orders and a few
 * device settings. The compute functions read the databases, a key-value box or the network
 * interfaces and return the cell's value; families take a key, such as a customer id or a day, and
 * compute per key. Some cells are tied together: computeProducts also sets the revision cell, and
 * the current employee is derived from the saved one. setMenuMode is the writing side of the menu
 * cell and invalidates it after storing.
 */
#include "providers/catalogue_providers.h"

#include "core/database/product_measure_database.h"

#include "core/database/box/box_store.h"
#include "core/database/category_database.h"
#include "core/database/customer_database.h"
#include "core/database/employee_database.h"
#include "core/database/isar_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/database/product_measure_database.h"
#include "core/database/role_database.h"
#include "core/database/transactions_database.h"
#include "core/model/order_models/order_query.h"
#include "core/utils/by_index.h"

#include <QDebug>
#include <QNetworkInterface>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// computeMenuMode and setMenuMode must use the same box and key, or a stored choice is not read
// back.
const QString kMenuModeBox = QStringLiteral("menu_mode");
const QString kMenuModeKey = QStringLiteral("key");

QCoro::Task<QList<Product>> computeProducts(Ref ref)
{
    ProductDatabase::Listing listing = co_await ProductDatabase().getListing();
    // A read of this device's box comes sorted (off the loop, for a whole
    // box); the main till's list is sorted here.
    QList<Product> list;
    if (listing.revision)
        list = std::move(listing.byIndex);
    else
        list = sortedByIndex(std::move(listing.products));
    qInfo().noquote() << QStringLiteral("productsProvider: %1 products loaded").arg(list.size());
    try {
        // Set on each load, also to none for a list from the main till, so that an older revision
        // does not stay beside a newer list. A failure here must not cost the caller the list,
        // hence the catch.
        ref.setState(productsReadRevisionProvider, listing.revision);
    } catch (...) {
        // The container went away meanwhile: nobody asks any more.
    }
    co_return list;
}

QCoro::Task<QList<Category>> computeCategories(Ref)
{
    co_return sortedByIndex(co_await CategoryDatabase().get());
}

QCoro::Task<QList<Category>> computeAllCategories(Ref)
{
    co_return co_await CategoryDatabase().getAll();
}

QCoro::Task<QList<Place>> computePlaces(Ref)
{
    co_return sortedByIndex(co_await PlaceDatabase().get());
}

QCoro::Task<QList<ProductMeasure>> computeMeasures(Ref)
{
    // The built-in units, each shown as stored when a unit of its id was
    // saved (renamed), and left out once deleted; then the units added by
    // the user.
    ProductMeasureDatabase store;
    QList<ProductMeasure> stored = co_await store.get();
    const QSet<QString> removed = co_await store.removedIds();
    QList<ProductMeasure> out;
    // This order is the order of the result. Say kg was renamed and mg deleted: kg comes out as
    // stored, mg is skipped, and gramm, being neither, gets its id for both fields.
    for (const char* name : {"kg", "gramm", "mg", "dona", "portsiya", "litr", "ml", "idish"}) {
        const QString id = QString::fromLatin1(name);
        const auto it = std::find_if(stored.begin(), stored.end(), [&](const ProductMeasure& m) { return m.id == id; });
        // The stored unit is looked up first, so a built-in saved again after its deletion is
        // shown even if its id is still among the removed ones.
        if (it != stored.end())
            out.append(*it);
        else if (!removed.contains(id))
            out.append(ProductMeasure{id, id});
    }
    for (const ProductMeasure& m : stored) {
        // Built-in units taken over above are in out already; comparing ids keeps each id to one
        // entry.
        if (std::none_of(out.begin(), out.end(), [&](const ProductMeasure& shown) { return shown.id == m.id; }))
            out.append(m);
    }
    co_return out;
}

QCoro::Task<QList<Customer>> computeCustomers(Ref)
{
    co_return co_await CustomerDatabase().get();
}

QCoro::Task<QList<Employee>> computeEmployees(Ref)
{
    co_return co_await EmployeeDatabase().get();
}

QCoro::Task<QList<Role>> computeRoles(Ref)
{
    co_return co_await RoleDatabase().get();
}

// The stored id has special values: "employee.id" stands for the built-in administrator and needs
// no lookup by id, while an empty id or the text "null" means nobody is saved.
QCoro::Task<std::optional<Employee>> computeSavedEmployee(Ref)
{
    const QString id = co_await EmployeeDatabase::getCurrent();
    if (id == QStringLiteral("employee.id"))
        co_return administratorPlaceholder();
    if (id.isEmpty() || id == QStringLiteral("null"))
        co_return std::nullopt;
    co_return co_await EmployeeDatabase().getOne(id);
}

// Returns the query before it is run, so the two callers can add their own conditions and sorting.
OrderIsarQuery ordersOfCustomer(const QString& customerId)
{
    OrderIsarQuery query(GetOrderIsarCollection::orderIsars(IsarDatabase::instance().isar()));
    query.customer([&](CustomerIsarFilter& c) { c.idEqualTo(customerId); });
    return query;
}

QCoro::Task<QList<OrderIsar>> computeCustomerOrders(Ref, QString customerId)
{
    co_return ordersOfCustomer(customerId).sortByCreatedDateDesc().findAll();
}

// Narrows the customer's orders to those where an element of paymentTypes matches; the name
// compared is the default argument of nameEqualTo.
QCoro::Task<QList<OrderIsar>> computeCustomerDebt(Ref, QString customerId)
{
    co_return ordersOfCustomer(customerId)
        .paymentTypesElement([](PercentIsarFilter& p) { p.nameEqualTo(); })
        .sortByCreatedDateDesc()
        .findAll();
}

// The query yields whole orders, with the lines of other products too, so the lines are searched
// again for the id. The break ends that search at the first match, so count goes up by at most one
// per order.
QCoro::Task<ProductOrdersStats> computeProductOrders(Ref, ProductOrdersFilter filter)
{
    OrderIsarQuery query(GetOrderIsarCollection::orderIsars(IsarDatabase::instance().isar()));
    const QList<OrderIsar> orders =
        query.createdDateBetween(filter.start.toIso8601(), filter.end.toIso8601())
            .productsElement([&](OrderItemIsarFilter& line) {
                line.product([&](ProductIsarFilter& p) { p.idEqualTo(filter.id); });
            })
            .findAll();
    ProductOrdersStats stats;
    for (const OrderIsar& order : orders) {
        for (const OrderItemIsar& line : order.products) {
            if (line.product && line.product->id == filter.id) {
                ++stats.count;
                stats.amount += line.amount;
                break;
            }
        }
    }
    co_return stats;
}

QCoro::Task<QList<Transaction>> computeDayTransactions(Ref, DateTime day)
{
    co_return TransactionsDatabase(IsarDatabase::instance().isar()).getDayTransactions(day);
}

std::function<QStringList()>& networkInterfaceSource()
{
    static std::function<QStringList()> source;
    return source;
}

QCoro::Task<QStringList> computeNetworkInterfaces(Ref)
{
    if (networkInterfaceSource())
        co_return networkInterfaceSource()();
    QStringList out;
    // One entry per address: an interface with two usable addresses appears twice, one with none
    // is left out.
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.isLoopback() || address.isLinkLocal())
                continue;
            out.append(iface.name() + QStringLiteral(": ") + address.toString());
        }
    }
    co_return out;
}

// A stored value that is not a bool counts as true; only a stored false turns the mode off.
QCoro::Task<bool> computeMenuMode(Ref)
{
    const std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(kMenuModeBox);
    const BoxValue value = box->get(kMenuModeKey);
    co_return value.kind() == BoxValue::Kind::Bool ? value.toBool() : true;
}

} // namespace

// Made in memory rather than read from the database; only the name and role fields are filled, the
// others keep their defaults.
Employee administratorPlaceholder()
{
    Employee admin;
    admin.fullname = QStringLiteral("Admin");
    admin.roleId = QStringLiteral("0");
    admin.roleName = QStringLiteral("Admin");
    return admin;
}

Employee noRightsPlaceholder()
{
    return Employee();
}

const FutureProvider<QList<Product>> productsProvider{QStringLiteral("productsProvider"), computeProducts};
const StateProvider<std::optional<quint64>> productsReadRevisionProvider{
    QStringLiteral("productsReadRevisionProvider"), [](Ref) { return std::optional<quint64>(); }};
const FutureProvider<QList<Category>> categoryProvider{QStringLiteral("categoryProvider"), computeCategories};
const FutureProvider<QList<Category>> allCategoryProvider{QStringLiteral("allCategoryProvider"),
                                                          computeAllCategories};
const FutureProvider<QList<Place>> placesProvider{QStringLiteral("placesProvider"), computePlaces};
const FutureProvider<QList<ProductMeasure>> productMeasureProvider{QStringLiteral("productMeasureProvider"),
                                                                   computeMeasures};
const FutureProvider<QList<Customer>> customerProvider{QStringLiteral("customerProvider"), computeCustomers};
const FutureProvider<QList<Employee>> employeeProvider{QStringLiteral("employeeProvider"), computeEmployees};
const FutureProvider<QList<Role>> roleProvider{QStringLiteral("roleProvider"), computeRoles};
const FutureProvider<std::optional<Employee>> savedEmployeeProvider{QStringLiteral("_savedEmployeeProvider"),
                                                                    computeSavedEmployee};
// Watching makes this follow the saved employee. The value is an optional in an optional: the
// outer is empty before the first load, the inner when nobody is saved. isLoading is also true
// during a reload, so the rights drop to none until the new result is in, although the old
// employee is still kept there.
const StateProvider<Employee> currentEmployeeProvider{
    QStringLiteral("currentEmployeeProvider"), [](Ref ref) {
        const AsyncValue<std::optional<Employee>> saved = ref.watch(savedEmployeeProvider);
        if (!saved.isLoading() && !saved.hasError() && saved.hasValue() && saved.value()->has_value())
            return **saved.value();
        return noRightsPlaceholder();
    }};
const FutureProviderFamily<QList<Transaction>, DateTime> transactionProvider{QStringLiteral("transactionProvider"),
                                                                             computeDayTransactions};
const FutureProviderFamily<QList<OrderIsar>, QString> customerOrdersProvider{QStringLiteral("customerOrdersProvider"),
                                                                             computeCustomerOrders};
const FutureProviderFamily<QList<OrderIsar>, QString> customerDebtProvider{QStringLiteral("customerDebtProvider"),
                                                                           computeCustomerDebt};
const FutureProviderFamily<ProductOrdersStats, ProductOrdersFilter> productSalesProvider{
    QStringLiteral("productSalesProvider"), computeProductOrders};

// Lets a filter serve as the key of productSalesProvider; the fields hashed here have to agree
// with operator==, since equal filters must hash alike.
size_t qHash(const ProductOrdersFilter& filter, size_t seed) noexcept
{
    return qHashMulti(seed, filter.start, filter.end, filter.id);
}

const StateProvider<QHash<QString, bool>> placeStatusProvider{QStringLiteral("placeStatusProvider"),
                                                              [](Ref) { return QHash<QString, bool>(); }};
const FutureProvider<QStringList> networkInterfaceProvider{QStringLiteral("networkInterfaceProvider"),
                                                           computeNetworkInterfaces};
const FutureProvider<bool> minimalisticMenuProvider{QStringLiteral("minimalisticMenuProvider"), computeMenuMode};

void setNetworkInterfaceSource(std::function<QStringList()> source)
{
    networkInterfaceSource() = std::move(source);
}

// The write is awaited before the invalidation, so the recomputed cell reads the new value;
// container has to outlive the wait.
QCoro::Task<> setMenuMode(ProviderContainer& container, bool mode)
{
    const std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(kMenuModeBox);
    co_await box->put(kMenuModeKey, BoxValue(mode));
    container.invalidate(minimalisticMenuProvider);
}
