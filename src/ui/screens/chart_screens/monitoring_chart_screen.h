#pragma once
// The sales curve of the last seven days, oldest first, the last being
// today: one smooth area through each day's order total (every status).
// While the totals load it shows a progress ring; a failure shows
// "Xatolik: " and the error.
//
// The totals are kept in `weeklySalesProvider`, summed by a background
// worker. The dashboard renews them each time it is built, and every order
// change renews them, so the curve follows the orders and a new day; a
// failed load is never kept as the value.

#include "core/config/app_colors.h"
#include "providers/provider.h"

#include <QList>
#include <QPointer>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <utility>

class ProviderWatcher;
class QStackedLayout;
class QLabel;
class QBarCategoryAxis;

using WeeklySales = QList<std::pair<QString, double>>;
extern const FutureProvider<WeeklySales> weeklySalesProvider;

class MonitoringChartScreen : public QWidget {
    Q_OBJECT
public:
    explicit MonitoringChartScreen(const AppColors& colors, QWidget* parent = nullptr);

    // The points shown: day key and total.
    const WeeklySales& points() const { return _points; }
    // 0 loading, 1 data, 2 error.
    int status() const { return _status; }

    // The drawn curve through `values` (x = the day's index), `per` points
    // from one day to the next: smooth, through every day's value, and
    // between two days never above the larger nor below the smaller of
    // their values (a day without sales stays at 0).
    static QList<QPointF> curvePoints(const QList<double>& values, int per);
    // The days' labels under the curve: "17-dekabr" where each has the room,
    // "17.12" (then "17") where the chart is narrow (a phone).
    QStringList dayLabels() const;

Q_SIGNALS:
    void pointsShown();

private:
    void refresh();
    void showPoints(const WeeklySales& points);
    void fitDayLabels(const QRectF& plotArea);

    AppColors _colors;
    ProviderWatcher* _watcher;
    QStackedLayout* _stack;
    QLabel* _error;
    QWidget* _chartHost;
    WeeklySales _points;
    QPointer<QBarCategoryAxis> _days;
    int _status = 0;
};
