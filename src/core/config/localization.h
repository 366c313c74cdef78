#pragma once
// The localisation layer: translation tables by locale and the current locale.
//
// Tables are asset files, one folder per supported locale and any number of
// area files in it: <translations>/<locale tag>/<area>.json, for example
// assets/translations/ru-RU/orders.json. Each file is one flat JSON object
// from localisation key to text ({"save": "Сохранить", ...}); the area files
// of a locale are merged when loaded, so a key belongs to exactly one area.
//
// A key missing from the current locale's table shows as the key itself
// (other locales are not consulted); a key whose text is empty shows empty.
// An area file of a locale that cannot be read takes that area's texts from
// the fallback uz-UZ (a broken file shows texts, never raw keys).
// The chosen locale is kept in the preferences file and restored at the next
// start; without a kept choice the device's locale is used when supported,
// else the fallback uz-UZ. Locales match on language and country together.
//
// appText() (core) and appText() (screens) look keys up in the process's
// instance.

#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

// A locale as language and country code; the Uzbek Cyrillic locale carries
// its script, "Cyrl", in the country position (uz_Cyrl).
struct AppLocale {
    QString languageCode;
    QString countryCode;

    // Reads "uz_UZ" or "uz-UZ"; anything that is not two non-empty parts
    // gives no locale.
    static std::optional<AppLocale> fromName(QStringView name);
    // The form kept in the settings record and the preferences file: "uz_UZ".
    QString name() const;
    // The form of the table folders: "uz-UZ".
    QString tag() const;
    // For date and number texts in this locale's language.
    QLocale toQLocale() const;

    bool operator==(const AppLocale& other) const;
};

class LocalizationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Localization : public QObject {
    Q_OBJECT
public:
    // ru-RU, uz-UZ, uz-Cyrl, en-US, in this order.
    static const QList<AppLocale>& supportedLocales();
    // uz-UZ.
    static AppLocale fallbackLocale();
    // The supported locale equal to `locale` (language and country compared
    // without regard to case), or none.
    static std::optional<AppLocale> supported(const AppLocale& locale);

    // The process's instance, which the screens and records read. It shows
    // keys as themselves until initialize() has run.
    static Localization& instance();

    explicit Localization(QObject* parent = nullptr);
    ~Localization() override;

    // Folder of the tables; by default "translations" in the asset folder.
    void setTranslationsFolder(const QString& folder);
    QString translationsFolder() const;
    // The preferences file that keeps the chosen locale; empty (the default):
    // the choice is not kept.
    void setPreferencesFile(const QString& path);
    // The device's locale, used when no choice was kept; by default the
    // system's.
    void setDeviceLocale(const AppLocale& locale);

    // Loads the tables of every supported locale and restores the kept
    // locale. A table file that cannot be read is reported to the crash log
    // and skipped. Throws LocalizationError when the preferences file exists
    // but cannot be read as a JSON object; the tables stay loaded and the
    // locale falls back as if nothing had been kept.
    void initialize();
    // The same, with the table files read on a worker thread: the event loop
    // (and a start-up time limit) runs on while a slow disk is read. Throws
    // LocalizationError as initialize() does.
    QCoro::Task<> initializeAsync();
    bool isInitialized() const { return _initialized; }

    AppLocale locale() const { return _locale; }
    // Switches to `locale`, or to the fallback when it is not supported, and
    // keeps the choice in the preferences file; emits localeChanged() when
    // the locale changed. Throws LocalizationError, changing nothing, when
    // the choice cannot be written. Returns the locale now in use.
    AppLocale setLocale(const AppLocale& locale);

    // The text of `key` in the current locale, or the key itself.
    QString text(const QString& key) const;
    // The text of `key` in the given locale (a printout in another
    // language), or the key itself.
    QString text(const QString& key, const AppLocale& locale) const;

Q_SIGNALS:
    // The current locale changed: every shown text is to be looked up anew.
    void localeChanged();

private:
    struct LoadedTables {
        QHash<QString, QHash<QString, QString>> tables; // by locale tag
        QStringList problems;
    };
    static LoadedTables readTables(const QString& root);
    void finishInitialize(LoadedTables loaded);
    std::optional<AppLocale> readKeptLocale() const;
    void writeKeptLocale(const AppLocale& locale) const;
    void apply(const AppLocale& locale);
    void followedByDates() const;

    QString _translationsFolder;
    QString _preferencesFile;
    std::optional<AppLocale> _deviceLocale;
    QHash<QString, QHash<QString, QString>> _tables; // by locale tag
    AppLocale _locale;
    bool _initialized = false;
};
