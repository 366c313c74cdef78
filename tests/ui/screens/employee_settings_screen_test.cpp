// The employee's own settings sheet on real stores: name, phone and PIN of
// a cashier, the administrator PIN, the keyboard switch, and a refused save
// that leaves the logged-in employee as it was.

#include "ui/pages/catalogue_fixture.h"

#include "core/config/app_text.h"
#include "core/utils/pin_hash.h"
#include "ui/pages/page_routes.h"
#include "ui/support/widget_grab.h"
#include "ui/screens/settings/employee_settings_screen.h"
#include "ui/screens/settings/settings_sections.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/virtual_keyboard.h"

using test::awaitTask;

namespace {

class EmployeeSettingsTest : public CatalogueTest {
protected:
    // The screen takes no employee as an argument, so the logged-in one is put into the container
    // before the sheet is built. The plain page beneath it is the route from which the sheet is
    // pushed.
    EmployeeSettingsScreen* openSheet(const Employee& who)
    {
        globalContainer().setState(currentEmployeeProvider, who);
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("cashierHome"));
        show(page);
        pushDesktopModal(PageRoutes::employeeSettingsScreen(), page);
        settleFor(30);
        return find<EmployeeSettingsScreen>(QStringLiteral("EmployeeSettingsScreen"));
    }
    // An unknown id gives a default employee, so a wait that polls this compares against empty
    // fields instead of reading an empty optional.
    Employee stored(const QString& id) { return awaitTask(EmployeeDatabase().getOne(id)).value_or(Employee()); }
};

} // namespace

TEST_F(EmployeeSettingsTest, ACashierChangesNameAndPhoneAndPinOnlyWithTheRightOldPin)
{
    // Each case has a cashier of its own with PIN "43" and the case's number.
    struct Case {
        const char* name;
        QString fullname;
        QString phone;
        QString oldPin; // "own": the cashier's PIN
        QString newPin;
        QString toast;    // empty: none
        QString pinAfter; // "own": unchanged
        bool saved;
    };
    // A wrong old PIN refuses the whole save, name and phone included, but only together with a
    // usable new PIN such as 5679. With the short "56" the PIN fields are ignored and the rest is
    // saved without a toast. A name of spaces counts as empty and is refused.
    const Case cases[] = {
        {"right old PIN", "Dilnoza A.", "+998901112233", "own", "5678", "", "5678", true},
        {"wrong old PIN", "Dilnoza B.", "+998900000000", "1111", "5679", "incorrectPincode", "own", false},
        {"no PIN, new phone", "Dilnoza", "+998907777777", "", "", "", "own", true},
        {"wrong old, short new", "Dilnoza C.", "+998905555555", "1111", "56", "", "own", true},
        {"empty name", "  ", "+998906666666", "", "", "nameInputError", "own", false},
    };
    int number = 0;
    for (const Case& c : cases) {
        // The counter is padded to two digits, which gives 4300, 4301 and so on. No two cashiers
        // share a PIN, and none of these equals the wrong PIN 1111.
        const QString own = QStringLiteral("43%1").arg(number++, 2, 10, QLatin1Char('0'));
        const Employee cashier = addEmployee(QStringLiteral("Dilnoza"), QStringLiteral("Kassir"), own);
        ASSERT_NE(openSheet(cashier), nullptr) << c.name;
        type(QStringLiteral("employeeNameField"), c.fullname);
        type(QStringLiteral("employeePhoneField"), c.phone);
        type(QStringLiteral("oldPinField"), c.oldPin == "own" ? own : c.oldPin);
        type(QStringLiteral("newPinField"), c.newPin);
        tap(find(QStringLiteral("confirmButton")));
        // A successful save shows no toast, so the stored phone is the sign that it is done. A
        // refused one stores nothing, so there the toast is the sign.
        if (c.saved) {
            ASSERT_TRUE(waitUntil([&] { return stored(cashier.id).phone == c.phone; })) << c.name;
        } else {
            ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); })) << c.name;
        }
        // Leaves time for what follows the awaited sign, such as the sheet closing, or a toast
        // that should not be there.
        settleFor(50);
        const Employee after = stored(cashier.id);
        EXPECT_EQ(toasts(), c.toast.isEmpty() ? QStringList() : QStringList{appText(c.toast)}) << c.name;
        // The PIN is checked through PinHash and not as text, since the stored field need not hold
        // the digits as typed.
        EXPECT_TRUE(PinHash::matches(after.pincode, c.pinAfter == "own" ? own : c.pinAfter)) << c.name;
        // The name is stored without the spaces around it. After a refusal the name given by
        // addEmployee must still be there.
        EXPECT_EQ(after.fullname, c.saved ? c.fullname.trimmed() : QStringLiteral("Dilnoza")) << c.name;
        // A refused save leaves the logged-in employee as stored.
        EXPECT_EQ(globalContainer().read(currentEmployeeProvider).fullname, after.fullname) << c.name;
        EXPECT_EQ(find(QStringLiteral("EmployeeSettingsScreen")) != nullptr, !c.saved) << c.name;
        if (c.saved) {
            // After a save, the id stored as the current employee is still this cashier's.
            EXPECT_EQ(awaitTask(EmployeeDatabase::getCurrent()), cashier.id) << c.name;
        }
        // The refused cases wait for a toast to appear, so the old ones have to be gone first.
        // They are deleted when events run in the pause below.
        for (Toast* t : ShowToast::shown(navigator))
            t->deleteLater();
        settleFor(10);
    }
}

TEST_F(EmployeeSettingsTest, TheAdministratorChangesTheSettingsPinAndTheKeyboardSwitchIsKeptAtOnce)
{
    // The administrator's PIN is kept in the application settings, not with the employees, so this
    // test prepares and checks the settings.
    AppModel model = settings();
    model.pincode = QStringLiteral("1234");
    // Starts switched on, so that the single flip at the end has to turn it off.
    model.showVirtualKeyboard = true;
    saveSettings(model);
    struct Case {
        QString oldPin;
        QString newPin;
        QString toast;
        QString pinAfter;
    };
    // The cases share one settings store and depend on their order: the PIN must still be 1234
    // when the third case gives it as the old one. Two empty PIN fields are an ordinary save that
    // keeps the PIN.
    for (const Case& c : {Case{"", "", "update", "1234"}, Case{"0000", "9876", "incorrectPincode", "1234"},
                          Case{"1234", "9876", "update", "9876"}}) {
        ASSERT_NE(openSheet(Employees::administrator()), nullptr);
        EXPECT_NE(find(QStringLiteral("employeeNameField")), nullptr);
        type(QStringLiteral("oldPinField"), c.oldPin);
        type(QStringLiteral("newPinField"), c.newPin);
        tap(find(QStringLiteral("confirmButton")));
        // Unlike a cashier's save, the administrator's shows a toast on success too, so one wait
        // serves all three cases.
        ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
        EXPECT_EQ(toasts(), QStringList{appText(c.toast)});
        EXPECT_TRUE(PinHash::matches(settings().pincode, c.pinAfter)) << c.newPin.toStdString();
        if (c.toast == "update") {
            EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("EmployeeSettingsScreen")) == nullptr; }));
        } else {
            EXPECT_NE(find(QStringLiteral("EmployeeSettingsScreen")), nullptr);
        }
        for (Toast* t : ShowToast::shown(navigator))
            t->deleteLater();
        // After a refusal the sheet is still open and is closed here. After a save it has already
        // gone, and there is nothing to close.
        if (QWidget* sheet = find(QStringLiteral("EmployeeSettingsScreen")))
            AppRouter::close(sheet);
        settleFor(30);
    }

    // The switch is stored when flipped, whatever the sheet does next.
    ASSERT_NE(openSheet(Employees::administrator()), nullptr);
    tap(find(QStringLiteral("virtualKeyboardSwitch")));
    // The confirm button has not been pressed: the flip alone must reach the stored settings, and
    // the running keyboard controller as well.
    ASSERT_TRUE(waitUntil([&] { return !settings().showVirtualKeyboard; }));
    EXPECT_FALSE(VirtualKeyboardController::instance().enabled());
    tap(find(QStringLiteral("cancelButton")));
    settleFor(30);
    EXPECT_EQ(find(QStringLiteral("EmployeeSettingsScreen")), nullptr);
    // Cancel does not take the switch back; it drops only what waits for the confirm button.
    EXPECT_FALSE(settings().showVirtualKeyboard);
    // The controller is one instance for the whole process, so it is switched on again for the
    // tests that run after this one.
    VirtualKeyboardController::instance().setEnabled(true);
}

TEST_F(EmployeeSettingsTest, ATerminalShowsNoNameOrPinFields)
{
    AppModel model = settings();
    // A set server address is what makes this a terminal. It is saved before the sheet opens,
    // because the sheet chooses its fields from the settings.
    model.apiUrl = QStringLiteral("http://192.168.1.10:8080");
    saveSettings(model);
    useTranslationsForScreenshots();
    ASSERT_NE(openSheet(Employees::administrator()), nullptr);
    // The condition never holds, so this waits for the slide-in time plus 200 ms, and the picture
    // shows the sheet at rest.
    waitUntil([] { return false; }, sideSheetSlideMs + 200);
    grabWidgetToPng(navigator, QStringLiteral("employee_settings_terminal"));
    // The same administrator gets a name field in the test above, where no address is set, so the
    // difference comes from the setting and not from the employee.
    EXPECT_EQ(find(QStringLiteral("employeeNameField")), nullptr);
    EXPECT_EQ(find(QStringLiteral("oldPinField")), nullptr);
    EXPECT_NE(find(QStringLiteral("virtualKeyboardSwitch")), nullptr);
    EXPECT_NE(find(QStringLiteral("NetworkInterfaceScreen")), nullptr);

    // The version badge leads to the update sheet. No update service is set
    // here: the sheet says that it could not check, and why, never that the
    // installed version is the latest.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("versionBadge")) != nullptr; }));
    tap(find(QStringLiteral("versionBadge")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("updaterCheckFailed")) != nullptr; }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("updaterCheckFailed"))->text(), appText("updateCheckFailed"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("updaterCheckCause"))->text(), appText("updateServiceNotSet"));
    EXPECT_EQ(find(QStringLiteral("updaterLatest")), nullptr);
    waitUntil([] { return false; }, sideSheetSlideMs + 200);
    grabWidgetToPng(navigator, QStringLiteral("update_sheet_check_failed"));
    tap(find(QStringLiteral("updaterCloseButton")));
    // A hidden sheet counts as closed just like a destroyed one. Either way it no longer covers
    // the badge that is pressed next.
    ASSERT_TRUE(waitUntil([&] {
        QWidget* sheet = find(QStringLiteral("AppUpdaterScreen"));
        return !sheet || !sheet->isVisible();
    }));

    // A long press on it opens the connection check.
    NetworkConnection::setCheckTargets(QStringLiteral("http://127.0.0.1:1/docs"), QStringLiteral("localhost"));
    // The targets set above point at this machine, so the check does not depend on an outside
    // network. The press is tied to the check appearing and not to a fixed time.
    EXPECT_TRUE(holdUntil(find(QStringLiteral("versionBadge")),
                          [&] { return navigator->findChild<NetworkConnection*>() != nullptr; }));
    // The targets are static and would otherwise stay in force for later tests.
    NetworkConnection::setCheckTargets(QString(), QString());
}
