#pragma once
// Per ingredient bought in a range: the quantity, the money spent, the
// average price paid per unit and the number of purchase lines.

#include "core/services/warehouse/warehouse_reports.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

template <typename T>
class WarehouseTableModel;

class AvgPurchaseReportPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit AvgPurchaseReportPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<WarehouseReports::IngredientPurchase>* model() const { return _model; }

private:
    WarehouseTableModel<WarehouseReports::IngredientPurchase>* _model;
    QLabel* _chip;
};

// The same purchases ranked by the money spent, the first three marked.
class TopProductsReportPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit TopProductsReportPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<std::pair<int, WarehouseReports::IngredientPurchase>>* model() const { return _model; }

private:
    WarehouseTableModel<std::pair<int, WarehouseReports::IngredientPurchase>>* _model;
    QLabel* _chip;
    double _total = 0;
};

// The rows of either page: the purchase lines of a range summed per
// ingredient, with the range's lower bound at the range start itself.
QCoro::Task<QList<WarehouseReports::IngredientPurchase>> ingredientPurchasesOfRange(DateTime start, DateTime end);
