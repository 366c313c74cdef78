// The local server against bare Qt servers answering the same bytes:
//
//  - BM_OrderGet_Till/N: a terminal's GET "/api/v2/order/<place>" of a
//    10-line open order through the whole server (middleware, the "pin"
//    check, the router, the order store on real files) over N keep-alive
//    loopback connections, one request in flight on each.
//  - BM_OrderGet_Baseline/N: a bare QHttpServer route that answers the same
//    JSON bytes, over the same N connections.
//    Goal: the till at 50 % or more of the baseline's rate.
//  - BM_OrderEvent_Till: one order event through the event channel
//    (numbered, logged, sent) until each of 50 WebSocket clients has it.
//  - BM_OrderEvent_Baseline: a bare QWebSocketServer sending the same text
//    to its 50 clients.
//    Goal: within 2x.

#include "bench_support.h"

#include "core/database/app_state_database.h"
#include "core/database/order_database.h"
#include "core/network/terminal_session.h"
#include "core/services/order_sync_service.h"
#include "server/services/event_log.h"
#include "server/services/ws_server.h"
#include "server/start.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using bench::run;
using bench::tenLineOrder;

// Spins the loop until `done` holds.
template <typename F>
void spinUntil(F done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// N keep-alive HTTP/1.1 connections, each with one GET in flight.
class HttpClients {
public:
    HttpClients(quint16 port, int count, QByteArray request) : _request(std::move(request))
    {
        int connected = 0;
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QObject::connect(socket.get(), &QTcpSocket::connected, [&connected] { ++connected; });
            QObject::connect(socket.get(), &QTcpSocket::readyRead, [this, s = socket.get(), i] { onRead(i, s); });
            socket->connectToHost(QHostAddress::LocalHost, port);
            _buffers.emplace_back();
            _sockets.push_back(std::move(socket));
        }
        // The server accepts while the loop runs.
        spinUntil([&] { return connected == count; });
        for (auto& s : _sockets)
            QObject::disconnect(s.get(), &QTcpSocket::connected, nullptr, nullptr);
    }

    // Sends one request on every connection and waits for every answer.
    void roundTrip()
    {
        _pending = int(_sockets.size());
        for (auto& s : _sockets)
            s->write(_request);
        spinUntil([this] { return _pending == 0; });
    }

    qint64 failures() const { return _failures; }

private:
    void onRead(int i, QTcpSocket* socket)
    {
        QByteArray& buffer = _buffers[i];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QByteArray head = buffer.left(headerEnd).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qsizetype lineEnd = head.indexOf("\r\n", at);
        const qint64 length = head.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15).trimmed().toLongLong();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        if (!head.startsWith("http/1.1 200"))
            ++_failures;
        buffer.remove(0, headerEnd + 4 + length);
        --_pending;
    }

    QByteArray _request;
    std::vector<std::unique_ptr<QTcpSocket>> _sockets;
    std::vector<QByteArray> _buffers;
    int _pending = 0;
    qint64 _failures = 0;
};

const QByteArray kGet = "GET /api/v2/order/table-1 HTTP/1.1\r\nHost: 127.0.0.1\r\npin: 9999\r\n"
                        "Connection: keep-alive\r\n\r\n";

// The till's stores on real files with one open order, and the server.
struct TillFixture {
    bench::DataFolder data;
    EventLog log;
    std::unique_ptr<WsServer> channel;
    std::unique_ptr<LocalServer> server;
    QByteArray answer;

    TillFixture()
    {
        run([]() -> QCoro::Task<> {
            AppModel m = co_await AppStateDatabase().getApp();
            m.pincode = QStringLiteral("9999");
            co_await AppStateDatabase().updateApp(m);
            Order order = tenLineOrder();
            const QString place = order.place.id;
            const std::optional<QString> message;
            OrderDatabase store;
            co_await store.setPlaceOrder(order, message, place);
        }());
        spinUntil([] { return OrderDatabase::runningFollowUps() == 0; });
        answer = json::dump(Order::fromIsar(*OrderDatabase().getPlaceOrderIsar(QStringLiteral("table-1"))).toJson());
        // As at start-up: the stores and the server ask the settings
        // whether this device is a terminal.
        TerminalSession::setAddressSource([] { return AppStateDatabase::terminalAddress(); });
        channel = std::make_unique<WsServer>(log, WsServer::Options{QHostAddress::LocalHost, 60000});
        ServerOptions options;
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        options.wsServer = channel.get();
        options.imagesFolder = data.path();
        server = std::make_unique<LocalServer>(options);
        run(server->startImpl());
    }
    ~TillFixture()
    {
        server.reset();
        channel.reset();
        OrderSyncService::instance().setBroadcaster({});
        TerminalSession::setAddressSource({});
    }
};

void BM_OrderGet_Till(benchmark::State& state)
{
    TillFixture till;
    HttpClients clients(till.server->port(), int(state.range(0)), kGet);
    clients.roundTrip(); // the PIN is checked once by its hash, then remembered
    for (auto _ : state)
        clients.roundTrip();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["failures"] = double(clients.failures());
}

void BM_OrderGet_Baseline(benchmark::State& state)
{
    // The same bytes the till answers.
    QByteArray answer;
    {
        TillFixture till;
        answer = till.answer;
    }
    QHttpServer server;
    server.route("/api/v2/order/<arg>", [answer](const QString&) {
        return QHttpServerResponse("application/json", answer);
    });
    auto* tcp = new QTcpServer(&server);
    tcp->listen(QHostAddress::LocalHost, 0);
    server.bind(tcp);
    HttpClients clients(tcp->serverPort(), int(state.range(0)), kGet);
    clients.roundTrip();
    for (auto _ : state)
        clients.roundTrip();
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["failures"] = double(clients.failures());
}

constexpr int kWsClients = 50;

// 50 connected WebSocket clients that count the text messages they get.
struct WsClients {
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    qint64 received = 0;

    explicit WsClients(quint16 port)
    {
        int open = 0;
        for (int i = 0; i < kWsClients; ++i) {
            auto s = std::make_unique<QWebSocket>();
            QObject::connect(s.get(), &QWebSocket::connected, [&open] { ++open; });
            QObject::connect(s.get(), &QWebSocket::textMessageReceived, [this](const QString&) { ++received; });
            s->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
            sockets.push_back(std::move(s));
        }
        spinUntil([&] { return open == kWsClients; });
    }
    // Waits until every client has `count` more messages.
    void waitFor(qint64 target) { spinUntil([&] { return received >= target; }); }
};

void BM_OrderEvent_Till(benchmark::State& state)
{
    EventLog log;
    WsServer server(log, WsServer::Options{QHostAddress::LocalHost, 600000});
    server.start(0);
    WsClients clients(server.port());
    // Each client first gets its "connected" greeting.
    clients.waitFor(kWsClients);
    qint64 target = clients.received;
    for (auto _ : state) {
        server.broadcastOrderEvent(QStringLiteral("order-1"), QStringLiteral("order_updated"), QStringLiteral("table-1"));
        target += kWsClients;
        clients.waitFor(target);
    }
    state.SetItemsProcessed(state.iterations() * kWsClients);
}

void BM_OrderEvent_Baseline(benchmark::State& state)
{
    QWebSocketServer server(QStringLiteral("bare"), QWebSocketServer::NonSecureMode);
    server.listen(QHostAddress::LocalHost, 0);
    std::vector<QWebSocket*> peers;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket* s = server.nextPendingConnection())
            peers.push_back(s);
    });
    WsClients clients(server.serverPort());
    spinUntil([&] { return peers.size() == std::size_t(kWsClients); });
    // The same text the channel sends for one event.
    SyncEvent event{1, QStringLiteral("order_updated"), QStringLiteral("order-1"), QStringLiteral("table-1"),
                    DateTime::now()};
    Json message = Json::object();
    message["type"] = "order_event";
    message["event"] = event.toJson();
    const QString text = QString::fromUtf8(json::dump(message));
    qint64 target = 0;
    for (auto _ : state) {
        for (QWebSocket* peer : peers)
            peer->sendTextMessage(text);
        target += kWsClients;
        clients.waitFor(target);
    }
    state.SetItemsProcessed(state.iterations() * kWsClients);
}

} // namespace

BENCHMARK(BM_OrderGet_Till)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderGet_Baseline)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderEvent_Till)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderEvent_Baseline)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runAll(argc, argv);
}
