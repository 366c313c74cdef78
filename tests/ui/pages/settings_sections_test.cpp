// The settings sections opened from their tiles, on real stores: what each
// stores, what it refuses, and the fiscal module and connection checks
// against loopback stand-ins.

#include "ui/pages/settings_fixture.h"
#include "ui/support/window_input.h"

#include "core/config/localization.h"
#include "core/network/peer_http.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printer_services.h"
#include "providers/order_percent_provider.h"
#include "server/start.h"
#include "ui/app_root.h"
#include "core/database/order_percent_database.h"
#include "core/services/crash_log_service.h"
#include "core/services/telegram/telegram_bot_service.h"
#include "core/tax/fds_secret_db.h"
#include "core/tax/qpos_models.h"
#include "ui/pages/shift_page/shift_page.h"
#include "ui/screens/settings/settings_layout.h"
#include "providers/printer_devices_provider.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/virtual_keyboard.h"

#include "support/fake_peer_server.h"
#include "support/fake_print_service.h"
#include "support/fresh_till.h"
#include "support/manual_timers.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "ui/support/window_click.h"

namespace {

using Answer = FakePeerServer::Answer;

// Builds a printer with just an address and a name. Both are read as Latin-1, so the literals
// passed in should stay plain ASCII.
PrinterInfo settingsPrinter(const char* url, const char* name)
{
    PrinterInfo p;
    p.url = QString::fromLatin1(url);
    p.name = QString::fromLatin1(name);
    return p;
}

} // namespace

TEST_F(SettingsPageTest, ServicePercentsAreCheckedAddedListedAndDeleted)
{
    openHub();
    ASSERT_NE(openTile<ServicePercentsSection>(QStringLiteral("percents")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("noPresetsYet")) != nullptr; }));
    auto* name = find<AppTextField>(QStringLiteral("percentNameField"));
    auto* value = find<AppTextField>(QStringLiteral("percentValueField"));

    struct Refused {
        QString name, percent, toast;
    };
    // The first case has a valid percent, so only the name, blank once trimmed, can be the reason.
    // Zero is refused as well as text. "nan" and "1e999" look like numbers to a parser but give no
    // usable finite value, so a check that merely asks whether parsing worked is not enough.
    const QList<Refused> refused = {
        {QStringLiteral("   "), QStringLiteral("10"), QStringLiteral("percentNameInputError")},
        {QStringLiteral("Xizmat"), QStringLiteral("0"), QStringLiteral("percentInputError")},
        {QStringLiteral("Xizmat"), QStringLiteral("abc"), QStringLiteral("percentInputError")},
        {QStringLiteral("Xizmat"), QStringLiteral("nan"), QStringLiteral("percentInputError")},
        {QStringLiteral("Xizmat"), QStringLiteral("1e999"), QStringLiteral("percentInputError")},
    };
    for (const Refused& c : refused) {
        type(name, c.name);
        type(value, c.percent);
        // A toast of an earlier step can end on its timer meanwhile: the step's own is
        // looked for alone.
        closeToasts();
        tap(find(QStringLiteral("percentAddButton")));
        ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); })) << c.percent.toStdString();
        EXPECT_EQ(toasts().last(), appText(c.toast)) << c.percent.toStdString();
        // After a refusal both fields keep exactly what was typed, spaces included. Trimming is
        // for the stored value and must not show up in the field.
        EXPECT_EQ(name->controller()->text(), c.name);
        EXPECT_EQ(value->controller()->text(), c.percent);
    }

    // Zero is refused but a negative percent is not, so the rule is "a finite number other than
    // zero" and not "above zero". The second text is what the row's label must read, without
    // padding such as "-5.0 %".
    const QList<std::pair<QString, QString>> accepted = {{QStringLiteral("12.5"), QStringLiteral("12.5 %")},
                                                         {QStringLiteral("-5"), QStringLiteral("-5 %")}};
    for (const auto& [typed, shown] : accepted) {
        type(name, QStringLiteral("  Xizmat ") + typed);
        type(value, typed);
        tap(find(QStringLiteral("percentAddButton")));
        // `shown` is a structured binding, which C++17 does not let a lambda capture by name, so
        // it is captured through an initializer. The last label is the one compared because new
        // percents are listed at the end.
        ASSERT_TRUE(waitUntil([&, &shown = shown] {
            const auto values = navigator->findChildren<QLabel*>(QStringLiteral("servicePercentValue"));
            return !values.isEmpty() && values.last()->text() == shown;
        })) << typed.toStdString();
        EXPECT_TRUE(name->controller()->text().isEmpty());
        EXPECT_TRUE(value->controller()->text().isEmpty());
    }
    // Read from the database and not from the rows, so this proves that the entries were written
    // in the order they were added and that "  Xizmat 12.5" lost its leading spaces.
    const QList<Percent> stored = test::awaitTask(OrderPercentDatabase().get());
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].name, QStringLiteral("Xizmat 12.5"));
    EXPECT_EQ(stored[1].percent, -5);
    useTranslationsForScreenshots();
    waitUntil([] { return false; }, 300);
    grabWidgetToPng(navigator, QStringLiteral("settings_service_percents"));

    // A package cannot be chosen before a classification code.
    tap(find(QStringLiteral("feePackageTile")));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("firstSelectMXIKCode"))); }));

    // Deleting takes two steps: the row's button only opens a question, and the entry leaves the
    // database after "yes". The count goes from 2 to 1.
    tap(navigator->findChildren<QWidget*>(QStringLiteral("servicePercentDelete")).first());
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("confirmYesButton")) != nullptr; }));
    tap(find(QStringLiteral("confirmYesButton")));
    ASSERT_TRUE(waitUntil([&] { return test::awaitTask(OrderPercentDatabase().get()).size() == 1; }));
}

TEST_F(SettingsPageTest, ReceiptSizesFallBackToTheirDefaultsAndBadgeSizesNeedAPositiveNumber)
{
    AppModel model;
    model.receiptWidth = 80;
    model.receiptSmallSize = 6;
    openHub(model);
    ASSERT_NE(openTile<ReceiptSettingsSection>(QStringLiteral("receipt")), nullptr);
    EXPECT_EQ(find(QStringLiteral("badgeCard")), nullptr);
    // The stored 80 and 6 are shown with one decimal, so a whole number reads "80.0" in these
    // fields.
    EXPECT_EQ(find<AppTextField>(QStringLiteral("receiptWidth"))->controller()->text(), QStringLiteral("80.0"));
    EXPECT_EQ(find<AppTextField>(QStringLiteral("receiptSmallText"))->controller()->text(), QStringLiteral("6.0"));

    // Four kinds of input in one save: an empty text, letters, a number with a decimal comma, and
    // a number with spaces round it. The first three fall back to 72, 7.5 and 16, and the last is
    // trimmed to 11.5. The old 80 and 6 don't survive, since a fallback means the default and not
    // the stored value.
    type(find<AppTextField>(QStringLiteral("receiptWidth")), QString());
    type(find<AppTextField>(QStringLiteral("receiptSmallText")), QStringLiteral("abc"));
    type(find<AppTextField>(QStringLiteral("receiptHeader")), QStringLiteral("12,5"));
    type(find<AppTextField>(QStringLiteral("kitchenFontSize")), QStringLiteral(" 11.5 "));
    tapSave();
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("save"))); }));
    AppModel stored = settings();
    EXPECT_EQ(stored.receiptWidth, 72);
    EXPECT_EQ(stored.receiptSmallSize, 7.5);
    EXPECT_EQ(stored.receiptHeaderSize, 16);
    EXPECT_EQ(stored.kitchenFontSize, 11.5);
    EXPECT_FALSE(stored.badgeWidth.has_value());

    // Badge printing on: the badge card shows the default size; a width of 0
    // keeps the stored width while a valid height is stored.
    flip(find(QStringLiteral("badgePrintSwitch")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("badgeCard")) != nullptr; }));
    EXPECT_TRUE(settings().badgePrint);
    EXPECT_EQ(find<AppTextField>(QStringLiteral("badgeWidth"))->controller()->text(), QStringLiteral("60.0"));
    EXPECT_EQ(find<AppTextField>(QStringLiteral("badgeHeight"))->controller()->text(), QStringLiteral("40.0"));
    // The badge card appeared while the sheet was open. The width emptied earlier must still read
    // empty, so the rebuild has not put the stored 72 back into a field the user had cleared.
    EXPECT_TRUE(find<AppTextField>(QStringLiteral("receiptWidth"))->controller()->text().isEmpty());
    useTranslationsForScreenshots();
    waitUntil([] { return false; }, 300);
    grabWidgetToPng(navigator, QStringLiteral("settings_receipt"));
    type(find<AppTextField>(QStringLiteral("badgeWidth")), QStringLiteral("0"));
    type(find<AppTextField>(QStringLiteral("badgeHeight")), QStringLiteral("55"));
    // A toast of an earlier step can end on its timer meanwhile: the step's own is
    // looked for alone.
    closeToasts();
    tapSave();
    ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
    stored = settings();
    // The width was never stored, so keeping it means that it stays unset; the 60.0 in the field
    // was only a default on show. The height in the same save is stored as 55, so one bad number
    // doesn't hold back the other.
    EXPECT_FALSE(stored.badgeWidth.has_value());
    EXPECT_EQ(stored.badgeHeight, std::optional<double>(55));
}

TEST_F(SettingsPageTest, TheServerPortIsOneTo65534BecauseTheWebSocketTakesTheNext)
{
    // The number is read after trimming and with leading zeros allowed, so "08080" gives 8080 and
    // " 81 " gives 81. 65534 is the last port accepted because its neighbour 65535 is the highest
    // there is; 65535 itself would need 65536. An empty optional stands for every refusal, whether
    // the text was out of range or not a number.
    const QList<std::pair<QString, std::optional<int>>> ports = {
        {QStringLiteral("08080"), 8080}, {QStringLiteral("1"), 1},         {QStringLiteral("65534"), 65534},
        {QStringLiteral(" 81 "), 81},    {QStringLiteral("65535"), {}},    {QStringLiteral("0"), {}},
        {QStringLiteral("99999"), {}},   {QString(), {}},                  {QStringLiteral("80a"), {}},
    };
    for (const auto& [text, port] : ports)
        EXPECT_EQ(NetworkInterfaceScreen::readPort(text), port) << text.toStdString();

    openHub();
    ASSERT_NE(openTile<NetworkInterfaceScreen>(QStringLiteral("network")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("networkAddressText")) != nullptr; }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("networkAddressText"))->text(), QStringLiteral("eth0: 192.168.1.20:8080"));
    auto* field = find<AppTextField>(QStringLiteral("serverPortField"));
    // "08080" is compared as a number, so it equals the port in use and is refused as the same
    // although the text differs. 65535 gets a toast of its own about the range.
    const QList<std::pair<QString, QString>> refused = {{QStringLiteral("08080"), QStringLiteral("serverPortSame")},
                                                        {QStringLiteral("65535"), QStringLiteral("serverPortRange")}};
    for (const auto& [text, toast] : refused) {
        type(field, text);
        // A toast of an earlier step can end on its timer meanwhile: the step's own is
        // looked for alone.
        closeToasts();
        tap(find(QStringLiteral("serverPortSave")));
        ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
        EXPECT_EQ(toasts().last(), appText(toast));
        EXPECT_EQ(settings().localServerPort, 8080);
    }
    type(field, QStringLiteral("9090"));
    tap(find(QStringLiteral("serverPortSave")));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("serverPortSaved"))); }));
    EXPECT_EQ(settings().localServerPort, 9090);
    EXPECT_EQ(field->controller()->text(), QStringLiteral("9090"));
    // The address row follows the new port without the sheet being opened again. It is looked up
    // anew at each poll and may be absent for a moment, so a null is taken as "not yet".
    ASSERT_TRUE(waitUntil([&] {
        auto* row = find<QLabel>(QStringLiteral("networkAddressText"));
        return row && row->text() == QStringLiteral("eth0: 192.168.1.20:9090");
    }));
    tap(find(QStringLiteral("networkAddressCopy")));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("192.168.1.20:9090"));
    useTranslationsForScreenshots();
    waitUntil([] { return false; }, 300);
    grabWidgetToPng(navigator, QStringLiteral("settings_network"));
}

TEST_F(SettingsPageTest, TheConnectionCheckTellsTheMakersServiceTheInternetOrNothing)
{
    FakePeerServer maker;
    struct Case {
        int status;
        QString host;
        QString shown;
    };
    // The three outcomes in falling order. A 200 from the server is enough for the first. With a
    // 503 the check turns to the host name: "localhost" resolves, so the internet counts as
    // reachable, while names under ".invalid" are reserved and never resolve, which gives the
    // failure without touching a real network.
    const QList<Case> cases = {
        {200, QStringLiteral("localhost"), QStringLiteral("Connected to server!")},
        {503, QStringLiteral("localhost"), QStringLiteral("Internet connection success. But not connected to server")},
        {503, QStringLiteral("no-such-host.invalid"), QStringLiteral("Internet connection failed")},
    };
    openHub();
    for (const Case& c : cases) {
        maker.setRouteAnswer("GET", QStringLiteral("/docs"), Answer::text("docs", c.status));
        // The targets are set again in every round, before the sheet is built, because each round
        // needs a fresh check even though the result of the last one is kept for the process.
        NetworkConnection::setCheckTargets(maker.baseUrl() + QStringLiteral("/docs"), c.host);
        auto* check = new NetworkConnection;
        pushDesktopModal(check, navigator);
        // A name that doesn't resolve can take the system several seconds to give up on, hence a
        // limit of 15 seconds here.
        ASSERT_TRUE(waitUntil([&] { return check->findChild<QLabel*>(QStringLiteral("connectionResult")); }, 15000))
            << c.shown.toStdString();
        EXPECT_EQ(check->findChild<QLabel*>(QStringLiteral("connectionResult"))->text(), c.shown);
        // The result is kept for the process: a second sheet asks nothing.
        const int asked = maker.requests().size();
        auto* again = new NetworkConnection;
        pushDesktopModal(again, navigator);
        // Read straight after the push with no wait, so the second sheet must have the kept result
        // the moment it is built. The count of requests taken before shows that it didn't ask the
        // server either.
        EXPECT_EQ(again->findChild<QLabel*>(QStringLiteral("connectionResult"))->text(), c.shown);
        EXPECT_EQ(maker.requests().size(), asked);
        closeRouteOf(again);
        closeRouteOf(check);
        // Both sheets are given time to slide out before the next round pushes its own over the
        // same navigator.
        waitUntil([] { return false; }, sideSheetSlideMs + 50);
    }
    NetworkConnection::setCheckTargets(QString(), QString());
}

TEST_F(SettingsPageTest, TheLanguageBarAppliesAndStoresTheChoiceAlsoInTheHeldRecord)
{
    Localization& l10n = Localization::instance();
    // Localization is one object for the whole process, so the language found here is put back at
    // the end; otherwise later tests would run in Russian.
    const AppLocale before = l10n.locale();
    openHub();
    ASSERT_NE(openTile<AppLanguageBar>(QStringLiteral("language")), nullptr);
    struct Case {
        QString button, stored;
    };
    const QList<Case> cases = {{QStringLiteral("language_uz_Cyrl"), QStringLiteral("uz_Cyrl")},
                               {QStringLiteral("language_ru_RU"), QStringLiteral("ru_RU")}};
    for (const Case& c : cases) {
        tap(find(c.button));
        // Three places have to agree after one tap: the record on disk, the copy the settings
        // sections hold, and the running localization. The first two are waited for; the language
        // itself must have changed by then.
        ASSERT_TRUE(waitUntil([&] { return settings().locale == c.stored; })) << c.stored.toStdString();
        // The held record follows, so another section's save keeps it.
        ASSERT_TRUE(waitUntil([&] { return SettingsParts::currentRecord().locale == c.stored; }));
        EXPECT_EQ(l10n.locale().name(), c.stored);
        // The button is looked up twice in each poll and may be missing, since a change of
        // language can rebuild the bar. The tick has to be on the button that is there now.
        ASSERT_TRUE(waitUntil([&] { return find(c.button) && find(c.button)->property("ticked").toBool(); }));
    }
    l10n.setLocale(before);
}

// Every title of the language sheet speaks the language just chosen.
TEST_F(SettingsPageTest, TheLanguageSheetsTitlesFollowTheChoice)
{
    Localization& l10n = Localization::instance();
    const AppLocale before = l10n.locale();
    // Both the state and the folder are remembered, because the test loads its own tables into the
    // process-wide localization and has to leave it as it was found, including the case where
    // nothing had been loaded.
    const bool wasInitialized = l10n.isInitialized();
    const QString folder = l10n.translationsFolder();
    QTemporaryDir tables;
    ASSERT_TRUE(tables.isValid());
    // The folders are named with a hyphen, "ru-RU", while the locale's own name has an underscore,
    // "ru_RU". The file must lie under the hyphen form to be found.
    const QList<std::pair<QString, QString>> titles = {{"uz-UZ", "Tilni o'zgartirish"},
                                                       {"ru-RU", "Сменить язык"},
                                                       {"uz-Cyrl", "Тилни ўзгартириш"},
                                                       {"en-US", "Change language"}};
    for (const auto& [tag, title] : titles) {
        QDir().mkpath(tables.filePath(tag));
        // The file object ends with each round of the loop, which closes it and writes out its
        // buffer, so all four tables are complete before initialize() reads them.
        QFile f(tables.filePath(tag + "/settings.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("{\"changeLanguage\": \"%1\"}").arg(title).toUtf8());
    }
    // The order matters: the folder first, then initialize() to read it, then the locale. Starting
    // in Uzbek gives the titles a known text that differs from the Russian one chosen later.
    l10n.setTranslationsFolder(tables.path());
    l10n.initialize();
    l10n.setLocale(AppLocale{QStringLiteral("uz"), QStringLiteral("UZ")});

    openHub();
    ASSERT_NE(openTile<AppLanguageBar>(QStringLiteral("language")), nullptr);
    // These two pointers are kept across the change of language on purpose. The texts are read
    // from the same labels afterwards, so the titles must be translated in place and not only in a
    // sheet that is opened anew.
    auto* header = find<QLabel>(QStringLiteral("settingsSectionTitle"));
    auto* card = find<QLabel>(QStringLiteral("languageCardTitle"));
    ASSERT_NE(header, nullptr);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->text(), QStringLiteral("Tilni o'zgartirish"));
    test::clickOnWindow(find(QStringLiteral("language_ru_RU")));
    ASSERT_TRUE(waitUntil([&] { return l10n.locale().name() == QStringLiteral("ru_RU"); }));
    EXPECT_EQ(header->text(), QStringLiteral("Сменить язык"));
    EXPECT_EQ(card->text(), QStringLiteral("Сменить язык"));

    // Back to the process's own tables (or to none).
    QTemporaryDir none;
    // If nothing was loaded before, an empty folder is read so that the test's own tables are
    // dropped. The folder's name is then put back without reading it, which leaves the path right
    // and the tables empty. If tables had been loaded, the first call already names their folder
    // and they are read again.
    l10n.setTranslationsFolder(wasInitialized ? folder : none.path());
    l10n.initialize();
    l10n.setTranslationsFolder(folder);
    l10n.setLocale(before);
}

TEST_F(SettingsPageTest, TheLargestDiscountIsClampedAndUnreadableTextBringsBackTheStoredValue)
{
    const AppModel model;
    openHub(model);
    ASSERT_NE(openTile<OrderSettingsSection>(QStringLiteral("order")), nullptr);
    auto* field = find<AppTextField>(QStringLiteral("maxDiscountField"));
    EXPECT_EQ(field->controller()->text(), QStringLiteral("50"));
    struct Case {
        QString typed, shown;
        double stored;
    };
    // The cases build on each other and can't be reordered. 150 is clamped to 100; "12,5" is read
    // with its comma as 12.5; "1.2.3" and the empty text can't be read, so the field goes back to
    // the 12.5 stored by the case before; 7 then replaces it.
    const QList<Case> cases = {
        {QStringLiteral("150"), QStringLiteral("100"), 100},  {QStringLiteral("12,5"), QStringLiteral("12.5"), 12.5},
        {QStringLiteral("1.2.3"), QStringLiteral("12.5"), 12.5}, {QString(), QStringLiteral("12.5"), 12.5},
        {QStringLiteral("7"), QStringLiteral("7"), 7},
    };
    for (const Case& c : cases) {
        type(field, c.typed);
        test::press(Qt::Key_Return);
        // The field, the stored record and the record held by the sections are checked in one
        // condition, because a later save from the held copy would undo the discount if that copy
        // had stayed behind.
        ASSERT_TRUE(waitUntil([&] {
            return field->controller()->text() == c.shown && settings().maxDiscountPercent == c.stored
                && SettingsParts::currentRecord().maxDiscountPercent == c.stored;
        })) << c.typed.toStdString();
    }

    // Leaving the field saves what it holds too.
    type(field, QStringLiteral("30"));
    // Tab moves the focus away without Return being pressed, so this save can only come from the
    // field losing its focus.
    test::press(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return settings().maxDiscountPercent == 30; }));

    flip(find(QStringLiteral("allowDecreaseCashierSwitch")));
    ASSERT_TRUE(waitUntil([&] { return settings().canCahierDecrease; }));
    // The key is checked in the written JSON as well, letter for letter as the field is spelled.
    // Records already stored carry that key, so correcting the spelling in one place would make
    // the switch unreadable from them.
    EXPECT_TRUE(settings().toJson()["canCahierDecrease"].get<bool>());
    // The on-screen keyboard follows at once, before the record is read
    // again (the till starts with it switched off).
    ASSERT_FALSE(VirtualKeyboardController::instance().enabled());
    flip(find(QStringLiteral("showVirtualKeyboardSwitch")));
    // Checked without a wait, before the line below sees the record written: the keyboard has to
    // follow the tap itself and not the next reading of the settings.
    EXPECT_TRUE(VirtualKeyboardController::instance().enabled());
    ASSERT_TRUE(waitUntil([&] { return settings().showVirtualKeyboard; }));
    useTranslationsForScreenshots();
    waitUntil([] { return false; }, 300);
    grabWidgetToPng(navigator, QStringLiteral("settings_order"));
}

TEST_F(SettingsPageTest, TheFiscalCardsFollowTheSwitchAndTheVatMustStayAboveMinus100)
{
    // A whole number loses its decimals, 12.5 keeps its one, and zero or less is shown as an empty
    // field. Together with the save further down, where an empty field is stored as 0, a till
    // without VAT shows the same blank before and after.
    const QList<std::pair<double, QString>> vats = {
        {12, QStringLiteral("12")}, {12.5, QStringLiteral("12.5")}, {0, QString()}, {-3, QString()}};
    for (const auto& [vat, text] : vats)
        EXPECT_EQ(OnlinePaymentTaxSection::vatText(vat), text) << vat;

    AppModel model;
    model.fiscalType = QStringLiteral("rahmat");
    openHub(model);
    ASSERT_NE(openTile<OnlinePaymentTaxSection>(QStringLiteral("payment")), nullptr);
    // The record names a fiscal type, but useFiscal is still off, so the cards for choosing a type
    // must not be there until the switch is flipped.
    EXPECT_EQ(find(QStringLiteral("fiscalType_qpos")), nullptr);
    flip(find(QStringLiteral("useFiscalSwitch")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("fiscalType_qpos")) != nullptr; }));
    // No address was stored, so the field offers the default for the chosen type. The detect
    // button is missing because it belongs to the FDS type alone.
    EXPECT_EQ(find<AppTextField>(QStringLiteral("fiscalUrlField"))->controller()->text(),
              QStringLiteral("http://127.0.0.1:12346"));
    EXPECT_EQ(find(QStringLiteral("fdsDetectButton")), nullptr);

    tap(find(QStringLiteral("fiscalType_fds")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("fdsDetectButton")) != nullptr; }));
    // Choosing a type is stored at once, without the save button, and brings that type's own
    // address with it: port 3449 replaces the 12346 offered for the type before.
    EXPECT_EQ(settings().fiscalType, QStringLiteral("fds"));
    EXPECT_EQ(settings().fiscalDriveUrl, std::optional<QString>(QStringLiteral("http://127.0.0.1:3449")));
    useTranslationsForScreenshots();
    waitUntil([] { return false; }, 300);
    grabWidgetToPng(navigator, QStringLiteral("settings_payment_tax"));

    auto* vat = find<AppTextField>(QStringLiteral("vatField"));
    EXPECT_EQ(vat->controller()->text(), QStringLiteral("12"));
    // At -100 the factor 1 + VAT/100 becomes 0, so the limit itself is already refused. The
    // latitude is typed in the same round to show that a wrong VAT stops the whole save.
    type(vat, QStringLiteral("-100"));
    type(find<AppTextField>(QStringLiteral("latitudeField")), QStringLiteral("41,3"));
    tapSave();
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("vatPercentInvalid"))); }));
    EXPECT_EQ(settings().vatValue, 12);

    type(vat, QString());
    type(find<AppTextField>(QStringLiteral("longitudeField")), QStringLiteral("69.25"));
    tapSave();
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("save"))); }));
    const AppModel stored = settings();
    // An emptied VAT is a valid choice and is stored as 0, not as the earlier 12. The latitude
    // "41,3" left over from the refused round has a comma and is stored as no value, without
    // stopping the save, while the longitude with a point is kept.
    EXPECT_EQ(stored.vatValue, 0);
    EXPECT_FALSE(stored.latitude.has_value());
    EXPECT_EQ(stored.longitude, std::optional<double>(69.25));
}

TEST_F(SettingsPageTest, TheModuleStatusToastAndTheFdsDriveFoundAndLockedOnLoopback)
{
    FakePeerServer module;
    AppModel model;
    model.useFiscal = true;
    model.fiscalType = QStringLiteral("qpos");
    model.fiscalDriveUrl = module.baseUrl();
    openHub(model);
    ASSERT_NE(openTile<OnlinePaymentTaxSection>(QStringLiteral("payment")), nullptr);

    // The answer has to be in the queue before the button is tapped, since the request goes out
    // with the tap.
    module.enqueue("POST", QStringLiteral("/api"),
                   Answer::json(Json{{"result",
                                      {{"TerminalID", "UZ7"}, {"SerialNumber", "SN9"}, {"ReceiptCount", 3},
                                       {"ReceiptMaxCount", 1000}}}}));
    tap(find(QStringLiteral("fmStatusButton")));
    const QString status = QStringLiteral("FM: UZ7 | S/R: SN9 | Cheklar: 3/1000");
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(status); })) << toasts().join('\n').toStdString();
    // Asking for the status also stores the serial number the module reported, with no save in
    // between. The toast above is made of the terminal, the serial number and the two receipt
    // counts.
    EXPECT_EQ(settings().fiscalSerialNumber, std::optional<QString>(QStringLiteral("SN9")));

    // The FDS drive: nothing is sent to lock a drive not found yet; an empty
    // list finds nothing; a listed drive is stored and then locked.
    model = settings();
    model.fiscalType = QStringLiteral("fds");
    saveSettings(model);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("fdsLockButton")) != nullptr; }));
    // Emptying the list of requests lets the check below prove that nothing at all was sent. It
    // also makes the first lock request number 0 later on.
    module.clearRequests();
    tap(find(QStringLiteral("fdsLockButton")));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("Avval FM ni aniqlang")); }));
    EXPECT_TRUE(module.requests().isEmpty());

    module.enqueue("POST", QStringLiteral("/FiscalDrive/List"), Answer::json(Json::array()));
    tap(find(QStringLiteral("fdsDetectButton")));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("FM topilmadi")); }));

    const QString factory = QStringLiteral("FM1234567890ABCDEFGHIJKLM");
    module.enqueue("POST", QStringLiteral("/FiscalDrive/List"),
                   Answer::json(Json::array({Json{{"FactoryID", factory.toStdString()}, {"AppletVersion", "3.1"}}})));
    tap(find(QStringLiteral("fdsDetectButton")));
    // The toast shortens the identifier to its first 12 characters, "FM1234567890", followed by
    // three dots and the version. The store must still receive the full text, as the next check
    // shows.
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("FM topildi: FM1234567890... (3.1)")); }));
    EXPECT_EQ(test::awaitTask(FdsSecretDB().getFactoryId()), std::optional<QString>(factory));

    QStringList logged;
    // Qt takes a plain function pointer as its message handler, so the lambda may not capture
    // anything. A static pointer leads it to the local list instead.
    static QStringList* sink = nullptr;
    sink = &logged;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& line) { sink->append(line); });
    module.enqueue("POST", QStringLiteral("/POS/Lock/") + factory, Answer::empty(200));
    tap(find(QStringLiteral("fdsLockButton")));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("POS Lock muvaffaqiyatli")); }));
    const std::optional<QString> key = test::awaitTask(FdsSecretDB().getSecretKey());
    // The key stored must be the one that was sent, which the request's target proves. The two
    // could differ if one key were made for the request and another for the store.
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->size(), 64);
    ASSERT_EQ(module.requestsTo("POST", QStringLiteral("/POS/Lock/") + factory).size(), 1);
    EXPECT_TRUE(module.requestsTo("POST", QStringLiteral("/POS/Lock/") + factory)[0].target.contains(key->toUtf8()));

    // A lock the drive accepts after the sheet was closed still keeps its key.
    module.enqueue("POST", QStringLiteral("/POS/Lock/") + factory, Answer::stall());
    tap(find(QStringLiteral("fdsLockButton")));
    ASSERT_TRUE(waitUntil([&] { return module.stalledCount() == 1; }));
    closeRouteOf(find(QStringLiteral("OnlinePaymentTaxSection")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("OnlinePaymentTaxSection")) == nullptr; }));
    module.releaseStalled(Answer::empty(200));
    // Every lock makes a new key, so the wait is for a value different from the first. If the
    // reply were dropped with the sheet, the drive would be locked with a key the till doesn't
    // have.
    ASSERT_TRUE(waitUntil([&] { return test::awaitTask(FdsSecretDB().getSecretKey()) != key; }));
    const QString second = test::awaitTask(FdsSecretDB().getSecretKey()).value_or(QString());
    // Index 1 is the second lock, because the requests were last cleared before the first one.
    EXPECT_TRUE(module.requestsTo("POST", QStringLiteral("/POS/Lock/") + factory)[1].target.contains(second.toUtf8()));

    // The handler is put back before the collected lines are examined, and before the local list
    // it writes to goes out of scope. From here on no message can reach that list.
    qInstallMessageHandler(previous);
    for (const QString& line : logged) {
        EXPECT_FALSE(line.contains(*key)) << line.toStdString();
        EXPECT_FALSE(line.contains(second)) << line.toStdString();
    }
}

TEST_F(SettingsPageTest, TheFiscalSheetShowsWhatItsButtonsStoredAndSavesOnlyWhatWasTyped)
{
    // "FM holati" stores the module's serial number: the field shows it, and
    // "Saqlash" after typing the INN keeps it.
    FakePeerServer qpos;
    AppModel model;
    model.useFiscal = true;
    model.fiscalType = QStringLiteral("qpos");
    model.fiscalDriveUrl = qpos.baseUrl();
    openHub(model);
    ASSERT_NE(openTile<OnlinePaymentTaxSection>(QStringLiteral("payment")), nullptr);
    const auto serialShown = [&] {
        auto* field = find<AppTextField>(QStringLiteral("fiscalSerialField"));
        return field ? field->controller()->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(serialShown(), QString());
    qpos.enqueue("POST", QStringLiteral("/api"),
                 Answer::json(Json{{"result",
                                    {{"TerminalID", "UZ7"}, {"SerialNumber", "UZ170703100001"}, {"ReceiptCount", 3},
                                     {"ReceiptMaxCount", 1000}}}}));
    tap(find(QStringLiteral("fmStatusButton")));
    ASSERT_TRUE(waitUntil([&] { return serialShown() == QStringLiteral("UZ170703100001"); })) << serialShown().toStdString();
    EXPECT_EQ(settings().fiscalSerialNumber, std::optional<QString>(QStringLiteral("UZ170703100001")));
    type(find<AppTextField>(QStringLiteral("shopInnField")), QStringLiteral("301234567"));
    // The number of toasts is noted first, so the wait ends with a new one whatever its text is.
    // Waiting for a certain text could be met by a toast left from an earlier step.
    qsizetype shown = toasts().size();
    tapSave();
    ASSERT_TRUE(waitUntil([&] { return toasts().size() > shown; }));
    AppModel stored = settings();
    EXPECT_EQ(stored.shopInn, std::optional<QString>(QStringLiteral("301234567")));
    // The INN was the only text typed. The serial number was stored by the status button after the
    // sheet had been built, so a save that wrote the sheet's first state would have emptied it
    // again.
    EXPECT_EQ(stored.fiscalSerialNumber, std::optional<QString>(QStringLiteral("UZ170703100001")));
    EXPECT_EQ(stored.fiscalDriveUrl, std::optional<QString>(qpos.baseUrl()));

    // The Rahmat module's Z-report stores its terminal's number while the
    // sheet is open; an INN typed before it is saved, nothing else.
    FakePeerServer rahmat;
    // Two identifiers with similar names end up in different fields: "module_terminalid" becomes
    // the fiscal serial number, FM0001, and "module_gnk_terminalid" becomes the terminal id, EP1.
    // The last checks of this test hold them apart.
    rahmat.enqueue("GET", "/api/v1/contragents",
                   Answer::json(Json{{"module_gnk_terminalid", "EP1"}, {"module_terminalid", "FM0001"}}));
    rahmat.enqueue("POST", "/api/v1/operations", Answer::json(Json{{"success", true}, {"data", Json::object()}}));
    model = settings();
    model.fiscalType = QStringLiteral("rahmat");
    model.fiscalDriveUrl = rahmat.baseUrl();
    model.fiscalSerialNumber.reset();
    saveSettings(model);
    // The open sheet must first show the emptied serial number. Only then can the later FM0001 be
    // put down to the report and not to the old text.
    ASSERT_TRUE(waitUntil([&] { return serialShown().isEmpty(); })) << serialShown().toStdString();
    type(find<AppTextField>(QStringLiteral("shopInnField")), QStringLiteral("309876543"));
    tap(find(QStringLiteral("closeZReportButton")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("confirmYesButton")) != nullptr; }));
    // The question slides in over the sheet. A tap while it is still moving could miss the button,
    // so the transition is waited out here and again after the dialog has closed.
    test::waitForRouteTransitions(navigator, 5000);
    tap(find(QStringLiteral("confirmYesButton")));
    ASSERT_TRUE(waitUntil([&] { return settings().fiscalSerialNumber == std::optional<QString>(QStringLiteral("FM0001")); }));
    ASSERT_TRUE(waitUntil([&] { return serialShown() == QStringLiteral("FM0001"); })) << serialShown().toStdString();
    // The new serial number refreshed the sheet while an INN was typed but not saved. The refresh
    // may touch only the fields the user has not changed.
    EXPECT_EQ(find<AppTextField>(QStringLiteral("shopInnField"))->controller()->text(), QStringLiteral("309876543"));
    test::waitForRouteTransitions(navigator, 5000);
    closeToasts();
    shown = toasts().size();
    tapSave();
    ASSERT_TRUE(waitUntil([&] { return toasts().size() > shown; }));
    stored = settings();
    EXPECT_EQ(stored.shopInn, std::optional<QString>(QStringLiteral("309876543")));
    EXPECT_EQ(stored.fiscalSerialNumber, std::optional<QString>(QStringLiteral("FM0001")));
    EXPECT_EQ(stored.rahmatTerminalId, std::optional<QString>(QStringLiteral("EP1")));
}

TEST_F(SettingsPageTest, TheGeneralSaveTrimsChoosesPrintersAndAuditsWithoutSecrets)
{
    FakePrinting printing;
    printing.service->printers = {settingsPrinter("ipp://localhost/printers/kassa", "Kassa"),
                                  settingsPrinter("ipp://localhost/printers/oshxona", "Oshxona")};
    // The scope puts the fake printing in place for as long as it lives. The provider may hold an
    // earlier list of printers, so it is invalidated afterwards to read the fake ones.
    PrintingContext::Scope scope(printing.context());
    globalContainer().invalidate(printerDevicesProvider);
    AppModel model;
    model.pincode = QStringLiteral("4321");
    model.telegramBotToken = QStringLiteral("42:very-secret-token");
    // In this record `token` holds the address of the receipt printer and `refresh` its name, as
    // the checks after the save show. They have nothing to do with the bot's token above them.
    model.token = QStringLiteral("ipp://old");
    model.refresh = QStringLiteral("Old");
    openHub(model);
    ASSERT_NE(openTile<GeneralSettingsSection>(QStringLiteral("general")), nullptr);
    type(find<AppTextField>(QStringLiteral("shopNameField")), QStringLiteral("  Choyxona  "));
    type(find<AppTextField>(QStringLiteral("shopAddressField")), QStringLiteral("   "));

    // The general printer is stored when chosen; the receipt printer on save.
    // Both menus opened and chosen from by clicks on the shown window.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("generalPrinterMenu")) != nullptr; }));
    test::click(find(QStringLiteral("generalPrinterMenu")));
    // Entry 0 of these menus is "cancel", so the printers start at 1: popupItem1 is Kassa and
    // popupItem2 is Oshxona.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupItem2")) != nullptr; }));
    test::click(find(QStringLiteral("popupItem2")));
    ASSERT_TRUE(waitUntil([&] { return settings().generalPrintName == std::optional<QString>(QStringLiteral("Oshxona")); }));
    waitUntil([] { return false; }, 300);
    test::click(find(QStringLiteral("receiptPrinterMenu")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupItem1")) != nullptr; }));
    test::click(find(QStringLiteral("popupItem1")));
    // The general printer has been written by now, yet the receipt printer must still be the old
    // one. Its choice waits in the sheet until the save button is tapped.
    EXPECT_EQ(settings().refresh, QStringLiteral("Old"));

    tapSave();
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("savedSuccessfully"))); }));
    AppModel stored = settings();
    EXPECT_EQ(stored.shopName, std::optional<QString>(QStringLiteral("Choyxona")));
    // A blank address is stored as an empty text and not as a missing value, so the optional is
    // set here. The shop's name shows the trimming of a text that is not blank.
    EXPECT_EQ(stored.shopAddress, std::optional<QString>(QString()));
    EXPECT_EQ(stored.token, QStringLiteral("ipp://localhost/printers/kassa"));
    EXPECT_EQ(stored.refresh, QStringLiteral("Kassa"));
    EXPECT_EQ(stored.generalPrintUrl, std::optional<QString>(QStringLiteral("ipp://localhost/printers/oshxona")));
    EXPECT_TRUE(PinHash::matches(stored.pincode, QStringLiteral("4321")));
    useTranslationsForScreenshots();
    waitUntil([] { return false; }, 300);
    grabWidgetToPng(navigator, QStringLiteral("settings_general"));

    // One audit entry per save, holding the record without its secrets.
    tapSave();
    // The first save made one entry and this one, with nothing changed, makes the second. Saving
    // is what is recorded, not whether it changed something.
    ASSERT_TRUE(waitUntil([&] { return audit().size() == 2; }));
    for (const AuditLogIsar& entry : test::awaitTask(LoggerService::getLogs(0, {.limit = 10}))) {
        EXPECT_EQ(entry.itemId, std::optional<QString>(QStringLiteral("app_settings")));
        const QString text = entry.newValue.value_or(QString());
        // The shop's name must be there, which shows that the entry really holds the record.
        // Without it the two checks for missing secrets would also pass on an empty text.
        EXPECT_TRUE(text.contains(QStringLiteral("Choyxona"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("4321"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("very-secret-token"))) << text.toStdString();
    }
}

TEST_F(SettingsPageTest, WithoutAPrintServiceTheGeneralSheetSaysWhyNoPrinterIsOffered)
{
    FakePrinting printing;
    // Only listing the printers fails. The record still names an old receipt printer, so there is
    // something left to clear at the end of the test.
    printing.service->setListMode(FakePrintService::Mode::Fail);
    PrintingContext::Scope scope(printing.context());
    globalContainer().invalidate(printerDevicesProvider);
    AppModel model;
    model.token = QStringLiteral("ipp://old");
    model.refresh = QStringLiteral("Old");
    openHub(model);
    ASSERT_NE(openTile<GeneralSettingsSection>(QStringLiteral("general")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return find<QLabel>(QStringLiteral("printersUnavailable")) != nullptr; }));
    // Our own words; the spooler's stand apart in the grey line beneath.
    EXPECT_EQ(find<QLabel>(QStringLiteral("printersUnavailable"))->text(), QStringLiteral("printersUnavailable"));
    ASSERT_NE(find<QLabel>(QStringLiteral("printersUnavailableDetail")), nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("printersUnavailableDetail"))->text(),
              QStringLiteral("the print service cannot be reached"));
    EXPECT_EQ(find(QStringLiteral("providerErrorText")), nullptr) << "no bare error row";
    useTranslationsForScreenshots();
    waitUntil([] { return false; }, 300);
    grabWidgetToPng(navigator, QStringLiteral("settings_general_no_printers"));

    // The menus are there: "cancel" still clears the receipt printer.
    test::clickOnWindow(find(QStringLiteral("receiptPrinterMenu")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupItem0")) != nullptr; }));
    // With no printers to list, "cancel" is the only entry, so the menu has a popupItem0 and
    // nothing after it.
    EXPECT_EQ(find(QStringLiteral("popupItem1")), nullptr);
    test::clickOnWindow(find(QStringLiteral("popupItem0")));
    // Clearing is stored at once, without the save button, unlike the choice of a receipt printer,
    // which waits for it. Both halves go together: the name here and the address in the next line.
    ASSERT_TRUE(waitUntil([&] { return settings().refresh.isEmpty(); }));
    EXPECT_TRUE(settings().token.isEmpty());
}

TEST_F(SettingsPageTest, TheCacheChipsChooseStoresAndTheLogFolderOpensWithoutAShell)
{
    openHub();
    ASSERT_NE(openTile<OthersSettingsSection>(QStringLiteral("others")), nullptr);
    // Offline hides the sidebar's cloud page; turning it off shows it.
    const auto cloudShown = [&] {
        auto* entry = find(QStringLiteral("sidebar_cloudData"));
        return entry && entry->isVisibleTo(navigator);
    };
    EXPECT_FALSE(cloudShown());
    flip(find(QStringLiteral("offlineSwitch")));
    ASSERT_TRUE(waitUntil([&] { return !settings().offline; }));
    ASSERT_TRUE(waitUntil(cloudShown));

    // No log folder yet in this process.
    tap(find(QStringLiteral("openLogsEntry")));
    ASSERT_TRUE(waitUntil([&] { return !toasts().isEmpty(); }));
    // The folder belongs to a service shared by the whole process, so another test may have set it
    // up already. The text of the toast is checked only where that has not happened.
    if (!CrashLogService::instance().logsRootPath()) {
        EXPECT_EQ(toasts().last(), appText(QStringLiteral("logsNotReady")));
    }

    tap(find(QStringLiteral("clearCacheEntry")));
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<CacheSettingsScreen*>() != nullptr; }));
    auto* cache = navigator->findChild<CacheSettingsScreen*>();
    EXPECT_EQ(find(QStringLiteral("cacheButtons")), nullptr);
    struct Step {
        QString chip;
        QStringList selection;
    };
    QStringList allButOrders = CacheSettingsScreen::keys();
    allButOrders.removeAll(QStringLiteral("orders"));
    // Each step starts from the selection the last one left. "all" picks every key, "orders" takes
    // one out, and "all" tapped again empties the selection although it was no longer complete.
    // The last two steps show that single keys are added in the order they are tapped.
    const QList<Step> steps = {
        {QStringLiteral("all"), CacheSettingsScreen::keys()},
        {QStringLiteral("orders"), allButOrders},
        {QStringLiteral("all"), {}},
        {QStringLiteral("products"), {QStringLiteral("products")}},
        {QStringLiteral("categories"), {QStringLiteral("products"), QStringLiteral("categories")}},
    };
    for (const Step& s : steps) {
        tap(find(QStringLiteral("cacheChip_") + s.chip));
        EXPECT_EQ(cache->selection(), s.selection) << s.chip.toStdString();
        // The buttons exist exactly as long as something is selected, so clearing nothing can't be
        // asked for. This is checked right after the tap, without a wait.
        EXPECT_EQ(find(QStringLiteral("cacheButtons")) != nullptr, !s.selection.isEmpty()) << s.chip.toStdString();
    }
    useTranslationsForScreenshots();
    waitUntil([] { return false; }, 300);
    grabWidgetToPng(navigator, QStringLiteral("settings_cache"));
}

TEST_F(SettingsPageTest, TheBotIdsAreSplitTrimmedAndAnEmptyTokenStopsTheBot)
{
    // Pieces are trimmed and empty ones dropped: "123, 456,,789 " has four pieces between its
    // commas and gives three ids.
    EXPECT_EQ(TelegramSettingsSection::readIds(QStringLiteral("123, 456,,789 ")),
              (QStringList{"123", "456", "789"}));
    AppModel model;
    model.telegramBotToken = QStringLiteral("42:old-token");
    openHub(model);
    ASSERT_NE(openTile<TelegramSettingsSection>(QStringLiteral("telegram")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("telegramTokenField")) != nullptr; }));
    auto* token = find<AppTextField>(QStringLiteral("telegramTokenField"));
    EXPECT_EQ(qobject_cast<QLineEdit*>(token->editor())->echoMode(), QLineEdit::Password);

    // Three spaces count as no token, so the test button asks for one. The text stays in the
    // field, and the save below therefore stores a missing token in place of the old one, which
    // stops the bot.
    type(token, QStringLiteral("   "));
    tap(find(QStringLiteral("telegramTest")));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("Token kiriting")); }));

    type(find<AppTextField>(QStringLiteral("telegramIdsField")), QStringLiteral("123, 456,,789 "));
    tap(find(QStringLiteral("telegramSave")));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("Saqlandi")); }));
    AppModel stored = settings();
    EXPECT_FALSE(stored.telegramBotToken.has_value());
    EXPECT_EQ(stored.telegramUserIds, (QStringList{"123", "456", "789"}));
    ASSERT_TRUE(waitUntil([&] {
        auto* status = find<QLabel>(QStringLiteral("telegramStatus"));
        return status && status->text().contains(QStringLiteral("Bot to'xtagan"));
    }));

    // The low-stock threshold shows with its switch and is stored at each
    // change; an emptied field stores the default.
    flip(find(QStringLiteral("telegramSwitch4")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("lowStockThresholdField")) != nullptr; }));
    auto* threshold = find<AppTextField>(QStringLiteral("lowStockThresholdField"));
    EXPECT_EQ(threshold->controller()->text(), QStringLiteral("5"));
    type(threshold, QStringLiteral("7"));
    ASSERT_TRUE(waitUntil([&] { return settings().telegramLowStockThreshold == 7; }));
    // The field still has the focus from the typing above, so the keys go straight to it. It stays
    // empty on the screen while the record gets the default of 5, so the default is not written
    // back under the user's hands.
    test::press(Qt::Key_A, Qt::ControlModifier);
    test::press(Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return settings().telegramLowStockThreshold == 5; }));
    EXPECT_TRUE(threshold->controller()->text().isEmpty());
    useTranslationsForScreenshots();
    waitUntil([] { return false; }, 300);
    grabWidgetToPng(navigator, QStringLiteral("settings_telegram"));
    // The bot's section writes no audit entry, neither for its save nor for the switch and the
    // threshold, so the token can't get into the log from here.
    EXPECT_TRUE(audit().isEmpty());
}

// Every section as the administrator sees it, light and dark (pictures only
// when a screenshot folder is given).
TEST_F(SettingsPageTest, EverySectionOpensFromItsTileInBothThemes)
{
    if (qEnvironmentVariable("TILL_SCREENSHOT_DIR").isEmpty()) {
        GTEST_SKIP() << "pictures only";
    }
    useTranslationsForScreenshots();
    AppModel model;
    // Fiscal use and badge printing are on so that the pictures include the cards that appear only
    // with them.
    model.useFiscal = true;
    model.badgePrint = true;
    openHub(model);
    for (const bool dark : {false, true}) {
        model.isDark = dark;
        // The record is saved again for each theme while the page stays open, so one run of the
        // page gives both sets of pictures.
        saveSettings(model);
        waitUntil([] { return false; }, 300);
        for (const QString& tile : tiles()) {
            tap(find(QStringLiteral("settingsTile_") + tile));
            ASSERT_TRUE(waitUntil([&] { return navigator->findChild<AppCustomDialog*>() != nullptr; }))
                << tile.toStdString();
            waitUntil([] { return false; }, sideSheetSlideMs + 300);
            grabWidgetToPng(navigator, QStringLiteral("settings_section_%1_%2").arg(tile, dark ? "dark" : "light"));
            // The sheet has to be gone before the next tile is tapped. All sections sit in the
            // same type of dialog, and the wait for the next one would be met by this one.
            closeRouteOf(navigator->findChild<AppCustomDialog*>());
            ASSERT_TRUE(waitUntil([&] { return navigator->findChild<AppCustomDialog*>() == nullptr; }))
                << tile.toStdString();
        }
    }
}

// A fresh till set up through the settings screens alone (printers, port,
// language, a service percent, table colours) and started again on the same
// folder: the next run finds every choice in force.
TEST_F(SettingsPageTest, ChoicesMadeOnTheScreensAreInForceAfterARestart)
{
    FakePrinting printing;
    printing.service->printers = {settingsPrinter("ipp://localhost/printers/kassa", "Kassa"),
                                  settingsPrinter("ipp://localhost/printers/oshxona", "Oshxona")};
    // The context takes the printer choices from the real stores, and only the service that would
    // print is replaced. The test can then see which stored choice a job follows without any
    // printer.
    PrintingContext context = PrintingContext::fromLocalStores();
    context.service = printing.service;
    PrintingContext::Scope scope(context);
    globalContainer().invalidate(printerDevicesProvider);
    // The server needs two neighbouring ports, its own and the next one for the WebSocket, so a
    // free pair is looked for. 0 means that none was found.
    const quint16 port = test::freePortPair();
    ASSERT_NE(port, 0);
    Localization& l10n = Localization::instance();
    const AppLocale before = l10n.locale();
    openHub();
    // Each section is opened from the hub, and the sheets are looked up by their common type, so
    // the last one has to leave the tree before the next tile is tapped.
    const auto closeSheet = [&] {
        closeRouteOf(navigator->findChild<AppCustomDialog*>());
        ASSERT_TRUE(waitUntil([&] { return navigator->findChild<AppCustomDialog*>() == nullptr; }));
    };

    ASSERT_NE(openTile<GeneralSettingsSection>(QStringLiteral("general")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("generalPrinterMenu")) != nullptr; }));
    tap(find(QStringLiteral("generalPrinterMenu")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupItem2")) != nullptr; }));
    tap(find(QStringLiteral("popupItem2")));
    ASSERT_TRUE(waitUntil([&] { return settings().generalPrintName.has_value(); }));
    waitUntil([] { return false; }, 300);
    tap(find(QStringLiteral("receiptPrinterMenu")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupItem1")) != nullptr; }));
    tap(find(QStringLiteral("popupItem1")));
    tapSave();
    // Waits for the record and not for a toast, because only what is stored counts after the
    // restart.
    ASSERT_TRUE(waitUntil([&] { return settings().refresh == QStringLiteral("Kassa"); }));
    closeSheet();

    ASSERT_NE(openTile<NetworkInterfaceScreen>(QStringLiteral("network")), nullptr);
    type(find<AppTextField>(QStringLiteral("serverPortField")), QString::number(port));
    tap(find(QStringLiteral("serverPortSave")));
    ASSERT_TRUE(waitUntil([&] { return settings().localServerPort == port; }));
    closeSheet();

    ASSERT_NE(openTile<ServicePercentsSection>(QStringLiteral("percents")), nullptr);
    type(find<AppTextField>(QStringLiteral("percentNameField")), QStringLiteral("Xizmat"));
    type(find<AppTextField>(QStringLiteral("percentValueField")), QStringLiteral("10"));
    tap(find(QStringLiteral("percentAddButton")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("servicePercentRow")) != nullptr; }));
    closeSheet();

    ASSERT_NE(openTile<TableSettingsSection>(QStringLiteral("tables")), nullptr);
    tap(find(QStringLiteral("freeColourPick")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("primarySwatch4")) != nullptr; }));
    waitUntil([] { return false; }, 200);
    tap(find(QStringLiteral("primarySwatch4")));
    tap(find(QStringLiteral("colorSaveButton")));
    // The dialog is given a moment to hand its colour back and leave, so that the tap on the save
    // button reaches the section beneath it.
    waitUntil([] { return false; }, 200);
    tapSave();
    ASSERT_TRUE(waitUntil([&] { return settings().freeTableColor == std::optional<QString>(QStringLiteral("3F51B5")); }));
    closeSheet();

    ASSERT_NE(openTile<AppLanguageBar>(QStringLiteral("language")), nullptr);
    tap(find(QStringLiteral("language_ru_RU")));
    ASSERT_TRUE(waitUntil([&] { return settings().locale == QStringLiteral("ru_RU"); }));
    closeSheet();

    // The restart: the screens, the stores and the language of this run go;
    // the next run opens the same folder.
    l10n.setLocale(before);
    // Restoring the language happens once in a process, so its mark has to be taken back for the
    // second start to do it again.
    AppRoot::resetLocaleRestoredForTests();
    // Called by hand to stand for the end of one run and the start of the next. The framework's
    // own TearDown at the end of the test then belongs to this second SetUp. No widget pointer
    // from before these two lines may be used after them.
    TearDown();
    SetUp();
    const AppModel stored = settings();
    AppRoot::restoreLocale(stored);
    EXPECT_EQ(l10n.locale().name(), QStringLiteral("ru_RU"));

    // The options name no port, so the one the server listens on can only come from the stored
    // record. The address keeps it on the loopback interface.
    ServerOptions options;
    options.address = QHostAddress::LocalHost;
    options.imagesFolder = dir.filePath(QStringLiteral("images"));
    LocalServer server(options);
    test::awaitTask(server.startImpl());
    EXPECT_EQ(server.port(), port);
    // The colour is asked for over HTTP, as another device would do it. This shows that the choice
    // reaches the server's answers and not only the settings file.
    const PeerHttpReply presets = test::awaitTask(
        PeerHttp().get(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v2/presets").arg(port))));
    ASSERT_EQ(presets.status, 200) << presets.errorText().toStdString();
    EXPECT_EQ(presets.jsonBody().value_or(Json())["freeTableColor"], "3F51B5");

    const QList<Percent> percents = test::awaitTask(globalContainer().future(orderPercentProvider));
    ASSERT_EQ(percents.size(), 1);
    EXPECT_EQ(percents[0].percent, 10);

    Order order;
    order.id = QStringLiteral("o1");
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    OrderItem line;
    line.product.name = QStringLiteral("Osh");
    line.amount = 1;
    order.products = {line};
    // The receipt goes to Kassa, the printer chosen for receipts, while the order for the back
    // goes to Oshxona, the general one. The line below sets no printer, so the general choice has
    // to serve it.
    EXPECT_EQ(PrinterServices(stored, order).choosePrinter(false).url, QStringLiteral("ipp://localhost/printers/kassa"));
    test::awaitTask(PrinterMultipleServices().printForBack(order, {line}, std::nullopt, std::nullopt));
    EXPECT_TRUE(printing.service->attempts.contains(QStringLiteral("ipp://localhost/printers/oshxona")))
        << printing.service->attempts.join(',').toStdString();
    l10n.setLocale(before);
}

// Against a loopback stand-in of the chat-bot API: a test asks once however
// often it is tapped, and saving a token starts the bot.
TEST_F(SettingsPageTest, ATokenTestAsksOnceAndSavingATokenStartsTheBot)
{
    FakePeerServer api;
    const QString token = QStringLiteral("42:new-token");
    // The token is part of the path, which gives "/bot42:new-token/". A request made with the
    // spaces still round the token would go to another path and find no answer.
    const QString base = QStringLiteral("/bot") + token + QLatin1Char('/');
    // A lasting answer for the route, unlike the queued one for getMe, because a running bot asks
    // for updates again and again. The empty list gives it nothing to act on.
    api.setRouteAnswer("GET", base + QStringLiteral("getUpdates"),
                       Answer::json(Json{{"ok", true}, {"result", Json::array()}}));
    qputenv("TILL_BOT_API_BASE", api.baseUrl().toUtf8());
    openHub();
    ASSERT_NE(openTile<TelegramSettingsSection>(QStringLiteral("telegram")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("telegramTokenField")) != nullptr; }));
    type(find<AppTextField>(QStringLiteral("telegramTokenField")), QStringLiteral(" ") + token + QStringLiteral(" "));
    type(find<AppTextField>(QStringLiteral("telegramIdsField")), QStringLiteral("111"));

    // The first request is held open so that the second tap falls while it is still under way. The
    // pause further down gives a second request time to arrive, should one have been sent.
    api.enqueue("GET", base + QStringLiteral("getMe"), Answer::stall());
    tap(find(QStringLiteral("telegramTest")));
    tap(find(QStringLiteral("telegramTest")));
    ASSERT_TRUE(waitUntil([&] { return api.stalledCount() == 1; }));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(api.requestsTo("GET", base + QStringLiteral("getMe")).size(), 1);
    api.releaseStalled(Answer::json(Json{{"ok", true}, {"result", {{"username", "till_bot"}}}}));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("Bot topildi: @till_bot")); }));
    // Testing a token must not store it. Only the save below does, and it stores the trimmed text.
    EXPECT_FALSE(settings().telegramBotToken.has_value());

    tap(find(QStringLiteral("telegramSave")));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("Saqlandi")); }));
    EXPECT_EQ(settings().telegramBotToken, std::optional<QString>(token));
    EXPECT_TRUE(TelegramBotService::instance().isRunning());
    ASSERT_TRUE(waitUntil([&] {
        auto* status = find<QLabel>(QStringLiteral("telegramStatus"));
        return status && status->text().contains(QStringLiteral("Bot ishlayapti"));
    }));
    TelegramBotService::instance().stop();
    qunsetenv("TILL_BOT_API_BASE");
}

// The shift closed on its page stays closed whatever settings section is
// saved afterwards, changed or not: a section writes the fields it shows on
// top of the stored record, never the older copy it was built from.
TEST_F(SettingsPageTest, AShiftClosedOnItsPageStaysClosedWhenASectionIsSaved)
{
    using Answer = FakePeerServer::Answer;
    // A day at the till on a driven clock; the Rahmat module lists the
    // day's sales.
    ManualClock clock(DateTime::local(2026, 3, 9, 10, 0).microsecondsSinceEpoch());
    FakePeerServer module;
    Json receipts = Json::array();
    // The list is read in pages. A start of 0 gets every receipt so far and any later start gets
    // an empty page, which ends the reading. For other requests the empty result leaves the queued
    // answers to be used. The receipts are captured by reference, so sales added in the loop are
    // seen.
    module.setResponder([&](const FakePeerServer::Request& r) -> std::optional<Answer> {
        if (r.method == "GET" && r.path == QStringLiteral("/api/v1/receipts"))
            return Answer::json(Json{{"items", r.query.queryItemValue(QStringLiteral("start")).toInt() == 0
                                                   ? receipts : Json::array()}});
        return std::nullopt;
    });
    AppModel model;
    model.useFiscal = true;
    model.fiscalType = QStringLiteral("rahmat");
    model.fiscalDriveUrl = module.baseUrl();
    openHub(model);

    const QStringList sections{QStringLiteral("general"), QStringLiteral("admin"), QStringLiteral("payment"),
                               QStringLiteral("receipt"), QStringLiteral("tables")};
    // The rounds share one clock and one list of sales. The first sale is at 10:00, closed at
    // 10:01 and the section saved at 10:02; the second sale is then at 10:02, after the last
    // close, and so opens a new shift.
    for (const QString& section : sections) {
        SCOPED_TRACE(section.toStdString());
        // A sale opens the shift; a minute later "Smena", then its close.
        const QString at = DateTime::now().toLocal().toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The receipt inside is itself a JSON text within the JSON, so it is turned into a string
        // before it is put in.
        receipts.push_back(Json{{"ModuleOperationType", 3},
                                {"Receipt", json::dumpString(Json{{"Time", at}, {"ReceivedCash", 100000}})}});
        clock.advanceMs(60'000);
        module.enqueue("GET", "/api/v1/contragents", Answer::json(Json{{"module_gnk_terminalid", "EP1"}}));
        module.enqueue("POST", "/api/v1/operations", Answer::json(Json{{"success", true}, {"data", Json::object()}}));
        closeToasts();
        tap(find(QStringLiteral("sidebar_Smena")));
        ShiftPage* page = nullptr;
        // The page is looked up anew at each poll, since it may not be there yet. It must also
        // have finished loading, because the close button is of use only once the day's sales are
        // known.
        ASSERT_TRUE(waitUntil([&] {
            page = find<ShiftPage>(QStringLiteral("ShiftPage"));
            QWidget* close = find(QStringLiteral("shiftCloseButton"));
            return page && !page->isLoading() && close && close->isVisible();
        }));
        bool closed = false;
        // The signal is connected before the tap, so a close that ends quickly is not missed. The
        // flag stays false if the close reports a failure, and the wait below then fails.
        QObject::connect(page, &ShiftPage::closeFinished, [&](bool ok) { closed = ok; });
        tap(find(QStringLiteral("shiftCloseButton")));
        ASSERT_TRUE(waitUntil([&] { return closed; }));
        const AppModel afterClose = settings();
        ASSERT_EQ(afterClose.rahmatShiftClosedAt, std::optional<QString>(DateTime::now().toIso8601()));
        ASSERT_EQ(afterClose.rahmatTerminalId, std::optional<QString>(QStringLiteral("EP1")));
        ASSERT_EQ(afterClose.lastOfdSyncTime, afterClose.rahmatShiftClosedAt);
        // Another minute passes before the save. If a section wrote the current time into one of
        // these fields, it would now differ from the time of the close.
        clock.advanceMs(60'000);

        // Settings, the section's sheet, "Saqlash" with nothing changed.
        closeToasts();
        tap(find(QStringLiteral("sidebarSettings")));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("settingsTile_") + section) != nullptr; }));
        tap(find(QStringLiteral("settingsTile_") + section));
        // openTile needs the type of the section, and the sections here differ, so the save button
        // they have in common is waited for instead.
        ASSERT_TRUE(waitUntil([&] {
            QWidget* save = find(QStringLiteral("settingsSaveButton"));
            return save && save->isVisible();
        }));
        test::waitForRouteTransitions(navigator, 5000);
        const qsizetype shown = toasts().size();
        tapSave();
        // Any new toast ends the wait, because the sections report a save with different texts.
        ASSERT_TRUE(waitUntil([&] { return toasts().size() > shown; })) << toasts().join('|').toStdString();

        // The close is still what is stored, and the page says so.
        const AppModel stored = settings();
        // The record is compared with the one read right after the close and not with the one the
        // hub was opened with, which had none of these values. A section that wrote its whole
        // older copy back would bring those empty fields with it.
        EXPECT_EQ(stored.rahmatShiftClosedAt, afterClose.rahmatShiftClosedAt);
        EXPECT_EQ(stored.rahmatTerminalId, afterClose.rahmatTerminalId);
        EXPECT_EQ(stored.lastOfdSyncTime, afterClose.lastOfdSyncTime);
        EXPECT_FALSE(stored.rahmatShiftId.has_value());
        closeRouteOf(navigator->findChild<AppCustomDialog*>());
        ASSERT_TRUE(waitUntil([&] { return navigator->findChild<AppCustomDialog*>() == nullptr; }));
        tap(find(QStringLiteral("sidebar_Smena")));
        ASSERT_TRUE(waitUntil([&] {
            auto* title = find<QLabel>(QStringLiteral("shiftStatusTitle"));
            page = find<ShiftPage>(QStringLiteral("ShiftPage"));
            return page && !page->isLoading() && title && title->isVisible();
        }));
        EXPECT_EQ(find<QLabel>(QStringLiteral("shiftStatusTitle"))->text(), appText("Smena yopiq"));
        // The round ends on the settings page, so the next one comes to the shift page by a real
        // change of page.
        tap(find(QStringLiteral("sidebarSettings")));
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("settingsTile_general")) != nullptr; }));
    }
}
