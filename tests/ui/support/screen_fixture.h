#pragma once
// A shown window of 1440 x 1024 with its navigator and one page, for tests of
// screens and overlays.

#include "ui/config/app_router.h"

#include <QLabel>
#include <QTest>

#include "ui/support/user_input.h"
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

class HomePage : public QWidget {
    Q_OBJECT
public:
    HomePage()
    {
        setObjectName(QStringLiteral("homePage"));
        auto* l = new QVBoxLayout(this);
        l->addWidget(new QLabel(QStringLiteral("home")));
    }
};

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        navigator = new AppNavigator;
        AppNavigator::setRoot(navigator);
        navigator->resize(1440, 1024);
        home = new HomePage;
        AppRouter::open(navigator, home);
        navigator->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator));
    }
    void TearDown() override
    {
        delete navigator;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Runs queued work (awaiters resume from the event loop).
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        return test::findShown<T>(navigator, name);
    }
    // A click on the shown window where `w` lies (test::click).
    static void tap(QWidget* w) { test::tap(w); }

    AppNavigator* navigator = nullptr;
    HomePage* home = nullptr;
};
