/*
 * Shows the purchases of one month day by day, with their count and total. One load fetches the
 * sums of the days and keeps them in _days; the shown month and the export are both cut from that
 * copy by dayStatsOf(), without another query.
 */
#include "ui/pages/monitoring_pages/monitoring_shopping_page.h"

#include "core/model/excel_models/shopping_excel_model.h"
#include "core/utils/app_date_utils.h"
#include "core/utils/async.h"
#include "ui/config/app_router.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/app_dialogs.h"

#include <QHash>
#include <QPointer>

MonitoringShoppingPage::MonitoringShoppingPage(QWidget* parent)
    : MonitoringMonthPage(QStringLiteral("MonitoringShoppingPage"), QStringLiteral("shopping"), true, true, parent)
{
    loadData();
}

// A day missing from the hash gets a default sum, so days without purchases keep their row. The
// date is rebuilt as a QDate because that is the hash's key.
QList<MonitoringDayStat> MonitoringShoppingPage::dayStatsOf(const QHash<QDate, ShoppingDatabase::DaySum>& days,
                                                           int year, int month)
{
    QList<MonitoringDayStat> out;
    for (const DateTime& day : AppDateUtils::getAllDaysInMonth(year, month)) {
        const ShoppingDatabase::DaySum sum = days.value(QDate(day.year(), day.month(), day.day()));
        out.append({day, sum.count, sum.total});
    }
    return out;
}

// _loading is set before reload() so that the loading view appears at once.
void MonitoringShoppingPage::loadData()
{
    _loading = true;
    reload();
    QPointer<MonitoringShoppingPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringShoppingPage> self) -> QCoro::Task<> {
            QHash<QDate, ShoppingDatabase::DaySum> days;
            QString error;
            try {
                days = co_await ShoppingDatabase().daySums();
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
            if (!self)
                co_return;
            // After a failure days is empty and error holds the text. All three fields must be set
            // before reload(), which chooses the view from them.
            self->_days = std::move(days);
            self->_error = error;
            self->_loading = false;
            self->reload();
        }(self),
        QStringLiteral("purchases report"));
}

// Loading is tested first, since _error may still hold the text of an earlier load.
void MonitoringShoppingPage::reload()
{
    if (_loading)
        showLoading();
    else if (!_error.isEmpty())
        showError(_error);
    else
        showDays(dayStatsOf(_days, year(), month()));
}

void MonitoringShoppingPage::exportWorkbook()
{
    QPointer<Route> loading = showAppLoadingDialog(this);
    QList<ShoppingStatsExcelModel> rows;
    for (const MonitoringDayStat& d : dayStatsOf(_days, year(), month())) {
        const QDate day(d.date.year(), d.date.month(), d.date.day());
        rows.append({MonitoringTexts::dayText(day), MonitoringTexts::weekdayText(day), d.count, d.total});
    }
    MonitoringParts::closeLoading(this, loading.data());
    // The rows are captured by value because the callback may run after this method has returned.
    Async::unawaited(SaveFileDialog::saveWorkbook(this, ShoppingStatsExcelModel::defaultFileName,
                                                  [rows] { return ShoppingStatsExcelModel::workbook(rows); }),
                     QStringLiteral("purchases report export"));
}
