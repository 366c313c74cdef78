/*
 * Takes an update from download through verification and a pause to the launch of the installer,
 * then records the version and ends the program. Each step runs only if the one before it
 * succeeded; a failure goes through one shared path that closes the progress dialog and shows a
 * toast. Screen callbacks are optional and skipped when unset.
 */
#include "controllers/app_updater_controller.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QTimer>

#include <qcoro/qcorotimer.h>

AppUpdaterController::AppUpdaterController(Screen screen, AppVersion version)
    : AppUpdaterController(std::move(screen), std::move(version), std::make_shared<AppUpdater>(), Platform())
{
}

AppUpdaterController::AppUpdaterController(Screen screen, AppVersion version,
                                           std::shared_ptr<AppUpdater> updater, Platform platform)
    : _screen(std::move(screen)),
      _version(std::move(version)),
      _updater(std::move(updater)),
      _platform(std::move(platform))
{
    // Platform has no default for exit, so an unset one is filled in here and updateApp can call
    // it unchecked.
    if (!_platform.exit)
        _platform.exit = [](int code) { QCoreApplication::exit(code); };
}

void AppUpdaterController::showUpdateDialog(UpdateProgress* progress)
{
    if (_screen.showUpdateDialog)
        _screen.showUpdateDialog(progress);
}

namespace {

void showUpdateFailed(const AppUpdaterController::Screen& screen)
{
    // The progress dialog goes first, so the toast is not shown beneath it.
    if (screen.closeTop)
        screen.closeTop();
    if (screen.showError)
        screen.showError(QStringLiteral("updateAppError"));
}

} // namespace

QCoro::Task<> AppUpdaterController::updateApp()
{
    // The flow may outlive the sheet that started it; keep what it uses.
    const Screen screen = _screen;
    const auto updater = _updater;
    const auto progress = _progress;
    const auto platform = _platform;
    const AppVersion version = _version;

    if (screen.showUpdateDialog)
        screen.showUpdateDialog(progress.get());
    const std::optional<QString> path = co_await updater->downloadUpdate(progress.get(), version);
    qInfo().noquote() << "dl path: " + path.value_or(QStringLiteral("null"));
    if (!path || path->isEmpty()) {
        showUpdateFailed(screen);
        co_return;
    }
    qInfo().noquote() << "Path is done. Waiting for installation";
    // A missing verifier counts as a rejection, so nothing is launched unchecked.
    if (!platform.verifier || !platform.verifier->verify(*path)) {
        qInfo().noquote() << "Updater: the installer failed its signature check and was deleted";
        QFile::remove(*path);
        showUpdateFailed(screen);
        co_return;
    }
    if (platform.installDelay.count() > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(platform.installDelay);
        // Awaiting the timer keeps the event loop running during the pause; a delay of zero skips
        // it.
        co_await timer;
    }
    if (!platform.launcher || !platform.launcher->launch(*path)) {
        // Nothing was installed: the installed version stays as it was.
        showUpdateFailed(screen);
        co_return;
    }
    // Saved only after a successful launch and before the exit, which ends the event loop.
    co_await updater->saveAppVersion(version.version);
    platform.exit(0);
}
