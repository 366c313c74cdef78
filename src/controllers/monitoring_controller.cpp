/*
 * Gathers order figures for a period in background workers and prints sales summaries from them.
 * The statistics functions pack plain values into a map, hand it to a worker and turn the returned
 * map back into typed results. The two print entry points open the loading dialog, read their
 * orders and pass them to one shared print step, which has a worker total them, fills the figures
 * and closes the dialog before the output starts. The output goes to a replaceable sink shared by
 * all controllers or, when none is set, to the printer.
 */
#include "controllers/monitoring_controller.h"

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/database/employee_database.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/order_percent_database.h"
#include "core/isolate/monitoring_isolate.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/order_query.h"
#include "core/services/crash_log_service.h"
#include "core/utils/async.h"
#include "core/utils/employee_roles.h"
#include "core/utils/json.h"

#include <QVariantList>

namespace {

// The reference gives the setter and print the same function object, created empty on first use
// and kept for the life of the program.
MonitoringController::PrintSink& monitoringPrintSink()
{
    static MonitoringController::PrintSink sink;
    return sink;
}

// The worker opens the order file itself, so the message carries the file's layout besides the
// bounds. These go as local ISO text, the form the range printout also compares created dates in.
QVariantMap periodMessage(const DateTime& from, const DateTime& to)
{
    QVariantMap message;
    OrderFileLayout::of(IsarDatabase::instance().isar()).addTo(message);
    message.insert(QStringLiteral("from"), from.toLocal().toIso8601());
    message.insert(QStringLiteral("to"), to.toLocal().toIso8601());
    return message;
}

// Keeps the worker's row order. An answer without "days" gives an empty list, and a field missing
// from a row becomes an empty text or 0 instead of an error.
QList<MonitoringStats::EmployeeDay> employeeDaysOf(const QVariantMap& answer)
{
    QList<MonitoringStats::EmployeeDay> out;
    for (const QVariant& v : answer.value(QStringLiteral("days")).toList()) {
        const QVariantMap m = v.toMap();
        out.append({m.value(QStringLiteral("date")).toString(), m.value(QStringLiteral("count")).toLongLong(),
                    m.value(QStringLiteral("sum")).toDouble()});
    }
    return out;
}

} // namespace

namespace MonitoringStats {

QCoro::Task<RangeStats> periodStats(DateTime from, DateTime to, bool refundedApart)
{
    double s = 0;
    // The percents are added into one figure: stored entries of 10 and 5 send 15, and none send 0.
    for (const Percent& p : co_await OrderPercentDatabase().get())
        s += p.percent;
    const AppModel app = co_await AppStateDatabase().getApp();
    QVariantMap message = periodMessage(from, to);
    message.insert(QStringLiteral("servicePercentSum"), s);
    message.insert(QStringLiteral("vatValue"), app.vatValue);
    message.insert(QStringLiteral("refundedApart"), refundedApart);
    co_return RangeStats::fromMap(co_await Async::runWorker(scanRangeStatsIsolate, std::move(message)));
}

QCoro::Task<QList<std::pair<QString, double>>> weeklySales(QDate today)
{
    // With `today` on the 10th the period runs from the start of the 4th to the start of the 11th,
    // which is excluded, so the whole of today counts.
    const DateTime first = DateTime::local(today.year(), today.month(), today.day()).addDays(-6).startOfDay();
    const DateTime end = DateTime::local(today.year(), today.month(), today.day()).startOfNextDay();
    const QVariantMap sums = co_await Async::runWorker(scanDaySalesIsolate, periodMessage(first, end));
    QList<std::pair<QString, double>> out;
    // Walks the calendar instead of the answer: a day the worker has no sum for still gets an
    // entry with 0, so the result has seven entries. The key's format has to match the worker's
    // keys.
    for (int i = 6; i >= 0; --i) {
        const QString key = today.addDays(-i).toString(QStringLiteral("yyyy-MM-dd"));
        out.append({key, sums.value(key, 0.0).toDouble()});
    }
    co_return out;
}

QCoro::Task<QList<EmployeeDay>> employeeDays(DateTime from, DateTime to, Employee employee)
{
    QVariantMap message = periodMessage(from, to);
    message.insert(QStringLiteral("employeeId"), employee.id);
    // The id is sent for an admin too; this flag tells the worker to select by role instead.
    message.insert(QStringLiteral("byAdminRole"), EmployeeRoles::isAdmin(employee));
    co_return employeeDaysOf(co_await Async::runWorker(scanEmployeeDaysIsolate, std::move(message)));
}

QCoro::Task<QList<EmployeeDay>> orderDays(DateTime from, DateTime to)
{
    QVariantMap message = periodMessage(from, to);
    // Stands in for the employee filter: the same worker runs without an employee id, and its
    // answer has the same shape as for employeeDays.
    message.insert(QStringLiteral("everyOrder"), true);
    co_return employeeDaysOf(co_await Async::runWorker(scanEmployeeDaysIsolate, std::move(message)));
}

} // namespace MonitoringStats

MonitoringController::MonitoringController(ControllerContextPtr context, AppModel model)
    : AppController(std::move(context)), _model(std::move(model))
{
}

// An empty function brings the real printer back.
void MonitoringController::setPrintSink(PrintSink sink)
{
    monitoringPrintSink() = std::move(sink);
}

QCoro::Task<> MonitoringController::onPrintDayMonitoring(DateTime dateTime)
{
    auto context = _context;
    // From here on every way out has to close this dialog: the catch below does it for a failed
    // read, print for the rest.
    context->showLoading();
    QList<Order> orders;
    try {
        // Converting inside the try means one unreadable record ends the whole printout, so no
        // summary with missing orders is printed.
        for (const OrderIsar& record : OrderDatabase().getDayOrders(dateTime))
            orders.append(Order::fromIsar(record));
    } catch (const std::exception& e) {
        // Closing acts on the top route, so the loading dialog goes before the error is shown.
        context->closeRoute();
        context->showError(QString::fromUtf8(e.what()));
        CrashLogService::instance().report(QStringLiteral("monitoring: print day"), QString::fromUtf8(e.what()));
        co_return;
    }
    co_await print(std::move(orders), dateTime, std::nullopt);
}

QCoro::Task<> MonitoringController::onPrintRangeMonitoring(DateTime start, DateTime end)
{
    auto context = _context;
    context->showLoading();
    QList<Order> orders;
    try {
        // The two flags include the lower bound and leave out the upper one: an order created
        // exactly at `end` belongs to the next period.
        const QList<OrderIsar> records =
            OrderIsarQuery(IsarDatabase::instance().isar().collection<OrderIsar>())
                .createdDateBetween(start.toLocal().toIso8601(), end.toLocal().toIso8601(), true, false)
                .sortByCreatedDateDesc()
                .findAll();
        for (const OrderIsar& record : records)
            orders.append(Order::fromIsar(record));
    } catch (const std::exception& e) {
        context->closeRoute();
        context->showError(QString::fromUtf8(e.what()));
        CrashLogService::instance().report(QStringLiteral("monitoring: print range"), QString::fromUtf8(e.what()));
        co_return;
    }
    // Each caller passes either a day or a range and leaves the other empty; print copies
    // whichever is set into the figures.
    const std::pair<DateTime, DateTime> range{start, end};
    co_await print(std::move(orders), std::nullopt, range);
}

// Reads `_model` after the worker has answered, so the controller must stay alive until this task
// ends.
QCoro::Task<> MonitoringController::print(QList<Order> orders, std::optional<DateTime> day,
                                          std::optional<std::pair<DateTime, DateTime>> range)
{
    auto context = _context;
    if (orders.isEmpty()) {
        context->closeRoute();
        context->showInfo(appText(QStringLiteral("ordersNotFound")));
        co_return;
    }
    PrinterMonitoringServices::Figures f;
    try {
        QVariantList orderMaps, employeeMaps, percentMaps;
        // Orders, employees and percents become plain variants, through their JSON form, before
        // they go to the worker.
        for (const Order& o : orders)
            orderMaps.append(json::toVariant(o.toJson()));
        // PINs are removed here, so they never enter the worker's message or the printed figures.
        for (const Employee& e : co_await EmployeeDatabase().get())
            employeeMaps.append(json::toVariant(e.withoutPin().toJson()));
        for (const Percent& p : co_await OrderPercentDatabase().get())
            percentMaps.append(json::toVariant(p.toJson()));
        QVariantMap message;
        message.insert(QStringLiteral("orders"), orderMaps);
        message.insert(QStringLiteral("employees"), employeeMaps);
        message.insert(QStringLiteral("percents"), percentMaps);
        const QVariantMap answer = co_await Async::runWorker(calculateMonitoringIsolate, std::move(message));
        f.model = _model;
        if (day)
            f.dateTime = day->toLocal().toQDateTime();
        if (range)
            f.range = std::pair{range->first.toLocal().toQDateTime(), range->second.toLocal().toQDateTime()};
        // Rows arrive as a list with their key inside, and appending them as pairs keeps the
        // worker's order, which a map sorted by key would lose.
        for (const QVariant& v : answer.value(QStringLiteral("employeesMonitoring")).toList()) {
            const QVariantMap m = v.toMap();
            EM row;
            row.employee = Employee::fromJson(json::fromVariant(m.value(QStringLiteral("employee"))));
            row.total = m.value(QStringLiteral("total")).toDouble();
            row.ordersCount = m.value(QStringLiteral("ordersCount")).toLongLong();
            row.earned = m.value(QStringLiteral("earned")).toDouble();
            f.employeesMonitoring.append({m.value(QStringLiteral("key")).toString(), row});
        }
        for (const QVariant& v : answer.value(QStringLiteral("productsMonitoring")).toList()) {
            const QVariantMap m = v.toMap();
            f.productsMonitoring.append({m.value(QStringLiteral("key")).toString(),
                                         OrderItem::fromJson(json::fromVariant(m.value(QStringLiteral("item"))))});
        }
        for (const QVariant& v : answer.value(QStringLiteral("paymentMonitoring")).toList()) {
            const QVariantMap m = v.toMap();
            f.paymentMonitoring.append({m.value(QStringLiteral("key")).toString(), m.value(QStringLiteral("sum")).toDouble()});
        }
        // A total missing from the answer reads as 0 without an error, so these names must stay
        // equal to the worker's.
        f.ordersCount = answer.value(QStringLiteral("ordersCount")).toLongLong();
        f.ordersTotalSumm = answer.value(QStringLiteral("ordersTotalSumm")).toDouble();
        f.ordersTotalProductSumm = answer.value(QStringLiteral("ordersTotalProductSumm")).toDouble();
        f.placesTotalSumm = answer.value(QStringLiteral("placesTotalSumm")).toDouble();
        f.orderPercentSumm = answer.value(QStringLiteral("orderPercentSumm")).toDouble();
    } catch (const std::exception& e) {
        context->closeRoute();
        context->showError(QString::fromUtf8(e.what()));
        CrashLogService::instance().report(QStringLiteral("monitoring: print"), QString::fromUtf8(e.what()));
        co_return;
    }
    // Stands after the try because the catch closes the dialog itself; a second close would hit
    // the route beneath.
    context->closeRoute();
    if (monitoringPrintSink()) {
        monitoringPrintSink()(f);
        co_return;
    }
    // The figures are passed as a parameter, not captured: a parameter lives in the coroutine's
    // frame until the printout ends, while captures would die with the temporary lambda at the end
    // of this statement.
    Async::unawaited(
        [](PrinterMonitoringServices::Figures figures) -> QCoro::Task<> {
            PrinterMonitoringServices printer(std::move(figures));
            co_await printer.printOrderCheck();
        }(std::move(f)),
        QStringLiteral("monitoring printout"));
}
