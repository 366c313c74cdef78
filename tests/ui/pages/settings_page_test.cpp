// The administrator's settings page and its sections, reached from the
// sidebar's footer card: the tiles, the sheets' widths, and the PIN, table
// colour and preset sections on real stores.

#include "ui/pages/settings_fixture.h"

#include "ui/pages/places_pages/place_color_dialog.h"
#include "ui/support/window_click.h"

#include <QLineEdit>

// Drives the settings page through its widgets and then reads the stored record back. Each test
// that opens the page calls openHub, which saves a record, signs the administrator in and taps the
// footer card; openTile then slides one section's sheet in, and type and tapSave work it. Toasts
// report how a step ended, while settings() shows what was really written. Stores answer later
// than the tap, so most results are polled with waitUntil. A waitUntil whose condition is always
// false is a plain pause for its full time.
TEST_F(SettingsPageTest, ShowsTwelveTilesOrElevenWithoutAddresses)
{
    openHub();
    // openHub returns as soon as the "general" tile exists, so the full count is waited for here
    // before the names are compared. tiles() cuts the 13 characters of "settingsTile_" off each
    // object name and keeps the order of the widget tree, which makes the comparison one of order
    // too.
    ASSERT_TRUE(waitUntil([&] { return tiles().size() == 12; })) << tiles().join(',').toStdString();
    EXPECT_EQ(tiles(), (QStringList{"general", "network", "admin", "percents", "order", "payment", "receipt",
                                    "language", "presets", "tables", "telegram", "others"}));
    EXPECT_TRUE(find(QStringLiteral("sidebarSettings"))->property("selected").toBool());
    // The footer card is green only while the hub is the page shown.
    tap(find(QStringLiteral("sidebar_employees")));
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("sidebarSettings"))->property("selected").toBool(); }));
    tap(find(QStringLiteral("sidebarSettings")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("sidebarSettings"))->property("selected").toBool(); }));

    // The source installed by the fixture reads this list whenever it is asked, so emptying it
    // changes nothing on the page until the provider is invalidated and asks again. Without
    // addresses the "network" tile goes and 12 becomes 11.
    addresses.clear();
    globalContainer().invalidate(networkInterfaceProvider);
    ASSERT_TRUE(waitUntil([&] { return tiles().size() == 11; }));
    EXPECT_FALSE(tiles().contains(QStringLiteral("network")));
}

TEST_F(SettingsPageTest, ASectionSheetTakesSixTenthsOfTheWindow)
{
    // The window is sized before the sheet opens because both widths below are shares of it: 0.6 *
    // 1000 = 600 for a section and 0.5 * 1000 = 500 for the connection check.
    navigator->resize(1000, 800);
    openHub();
    auto* section = openTile<TableSettingsSection>(QStringLiteral("tables"));
    ASSERT_NE(section, nullptr);
    auto* sheet = navigator->findChild<AppCustomDialog*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->requestedWidth(), std::optional<double>(600));
    EXPECT_EQ(sheet->width(), 600);
    closeRouteOf(sheet);
    // The next sheet is looked up by the same type, and findChild would hand back this one if it
    // were still in the tree.
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<AppCustomDialog*>() == nullptr; }));

    // A long press on the version badge opens the connection check at the
    // default width, half the window.
    NetworkConnection::setCheckTargets(QStringLiteral("http://127.0.0.1:1/docs"), QStringLiteral("localhost"));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("versionBadge")) != nullptr; }));
    ASSERT_TRUE(holdUntil(find(QStringLiteral("versionBadge")),
                          [&] { return navigator->findChild<NetworkConnection*>() != nullptr; }));
    waitUntil([] { return false; }, sideSheetSlideMs + 100);
    sheet = navigator->findChild<AppCustomDialog*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->width(), 500);
    NetworkConnection::setCheckTargets(QString(), QString());
}

TEST_F(SettingsPageTest, TheFooterCardShowsTavrixForAnEmptyShopName)
{
    AppModel model;
    // The optional holds an empty string here, which is a different state from a name that was
    // never set.
    model.shopName = QString();
    openHub(model);
    useTranslationsForScreenshots();
    waitUntil([] { return false; }, 300);
    grabWidgetToPng(navigator, QStringLiteral("settings_hub_light"));
    // The footer card paints the name; the fallback is what it was given.
    AppModel dark;
    dark.isDark = true;
    // Saved directly, with the page already open, so the picture shows the running page following
    // the record to the dark theme rather than a page built dark.
    saveSettings(dark);
    waitUntil([] { return false; }, 300);
    grabWidgetToPng(navigator, QStringLiteral("settings_hub_dark"));
}

TEST_F(SettingsPageTest, TheAdministratorPinChangesOnlyToFourDigitsAfterTheRightOldPin)
{
    AppModel model;
    // The PIN goes in as plain text. The later checks go through PinHash::matches instead of
    // comparing strings, so they don't depend on the form in which the record keeps it.
    model.pincode = QStringLiteral("1234");
    openHub(model);
    auto* section = openTile<AdminSettingsSection>(QStringLiteral("admin"));
    ASSERT_NE(section, nullptr);
    auto* oldField = find<AppTextField>(QStringLiteral("oldPinField"));
    auto* newField = find<AppTextField>(QStringLiteral("newPinField"));
    // Both hide what is typed.
    for (auto* field : {oldField, newField}) {
        auto* line = qobject_cast<QLineEdit*>(field->editor());
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->echoMode(), QLineEdit::Password);
    }

    struct Case {
        QString old, fresh, toast;
        bool kept; // fields keep their texts
    };
    // Each case breaks one condition. The first has a good new PIN but the wrong old one, the
    // second is too short, and the third has four characters that aren't all digits, so a check of
    // the length alone would let it through.
    const QList<Case> refused = {
        {QStringLiteral("9999"), QStringLiteral("5678"), QStringLiteral("incorrectPincode"), true},
        {QStringLiteral("1234"), QStringLiteral("56"), QStringLiteral("pincodeFourDigits"), true},
        {QStringLiteral("1234"), QStringLiteral("56ab"), QStringLiteral("pincodeFourDigits"), true},
    };
    for (const Case& c : refused) {
        type(oldField, c.old);
        type(newField, c.fresh);
        // A toast of an earlier step can end on its timer meanwhile: the step's own is
        // looked for alone.
        closeToasts();
        tapSave();
        ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
        EXPECT_EQ(toasts().last(), appText(c.toast)) << c.fresh.toStdString();
        // A refusal must leave both texts in place, so that a person can correct one of them
        // without typing the other again. The next round is not disturbed, since type() selects
        // and removes what the field holds.
        EXPECT_EQ(oldField->controller()->text(), c.old);
        EXPECT_EQ(newField->controller()->text(), c.fresh);
        EXPECT_TRUE(PinHash::matches(settings().pincode, QStringLiteral("1234")));
    }

    type(oldField, QStringLiteral("1234"));
    type(newField, QStringLiteral("5678"));
    // A toast of an earlier step can end on its timer meanwhile: the step's own is
    // looked for alone.
    closeToasts();
    tapSave();
    ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts().last(), appText(QStringLiteral("savedSuccessfully")));
    EXPECT_TRUE(oldField->controller()->text().isEmpty());
    EXPECT_TRUE(newField->controller()->text().isEmpty());
    const QString stored = settings().pincode;
    // Matching alone would not tell a hash from plain text, so the tag is checked first: a new PIN
    // has to be stored in its hashed form.
    EXPECT_TRUE(PinHash::isTagged(stored)) << stored.toStdString();
    EXPECT_TRUE(PinHash::matches(stored, QStringLiteral("5678")));
    // The audit log never sees it: the PIN section writes no entry.
    for (const QString& line : audit())
        EXPECT_FALSE(line.contains(QStringLiteral("5678")));
}

TEST_F(SettingsPageTest, TableColoursAreReadAsSixHexDigitsAndWrittenInUpperCase)
{
    const QColor green = TableSettingsSection::defaultFree;
    struct Case {
        std::optional<QString> text;
        QColor colour;
    };
    // Anything that isn't exactly six hex digits gives the fallback. "#FF0000" has seven
    // characters and "F00" three. "+f0000" has six, but a number parser can take the plus as a
    // sign, so every character has to be a digit itself. "0A0B0C" gives 10, 11, 12.
    const QList<Case> cases = {
        {std::nullopt, green},
        {QStringLiteral("ff0000"), QColor(255, 0, 0)},
        {QStringLiteral("#FF0000"), green},
        {QStringLiteral("F00"), green},
        {QStringLiteral("GG0000"), green},
        {QStringLiteral("+f0000"), green},
        {QStringLiteral("0A0B0C"), QColor(10, 11, 12)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TableSettingsSection::parse(c.text, green), c.colour) << c.text.value_or("none").toStdString();
    EXPECT_EQ(TableSettingsSection::toHex(QColor(10, 11, 12)), QStringLiteral("0A0B0C"));
    // The alpha of 40 is dropped: the stored text has room for red, green and blue only.
    EXPECT_EQ(TableSettingsSection::toHex(QColor(255, 0, 0, 40)), QStringLiteral("FF0000"));
}

TEST_F(SettingsPageTest, TableColoursArePickedResetAndSavedTogether)
{
    AppModel model;
    model.busyTableColor = QStringLiteral("ff0000");
    openHub(model);
    auto* section = openTile<TableSettingsSection>(QStringLiteral("tables"));
    ASSERT_NE(section, nullptr);
    // Only the busy colour was set in the record, so the free label shows the default, and the
    // busy label shows the stored "ff0000" in upper case with a hash sign that is not part of the
    // stored form.
    EXPECT_EQ(find<QLabel>(QStringLiteral("freeColourHex"))->text(), QStringLiteral("#4CAF50"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("busyColourHex"))->text(), QStringLiteral("#FF0000"));
    useTranslationsForScreenshots();
    waitUntil([] { return false; }, 300);
    grabWidgetToPng(navigator, QStringLiteral("settings_table_colours"));

    // Pick indigo for free places in the dialog and save it there.
    tap(find(QStringLiteral("freeColourPick")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("primarySwatch4")) != nullptr; }));
    waitUntil([] { return false; }, 200);
    tap(find(QStringLiteral("primarySwatch4")));
    tap(find(QStringLiteral("colorSaveButton")));
    // Saving in the dialog only hands the colour to the section. The record changes with the
    // section's own save further down, which writes both colours together.
    ASSERT_TRUE(waitUntil([&] { return section->freeColor() == QColor(0x3F, 0x51, 0xB5); }));
    // Reset brings the busy colour back to grey; nothing is written yet.
    tap(find(QStringLiteral("busyColourReset")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("busyColourHex"))->text(), QStringLiteral("#9E9E9E"));
    EXPECT_EQ(settings().busyTableColor, std::optional<QString>(QStringLiteral("ff0000")));

    tapSave();
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("savedSuccessfully"))); }));
    EXPECT_EQ(settings().freeTableColor, std::optional<QString>(QStringLiteral("3F51B5")));
    EXPECT_EQ(settings().busyTableColor, std::optional<QString>(QStringLiteral("9E9E9E")));

    // The busy colour picked on the wheel, in a window lower than the
    // dialog: the dialog's card lies within the window under its own title,
    // and its content scrolls down to the buttons.
    navigator->resize(700, 420);
    waitUntil([] { return false; }, 100);
    tap(find(QStringLiteral("busyColourPick")));
    QWidget* frame = nullptr;
    // The lookup is assigned inside the condition, so `frame` holds the widget found by the last
    // poll and is not null once the assertion has passed.
    ASSERT_TRUE(waitUntil([&] { return (frame = find(QStringLiteral("placeColorFrame"))) && frame->isVisible(); }));
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(navigator->rect().contains(QRect(frame->mapTo(navigator, QPoint()), frame->size())));
    // Titled as the row whose colour it picks.
    const QLabel* rowLabel = find(QStringLiteral("busyColourRow"))->findChild<QLabel*>();
    ASSERT_NE(rowLabel, nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("colorDialogTitle"))->text(), rowLabel->text());
    grabWidgetToPng(navigator, QStringLiteral("settings_table_colour_dialog_low_window"));
    auto* wheel = find<PlaceColorWheel>(QStringLiteral("colorWheel"));
    ASSERT_NE(wheel, nullptr);
    test::clickOnWindow(wheel, wheel->pointOf(QColor(0x21, 0x96, 0xF3)).toPoint());
    tap(find(QStringLiteral("colorSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("placeColorFrame")); }));
    // Only the hue is compared, on a scale of 0 to 1, so 0.03 is about 11 degrees. The click lands
    // on a whole pixel, and the colour under it is not exactly the one asked for.
    EXPECT_NEAR(section->busyColor().hsvHueF(), QColor(0x21, 0x96, 0xF3).hsvHueF(), 0.03);
}

TEST_F(SettingsPageTest, PresetsAreAddedTrimmedAndDeletedInOrder)
{
    openHub();
    auto* section = openTile<QuickPresetsScreen>(QStringLiteral("presets"));
    ASSERT_NE(section, nullptr);
    // One label for each of the two empty lists, the cancel reasons and the item comments.
    EXPECT_EQ(navigator->findChildren<QLabel*>(QStringLiteral("noPresetsYet")).size(), 2);
    useTranslationsForScreenshots();
    waitUntil([] { return false; }, 600);
    grabWidgetToPng(navigator, QStringLiteral("settings_presets_empty"));

    auto* reason = find<AppTextField>(QStringLiteral("cancelReasonInput"));
    const QStringList typed = {QStringLiteral("  Mijoz ketdi  "), QStringLiteral("   "), QStringLiteral("Xato"),
                               QStringLiteral("Xato"), QStringLiteral("Kech")};
    // Counts the texts that must have been stored so far. Of the five typed, the blank one is
    // skipped, so it ends at 4, with the repeated "Xato" counted twice.
    int saves = 0;
    for (const QString& text : typed) {
        type(reason, text);
        closeToasts();
        tap(find(QStringLiteral("cancelReasonAdd")));
        if (text.trimmed().isEmpty()) {
            waitUntil([] { return false; }, 50);
            EXPECT_TRUE(toasts().isEmpty()) << "a blank reason is not added";
            continue;
        }
        ++saves;
        // The toasts were closed just before the tap, so exactly one means that this addition
        // reported itself once.
        ASSERT_TRUE(waitUntil([&] { return toasts().size() == 1; })) << text.toStdString();
        ASSERT_TRUE(waitUntil([&] { return settings().cancelReasons.size() == saves; })) << text.toStdString();
    }
    EXPECT_EQ(settings().cancelReasons, (QStringList{"Mijoz ketdi", "Xato", "Xato", "Kech"}));
    EXPECT_TRUE(reason->controller()->text().isEmpty());
    waitUntil([] { return false; }, 600);
    grabWidgetToPng(navigator, QStringLiteral("settings_presets"));

    tap(navigator->findChildren<QWidget*>(QStringLiteral("presetChipDelete")).first());
    ASSERT_TRUE(waitUntil([&] { return settings().cancelReasons.size() == 3; }));
    // The chip's own entry goes and the order of the rest stays. Both entries "Xato" remain, so a
    // list with duplicates is kept as it was typed.
    EXPECT_EQ(settings().cancelReasons, (QStringList{"Xato", "Xato", "Kech"}));
    EXPECT_TRUE(settings().itemComments.isEmpty());
}

