// The first-version routers that need no order store.

#include "server/routes/employee_router.h"
#include "server/routes/file_router.h"
#include "server/routes/orders_router.h"
#include "server/routes/stats_router.h"

#include "core/database/app_state_database.h"
#include "core/database/isar_database.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/order_model.h"
#include "core/utils/folder_paths.h"
#include "server/pin_access.h"
#include "server/start.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

OrdersRouter::OrdersRouter(RequestPtr request, PinAccess& access) : _request(std::move(request)), _access(&access) {}

// The PIN is resolved to an employee first, and the filter then compares that id with the id
// inside the employee object embedded in a stored order. An employee without orders gets 200 with
// an empty list, not an error.
QCoro::Task<AppResponse> OrdersRouter::getEmployeeOrders()
{
    const std::optional<Employee> employee = co_await _access->employeeOf(_request->headerText("pin"));
    if (!employee)
        co_return AppResponse::failure(QStringLiteral("unauthorized"), 403);
    const QString id = employee->id;
    Json list = Json::array();
    for (const OrderIsar& o : IsarDatabase::instance()
                                  .isar()
                                  .collection<OrderIsar>()
                                  .filter()
                                  .object(QStringLiteral("employee"),
                                          [&](IsarFilterBuilder& f) { f.stringEqualTo(QStringLiteral("id"), id); })
                                  .findAll())
        list.push_back(Order::fromIsar(o).toJson());
    co_return AppResponse::ok(std::move(list));
}

// Sorting comes before offset and limit, so a page is cut from the newest-first list. When
// pageOffset gives no offset for the limit and page, the collection is not queried and the answer
// is 200 with an empty list.
QCoro::Task<AppResponse> OrdersRouter::getOrdersPaginated(qint64 limit, qint64 page)
{
    Json list = Json::array();
    if (const std::optional<qint64> offset = pageOffset(limit, page)) {
        for (const OrderIsar& o : IsarDatabase::instance()
                                      .isar()
                                      .collection<OrderIsar>()
                                      .filter()
                                      .sortByDesc(QStringLiteral("createdDate"))
                                      .offset(*offset)
                                      .limit(limit)
                                      .findAll())
            list.push_back(Order::fromIsar(o).toJson());
    }
    co_return AppResponse::ok(std::move(list));
}

// The record is stripped with withoutPin before it becomes JSON, so the PIN that identified the
// caller is not sent back.
QCoro::Task<AppResponse> EmployeeRouter::getMe()
{
    const std::optional<Employee> employee = co_await _access->employeeOf(_request->headerText("pin"));
    if (!employee)
        co_return AppResponse::failure(QStringLiteral("unauthorized"), 403);
    co_return AppResponse::ok(employee->withoutPin().toJson());
}

// Copies two fields by hand instead of sending the whole AppModel, so other settings, such as
// allowCloseWaiter, stay out of the answer.
QCoro::Task<AppResponse> StatsRouter::getState()
{
    const AppModel s = co_await AppStateDatabase().getApp();
    Json j = Json::object();
    j["title"] = s.shopName;
    j["address"] = s.shopAddress;
    co_return AppResponse::ok(std::move(j));
}

// A request without the header is the caller's mistake and gets 400. A path that does not resolve
// inside the folder and a file that cannot be opened get the same 404.
QCoro::Task<AppResponse> FileRouter::getImage(RequestPtr request, QString imagesFolder)
{
    if (!request->hasHeader("path"))
        co_return AppResponse::failure(QStringLiteral("imagePathRequired"), 400);
    const QString path = request->headerText("path");
    qDebug().noquote() << "Path is: " + path;
    const std::optional<QString> file = resolveInsideFolder(imagesFolder, path);
    // The empty name only lets the QFile be built when nothing was resolved; the test of file
    // comes first below, so open is not tried on it.
    QFile f(file.value_or(QString()));
    if (!file || !f.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "File is not found";
        co_return AppResponse::failure(QStringLiteral("imageNotFound"), 404);
    }
    // Past the check above, file holds a value and may be dereferenced. The message carries the
    // bare file name without its folders, and the content is read into memory whole.
    AppResponse r = AppResponse::withMessage(QFileInfo(*file).fileName());
    r.bytes = f.readAll();
    co_return r;
}
