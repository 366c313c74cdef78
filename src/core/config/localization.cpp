/*
 * Loads one text table per supported locale from JSON files and answers lookups from them.
 * initialize() and initializeAsync() both read the tables and pass them to finishInitialize(),
 * which chooses the locale from the kept preference, the device or the fallback, and announces it.
 * setLocale() later keeps a choice in the preferences file and switches to it. Tables are keyed by
 * the tag in its listed spelling, so locales go through supported() before a lookup. Problems in
 * translation files are reported and worked round, while a preferences file that cannot be read at
 * start-up or written later throws LocalizationError.
 */
#include "core/config/localization.h"

#include "core/config/asset_paths.h"
#include "core/utils/async.h"
#include "core/utils/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace {

const char kLocaleKey[] = "locale";

QString describe(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

void reportProblem(const QString& message)
{
    Async::reportError(QStringLiteral("localization"), message);
}

AppLocale systemLocale()
{
    const QLocale system = QLocale::system();
    const QString language = QLocale::languageToCode(system.language());
    // Uzbek in Cyrillic is told apart by script, not territory, so "Cyrl" takes the place of the
    // country code, as in supportedLocales().
    if (system.language() == QLocale::Uzbek && system.script() == QLocale::CyrillicScript)
        return {language, QStringLiteral("Cyrl")};
    return {language, QLocale::territoryToCode(system.territory())};
}

} // namespace

// --- AppLocale

std::optional<AppLocale> AppLocale::fromName(QStringView name)
{
    // An underscore wins when both separators occur. "uz_Cyrl" and "uz-Cyrl" give the same locale,
    // while "uz" has one part and "uz-Cyrl-UZ" three, so both give none.
    const QChar separator = name.contains(u'_') ? u'_' : u'-';
    const auto parts = name.split(separator);
    if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
        return std::nullopt;
    return AppLocale{parts[0].toString(), parts[1].toString()};
}

QString AppLocale::name() const
{
    return languageCode + u'_' + countryCode;
}

QString AppLocale::tag() const
{
    return languageCode + u'-' + countryCode;
}

QLocale AppLocale::toQLocale() const
{
    const QLocale::Language language = QLocale::codeToLanguage(languageCode);
    // A script code is no territory, so this case must be split off before codeToTerritory().
    if (countryCode.compare(QLatin1String("Cyrl"), Qt::CaseInsensitive) == 0)
        return QLocale(language, QLocale::CyrillicScript, QLocale::AnyTerritory);
    return QLocale(language, QLocale::codeToTerritory(countryCode));
}

bool AppLocale::operator==(const AppLocale& other) const
{
    return languageCode.compare(other.languageCode, Qt::CaseInsensitive) == 0
           && countryCode.compare(other.countryCode, Qt::CaseInsensitive) == 0;
}

// --- Localization

const QList<AppLocale>& Localization::supportedLocales()
{
    static const QList<AppLocale> locales{
        {QStringLiteral("ru"), QStringLiteral("RU")},
        {QStringLiteral("uz"), QStringLiteral("UZ")},
        {QStringLiteral("uz"), QStringLiteral("Cyrl")},
        {QStringLiteral("en"), QStringLiteral("US")},
    };
    return locales;
}

AppLocale Localization::fallbackLocale()
{
    return {QStringLiteral("uz"), QStringLiteral("UZ")};
}

std::optional<AppLocale> Localization::supported(const AppLocale& locale)
{
    // Equality ignores case and the listed spelling is returned, so {"RU", "ru"} becomes {"ru",
    // "RU"} and fits the folder names and table keys.
    for (const AppLocale& s : supportedLocales()) {
        if (s == locale)
            return s;
    }
    return std::nullopt;
}

Localization& Localization::instance()
{
    static Localization localization;
    return localization;
}

Localization::Localization(QObject* parent) : QObject(parent), _locale(fallbackLocale()) {}

Localization::~Localization() = default;

void Localization::setTranslationsFolder(const QString& folder)
{
    _translationsFolder = folder;
}

QString Localization::translationsFolder() const
{
    return _translationsFolder.isEmpty() ? AssetPaths::file(QStringLiteral("translations")) : _translationsFolder;
}

void Localization::setPreferencesFile(const QString& path)
{
    _preferencesFile = path;
}

void Localization::setDeviceLocale(const AppLocale& locale)
{
    _deviceLocale = locale;
}

// --- reading the tables (pure: runs on a worker thread when awaited)

namespace {

// `broken` means that nothing of the file could be used, which lets readTables() tell it from a
// valid file with no texts.
struct AreaFile {
    QList<std::pair<QString, QString>> entries; // in file order
    bool broken = false;
};

// One area file; `problems` gets what is wrong with it.
AreaFile readArea(const QString& path, QStringList& problems)
{
    AreaFile area;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString();
        area.broken = true;
        return area;
    }
    Json doc;
    try {
        doc = json::parse(file.readAll());
    } catch (const std::exception& e) {
        problems << path + QStringLiteral(": ") + describe(e);
        area.broken = true;
        return area;
    }
    if (!doc.is_object()) {
        problems << path + QStringLiteral(": not a JSON object");
        area.broken = true;
        return area;
    }
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const QString key = json::fromUtf8(it.key());
        if (!it.value().is_string()) {
            problems << path + QStringLiteral(": the text of \"") + key + QStringLiteral("\" is not a string");
            continue;
        }
        area.entries.append({key, json::fromUtf8(it.value().get<std::string>())});
    }
    return area;
}

} // namespace

// Touches no member of the object, which is what lets initializeAsync() run it on another thread.
// Problems are collected for finishInitialize() to report, not reported from here.
Localization::LoadedTables Localization::readTables(const QString& root)
{
    LoadedTables out;
    // The fallback locale first: a broken area file of another locale takes
    // that area from it.
    QList<AppLocale> order{fallbackLocale()};
    for (const AppLocale& locale : supportedLocales()) {
        if (!(locale == fallbackLocale()))
            order << locale;
    }
    QHash<QString, QList<std::pair<QString, QString>>> fallbackAreas; // by file name
    for (const AppLocale& locale : order) {
        const bool isFallback = locale == fallbackLocale();
        // The entry is made before the folder is looked for, so a locale without a folder still
        // has an empty table and its texts show as keys.
        QHash<QString, QString>& table = out.tables[locale.tag()];
        QHash<QString, QString> areaOfKey;
        const QDir dir(root + u'/' + locale.tag());
        if (!dir.exists()) {
            out.problems << QStringLiteral("no translation folder ") + dir.path();
            continue;
        }
        // Sorted by name, so that the file that wins a duplicate key does not vary: if a.json and
        // b.json both hold "ok", a.json keeps it and b.json is reported.
        const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        for (const QString& fileName : files) {
            const QString path = dir.filePath(fileName);
            AreaFile area = readArea(path, out.problems);
            if (area.broken) {
                if (isFallback || !fallbackAreas.contains(fileName))
                    continue;
                out.problems << path + QStringLiteral(": the texts of ") + fallbackLocale().tag() + QStringLiteral(" are shown");
                area.entries = fallbackAreas.value(fileName);
            }
            if (isFallback)
                fallbackAreas.insert(fileName, area.entries);
            for (const auto& [key, text] : area.entries) {
                if (auto owner = areaOfKey.constFind(key); owner != areaOfKey.constEnd()) {
                    out.problems << path + QStringLiteral(": \"") + key + QStringLiteral("\" is already in ") + *owner;
                    continue;
                }
                areaOfKey.insert(key, fileName);
                table.insert(key, text);
            }
        }
    }
    return out;
}

void Localization::initialize()
{
    finishInitialize(readTables(translationsFolder()));
}

QCoro::Task<> Localization::initializeAsync()
{
    QPointer<Localization> self(this);
    // The folder is worked out on the calling thread and copied into the worker, which therefore
    // never touches this object.
    const QString root = translationsFolder();
    // A named future: g++ 12 may destroy a temporary in a co_await twice.
    QFuture<LoadedTables> reading = QtConcurrent::run([root] { return readTables(root); });
    LoadedTables tables = co_await reading;
    if (!self)
        co_return;
    finishInitialize(std::move(tables));
}

void Localization::finishInitialize(LoadedTables loaded)
{
    for (const QString& problem : loaded.problems)
        reportProblem(problem);
    _tables = std::move(loaded.tables);
    QString failure;
    std::optional<AppLocale> kept;
    try {
        // A failure to read the preference is held back until the tables are in place and
        // listeners are told, so the till has texts even when this method ends by throwing.
        kept = readKeptLocale();
    } catch (const LocalizationError& e) {
        failure = describe(e);
    }
    AppLocale target = fallbackLocale();
    if (kept) {
        // A kept but unsupported locale goes to the fallback without asking the device: "de_DE"
        // gives uz-UZ even on a Russian system. A name that fromName() cannot split counts as not
        // kept, so the device is asked.
        target = supported(*kept).value_or(fallbackLocale());
    } else if (auto device = supported(_deviceLocale.value_or(systemLocale()))) {
        // The country must match too: a system set to en-GB finds no entry, as English is listed
        // with US, and stays on uz-UZ.
        target = *device;
    }
    _initialized = true;
    // The tables are new even when the locale stays: texts change either way.
    _locale = target;
    // Done before the signal, so that listeners that format dates already see the new language.
    followedByDates();
    Q_EMIT localeChanged();
    if (!failure.isEmpty())
        throw LocalizationError(failure.toStdString());
}

std::optional<AppLocale> Localization::readKeptLocale() const
{
    if (_preferencesFile.isEmpty() || !QFileInfo::exists(_preferencesFile))
        return std::nullopt;
    QFile file(_preferencesFile);
    if (!file.open(QIODevice::ReadOnly))
        throw LocalizationError(("cannot read the preferences file: " + file.errorString()).toStdString());
    Json doc;
    try {
        doc = json::parse(file.readAll());
    } catch (const std::exception& e) {
        throw LocalizationError(std::string("the preferences file is not JSON: ") + e.what());
    }
    if (!doc.is_object())
        throw LocalizationError("the preferences file is not a JSON object");
    const auto it = doc.find(kLocaleKey);
    if (it == doc.end() || !it->is_string())
        return std::nullopt;
    return AppLocale::fromName(json::fromUtf8(it->get<std::string>()));
}

void Localization::writeKeptLocale(const AppLocale& locale) const
{
    if (_preferencesFile.isEmpty())
        return;
    // Other entries of the file stay; a file that cannot be read is replaced.
    Json doc = Json::object();
    QFile existing(_preferencesFile);
    if (existing.open(QIODevice::ReadOnly)) {
        try {
            Json read = json::parse(existing.readAll());
            if (read.is_object())
                doc = std::move(read);
        } catch (const std::exception&) {
        }
        // Closed before the save replaces it, since Windows refuses to replace a file that is
        // open.
        existing.close();
    }
    doc[kLocaleKey] = json::toUtf8(locale.name());

    QDir().mkpath(QFileInfo(_preferencesFile).absolutePath());
    // QSaveFile writes to a temporary file and swaps it in at commit(), so a failed write leaves
    // the old preferences whole.
    QSaveFile file(_preferencesFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(json::dump(doc)) < 0 || !file.commit())
        throw LocalizationError(("cannot write the preferences file: " + file.errorString()).toStdString());
}

AppLocale Localization::setLocale(const AppLocale& locale)
{
    const AppLocale target = supported(locale).value_or(fallbackLocale());
    // Kept first: if writing throws, the language on screen has not changed and the two do not
    // disagree.
    writeKeptLocale(target);
    apply(target);
    return target;
}

void Localization::apply(const AppLocale& locale)
{
    // Choosing the current locale again rewrites the file but sends no signal, so screens do not
    // refresh for nothing.
    if (locale.name() == _locale.name())
        return;
    _locale = locale;
    followedByDates();
    Q_EMIT localeChanged();
}

void Localization::followedByDates() const
{
    // Month and day names (QLocale().toString of dates, the calendars)
    // follow the language of the process's texts.
    if (this == &instance())
        QLocale::setDefault(_locale.toQLocale());
}

QString Localization::text(const QString& key) const
{
    return text(key, _locale);
}

QString Localization::text(const QString& key, const AppLocale& locale) const
{
    const auto table = _tables.constFind(supported(locale).value_or(locale).tag());
    if (table == _tables.constEnd())
        return key;
    const auto it = table->constFind(key);
    // A key missing from this table is shown as itself; the fallback locale's table is not
    // searched, since its texts come in only for whole broken files.
    return it == table->constEnd() ? key : *it;
}
