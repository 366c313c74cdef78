#include "ui/app_startup.h"

#include "controllers/warehouse_monitoring_controller.h"
#include "core/cloud/cloud_token_db.h"
#include "core/config/localization.h"
#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/network/terminal_session.h"
#include "core/services/crash_log_service.h"
#include "core/services/order_sync_service.h"
#include "core/services/order_views.h"
#include "core/utils/action_controller.h"
#include "core/utils/async.h"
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

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>

#include <cxxabi.h>
#include <typeinfo>

namespace {

QtMessageHandler g_previousHandler = nullptr;
CrashLogService* g_crashLog = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Messages of a scanner burst that the platform could not decode.
    if (message.contains(QLatin1String("Unable to parse JSON message")))
        return;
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
        g_crashLog->logToolkitError(report);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

QString typeNameOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        int status = 0;
        const char* mangled = typeid(e).name();
        char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        const QString text = QString::fromLatin1(status == 0 && name ? name : mangled);
        std::free(name);
        return text;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace

void installSessionSources()
{
    TerminalSession::setAddressSource([]() { return AppStateDatabase::terminalAddress(); });
    TerminalSession::setPinSource([] { return Employees::sessionPin(); });
    AppStateHooks::setKeyboardSwitch([](bool enabled) { VirtualKeyboardController::instance().setEnabled(enabled); });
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

void installErrorHooks(CrashLogService& crashLog)
{
    g_crashLog = &crashLog;
    Async::setCrashSink(&crashLog);
    Async::setNoiseFilter([](const std::exception_ptr& e) { return Startup::isScannerJsonNoise(e); });
    if (!g_previousHandler)
        g_previousHandler = qInstallMessageHandler(messageHandler);
}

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

StartupOptions defaultStartupOptions()
{
    StartupOptions o;
    o.appSupportDir = []() -> std::optional<QString> {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (dir.isEmpty() || !QDir().mkpath(dir))
            return std::nullopt;
        return dir;
    };
    o.initBoxStore = [](QString folder) { BoxStore::init(folder); };
    o.initObjectDatabase = [](QString appDir) -> QCoro::Task<> {
        Isar* isar = co_await IsarDatabase::instance().init(appDir);
        co_await AppServices::slots().runMigrations(*isar);
        // A closed order deducts the ingredients of its lines' recipes.
        OrderDatabase::setIngredientDeduction(&WarehouseMonitoringController::bookSaleIngredients);
        // Sales a kill left half booked are finished before the till serves.
        co_await OrderDatabase(*isar).finishPendingSales();
    };
    o.enableLaunchAtStartup = []() -> QCoro::Task<> {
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
    o.loadApiUrl = []() -> QCoro::Task<std::optional<QString>> {
        const AppModel model = co_await AppStateDatabase().getApp();
        co_return model.apiUrl;
    };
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

QCoro::Task<> runStartup(StartupOptions o)
{
    const Startup::Console& say = o.console;
    say(QStringLiteral("[BOOT] step 1: platform setup start"));

    const std::optional<QString> appDir = o.appSupportDir();
    if (!appDir)
        throw std::runtime_error("the application-support folder cannot be found");
    say(QStringLiteral("[BOOT] step 2: appDir resolved"));

    const QString databaseFolder = QDir(*appDir).filePath(QStringLiteral("database"));
    if (!QDir().mkpath(databaseFolder))
        throw std::runtime_error("the folder \"database\" cannot be made");
    o.initBoxStore(databaseFolder);
    say(QStringLiteral("[BOOT] step 3: key-value store initialised"));

    co_await o.initObjectDatabase(*appDir);
    say(QStringLiteral("[BOOT] step 4: IsarDatabase.init done"));

    co_await ActionController::onSyncOwner();
    say(QStringLiteral("[BOOT] step 5: ActionController.onSyncOwner done"));
    ActionController::listen([](const QString&) {
        Async::unawaited(ActionController::onSyncOwner(), QStringLiteral("action"));
    });

    co_await o.enableLaunchAtStartup();
    say(QStringLiteral("[BOOT] step 6: _enableLaunchAtStartup done"));

    Async::unawaited(AppServices::slots().startServer(), QStringLiteral("server-startup"));
    say(QStringLiteral("[BOOT] step 7: startServer scheduled"));

    const QString preferences = Startup::sharedPreferencesPath(*appDir);
    Startup::repairCorruptedSharedPreferences(preferences, say);

    Startup::LocalizationStart l10n;
    l10n.initialize = [init = o.initLocalization, preferences]() { return init(preferences); };
    l10n.forceDeletePreferences = [preferences, say] { Startup::forceDeleteSharedPreferences(preferences, say); };
    l10n.limit = o.localizationLimit;
    co_await Startup::startLocalization(std::move(l10n), say);

    ProviderContainer& container = o.createContainer();
    say(QStringLiteral("[BOOT] step 9: state container created"));

    say(QStringLiteral("[BOOT] step 10-12: provider warmup deferred to background"));

    Async::unawaited(
        [](std::function<QCoro::Task<std::optional<QString>>()> loadApiUrl) -> QCoro::Task<> {
            try {
                const std::optional<QString> apiUrl = co_await loadApiUrl();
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

    if (o.warmup)
        o.warmup(container);
}
