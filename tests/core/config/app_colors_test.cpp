/*
 * Pins the exact colours of both themes and the rules that derive colours and sizes from input.
 * The colour tests compare full ARGB values, so a change to the palette has to be made here as
 * well. The size tests use windows on either side of the class limits and windows that are simple
 * multiples of 1440 by 1024, so the expected numbers can be checked by hand.
 */
#include "core/config/app_colors.h"
#include "core/config/responsive_sizes.h"

#include <gtest/gtest.h>

TEST(AppColors, LightAndDarkSets)
{
    const AppColors dark(true);
    const AppColors light(false);
    EXPECT_EQ(dark.scaffoldBgColor().rgba(), 0xFF121212u);
    EXPECT_EQ(light.scaffoldBgColor().rgba(), 0xFFF1F3F6u);
    EXPECT_EQ(dark.accentColor().rgba(), 0xFF2A2A2Au);
    EXPECT_EQ(light.accentColor().rgb() & 0xFFFFFF, 0xEAEAEAu);
    // Alpha is stored as an integer, so 0.7 does not come back exactly and needs a tolerance.
    EXPECT_NEAR(light.accentColor().alphaF(), 0.7, 0.01);
    EXPECT_EQ(dark.buttonColor().rgba(), 0xFF09B1ECu);
    EXPECT_EQ(light.buttonColor().rgba(), 0xFF9EFFCEu);
    EXPECT_EQ(dark.dividerColor().rgba(), 0xFF616161u);
    EXPECT_EQ(light.dividerColor().rgba(), 0xFFE0E0E0u);
    EXPECT_EQ(dark.appBarColor().rgba(), 0xFF121212u);
    EXPECT_EQ(light.appBarColor().rgba(), 0xFF1B2728u);
    EXPECT_EQ(dark.secondaryColor().rgba(), 0xFFABABABu);
    EXPECT_EQ(light.secondaryColor().rgba(), 0xFF969BA7u);
    EXPECT_EQ(AppColors::primary().rgba(), 0xFF0BC266u);
    EXPECT_EQ(dark.animationMs(), 300);
}

TEST(AppColors, StatusColoursIgnoreLetterCase)
{
    EXPECT_EQ(colorFromStatus("Completed"), colorFromStatus("completed"));
    EXPECT_EQ(colorFromStatus("COMPLETED").rgba(), 0xFF4CAF50u);
    EXPECT_EQ(colorFromStatus("cancelled").rgba(), 0xFFF44336u);
    EXPECT_EQ(colorFromStatus("Opened").rgba(), 0xFFFF9800u);
    EXPECT_EQ(colorFromStatus("confirmed").rgba(), 0xFF2196F3u);
    // An empty status and an unknown one share the same fallback grey.
    EXPECT_EQ(colorFromStatus("").rgba(), 0xFF9E9E9Eu);
    EXPECT_EQ(colorFromStatus("refunded").rgba(), 0xFF9E9E9Eu);
}

TEST(AppColors, ColourFromStringIsStableAndDark)
{
    for (const QString text : {"", "Ali", "Hall 1", "Терраса", "a very long place name 123"}) {
        const QColor c = generateColorFromString(text);
        EXPECT_EQ(c, generateColorFromString(text)) << text.toStdString();
        EXPECT_EQ(c.alpha(), 255);
        for (int channel : {c.red(), c.green(), c.blue()}) {
            EXPECT_GE(channel, 0);
            EXPECT_LE(channel, 199);
        }
        // The limit per channel is not enough on its own: 199 in all three would give a brightness
        // of 199, well over 150.
        EXPECT_LE(0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue(), 150.0 + 1e-9) << text.toStdString();
    }
    // The seed is the sum of the code units: anagrams share a colour.
    EXPECT_EQ(generateColorFromString("ab"), generateColorFromString("ba"));
}

// Each limit belongs to the larger class: 600 is already a tablet and 1200 a desktop.
TEST(ResponsiveSizes, ScreenClassesByWidth)
{
    EXPECT_EQ(getDeviceType({599, 800}), DeviceType::mobile);
    EXPECT_EQ(getDeviceType({600, 800}), DeviceType::tablet);
    EXPECT_EQ(getDeviceType({1199, 800}), DeviceType::tablet);
    EXPECT_EQ(getDeviceType({1200, 800}), DeviceType::desktop);
}

TEST(ResponsiveSizes, ScalesToTheWindowExceptOnPhones)
{
    // Twice the design width and half its height, so 100 becomes 200 across and 50 down.
    const ResponsiveSizes wide({2880, 512});
    EXPECT_DOUBLE_EQ(wide.w(100), 200);
    EXPECT_DOUBLE_EQ(wide.h(100), 50);
    const ResponsiveSizes design({1440, 1024});
    // The diagonal of 1440 by 1024 is about 1766.97, slightly under the divisor, so s(100) comes
    // to about 99.999.
    EXPECT_NEAR(design.s(100), 100.0 * std::sqrt(1440.0 * 1440 + 1024.0 * 1024) / 1766.99, 1e-9);
    EXPECT_NEAR(design.s(100), 100, 0.01);
    EXPECT_DOUBLE_EQ(design.aspectRatio(), 2.5);
    EXPECT_DOUBLE_EQ(ResponsiveSizes({900, 1200}).aspectRatio(), 2.0);

    const ResponsiveSizes phone({390, 5000});
    EXPECT_DOUBLE_EQ(phone.s(37), 37);
    EXPECT_DOUBLE_EQ(phone.w(37), 37);
    EXPECT_DOUBLE_EQ(phone.h(37), 37);
    EXPECT_DOUBLE_EQ(phone.aspectRatio(), 2.5);
}
