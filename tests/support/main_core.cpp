#include <unistd.h>

#include <cstdlib>
#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Dates in the tests are written for one zone, however the suite is run.
    // The zone must be set before anything reads it (static initialisers
    // included), so the program starts itself again with it.
    if (qgetenv("TZ") != "Asia/Tashkent") {
        setenv("TZ", "Asia/Tashkent", 1);
        execv("/proc/self/exe", argv);
    }
    // Printed documents measure text with the font database, which needs a
    // GUI application; the offscreen platform needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
