// Registration of the first-version routes ("/api/v1/"): a small interface
// for an outside waiter application. Each request gets fresh router objects.

#include "server/routes/categories_router.h"
#include "server/routes/employee_router.h"
#include "server/routes/file_router.h"
#include "server/routes/orders_router.h"
#include "server/routes/places_router.h"
#include "server/routes/products_router.h"
#include "server/routes/stats_router.h"
#include "server/start.h"

namespace {

HttpAnswer unauthorized()
{
    return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
}

} // namespace

void LocalServer::registerFirstVersionRoutes()
{
    auto& r = _router;
    r.add("GET", QStringLiteral("/api/v1/state"), RouteAccess::Pin, [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        // A PIN that passed the route's check but is not the administrator's
        // is a failed guess at it, counted as any other.
        std::optional<HttpAnswer> refusal = co_await _access.checkAdministrator(q);
        if (refusal)
            co_return std::move(*refusal);
        co_return (co_await StatsRouter(q).getState()).toResponse();
    });
    r.add("GET", QStringLiteral("/api/v1/me"), RouteAccess::Pin, [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        HttpAnswer answer = (co_await EmployeeRouter(q, _access).getMe()).toResponse();
        // The device that showed a right PIN is known by its token from now
        // on, on any connection.
        if (answer.status == 200)
            answer.setHeader(PinAccess::kDeviceTokenHeader, _access.deviceTokenFor(*q));
        co_return answer;
    });
    r.add("GET", QStringLiteral("/api/v1/places"), RouteAccess::Pin, [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const auto employee = co_await _access.employeeOf(q->headerText("pin"));
        if (!employee)
            co_return unauthorized();
        co_return (co_await PlacesRouter().getPlaces()).toResponse();
    });
    r.add("GET", QStringLiteral("/api/v1/categories"), RouteAccess::Pin, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        co_return (co_await CategoriesRouter::getCategories()).toResponse();
    });
    r.add("GET", QStringLiteral("/api/v1/products"), RouteAccess::Pin, [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const auto employee = co_await _access.employeeOf(q->headerText("pin"));
        if (!employee)
            co_return unauthorized();
        co_return HttpAnswer::textParts(co_await ProductsRouter::productsText());
    });
    r.add("GET", QStringLiteral("/api/v1/orders"), RouteAccess::Pin, [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        co_return (co_await OrdersRouter(q, _access).getEmployeeOrders()).toResponse();
    });
    registerFirstVersionOrderRoutes();
    r.add("GET", QStringLiteral("/api/v1/image/<path>"), RouteAccess::Pin,
          [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
              co_return (co_await FileRouter::getImage(q, _imagesFolder)).toImageResponse();
          });
}
