// The entry point: the error hooks, the crash log, then the start-up in its
// fixed order (ui/app_startup.h) and the event loop.
//
// TILL_EXIT_AFTER_FIRST_SHOW=1 prints "[BOOT] first screen shown" once the
// first screen has been painted and ends the program (start-up timing).

#include "core/services/crash_log_service.h"
#include "core/utils/async.h"
#include "providers/provider.h"
#include "ui/app_root.h"
#include "ui/app_program.h"
#include "ui/app_startup.h"
#include "ui/app_window.h"
#include "ui/config/app_router.h"
#include "ui/services/print_dialog_service.h"
#include "ui/services/print_exit_guard.h"
#include "ui/widgets/provider_app_state.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "core/database/isar_database.h"

namespace {

// Ends the program after the first paint of the first screen (not the
// loading view before it), when asked.
class FirstShowProbe : public QObject {
public:
    FirstShowProbe(AppRoot* root, QObject* parent)
        : QObject(parent)
        , _root(root)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !_done && _root && _root->choice() && watched->isWidgetType()) {
            _done = true;
            QTimer::singleShot(0, [] {
                Startup::stdoutConsole()(QStringLiteral("[BOOT] first screen shown"));
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<AppRoot> _root;
    bool _done = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("till"));
    QApplication::setApplicationVersion(CrashLogService::kAppVersion);

    CrashLogService& crashLog = CrashLogService::instance();
    installErrorHooks(crashLog);
    installSessionSources();
    installDesktopPrinting();
    // Closing waits for the printouts under way and tells which did not go.
    PrintExitGuard::install(app);

    AppProgram program;
    AppWindow& window = program.window();
    PrintExitGuard::watch(&window);
    const bool exitAfterShow = qEnvironmentVariableIntValue("TILL_EXIT_AFTER_FIRST_SHOW") == 1;

    StartupOptions options = program.startupOptions(defaultStartupOptions());
    if (exitAfterShow) {
        options.showRootView = [&window, show = std::move(options.showRootView)](ProviderContainer& container) {
            show(container);
            if (auto* root = window.navigator()->findChild<AppRoot*>())
                qApp->installEventFilter(new FirstShowProbe(root, &window));
        };
    }

    Async::unawaited(
        [](StartupOptions options, CrashLogService* crashLog) -> QCoro::Task<> {
            co_await crashLog->init();
            std::exception_ptr failed;
            bool stopped = false;
            try {
                co_await runStartup(std::move(options));
            } catch (const StartupStopped& reason) {
                // The owner has read why (another till runs, too little disk).
                Startup::stdoutConsole()(QStringLiteral("[BOOT] start ended: ") + QString::fromUtf8(reason.what()));
                stopped = true;
            } catch (...) {
                failed = std::current_exception();
            }
            if (failed) {
                // No screen is shown; the crash log and the console say why.
                reportZoneError(failed, *crashLog);
                for (int i = 0; i < 200 && crashLog->isWriting(); ++i)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            }
            // A till without a window must not stay behind: it would hold
            // its files until killed.
            if (failed || stopped)
                QTimer::singleShot(0, qApp, [failed] { QCoreApplication::exit(failed ? 1 : 2); });
        }(std::move(options), &crashLog),
        QStringLiteral("zone"));
    const int code = app.exec();
    // The object database closes before the process's static objects go
    // (its registry of open names is one of them).
    IsarDatabase::instance().close();
    return code;
}
