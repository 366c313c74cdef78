#include "core/services/app_services.h"

#include "controllers/payment_controller.h"
#include "core/database/warehouse_migration.h"
#include "server/start.h"

#include <QDebug>

namespace {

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
    // WsClientService::instance().start / restart plug in here.
    s.startWsClient = [](QString apiUrl) -> QCoro::Task<> {
        qDebug().noquote() << "WsClient: starting, server=" + apiUrl;
        co_return;
    };
    s.restartWsClient = [](QString apiUrl) -> QCoro::Task<> {
        qDebug().noquote() << "WsClient: restarting with server=" + apiUrl;
        co_return;
    };
    // TelegramBotService::instance().start plugs in here.
    s.startTelegramBot = []() -> QCoro::Task<> { co_return; };
    // The cloud controller plugs in here (make_unique of an adapter).
    s.makeCloudJobs = [] { return std::unique_ptr<AppServices::CloudJobs>(); };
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
