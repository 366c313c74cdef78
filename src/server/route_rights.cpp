/*
 * Decides whether a sender may use a writing route, from a fixed table and the sender's role. A
 * method and route pattern are looked up to get a right, the right is tested against the sender,
 * and a failed test is turned into a 403 answer with its own text. The lookup gives no right both
 * for reading methods and for writing routes without a row, so a caller has to ask whether the
 * method writes to tell them apart. The constant table is the only shared state.
 */
#include "server/route_rights.h"

#include "core/config/app_text.h"
#include "core/utils/employee_roles.h"

namespace RouteRights {

// Built once on the first call, which C++ makes thread-safe, so the returned reference stays valid
// between requests.
const QList<WritingRoute>& table()
{
    using R = RouteRight;
    static const QList<WritingRoute> routes = {
        // Catalogue, places and staff.
        {"POST", QStringLiteral("/api/v2/categories"), R::Admin},
        {"DELETE", QStringLiteral("/api/v2/categories"), R::Admin},
        {"POST", QStringLiteral("/api/v2/products"), R::Admin},
        {"DELETE", QStringLiteral("/api/v2/products"), R::Admin},
        {"POST", QStringLiteral("/api/v2/places"), R::Admin},
        {"DELETE", QStringLiteral("/api/v2/places"), R::Admin},
        {"POST", QStringLiteral("/api/v2/employees"), R::Staff},
        {"DELETE", QStringLiteral("/api/v2/employees"), R::Staff},
        // Customers: the order panel's picker adds one; only the customers
        // page deletes.
        {"POST", QStringLiteral("/api/v2/customer"), R::TakesOrders},
        {"DELETE", QStringLiteral("/api/v2/customer"), R::Admin},
        // Orders.
        {"POST", QStringLiteral("/api/v2/order/<placeId>"), R::TakesOrders},
        {"PUT", QStringLiteral("/api/v2/order/<placeId>"), R::TakesOrders},
        {"DELETE", QStringLiteral("/api/v2/order/<placeId>"), R::TakesOrders},
        {"POST", QStringLiteral("/api/v2/orders"), R::TakesOrders},
        {"POST", QStringLiteral("/api/v2/order-close/<placeId>"), R::TakesOrders},
        {"POST", QStringLiteral("/api/v2/order-close-settle/<placeId>"), R::TakesOrders},
        {"POST", QStringLiteral("/api/v2/order-move"), R::TakesOrders},
        {"POST", QStringLiteral("/api/v1/orders"), R::TakesOrders},
        {"PUT", QStringLiteral("/api/v1/orders"), R::TakesOrders},
        // A scanned container opened for sale by portions.
        {"PUT", QStringLiteral("/api/v2/markings/status"), R::TakesOrders},
        // Warehouse.
        {"POST", QStringLiteral("/api/v2/ingredients"), R::Warehouse},
        {"PUT", QStringLiteral("/api/v2/ingredients"), R::Warehouse},
        {"DELETE", QStringLiteral("/api/v2/ingredients"), R::Warehouse},
        {"POST", QStringLiteral("/api/v2/shopping"), R::Warehouse},
        {"POST", QStringLiteral("/api/v2/markings"), R::Warehouse},
        {"POST", QStringLiteral("/api/v2/warehouse-transactions"), R::Warehouse},
        {"POST", QStringLiteral("/api/v2/suppliers"), R::Warehouse},
        {"DELETE", QStringLiteral("/api/v2/suppliers"), R::Warehouse},
        {"POST", QStringLiteral("/api/v2/inventory-counts"), R::Warehouse},
    };
    return routes;
}

bool writes(const QByteArray& method)
{
    // The comparison is case-sensitive and unknown methods count as writing: "PATCH" or "get"
    // gives true, which leads to the stricter path.
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// Expects the registered pattern, not the requested path: "/api/v2/order/<placeId>" is found,
// "/api/v2/order/table_1" is not. The first matching row wins, so a second row for the same pair
// would have no effect.
std::optional<RouteRight> rightOf(const QByteArray& method, const QString& pattern)
{
    for (const WritingRoute& r : table())
        if (r.method == method && r.pattern == pattern)
            return r.right;
    return std::nullopt;
}

bool Sender::isAdmin() const
{
    // The administrator PIN is enough without an employee; the employee is read only after the
    // check that there is one.
    return administratorPin || (employee && EmployeeRoles::isAdmin(*employee));
}

// The sender is taken by value so that the coroutine owns it while suspended at the role test.
QCoro::Task<bool> holds(Sender sender, RouteRight right)
{
    // Must come before the employee check, or the built-in administrator, who may have no
    // employee, would be refused.
    if (sender.isAdmin())
        co_return true;
    // Also guards the dereference below, and settles Admin and Staff without waiting for a role
    // test.
    if (!sender.employee || right == RouteRight::Admin || right == RouteRight::Staff)
        co_return false;
    // The warehouse test decides the home page first: a warehouse keeper
    // gets the warehouse dashboard and no order page.
    const bool warehouse = co_await EmployeeRoles::isWarehouse(*sender.employee);
    // Only Warehouse and TakesOrders get this far, with opposite answers: a waiter has `warehouse`
    // false, so Warehouse gives false and TakesOrders true. A new right would be treated like
    // TakesOrders unless handled earlier.
    co_return right == RouteRight::Warehouse ? warehouse : !warehouse;
}

// Admin and Staff are tested alike in holds(); here they differ, each with its own text.
HttpAnswer refusal(RouteRight right)
{
    switch (right) {
    case RouteRight::Warehouse:
        return HttpAnswer::error(appText(QStringLiteral("rightWarehouseOnly")), 403);
    case RouteRight::TakesOrders:
        return HttpAnswer::error(appText(QStringLiteral("rightOrdersOnly")), 403);
    case RouteRight::Staff:
        return HttpAnswer::error(QStringLiteral("Xodimlar va ularning huquqlarini faqat administrator o'zgartira oladi"),
                                 403);
    // Leaves the switch for the final return, which also gives the function an answer for a value
    // no case names.
    case RouteRight::Admin:
        break;
    }
    return HttpAnswer::error(appText(QStringLiteral("rightAdminOnly")), 403);
}

} // namespace RouteRights
