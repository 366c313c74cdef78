/*
 * Draws daily values as a line over a date axis and hands the same points to the receipt printer;
 * it also holds the chart view and print button helpers for the charts of this folder. The
 * constructor builds the series and both axes first and calls setPoints last, because setPoints
 * finds the axes through the series. Later calls of setPoints replace the data and ranges in the
 * same chart, and print works from the points the latest call stored.
 */
#include "ui/screens/warehouse_charts/ingredient_daily_stats.h"

#include "core/config/app_text.h"
#include "core/config/localization.h"
#include "core/services/warehouse_printer_services.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QToolTip>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

// The view takes the chart over and deletes it with itself. Axis colours are not touched here, so
// a caller with axes sets them on its own.
QWidget* WarehouseCharts::chartView(QChart* chart, const AppColors& colors)
{
    chart->setBackgroundBrush(colors.cardColor());
    chart->setTitleBrush(colors.textColor());
    chart->setTitleFont(AppFonts::extraBold(15));
    chart->legend()->setLabelColor(colors.textColor());
    chart->setLocale(Localization::instance().locale().toQLocale());
    // Without this switch QChart writes axis numbers in the C locale, whatever locale is set
    // above.
    chart->setLocalizeNumbers(true);
    auto* view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    view->setObjectName(QStringLiteral("chartView"));
    return view;
}

// The button sits in a host row with a stretch after it, so it keeps its own width at the left
// instead of filling the row. The host has no parent until the caller puts it in a layout.
QWidget* WarehouseCharts::printButton(const AppColors& colors, std::function<void()> onTap)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(appIconPixmap(AppIcon::printer, 18, Qt::white));
    row->addWidget(icon);
    auto* text = new QLabel(appText(QStringLiteral("print")));
    text->setFont(AppFonts::extraBold(14));
    text->setStyleSheet(QStringLiteral("color: white;"));
    row->addWidget(text);
    AppPrimaryButton::Options o;
    o.colors = colors;
    o.child = content;
    o.insets = QMargins(0, 10, 0, 10);
    o.onTap = std::move(onTap);
    auto* button = new AppPrimaryButton(o);
    button->setObjectName(QStringLiteral("chartPrintButton"));
    auto* host = new QWidget;
    auto* line = new QHBoxLayout(host);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(button);
    line->addStretch(1);
    return host;
}

IngredientDailyStats::IngredientDailyStats(Ingredient ingredient, QList<SalesData> points, bool purchases,
                                           const AppColors& colors, QWidget* parent)
    : QWidget(parent), _ingredient(std::move(ingredient)), _purchases(purchases), _series(new QLineSeries)
{
    setObjectName(purchases ? QStringLiteral("purchaseChart") : QStringLiteral("usageChart"));
    auto* chart = new QChart;
    chart->legend()->hide();
    _series->setPointsVisible(true);
    _series->setColor(AppColors::primary());
    // The chart owns the series from here on, so _series stays valid as long as the chart's view
    // does.
    chart->addSeries(_series);
    auto* days = new QDateTimeAxis;
    days->setFormat(QStringLiteral("dd-MMMM"));
    // Seven ticks over six one-day steps put one tick on each day when seven points are given.
    days->setTickCount(7);
    days->setTitleText(appText(QStringLiteral("days")));
    days->setLabelsColor(colors.textColor());
    days->setTitleBrush(colors.textColor());
    chart->addAxis(days, Qt::AlignBottom);
    // An axis can be attached only when it and the series are already in the same chart, hence
    // addSeries and addAxis come first.
    _series->attachAxis(days);
    auto* values = new QValueAxis;
    values->setTitleText(appText(purchases ? QStringLiteral("shopping") : QStringLiteral("usage")));
    values->setLabelsColor(colors.textColor());
    values->setTitleBrush(colors.textColor());
    chart->addAxis(values, Qt::AlignLeft);
    _series->attachAxis(values);
    const QLocale locale = Localization::instance().locale().toQLocale();
    // The x value is milliseconds since the epoch, so it is turned back into a date for the tip,
    // such as "05-March: 2.5". The locale is the one in force when the chart was built.
    connect(_series, &QLineSeries::clicked, this, [this, locale](const QPointF& p) {
        QToolTip::showText(QCursor::pos(), locale.toString(QDateTime::fromMSecsSinceEpoch(qint64(p.x())).date(),
                                                            QStringLiteral("dd-MMMM"))
                                               + QStringLiteral(": ") + QString::number(p.y(), 'f', 1),
                           this);
    });
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(WarehouseCharts::chartView(chart, colors), 1);
    col->addWidget(WarehouseCharts::printButton(colors, [this] { print(); }));
    setPoints(std::move(points));
}

// Points must come oldest first, since the first and last give the date range. An empty list
// clears the line, leaves the date range as it was and sets the values to 0 to 1.
void IngredientDailyStats::setPoints(QList<SalesData> points)
{
    _points = std::move(points);
    QList<QPointF> xy;
    double top = 0;
    for (const SalesData& p : _points) {
        // Epoch milliseconds are far below 2^53, so the double holds them exactly.
        xy << QPointF(double(p.date.toQDateTime().toMSecsSinceEpoch()), p.value);
        top = std::max(top, p.value);
    }
    // Swaps all points in one step, with one redraw rather than one per point.
    _series->replace(xy);
    const QList<QAbstractAxis*> axes = _series->attachedAxes();
    for (QAbstractAxis* axis : axes) {
        if (auto* days = qobject_cast<QDateTimeAxis*>(axis); days && !_points.isEmpty())
            days->setRange(_points.first().date.toQDateTime(), _points.last().date.toQDateTime());
        if (auto* values = qobject_cast<QValueAxis*>(axis)) {
            // A fifth of headroom is left above the highest point: a top of 10 gives 0 to 12. All
            // zeros give 0 to 1, as a range of no height can't be drawn. The next call may then
            // move the ends to round numbers.
            values->setRange(0, top > 0 ? top * 1.2 : 1);
            values->applyNiceNumbers();
        }
    }
}

QList<ChartData> IngredientDailyStats::printEntries(const QList<SalesData>& points, const QLocale& locale)
{
    QList<ChartData> out;
    for (const SalesData& p : points)
        out << ChartData{locale.toString(p.date.toQDateTime(), QStringLiteral("yyyy, dd-MMMM")), p.value, std::nullopt};
    return out;
}

// Returns without waiting for the printer. The rows are built from the points as they are at the
// tap.
void IngredientDailyStats::print()
{
    Async::unawaited(WarehousePrinterServices::ingredientUsagePrint(
                         printEntries(_points, Localization::instance().locale().toQLocale()), _ingredient, _purchases),
                     QStringLiteral("ingredientUsagePrint"));
}
