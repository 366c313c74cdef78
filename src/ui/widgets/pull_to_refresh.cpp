#include "ui/widgets/pull_to_refresh.h"

#include "core/config/app_colors.h"
#include "core/utils/async.h"
#include "ui/config/scroll_behavior.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollEvent>
#include <QScroller>
#include <QScrollerProperties>
#include <QVariantAnimation>

#include <algorithm>

namespace {

// A white disc with a green arc: the share of the circle drawn grows with
// the pull; while refreshing, a three-quarter arc turns.
class PullIndicator : public QWidget {
public:
    PullIndicator(QWidget* parent, double strokeWidth) : QWidget(parent), _stroke(strokeWidth)
    {
        setObjectName(QStringLiteral("pullRefreshIndicator"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(40, 40);
        hide();
    }
    void setProgress(double progress, double angle)
    {
        _progress = progress;
        _angle = angle;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0, 0, 0, 30), 1));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        QPen arc(AppColors::primary(), _stroke, Qt::SolidLine, Qt::RoundCap);
        p.setPen(arc);
        p.setBrush(Qt::NoBrush);
        const QRectF box = QRectF(rect()).adjusted(11, 11, -11, -11);
        const int span = int(-360 * 16 * std::clamp(_progress, 0.05, 0.75));
        p.drawArc(box, int((90 - _angle) * 16), span);
    }

private:
    double _stroke;
    double _progress = 0;
    double _angle = 0;
};

} // namespace

PullToRefresh* PullToRefresh::attach(QAbstractScrollArea* area, Action action, double strokeWidth)
{
    if (PullToRefresh* existing = of(area)) {
        existing->_action = std::move(action);
        return existing;
    }
    return new PullToRefresh(area, std::move(action), strokeWidth);
}

PullToRefresh* PullToRefresh::of(const QAbstractScrollArea* area)
{
    return area ? area->findChild<PullToRefresh*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

PullToRefresh::PullToRefresh(QAbstractScrollArea* area, Action action, double strokeWidth)
    : QObject(area), _area(area), _action(std::move(action))
{
    _indicator = new PullIndicator(area, strokeWidth);
    _spin = new QVariantAnimation(this);
    _spin->setStartValue(0.0);
    _spin->setEndValue(360.0);
    _spin->setDuration(900);
    _spin->setLoopCount(-1);
    connect(_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        static_cast<PullIndicator*>(_indicator)->setProgress(0.75, v.toDouble());
    });
    // The content may be dragged beyond its top; the scroller reports how
    // far (and brings it back when let go).
    QWidget* viewport = area->viewport();
    // The pull is a drag of the content: a list that does not scroll by
    // dragging yet does from now on.
    if (QScroller::grabbedGesture(viewport) == Qt::GestureType(0))
        enableKineticScrolling(area);
    QScroller* scroller = QScroller::scroller(viewport);
    QScrollerProperties props = scroller->scrollerProperties();
    props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, QScrollerProperties::OvershootAlwaysOn);
    scroller->setScrollerProperties(props);
    viewport->installEventFilter(this);
    area->installEventFilter(this);
}

bool PullToRefresh::eventFilter(QObject* watched, QEvent* event)
{
    // Only resizes and scrolls count, and they are looked at before the
    // area is: while the area is being destroyed its children are removed
    // with events too, and by then it is no scroll area any more.
    const QEvent::Type type = event->type();
    if (type != QEvent::Resize && type != QEvent::Scroll)
        return false;
    if (!_area)
        return false;
    if (type == QEvent::Resize) {
        if (watched == static_cast<QObject*>(_area.data()))
            placeIndicator();
        return false;
    }
    if (watched != _area->viewport())
        return false;
    const auto* scroll = static_cast<QScrollEvent*>(event);
    // Content pulled down past its top: a negative vertical overshoot.
    const double pull = std::max(0.0, -scroll->overshootDistance().y());
    switch (scroll->scrollState()) {
    case QScrollEvent::ScrollStarted:
        _pulled = 0;
        showPull(0);
        break;
    case QScrollEvent::ScrollUpdated:
        // The furthest pull counts once the finger has let go and the
        // content springs back.
        if (QScroller::scroller(_area->viewport())->state() != QScroller::Scrolling)
            _pulled = pull;
        showPull(pull);
        break;
    case QScrollEvent::ScrollFinished:
        if (_pulled >= kThreshold && !_refreshing)
            run();
        else
            showPull(0);
        _pulled = 0;
        break;
    }
    return false;
}

void PullToRefresh::showPull(double distance)
{
    if (_refreshing)
        return;
    if (distance <= 0) {
        _indicator->hide();
        return;
    }
    placeIndicator();
    static_cast<PullIndicator*>(_indicator)->setProgress(std::min(1.0, distance / kThreshold) * 0.75, 0);
    _indicator->show();
    _indicator->raise();
}

void PullToRefresh::placeIndicator()
{
    if (_area)
        _indicator->move((_area->width() - _indicator->width()) / 2, 12);
}

void PullToRefresh::run()
{
    _refreshing = true;
    placeIndicator();
    _indicator->show();
    _indicator->raise();
    _spin->start();
    QPointer<PullToRefresh> self(this);
    Async::unawaited(
        [](QPointer<PullToRefresh> self, Action action) -> QCoro::Task<> {
            std::exception_ptr failure;
            try {
                if (action)
                    co_await action();
            } catch (...) {
                failure = std::current_exception();
            }
            if (self) {
                self->_refreshing = false;
                self->_spin->stop();
                self->_indicator->hide();
                Q_EMIT self->refreshed();
            }
            if (failure)
                std::rethrow_exception(failure);
        }(self, _action),
        QStringLiteral("PullToRefresh"));
}
