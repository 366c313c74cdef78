// The terminal's event channel client against the till's real channel (and,
// end to end, the till's real local server): catch-up by event number,
// reconnect pauses, debounced refreshes, presets and the offline queue.

#include "../database/orders/order_store_fixture.h"
#include "../server/server_fixture.h"

#include "core/database/order_database.h"
#include "core/services/offline_queue_service.h"
#include "core/services/order_sync_service.h"
#include "core/services/order_views.h"
#include "core/services/ws_client_service.h"

#include "support/fake_peer_server.h"
#include "support/fresh_till.h"
#include "support/log_capture.h"
#include "support/manual_timers.h"
#include "support/terminal_session_scope.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QWebSocketServer>
#include <QTest>

using namespace std::chrono_literals;
using test::awaitTask;

namespace {

// A port P such that P and P + 1 are both free (the shared chooser).
quint16 freePortPair()
{
    const quint16 port = test::freePortPair();
    if (port == 0)
        ADD_FAILURE() << "no free pair of loopback ports";
    return port;
}

// The terminal's order set as the refresh sees it: lines per place, and
// which places hold a saved order.
class RecordingViews : public OrderViews {
public:
    void invalidateViews(bool) override { ++invalidations; }
    void invalidatePlace(const QString&) override {}
    QStringList orderSetPlaces() const override { return lines.keys(); }
    bool isPlaceSaved(const QString& place) const override { return saved.contains(place); }
    void clearPlace(const QString& place) override
    {
        lines.remove(place);
        saved.remove(place);
    }
    void applyOrder(const QString& place, const Order& order) override
    {
        QStringList l;
        for (const OrderItem& i : order.products)
            l << QStringLiteral("%1x%2").arg(i.product.id).arg(i.amount);
        lines[place] = l;
        saved.insert(place);
    }

    QMap<QString, QStringList> lines;
    QSet<QString> saved;
    int invalidations = 0;
};

class WsClientTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        server.reset();
        channel.reset();
        port = freePortPair();
        session.setAddress(QString(), port);
        client = std::make_unique<WsClientService>(
            WsClientService::Options{.connectTimeoutMs = 2000, .api = api, .offlineQueue = &queue});
        client->setRefreshHook([this](QStringList places) -> QCoro::Task<> {
            refreshes << places;
            co_return;
        });
    }

    void TearDown() override
    {
        client.reset();
        ServerTest::TearDown();
    }

    // The till's event channel alone, on P + 1 (nothing on P).
    void startChannel(EventLog& log)
    {
        channel = std::make_unique<WsServer>(log, WsServer::Options{QHostAddress::LocalHost, heartbeatMs}, nullptr);
        ASSERT_TRUE(channel->start(port + 1));
    }
    void stopChannel()
    {
        channel.reset();
        QTest::qWait(20);
    }

    void startClient()
    {
        awaitTask(client->start(QStringLiteral("127.0.0.1")));
    }
    // Waits until the client has handled `n` more messages.
    bool handled(QSignalSpy& spy, int n)
    {
        return QTest::qWaitFor([&] { return spy.size() >= n; }, 5000);
    }
    QStringList typesSeen(const QSignalSpy& spy) const
    {
        QStringList out;
        for (const auto& args : spy)
            out << args.at(0).toString();
        return out;
    }

    ManualTimers timers;
    quint16 port = 0;
    TerminalSessionScope session{QString(), 8080, QStringLiteral("4826")};
    ApiBase api{ApiBase::Timeouts{500ms, 500ms}};
    OfflineQueueService queue{api};
    std::unique_ptr<WsClientService> client;
    QList<QStringList> refreshes;
};

} // namespace

TEST_F(WsClientTest, FollowsTheTillsEventNumbersAcrossReconnects)
{
    EventLog till;
    startChannel(till);
    QSignalSpy messages(client.get(), &WsClientService::messageHandled);
    LogCapture log;
    startClient();
    ASSERT_TRUE(client->isConnected());
    ASSERT_TRUE(handled(messages, 1));
    // First connection: the number is taken over and no "sync" is sent.
    EXPECT_EQ(client->lastSeq(), 0);
    for (int i = 1; i <= 40; ++i)
        channel->broadcastOrderEvent(QStringLiteral("o%1").arg(i), "order_updated", QStringLiteral("t1"));
    ASSERT_TRUE(handled(messages, 41));
    EXPECT_EQ(client->lastSeq(), 40);
    EXPECT_TRUE(log.matching("WsServer: unknown message type").isEmpty());

    // The till stays up but the line drops; two events happen meanwhile.
    stopChannel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client->isConnected(); }, 5000));
    till.addEvent("o41", QStringLiteral("t2"), "order_updated");
    till.addEvent("o42", std::nullopt, "order_closed");
    startChannel(till);
    messages.clear();
    timers.advance(1000);
    ASSERT_TRUE(handled(messages, 2));
    // {"type":"sync","lastSeq":40} went out and "missed_events" answered it.
    EXPECT_EQ(typesSeen(messages), (QStringList{"connected", "missed_events"}));
    EXPECT_EQ(log.matching("WsServer: sent 2 missed events").size(), 1);
    EXPECT_EQ(client->lastSeq(), 42);

    // Far behind: 600 events later the till asks for a full refresh.
    stopChannel();
    for (int i = 0; i < 600; ++i)
        till.addEvent("o", QStringLiteral("t3"), "order_updated");
    startChannel(till);
    messages.clear();
    timers.advance(1000);
    ASSERT_TRUE(handled(messages, 2));
    EXPECT_EQ(typesSeen(messages), (QStringList{"connected", "full_refresh_needed"}));
    EXPECT_EQ(client->lastSeq(), 642);

    // The till restarted: its numbers begin again; no "sync", the number follows.
    stopChannel();
    EventLog restarted;
    restarted.addEvent("n1", QStringLiteral("t1"), "order_created");
    restarted.addEvent("n2", QStringLiteral("t1"), "order_updated");
    restarted.addEvent("n3", QStringLiteral("t1"), "order_updated");
    startChannel(restarted);
    messages.clear();
    log.clear();
    timers.advance(1000);
    ASSERT_TRUE(handled(messages, 1));
    QTest::qWait(50);
    EXPECT_EQ(typesSeen(messages), (QStringList{"connected"}));
    EXPECT_EQ(client->lastSeq(), 3);
    EXPECT_TRUE(log.matching("WsServer: sent").isEmpty());

    // An older event does not move the number back.
    messages.clear();
    restarted.addEvent("x", std::nullopt, "order_updated"); // 4
    channel->broadcastOrderEvent("o", "order_updated", QStringLiteral("t1")); // 5
    ASSERT_TRUE(handled(messages, 1));
    EXPECT_EQ(client->lastSeq(), 5);
}

TEST_F(WsClientTest, RefreshesThePlacesOfABurstOnce)
{
    EventLog till;
    startChannel(till);
    QSignalSpy messages(client.get(), &WsClientService::messageHandled);
    startClient();
    ASSERT_TRUE(handled(messages, 1));
    timers.advance(250); // the refresh of "connected": all places
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshes.size() == 1; }, 30000));
    EXPECT_EQ(refreshes.takeFirst(), QStringList());

    channel->broadcastOrderEvent("o1", "order_updated", QStringLiteral("A"));
    ASSERT_TRUE(handled(messages, 2));
    timers.advance(50);
    channel->broadcastOrderEvent("o2", "order_updated", QStringLiteral("B"));
    ASSERT_TRUE(handled(messages, 3));
    timers.advance(50);
    channel->broadcastOrderEvent("o1", "order_closed", QStringLiteral("A"));
    // The first-version routes name no place.
    channel->broadcastOrderEvent("", "order_created", std::nullopt);
    ASSERT_TRUE(handled(messages, 5));
    timers.advance(249);
    QCoreApplication::processEvents();
    EXPECT_TRUE(refreshes.isEmpty());
    timers.advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshes.size() == 1; }, 30000));
    EXPECT_EQ(refreshes.first(), (QStringList{"A", "B"}));

    // "ping" is answered: the heartbeat keeps the terminal over two ticks.
    timers.advance(heartbeatMs);
    ASSERT_TRUE(handled(messages, 6));
    QTest::qWait(50);
    timers.advance(heartbeatMs);
    QTest::qWait(50);
    EXPECT_EQ(channel->clientCount(), 1);
    EXPECT_TRUE(client->isConnected());
}

TEST_F(WsClientTest, ReconnectsAfterOneTwoFourEightThenFifteenSecondsToPortPlusOne)
{
    LogCapture log;
    startClient(); // nothing listens yet
    QStringList delays;
    const QList<int> waits{1, 2, 4, 8, 15, 15};
    for (int wait : waits) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.matching("WsClient: reconnecting in").size() > delays.size(); }, 5000));
        delays << log.matching("WsClient: reconnecting in").last();
        const int attempts = log.matching("WsClient: connecting to").size();
        timers.advance(wait * 1000 - 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(log.matching("WsClient: connecting to").size(), attempts) << "too early after " << wait;
        timers.advance(1);
    }
    EXPECT_EQ(delays, (QStringList{"WsClient: reconnecting in 1s (attempt 1)", "WsClient: reconnecting in 2s (attempt 2)",
                                   "WsClient: reconnecting in 4s (attempt 3)", "WsClient: reconnecting in 8s (attempt 4)",
                                   "WsClient: reconnecting in 15s (attempt 5)", "WsClient: reconnecting in 15s (attempt 6)"}));
    EXPECT_EQ(log.matching("WsClient: connecting to").first(),
              QStringLiteral("WsClient: connecting to ws://127.0.0.1:%1 ...").arg(port + 1));

    // The till comes up: the pending attempt connects, and a later loss
    // starts again at one second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.matching("WsClient: reconnecting in").size() == 7; }, 5000));
    EventLog till;
    startChannel(till);
    timers.advance(15000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->isConnected(); }, 5000));
    EXPECT_EQ(client->reconnectAttempts(), 0);
    stopChannel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.matching("WsClient: reconnecting in").size() == 8; }, 5000));
    EXPECT_EQ(log.matching("WsClient: reconnecting in").last(), "WsClient: reconnecting in 1s (attempt 1)");
}

TEST_F(WsClientTest, RestartSwitchesAtOnceWithoutAReconnectFromTheOldLine)
{
    EventLog till;
    startChannel(till);
    LogCapture log;
    startClient();
    ASSERT_TRUE(client->isConnected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->clientCount() == 1; }, 30000));
    awaitTask(client->restart(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(client->isConnected());
    // The old line's end reaches the channel when the loop gets to it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return channel->clientCount() == 1; }, 5000)) << channel->clientCount();
    EXPECT_EQ(log.matching("WsClient: connecting to").size(), 2);
    EXPECT_TRUE(log.matching("WsClient: reconnecting").isEmpty());
    timers.advance(60000);
    QTest::qWait(50);
    EXPECT_EQ(log.matching("WsClient: connecting to").size(), 2);
}

TEST_F(WsClientTest, CopiesTheTillsPresetsOnConnect)
{
    FakePeerServer tillHttp;
    session.setAddress(QString(), tillHttp.port());
    port = tillHttp.port();
    EventLog till;
    channel = std::make_unique<WsServer>(till, WsServer::Options{QHostAddress::LocalHost, heartbeatMs}, nullptr);
    if (!channel->start(port + 1)) {
        GTEST_SKIP() << "the port after the fake till's is taken";
    }
    saveSettings([](AppModel& m) {
        m.itemComments = {"no ice"};
        m.freeTableColor = "00FF00";
    });
    tillHttp.enqueue("GET", "/api/v2/presets",
                     FakePeerServer::Answer::text(R"({"cancelReasons":["Mijoz ketdi","Xato"],"busyTableColor":"FF0000"})",
                                                  200, "text/plain"));
    QSignalSpy synced(client.get(), &WsClientService::presetsSynced);
    startClient();
    ASSERT_TRUE(synced.wait(5000));
    const AppModel app = awaitTask(AppStateDatabase().getApp());
    EXPECT_EQ(app.cancelReasons, (QStringList{"Mijoz ketdi", "Xato"}));
    EXPECT_TRUE(app.itemComments.isEmpty());
    EXPECT_EQ(app.freeTableColor, QStringLiteral("00FF00"));
    EXPECT_EQ(app.busyTableColor, QStringLiteral("FF0000"));
    ASSERT_EQ(tillHttp.requestsTo("GET", "/api/v2/presets").size(), 1);
    EXPECT_EQ(tillHttp.requestsTo("GET", "/api/v2/presets")[0].header("pin"), "4826");
}

TEST_F(WsClientTest, QueuedWritesWaitForALoginAndGoWhenSomeoneLogsIn)
{
    FakePeerServer tillHttp;
    tillHttp.setDefaultAnswer(FakePeerServer::Answer::json(Json{{"message", "success"}}));
    session.setAddress(QString(), tillHttp.port());
    port = tillHttp.port();
    EventLog till;
    channel = std::make_unique<WsServer>(till, WsServer::Options{QHostAddress::LocalHost, heartbeatMs}, nullptr);
    if (!channel->start(port + 1))
        GTEST_SKIP() << "the port after the fake till's is taken";
    // A write kept from before the restart; nobody has logged in yet.
    session.setPin(QString());
    awaitTask(queue.enqueue(QStringLiteral(R"({"id":"o1"})"), "POST", "orders"));
    QSignalSpy messages(client.get(), &WsClientService::messageHandled);
    startClient();
    ASSERT_TRUE(handled(messages, 1));
    QTest::qWait(100);
    EXPECT_TRUE(tillHttp.requestsTo("POST", "/api/v2/orders").isEmpty());
    EXPECT_EQ(queue.length(), 1);

    // A waiter logs in: the write goes, with their PIN.
    session.setPin(QStringLiteral("4826"));
    TerminalLogins::notifyLoggedIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.isEmpty(); }, 5000));
    ASSERT_EQ(tillHttp.requestsTo("POST", "/api/v2/orders").size(), 1);
    EXPECT_EQ(tillHttp.requestsTo("POST", "/api/v2/orders")[0].header("pin"), "4826");
}

// ---- end to end: the till's real server and a terminal --------------------------

namespace {

class TerminalLiveSyncTest : public WsClientTest {
protected:
    void SetUp() override
    {
        WsClientTest::SetUp();
        OrderPrinting::setInstance(&printing);
        TelegramBotService::instance().setSink([](const QString&) {});
        // The terminal's waiter may take saved lines out (its queued delete).
        saveSettings([](AppModel& m) { m.canWaiterDecrease = true; });
        addEmployee(QStringLiteral("Ali"), QStringLiteral("4826"));
        storeProduct("tea", "Tea");
        storeProduct("cake", "Cake");
        // The terminal's store fixes the till's address on first use; the
        // process then goes back to being the till that serves it.
        session.setAddress(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(awaitTask(terminal.connectionStatus()));
        session.setAddress(QString(), port);
        client->setRefreshHook([this](QStringList places) -> QCoro::Task<> {
            refreshes << places;
            co_await OrderViewRefresh::refreshPlaces(places, OrderViewRefresh::Side::terminal, views,
                                                     [this](QString place) { return terminal.getPlaceOrder(place); });
        });
        OrderSyncService::instance().setRefreshDelayMs(-1);
        startTill();
    }

    void TearDown() override
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
        OrderSyncService::instance().setRefreshHook({});
        stopTill();
        TelegramBotService::instance().setSink({});
        OrderPrinting::setInstance(nullptr);
        WsClientTest::TearDown();
    }

    void startTill()
    {
        eventLogs.push_back(std::make_unique<EventLog>());
        channel = std::make_unique<WsServer>(*eventLogs.back(), WsServer::Options{QHostAddress::LocalHost, heartbeatMs},
                                             nullptr);
        ServerOptions options;
        options.address = QHostAddress::LocalHost;
        options.imagesFolder = imagesFolder();
        options.port = port;
        options.wsServer = channel.get();
        server = std::make_unique<LocalServer>(options);
        start();
        ASSERT_TRUE(channel->isRunning());
    }
    void stopTill()
    {
        server.reset();
        channel.reset();
        QTest::qWait(20);
    }

    void storeProduct(const QString& id, const QString& name)
    {
        Product p;
        p.id = id;
        p.name = name;
        p.price = 100;
        p.amount = 50;
        awaitTask(ProductDatabase().set(p));
    }
    Order orderFor(const QString& place, const QList<std::pair<QString, double>>& lines)
    {
        Order o;
        o.place.id = place;
        o.place.name = place;
        o.status = QStringLiteral("opened");
        o.createdDate = o.updatedDate = DateTime::now().toIso8601();
        for (const auto& [id, amount] : lines) {
            OrderItem i;
            i.product = *awaitTask(ProductDatabase().getProductById(id));
            i.amount = amount;
            i.placeId = place;
            o.products << i;
        }
        return o;
    }
    // The till's open orders as the terminal's views show them.
    QMap<QString, QStringList> tillOpenOrders()
    {
        QMap<QString, QStringList> out;
        for (const QString& place : {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")}) {
            const std::optional<Order> o = awaitTask(OrderDatabase().getPlaceOrder(place));
            if (!o)
                continue;
            QStringList l;
            for (const OrderItem& i : o->products)
                l << QStringLiteral("%1x%2").arg(i.product.id).arg(i.amount);
            out[place] = l;
        }
        return out;
    }
    // Runs the debounced refresh and waits for it.
    void refreshNow()
    {
        QSignalSpy done(client.get(), &WsClientService::refreshed);
        timers.advance(250);
        ASSERT_TRUE(!done.isEmpty() || done.wait(5000));
    }

    OrderDatabase terminal{api, &queue};
    std::shared_ptr<RecordingViews> views = std::make_shared<RecordingViews>();
    RecordingPrinting printing;
    std::vector<std::unique_ptr<EventLog>> eventLogs;
};

} // namespace

TEST_F(TerminalLiveSyncTest, TheTillsNotificationReachesTheTerminal)
{
    QSignalSpy messages(client.get(), &WsClientService::messageHandled);
    startClient();
    ASSERT_TRUE(handled(messages, 1));
    refreshNow();

    // A write on the till itself.
    Order o = orderFor("t3", {{"tea", 2}});
    awaitTask(OrderDatabase().setPlaceOrder(o, std::nullopt, "t3"));
    ASSERT_TRUE(handled(messages, 2));
    EXPECT_EQ(typesSeen(messages).last(), "order_event");
    refreshNow();
    EXPECT_EQ(refreshes.last(), QStringList{"t3"});
    EXPECT_EQ(views->lines.value("t3"), QStringList{"teax2"});
}

TEST_F(TerminalLiveSyncTest, ATerminalThatLosesTheTillEndsWithTheTillsOpenOrders)
{
    QSignalSpy messages(client.get(), &WsClientService::messageHandled);
    startClient();
    ASSERT_TRUE(handled(messages, 1));
    refreshNow();

    // The terminal opens two tables through the till.
    Order t1 = orderFor("t1", {{"tea", 1}});
    awaitTask(terminal.setPlaceOrder(t1, std::nullopt, "t1"));
    Order t2 = orderFor("t2", {{"cake", 1}});
    awaitTask(terminal.setPlaceOrder(t2, std::nullopt, "t2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.size() >= 5; }, 5000)); // two events per write
    refreshNow();
    EXPECT_EQ(views->lines, tillOpenOrders());
    EXPECT_EQ(views->lines.size(), 2);

    // The till goes away.
    stopTill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client->isConnected(); }, 5000));
    // A write without an answer fails to its caller and is not queued.
    Order t3 = orderFor("t3", {{"tea", 3}});
    EXPECT_THROW(awaitTask(terminal.setPlaceOrder(t3, std::nullopt, "t3")), RemoteWriteError);
    EXPECT_TRUE(queue.isEmpty());
    // A write whose request raised inside the client waits for the line.
    queue.enqueue(std::nullopt, QStringLiteral("DELETE"), QStringLiteral("order/t1"));
    timers.advance(1000); // an attempt while the till is still away
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->reconnectAttempts() == 2; }, 5000));

    // The till is back (a new start: its event numbers begin again).
    startTill();
    messages.clear();
    timers.advance(2000);
    ASSERT_TRUE(handled(messages, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.isEmpty(); }, 5000));
    QTest::qWait(100);
    refreshNow();
    // The user takes the failed order again.
    awaitTask(terminal.setPlaceOrder(t3, std::nullopt, "t3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.size() >= 3; }, 5000));
    refreshNow();
    // The replayed delete ran once; nothing was lost or doubled.
    const QMap<QString, QStringList> till = tillOpenOrders();
    EXPECT_EQ(till, (QMap<QString, QStringList>{{"t2", {"cakex1"}}, {"t3", {"teax3"}}}));
    EXPECT_EQ(views->lines, till);
    // And the stock moved once per line taken.
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(WsClientTest, DropsMalformedMessagesAndKeepsTheLine)
{
    // A till that speaks badly: a raw channel on P + 1.
    QWebSocketServer raw(QStringLiteral("till"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost, port + 1));
    QPointer<QWebSocket> peer;
    QObject::connect(&raw, &QWebSocketServer::newConnection, [&] { peer = raw.nextPendingConnection(); });
    QSignalSpy messages(client.get(), &WsClientService::messageHandled);
    LogCapture log;
    startClient();
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer != nullptr; }, 5000));
    const QStringList frames{R"({"type":"connected","seq":7})", "not json", R"(["connected"])", R"({"seq":3})",
                             R"({"type":"order_event","event":{"seq":"9"}})", R"({"type":"sync_complete","seq":1.5})",
                             R"({"type":"something_new"})", R"({"type":"ping"})"};
    QStringList pongs;
    QObject::connect(peer, &QWebSocket::textMessageReceived, [&](const QString& t) { pongs << t; });
    for (const QString& f : frames)
        peer->sendTextMessage(f);
    ASSERT_TRUE(handled(messages, frames.size()));
    EXPECT_EQ(log.matching("WsClient: message parse error: ").size(), 5);
    EXPECT_EQ(client->lastSeq(), 7);
    EXPECT_TRUE(client->isConnected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pongs.isEmpty(); }, 30000));
    EXPECT_EQ(pongs, QStringList{R"({"type":"pong"})"});
}
