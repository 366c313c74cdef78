#pragma once
// The download-and-install flow behind the update sheet's button.
//
// The screen side is given as `Screen`: the controller opens the progress
// dialog, closes the top route and shows the error toast through it, and
// the screen code (src/ui) fills it in for its own context.

#include "core/release/app_updater.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class AppUpdaterController {
public:
    struct Screen {
        // Opens the progress dialog bound to `progress`; returns at once.
        std::function<void(UpdateProgress* progress)> showUpdateDialog;
        // Closes the top route of the update sheet's context.
        std::function<void()> closeTop;
        // Shows the error toast with the translation of `key`.
        std::function<void(const QString& key)> showError;
    };

    struct Platform {
        std::shared_ptr<InstallerVerifier> verifier = platformInstallerVerifier();
        std::shared_ptr<InstallerLauncher> launcher = platformInstallerLauncher();
        // Ends the program once the installer has started.
        std::function<void(int code)> exit;
        // Pause between the download and starting the installer.
        std::chrono::milliseconds installDelay{3000};
    };

    AppUpdaterController(Screen screen, AppVersion version);
    AppUpdaterController(Screen screen, AppVersion version, std::shared_ptr<AppUpdater> updater,
                         Platform platform);

    // Downloads, checks and starts the installer; the installed version is
    // saved only once the installer has started. A failed or cancelled
    // download and a rejected file end with the "updateAppError" toast.
    QCoro::Task<> updateApp();

    void showUpdateDialog(UpdateProgress* progress);
    UpdateProgress* progress() const { return _progress.get(); }

private:
    Screen _screen;
    AppVersion _version;
    std::shared_ptr<AppUpdater> _updater;
    Platform _platform;
    std::shared_ptr<UpdateProgress> _progress = std::make_shared<UpdateProgress>();
};
