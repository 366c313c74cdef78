#pragma once
// The window sizes and themes the screen pictures are taken in: a desktop
// window and a phone, each light and dark.

#include <QSize>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

struct ScreenShot {
    QSize size;
    bool dark;
    // What the picture's file name ends in, such as "390x844_dark".
    QString suffix() const
    {
        return QStringLiteral("%1x%2_%3").arg(size.width()).arg(size.height()).arg(dark ? "dark" : "light");
    }
};

// Printed by name: gtest would otherwise print the struct's raw bytes,
// padding included.
inline void PrintTo(const ScreenShot& shot, std::ostream* os)
{
    *os << shot.suffix().toStdString();
}

inline auto everyScreenShot()
{
    return ::testing::Values(ScreenShot{QSize(1440, 1024), false}, ScreenShot{QSize(1440, 1024), true},
                             ScreenShot{QSize(390, 844), false}, ScreenShot{QSize(390, 844), true});
}

// "DesktopLight", "PhoneDark" and so on.
inline std::string screenShotName(const ::testing::TestParamInfo<ScreenShot>& info)
{
    return std::string(info.param.size.width() == 1440 ? "Desktop" : "Phone") + (info.param.dark ? "Dark" : "Light");
}
