#pragma once
// Pull-down refresh of a scrolling list. Dragging the list's content down
// past its top (finger or mouse, through the kinetic scroller) by at least
// `kThreshold` pixels and letting go runs the action once; a round
// indicator in the accent green follows the pull over the list's top and
// turns while the action runs. A pull while the action runs starts nothing.
//
//   PullToRefresh::attach(grid, [this]() -> QCoro::Task<> { co_await reload(); });

#include <QObject>
#include <QPointer>

#include <functional>

#include <qcoro/qcorotask.h>

class QAbstractScrollArea;
class QVariantAnimation;
class QWidget;

class PullToRefresh : public QObject {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<>()>;
    static constexpr int kThreshold = 80;

    // Watches `area` (which owns the returned object); the indicator's arc
    // is `strokeWidth` wide.
    static PullToRefresh* attach(QAbstractScrollArea* area, Action action, double strokeWidth = 2.5);
    // The one attached to `area`, if any.
    static PullToRefresh* of(const QAbstractScrollArea* area);

    bool isRefreshing() const { return _refreshing; }
    QWidget* indicator() const { return _indicator; }

Q_SIGNALS:
    // The action has ended (also when it failed).
    void refreshed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PullToRefresh(QAbstractScrollArea* area, Action action, double strokeWidth);
    void showPull(double distance);
    void run();
    void placeIndicator();

    QPointer<QAbstractScrollArea> _area;
    Action _action;
    QWidget* _indicator = nullptr;
    QVariantAnimation* _spin = nullptr;
    double _pulled = 0; // the furthest pull of the current drag
    bool _refreshing = false;
};
