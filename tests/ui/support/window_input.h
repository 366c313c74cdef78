#pragma once
// Input as a person gives it: the mouse pressed and released on the shown
// window at a control's position, so that Qt's own hit-testing decides which
// widget gets the events (a field lying over a button takes the click, as it
// would under a finger). One click is `clickOnWindow` of window_click.h.

#include "ui/support/window_click.h"

#include <QCoreApplication>
#include <QList>
#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace test {

// Where `w` (at `at`, its centre by default) lies in its top-level window,
// checked to be on screen and not covered by another control.
inline ::testing::AssertionResult windowPointOf(QWidget* w, QPoint& pos, std::optional<QPoint> at = std::nullopt)
{
    const QPoint local = w ? at.value_or(w->rect().center()) : QPoint();
    QString why;
    if (!reaches(w, local, &why))
        return ::testing::AssertionFailure() << why.toStdString();
    pos = w->mapTo(w->window(), local);
    return ::testing::AssertionSuccess();
}

// Two quick clicks (press, release, press, release) on the shown window
// where `w` is, without a pause between them: the platform makes the second
// press a double click.
inline void doubleClickOnWindow(QWidget* w, std::optional<QPoint> at = std::nullopt)
{
    QPoint pos;
    ASSERT_TRUE(windowPointOf(w, pos, at));
    QTest::mouseDClick(w->window()->windowHandle(), Qt::LeftButton, {}, pos);
    QCoreApplication::processEvents();
}

// Taps on the shown window where `w` is, at a cashier's pace: each press
// comes `gapsMs[i]` after the last release on the events' own clock and is
// held `holdMs`, so a press within the platform's double-click time of the
// last one arrives as the double click it is on a real screen. No wall-clock
// sleep: the pace is in the events' time stamps.
inline void tapsAtPace(QWidget* w, const QList<int>& gapsMs, int holdMs = 40, std::optional<QPoint> at = std::nullopt)
{
    QPoint pos;
    ASSERT_TRUE(windowPointOf(w, pos, at));
    QWindow* window = w->window()->windowHandle();
    for (const int gap : gapsMs) {
        QTest::mousePress(window, Qt::LeftButton, {}, pos, std::max(1, gap));
        QTest::mouseRelease(window, Qt::LeftButton, {}, pos, std::max(1, holdMs));
        // QTest moves its clock past the double-click time after a release;
        // a cashier's next press does not wait that long.
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
    }
    // What follows the run is a tap of its own, as after any click.
    QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval;
}

// A drag on the shown window: the mouse (or a finger) pressed where `w` is
// (at `from`, its own coordinates), moved by `by` in `steps` moves a few
// milliseconds apart on the events' clock, and let go.
inline void dragOnWindow(QWidget* w, QPoint from, QPoint by, int steps = 12)
{
    QPoint pos;
    ASSERT_TRUE(windowPointOf(w, pos, from));
    QWindow* window = w->window()->windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, pos, 1);
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(window, pos + by * i / steps, 16);
    QTest::mouseRelease(window, Qt::LeftButton, {}, pos + by, 16);
}

// The pointer moved over the shown window to where `w` is.
inline void moveOnWindow(QWidget* w, std::optional<QPoint> at = std::nullopt)
{
    QPoint pos;
    ASSERT_TRUE(windowPointOf(w, pos, at));
    QTest::mouseMove(w->window()->windowHandle(), pos);
    QCoreApplication::processEvents();
}

} // namespace test
