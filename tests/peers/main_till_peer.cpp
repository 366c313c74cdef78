// A main till in a process of its own, for tests that run terminals against
// it over loopback: its stores on real files in the folder given, the local
// server and its event channel on free loopback ports. Nothing is printed.
//
//   till_main_till_peer <data folder> [<seed JSON file>]
//
// The seed file: {"settings": {AppModel keys to set}, "employees": [...],
// "products": [...], "places": [...], "ingredients": [...], "suppliers":
// [...]} in the records' JSON forms; it is read
// only when the folder is new. On stdout the peer writes "READY <port>"
// once serving; on stdin it takes "dump" (answers one line of JSON with
// every stored order and income, the stock of every product, the number
// of sales left half booked, every quantity taken off a saved line and the
// receipts the fiscal page lists for the owner:
// {"orders": [...], "incomes": [...], "stock": {id: amount}, "pendingSales":
// n, "cancellations": [{"productName", "amount", "reason", "employeeName",
// "employeeRole"}], "fiscalListed": [{"orderId", "kind", "state", "amount",
// "lines", "billCleared"}]}),
// "events <n>" (broadcasts n order events on the channel, answers
// "EVENTS <current number>"), "stall" (answers "STALL <ms>": the longest
// time its event loop was held since the last "stall", measured by a 5 ms
// timer, "RSS <kB>" of the process and "PEAK <kB>", the most it held since
// the last "stall", sampled every 100 ms) and "quit".
//
// TILL_PEER_LIMITS may hold a JSON object of limits to use instead of the
// defaults: "headTimeoutMs", "bodyGraceMs", "minBodyBytesPerSecond",
// "idleTimeoutMs", "maxConnectionsPerAddress", "pinMaxFailures",
// "pinWindowMs", "pinTillMaxFailures", "wsHandshakeTimeoutMs", and
// "pinIterations" (the work factor of the PINs it stores; 1000 when not
// given, the till's own 100,000 for measuring).
//
// The seed may also hold "generatedProducts": a count of plain products
// ("product-00000" ...) stored in one write, for large catalogues.

#include "core/database/app_database.h"
#include "core/database/app_state_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/box/box_store.h"
#include "core/database/employee_database.h"
#include "core/database/fiscal_request_database.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/database/supplier_database.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/pending_sale.h"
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
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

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
    if (const Json* list = json::find(seed, "ingredients"))
        for (const Json& g : *list)
            co_await RecipeDatabase().saveIngredient(Ingredient::fromMap(g), std::nullopt, StockBooking::BookedByCaller);
    if (const Json* list = json::find(seed, "suppliers"))
        for (const Json& s : *list)
            co_await SupplierDatabase().save(Supplier::fromJson(s));
    if (const Json* count = json::find(seed, "generatedProducts"); count && count->is_number_integer()) {
        QList<std::pair<BoxKey, Json>> products;
        for (qint64 i = 0; i < count->get<qint64>(); ++i) {
            Product p;
            p.id = QStringLiteral("product-%1").arg(i, 5, 10, QLatin1Char('0'));
            p.name = QStringLiteral("Product number %1").arg(i);
            p.description = QStringLiteral("A product of the catalogue, number %1").arg(i);
            p.price = double(1000 + i);
            p.unlimited = true;
            products.append({BoxKey(p.id), p.toJson()});
        }
        auto box = co_await AppDatabase::openBox(ProductDatabase::kBoxName);
        co_await box->putAllJson(std::move(products));
    }
}

QCoro::Task<> writeDump()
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
    Json stock = Json::object();
    ProductDatabase productStore;
    const QList<Product> products = co_await productStore.get();
    for (const Product& p : products)
        stock[p.id.toStdString()] = p.amount;
    Json cancellations = Json::array();
    for (const OrderCancellationIsar& c : isar.collection<OrderCancellationIsar>().filter().findAll()) {
        cancellations.push_back(Json{{"productName", c.productName.isSet() ? QString(*c.productName) : QString()},
                                     {"amount", c.amount.isSet() ? double(*c.amount) : 0.0},
                                     {"reason", json::orNull(c.reason)},
                                     {"employeeName", c.employeeName.isSet() ? QString(*c.employeeName) : QString()},
                                     {"employeeRole", c.employeeRole.isSet() ? QString(*c.employeeRole) : QString()}});
    }
    // What the fiscal page and the shift's close list for the owner.
    Json fiscalListed = Json::array();
    FiscalRequestDatabase requests(isar);
    for (const FiscalRequestIsar& r : requests.listedForOwner())
        fiscalListed.push_back(Json{{"orderId", QString(*r.orderId)},
                                    {"kind", QString(*r.kind)},
                                    {"state", QString(*r.state)},
                                    {"amount", r.amount},
                                    {"lines", r.lines.value_or(QString())},
                                    {"billCleared", r.billCleared}});
    const Json dump{{"orders", orders},
                    {"incomes", incomes},
                    {"stock", stock},
                    {"pendingSales", isar.collection<PendingSaleIsar>().count()},
                    {"cancellations", cancellations},
                    {"fiscalListed", fiscalListed}};
    std::cout << json::dump(dump).toStdString() << std::endl;
}

// Resident memory of this process, in kB (0 where it cannot be read).
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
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
    SilentPrinting printing;
    OrderPrinting::setInstance(&printing);
    TelegramBotService::instance().setSink([](const QString&) {});

    const QByteArray limitsText = qgetenv("TILL_PEER_LIMITS");
    const Json limits = limitsText.isEmpty() ? Json::object() : json::parse(limitsText);
    const auto limit = [&](const char* key, qint64 def) {
        const Json* v = json::find(limits, key);
        return v && v->is_number_integer() ? v->get<qint64>() : def;
    };
    PinHash::setDefaultIterations(int(limit("pinIterations", 1000)));
    EventLog events;
    WsServer::Options channelOptions{QHostAddress::LocalHost, 5000};
    channelOptions.handshakeTimeoutMs = int(limit("wsHandshakeTimeoutMs", channelOptions.handshakeTimeoutMs));
    WsServer channel(events, channelOptions);
    ServerOptions options;
    options.address = QHostAddress::LocalHost;
    options.limits.headTimeoutMs = int(limit("headTimeoutMs", options.limits.headTimeoutMs));
    options.limits.bodyGraceMs = int(limit("bodyGraceMs", options.limits.bodyGraceMs));
    options.limits.minBodyBytesPerSecond = limit("minBodyBytesPerSecond", options.limits.minBodyBytesPerSecond);
    options.limits.idleTimeoutMs = int(limit("idleTimeoutMs", options.limits.idleTimeoutMs));
    options.limits.maxConnectionsPerAddress =
        int(limit("maxConnectionsPerAddress", options.limits.maxConnectionsPerAddress));
    options.throttle.maxFailures = int(limit("pinMaxFailures", options.throttle.maxFailures));
    options.throttle.windowMs = limit("pinWindowMs", options.throttle.windowMs);
    options.throttle.tillMaxFailures = int(limit("pinTillMaxFailures", options.throttle.tillMaxFailures));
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
            // As the till's start-up: what a kill left of a sale is booked
            // before anything is served.
            OrderDatabase orderStore(IsarDatabase::instance().isar());
            co_await orderStore.finishPendingSales();
            co_await server->startImpl();
            std::cout << "READY " << server->port() << ' ' << server->ws().port() << std::endl;
        }(fresh, argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString(), &server),
        QStringLiteral("main-till-peer"));

    // How long the event loop was held: a 5 ms timer that fires late by
    // that much.
    qint64 longestStallMs = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer stallProbe;
    stallProbe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stallProbe, &QTimer::timeout, &app, [&] {
        longestStallMs = std::max(longestStallMs, sinceTick.restart() - 5);
    });
    stallProbe.start(5);
    // The highest resident memory since the last "stall", sampled every 100 ms.
    qint64 peakKb = residentKb();
    QTimer peakProbe;
    QObject::connect(&peakProbe, &QTimer::timeout, &app, [&] { peakKb = std::max(peakKb, residentKb()); });
    peakProbe.start(100);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        if (!std::getline(std::cin, line) || line == "quit") {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        if (line == "dump")
            Async::unawaited(writeDump(), QStringLiteral("main-till-peer"));
        if (line.rfind("events ", 0) == 0) {
            const int n = std::stoi(line.substr(7));
            for (int i = 0; i < n; ++i)
                channel.broadcastOrderEvent(QStringLiteral("o%1").arg(i), QStringLiteral("order_updated"),
                                            QStringLiteral("t%1").arg(i % 7));
            std::cout << "EVENTS " << events.currentSeq() << std::endl;
        }
        if (line == "stall") {
            const qint64 now = residentKb();
            std::cout << "STALL " << std::exchange(longestStallMs, 0) << " RSS " << now << " PEAK "
                      << std::max(std::exchange(peakKb, now), now) << std::endl;
        }
    });
    const int code = app.exec();
    IsarDatabase::instance().close();
    return code;
}
