#pragma once
// A line through seven daily points of one ingredient: its use, or (with
// `purchases`) the amounts bought. Dates along the bottom ("dd-MMMM" in the
// interface language), a print button for the receipt printer.

#include "core/config/app_colors.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/warehouse_models/chart_data.h"

#include <QLocale>
#include <QWidget>

#include <functional>

class QChart;
class QLineSeries;

namespace WarehouseCharts {
// A chart's view in the theme's colours, drawn smooth.
QWidget* chartView(QChart* chart, const AppColors& colors);
// The print button under a chart: a printer icon and "print".
QWidget* printButton(const AppColors& colors, std::function<void()> onTap);
} // namespace WarehouseCharts

class IngredientDailyStats : public QWidget {
    Q_OBJECT
public:
    IngredientDailyStats(Ingredient ingredient, QList<SalesData> points, bool purchases, const AppColors& colors,
                         QWidget* parent = nullptr);
    void setPoints(QList<SalesData> points);
    const QList<SalesData>& points() const { return _points; }
    QLineSeries* series() const { return _series; }
    // The printed rows: each point's date as "yyyy, dd-MMMM" in `locale`.
    static QList<ChartData> printEntries(const QList<SalesData>& points, const QLocale& locale);
    void print();

private:
    Ingredient _ingredient;
    QList<SalesData> _points;
    bool _purchases;
    QLineSeries* _series;
};
