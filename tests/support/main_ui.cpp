#include <ctime>
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Dates in the tests are written for one zone, however the suite is run.
    qputenv("TZ", "Asia/Tashkent");
    tzset();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
