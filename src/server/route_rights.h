#pragma once
// Who may write through which route: every writing route of the local
// server and the right the till's own screens ask of an employee for the
// page that makes the same change. A request whose PIN passed but whose
// employee lacks the route's right is refused 403 in the till's words
// before its handler runs, so nothing of it is stored. A writing route the
// table does not name is refused to everyone but the administrator.
//
// - Admin: the catalogue (products, categories), places and the deletion
//   of customers: the administrator's pages only.
// - Staff: employees and their roles, which give rights: the administrator
//   only, so nobody gives a right they do not hold.
// - Warehouse: ingredients, purchases, stock movements, suppliers, counts
//   and new markings: the warehouse pages (the administrator's, and the
//   warehouse keeper's dashboard).
// - TakesOrders: order opens, updates, moves and closes, a new customer
//   picked into an order, a marking opened for sale by portions: the
//   administrator, cashier and waiter pages (not the warehouse keeper's).
//   What an order write may do beyond that (lower a saved line, close) is
//   the order routes' own rule.

#include "core/model/employee_models/employee_model.h"
#include "server/http_types.h"

#include <qcoro/qcorotask.h>

#include <QList>

#include <optional>

enum class RouteRight { TakesOrders, Warehouse, Admin, Staff };

namespace RouteRights {

struct WritingRoute {
    QByteArray method;
    QString pattern;
    RouteRight right;
};

// The table: method and path pattern as the router registers them.
const QList<WritingRoute>& table();

// Whether a method writes (anything but GET, HEAD and OPTIONS).
bool writes(const QByteArray& method);

// The right of a writing route; none when the table does not name it.
std::optional<RouteRight> rightOf(const QByteArray& method, const QString& pattern);

// Who sent a request: the employee of its PIN, or the administrator PIN of
// the settings (the built-in administrator), or nobody.
struct Sender {
    std::optional<Employee> employee;
    bool administratorPin = false;
    bool isAdmin() const;
};

// Whether the sender holds the right (a role test may read the roles box).
QCoro::Task<bool> holds(Sender sender, RouteRight right);

// The refusal of a sender without the route's right.
HttpAnswer refusal(RouteRight right);

} // namespace RouteRights
