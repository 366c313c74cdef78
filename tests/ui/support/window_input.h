#pragma once
// Input as a person gives it: the mouse pressed and released on the shown
// window at a control's position, so that Qt's own hit-testing decides which
// widget gets the events (a field lying over a button takes the click, as it
// would under a finger). One click is `clickOnWindow` of window_click.h.

#include "ui/support/window_click.h"

#include <QCoreApplication>
#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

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

// The pointer moved over the shown window to where `w` is.
inline void moveOnWindow(QWidget* w, std::optional<QPoint> at = std::nullopt)
{
    QPoint pos;
    ASSERT_TRUE(windowPointOf(w, pos, at));
    QTest::mouseMove(w->window()->windowHandle(), pos);
    QCoreApplication::processEvents();
}

} // namespace test
