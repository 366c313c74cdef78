#pragma once
// The settings page reached as the administrator through the sidebar's
// footer card, with a fixed list of the till's addresses, and the steps the
// settings tests share: open a tile's sheet, type, save.

#include "ui/pages/shell_fixture.h"

#include "core/config/app_text.h"
#include "core/tax/fds_secret_db.h"
#include "core/utils/pin_hash.h"
#include "providers/catalogue_providers.h"
#include "providers/order_percent_provider.h"
#include "providers/printer_devices_provider.h"
#include "ui/pages/main_page.h"
#include "ui/screens/settings/settings_page_screen.h"
#include "ui/screens/settings/settings_sections.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/virtual_keyboard.h"

#include <QLabel>

class SettingsPageTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        _keyboard = VirtualKeyboardController::instance().enabled();
        setNetworkInterfaceSource([this] { return addresses; });
        globalContainer().invalidate(networkInterfaceProvider);
    }
    void TearDown() override
    {
        setNetworkInterfaceSource({});
        globalContainer().invalidate(networkInterfaceProvider);
        // Cells that later tests of this process read from their own stores.
        globalContainer().invalidate(orderPercentProvider);
        globalContainer().invalidate(printerDevicesProvider);
        VirtualKeyboardController::instance().setEnabled(_keyboard);
        FdsSecretDB::resetLoadedCipher();
        ShellTest::TearDown();
    }
    // The main page as the administrator, switched to the settings page by
    // the sidebar's footer card. The till has a physical keyboard (the
    // record's on-screen keyboards are switched off) unless a test asks
    // for them.
    MainPage* openHub(const AppModel& model = AppModel(), bool onScreenKeyboards = false)
    {
        AppModel stored = model;
        if (!onScreenKeyboards)
            stored.showVirtualKeyboard = false;
        saveSettings(stored);
        globalContainer().setState(currentEmployeeProvider, Employees::administrator());
        auto* page = new MainPage;
        AppRouter::open(navigator, page);
        waitUntil([&] { return find(QStringLiteral("sidebarSettings")) != nullptr; });
        tap(find(QStringLiteral("sidebarSettings")));
        EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("settingsTile_general")) != nullptr; }));
        return page;
    }
    QStringList tiles() const
    {
        QStringList names;
        for (auto* t : navigator->findChildren<SettingsTile*>())
            if (t->isVisibleTo(navigator))
                names << t->objectName().mid(13);
        return names;
    }
    // Taps a tile and waits for its sheet to have slid in.
    template <typename T>
    T* openTile(const QString& name)
    {
        tap(find(QStringLiteral("settingsTile_") + name));
        waitUntil([&] { return find<T>(QString()) || navigator->findChild<T*>(); });
        waitUntil([] { return false; }, sideSheetSlideMs + 100);
        return navigator->findChild<T*>();
    }
    // Types `text` into the field as a person does: a click on it, what it
    // holds selected and typed over.
    void type(AppTextField* field, const QString& text)
    {
        ASSERT_NE(field, nullptr);
        ASSERT_NE(field->editor(), nullptr);
        if (!test::reaches(field, field->rect().center()))
            closeToasts();
        tap(field);
        ASSERT_TRUE(field->editor()->hasFocus()) << field->objectName().toStdString() << " took no focus";
        test::press(Qt::Key_A, Qt::ControlModifier);
        test::press(Qt::Key_Backspace);
        test::type(text);
    }
    // Flips the switch of the named switch row.
    static void flip(QWidget* row)
    {
        auto* tile = qobject_cast<SwitchTile*>(row);
        ASSERT_NE(tile, nullptr);
        tap(tile->switchButton());
    }
    void tapSave()
    {
        auto* button = find(QStringLiteral("settingsSaveButton"));
        tap(button);
    }

    QStringList addresses{QStringLiteral("eth0: 192.168.1.20")};
    bool _keyboard = false;
};

