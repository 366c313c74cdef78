#pragma once
// The orders report of one month: every day of the chosen month with the
// number of orders created that day (every status) and the sum of their
// prices, and its export as a workbook. The month's figures are summed by a
// worker over the order file and follow the orders as they change; when the
// month changes while a month is still loading, only the month shown now
// is ever drawn.

#include "ui/pages/monitoring_pages/monitoring_month_page.h"

class ProviderWatcher;

class MonitoringOrdersPage : public MonitoringMonthPage {
    Q_OBJECT
public:
    explicit MonitoringOrdersPage(QWidget* parent = nullptr);

    // Reads the month's orders again, then asks where to save the workbook.
    void exportWorkbook() override;

protected:
    void reload() override;

private:
    ProviderWatcher* _watcher;
};
