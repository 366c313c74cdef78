// The first screens as a cashier sees them, light and dark, on a desktop
// window and on a phone: the start page, the PIN page and the main page with
// its sidebar. With TILL_SCREENSHOT_DIR set each is saved as a PNG.

#include "ui/pages/shell_fixture.h"

#include "ui/pages/login_page.h"
#include "ui/pages/main_page.h"
#include "ui/pages/onboard_page.h"
#include "ui/support/screen_shot.h"
#include "ui/support/widget_grab.h"

namespace {

class ShellShots : public ShellTest, public ::testing::WithParamInterface<ScreenShot> {
protected:
    // Puts the settings and five employees in the stores before a page opens, so that the first
    // page built already has its theme, shop name and staff.
    void prepare()
    {
        useTranslationsForScreenshots();
        AppModel model;
        model.isDark = GetParam().dark;
        model.pincode = QStringLiteral("1234");
        model.shopName = QStringLiteral("Choyxona Navro'z");
        saveSettings(model);
        addEmployee(QStringLiteral("Dilnoza Karimova"), QStringLiteral("Kassir"), QStringLiteral("1111"));
        addEmployee(QStringLiteral("Aziz Rahimov"), QStringLiteral("Ofitsant"), QStringLiteral("2222"));
        addEmployee(QStringLiteral("Bekzod Tursunov"), QStringLiteral("Ofitsant"), QStringLiteral("3333"));
        addEmployee(QStringLiteral("Malika Yusupova"), QStringLiteral("Omborchi"), QStringLiteral("4444"));
        addEmployee(QStringLiteral("Sardor Aliyev"), QStringLiteral("Ofitsant"), QStringLiteral("5555"));
        navigator->resize(GetParam().size);
        // The condition cannot hold, so this just runs the event loop for 30 ms; the false result
        // is ignored on purpose.
        waitUntil([] { return false; }, 30);
    }
    // Gives the page 100 ms of event loop to settle, then grabs the whole navigator. The
    // parameter's suffix keeps the pictures of different variants apart.
    void shoot(const QString& name)
    {
        waitUntil([] { return false; }, 100);
        grabWidgetToPng(navigator, name + QLatin1Char('_') + GetParam().suffix());
    }
};

} // namespace

TEST_P(ShellShots, FirstScreens)
{
    prepare();
    auto* onboard = new OnboardPage;
    AppRouter::open(navigator, onboard);
    // Either view ends the wait, since the same test runs at desktop and phone sizes.
    ASSERT_TRUE(waitUntil([&] {
        return onboard->view() == OnboardPage::View::cards || onboard->view() == OnboardPage::View::mobileList;
    }));
    shoot(QStringLiteral("onboard"));

    const AppModel model = settings();
    AppRouter::open(navigator, new LoginPageHarom(model, AppColors(model.isDark), true));
    auto* login = find<LoginPageHarom>(QStringLiteral("loginPage"));
    ASSERT_NE(login, nullptr);
    // Two digits of a four-digit PIN show the page half filled without completing an entry.
    login->addDigit(QStringLiteral("1"));
    login->addDigit(QStringLiteral("2"));
    shoot(QStringLiteral("pin"));

    // The employee is set directly, in place of a finished login, before the main page is built.
    globalContainer().setState(currentEmployeeProvider, Employees::administrator());
    AppRouter::open(navigator, new MainPage);
    shoot(QStringLiteral("main"));
}

INSTANTIATE_TEST_SUITE_P(Shell, ShellShots, everyScreenShot(), screenShotName);
