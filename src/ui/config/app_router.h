#pragma once
// Page navigation and the one route stack of a window.
//
// Pages, dialogs, side sheets and popup menus are all routes of one stack, so
// "close the top route" closes whatever is on top. A page covers the routes
// below it; a dialog, side sheet or popup menu is drawn over them behind a
// barrier. Above every route lie two layers that are not routes: the
// on-screen keyboard and the toasts.

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "core/config/responsive_sizes.h"

#include <coroutine>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QVariantAnimation;
class AppNavigator;

class Route : public QObject {
    Q_OBJECT
public:
    enum class Kind { page, modal, popup };
    // Where the content of an overlay route sits within the window.
    using Placement = std::function<QRect(const QRect& area, QWidget* content, double progress)>;

    struct Options {
        Kind kind = Kind::page;
        QString name;
        bool barrierDismissible = false;
        QColor barrierColor = Qt::transparent;
        Placement placement;    // overlay routes; pages fill the window
        int transitionMs = 0;   // length of the entry animation (0: none)
        // Asked before a tap outside drops a dismissible route: true keeps
        // it (the route asks the person itself, typed input in it).
        std::function<bool()> keepOnBarrierTap;
    };

    ~Route() override;

    Kind kind() const { return _options.kind; }
    QString name() const { return _options.name; }
    bool barrierDismissible() const { return _options.barrierDismissible; }
    // The widget that covers the window for this route (barrier and content).
    QWidget* frame() const { return _frame; }
    QWidget* content() const { return _content; }
    // The entry animation (from 0 to 1), or nullptr when the route has none.
    QVariantAnimation* transition() const { return _transition; }
    bool isFinished() const { return _finished; }

    // Awaits the route's end: `co_await route->result()` gives the value it
    // was closed with. Awaiting a finished route gives its value at once.
    struct ResultAwaiter {
        QPointer<Route> route;
        QVariant value;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        QVariant await_resume() { return value; }
    };
    ResultAwaiter result() { return ResultAwaiter{this, _result}; }

Q_SIGNALS:
    // Emitted once, when the route is removed (or destroyed while open).
    void finished(const QVariant& result);

private:
    friend class AppNavigator;
    Route(AppNavigator* navigator, QWidget* content, Options options);
    void layout();
    void finish(const QVariant& result);

    Options _options;
    QPointer<QWidget> _frame;
    QPointer<QWidget> _content;
    QVariantAnimation* _transition = nullptr;
    bool _finished = false;
    QVariant _result;
    std::vector<std::pair<std::coroutine_handle<>, QVariant*>> _waiters;
};

class AppNavigator : public QWidget {
    Q_OBJECT
public:
    explicit AppNavigator(QWidget* parent = nullptr);
    ~AppNavigator() override;

    // The navigator of the window that `context` is in; the root navigator
    // when `context` is null or in no navigator.
    static AppNavigator* of(const QWidget* context);
    // The first navigator made, unless another was set.
    static AppNavigator* root();
    static void setRoot(AppNavigator* navigator);

    // Pushes `content` (taken over) as a new route on top.
    Route* push(QWidget* content, Route::Options options);
    // Removes every route and pushes `page` as the only one.
    Route* replaceAll(QWidget* page, Route::Options options);
    // Removes the top route, completing it with `result`. The last route
    // stays: a till never shows an empty window.
    bool pop(const QVariant& result = {});
    // Removes `route` wherever it is in the stack.
    void remove(Route* route, const QVariant& result = {});

    // The route whose content holds `widget`, if any.
    Route* routeOf(const QWidget* widget) const;

    QList<Route*> routes() const { return _routes; }
    Route* top() const { return _routes.isEmpty() ? nullptr : _routes.last(); }
    int depth() const { return int(_routes.size()); }
    QStringList routeNames() const;

    // Widgets that float above every route (the on-screen keyboard, the
    // toasts): higher levels lie above lower ones; `placement` gives their
    // geometry within the window whenever it changes size. A floating widget
    // leaves when it is destroyed.
    enum FloatingLevel { keyboardLevel = 10, toastLevel = 20 };
    using FloatingPlacement = std::function<QRect(const QRect& area, QWidget* widget)>;
    void addFloating(QWidget* widget, int level, FloatingPlacement placement);
    void relayoutFloating();

    // The share of the window's height covered from below (by the on-screen
    // keyboard): pages and sheets are laid out above it, so that what is
    // typed into and a sheet's buttons stay in view. 0 when nothing covers.
    void setBottomCover(double share);
    // What covers the window from below, in pixels: the reserved strip and
    // the keyboard above it.
    int bottomCoverHeight() const;
    // A strip along the bottom kept for a bar of the window's own (the
    // documents that did not print): no page, sheet, keyboard or notice is
    // laid out in it, so the bar covers none of their controls. 0: none.
    void setBottomReserve(int px);
    int bottomReserve() const { return _bottomReserve; }

Q_SIGNALS:
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void restack();

    struct Floating {
        QPointer<QWidget> widget;
        int level;
        FloatingPlacement placement;
    };

    QList<Route*> _routes;
    // The screen class of the window at the last resize.
    std::optional<DeviceType> _screenClass;
    std::vector<Floating> _floating;
    double _bottomCover = 0;
    int _bottomReserve = 0;
};

// Presses that belong to what was there before. A page, sheet or panel that
// a tap opened or rebuilt takes no press for the double-tap interval after
// it came on screen, and only where that tap was: a press within the
// double-tap distance of the press that opened it is the second half of a
// double tap, aimed at what the person saw, not at what the first half
// brought up under the finger. That press, its moves and its release are
// dropped; every other press counts. The time since the page came on screen
// is the app's steady clock (Timers::elapsedMs, which tests drive); the
// time between the two presses is the events' own, as the platform tells
// a double click.
class FreshViewGuard : public QObject {
public:
    // Guards the area `widget` covers (its rectangle, wherever it is at the
    // press) from now on, around the last press. Installs the guard on the
    // application when needed (nullptr only installs it).
    static void arm(QWidget* widget);
    static int intervalMs();
    // How far apart two presses of one double tap may land, in pixels (a
    // finger's taps spread wider than a mouse's clicks).
    static int distancePx(bool touch);
    // The last press or touch seen on a window, in global coordinates.
    static std::optional<QPoint> lastPressPos();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static FreshViewGuard* instance();
    struct Armed {
        QPointer<QWidget> area;
        qint64 since = 0;
        QPoint origin;
        quint64 originTs = 0;
    };
    std::vector<Armed> _armed;
    bool _swallowing = false;
    std::optional<QPoint> _lastPress;
    quint64 _lastPressTs = 0;
};

class AppRouter {
public:
    // Replaces the whole stack by one page route named after the page's
    // class; the page is wrapped by the page wrapper when one is set.
    static void open(QWidget* context, QWidget* page);
    // Pushes a page route; completes with the value the page is closed with
    // (an invalid QVariant when closed without one).
    static QCoro::Task<QVariant> go(QWidget* context, QWidget* page);
    // Closes the top route, whatever it is, with an optional value.
    static void close(QWidget* context, const QVariant& result = {});
    // True when there is a route below the top one to go back to.
    static bool canGoBack(QWidget* context);

    // Wraps every page opened with `open` (the activity wrapper).
    using PageWrapper = std::function<QWidget*(QWidget* page)>;
    static void setPageWrapper(PageWrapper wrapper);

    // A page with this property set is made for a phone's window alone: when
    // the window grows out of the phone class, its route is closed and the
    // page below, which takes every size, shows again.
    static constexpr const char* phoneOnlyProperty = "phoneOnlyPage";

    // The route name of a page: its property "routeName" when set, else its
    // class name.
    static QString routeName(const QWidget* page);
};
