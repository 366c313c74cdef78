#pragma once
// The first-version order routes: the orders of the PIN's employee, the open
// order of a place, opening or updating a place's order from a list of
// product ids, and closing it. Also the paged list of all orders.

#include "core/network/api.h"
#include "server/app_response.h"
#include "server/http_types.h"

#include <QSet>

#include <qcoro/qcorotask.h>

class PinAccess;
struct Place;

class OrdersRouter {
public:
    OrdersRouter(RequestPtr request, PinAccess& access);

    // GET "/api/v1/orders": the stored orders whose employee is the PIN's
    // employee, in the order they were stored.
    QCoro::Task<AppResponse> getEmployeeOrders();

    // Orders of the order collection, newest first, one page.
    static QCoro::Task<AppResponse> getOrdersPaginated(qint64 limit, qint64 page);

    static ApiRequest orders();
    static ApiRequest placeState();
    static ApiRequest open();
    static ApiRequest close();

private:
    RequestPtr _request;
    PinAccess* _access;
};
