/*
 * Checks the main window from the outside: its name and title, the geometry it first opens with,
 * and two warning banners. The banner tests find each label by object name, change a process-wide
 * object (ServerStartStatus or PinGuessing), and read the label straight after, with no wait in
 * between. Those objects and the locale outlive a test, so each banner test puts them back at its
 * end. A second window, built while the warning stands, has to show it without a new signal.
 */
#include "ui/app_window.h"

#include "core/config/localization.h"
#include "server/start.h"
#include "ui/support/widget_grab.h"

#include <QLabel>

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
    // The width is the smaller of 1280 and the screen's width, the height the smaller of 800 and
    // the available height less 40: 728 gives 688, and 600 gives 560.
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

TEST(AppWindow, ATillThatCouldNotGetItsPortSaysSoAboveEveryPage)
{
    Localization& l10n = Localization::instance();
    if (!l10n.isInitialized())
        l10n.initialize();
    // The words looked for below are Uzbek, so the locale is fixed before the window is built and
    // the former one is kept for the end.
    const AppLocale before = l10n.locale();
    l10n.setLocale(*AppLocale::fromName(QStringLiteral("uz-UZ")));
    AppWindow window;
    window.show();
    auto* banner = window.findChild<QLabel*>(QStringLiteral("serverPortBanner"));
    // The lines below dereference the label, so a missing one has to end the test here.
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());

    // A second till on the same machine finds its port held by the first.
    ServerStartStatus::instance().setFailed(8080);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(banner->text().contains(QLatin1String("8080"))) << banner->text().toStdString();
    EXPECT_TRUE(banner->text().contains(QLatin1String("portini ocha olmadi"))) << banner->text().toStdString();
    grabWidgetToPng(&window, QStringLiteral("app_window_port_busy"));

    // A window opened later shows it too.
    AppWindow later;
    later.show();
    EXPECT_TRUE(later.findChild<QLabel*>(QStringLiteral("serverPortBanner"))->isVisible());
    // The status is shared by the whole process: left as failed, it would show the banner in
    // windows of later tests too.
    ServerStartStatus::instance().reset();
    l10n.setLocale(before);
}

TEST(AppWindow, ATillWhosePinsAreGuessedTellsTheAdministrator)
{
    Localization& l10n = Localization::instance();
    if (!l10n.isInitialized())
        l10n.initialize();
    const AppLocale before = l10n.locale();
    l10n.setLocale(*AppLocale::fromName(QStringLiteral("en-US")));
    AppWindow window;
    window.show();
    auto* notice = window.findChild<QLabel*>(QStringLiteral("pinGuessingBanner"));
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());

    // The server's budget of wrong PINs from the network is spent: the
    // notice names the addresses it came from, the most wrong PINs first.
    QStringList from;
    // Seven addresses, .50 to .56: the notice writes out the first five and counts the other two
    // as "+2".
    for (int i = 50; i < 57; ++i)
        from << QStringLiteral("192.168.1.%1").arg(i);
    PinGuessing::instance().setActive(true, from);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(QLatin1String("guessing PINs"))) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains(QLatin1String("192.168.1.50, 192.168.1.51, 192.168.1.52, 192.168.1.53, "
                                                      "192.168.1.54 +2")))
        << notice->text().toStdString();
    grabWidgetToPng(&window, QStringLiteral("app_window_pins_guessed"));
    AppWindow later;
    later.show();
    EXPECT_TRUE(later.findChild<QLabel*>(QStringLiteral("pinGuessingBanner"))->isVisible());

    // The window of the guesses passed.
    PinGuessing::instance().setActive(false);
    EXPECT_FALSE(notice->isVisible());
    l10n.setLocale(before);
}
