#pragma once
// A click as the pointer gives it: a press and release on the shown window
// at a control's position, so that Qt's own hit-testing decides which
// widget gets it. A control covered by another (a popup, a sheet in its
// slide) fails the test instead of being reached through it.

#include "ui/config/app_router.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTest>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <optional>

namespace test {

// Waits (at most a second) until no route of the window slides.
inline void waitForRouteTransitions(QWidget* window)
{
    auto* nav = qobject_cast<AppNavigator*>(window);
    if (!nav)
        return;
    QElapsedTimer t;
    t.start();
    auto sliding = [nav] {
        for (Route* r : nav->routes())
            if (r->transition() && r->transition()->state() == QAbstractAnimation::Running)
                return true;
        return false;
    };
    while (sliding() && t.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Clicks `w` at its centre, or at `at` in its own coordinates, through its
// window. Scrolls it into view first, as a person would.
inline void clickOnWindow(QWidget* w, std::optional<QPoint> at = std::nullopt)
{
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
    QWidget* top = w->window();
    waitForRouteTransitions(top);
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(p))
            scroll->ensureWidgetVisible(w);
    QCoreApplication::processEvents();
    const QPoint pos = w->mapTo(top, at.value_or(w->rect().center()));
    ASSERT_TRUE(top->rect().contains(pos)) << w->objectName().toStdString() << " is outside its window";
    QWidget* hit = top->childAt(pos);
    ASSERT_TRUE(hit == w || w->isAncestorOf(hit))
        << w->objectName().toStdString() << " is covered by " << (hit ? hit->metaObject()->className() : "nothing")
        << " " << (hit ? hit->objectName().toStdString() : "");
    ASSERT_NE(top->windowHandle(), nullptr);
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, pos);
    QCoreApplication::processEvents();
}

} // namespace test
