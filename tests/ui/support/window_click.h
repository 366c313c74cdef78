#pragma once
// A click as the pointer gives it: a press and release on the shown window
// at a control's position, so that Qt's own hit-testing decides which
// widget gets it. A control covered by another (a popup, a sheet in its
// slide) fails the test instead of being reached through it. The click is
// test::click of user_input.h; these names stay for the suites that use them.

#include "ui/config/app_router.h"
#include "ui/support/user_input.h"

#include <QAbstractAnimation>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace test {

// Waits (at most `ms`) until no route of the window slides; false when one
// still does.
inline bool waitForRouteTransitions(QWidget* window, int ms = 60000)
{
    auto* nav = qobject_cast<AppNavigator*>(window);
    if (!nav)
        return true;
    return waitFor([nav] {
        for (Route* r : nav->routes())
            if (r->transition() && r->transition()->state() == QAbstractAnimation::Running)
                return false;
        return true;
    }, ms);
}

// Clicks `w` at its centre, or at `at` in its own coordinates, through its
// window, once it is in view.
inline void clickOnWindow(QWidget* w, std::optional<QPoint> at = std::nullopt)
{
    click(w, at);
}

} // namespace test
