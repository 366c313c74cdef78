#pragma once
// The pie of one ingredient's use split over the products it went into:
// one slice per entry, labelled with its name and its amount to one decimal
// and the measure; a legend at the right; a print button for the receipt
// printer.

#include "core/config/app_colors.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/warehouse_models/chart_data.h"

#include <QWidget>

class QPieSeries;

class IngredientFoodScreen : public QWidget {
    Q_OBJECT
public:
    IngredientFoodScreen(QList<ChartData> slices, Ingredient ingredient, const AppColors& colors,
                         QWidget* parent = nullptr);
    // "Osh\n2.2 kg": the name, then the amount with exactly one decimal and
    // the measure (empty when none).
    static QString sliceLabel(const ChartData& slice, const std::optional<QString>& measure);
    QPieSeries* series() const { return _series; }
    void print();

private:
    QList<ChartData> _slices;
    Ingredient _ingredient;
    QPieSeries* _series;
};
