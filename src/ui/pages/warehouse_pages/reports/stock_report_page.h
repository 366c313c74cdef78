#pragma once
// Every ingredient with its stock, unit price and stock value, the low ones
// marked; the value of the whole stock. No range: the stock of now.

#include "core/model/product_models/ingredient_model.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

template <typename T>
class WarehouseTableModel;

class StockReportPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit StockReportPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<Ingredient>* model() const { return _model; }

private:
    WarehouseTableModel<Ingredient>* _model;
    QLabel* _chip;
};

// Each product with a recipe: the cost of one unit, its price, the food
// cost and the profit.
struct FoodCostResult;
class FoodCostReportPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit FoodCostReportPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<FoodCostResult>* model() const { return _model; }

private:
    WarehouseTableModel<FoodCostResult>* _model;
};
