// Catalogue, staff, list, image, preset and page routes of the local server.

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/category_database.h"
#include "core/database/customer_database.h"
#include "core/database/employee_database.h"
#include "core/database/order_write_gate.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/utils/async.h"
#include "core/utils/employee_roles.h"
#include "core/utils/disk_full.h"
#include "core/utils/folder_paths.h"
#include "server/app_response.h"
#include "server/docs.h"
#include "server/pages.h"
#include "server/routes/categories_router.h"
#include "server/routes/customers_router.h"
#include "server/routes/orders_router.h"
#include "server/routes/products_router.h"
#include "server/start.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {

template <class T>
Json listJson(const QList<T>& records)
{
    Json list = Json::array();
    for (const T& r : records)
        list.push_back(r.toJson());
    return list;
}

// A create or delete whose failure answers 400 in the till's own words, as
// JSON: a body or a record that does not read, a PIN the staff rules refuse,
// a figure no screen gives; any other failure is told as a save that did
// not happen. The error's own text (a database message, a file name, a
// stack) goes to the console and the crash log, never to the client. A disk
// without room is 507 in the till's words (nothing of the write is stored),
// whichever store met it.
QCoro::Task<HttpAnswer> writeOr400(RequestPtr request, std::function<QCoro::Task<>(Json)> write)
{
    QString error;
    std::optional<QString> refused;
    bool diskFull = false;
    try {
        co_await write(parseBody(*request));
        co_return HttpAnswer::success();
    } catch (const SaleRefused& e) {
        // A figure no screen of the till gives: nothing was stored.
        refused = e.text();
    } catch (const EmployeePinError& e) {
        refused = appText(e.reason() == EmployeePinError::Reason::InUse ? QStringLiteral("pinInUseError")
                                                                        : QStringLiteral("pinFormatError"));
    } catch (const RequestBodyError& e) {
        // Its text is the till's own and never quotes the body.
        refused = QString::fromUtf8(e.what());
    } catch (const JsonReadError&) {
        // A body that is not JSON, or a value of the wrong kind in a record.
        refused = appText(QStringLiteral("requestValueInvalid"));
    } catch (const DiskFullFailure&) {
        diskFull = true;
        error = Async::describeCurrentException();
    } catch (...) {
        error = Async::describeCurrentException();
    }
    if (refused)
        co_return HttpAnswer::error(*refused, 400);
    if (diskFull) {
        qWarning().noquote() << QString::fromLatin1(request->method) + QLatin1Char(' ') + request->path
                                    + QStringLiteral(" refused, the disk is full: ") + error;
        co_return HttpAnswer::error(appText(QStringLiteral("mainTillDiskFull")), 507);
    }
    qWarning().noquote() << QString::fromLatin1(request->method) + QLatin1Char(' ') + request->path
                                + QStringLiteral(" failed: ") + error;
    LocalServer::reportHandlerError(*request, error);
    co_return HttpAnswer::error(appText(QStringLiteral("mainTillWriteFailed")), 400);
}

QString idOf(const Json& body)
{
    const Json* id = body.is_object() ? json::find(body, "id") : nullptr;
    if (!id)
        return QStringLiteral("null");
    return id->is_string() ? id->get<QString>() : json::dumpString(*id);
}

// "page" and "limit" of a list route; a value that is not a whole number
// counts as its default. None when one is larger than any list the till
// keeps could need (their product must not overflow).
std::optional<std::pair<qint64, qint64>> pageOf(const HttpRequest& r)
{
    const std::optional<qint64> page = r.queryNumber(QStringLiteral("page"), 1, kMaxListPage);
    const std::optional<qint64> limit = r.queryNumber(QStringLiteral("limit"), 20, kMaxListLimit);
    if (!page || !limit)
        return std::nullopt;
    return std::pair{*page, *limit};
}

HttpAnswer pageOutOfRange()
{
    return HttpAnswer::error(QStringLiteral("\"page\" or \"limit\" is out of range"), 400);
}

QByteArray imageType(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("png"))
        return "image/png";
    if (ext == QLatin1String("gif"))
        return "image/gif";
    if (ext == QLatin1String("webp"))
        return "image/webp";
    return "image/jpeg";
}

} // namespace

void LocalServer::registerCatalogueRoutes()
{
    auto& r = _router;

    // Pages and presets.
    r.add("GET", QStringLiteral("/"), RouteAccess::Open,
          [](RequestPtr) -> QCoro::Task<HttpAnswer> { co_return HttpAnswer::html(statusPageHtml()); });
    r.add("GET", QStringLiteral("/api/v1/docs"), RouteAccess::Open,
          [](RequestPtr) -> QCoro::Task<HttpAnswer> { co_return HttpAnswer::html(renderApiRequests().toUtf8()); });
    r.add("GET", QStringLiteral("/menu"), RouteAccess::Open,
          [](RequestPtr) -> QCoro::Task<HttpAnswer> { co_return HttpAnswer::html(webMenuHtml()); });
    r.add("GET", QStringLiteral("/api/v2/presets"), RouteAccess::Open, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        const AppModel s = co_await AppStateDatabase().getApp();
        Json j = Json::object();
        j["cancelReasons"] = Json::array();
        for (const QString& t : s.cancelReasons)
            j["cancelReasons"].push_back(t);
        j["itemComments"] = Json::array();
        for (const QString& t : s.itemComments)
            j["itemComments"].push_back(t);
        j["freeTableColor"] = s.freeTableColor;
        j["busyTableColor"] = s.busyTableColor;
        co_return HttpAnswer::json(j, 200);
    });

    registerFirstVersionRoutes();

    // Entity lists: open reads for terminals before login and the web menu
    // (customers ask for the PIN).
    r.add("GET", QStringLiteral("/api/v2/categories"), RouteAccess::Open, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        co_return HttpAnswer::json(listJson(co_await CategoryDatabase().get()));
    });
    r.add("GET", QStringLiteral("/api/v2/customer"), RouteAccess::Pin, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        co_return HttpAnswer::json(listJson(co_await CustomerDatabase().get()));
    });
    r.add("GET", QStringLiteral("/api/v2/employees"), RouteAccess::Open, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        Json list = Json::array();
        // A PIN never leaves the till.
        for (const Employee& e : co_await EmployeeDatabase().get())
            list.push_back(e.withoutPin().toJson());
        co_return HttpAnswer::json(list);
    });
    r.add("GET", QStringLiteral("/api/v2/places"), RouteAccess::Open, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        co_return HttpAnswer::json(listJson(co_await PlaceDatabase().get()));
    });
    r.add("GET", QStringLiteral("/api/v2/products"), RouteAccess::Open, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        ProductDatabase store;
        // A terminal's server relays its main till's list; a main till makes
        // the text of its own on a worker.
        const auto connected = co_await store.connectionStatus();
        if (connected)
            co_return HttpAnswer::json(listJson(co_await store.get()));
        co_return HttpAnswer::textParts(co_await ProductsRouter::productsText());
    });

    // Creating records.
    r.add("POST", QStringLiteral("/api/v2/categories"), RouteAccess::Pin, [](RequestPtr q) {
        return writeOr400(q, [](Json body) -> QCoro::Task<> { co_await CategoryDatabase().set(Category::fromJson(body)); });
    });
    r.add("POST", QStringLiteral("/api/v2/customer"), RouteAccess::Pin, [](RequestPtr q) {
        return writeOr400(q, [](Json body) -> QCoro::Task<> { co_await CustomerDatabase().set(Customer::fromJson(body)); });
    });
    // Only the administrator's right writes the staff (the route table).
    r.add("POST", QStringLiteral("/api/v2/employees"), RouteAccess::Pin, [](RequestPtr q) {
        return writeOr400(q, [](Json body) -> QCoro::Task<> { co_await EmployeeDatabase().set(Employee::fromJson(body)); });
    });
    r.add("POST", QStringLiteral("/api/v2/places"), RouteAccess::Pin, [](RequestPtr q) {
        return writeOr400(q, [](Json body) -> QCoro::Task<> { co_await PlaceDatabase().set(Place::fromJson(body)); });
    });
    r.add("POST", QStringLiteral("/api/v2/products"), RouteAccess::Pin, [](RequestPtr q) {
        return writeOr400(q, [](Json body) -> QCoro::Task<> { co_await ProductDatabase().setCopy(Product::fromJson(body)); });
    });

    // Deleting records by the body's "id".
    r.add("DELETE", QStringLiteral("/api/v2/categories"), RouteAccess::Pin, [](RequestPtr q) {
        return writeOr400(q, [](Json body) -> QCoro::Task<> { co_await CategoryDatabase().delete_(idOf(body)); });
    });
    r.add("DELETE", QStringLiteral("/api/v2/customer"), RouteAccess::Pin, [](RequestPtr q) {
        return writeOr400(q, [](Json body) -> QCoro::Task<> { co_await CustomerDatabase().delete_(idOf(body)); });
    });
    r.add("DELETE", QStringLiteral("/api/v2/employees"), RouteAccess::Pin, [](RequestPtr q) {
        return writeOr400(q, [](Json body) -> QCoro::Task<> { co_await EmployeeDatabase().delete_(idOf(body)); });
    });
    r.add("DELETE", QStringLiteral("/api/v2/places"), RouteAccess::Pin, [](RequestPtr q) {
        return writeOr400(q, [](Json body) -> QCoro::Task<> { co_await PlaceDatabase().delete_(idOf(body)); });
    });
    r.add("DELETE", QStringLiteral("/api/v2/products"), RouteAccess::Pin, [](RequestPtr q) {
        return writeOr400(q, [](Json body) -> QCoro::Task<> { co_await ProductDatabase().delete_(idOf(body)); });
    });

    registerOrderRoutes();

    // A product's image, served only from the images folder.
    r.add("GET", QStringLiteral("/api/v2/image/<productId>"), RouteAccess::Open,
          [this](RequestPtr q) -> QCoro::Task<HttpAnswer> {
              const std::optional<Product> product = co_await ProductDatabase().getProductById(q->param("productId"));
              if (!product || !product->images || product->images->isEmpty() || product->images->first().isEmpty())
                  co_return HttpAnswer::empty(404);
              const std::optional<QString> file = resolveInsideFolder(_imagesFolder, product->images->first());
              if (!file)
                  co_return HttpAnswer::empty(404);
              QFile f(*file);
              if (!f.open(QIODevice::ReadOnly))
                  co_return HttpAnswer::empty(404);
              HttpAnswer a = HttpAnswer::text(f.readAll(), 200, imageType(*file));
              a.setHeader("Cache-Control", "public, max-age=3600");
              co_return a;
          });

    // Pages of the long lists, read from this till's own data.
    r.add("GET", QStringLiteral("/api/v2/products/list"), RouteAccess::Pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const auto paging = pageOf(*q);
        if (!paging)
            co_return pageOutOfRange();
        const auto [page, limit] = *paging;
        co_return (co_await ProductsRouter().getProductsPaginated(limit, page)).toResponse();
    });
    r.add("GET", QStringLiteral("/api/v2/orders/list"), RouteAccess::Pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const auto paging = pageOf(*q);
        if (!paging)
            co_return pageOutOfRange();
        const auto [page, limit] = *paging;
        co_return (co_await OrdersRouter::getOrdersPaginated(limit, page)).toResponse();
    });
    r.add("GET", QStringLiteral("/api/v2/customers/list"), RouteAccess::Pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const auto paging = pageOf(*q);
        if (!paging)
            co_return pageOutOfRange();
        const auto [page, limit] = *paging;
        co_return (co_await CustomersRouter::getCustomersPaginated(limit, page)).toResponse();
    });
    r.add("GET", QStringLiteral("/api/v2/categories/list"), RouteAccess::Pin, [](RequestPtr q) -> QCoro::Task<HttpAnswer> {
        const auto paging = pageOf(*q);
        if (!paging)
            co_return pageOutOfRange();
        const auto [page, limit] = *paging;
        const AppResponse all = co_await CategoriesRouter::getCategories();
        co_return AppResponse::ok(pageOfList(all.data.value_or(Json::array()), limit, page)).toResponse();
    });
}
