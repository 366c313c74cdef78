#pragma once
// The money spent on purchases of a range, per ingredient category,
// largest first, with each category's share.

#include "core/services/warehouse/warehouse_reports.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

template <typename T>
class WarehouseTableModel;

class CategoryPurchaseReportPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit CategoryPurchaseReportPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<std::pair<int, WarehouseReports::CategorySummary>>* model() const { return _model; }
    // The colour of the row at `position`: ten colours in a cycle.
    static QColor rowColour(int position);

private:
    WarehouseTableModel<std::pair<int, WarehouseReports::CategorySummary>>* _model;
    QLabel* _chip;
    double _total = 0;
};
