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

#include <cmath>
#include <vector>

namespace {

QCoro::Task<WeeklySales> computeWeeklySales(Ref ref)
{
    // Every order change renews the week.
    ref.watch(orderLengthProvider);
    co_return co_await MonitoringStats::weeklySales(QDate::currentDate());
}

// `per` points between two days on a natural cubic spline through `values`
// (x = the day's index).
QList<QPointF> naturalSplinePoints(const QList<double>& values, int per)
{
    const int n = int(values.size());
    if (n < 3) {
        QList<QPointF> out;
        for (int i = 0; i < n; ++i)
            out.append(QPointF(i, values[i]));
        return out;
    }
    // Second derivatives with zero ends (the tridiagonal system of unit steps).
    std::vector<double> m(size_t(n), 0.0), c(size_t(n), 0.0), d(size_t(n), 0.0);
    for (int i = 1; i < n - 1; ++i) {
        const double rhs = 6 * (values[i + 1] - 2 * values[i] + values[i - 1]);
        const double denom = 4 - c[size_t(i - 1)];
        c[size_t(i)] = 1 / denom;
        d[size_t(i)] = (rhs - d[size_t(i - 1)]) / denom;
    }
    for (int i = n - 2; i >= 1; --i)
        m[size_t(i)] = d[size_t(i)] - c[size_t(i)] * m[size_t(i + 1)];
    QList<QPointF> out;
    for (int i = 0; i < n - 1; ++i) {
        for (int k = 0; k < per; ++k) {
            const double t = double(k) / per;
            const double a = 1 - t;
            const double y = a * values[i] + t * values[i + 1]
                             + ((a * a * a - a) * m[size_t(i)] + (t * t * t - t) * m[size_t(i + 1)]) / 6;
            out.append(QPointF(i + t, std::max(0.0, y)));
        }
    }
    out.append(QPointF(n - 1, values[n - 1]));
    return out;
}

// 1, 2 or 5 times a power of ten, at least `raw`.
double niceChartStep(double raw)
{
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (f * power >= raw)
            return f * power;
    return 10 * power;
}

} // namespace

const FutureProvider<WeeklySales> weeklySalesProvider{QStringLiteral("weeklySalesProvider"), computeWeeklySales};

MonitoringChartScreen::MonitoringChartScreen(const AppColors& colors, QWidget* parent)
    : QWidget(parent), _colors(colors), _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("MonitoringChartScreen"));
    setMinimumHeight(340);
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
    refresh();
}

void MonitoringChartScreen::refresh()
{
    const AsyncValue<WeeklySales> value = _watcher->watch(weeklySalesProvider);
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

void MonitoringChartScreen::showPoints(const WeeklySales& points)
{
    _points = points;
    if (QLayoutItem* old = _chartHost->layout()->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    auto* chart = new QChart;
    chart->setTitle(appText(QStringLiteral("ordersStats")));
    chart->setTitleFont(AppFonts::extraBold(16));
    chart->legend()->hide();
    chart->setBackgroundRoundness(16);
    chart->setBackgroundBrush(Qt::white);

    // The area follows a natural cubic spline through the days' totals.
    QList<double> values;
    QStringList labels;
    double top = 0;
    for (const auto& [key, total] : points) {
        values.append(total);
        top = std::max(top, total);
        labels << QLocale().toString(QDate::fromString(key, QStringLiteral("yyyy-MM-dd")), QStringLiteral("dd-MMMM"));
    }
    auto* upper = new QLineSeries;
    auto* lower = new QLineSeries;
    for (const QPointF& p : naturalSplinePoints(values, 12)) {
        upper->append(p);
        lower->append(p.x(), 0);
    }
    auto* area = new QAreaSeries(upper, lower);
    QColor fill = AppColors::primary();
    fill.setAlphaF(0.5);
    area->setBrush(fill);
    area->setPen(QPen(AppColors::primary(), 2));
    chart->addSeries(area);

    auto* x = new QBarCategoryAxis;
    x->append(labels);
    chart->addAxis(x, Qt::AlignBottom);
    area->attachAxis(x);
    // Money labels with blanks between thousands, on round steps.
    const double step = niceChartStep(std::max(top, 1.0) / 4);
    auto* y = new QCategoryAxis;
    y->setTitleText(appText(QStringLiteral("totalOrderSumm")));
    y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    y->setMin(0);
    const QLocale money(QStringLiteral("uz_UZ"));
    y->setStartValue(-step / 1000);
    int ticks = 0;
    for (; ticks < 2 || (ticks - 1) * step < top; ++ticks)
        y->append(money.toString(ticks * step, 'f', 0).replace(QChar(0xA0), QLatin1Char(' ')) + QStringLiteral(" UZS"),
                  ticks * step);
    y->setMax(step * (ticks - 1));
    chart->addAxis(y, Qt::AlignLeft);
    area->attachAxis(y);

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
