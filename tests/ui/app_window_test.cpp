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
