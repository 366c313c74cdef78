#pragma once
// The purchases of a range, newest first, with their total, number and
// average, exported to a workbook of "Summary" and "Xaridlar".

#include "core/model/product_models/shopping_model.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

template <typename T>
class WarehouseTableModel;

class PurchaseReportPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit PurchaseReportPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<Shopping>* model() const { return _model; }

private:
    void showFigures();
    WarehouseTableModel<Shopping>* _model;
    ReportCard* _total;
    ReportCard* _count;
    ReportCard* _average;
};
