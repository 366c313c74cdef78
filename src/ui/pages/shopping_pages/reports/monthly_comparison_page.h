#pragma once
// Every purchase ever stored, summed per calendar month, with the change
// against the month before it in the list.

#include "core/services/warehouse/warehouse_reports.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

template <typename T>
class WarehouseTableModel;

class MonthlyComparisonPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit MonthlyComparisonPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<WarehouseReports::MonthSummary>* model() const { return _model; }

private:
    WarehouseTableModel<WarehouseReports::MonthSummary>* _model;
    QLabel* _chip;
};
