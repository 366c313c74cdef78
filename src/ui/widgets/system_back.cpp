/*
 * Turns the different ways of going back into one question to a page's handler. Each installed
 * page gets an event filter on the whole application, so several filters may see the same event;
 * isOurs() lets through the one whose page lies in the top route of the window concerned. A left
 * press near the edge is remembered and judged at its release, while keys and the back button ask
 * at once. All of them end in request(), which closes the route if the handler agrees.
 */
#include "ui/widgets/system_back.h"

#include "ui/config/app_router.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

#include <cmath>
#include <optional>

namespace {

// The page is the parent, so the filter is deleted with it, and Qt then drops it from the
// application's filters.
class BackFilter : public QObject {
public:
    BackFilter(QWidget* page, std::function<bool()> handler, bool escape)
        : QObject(page), _page(page), _handler(std::move(handler)), _escape(escape)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool back = key->key() == Qt::Key_Back || (_escape && key->key() == Qt::Key_Escape);
            // A held key sends repeats; counting them would close one page after another.
            if (!back || key->isAutoRepeat())
                return false;
            // A key reaches the focus widget and, through the window, its
            // handle: answer the first delivery only.
            if (!watched->isWidgetType() && !watched->inherits("QWindow"))
                return false;
            // True stops the event here, so the same key does not go on to a second receiver and
            // close the page beneath as well.
            return request(watched);
        }
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (!watched->isWidgetType())
                return false;
            if (mouse->button() == Qt::BackButton)
                return request(watched);
            if (mouse->button() == Qt::LeftButton && isOurs(watched)) {
                // Measured in the window's coordinates, as the widget under the finger may start
                // anywhere in it.
                const QPoint inWindow = _page->window()->mapFromGlobal(mouse->globalPosition().toPoint());
                // A press at x = 24 starts a swipe; one at x = 25 forgets any earlier start.
                _swipeFrom = inWindow.x() <= SystemBack::kEdge ? std::optional<QPoint>(inWindow) : std::nullopt;
            }
            return false;
        }
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (!_swipeFrom || mouse->button() != Qt::LeftButton || !watched->isWidgetType())
                return false;
            const QPoint start = *_swipeFrom;
            // Cleared before judging: a release that a widget ignores is offered to its parent too
            // and comes through here again.
            _swipeFrom.reset();
            const QPoint end = _page->window()->mapFromGlobal(mouse->globalPosition().toPoint());
            // From (10, 300) to (115, 340) is 105 right and 40 down, a back request; ending at
            // (115, 420) is 120 down and is not.
            if (end.x() - start.x() >= SystemBack::kSwipe && std::abs(end.y() - start.y()) < SystemBack::kSwipe)
                request(watched);
            // The release still goes on, so the widget that saw the press also sees its end.
            return false;
        }
        default:
            return false;
        }
    }

private:
    // The event happened in the window of the page, and the page lies in
    // that window's top route.
    bool isOurs(QObject* watched) const
    {
        if (!_page || !_page->isVisible())
            return false;
        QWidget* window = _page->window();
        if (watched->isWidgetType()) {
            if (static_cast<QWidget*>(watched)->window() != window)
                return false;
        } else if (watched != static_cast<QObject*>(window->windowHandle())) {
            return false;
        }
        AppNavigator* navigator = AppNavigator::of(_page);
        // The middle test matters: without it, a navigator with no top route would match a page
        // that lies in no route.
        return navigator && navigator->top() && navigator->top() == navigator->routeOf(_page);
    }

    bool request(QObject* watched)
    {
        if (!isOurs(watched))
            return false;
        // The handler may delete the page, and this filter with it, so after the call only this
        // local pointer is used.
        QPointer<QWidget> page = _page;
        if (_handler() && page)
            AppRouter::close(page);
        // The event counts as used even when the handler answers false.
        return true;
    }

    QPointer<QWidget> _page;
    std::function<bool()> _handler;
    bool _escape;
    std::optional<QPoint> _swipeFrom;
};

} // namespace

void SystemBack::install(QWidget* page, std::function<bool()> handler, bool escape)
{
    new BackFilter(page, std::move(handler), escape);
}
