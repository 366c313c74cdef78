/*
 * Tests the localization layer over small tables in a temporary folder, then the tables shipped
 * with the program, and last the process-wide instance. The fixture writes its tables first, and
 * make() hands back a layer that knows its folders and device locale but is not started, so a test
 * can still break or remove files before initialize() reads them. The start locale comes from the
 * preferences file, then the device, then uz-UZ, and setLocale() writes the choice back to that
 * same file. The tests of shipped tables read the source tree, so an edited translation or a new
 * lookup in the code can make them fail.
 */
#include "core/config/localization.h"

#include "core/model/transaction_model/transaction_model.h"
#include "core/utils/json.h"
#include "support/log_capture.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <gtest/gtest.h>

namespace {

const AppLocale kRu{"ru", "RU"};
const AppLocale kUz{"uz", "UZ"};
// The second part is a script here, not a country, so matching and conversion to QLocale have to
// cope with both kinds.
const AppLocale kCyrl{"uz", "Cyrl"};
const AppLocale kEn{"en", "US"};
// Has no tables in the fixture and is not supported: as the device's locale it leads to the uz-UZ
// fallback, and as a lookup locale it yields the key.
const AppLocale kGerman{"de", "DE"};

// Creates the missing folders and replaces a file that is already there. It serves the preferences
// file as well as the tables.
void writeTable(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A fatal assertion needs a void function and leaves just this helper: the calling test goes
    // on after a failed open.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A file that cannot be opened gives the same empty result as an empty file, so callers can't tell
// the two apart.
QByteArray readTable(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LocalizationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        table("uz-UZ/common.json", R"({"save": "Saqlash", "blank": ""})");
        // Of the fixture's locales just uz-UZ gets an orders area; the tests use that gap to tell
        // a missing text from a fallback.
        table("uz-UZ/orders.json", R"({"orders": "Buyurtmalar"})");
        table("uz-Cyrl/common.json", R"({"save": "Сақлаш"})");
        table("ru-RU/common.json", R"({"save": "Сохранить"})");
        table("en-US/common.json", R"({"save": "Save"})");
    }
    void table(const QString& relative, const QByteArray& content) { writeTable(tables() + "/" + relative, content); }
    QString tables() const { return dir.path() + "/translations"; }
    // SetUp() leaves this file out, so a test starts with no kept choice unless it writes one.
    QString prefs() const { return dir.path() + "/support/shared_preferences.json"; }

    // A layer over the test tables, kept in the test preferences file.
    std::unique_ptr<Localization> make(const AppLocale& device = kGerman)
    {
        // The caller still has to call initialize(). Layers made in one test share the tables and
        // the preferences file, so a second one stands for the next start of the program.
        auto l = std::make_unique<Localization>();
        l->setTranslationsFolder(tables());
        l->setPreferencesFile(prefs());
        l->setDeviceLocale(device);
        return l;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(LocalizationTest, LooksUpMergedAreasWithoutFallingBackToOtherLocales)
{
    auto l = make();
    EXPECT_EQ(l->text("save"), "save"); // nothing loaded yet: keys show as themselves
    l->initialize();
    EXPECT_EQ(l->locale(), kUz); // German device: the fallback
    EXPECT_EQ(l->text("save"), "Saqlash");
    EXPECT_EQ(l->text("orders"), "Buyurtmalar");
    // An empty text counts as a text: the key is shown when there is no entry, not when the entry
    // is blank.
    EXPECT_EQ(l->text("blank"), "");
    EXPECT_EQ(l->text("noSuchKey"), "noSuchKey");

    l->setLocale(kRu);
    EXPECT_EQ(l->text("save"), "Сохранить");
    EXPECT_EQ(l->text("orders"), "orders"); // only in uz-UZ: the key, not the Uzbek text
    // A lookup with a locale of its own reads that locale's table while Russian stays the current
    // one; an unsupported locale gives the key.
    EXPECT_EQ(l->text("save", kCyrl), "Сақлаш");
    EXPECT_EQ(l->text("save", kEn), "Save");
    EXPECT_EQ(l->text("save", kGerman), "save");
}

TEST_F(LocalizationTest, SwitchSignalsOnceAndIsKeptForTheNextStart)
{
    writeTable(prefs(), R"({"flutter.other": 5})");
    auto l = make(kEn);
    l->initialize();
    EXPECT_EQ(l->locale(), kEn); // nothing kept: the device's locale

    // Attached after initialize(), so the count holds the switches alone: 1 after the first
    // setLocale(kCyrl), and still 1 when the same locale is chosen again.
    QSignalSpy changed(l.get(), &Localization::localeChanged);
    EXPECT_EQ(l->setLocale(kCyrl), kCyrl);
    EXPECT_EQ(changed.count(), 1);
    l->setLocale(kCyrl);
    EXPECT_EQ(changed.count(), 1);

    // Read straight after setLocale() returns, so the choice has to be on disk by then, not
    // written later from the event loop.
    const Json kept = json::parse(readTable(prefs()));
    EXPECT_EQ(kept.value("locale", ""), "uz_Cyrl");
    EXPECT_EQ(kept.value("flutter.other", 0), 5); // other entries stay

    // The second layer reads the file the first one wrote. Its device says English, so getting
    // Cyrillic shows that the kept choice goes first.
    auto next = make(kEn);
    next->initialize();
    EXPECT_EQ(next->locale(), kCyrl);
    EXPECT_EQ(next->text("save"), "Сақлаш");
}

TEST_F(LocalizationTest, LocalesMatchOnLanguageAndCountry)
{
    struct Case {
        const char* asked;
        AppLocale expected;
    };
    // Both parts must match, whatever their case: "RU-ru" is Russian, but "ru_KZ" shares just the
    // language and ends at uz-UZ rather than ru-RU.
    const Case cases[] = {
        {"ru_RU", kRu}, {"RU-ru", kRu},   {"uz_Cyrl", kCyrl}, {"uz_cyrl", kCyrl},
        {"en_US", kEn}, {"uz_UZ", kUz},   {"ru_KZ", kUz},     {"en_GB", kUz},
        {"de_DE", kUz},
    };
    auto l = make();
    l->initialize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // Parsing and support are separate steps: "de_DE" parses, so the optional may be
        // dereferenced, and setLocale() then returns the locale it really took, uz-UZ.
        EXPECT_EQ(l->setLocale(*AppLocale::fromName(QString::fromLatin1(c.asked))), c.expected);
        EXPECT_EQ(l->locale(), c.expected);
    }

    // A name needs exactly two parts, neither of them empty; anything else gives no locale instead
    // of a guess.
    for (const char* bad : {"uz", "", "_UZ", "uz_", "uz_UZ_x"})
        EXPECT_FALSE(AppLocale::fromName(QString::fromLatin1(bad))) << bad;
    // The underscore form is what the preferences file keeps; the hyphen form names the folder of
    // the tables.
    EXPECT_EQ(kCyrl.name(), "uz_Cyrl");
    EXPECT_EQ(kCyrl.tag(), "uz-Cyrl");
    EXPECT_EQ(kCyrl.toQLocale().script(), QLocale::CyrillicScript);
    EXPECT_EQ(kCyrl.toQLocale().language(), QLocale::Uzbek);
    EXPECT_EQ(kRu.toQLocale().language(), QLocale::Russian);
}

TEST_F(LocalizationTest, StartLocaleFromKeptChoiceThenDeviceThenFallback)
{
    struct Case {
        const char* name;
        QByteArray prefsText; // empty: no file
        AppLocale device;
        AppLocale expected;
    };
    // A kept but unsupported "de_DE" goes to uz-UZ even though the English device is supported.
    // With no entry, or one that is not a string such as 7, the device's locale is asked instead.
    const Case cases[] = {
        {"no file, supported device", {}, kEn, kEn},
        {"no file, device matching only on language", {}, AppLocale{"ru", "UA"}, kUz},
        {"kept choice wins", R"({"locale": "ru_RU"})", kEn, kRu},
        {"kept unsupported choice", R"({"locale": "de_DE"})", kEn, kUz},
        {"no locale entry", R"({"theme": "dark"})", kRu, kRu},
        {"unreadable locale entry", R"({"locale": 7})", kRu, kRu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so the file of the case before has to go; otherwise a "no
        // file" case would read it.
        QFile::remove(prefs());
        if (!c.prefsText.isEmpty())
            writeTable(prefs(), c.prefsText);
        auto l = make(c.device);
        l->initialize();
        EXPECT_EQ(l->locale(), c.expected);
    }
}

TEST_F(LocalizationTest, BrokenPreferencesFailTheStartButLeaveTheTables)
{
    // Three ways to be unusable: cut-off JSON, valid JSON that is not an object, and a file of
    // blanks.
    for (const QByteArray& broken : {QByteArray("{"), QByteArray("[1, 2]"), QByteArray("   ")}) {
        SCOPED_TRACE(broken.toStdString());
        writeTable(prefs(), broken);
        auto l = make(kRu);
        // The error reports the preferences alone. A caller that catches it has a started layer,
        // with the device's locale and its texts in place.
        EXPECT_THROW(l->initialize(), LocalizationError);
        EXPECT_TRUE(l->isInitialized());
        EXPECT_EQ(l->locale(), kRu); // as if nothing had been kept
        EXPECT_EQ(l->text("save"), "Сохранить");

        // Choosing a locale writes a sound file again.
        l->setLocale(kEn);
        EXPECT_EQ(json::parse(readTable(prefs())).value("locale", ""), "en_US");
    }
}

TEST_F(LocalizationTest, UnwritablePreferencesRefuseTheSwitch)
{
    // A folder can be neither read nor written as a file, so both the start and the later switch
    // fail on it.
    QDir().mkpath(prefs()); // a folder where the file should be
    auto l = make();
    EXPECT_THROW(l->initialize(), LocalizationError);
    QSignalSpy changed(l.get(), &Localization::localeChanged);
    EXPECT_THROW(l->setLocale(kRu), LocalizationError);
    // A choice that can't be kept must not take effect: the locale stays at the fallback and no
    // listener hears of a change.
    EXPECT_EQ(l->locale(), kUz);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(LocalizationTest, BadTableFilesAreReportedAndSkipped)
{
    table("uz-UZ/a_broken.json", "{");
    table("uz-UZ/b_mixed.json", R"({"count": 5, "ok": "ha"})");
    table("uz-UZ/c_list.json", R"(["save"])");
    // Areas are taken in name order, so common.json comes before d_again.json and its "save"
    // stands; the other key of d_again.json is still added.
    table("uz-UZ/d_again.json", R"({"save": "Saqla!", "orders2": "Buyurtmalar 2"})");
    QDir(tables() + "/en-US").removeRecursively();

    // Has to exist before initialize(), which is where the faults are logged.
    LogCapture log;
    auto l = make();
    l->initialize();
    EXPECT_EQ(l->text("ok"), "ha");
    // The number is dropped by itself: "ok" from the same file is still loaded.
    EXPECT_EQ(l->text("count"), "count");
    EXPECT_EQ(l->text("save"), "Saqlash"); // the first area that has a key keeps it
    EXPECT_EQ(l->text("orders2"), "Buyurtmalar 2");
    EXPECT_EQ(l->text("save", kEn), "save");

    EXPECT_EQ(log.matching("a_broken.json").size(), 1);
    EXPECT_EQ(log.matching("\"count\" is not a string").size(), 1);
    EXPECT_EQ(log.matching("c_list.json: not a JSON object").size(), 1);
    EXPECT_EQ(log.matching("\"save\" is already in common.json").size(), 1);
    EXPECT_EQ(log.matching("en-US").size(), 1);
}

// A broken area differs from an absent one. Without an orders file Russian shows the raw key, as
// the first test checks; with an unreadable one the Uzbek texts stand in.
TEST_F(LocalizationTest, BrokenAreaFileFallsBackToUzbekForThatAreaOnly)
{
    table("ru-RU/orders.json", R"({"orders": )"); // cut short
    LogCapture log;
    auto l = make(kRu);
    l->initialize();
    EXPECT_EQ(l->locale(), kRu);
    EXPECT_EQ(l->text("orders"), "Buyurtmalar"); // not the raw key
    EXPECT_EQ(l->text("save"), "Сохранить");     // other areas stay Russian
    EXPECT_EQ(log.matching("ru-RU/orders.json").size(), 2); // the fault and the fallback
}

TEST_F(LocalizationTest, AwaitableStartReadsTheTablesOffTheLoop)
{
    auto l = make(kRu);
    bool done = false;
    // The lambda is kept in a variable because its coroutine reaches the captures through the
    // closure, which must outlive the suspended run.
    auto run = [&]() -> QCoro::Task<> {
        co_await l->initializeAsync();
        done = true;
    };
    auto task = run();
    // The loop is free while the files are read.
    EXPECT_FALSE(l->isInitialized());
    // Runs the event loop until the coroutine has been resumed; without a running loop it would
    // never finish.
    QTRY_VERIFY(done);
    EXPECT_EQ(l->locale(), kRu);
    EXPECT_EQ(l->text("save"), "Сохранить");
}

// The tables shipped with the program: readable, each key in one area, and
// the same keys in every locale.
TEST(ShippedTranslations, EveryLocaleHasTheSameFlatKeys)
{
    const QString root = QStringLiteral(TILL_SOURCE_DIR "/assets/translations");
    QMap<QString, QStringList> keysByLocale;
    for (const AppLocale& locale : Localization::supportedLocales()) {
        const QDir dir(root + "/" + locale.tag());
        ASSERT_TRUE(dir.exists()) << dir.path().toStdString();
        QMap<QString, QString> areaOfKey;
        for (const QString& name : dir.entryList({"*.json"}, QDir::Files, QDir::Name)) {
            SCOPED_TRACE((locale.tag() + "/" + name).toStdString());
            Json doc;
            ASSERT_NO_THROW(doc = json::parse(readTable(dir.filePath(name))));
            ASSERT_TRUE(doc.is_object());
            for (auto it = doc.begin(); it != doc.end(); ++it) {
                const QString key = json::fromUtf8(it.key());
                EXPECT_TRUE(it.value().is_string()) << it.key();
                EXPECT_FALSE(areaOfKey.contains(key)) << it.key() << " also in " << areaOfKey.value(key).toStdString();
                areaOfKey.insert(key, name);
            }
        }
        keysByLocale.insert(locale.tag(), areaOfKey.keys());
    }
    // An empty reference would let empty tables pass as equal, hence the check that it has keys.
    const QStringList reference = keysByLocale.value("uz-UZ");
    EXPECT_FALSE(reference.isEmpty());
    for (auto it = keysByLocale.begin(); it != keysByLocale.end(); ++it) {
        QStringList missing, extra;
        for (const QString& k : reference)
            if (!it.value().contains(k))
                missing << k;
        for (const QString& k : it.value())
            if (!reference.contains(k))
                extra << k;
        EXPECT_TRUE(missing.isEmpty()) << it.key().toStdString() << " lacks " << missing.join(", ").toStdString();
        EXPECT_TRUE(extra.isEmpty()) << it.key().toStdString() << " has keys uz-UZ lacks: "
                                     << extra.join(", ").toStdString();
    }

    // The raw files passed above; now the layer itself loads them and must have nothing to
    // complain about.
    LogCapture log;
    Localization l;
    l.setTranslationsFolder(root);
    l.setDeviceLocale(kRu);
    l.initialize();
    EXPECT_TRUE(log.matching("localization").isEmpty()) << log.text().toStdString();
    EXPECT_EQ(l.text("save"), "Сохранить");
}

// Every key the code looks up by its literal text, and every payment type
// key (shown translated wherever payment lines are listed), has a text in
// every language: a screen never shows a raw key.
TEST(ShippedTranslations, EveryKeyTheCodeLooksUpIsInEveryLocale)
{
    const QString sources = QStringLiteral(TILL_SOURCE_DIR "/src");
    // Finds plain, u"" and QStringLiteral keys: appText(QStringLiteral("save")) captures save. A
    // key put together at run time is not seen. The raw string needs its own delimiter because the
    // pattern contains a bracket followed by a quote.
    const QRegularExpression lookup(QStringLiteral(R"re(appText\(\s*(?:QStringLiteral\(\s*)?u?"([^"]+)")re"));
    QMap<QString, QString> used; // key -> first file that asks for it
    QDirIterator files(sources, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString text = QString::fromUtf8(readTable(path));
        for (auto it = lookup.globalMatch(text); it.hasNext();) {
            const QString key = it.next().captured(1);
            if (!used.contains(key))
                used.insert(key, QDir(sources).relativeFilePath(path));
        }
    }
    // Guards the scan: if the pattern or the folder stopped matching, an almost empty list would
    // pass for every locale. The payment keys are added afterwards so that they can't help reach
    // the number.
    ASSERT_GT(used.size(), 50) << "the scan found the lookups";
    for (const QString& key : Transaction::values)
        used.insert(key, QStringLiteral("Transaction::values"));

    const QString root = QStringLiteral(TILL_SOURCE_DIR "/assets/translations");
    for (const AppLocale& locale : Localization::supportedLocales()) {
        QSet<QString> known;
        const QDir dir(root + "/" + locale.tag());
        for (const QString& name : dir.entryList({"*.json"}, QDir::Files)) {
            const Json doc = json::parse(readTable(dir.filePath(name)));
            for (auto it = doc.begin(); it != doc.end(); ++it)
                known.insert(json::fromUtf8(it.key()));
        }
        QStringList missing;
        for (auto it = used.cbegin(); it != used.cend(); ++it)
            if (!known.contains(it.key()))
                missing << it.key() + " (" + it.value() + ")";
        EXPECT_TRUE(missing.isEmpty()) << locale.tag().toStdString() << " lacks " << missing.join(", ").toStdString();
    }
}

// The notice of a close without a receipt printer sends the cashier to the
// section where that printer is chosen: the general settings, in every
// language.
TEST(ShippedTranslations, NoReceiptPrinterNoticeNamesTheGeneralSection)
{
    Localization l;
    l.setTranslationsFolder(QStringLiteral(TILL_SOURCE_DIR "/assets/translations"));
    l.setDeviceLocale(kUz);
    l.initialize();
    for (const AppLocale& locale : Localization::supportedLocales()) {
        // The section titles are looked up, not spelt out, so renaming the section in one language
        // without its notice fails here.
        const QString notice = l.text(QStringLiteral("noReceiptPrinter"), locale);
        EXPECT_TRUE(notice.contains(l.text(QStringLiteral("generalSettings"), locale)))
            << locale.tag().toStdString() << ": " << notice.toStdString();
        EXPECT_FALSE(notice.contains(l.text(QStringLiteral("receiptSettings"), locale)))
            << locale.tag().toStdString() << ": " << notice.toStdString();
    }
}

// Dates read in the language of the texts: month names of the process's
// language ("05-mart" in Uzbek), and the keyboard's first layout follows it.
TEST(ProcessLocalization, MonthNamesFollowTheChosenLanguage)
{
    // Takes a copy of the process's default locale before the switches below replace it; it is put
    // back at the end.
    const QLocale before;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Localization& l = Localization::instance();
    const QString folder = l.translationsFolder();
    l.setTranslationsFolder(dir.filePath("no-tables")); // keys stay keys
    l.setPreferencesFile(dir.filePath("prefs.json"));
    l.setDeviceLocale(kEn);
    l.initialize();
    const QDate day(2026, 3, 5);
    const struct {
        AppLocale locale;
        const char* shown;
    } cases[] = {{kUz, "05-mart"}, {kCyrl, "05-март"}, {kEn, "05-March"}};
    for (const auto& c : cases) {
        l.setLocale(c.locale);
        // A default-made QLocale follows the process default, so this passes just when setLocale()
        // changes that too, not merely its own texts.
        EXPECT_EQ(QLocale().toString(day, QStringLiteral("dd-MMMM")), QString::fromUtf8(c.shown))
            << c.locale.name().toStdString();
    }
    // The instance outlives this test, so it must not keep paths into a temporary folder that is
    // about to be deleted.
    l.setPreferencesFile(QString());
    l.setTranslationsFolder(folder);
    QLocale::setDefault(before);
}
