#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"

#include "core/utils/timers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTouchEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace {
QPointer<AppNavigator> g_root;
AppRouter::PageWrapper g_pageWrapper;

// The widget of one route: the barrier (for overlay routes) and the content.
class RouteFrame : public QWidget {
public:
    RouteFrame(QWidget* parent, QColor barrier) : QWidget(parent), _barrier(barrier)
    {
        setObjectName(QStringLiteral("routeFrame"));
        setAttribute(Qt::WA_NoSystemBackground);
    }
    std::function<void()> onBarrierTap;
    // An overlay's content asked for another size (its fonts and texts came
    // in once it was shown): it is placed again.
    std::function<void()> onContentHint;
    QPointer<QWidget> content;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::LayoutRequest && onContentHint)
            onContentHint();
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override
    {
        if (_barrier.alpha() == 0)
            return;
        QPainter p(this);
        p.fillRect(rect(), _barrier);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // A press that reaches the frame was taken by no control: beside an
        // overlay's content it is a tap on the barrier; on a page (or inside
        // an overlay's content) it only takes the cursor out of the text
        // field that has it, so the keyboard goes away.
        e->accept();
        const bool onContent = content && content->isVisible() && content->geometry().contains(e->position().toPoint());
        _pressedOutside = !onContent;
        releaseTextFocus();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        e->accept();
        if (_pressedOutside && rect().contains(e->position().toPoint()) && onBarrierTap) {
            _pressedOutside = false;
            onBarrierTap();
            return;
        }
        _pressedOutside = false;
    }

private:
    void releaseTextFocus()
    {
        // A page that takes keys itself (the PIN pad) keeps them; only a
        // text input inside this route gives its focus up.
        QWidget* focused = QApplication::focusWidget();
        if (focused && focused != this && isAncestorOf(focused) && focused->testAttribute(Qt::WA_InputMethodEnabled))
            focused->clearFocus();
    }

    QColor _barrier;
    bool _pressedOutside = false;
};
} // namespace

// ---------------------------------------------------------------- FreshViewGuard

FreshViewGuard* FreshViewGuard::instance()
{
    static QPointer<FreshViewGuard> guard;
    if (!guard && QCoreApplication::instance()) {
        guard = new FreshViewGuard;
        guard->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(guard);
    }
    return guard;
}

int FreshViewGuard::intervalMs()
{
    return QGuiApplication::styleHints()->mouseDoubleClickInterval();
}

int FreshViewGuard::distancePx(bool touch)
{
    const QStyleHints* hints = QGuiApplication::styleHints();
    return touch ? std::max(hints->touchDoubleTapDistance(), hints->mouseDoubleClickDistance())
                 : hints->mouseDoubleClickDistance();
}

std::optional<QPoint> FreshViewGuard::lastPressPos()
{
    FreshViewGuard* guard = instance();
    return guard ? guard->_lastPress : std::nullopt;
}

void FreshViewGuard::arm(QWidget* widget)
{
    FreshViewGuard* guard = instance();
    // Before any tap nothing can land on what appears.
    if (!guard || !widget || !guard->_lastPress)
        return;
    const qint64 now = Timers::elapsedMs();
    const qint64 interval = intervalMs();
    std::erase_if(guard->_armed, [&](const Armed& a) { return !a.area || a.area == widget || now - a.since >= interval; });
    guard->_armed.push_back({widget, now, *guard->_lastPress, guard->_lastPressTs});
}

bool FreshViewGuard::eventFilter(QObject* watched, QEvent* event)
{
    // Input is judged once, where the window receives it, before any widget
    // sees it (so no widget takes a grab or a pressed state from it).
    const QEvent::Type type = event->type();
    if (type == QEvent::Show) {
        // A page turned to in a stack of pages (an editor in place of a
        // list, another tab) appears where the finger is.
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && !w->isWindow() && w->parentWidget() && qobject_cast<QStackedLayout*>(w->parentWidget()->layout()))
            arm(w);
        return false;
    }
    if (!watched->isWindowType())
        return false;
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin: {
        auto* e = static_cast<QPointerEvent*>(event);
        const QPoint global = e->pointCount() > 0 ? e->point(0).globalPosition().toPoint() : QPoint();
        // The double click that follows a dropped press is dropped with it.
        if (type == QEvent::MouseButtonDblClick && _swallowing)
            return true;
        _swallowing = false;
        const qint64 now = Timers::elapsedMs();
        const qint64 interval = intervalMs();
        const bool touch = type == QEvent::TouchBegin
                           || (e->pointingDevice() && e->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen);
        const double reach = distancePx(touch);
        std::erase_if(_armed, [&](const Armed& a) { return !a.area || now - a.since >= interval; });
        const quint64 ts = e->timestamp();
        for (const Armed& a : _armed) {
            // A double tap: close in time to the press that opened it, and
            // close in place.
            if (ts < a.originTs || ts - a.originTs >= quint64(interval))
                continue;
            if (!a.area->isVisible() || QLineF(global, a.origin).length() > reach)
                continue;
            if (a.area->rect().contains(a.area->mapFromGlobal(global))) {
                _swallowing = true;
                break;
            }
        }
        // A dropped press opened nothing: the press that did stays the one
        // a second half is measured from.
        if (!_swallowing) {
            _lastPress = global;
            _lastPressTs = ts;
        }
        return _swallowing;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return std::exchange(_swallowing, false);
    case QEvent::MouseMove:
    case QEvent::TouchUpdate:
        return _swallowing;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- Route

bool Route::ResultAwaiter::await_ready() const noexcept
{
    return !route || route->_finished;
}

void Route::ResultAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    route->_waiters.emplace_back(handle, &value);
}

Route::Route(AppNavigator* navigator, QWidget* content, Options options)
    : QObject(navigator), _options(std::move(options)), _content(content)
{
    auto* frame = new RouteFrame(navigator, _options.barrierColor);
    frame->content = content;
    _frame = frame;
    if (_options.kind == Kind::page) {
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    } else {
        content->setParent(frame);
        frame->onBarrierTap = [this, navigator] {
            if (!_options.barrierDismissible)
                return;
            if (_options.keepOnBarrierTap && _options.keepOnBarrierTap())
                return;
            navigator->remove(this);
        };
        frame->onContentHint = [this] { layout(); };
    }
    content->show();
    if (_options.transitionMs > 0) {
        _transition = new QVariantAnimation(this);
        _transition->setStartValue(0.0);
        _transition->setEndValue(1.0);
        _transition->setDuration(_options.transitionMs);
        connect(_transition, &QVariantAnimation::valueChanged, this, [this] { layout(); });
    }
}

Route::~Route()
{
    // A route destroyed while open (its window closed) still ends its waiters.
    finish({});
}

void Route::layout()
{
    if (!_frame)
        return;
    auto* navigator = qobject_cast<AppNavigator*>(parent());
    const int cover = navigator ? navigator->bottomCoverHeight() : 0;
    if (navigator) {
        // A page ends above what covers the window; a dialog's barrier still
        // spans the whole window, its content keeps above the cover.
        _frame->setGeometry(_options.kind == Kind::page ? navigator->rect().adjusted(0, 0, 0, -cover)
                                                        : navigator->rect());
    }
    if (_options.kind == Kind::page || !_content)
        return;
    const double progress = _transition ? _transition->currentValue().toDouble() : 1.0;
    const QRect area = _frame->rect().adjusted(0, 0, 0, -cover);
    const QRect r = _options.placement ? _options.placement(area, _content, progress)
                                       : QRect(QPoint(0, 0), _content->sizeHint()).translated(area.center() - QPoint(_content->sizeHint().width() / 2, _content->sizeHint().height() / 2));
    _content->setGeometry(r);
}

void Route::finish(const QVariant& result)
{
    if (_finished)
        return;
    _finished = true;
    _result = result;
    auto waiters = std::move(_waiters);
    _waiters.clear();
    Q_EMIT finished(result);
    // Waiters go on from the event loop, after the code that closed the
    // route has finished (a "yes" runs its action before the asker resumes).
    for (auto& [handle, slot] : waiters) {
        *slot = result;
        auto h = handle;
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        else
            h.resume();
    }
}

// ---------------------------------------------------------------- AppNavigator

AppNavigator::AppNavigator(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appNavigator"));
    if (!g_root)
        g_root = this;
    // The guard follows the taps from the first one on.
    FreshViewGuard::arm(nullptr);
}

AppNavigator::~AppNavigator()
{
    // End open routes before the widgets go, newest first.
    const auto routes = _routes;
    _routes.clear();
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
        delete *it;
}

AppNavigator* AppNavigator::of(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* nav = qobject_cast<const AppNavigator*>(w))
            return const_cast<AppNavigator*>(nav);
    }
    return g_root;
}

AppNavigator* AppNavigator::root()
{
    return g_root;
}

void AppNavigator::setRoot(AppNavigator* navigator)
{
    g_root = navigator;
}

Route* AppNavigator::push(QWidget* content, Route::Options options)
{
    auto* route = new Route(this, content, std::move(options));
    _routes.append(route);
    // Placed before it shows: a frame shown at its first, tiny size would
    // lay its page out for a phone first, and only then for the window.
    route->layout();
    restack();
    route->frame()->show();
    if (route->transition())
        route->transition()->start();
    // What the route shows appeared under the finger that opened it.
    FreshViewGuard::arm(this);
    Q_EMIT routesChanged();
    return route;
}

Route* AppNavigator::replaceAll(QWidget* page, Route::Options options)
{
    const auto old = _routes;
    _routes.clear();
    Route* route = push(page, std::move(options));
    for (auto it = old.rbegin(); it != old.rend(); ++it) {
        Route* r = *it;
        if (r->frame()) {
            r->frame()->hide();
            r->frame()->deleteLater();
        }
        r->deleteLater();
        r->finish({});
    }
    return route;
}

bool AppNavigator::pop(const QVariant& result)
{
    if (_routes.size() <= 1)
        return false;
    remove(_routes.last(), result);
    return true;
}

void AppNavigator::remove(Route* route, const QVariant& result)
{
    if (!_routes.removeOne(route))
        return;
    if (route->frame()) {
        route->frame()->hide();
        route->frame()->deleteLater();
    }
    route->deleteLater();
    restack();
    // A page taken away shows the one below where the finger was; a dialog,
    // sheet or menu taken away leaves the page that was in view under it.
    if (route->kind() == Route::Kind::page)
        FreshViewGuard::arm(this);
    Q_EMIT routesChanged();
    // Waiters resume last, when the stack is already in its new state.
    route->finish(result);
}

Route* AppNavigator::routeOf(const QWidget* widget) const
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        for (Route* r : _routes) {
            if (r->frame() == w)
                return r;
        }
    }
    return nullptr;
}

QStringList AppNavigator::routeNames() const
{
    QStringList names;
    for (Route* r : _routes)
        names << r->name();
    return names;
}

void AppNavigator::addFloating(QWidget* widget, int level, FloatingPlacement placement)
{
    widget->setParent(this);
    _floating.push_back({widget, level, std::move(placement)});
    std::stable_sort(_floating.begin(), _floating.end(), [](const Floating& a, const Floating& b) { return a.level < b.level; });
    relayoutFloating();
    widget->show();
    restack();
}

void AppNavigator::relayoutFloating()
{
    for (const Floating& f : _floating) {
        if (f.widget && f.placement)
            f.widget->setGeometry(f.placement(rect().adjusted(0, 0, 0, -std::clamp(_bottomReserve, 0, height())), f.widget));
    }
}

void AppNavigator::restack()
{
    // Every route from the top-most page up is visible; pages below it hide.
    int firstVisible = 0;
    for (int i = int(_routes.size()) - 1; i >= 0; --i) {
        if (_routes[i]->kind() == Route::Kind::page) {
            firstVisible = i;
            break;
        }
    }
    for (int i = 0; i < _routes.size(); ++i) {
        QWidget* frame = _routes[i]->frame();
        if (!frame)
            continue;
        frame->setVisible(i >= firstVisible);
        frame->raise();
    }
    std::erase_if(_floating, [](const Floating& f) { return f.widget.isNull(); });
    for (const Floating& f : _floating)
        f.widget->raise();
}

void AppNavigator::setBottomCover(double share)
{
    if (qFuzzyCompare(1.0 + share, 1.0 + _bottomCover))
        return;
    _bottomCover = share;
    for (Route* r : _routes)
        r->layout();
}

int AppNavigator::bottomCoverHeight() const
{
    const int reserve = std::clamp(_bottomReserve, 0, height());
    return reserve + int((height() - reserve) * _bottomCover);
}

void AppNavigator::setBottomReserve(int px)
{
    px = std::max(0, px);
    if (px == _bottomReserve)
        return;
    _bottomReserve = px;
    for (Route* r : _routes)
        r->layout();
    relayoutFloating();
}

void AppNavigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (Route* r : _routes)
        r->layout();
    relayoutFloating();
    // Every route, shown or below the top, follows a new screen class.
    const DeviceType now = getDeviceType(QSizeF(window()->size()));
    if (_screenClass && *_screenClass != now) {
        if (now != DeviceType::mobile) {
            // A phone's page cannot be shown at this size: back to the page
            // below it.
            const auto routes = _routes;
            for (Route* r : routes)
                if (_routes.size() > 1 && r->content() && r->content()->property(AppRouter::phoneOnlyProperty).toBool())
                    remove(r);
        }
        ScreenClassSignal::instance()->notify();
    }
    _screenClass = now;
}

// ---------------------------------------------------------------- AppRouter

QString AppRouter::routeName(const QWidget* page)
{
    const QVariant named = page->property("routeName");
    if (named.isValid() && !named.toString().isEmpty())
        return named.toString();
    return QString::fromLatin1(page->metaObject()->className());
}

void AppRouter::open(QWidget* context, QWidget* page)
{
    AppNavigator* nav = AppNavigator::of(context);
    if (!nav)
        return;
    const QString name = routeName(page);
    QWidget* shown = g_pageWrapper ? g_pageWrapper(page) : page;
    Route::Options options;
    options.name = name;
    nav->replaceAll(shown, options);
}

QCoro::Task<QVariant> AppRouter::go(QWidget* context, QWidget* page)
{
    AppNavigator* nav = AppNavigator::of(context);
    if (!nav) {
        delete page;
        co_return QVariant();
    }
    Route::Options options;
    options.name = routeName(page);
    Route* route = nav->push(page, options);
    co_return co_await route->result();
}

void AppRouter::close(QWidget* context, const QVariant& result)
{
    if (AppNavigator* nav = AppNavigator::of(context))
        nav->pop(result);
}

bool AppRouter::canGoBack(QWidget* context)
{
    AppNavigator* nav = AppNavigator::of(context);
    return nav && nav->depth() > 1;
}

void AppRouter::setPageWrapper(PageWrapper wrapper)
{
    g_pageWrapper = std::move(wrapper);
}
