#pragma once
// The first-version order routes: the orders of the PIN's employee, the open
// order of a place, opening or updating a place's order from a list of
// product ids, and closing it. Also the paged list of all orders.

#include "core/database/order_database.h"
#include "core/model/app_model.h"
#include "core/network/api.h"
#include "server/app_response.h"
#include "server/http_types.h"

#include <QSet>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order_set_model.h"
#include "core/model/place_models/place_model.h"

class PinAccess;

class OrdersRouter {
public:
    OrdersRouter(RequestPtr request, PinAccess& access);

    // GET "/api/v1/orders": the stored orders whose employee is the PIN's
    // employee, in the order they were stored.
    QCoro::Task<AppResponse> getEmployeeOrders();

    // GET "/api/v1/place/orders/<id>": the place's open order, or null.
    QCoro::Task<AppResponse> getPlaceState(QString placeId);
    // POST "/api/v1/orders": opens the place's order (201 orderOpened) or
    // replaces its lines (200 orderUpdated).
    QCoro::Task<AppResponse> openOrder();
    // How a close whose place is held, and whose order is priced, is sold
    // and answered (the terminal's close's own way: LocalServer::sellHeldOrder).
    using SellHeld = std::function<QCoro::Task<HttpAnswer>(Order order, OrderDatabase::CloseHold& hold,
                                                          AppModel settings)>;
    // PUT "/api/v1/orders": closes the place's open order, sold by `sell`.
    QCoro::Task<HttpAnswer> closeOrder(SellHeld sell);

    // Orders of the order collection, newest first, one page.
    static QCoro::Task<AppResponse> getOrdersPaginated(qint64 limit, qint64 page);

    static ApiRequest orders();
    static ApiRequest placeState();
    static ApiRequest open();
    static ApiRequest close();

    // Holds a place in the set of places whose order a POST is creating or
    // updating right now, for as long as it lives. `taken()` is false when
    // the place was held already; the place is then left to its holder.
    class PlaceLock {
    public:
        explicit PlaceLock(QString placeId);
        ~PlaceLock();
        PlaceLock(const PlaceLock&) = delete;
        PlaceLock& operator=(const PlaceLock&) = delete;
        bool taken() const { return _taken; }

    private:
        QString _placeId;
        bool _taken;
    };

private:
    QCoro::Task<AppResponse> _openOrder(OrderModel model, Employee employee);
    // Goods value plus the place's percent, the service percents (unless
    // the place has them switched off) and the place's price.
    static QCoro::Task<double> _calculateFullPrice(Place place, double goods);
    // The sum of the stored service percents.
    static QCoro::Task<double> servicePercentSum();

    // Places whose order a POST is creating or updating right now.
    static inline QSet<QString> _placeLocksInProgress;

    RequestPtr _request;
    PinAccess* _access;
};
