#include "ui/app_services.h"

#include "controllers/payment_controller.h"
#include "core/cloud/tavrix_cloud_controller.h"
#include "core/database/warehouse_migration.h"
#include "core/services/telegram/telegram_bot_service.h"
#include "core/services/ws_client_service.h"
#include "providers/app_state_provider.h"
#include "providers/provider.h"
#include "server/start.h"

#include <QDebug>

namespace {

// The activity wrapper's cloud jobs: one synchronisation engine of its own.
class CloudController final : public AppServices::CloudJobs {
public:
    QCoro::Task<> sync() override { return _controller.sync(); }
    QCoro::Task<> reconcile() override { return _controller.reconcile(); }

private:
    TavrixCloudController _controller;
};

// The process's event-channel client; presets it copies into the settings
// refresh the settings cell.
WsClientService& processWsClient()
{
    WsClientService& client = WsClientService::instance();
    client.setSettingsChangedHook([] {
        if (hasGlobalContainer())
            globalContainer().invalidate(appStateProvider);
    });
    return client;
}

AppServices::Slots defaults()
{
    AppServices::Slots s;
    s.runMigrations = [](Isar& isar) -> QCoro::Task<> {
        // Old orders, old money transactions, categories of uncategorised
        // transactions, older ingredient movements, marking product ids:
        // the order store's migrations join this list where they land.
        co_await WarehouseMigration::migrate(isar);
    };
    // The local server on the settings' port (tests that start the till
    // replace this slot: the port is a fixed one).
    s.startServer = []() -> QCoro::Task<> { co_await ::startServer(); };
    s.startWsClient = [](QString apiUrl) -> QCoro::Task<> { co_await processWsClient().start(apiUrl); };
    s.restartWsClient = [](QString apiUrl) -> QCoro::Task<> { co_await processWsClient().restart(apiUrl); };
    s.startTelegramBot = []() -> QCoro::Task<> { co_await TelegramBotService::instance().start(); };
    s.makeCloudJobs = [] { return std::unique_ptr<AppServices::CloudJobs>(std::make_unique<CloudController>()); };
    s.fiscalStartupSync = [](AppModel model) -> QCoro::Task<> {
        PaymentController controller(std::move(model));
        co_await controller.startupSync();
    };
    return s;
}

} // namespace

AppServices::Slots& AppServices::slots()
{
    static Slots s = defaults();
    return s;
}

void AppServices::reset()
{
    slots() = defaults();
}
