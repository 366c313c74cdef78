#pragma once
// The monitoring dashboard's figures and its printed sales summaries.
//
// MonitoringStats reads the figures of a period of stored orders in
// background workers, each over its own read-only connection to the order
// file, so a year of orders never holds the event loop. Periods are
// half-open: [from, to).
//
// MonitoringController prints the sales summary of a day or a period on the
// receipt printer: the loading dialog, the period's orders (every status),
// the summary worker, the printout started without waiting for it. An empty
// period shows "ordersNotFound" and prints nothing; a failure closes the
// loading dialog, shows the error and reaches the crash log.

#include "controllers/app_controller.h"
#include "core/isolate/time_range_filter.h"
#include "core/model/app_model.h"
#include "core/model/employee_models/employee_model.h"
#include "core/services/printer_monitoring_services.h"
#include "core/utils/date_time.h"

#include <QDate>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

namespace MonitoringStats {

// The period's figures with the stored service percents and VAT percent.
// `refundedApart`: refunded orders go to the refunded figures only (a
// range); otherwise they count like the others (a day).
QCoro::Task<RangeStats> periodStats(DateTime from, DateTime to, bool refundedApart);

// The seven days ending with `today`, oldest first: day key ("yyyy-MM-dd")
// and the sum of the prices of that day's orders (every status).
QCoro::Task<QList<std::pair<QString, double>>> weeklySales(QDate today);

// One employee's orders of [from, to) per day, oldest day first. An employee
// whose role name is "admin" in any case stands for every employee of that
// role.
struct EmployeeDay {
    QString date;
    qint64 count = 0;
    double sum = 0;
    bool operator==(const EmployeeDay&) const = default;
};
QCoro::Task<QList<EmployeeDay>> employeeDays(DateTime from, DateTime to, Employee employee);
// The number and the price sum of the orders of every status created on each
// day of [from, to), oldest day first; days without orders are absent. Summed
// by a worker over the order file.
QCoro::Task<QList<EmployeeDay>> orderDays(DateTime from, DateTime to);

} // namespace MonitoringStats

class MonitoringController : public AppController {
public:
    MonitoringController(ControllerContextPtr context, AppModel model);

    // The calendar day of `dateTime`.
    QCoro::Task<> onPrintDayMonitoring(DateTime dateTime);
    // The period [start, end).
    QCoro::Task<> onPrintRangeMonitoring(DateTime start, DateTime end);

    // Tests see the printout's figures instead of a printer (none: print).
    using PrintSink = std::function<void(const PrinterMonitoringServices::Figures&)>;
    static void setPrintSink(PrintSink sink);

private:
    QCoro::Task<> print(QList<Order> orders, std::optional<DateTime> day, std::optional<std::pair<DateTime, DateTime>> range);

    AppModel _model;
};
