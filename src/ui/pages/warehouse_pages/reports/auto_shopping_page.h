#pragma once
// The ingredients below their minimum stock with the amount to buy and its
// estimated cost; empty stocks first. Worked out afresh at every opening.

#include "core/model/warehouse_models/ingredient_price_history.h"
#include "core/services/warehouse/warehouse_analyses.h"
#include "ui/pages/warehouse_pages/reports/report_page_frame.h"

template <typename T>
class WarehouseTableModel;
class QHBoxLayout;

class AutoShoppingPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit AutoShoppingPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    WarehouseTableModel<ShoppingListItem>* model() const { return _model; }

private:
    void showFigures();
    WarehouseTableModel<ShoppingListItem>* _model;
    QLabel* _countChip;
    QLabel* _totalChip;
    QWidget* _allOk;
    WarehouseTable* _table;
};

// One ingredient's recorded purchase prices, newest first, with the change
// against the next older price; the ingredient is chosen on the page.
class PriceHistoryPage : public ReportPageFrame {
    Q_OBJECT
public:
    explicit PriceHistoryPage(const AppColors& colors, QWidget* parent = nullptr);
    void reload() override;
    // Chooses an ingredient (as the picker does) and loads its history.
    void choose(const Ingredient& ingredient);
    WarehouseTableModel<IngredientPriceHistory>* model() const { return _model; }
    const QList<Ingredient>& ingredients() const { return _ingredients; }

private:
    void showState();
    WarehouseTableModel<IngredientPriceHistory>* _model;
    QList<Ingredient> _ingredients;
    std::optional<Ingredient> _chosen;
    void rebuildPicker();
    QHBoxLayout* _pickerSlot;
    QPointer<QWidget> _picker;
    QWidget* _infoCards;
    ReportCard* _quantity;
    ReportCard* _price;
    ReportCard* _category;
};
