#pragma once
// The purchases of a range summed per calendar day, with the total, the
// average of the days that have purchases and the peak day.

#include "core/services/warehouse/warehouse_reports.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

template <typename T>
class WarehouseTableModel;

class PurchaseTrendPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit PurchaseTrendPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<WarehouseReports::DaySummary>* model() const { return _model; }

private:
    void showFigures();
    WarehouseTableModel<WarehouseReports::DaySummary>* _model;
    QLabel* _chip;
    ReportCard* _total;
    ReportCard* _average;
    ReportCard* _peak;
    double _peakTotal = 0;
};
