#pragma once
// The updater: asks the update service for the newest release, downloads
// its installer into a folder private to the user, and keeps the installed
// version.
//
// Nothing downloaded runs unchecked: `InstallerVerifier` must accept the
// file first. The service publishes signed Windows installers only, so on
// other systems the platform verifier accepts nothing and no installer is
// ever started. Installers are started with an argument list, never through
// a command shell.

#include "core/release/app_version.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

// The download's progress in percent, shared by the download and its dialog.
// The dialog's cancel button sets `cancelled`, which the download reads
// before writing each chunk.
class UpdateProgress : public QObject {
    Q_OBJECT
public:
    static constexpr double cancelled = -10;

    double value() const { return _value; }
    void setValue(double value);
    bool isCancelled() const { return _value == cancelled; }
    // The service gave no size for the download: no percentage can be
    // worked out, only that data arrives.
    bool isSizeUnknown() const { return _sizeUnknown; }
    void setSizeUnknown(bool unknown);

Q_SIGNALS:
    void changed(double value);

private:
    double _value = 0;
    bool _sizeUnknown = false;
};

class InstallerVerifier {
public:
    virtual ~InstallerVerifier() = default;
    // True only when `path` carries a valid code signature of the expected
    // publisher.
    virtual bool verify(const QString& path) = 0;
};

class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    // Starts the installer at `path` without arguments and without a shell;
    // true when it started.
    virtual bool launch(const QString& path) = 0;
};

// The forms of this system.
std::shared_ptr<InstallerVerifier> platformInstallerVerifier();
std::shared_ptr<InstallerLauncher> platformInstallerLauncher();

class AppUpdater {
public:
    static inline const QString defaultVersion = QStringLiteral("2.8.210");
    static inline const QString versionBox = QStringLiteral("app_version_box");
    static inline const QString versionKey = QStringLiteral("app_version_key");
    static inline const QString installerName = QStringLiteral("update_installer.exe");

    struct Options {
        // The update service's address ("https://host"); empty: no service,
        // every check answers none.
        QString serviceUrl;
        // Longest pause without any data from the service.
        std::chrono::milliseconds idleTimeout{60000};
        // Where the installer is saved; empty: "updates" in the till's own
        // data folder, readable by the user only.
        QString downloadFolder;
    };

    // The service address comes from the installation's setting
    // TILL_UPDATE_SERVICE_URL in the environment.
    static Options defaultOptions();

    AppUpdater();
    explicit AppUpdater(Options options);

    QCoro::Task<QString> getAppVersion() const;
    QCoro::Task<> saveAppVersion(QString version) const;

    // The newest release when it is newer than the installed version, else
    // none; never raises.
    QCoro::Task<std::optional<AppVersion>> checkForUpdates() const;

    // The same check, telling "nothing newer" from "could not ask": `failure`
    // says, in the screens' language, why the service gave no usable answer
    // (no address set, no answer, an error status, an unreadable record).
    struct Check {
        std::optional<AppVersion> version;
        std::optional<QString> failure;
    };
    QCoro::Task<Check> check() const;

    // True when `latest` is the higher version. Throws std::invalid_argument
    // when a part of either text is not a whole number.
    static bool isNewerVersion(const QString& latest, const QString& current);

    // Streams the installer of `version` to disk. The path of the file, or
    // none after a failure or a cancel (a partial file is removed).
    QCoro::Task<std::optional<QString>> downloadUpdate(UpdateProgress* progress, AppVersion version) const;

    // The folder the installer goes to (created, user-only, on demand).
    QString downloadFolder() const;

private:
    Options _options;
};
