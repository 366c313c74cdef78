/*
 * Draws the order totals of a week as a filled curve and supplies them through a provider that
 * also watches the order count. The widget watches that provider, and each change signal runs
 * refresh, which picks one of three stacked pages: loading, error or chart. A finished value goes
 * to showPoints, which discards the previous chart view and builds a new one from curvePoints and
 * two axes. When the plot area changes, fitDayLabels shortens the day labels to the width they
 * get. The slots share _points and _days, so showPoints sets both.
 */
#include "ui/screens/chart_screens/monitoring_chart_screen.h"

#include "controllers/monitoring_controller.h"
#include "core/config/app_text.h"
#include "providers/order_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/state_views.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QCategoryAxis>
#include <QLineSeries>
#include <QChart>
#include <QChartView>
#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QStackedLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace {

QCoro::Task<WeeklySales> computeWeeklySales(Ref ref)
{
    // Every order change renews the week (the count itself is not needed:
    // a new count started is the change). The week is summed while the
    // count runs (on years of orders it reads the whole table); both are
    // awaited to their end, and the count's error is the week's.
    QCoro::Task<qint64> counted = ref.watchFuture(orderLengthProvider);
    // The date is read on each run, so a recomputation after midnight sums the week that ends on
    // the new day.
    QCoro::Task<WeeklySales> summed = MonitoringStats::weeklySales(QDate::currentDate());
    // C++ allows no co_await inside a catch handler, so the error is stored here and thrown again
    // once the sum has been awaited.
    std::exception_ptr countFailed;
    try {
        co_await std::move(counted);
    } catch (...) {
        countFailed = std::current_exception();
    }
    // If the sum itself throws, its error leaves from this line and a stored count error is not
    // reported.
    WeeklySales week = co_await std::move(summed);
    if (countFailed)
        std::rethrow_exception(countFailed);
    co_return week;
}

// 1, 2 or 5 times a power of ten, at least `raw`.
double niceChartStep(double raw)
{
    // The power of ten at or below raw. For 325000 the logarithm is about 5.51, so power is
    // 100000; the factors 1 and 2 fall short and the step becomes 500000. raw must be above 0, as
    // the logarithm of 0 is not finite.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (f * power >= raw)
            return f * power;
    return 10 * power;
}

} // namespace

const FutureProvider<WeeklySales> weeklySalesProvider{QStringLiteral("weeklySalesProvider"), computeWeeklySales};

// First gives each day a slope, then limits the slopes pair by pair, then samples each gap between
// two days. From three days on the result has (n - 1) * per + 1 points: 7 days with 12 steps give
// 73.
QList<QPointF> MonitoringChartScreen::curvePoints(const QList<double>& values, int per)
{
    const int n = int(values.size());
    QList<QPointF> out;
    // With fewer than three days, or no steps to sample, the totals are returned as they are. The
    // return also keeps the indexes n - 1 and n - 2 below within range.
    if (n < 3 || per < 1) {
        for (int i = 0; i < n; ++i)
            out.append(QPointF(i, values[i]));
        return out;
    }
    // A monotone cubic (Fritsch and Carlson): each day's slope is cut back so
    // that the curve between two days stays between their two totals. A
    // natural spline swings past its points, drawing sales on a day with
    // none next to a busy one.
    std::vector<double> secant(size_t(n - 1)), slope(size_t(n), 0.0);
    // Days lie one apart on x, so the plain difference of two totals is already the slope of the
    // line between them.
    for (int i = 0; i + 1 < n; ++i)
        secant[size_t(i)] = values[i + 1] - values[i];
    slope[0] = secant[0];
    slope[size_t(n - 1)] = secant[size_t(n - 2)];
    for (int i = 1; i + 1 < n; ++i) {
        const double before = secant[size_t(i - 1)], after = secant[size_t(i)];
        // A peak, a valley or a flat neighbour gets slope 0, so the curve turns exactly at that
        // day. Totals 0, 100, 0 have the differences 100 and -100, whose product is negative, and
        // the middle day becomes level.
        slope[size_t(i)] = before * after > 0 ? (before + after) / 2 : 0;
    }
    for (int i = 0; i + 1 < n; ++i) {
        const double d = secant[size_t(i)];
        // Two equal totals need a level line between them, so both ends lose their slope. It also
        // keeps the divisions below from dividing by 0.
        if (d == 0) {
            slope[size_t(i)] = 0;
            slope[size_t(i + 1)] = 0;
            continue;
        }
        const double a = slope[size_t(i)] / d, b = slope[size_t(i + 1)] / d;
        if (a < 0)
            slope[size_t(i)] = 0;
        if (b < 0)
            slope[size_t(i + 1)] = 0;
        const double r = a * a + b * b;
        // a and b are the end slopes relative to the straight line, and their length is held to 3.
        // Totals 0, 10, 110 start with slopes 10, 55, 100; in the first gap a = 1 and b = 5.5, so
        // r = 31.25, t is about 0.537 and the slopes become about 5.4 and 29.5. Scaling only
        // shrinks a slope, so a gap already handled stays within its limit.
        if (r > 9) {
            const double t = 3 / std::sqrt(r);
            slope[size_t(i)] = t * a * d;
            slope[size_t(i + 1)] = t * b * d;
        }
    }
    for (int i = 0; i + 1 < n; ++i) {
        const double y0 = values[i], y1 = values[i + 1];
        const double low = std::min(y0, y1), high = std::max(y0, y1);
        // t runs from 0 up to but not including 1, since t = 1 is the first point of the next gap.
        // That way no day is added twice, and the last day is appended after the loops.
        for (int k = 0; k < per; ++k) {
            const double t = double(k) / per, t2 = t * t, t3 = t2 * t;
            const double y = (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * slope[size_t(i)]
                             + (-2 * t3 + 3 * t2) * y1 + (t3 - t2) * slope[size_t(i + 1)];
            // Rounding alone could step outside the two totals.
            out.append(QPointF(i + t, std::clamp(y, low, high)));
        }
    }
    out.append(QPointF(n - 1, values[n - 1]));
    return out;
}

MonitoringChartScreen::MonitoringChartScreen(const AppColors& colors, QWidget* parent)
    : QWidget(parent), _colors(colors), _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("MonitoringChartScreen"));
    setMinimumHeight(340);
    // The order of adding fixes the page numbers that refresh uses: 0 loading, 1 error, 2 chart.
    _stack = new QStackedLayout(this);
    _stack->addWidget(RefLoadingScreen());
    _error = new QLabel;
    _error->setObjectName(QStringLiteral("weeklyChartError"));
    _error->setAlignment(Qt::AlignCenter);
    _error->setWordWrap(true);
    _stack->addWidget(_error);
    _chartHost = new QWidget;
    auto* hostLayout = new QVBoxLayout(_chartHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    _stack->addWidget(_chartHost);
    connect(_watcher, &ProviderWatcher::changed, this, &MonitoringChartScreen::refresh);
    // The first call starts the watching and shows the present state. A pointsShown sent from here
    // comes before a caller can connect to it, so a new owner should look at status() as well.
    refresh();
}

void MonitoringChartScreen::refresh()
{
    const AsyncValue<WeeklySales> value = _watcher->watch(weeklySalesProvider);
    // A value that is still loading is not drawn here, so the chart is not rebuilt for totals
    // about to be replaced. In that case _status and _points keep what they had and no signal is
    // sent.
    if (value.hasValue() && !value.isLoading()) {
        _status = 1;
        showPoints(value.valueOr({}));
        _stack->setCurrentIndex(2);
    } else if (value.hasError()) {
        _status = 2;
        _error->setText(QStringLiteral("Xatolik: ") + value.errorText());
        _stack->setCurrentIndex(1);
    } else if (value.hasValue()) {
        // Reloading: the last curve stays until the new one arrives.
        _stack->setCurrentIndex(2);
        return;
    } else {
        _status = 0;
        _stack->setCurrentIndex(0);
        return;
    }
    Q_EMIT pointsShown();
}

QStringList MonitoringChartScreen::dayLabels() const
{
    // Reads the axis rather than _points, so the result is the shortened form now on show. It is
    // empty until a first chart exists.
    return _days ? _days->categories() : QStringList();
}

void MonitoringChartScreen::fitDayLabels(const QRectF& plotArea)
{
    if (!_days || _points.isEmpty())
        return;
    const QFontMetrics fm(_days->labelsFont());
    // The share of one day less a gap of 6 pixels: a plot 560 wide with 7 days leaves 74 for each
    // label. One label that is too wide rejects its format for all days, so the formats never mix;
    // the last format is kept even if it does not fit.
    const double room = plotArea.width() / double(_points.size()) - 6;
    QStringList fitted;
    for (const QString& format : {QStringLiteral("dd-MMMM"), QStringLiteral("dd.MM"), QStringLiteral("dd")}) {
        fitted.clear();
        bool fits = true;
        for (const auto& [key, total] : _points) {
            const QString label = QLocale().toString(QDate::fromString(key, QStringLiteral("yyyy-MM-dd")), format);
            fits = fits && fm.horizontalAdvance(label) <= room;
            fitted << label;
        }
        if (fits)
            break;
    }
    // New labels can make the chart lay itself out again and so call this slot again. Setting them
    // only when they differ ends that circle.
    if (fitted != _days->categories())
        _days->setCategories(fitted);
}

void MonitoringChartScreen::showPoints(const WeeklySales& points)
{
    _points = points;
    // Taking the item out of the layout deletes neither it nor its widget, so both are deleted
    // here. The view owns its chart, and the chart its series and axes, so they go too and _days
    // turns null.
    if (QLayoutItem* old = _chartHost->layout()->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    auto* chart = new QChart;
    chart->setTitle(appText(QStringLiteral("ordersStats")));
    chart->setTitleFont(AppFonts::extraBold(16));
    chart->legend()->hide();
    chart->setBackgroundRoundness(16);
    chart->setBackgroundBrush(_colors.cardColor());
    chart->setTitleBrush(_colors.textColor());

    // A smooth area through the days' totals that never leaves them.
    QList<double> values;
    QStringList labels;
    double top = 0;
    for (const auto& [key, total] : points) {
        values.append(total);
        top = std::max(top, total);
        labels << QLocale().toString(QDate::fromString(key, QStringLiteral("yyyy-MM-dd")), QStringLiteral("dd-MMMM"));
    // Narrowed to what the plot leaves each day once the chart is laid out.
    }
    auto* upper = new QLineSeries;
    auto* lower = new QLineSeries;
    // The lower edge repeats each x of the curve at height 0, so the area is filled down to the
    // base line.
    for (const QPointF& p : curvePoints(values, 12)) {
        upper->append(p);
        lower->append(p.x(), 0);
    }
    auto* area = new QAreaSeries(upper, lower);
    QColor fill = AppColors::primary();
    fill.setAlphaF(0.5);
    area->setBrush(fill);
    area->setPen(QPen(AppColors::primary(), 2));
    chart->addSeries(area);

    // A bar category axis centres category i on x = i, which is where curvePoints puts day i. The
    // series and the axis must both belong to the chart before attachAxis is called.
    auto* x = new QBarCategoryAxis;
    x->append(labels);
    x->setLabelsBrush(_colors.textColor());
    x->setGridLineColor(_colors.dividerColor());
    chart->addAxis(x, Qt::AlignBottom);
    area->attachAxis(x);
    _days = x;
    connect(chart, &QChart::plotAreaChanged, this, &MonitoringChartScreen::fitDayLabels);
    // Money labels with blanks between thousands, on round steps.
    const double step = niceChartStep(std::max(top, 1.0) / 4);
    auto* y = new QCategoryAxis;
    y->setTitleText(appText(QStringLiteral("totalOrderSumm")));
    y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    y->setMin(0);
    const QLocale money(QStringLiteral("uz_UZ"));
    // Each category ends at its label's value. Starting slightly below 0 gives the first one,
    // which ends at 0, some width.
    y->setStartValue(-step / 1000);
    int ticks = 0;
    // Adds steps until the last one reaches the highest total, with at least two labels. A top of
    // 1300000 with step 500000 gives 0, 500000, 1000000 and 1500000, and the last becomes the
    // upper end of the axis.
    for (; ticks < 2 || (ticks - 1) * step < top; ++ticks)
        y->append(money.toString(ticks * step, 'f', 0).replace(QChar(0xA0), QLatin1Char(' ')) + QStringLiteral(" UZS"),
                  ticks * step);
    y->setMax(step * (ticks - 1));
    y->setLabelsBrush(_colors.textColor());
    y->setTitleBrush(_colors.secondaryColor());
    y->setGridLineColor(_colors.dividerColor());
    chart->addAxis(y, Qt::AlignLeft);
    area->attachAxis(y);

    // The click comes in chart values, so rounding x finds the nearest day: 2.6 belongs to day 3.
    // The tooltip shows that day's stored total, not the height of the curve under the pointer.
    connect(area, &QAreaSeries::clicked, this, [this](const QPointF& p) {
        const int i = qBound(0, qRound(p.x()), int(_points.size()) - 1);
        if (_points.isEmpty())
            return;
        QToolTip::showText(QCursor::pos(), QLocale(QStringLiteral("uz_UZ")).toString(_points[i].second, 'f', 0)
                                               + QStringLiteral(" UZS"));
    });

    auto* view = new QChartView(chart);
    view->setObjectName(QStringLiteral("weeklyChartView"));
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    _chartHost->layout()->addWidget(view);
}
