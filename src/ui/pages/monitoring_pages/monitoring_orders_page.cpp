/*
 * Fills the month frame with order counts and sums per day and exports them. The page watches a
 * provider keyed by the first day of the month; a change of the orders or of the chosen month
 * leads to reload, which turns the provider's state into the loading, error or data view. The
 * export does not use the watched figures but runs the same reading function again.
 */
#include "ui/pages/monitoring_pages/monitoring_orders_page.h"

#include "controllers/monitoring_controller.h"
#include "core/model/excel_models/orders_excel_model.h"
#include "core/utils/app_date_utils.h"
#include "core/utils/async.h"
#include "providers/order_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_router.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/app_dialogs.h"

#include <QPointer>

namespace {

// The month's days, day 1 first, each with its orders' count and price sum
// (0 and 0 for a day without orders).
QCoro::Task<QList<MonitoringDayStat>> readMonthOrderDays(QDate firstOfMonth)
{
    const QList<DateTime> days = AppDateUtils::getAllDaysInMonth(firstOfMonth.year(), firstOfMonth.month());
    // The last entry is that day's midnight, so the end is moved to the next day's start to take
    // in its orders: for April the bounds are 1 April and 1 May.
    const QList<MonitoringStats::EmployeeDay> found =
        co_await MonitoringStats::orderDays(days.first(), days.last().startOfNextDay());
    QList<MonitoringDayStat> out;
    for (const DateTime& day : days) {
        MonitoringDayStat stat{day};
        // The first ten characters of the ISO text are the date, such as "2024-03-05", the form
        // compared with the found days. A day without a match keeps its zeros.
        const QString key = day.toIso8601().left(10);
        for (const MonitoringStats::EmployeeDay& d : found) {
            if (d.date == key) {
                stat.count = d.count;
                stat.total = d.sum;
            }
        }
        out.append(stat);
    }
    co_return out;
}

QCoro::Task<QList<MonitoringDayStat>> computeMonthOrderDays(Ref ref, QDate firstOfMonth)
{
    // Every order change renews the month (a new count started is the
    // change).
    co_await ref.watchFuture(orderLengthProvider);
    co_return co_await readMonthOrderDays(firstOfMonth);
}

// The date is the key, so callers pass day 1; another day of the same month would be a separate
// entry with its own read.
const FutureProviderFamily<QList<MonitoringDayStat>, QDate> monthOrderDaysProvider{
    QStringLiteral("monthOrderDaysProvider"), computeMonthOrderDays, ProviderLifetime::AutoDispose};

} // namespace

MonitoringOrdersPage::MonitoringOrdersPage(QWidget* parent)
    : MonitoringMonthPage(QStringLiteral("MonitoringOrdersPage"), QStringLiteral("orders"), false, false, parent)
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    connect(_watcher, &ProviderWatcher::changed, this, &MonitoringOrdersPage::reload);
    // The first load happens here because the base constructor cannot call reload.
    reload();
}

void MonitoringOrdersPage::reload()
{
    // Only the shown month is watched: a month left while it loads is
    // dropped and never drawn.
    const AsyncValue<QList<MonitoringDayStat>> days = _watcher->watch(monthOrderDaysProvider(QDate(year(), month(), 1)));
    // The error is tested before the value, so it wins if both are present; the loading view
    // appears only when there is neither.
    if (days.hasError())
        showError(days.errorText());
    else if (days.hasValue())
        showDays(*days.value());
    else
        showLoading();
}

void MonitoringOrdersPage::exportWorkbook()
{
    QPointer<MonitoringOrdersPage> self(this);
    // The page pointer and the month are parameters, not captures: parameters are copied into the
    // coroutine, while captures would go with the temporary lambda at the first suspension. The
    // month is thus fixed at the click, even if another is picked during the read.
    Async::unawaited(
        [](QPointer<MonitoringOrdersPage> self, QDate firstOfMonth) -> QCoro::Task<> {
            QPointer<Route> loading = showAppLoadingDialog(self);
            QList<OrdersExcelModel> rows;
            try {
                for (const MonitoringDayStat& d : co_await readMonthOrderDays(firstOfMonth)) {
                    const QDate day(d.date.year(), d.date.month(), d.date.day());
                    rows.append({MonitoringTexts::dayText(day), MonitoringTexts::weekdayText(day), d.count, d.total});
                }
            } catch (...) {
                // The loading dialog is closed on failure too, before the exception goes on to
                // Async::unawaited.
                MonitoringParts::closeLoading(self, loading.data());
                throw;
            }
            MonitoringParts::closeLoading(self, loading.data());
            // The page may have been destroyed during the read, and then there is nothing to open
            // the save dialog over.
            if (!self)
                co_return;
            // The save runs on its own after this coroutine ends, so the builder holds its own
            // copy of the rows.
            Async::unawaited(SaveFileDialog::saveWorkbook(
                                 self, OrdersExcelModel::defaultFileName,
                                 [rows] { return OrdersExcelModel::workbook(rows); }, true),
                             QStringLiteral("orders report export"));
        }(self, QDate(year(), month(), 1)),
        QStringLiteral("orders report"));
}
