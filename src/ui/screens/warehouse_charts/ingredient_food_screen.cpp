/*
 * Draws the split of one ingredient's use as a pie and prints the same entries. The constructor
 * does all the drawing once: it appends the slices in the order of _slices and then renames the
 * legend markers by index, which relies on that shared order. Nothing here changes the pie
 * afterwards, and print passes the stored list on.
 */
#include "ui/screens/warehouse_charts/ingredient_food_screen.h"

#include "core/config/app_text.h"
#include "core/services/warehouse_printer_services.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/screens/warehouse_charts/ingredient_daily_stats.h"

#include <QChart>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QPieSeries>
#include <QToolTip>
#include <QVBoxLayout>

IngredientFoodScreen::IngredientFoodScreen(QList<ChartData> slices, Ingredient ingredient, const AppColors& colors,
                                           QWidget* parent)
    : QWidget(parent), _slices(std::move(slices)), _ingredient(std::move(ingredient)), _series(new QPieSeries)
{
    setObjectName(QStringLiteral("IngredientFoodScreen"));
    for (const ChartData& d : _slices) {
        QPieSlice* slice = _series->append(d.label, d.value);
        const QString label = sliceLabel(d, _ingredient.measure);
        slice->setLabel(label);
        slice->setLabelVisible(true);
        slice->setLabelColor(colors.textColor());
        // The label is captured by value, since the loop's variable is gone by the time of a
        // click.
        connect(slice, &QPieSlice::clicked, this, [this, label] { QToolTip::showText(QCursor::pos(), label, this); });
    }
    auto* chart = new QChart;
    chart->setTitle(appText(QStringLiteral("ingredientFoodChartTitle")));
    chart->addSeries(_series);
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->legend()->setShowToolTips(true);
    // The legend names the products, not the labels with their amounts.
    const QList<QPieSlice*> pieces = _series->slices();
    for (int i = 0; i < pieces.size(); ++i) {
        // Markers exist only once the series is in the chart, so this runs after addSeries. A
        // marker that read "Osh\n2.2 kg" becomes "Osh".
        const QList<QLegendMarker*> markers = chart->legend()->markers(_series);
        if (i < markers.size())
            markers[i]->setLabel(_slices[i].label);
    }
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    auto* legendTitle = new QLabel(appText(QStringLiteral("meals")));
    legendTitle->setFont(AppFonts::extraBold(13));
    legendTitle->setAlignment(Qt::AlignRight);
    legendTitle->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textColor().name()));
    col->addWidget(legendTitle);
    // The stretch gives the pie all the height that the legend title and the button leave.
    col->addWidget(WarehouseCharts::chartView(chart, colors), 1);
    col->addWidget(WarehouseCharts::printButton(colors, [this] { print(); }));
}

// Without a measure the text still ends in the space after the amount.
QString IngredientFoodScreen::sliceLabel(const ChartData& slice, const std::optional<QString>& measure)
{
    return slice.label + QLatin1Char('\n') + QString::number(slice.value, 'f', 1) + QLatin1Char(' ')
           + measure.value_or(QString());
}

void IngredientFoodScreen::print()
{
    Async::unawaited(WarehousePrinterServices::ingredientForFoodPrint(_slices, _ingredient),
                     QStringLiteral("ingredientForFoodPrint"));
}
