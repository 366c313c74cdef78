/*
 * Runs the till's start as one coroutine, runStartup, which takes hold of the data folder, opens
 * the key-value store and the object database, starts localisation, the provider container,
 * printing and the background services, and then shows the root view. Its platform work comes in
 * through the functions of StartupOptions, which defaultStartupOptions fills. The steps that first
 * need disk space go through withRoom, which repeats a step while it fails with DiskFullFailure.
 * Notices before the root view are StartupNotice windows, defined at the end, with texts from a
 * Localization of their own. The message handler and zone reporting feed the crash log, and
 * installSessionSources hands hooks to lower layers; runStartup calls neither.
 */
#include "ui/app_startup.h"

#include "controllers/warehouse_monitoring_controller.h"
#include "core/cloud/cloud_token_db.h"
#include "core/config/localization.h"
#include "core/database/app_state_database.h"
#include "core/database/box/box_file.h"
#include "core/database/box/box_key.h"
#include "core/database/box/box_store.h"
#include "core/database/database_upgrade.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/network/terminal_session.h"
#include "core/services/crash_log_service.h"
#include "core/services/order_sync_service.h"
#include "core/services/order_views.h"
#include "core/utils/action_controller.h"
#include "core/config/font_utils.h"
#include "core/services/printing/print_service.h"
#include "core/utils/async.h"
#include "core/utils/disk_full.h"
#include "core/utils/disk_room.h"
#include "core/utils/platform_session.h"
#include "providers/app_state_provider.h"
#include "providers/employee_provider.h"
#include "providers/order_set_provider.h"
#include "providers/provider.h"
#include "ui/app_services.h"
#include "ui/pages/page_routes.h"
#include "ui/widgets/fiscal_screen_widget.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/virtual_keyboard.h"
#include "ui/config/qt_stock_texts.h"
#include "ui/widgets/qt_menu_theme.h"
#include "ui/widgets/startup_notice.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QPointer>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QStandardPaths>
#include <QStorageInfo>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <memory>

#include <cxxabi.h>
#include <typeinfo>

namespace {

// The handler that was in place before installErrorHooks. Non-null also marks messageHandler as
// installed, so that a second installErrorHooks cannot make the handler its own predecessor and
// recurse without end.
QtMessageHandler g_previousHandler = nullptr;
// Borrowed from installErrorHooks and never deleted here: the service has to outlive the last Qt
// message. While it is null, messages only pass on to the previous handler.
CrashLogService* g_crashLog = nullptr;

// Qt calls this in whichever thread logs the message. A message dropped by the first test reaches
// neither the crash log nor the previous handler; the others are passed on whether or not they
// were logged.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Messages of a scanner burst that the platform could not decode.
    if (message.contains(QLatin1String("Unable to parse JSON message")))
        return;
    // Only critical and fatal messages go to the crash log. Messages with "keysPressed" and
    // scanner noise are kept out of it but still reach the previous handler below.
    if ((type == QtCriticalMsg || type == QtFatalMsg) && g_crashLog
        && !message.contains(QLatin1String("keysPressed")) && !Startup::isScannerJsonNoise(true, message)) {
        CrashLogService::ToolkitReport report;
        report.error = {QStringLiteral("QtMessage"), message};
        report.library = context.category ? QString::fromLatin1(context.category) : QString();
        if (context.file)
            report.errorContext = QStringLiteral("%1:%2 %3")
                                      .arg(QString::fromLatin1(context.file))
                                      .arg(context.line)
                                      .arg(QString::fromLatin1(context.function ? context.function : ""));
        // Logged before the message is passed on, because Qt ends the process after the handler of
        // a fatal message returns.
        g_crashLog->logToolkitError(report);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// An exception_ptr does not reveal its type, so the error is thrown again and caught by reference;
// typeid then gives the dynamic class, not std::exception. Anything that does not derive from
// std::exception gives "unknown". `error` must not be null.
QString typeNameOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        int status = 0;
        const char* mangled = typeid(e).name();
        // The demangler allocates its result with malloc, hence std::free below and not delete.
        // When it fails, status is not 0 and the mangled name is used instead.
        char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        const QString text = QString::fromLatin1(status == 0 && name ? name : mangled);
        std::free(name);
        return text;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// The texts of the windows shown before the localisation layer starts: the
// language kept in the preferences file, else the device's.
std::unique_ptr<Localization> startupTexts(const QString& appDir)
{
    // A separate object and not Localization::instance(), which is set up only later in the start,
    // after the preferences file has been repaired.
    auto texts = std::make_unique<Localization>();
    texts->setPreferencesFile(Startup::sharedPreferencesPath(appDir));
    try {
        texts->initialize();
    } catch (...) {
        // A preferences file that cannot be read: the device's language.
    }
    return texts;
}

// Rounds up, so a needed amount is never shown smaller than it is. 2,500,000 bytes are 2.38 MiB
// and show as 3 megabytes; 1100 MiB give ceil(1100 / 102.4) = 11 and show as 1.1 gigabytes.
// Negative sizes count as 0.
QString startupSizeText(const Localization& texts, qint64 bytes)
{
    const double mib = double(std::max<qint64>(bytes, 0)) / (1024.0 * 1024.0);
    if (mib >= 1024)
        return texts.text(QStringLiteral("startupGigabytes")).arg(QString::number(std::ceil(mib / 102.4) / 10, 'f', 1));
    return texts.text(QStringLiteral("startupMegabytes")).arg(qint64(std::ceil(mib)));
}

// Shows `notice` until the owner closes it, then lets it go.
QCoro::Task<> showNoticeUntilClosed(StartupNotice* notice)
{
    // The wait below can last as long as the owner likes, and the notice may be destroyed
    // meanwhile; the guard then turns null and nothing is deleted twice.
    QPointer<StartupNotice> guard(notice);
    notice->show();
    notice->raise();
    notice->activateWindow();
    co_await qCoro(notice, &StartupNotice::closed);
    // Left to the event loop, because the notice may still be handling the close that ended the
    // wait.
    if (guard)
        guard->deleteLater();
}

// Why the start ends, in a window; completes when the owner closed it.
// `besideAnother`: another start's window stands in the middle of the
// screen, and the notice is placed clear of it.
QCoro::Task<> tellStartupEnds(QString appDir, QString title, QString text, bool besideAnother = false)
{
    // `title` and `text` are keys of the localisation, not finished texts; they are looked up here
    // in the language of the preferences file. The parameters are taken by value because the
    // coroutine still needs them after it has been suspended.
    const std::unique_ptr<Localization> texts = startupTexts(appDir);
    auto* notice = new StartupNotice(QString(), QString());
    notice->finish(texts->text(title), texts->text(text), texts->text(QStringLiteral("startupClose")));
    if (besideAnother)
        notice->placeBelowCentre();
    co_await showNoticeUntilClosed(notice);
}

// A failure of the start's own that a disk without room caused.
class StartupDiskFull : public std::runtime_error, public DiskFullFailure {
public:
    using std::runtime_error::runtime_error;
};

// Runs `step` of the start (its console name `name`), waiting out a full
// disk: the owner reads what the till's doors answer a full disk with, in a
// window that stays while there is no room; the step is tried again until
// it runs, then the window goes. Any other failure ends the start as it is.
QCoro::Task<> withRoom(const StartupOptions& o, QString appDir, QString name, std::function<QCoro::Task<>()> step)
{
    // `step` may run many times, so it has to be repeatable from its beginning. `o` is only a
    // reference and must live until this coroutine ends; runStartup keeps it in its own frame.
    QPointer<StartupNotice> notice;
    bool done = false;
    while (!done) {
        // The exception is carried out of the handler because co_await is not allowed inside a
        // catch block, and the retry has to wait.
        std::exception_ptr full;
        try {
            co_await step();
        } catch (const DiskFullFailure&) {
            full = std::current_exception();
        }
        done = !full;
        if (done)
            continue;
        // Only the first failed try logs and opens the window; later tries find it and go straight
        // to the wait. A step that succeeds at once shows nothing.
        if (!notice) {
            o.console(QStringLiteral("[BOOT] %1: the disk is full, waiting for room: ").arg(name)
                      + Startup::errorText(full));
            const std::unique_ptr<Localization> texts = startupTexts(appDir);
            notice = new StartupNotice(texts->text(QStringLiteral("startupDiskFullTitle")),
                                       texts->text(QStringLiteral("startupDiskFullText"))
                                           .arg(QDir::toNativeSeparators(appDir)));
            notice->show();
            notice->raise();
            notice->activateWindow();
        }
        // A suspending wait, not a blocking one: the event loop goes on, so the window is painted
        // and can be moved between the tries.
        co_await QCoro::sleepFor(o.diskRoomRetry);
    }
    if (notice) {
        o.console(QStringLiteral("[BOOT] %1: there is room again").arg(name));
        delete notice.data();
    }
}

} // namespace

// Returns false when the lock cannot be had, which runStartup reads as another till on the same
// folder. A disk without room is thrown on instead, so that withRoom can wait and ask again.
bool holdTillFolder(const QString& appDir)
{
    // Let go when the process ends.
    static std::unique_ptr<BoxLock> held;
    // The lock goes into a local first, so `held` changes only after locking succeeded. Being
    // static, it keeps the file locked long after this function has returned.
    try {
        std::unique_ptr<BoxLock> lock = BoxFileSystem::native()->lock(QDir(appDir).filePath(QStringLiteral("till.lock")));
        held = std::move(lock);
        return true;
    } catch (const BoxDiskFullError&) {
        throw; // no room for the lock file: not another till
    } catch (const BoxError&) {
        return false;
    }
}

// Runs before the database is opened. Without pending rows it returns with no window; otherwise it
// compares the free space with the need, then lets a worker update the file while a notice shows
// the progress. A short disk or a failed update ends in an exception after the owner was told.
QCoro::Task<> prepareObjectDatabase(QString appDir, DatabasePreparation how)
{
    const IsarPendingWork work = DatabaseUpgrade::pendingWork(appDir);
    if (work.isEmpty() || work.rows <= 0)
        co_return; // nothing that takes a while: the opening does it
    const std::unique_ptr<Localization> texts = startupTexts(appDir);
    const qint64 needed = DatabaseUpgrade::bytesNeeded(work);
    // -1 stands for unknown free space and skips the check below, so a folder whose storage cannot
    // be queried still gets its update.
    const qint64 free = how.freeBytes ? how.freeBytes(appDir) : -1;
    if (free >= 0 && free < needed) {
        how.console(QStringLiteral("[BOOT] step 4: the update of the data needs %1 bytes free, %2 are: the start ends")
                        .arg(needed)
                        .arg(free));
        // The arguments are, in order, the space needed, the folder, the space free and the space
        // still missing. With 500 MiB needed and 200 MiB free the sizes read 500, 200 and 300. The
        // subtraction is positive because free < needed holds here.
        const QString text = texts->text(QStringLiteral("startupDiskShortText"))
                                 .arg(startupSizeText(*texts, needed), QDir::toNativeSeparators(appDir),
                                      startupSizeText(*texts, free), startupSizeText(*texts, needed - free));
        auto* notice = new StartupNotice(QString(), QString());
        notice->finish(texts->text(QStringLiteral("startupDiskShortTitle")), text,
                       texts->text(QStringLiteral("startupClose")));
        co_await showNoticeUntilClosed(notice);
        throw StartupStopped("too little free disk for the update of the data");
    }

    how.console(QStringLiteral("[BOOT] step 4: updating the data (%1), about %2 records")
                    .arg(work.indexes.join(QStringLiteral(", ")))
                    .arg(work.rows));
    // Written by the worker and read by the notice's timer in the window's thread, hence the
    // atomics.
    struct Progress {
        std::atomic<qint64> done{0};
        std::atomic<qint64> total{0};
    };
    // Shared between this coroutine, the notice's reader and the worker, so the counters live as
    // long as the last of them needs them.
    auto progress = std::make_shared<Progress>();
    // The estimate from pendingWork serves until the first report brings the real total, so the
    // bar has a valid divisor from the start.
    progress->total = work.rows;
    auto* notice = new StartupNotice(texts->text(QStringLiteral("startupUpdatingTitle")),
                                     texts->text(QStringLiteral("startupUpdatingText")));
    QPointer<StartupNotice> guard(notice);
    notice->showProgress([progress] { return std::pair<qint64, qint64>(progress->done, progress->total); });
    notice->show();
    notice->raise();
    std::exception_ptr failed;
    try {
        // A named function: GCC destroys a temporary made inside a co_await
        // expression twice.
        Async::WorkerFn work = [appDir, progress](const QVariantMap&) -> QVariantMap {
            // Runs away from the window's thread: it may store into the counters but must not
            // touch the notice or another widget.
            DatabaseUpgrade::prepare(appDir, [progress](qint64 done, qint64 total) {
                progress->total = total;
                progress->done = done;
            });
            return {};
        };
        co_await Async::runWorker(std::move(work), QVariantMap());
    } catch (...) {
        // Kept for after the try block: the failure notice is awaited, and a catch block cannot
        // contain co_await.
        failed = std::current_exception();
    }
    if (failed) {
        // The work left the file as it was: say so, then the start ends
        // with the error (the crash log keeps it).
        how.console(QStringLiteral("[BOOT] step 4: the update of the data failed: ") + Startup::errorText(failed));
        // The progress window itself becomes the failure message. If it no longer exists, the
        // error goes on without one.
        if (guard) {
            guard->finish(texts->text(QStringLiteral("startupUpdateFailedTitle")),
                          texts->text(QStringLiteral("startupUpdateFailedText")).arg(Startup::errorText(failed)),
                          texts->text(QStringLiteral("startupClose")));
            co_await showNoticeUntilClosed(guard.data());
        }
        std::rethrow_exception(failed);
    }
    how.console(QStringLiteral("[BOOT] step 4: the data is updated"));
    delete guard.data();
}

// Gives the lower layers functions to call instead of values. The terminal address, the PIN and
// the cloud token are therefore looked up when they are asked for, and a later change needs no new
// installation.
void installSessionSources()
{
    TerminalSession::setAddressSource([]() { return AppStateDatabase::terminalAddress(); });
    TerminalSession::setPinSource([] { return Employees::sessionPin(); });
    AppStateHooks::setKeyboardSwitch([](bool enabled) { VirtualKeyboardController::instance().setEnabled(enabled); });
    // A null pointer means that no token is stored. Otherwise the caller gets a constant copy of
    // its own, which stays unchanged when the stored token is replaced.
    AppStateHooks::setCloudTokenSource([]() -> QCoro::Task<std::shared_ptr<const CloudToken>> {
        const std::optional<CloudToken> token = co_await CloudTokenDB().getToken();
        if (!token)
            co_return std::shared_ptr<const CloudToken>();
        co_return std::make_shared<const CloudToken>(*token);
    });
    // A close paid online starts its invoice and the checkout sheet.
    installOnlineInvoiceStarter();
    // The till's own order views follow its order changes.
    OrderSyncService::instance().setRefreshHook([](QStringList places) {
        return OrderViewRefresh::refreshPlaces(std::move(places), OrderViewRefresh::Side::till, OrderViews::process(),
                                               OrderViewRefresh::defaultReader());
    });
    PageRoutes::installOrderOpeners();
}

// `crashLog` is kept by address in two places, here and in Async, so it must outlive both uses. A
// second call replaces the service, while the Qt handler is installed only once.
void installErrorHooks(CrashLogService& crashLog)
{
    g_crashLog = &crashLog;
    Async::setCrashSink(&crashLog);
    Async::setNoiseFilter([](const std::exception_ptr& e) { return Startup::isScannerJsonNoise(e); });
    if (!g_previousHandler)
        g_previousHandler = qInstallMessageHandler(messageHandler);
}

// Writes an error to the crash log and to the console. Scanner noise is dropped before either of
// them, by the same test that installErrorHooks gives to Async.
void reportZoneError(const std::exception_ptr& error, CrashLogService& crashLog, const Startup::Console& console)
{
    if (Startup::isScannerJsonNoise(error))
        return;
    const QString type = typeNameOf(error);
    const QString text = Startup::errorText(error);
    crashLog.log(QStringLiteral("zone"), {type, text});
    console(QStringLiteral("!!! ZONE ERROR !!!"));
    console(QStringLiteral("Type: ") + type);
    console(QStringLiteral("Message: ") + text);
    console(QStringLiteral("Stack:\n"));
    console(QStringLiteral("!!! END ZONE ERROR !!!"));
}

// Fills the functions that the real till uses; a caller may replace single ones afterwards. It
// sets no showRootView, which runStartup calls without a check.
StartupOptions defaultStartupOptions()
{
    StartupOptions o;
    o.appSupportDir = []() -> std::optional<QString> {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // mkpath also succeeds when the folder already exists. No folder gives nullopt, and
        // runStartup ends with an error on it.
        if (dir.isEmpty() || !QDir().mkpath(dir))
            return std::nullopt;
        return dir;
    };
    o.holdInstance = [](QString appDir) { return holdTillFolder(appDir); };
    o.prepareObjectDatabase = [](QString appDir) {
        DatabasePreparation how;
        how.freeBytes = [](QString folder) -> qint64 {
            const QStorageInfo storage(folder);
            return storage.isValid() ? storage.bytesAvailable() : -1;
        };
        return prepareObjectDatabase(std::move(appDir), std::move(how));
    };
    o.initBoxStore = [](QString folder) { BoxStore::init(folder); };
    o.initObjectDatabase = [](QString appDir) -> QCoro::Task<> {
        // A disk without room leaves the database closed, so that the step
        // runs whole again once there is room.
        std::exception_ptr full;
        try {
            // The order counts. The migrations bring the data up to date before orders are
            // touched, and the ingredient deduction is set before finishPendingSales, so that
            // sales finished here deduct their ingredients too.
            Isar* isar = co_await IsarDatabase::instance().init(appDir);
            co_await AppServices::slots().runMigrations(*isar);
            // A closed order deducts the ingredients of its lines' recipes.
            OrderDatabase::setIngredientDeduction(&WarehouseMonitoringController::bookSaleIngredients);
            // Sales a kill left half booked are finished before the till serves.
            co_await OrderDatabase(*isar).finishPendingSales();
        } catch (const DiskFullFailure&) {
            full = std::current_exception();
        }
        if (full) {
            IsarDatabase::instance().close();
            std::rethrow_exception(full);
        }
    };
    o.enableLaunchAtStartup = []() -> QCoro::Task<> {
        // Registering for launch is optional: whatever goes wrong is written to the debug log and
        // the start goes on.
        try {
            QString name = QCoreApplication::applicationName();
            if (name.isEmpty())
                name = QStringLiteral("Tavrix");
            auto launch = LaunchAtStartup::forPlatform(name, QCoreApplication::applicationFilePath());
            if (launch->isEnabled())
                qDebug().noquote() << "launchAtStartup: already enabled";
            else
                qDebug().noquote() << "launchAtStartup: enabled =" << launch->enable();
        } catch (...) {
            qDebug().noquote() << "launchAtStartup error:" << Async::describeCurrentException();
        }
        // The body awaits nothing, so this co_return is what makes the lambda a coroutine.
        co_return;
    };
    o.initLocalization = [](QString preferencesFile) -> QCoro::Task<> {
        Localization& l10n = Localization::instance();
        l10n.setPreferencesFile(preferencesFile);
        l10n.initialize();
        // Qt's own menus speak the chosen language too, in the theme's
        // colours.
        QtStockTexts::install();
        QtMenuTheme::install();
        co_return;
    };
    o.createContainer = []() -> ProviderContainer& {
        ProviderContainer& container = createGlobalContainer();
        // Order changes (here and on other devices) refresh the order cells
        // and the drafts of this container.
        installOrderRefresh(container);
        return container;
    };
    o.startPrinting = []() -> QCoro::Task<> {
        // Every till prints with these fonts from its first minute, before
        // any page that would load them opens.
        try {
            // Missing fonts cost a warning, not the start. runStartup asks isReady() afterwards,
            // since no exception tells it of the failure.
            co_await FontUtils::instance().init();
        } catch (...) {
            qWarning().noquote() << "printer: document fonts cannot be loaded:" << Async::describeCurrentException();
        }
        // The documents an earlier run left under way are asked about in the
        // background: a print server that does not answer never holds the start.
        Async::unawaited(Printing::settleJournal(), QStringLiteral("printing"));
    };
    o.loadApiUrl = []() -> QCoro::Task<std::optional<QString>> {
        const AppModel model = co_await AppStateDatabase().getApp();
        co_return model.apiUrl;
    };
    // The container is passed to the inner coroutine as a parameter and not captured: the lambda
    // object is a temporary that is gone after this statement, while parameters live in the
    // coroutine's frame. The container itself must outlive the warmup.
    o.warmup = [](ProviderContainer& container) {
        // The place and product cells join here where they land.
        Async::unawaited(
            [](ProviderContainer* c) -> QCoro::Task<> {
                try {
                    (void)co_await c->future(employeeProvider);
                    Startup::stdoutConsole()(QStringLiteral("[WARMUP] employeeProvider loaded"));
                } catch (...) {
                    qDebug().noquote() << "Provider warmup error: " + Async::describeCurrentException();
                }
            }(&container),
            QStringLiteral("warmup"));
    };
    return o;
}

// Each awaited step completes before the next begins, and an exception that leaves a step ends the
// start. `o` is taken by value, so the options stay alive in this frame while steps are suspended.
QCoro::Task<> runStartup(StartupOptions o)
{
    // A reference into `o`; background work that can outlast this coroutine must copy the console,
    // not capture this name.
    const Startup::Console& say = o.console;
    say(QStringLiteral("[BOOT] step 1: platform setup start"));

    const std::optional<QString> appDir = o.appSupportDir();
    if (!appDir)
        throw std::runtime_error("the application-support folder cannot be found");
    say(QStringLiteral("[BOOT] step 2: appDir resolved"));

    // Taking the folder makes its lock file: a disk without room is waited out.
    bool held = true;
    // This lambda and the ones for steps 3 and 4 capture this frame by reference. That holds
    // because runStartup stays suspended in withRoom for as long as they run.
    std::function<QCoro::Task<>()> hold = [&]() -> QCoro::Task<> {
        // Without a holdInstance function the folder counts as held, and no lock is taken.
        held = !o.holdInstance || o.holdInstance(*appDir);
        co_return;
    };
    co_await withRoom(o, *appDir, QStringLiteral("step 2"), hold);
    if (!held) {
        // Nothing has been opened yet at this point, so the other till's data stays untouched. The
        // `true` below places the notice clear of a window in the middle of the screen.
        say(QStringLiteral("[BOOT] another till runs on %1: this start ends").arg(*appDir));
        const QString folder = *appDir;
        const QString title = QStringLiteral("startupAlreadyRunningTitle");
        const QString text = QStringLiteral("startupAlreadyRunningText");
        co_await tellStartupEnds(folder, title, text, true);
        throw StartupStopped("another till runs on this folder");
    }

    const QString databaseFolder = QDir(*appDir).filePath(QStringLiteral("database"));
    std::function<QCoro::Task<>()> makeFolder = [&]() -> QCoro::Task<> {
        // mkpath returns only true or false, so errno is needed to tell a full disk from another
        // failure. It is cleared first, or a value left by an earlier call could be taken for the
        // reason.
        errno = 0;
        if (QDir().mkpath(databaseFolder))
            co_return;
        // The type decides what happens next: withRoom waits on StartupDiskFull and tries again,
        // while the runtime_error below ends the start.
        if (noRoomFor(databaseFolder, errno))
            throw StartupDiskFull("the folder \"database\" cannot be made: the disk is full");
        throw std::runtime_error("the folder \"database\" cannot be made");
    };
    co_await withRoom(o, *appDir, QStringLiteral("step 3"), makeFolder);
    o.initBoxStore(databaseFolder);
    say(QStringLiteral("[BOOT] step 3: key-value store initialised"));

    // The object database: reading its file, as a check for work before the
    // opening, already needs room (the log's shared memory).
    std::function<QCoro::Task<>()> openObjects = [&]() -> QCoro::Task<> {
        // Preparing and opening form one step, so after a full disk both run again. An update that
        // was already completed is then not repeated: pendingWork reports nothing and the
        // preparation returns at once.
        if (o.prepareObjectDatabase)
            co_await o.prepareObjectDatabase(*appDir);
        co_await o.initObjectDatabase(*appDir);
    };
    co_await withRoom(o, *appDir, QStringLiteral("step 4"), openObjects);
    say(QStringLiteral("[BOOT] step 4: IsarDatabase.init done"));

    // The first pass is awaited before the listener is installed; later notifications each start a
    // pass in the background.
    co_await ActionController::onSyncOwner();
    say(QStringLiteral("[BOOT] step 5: ActionController.onSyncOwner done"));
    ActionController::listen([](const QString&) {
        Async::unawaited(ActionController::onSyncOwner(), QStringLiteral("action"));
    });

    co_await o.enableLaunchAtStartup();
    say(QStringLiteral("[BOOT] step 6: _enableLaunchAtStartup done"));

    // Started only once both stores are open. It is not awaited, so a slow or failing server does
    // not hold back the root view.
    Async::unawaited(AppServices::slots().startServer(), QStringLiteral("server-startup"));
    say(QStringLiteral("[BOOT] step 7: startServer scheduled"));

    // The repair has to come before localisation, which reads this same file.
    const QString preferences = Startup::sharedPreferencesPath(*appDir);
    Startup::repairCorruptedSharedPreferences(preferences, say);

    Startup::LocalizationStart l10n;
    // Both functions hold copies of the path and of what they call, so they do not depend on `o`
    // or on this frame.
    l10n.initialize = [init = o.initLocalization, preferences]() { return init(preferences); };
    l10n.forceDeletePreferences = [preferences, say] { Startup::forceDeleteSharedPreferences(preferences, say); };
    l10n.limit = o.localizationLimit;
    co_await Startup::startLocalization(std::move(l10n), say);

    ProviderContainer& container = o.createContainer();
    say(QStringLiteral("[BOOT] step 9: state container created"));

    if (o.startPrinting) {
        co_await o.startPrinting();
        // The default startPrinting swallows a font failure, so the success line depends on the
        // fonts' own state and not on having got here.
        if (FontUtils::instance().isReady())
            say(QStringLiteral("[BOOT] step 9: document fonts loaded"));
    }

    say(QStringLiteral("[BOOT] step 10-12: provider warmup deferred to background"));

    // loadApiUrl is a parameter and therefore a copy in the coroutine's frame: neither the lambda
    // object nor `o` has to survive until the settings are read.
    Async::unawaited(
        [](std::function<QCoro::Task<std::optional<QString>>()> loadApiUrl) -> QCoro::Task<> {
            try {
                const std::optional<QString> apiUrl = co_await loadApiUrl();
                // Only a terminal gets the client; a main till, or a record without an address,
                // starts none.
                if (apiUrl && TerminalSession::isTerminal(*apiUrl))
                    co_await AppServices::slots().startWsClient(*apiUrl);
            } catch (...) {
                // Silent: a terminal without its client reconnects on the
                // next start page connection.
            }
        }(o.loadApiUrl),
        QStringLiteral("startup"));
    say(QStringLiteral("[BOOT] step 13: WS client scheduled"));

    Async::unawaited(
        []() -> QCoro::Task<> {
            try {
                co_await AppServices::slots().startTelegramBot();
            } catch (...) {
                qDebug().noquote() << "TelegramBot: start error: " + Async::describeCurrentException();
            }
        }(),
        QStringLiteral("startup"));
    say(QStringLiteral("[BOOT] step 14: TelegramBot scheduled"));

    say(QStringLiteral("[BOOT] step 15: showing the root view"));
    o.showRootView(container);
    say(QStringLiteral("[BOOT] step 16: root view shown"));

    // Comes after the root view, so that the first screen does not wait for the warmup. The
    // function is optional.
    if (o.warmup)
        o.warmup(container);
}

// The notice shown before the window (ui/widgets/startup_notice.h).

StartupNotice::StartupNotice(const QString& title, const QString& text)
{
    setObjectName(QStringLiteral("startupNotice"));
    setWindowTitle(QStringLiteral("Tavrix"));
    // The start ends the program itself when it has to.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAutoFillBackground(true);
    // Fixed colours instead of the system's, so the text stays dark on white under a dark desktop
    // theme as well.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(0x1F, 0x29, 0x37));
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(16);
    _title = new QLabel(title, this);
    _title->setObjectName(QStringLiteral("startupNoticeTitle"));
    _title->setWordWrap(true);
    QFont big = _title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    _title->setFont(big);
    layout->addWidget(_title);
    _text = new QLabel(text, this);
    _text->setObjectName(QStringLiteral("startupNoticeText"));
    _text->setWordWrap(true);
    layout->addWidget(_text);
    _bar = new QProgressBar(this);
    _bar->setObjectName(QStringLiteral("startupNoticeProgress"));
    _bar->setRange(0, 100);
    _bar->setValue(0);
    _bar->setTextVisible(true);
    // %p is the percentage, so 42 of 100 reads "42 %". The bar stays hidden until showProgress,
    // and the close button below until finish.
    _bar->setFormat(QStringLiteral("%p %"));
    _bar->setMinimumHeight(28);
    _bar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #D1D5DB; border-radius: 6px; background: "
                                       "#F3F4F6; text-align: center; }"
                                       "QProgressBar::chunk { background: #0BC266; border-radius: 5px; }"));
    _bar->hide();
    layout->addWidget(_bar);
    _close = new QPushButton(this);
    _close->setObjectName(QStringLiteral("startupNoticeClose"));
    _close->setMinimumHeight(40);
    _close->setStyleSheet(QStringLiteral("QPushButton { background: #0BC266; color: white; border: none; "
                                         "border-radius: 8px; padding: 8px 24px; font-weight: bold; }"));
    _close->hide();
    // The button takes the same way as the window frame's own close control, through closeEvent,
    // so both send closed().
    connect(_close, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(_close, 0, Qt::AlignRight);
    layout->addStretch(1);

    _timer = new QTimer(this);
    _timer->setInterval(100);
    connect(_timer, &QTimer::timeout, this, &StartupNotice::readProgress);

    resize(520, 260);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // On a free area of 1920 x 1040 at the origin the centre is (959, 519), and a notice of
        // 520 x 260 goes to (699, 389).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void StartupNotice::placeBelowCentre()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // A centred notice of this size, and the room below it.
    const QSize size = this->size().expandedTo(sizeHint());
    const int centredBottom = area.center().y() + size.height() / 2;
    // Aims 24 pixels below a centred notice but stays on the screen. With a height of 260 on an
    // area 1040 high, the centred one ends at 519 + 130 = 649 and the top becomes 673. On an area
    // 728 high, 517 would run off the edge, so 468 is taken and the two overlap.
    const int top = std::min(centredBottom + 24, area.bottom() + 1 - size.height());
    // When the notice is taller than the area, its top edge wins, so that the title stays visible.
    move(area.center().x() - size.width() / 2, std::max(area.top(), top));
}

// `read` is called in the window's thread, once now and then every 100 ms until finish, so it must
// be quick and must not block. Calling it at once spares the owner an empty first display.
void StartupNotice::showProgress(std::function<std::pair<qint64, qint64>()> read)
{
    _read = std::move(read);
    _bar->show();
    readProgress();
    _timer->start();
}

void StartupNotice::readProgress()
{
    if (!_read)
        return;
    const auto [done, total] = _read();
    // Whole percents, rounded down: 450 of 1200 gives 37. A total of 0 gives 0, and the clamp
    // covers a count that runs past an estimated total.
    const int percent = total > 0 ? int(std::clamp<qint64>(done * 100 / total, 0, 100)) : 0;
    if (_bar->value() != percent)
        _bar->setValue(percent);
}

int StartupNotice::progressPercent() const
{
    return _bar->value();
}

// Turns the notice into a closing message, whether or not it showed progress before. The texts
// here are finished ones, not keys.
void StartupNotice::finish(const QString& title, const QString& text, const QString& closeText)
{
    _timer->stop();
    // Releases what the reader had captured, such as the shared counters of the update.
    _read = {};
    _bar->hide();
    _title->setText(title);
    _text->setText(text);
    _close->setText(closeText);
    _close->show();
    // With the focus on the button, the space bar closes the notice without a mouse.
    _close->setFocus();
}

// Sends closed() at the first close only, however often the window is shown and closed again.
// showNoticeUntilClosed waits for this signal.
void StartupNotice::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (!_closed) {
        _closed = true;
        Q_EMIT closed();
    }
}
