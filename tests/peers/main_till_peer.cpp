// A main till in a process of its own, for tests that run terminals against
// it over loopback: its stores on real files in the folder given, the local
// server and its event channel on free loopback ports. Nothing is printed.
//
//   till_main_till_peer <data folder> [<seed JSON file>]
//
// The seed file: {"settings": {AppModel keys to set}, "employees": [...],
// "products": [...], "places": [...]} in the records' JSON forms; it is read
// only when the folder is new. On stdout the peer writes "READY <port>"
// once serving; on stdin it takes "dump" (answers one line of JSON with
// every stored order and income: {"orders": [...], "incomes": [...]}) and
// "quit".

#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"
#include "core/database/employee_database.h"
#include "core/database/isar_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/model/order_models/order_model.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/model/transaction_model/transaction_model.h"
#include "core/services/order_sync_service.h"
#include "core/services/printing/order_printing.h"
#include "core/services/telegram/telegram_bot_service.h"
#include "core/utils/async.h"
#include "core/utils/json.h"
#include "core/utils/pin_hash.h"
#include "server/services/event_log.h"
#include "server/services/ws_server.h"
#include "server/start.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

class SilentPrinting : public OrderPrinting {
public:
    QCoro::Task<> printForBack(Order, QList<OrderItem>, std::optional<Employee>, std::optional<QString>) override
    {
        co_return;
    }
    QCoro::Task<> printOrderCheck(AppModel, Order, ReceiptPrintOptions) override { co_return; }
};

QCoro::Task<> seedPeer(Json seed)
{
    if (const Json* settings = json::find(seed, "settings")) {
        AppModel app = co_await AppStateDatabase().getApp();
        Json j = app.toJson();
        for (auto it = settings->begin(); it != settings->end(); ++it)
            j[it.key()] = it.value();
        co_await AppStateDatabase().updateApp(AppModel::fromJson(j));
    }
    if (const Json* list = json::find(seed, "employees"))
        for (const Json& e : *list)
            co_await EmployeeDatabase().set(Employee::fromJson(e));
    if (const Json* list = json::find(seed, "products"))
        for (const Json& p : *list)
            co_await ProductDatabase().set(Product::fromJson(p));
    if (const Json* list = json::find(seed, "places"))
        for (const Json& p : *list)
            co_await PlaceDatabase().set(Place::fromJson(p));
}

Json dumpPeer()
{
    Isar& isar = IsarDatabase::instance().isar();
    Json orders = Json::array();
    for (const OrderIsar& o : isar.collection<OrderIsar>().filter().findAll()) {
        Json j = Order::fromIsar(o).toJson();
        j["closed"] = o.closed;
        orders.push_back(j);
    }
    Json incomes = Json::array();
    for (const TransactionIsar& t : isar.collection<TransactionIsar>().filter().findAll())
        incomes.push_back(Transaction::fromIsar(t, isar).toJson());
    return Json{{"orders", orders}, {"incomes", incomes}};
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: till_main_till_peer <data folder> [<seed file>]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool fresh = !QDir(folder).exists(QStringLiteral("database"));
    QDir().mkpath(folder);
    BoxStore::init(QDir(folder).filePath(QStringLiteral("database")));
    IsarDatabase::instance().open(folder, IsarDatabase::collectionSchemas());
    PinHash::setDefaultIterations(1000);
    SilentPrinting printing;
    OrderPrinting::setInstance(&printing);
    TelegramBotService::instance().setSink([](const QString&) {});

    EventLog events;
    WsServer channel(events, WsServer::Options{QHostAddress::LocalHost, 5000});
    ServerOptions options;
    options.address = QHostAddress::LocalHost;
    options.port = quint16(qEnvironmentVariableIntValue("TILL_PEER_PORT"));
    options.wsServer = &channel;
    options.imagesFolder = QDir(folder).filePath(QStringLiteral("images"));
    LocalServer server(options);

    Async::unawaited(
        [](bool fresh, QString seedFile, LocalServer* server) -> QCoro::Task<> {
            if (fresh && !seedFile.isEmpty()) {
                QFile f(seedFile);
                if (f.open(QIODevice::ReadOnly))
                    co_await seedPeer(json::parse(f.readAll()));
            }
            co_await server->startImpl();
            std::cout << "READY " << server->port() << std::endl;
        }(fresh, argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString(), &server),
        QStringLiteral("main-till-peer"));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        if (!std::getline(std::cin, line) || line == "quit") {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        if (line == "dump")
            std::cout << json::dump(dumpPeer()).toStdString() << std::endl;
    });
    const int code = app.exec();
    IsarDatabase::instance().close();
    return code;
}
