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
//  - BM_ProductPage_Till: a terminal's page of 20 products
//    (GET "/api/v2/products/list") of a 20,000-product catalogue while
//    another client reads the whole list (GET "/api/v2/products") again and
//    again; "max_gap_ms" is the longest pause of the loop meanwhile.
//  - BM_ProductPage_Baseline: a bare QHttpServer answering the same page's
//    bytes, with the same full-list reader beside it.
//
// The clients come from several loopback addresses (127.0.0.2 and on), as
// terminals do from their own devices, so that no bound per address stops
// them; a bench whose clients cannot connect fails at once with the reason.

#include "bench_support.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "core/model/product_models/product_model.h"
#include "core/database/order_database.h"
#include "server/services/event_log.h"
#include "server/services/ws_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using bench::run;
using bench::spinUntil;
using bench::tenLineOrder;

// The loopback address of client `i`: eight clients share one, from
// 127.0.0.2 on.
QHostAddress clientAddress(int i)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i / 8));
}

// A socket of client `i`, bound to its own loopback address and connecting.
std::unique_ptr<QTcpSocket> clientSocket(int i, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(clientAddress(i));
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket;
}

// N keep-alive HTTP/1.1 connections, each with one GET in flight.
class HttpClients {
public:
    HttpClients(quint16 port, int count, QByteArray request) : _request(std::move(request))
    {
        int connected = 0;
        int lost = 0;
        for (int i = 0; i < count; ++i) {
            auto socket = clientSocket(i, port);
            QObject::connect(socket.get(), &QTcpSocket::connected, [&connected] { ++connected; });
            QObject::connect(socket.get(), &QTcpSocket::disconnected, [&lost] { ++lost; });
            QObject::connect(socket.get(), &QTcpSocket::readyRead, [this, s = socket.get(), i] { onRead(i, s); });
            _buffers.emplace_back();
            _sockets.push_back(std::move(socket));
        }
        // The server accepts while the loop runs; a connection it closes at
        // once was refused.
        _ready = spinUntil([&] { return connected == count; }) && lost == 0
                 && (spinUntil([] { return false; }, 50), lost == 0);
        for (auto& s : _sockets) {
            QObject::disconnect(s.get(), &QTcpSocket::connected, nullptr, nullptr);
            QObject::disconnect(s.get(), &QTcpSocket::disconnected, nullptr, nullptr);
        }
        if (!_ready)
            _why = QStringLiteral("%1 of %2 connections were made, %3 closed by the server").arg(connected).arg(count).arg(lost);
    }

    bool ready() const { return _ready; }
    const QString& why() const { return _why; }

    // Sends one request on every connection and waits for every answer;
    // false when they did not all come.
    bool roundTrip()
    {
        _pending = int(_sockets.size());
        for (auto& s : _sockets)
            s->write(_request);
        return spinUntil([this] { return _pending == 0; });
    }

    qint64 failures() const { return _failures; }
    // From now on every connection asks again as soon as its answer came.
    void keepAsking()
    {
        _repeat = true;
        for (auto& s : _sockets)
            s->write(_request);
    }
    qint64 answers() const { return _answers; }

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
        ++_answers;
        if (_repeat)
            socket->write(_request);
    }

    QByteArray _request;
    std::vector<std::unique_ptr<QTcpSocket>> _sockets;
    std::vector<QByteArray> _buffers;
    int _pending = 0;
    qint64 _failures = 0;
    bool _ready = false;
    bool _repeat = false;
    qint64 _answers = 0;
    QString _why;
};

// Fails the run at once with the reason when the clients could not connect.
bool clientsReady(benchmark::State& state, bool ready, const QString& why)
{
    if (!ready)
        state.SkipWithError(("the clients could not connect: " + why).toStdString().c_str());
    return ready;
}

const QByteArray kGet = "GET /api/v2/order/table-1 HTTP/1.1\r\nHost: 127.0.0.1\r\npin: 9999\r\n"
                        "Connection: keep-alive\r\n\r\n";

// The till's stores on real files with one open order, and the server.
struct TillFixture : bench::ServedTill {
    QByteArray answer;

    TillFixture()
    {
        run([]() -> QCoro::Task<> {
            co_await setTillPin(QStringLiteral("9999"));
            Order order = tenLineOrder();
            const QString place = order.place.id;
            const std::optional<QString> message;
            OrderDatabase store;
            co_await store.setPlaceOrder(order, message, place);
        }());
        spinUntil([] { return OrderDatabase::runningFollowUps() == 0; });
        answer = json::dump(Order::fromIsar(*OrderDatabase().getPlaceOrderIsar(QStringLiteral("table-1"))).toJson());
        serve();
    }
};

void BM_OrderGet_Till(benchmark::State& state)
{
    TillFixture till;
    HttpClients clients(till.server->port(), int(state.range(0)), kGet);
    if (!clientsReady(state, clients.ready(), clients.why()))
        return;
    clients.roundTrip(); // the PIN is checked once by its hash, then remembered
    for (auto _ : state) {
        if (!clients.roundTrip()) {
            state.SkipWithError("an answer did not come within 30 s");
            break;
        }
    }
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
    if (!clientsReady(state, clients.ready(), clients.why()))
        return;
    clients.roundTrip();
    for (auto _ : state) {
        if (!clients.roundTrip()) {
            state.SkipWithError("an answer did not come within 30 s");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["failures"] = double(clients.failures());
}

constexpr int kWsClients = 50;

// 50 WebSocket clients, each from its client address, that count the text
// frames they get (the server's frames are small and unmasked).
struct WsClients {
    std::vector<QByteArray> buffers;
    qint64 received = 0;
    int open = 0;
    int lost = 0;
    bool ready = false;
    QString why;
    // Last: they go first, while what their signals touch is still there.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;

    explicit WsClients(quint16 port)
    {
        for (int i = 0; i < kWsClients; ++i) {
            auto s = clientSocket(i, port);
            QTcpSocket* socket = s.get();
            buffers.emplace_back();
            QObject::connect(socket, &QTcpSocket::connected, [socket] {
                socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
            });
            QObject::connect(socket, &QTcpSocket::disconnected, [this] { ++lost; });
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, i] {
                QByteArray& b = buffers[size_t(i)];
                const bool upgraded = b.startsWith("HTTP/1.1 101") && b.contains("\r\n\r\n");
                b += socket->readAll();
                if (!upgraded) {
                    const qsizetype end = b.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    if (!b.startsWith("HTTP/1.1 101"))
                        return;
                    ++open;
                    b = "HTTP/1.1 101\r\n\r\n" + b.mid(end + 4);
                }
                countFrames(b);
            });
            sockets.push_back(std::move(s));
        }
        ready = spinUntil([&] { return open == kWsClients || lost > 0; }) && open == kWsClients;
        if (!ready)
            why = QStringLiteral("%1 of %2 WebSocket clients connected, %3 closed by the server").arg(open).arg(kWsClients).arg(lost);
    }
    // Takes the whole frames off the buffer (after its kept head line).
    void countFrames(QByteArray& b)
    {
        const qsizetype head = qsizetype(sizeof("HTTP/1.1 101\r\n\r\n") - 1);
        qsizetype at = head;
        while (b.size() - at >= 2) {
            qint64 length = quint8(b[at + 1]) & 0x7F;
            qsizetype start = at + 2;
            if (length == 126) {
                if (b.size() - at < 4)
                    break;
                length = (qint64(quint8(b[at + 2])) << 8) | quint8(b[at + 3]);
                start = at + 4;
            } else if (length == 127) {
                if (b.size() - at < 10)
                    break;
                length = 0;
                for (int k = 0; k < 8; ++k)
                    length = (length << 8) | quint8(b[at + 2 + k]);
                start = at + 10;
            }
            if (b.size() < start + length)
                break;
            if ((quint8(b[at]) & 0x0F) == 0x1)
                ++received;
            at = start + length;
        }
        b.remove(head, at - head);
    }
    // Waits until the clients have `target` messages in all.
    bool waitFor(qint64 target) { return spinUntil([&] { return received >= target; }); }
};

void BM_OrderEvent_Till(benchmark::State& state)
{
    EventLog log;
    WsServer server(log, WsServer::Options{QHostAddress::LocalHost, 600000});
    server.start(0);
    WsClients clients(server.port());
    if (!clientsReady(state, clients.ready, clients.why))
        return;
    // Each client first gets its "connected" greeting.
    if (!clients.waitFor(kWsClients)) {
        state.SkipWithError("the greetings did not come");
        return;
    }
    qint64 target = clients.received;
    for (auto _ : state) {
        server.broadcastOrderEvent(QStringLiteral("order-1"), QStringLiteral("order_updated"), QStringLiteral("table-1"));
        target += kWsClients;
        if (!clients.waitFor(target)) {
            state.SkipWithError("an event did not reach every client within 30 s");
            break;
        }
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
    if (!clientsReady(state, clients.ready && spinUntil([&] { return peers.size() == std::size_t(kWsClients); }),
                      clients.why))
        return;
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
        if (!clients.waitFor(target)) {
            state.SkipWithError("a message did not reach every client within 30 s");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kWsClients);
}

constexpr int kCatalogue = 20'000;

const QByteArray kPage = "GET /api/v2/products/list?page=500&limit=20 HTTP/1.1\r\nHost: 127.0.0.1\r\npin: 9999\r\n"
                         "Connection: keep-alive\r\n\r\n";
const QByteArray kFullList = "GET /api/v2/products HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";

// Product `i` of the catalogue; the ids sort as the numbers do.
Product catalogueProduct(int i)
{
    Product p;
    p.id = QStringLiteral("product-%1").arg(i, 5, 10, QLatin1Char('0'));
    p.name = QStringLiteral("Product number %1").arg(i);
    p.description = QStringLiteral("A product of the catalogue, number %1").arg(i);
    p.price = 1000 + i;
    p.barcode = QStringLiteral("4780000%1").arg(i, 6, 10, QLatin1Char('0'));
    return p;
}

// A catalogue of 20,000 products in the product box, and the server.
struct CatalogueFixture : bench::ServedTill {

    CatalogueFixture()
    {
        run([]() -> QCoro::Task<> {
            co_await setTillPin(QStringLiteral("9999"));
            QList<std::pair<BoxKey, Json>> products;
            for (int i = 0; i < kCatalogue; ++i) {
                const Product p = catalogueProduct(i);
                products.append({BoxKey(p.id), p.toJson()});
            }
            auto box = co_await AppDatabase::openBox(QStringLiteral("products"));
            co_await box->putAllJson(std::move(products));
        }());
        serve();
    }
};

// The longest gap between two ticks of a 5 ms timer on the loop, from its
// making on.
struct LoopGapMeter {
    qint64 maxGap = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    LoopGapMeter()
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [this] { maxGap = std::max(maxGap, sinceTick.restart() - 5); });
        sinceTick.start();
        ticker.start();
    }
};

// Pages of 20 from one client while another reads the whole list again and
// again, against `port`.
void measurePages(benchmark::State& state, quint16 port)
{
    HttpClients reader(port, 1, kFullList);
    HttpClients pages(port, 1, kPage);
    if (!clientsReady(state, reader.ready() && pages.ready(), reader.why() + pages.why()))
        return;
    // Warm: the PIN remembered, the list read once.
    if (!pages.roundTrip() || !reader.roundTrip()) {
        state.SkipWithError("the first answers did not come within 30 s");
        return;
    }
    reader.keepAsking();
    LoopGapMeter meter;
    for (auto _ : state) {
        if (!pages.roundTrip()) {
            state.SkipWithError("a page did not come within 30 s");
            break;
        }
    }
    state.counters["max_gap_ms"] = double(meter.maxGap);
    state.counters["full_lists"] = double(reader.answers());
    state.counters["failures"] = double(pages.failures() + reader.failures());
}

void BM_ProductPage_Till(benchmark::State& state)
{
    CatalogueFixture till;
    measurePages(state, till.server->port());
}

void BM_ProductPage_Baseline(benchmark::State& state)
{
    // The same bytes the till answers: each product read and written again
    // through the product record, in key order.
    Json all = Json::array();
    Json page = Json::array();
    for (int i = 0; i < kCatalogue; ++i) {
        const Json p = Product::fromJson(catalogueProduct(i).toJson()).toJson();
        all.push_back(p);
        if (i >= 20 * 499 && i < 20 * 500)
            page.push_back(p);
    }
    const QByteArray fullBytes = json::dump(all);
    const QByteArray pageBytes = json::dump(page);
    QHttpServer server;
    server.route("/api/v2/products/list", [pageBytes] { return QHttpServerResponse("application/json", pageBytes); });
    server.route("/api/v2/products", [fullBytes] { return QHttpServerResponse("application/json", fullBytes); });
    auto* tcp = new QTcpServer(&server);
    tcp->listen(QHostAddress::LocalHost, 0);
    server.bind(tcp);
    measurePages(state, tcp->serverPort());
}

} // namespace

BENCHMARK(BM_OrderGet_Till)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderGet_Baseline)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderEvent_Till)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderEvent_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProductPage_Till)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProductPage_Baseline)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runAll(argc, argv);
}
