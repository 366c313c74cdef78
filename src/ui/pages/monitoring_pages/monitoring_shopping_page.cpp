#include "ui/pages/monitoring_pages/monitoring_shopping_page.h"

#include "core/database/shopping_database.h"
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

QList<MonitoringDayStat> MonitoringShoppingPage::dayStatsOf(const QList<Shopping>& purchases, int year, int month)
{
    struct Sum {
        qint64 count = 0;
        double total = 0;
    };
    QHash<QDate, Sum> byDay;
    for (const Shopping& s : purchases) {
        const DateTime local = s.createdDate.toLocal();
        if (local.year() != year || local.month() != month)
            continue;
        Sum& sum = byDay[QDate(local.year(), local.month(), local.day())];
        ++sum.count;
        sum.total += s.totalPrice;
    }
    QList<MonitoringDayStat> out;
    for (const DateTime& day : AppDateUtils::getAllDaysInMonth(year, month)) {
        const Sum sum = byDay.value(QDate(day.year(), day.month(), day.day()));
        out.append({day, sum.count, sum.total});
    }
    return out;
}

void MonitoringShoppingPage::loadData()
{
    _loading = true;
    reload();
    QPointer<MonitoringShoppingPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringShoppingPage> self) -> QCoro::Task<> {
            QList<Shopping> purchases;
            QString error;
            try {
                purchases = co_await ShoppingDatabase().get();
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
            if (!self)
                co_return;
            self->_purchases = std::move(purchases);
            self->_error = error;
            self->_loading = false;
            self->reload();
        }(self),
        QStringLiteral("purchases report"));
}

void MonitoringShoppingPage::reload()
{
    if (_loading)
        showLoading();
    else if (!_error.isEmpty())
        showError(_error);
    else
        showDays(dayStatsOf(_purchases, year(), month()));
}

void MonitoringShoppingPage::exportWorkbook()
{
    QPointer<Route> loading = showAppLoadingDialog(this);
    QList<ShoppingStatsExcelModel> rows;
    for (const MonitoringDayStat& d : dayStatsOf(_purchases, year(), month())) {
        const QDate day(d.date.year(), d.date.month(), d.date.day());
        rows.append({MonitoringTexts::dayText(day), MonitoringTexts::weekdayText(day), d.count, d.total});
    }
    MonitoringParts::closeLoading(this, loading.data());
    Async::unawaited(SaveFileDialog::saveWorkbook(this, ShoppingStatsExcelModel::defaultFileName,
                                                  [rows] { return ShoppingStatsExcelModel::workbook(rows); }),
                     QStringLiteral("purchases report export"));
}
