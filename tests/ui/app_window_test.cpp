#include "ui/app_window.h"

#include <gtest/gtest.h>

TEST(AppWindow, OpensWithItsName)
{
    AppWindow window;
    window.show();
    EXPECT_EQ(window.objectName(), QStringLiteral("appWindow"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tavrix"));
    EXPECT_TRUE(window.isVisible());
}

TEST(AppWindow, FirstOpensWithinTheScreen)
{
    struct Case {
        QRect available;
        QSize size;
    };
    const Case cases[] = {
        {QRect(0, 0, 1920, 1040), QSize(1280, 800)},
        {QRect(0, 0, 1366, 728), QSize(1280, 688)},
        {QRect(0, 0, 1024, 600), QSize(1024, 560)},
    };
    for (const Case& c : cases) {
        const QRect r = AppWindow::initialGeometry(c.available);
        EXPECT_EQ(r.size(), c.size) << c.available.width();
        EXPECT_TRUE(c.available.contains(r)) << c.available.width();
        EXPECT_GE(r.top() - c.available.top(), 40) << "room for the title bar";
    }
}
