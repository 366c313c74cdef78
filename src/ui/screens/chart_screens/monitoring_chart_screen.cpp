#include "ui/screens/chart_screens/monitoring_chart_screen.h"

#include "controllers/monitoring_controller.h"
#include "core/config/app_text.h"
#include "providers/order_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/state_views.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QSplineSeries>
#include <QStackedLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

namespace {

QCoro::Task<WeeklySales> computeWeeklySales(Ref ref)
{
    // Every order change renews the week.
    ref.watch(orderLengthProvider);
    co_return co_await MonitoringStats::weeklySales(QDate::currentDate());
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

    auto* upper = new QSplineSeries;
    auto* lower = new QSplineSeries;
    QStringList labels;
    double top = 0;
    for (int i = 0; i < points.size(); ++i) {
        upper->append(i, points[i].second);
        lower->append(i, 0);
        top = std::max(top, points[i].second);
        const QDate day = QDate::fromString(points[i].first, QStringLiteral("yyyy-MM-dd"));
        labels << QLocale().toString(day, QStringLiteral("dd-MMMM"));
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
    auto* y = new QValueAxis;
    y->setTitleText(appText(QStringLiteral("totalOrderSumm")));
    y->setLabelFormat(QStringLiteral("%.0f UZS"));
    y->setRange(0, top > 0 ? top * 1.1 : 1);
    chart->addAxis(y, Qt::AlignLeft);
    area->attachAxis(y);
    // The x values run 0..6 on the category axis.
    x->setRange(labels.value(0), labels.value(labels.size() - 1));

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
