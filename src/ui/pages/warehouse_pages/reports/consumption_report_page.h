#pragma once
// How much of each ingredient the sold orders used up in a range, with its
// value and its share of the whole.

#include "core/services/warehouse/warehouse_reports.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

template <typename T>
class WarehouseTableModel;

class ConsumptionReportPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit ConsumptionReportPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<WarehouseReports::ConsumptionItem>* model() const { return _model; }

private:
    WarehouseTableModel<WarehouseReports::ConsumptionItem>* _model;
    QLabel* _chip;
    double _total = 0;
};
