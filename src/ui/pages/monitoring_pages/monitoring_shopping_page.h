#pragma once
// The purchases report of one month: the month's number of purchases and
// their total, every day of the chosen month with that day's number of
// purchases and total (days without purchases drawn faint), and its export
// as a workbook. The purchases are read once when the page opens; changing
// the month or the year only counts them again.

#include "core/model/product_models/shopping_model.h"
#include "ui/pages/monitoring_pages/monitoring_month_page.h"

class MonitoringShoppingPage : public MonitoringMonthPage {
    Q_OBJECT
public:
    explicit MonitoringShoppingPage(QWidget* parent = nullptr);

    // Reads every purchase of the store and shows the chosen month.
    void loadData();
    // One entry per day of the month, day 1 first: the purchases created on
    // that local calendar day, counted and their `totalPrice` summed.
    static QList<MonitoringDayStat> dayStatsOf(const QList<Shopping>& purchases, int year, int month);

    void exportWorkbook() override;

protected:
    void reload() override;

private:
    QList<Shopping> _purchases;
    bool _loading = true;
    QString _error;
};
