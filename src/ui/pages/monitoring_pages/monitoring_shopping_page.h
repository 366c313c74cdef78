#pragma once
// The purchases report of one month: the month's number of purchases and
// their total, every day of the chosen month with that day's number of
// purchases and total (days without purchases drawn faint), and its export
// as a workbook. The purchases are summed by day once when the page opens,
// in a worker; changing the month or the year only looks the days up.

#include "core/database/shopping_database.h"
#include "ui/pages/monitoring_pages/monitoring_month_page.h"

class MonitoringShoppingPage : public MonitoringMonthPage {
    Q_OBJECT
public:
    explicit MonitoringShoppingPage(QWidget* parent = nullptr);

    // Sums every purchase of the store by day and shows the chosen month.
    void loadData();
    // One entry per day of the month, day 1 first: the purchases created on
    // that local calendar day, counted and their `totalPrice` summed.
    static QList<MonitoringDayStat> dayStatsOf(const QHash<QDate, ShoppingDatabase::DaySum>& days, int year,
                                               int month);

    void exportWorkbook() override;

protected:
    void reload() override;

private:
    QHash<QDate, ShoppingDatabase::DaySum> _days;
    bool _loading = true;
    QString _error;
};
