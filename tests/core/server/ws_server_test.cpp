// The event channel: greeting, catch-up by event number, broadcast,
// heartbeat, client names and the plain-HTTP refusal.

#include "server_fixture.h"

#include "support/log_capture.h"
#include "support/loopback_socket.h"
#include "support/manual_timers.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <unistd.h>

#include <algorithm>

namespace {

// A terminal's end of the channel that keeps every message it got.
class TestClient {
public:
    explicit TestClient(quint16 port, const QString& path = QStringLiteral("/"))
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& t) { messages.append(json::parse(t)); });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path)));
        waitFor(1);
    }
    // Waits until `n` messages have come.
    bool waitFor(qsizetype n) { return QTest::qWaitFor([&] { return messages.size() >= n; }, 5000); }
    void send(const Json& message) { socket.sendTextMessage(json::dumpString(message)); }
    Json last() const { return messages.isEmpty() ? Json() : messages.last(); }

    QWebSocket socket;
    QList<Json> messages;
};

} // namespace

class WsServerTest : public ServerTest {
protected:
    void startChannel() { ASSERT_TRUE(channel->start(0)); }
};

TEST_F(WsServerTest, ConnectedThenCatchUpAfterSixHundredEvents)
{
    // No heartbeat ping comes between a sync and its answer, however long
    // the run takes on a busy machine.
    ManualTimers timers;
    makeServer();
    startChannel();
    TestClient early(channel->port());
    EXPECT_EQ(early.messages.first(), Json({{"type", "connected"}, {"seq", 0}}));
    early.send({{"type", "sync"}, {"lastSeq", 0}});
    ASSERT_TRUE(early.waitFor(2));
    EXPECT_EQ(early.last(), Json({{"type", "sync_complete"}, {"seq", 0}, {"missedCount", 0}}));

    for (int i = 1; i <= 600; ++i)
        channel->broadcastOrderEvent(QStringLiteral("o%1").arg(i), QStringLiteral("order_updated"),
                                     i % 2 ? std::optional<QString>(QStringLiteral("t1")) : std::nullopt);
    ASSERT_TRUE(early.waitFor(2 + 600));
    EXPECT_EQ(early.messages[2]["type"], "order_event");
    EXPECT_EQ(early.messages[2]["event"]["seq"], 1);
    EXPECT_EQ(early.messages[3]["event"]["placeId"], nullptr);
    EXPECT_EQ(eventLog.size(), 500);
    EXPECT_EQ(eventLog.oldestSeq(), 101);

    TestClient late(channel->port());
    EXPECT_EQ(late.messages.first()["seq"], 600);
    struct Case {
        Json lastSeq;
        const char* type;
    };
    for (const Case& c : {Case{100, "full_refresh_needed"}, Case{101, "missed_events"}, Case{600, "sync_complete"},
                          Case{nullptr, "full_refresh_needed"}, Case{900, "sync_complete"}}) {
        const qsizetype before = late.messages.size();
        late.send({{"type", "sync"}, {"lastSeq", c.lastSeq}});
        ASSERT_TRUE(late.waitFor(before + 1));
        const Json answer = late.last();
        EXPECT_EQ(answer["type"], c.type) << c.lastSeq;
        EXPECT_EQ(answer["seq"], 600);
        if (answer["type"] == "full_refresh_needed") {
            EXPECT_EQ(answer["reason"], "Client is too far behind. Oldest available: 101");
        }
        if (answer["type"] == "missed_events") {
            ASSERT_EQ(answer["events"].size(), 499u);
            EXPECT_EQ(answer["events"][0]["seq"], 102);
            EXPECT_EQ(answer["events"][498]["seq"], 600);
        }
    }
}

TEST_F(WsServerTest, EventJsonForm)
{
    const SyncEvent e{7, QStringLiteral("order_closed"), QStringLiteral("o1"), QStringLiteral("t1"),
                      DateTime::local(2024, 5, 1, 9, 5, 3, 12, 34)};
    EXPECT_EQ(json::dumpString(e.toJson()),
              R"({"seq":7,"type":"order_closed","entityId":"o1","placeId":"t1","timestamp":"2024-05-01T09:05:03.012034"})");
}

TEST_F(WsServerTest, PlainHttpIsRefusedAndUpgradesOnAnyPathAreAccepted)
{
    startChannel();
    const HttpResult plain = httpRequest("GET", QStringLiteral("http://127.0.0.1:%1/").arg(channel->port()));
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.body, "WebSocket upgrade required");
    TestClient any(channel->port(), QStringLiteral("/some/path"));
    EXPECT_EQ(any.messages.first()["type"], "connected");
}

TEST_F(WsServerTest, ClientNamesAreNeverReused)
{
    startChannel();
    {
        TestClient a(channel->port());
        TestClient b(channel->port());
        EXPECT_EQ(channel->clientNames(), QStringList({"client_1", "client_2"}));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return channel->clientCount() == 0; }, 5000));
    TestClient c(channel->port());
    EXPECT_EQ(channel->clientNames(), QStringList({"client_3"}));
}

TEST_F(WsServerTest, HeartbeatDropsClientsThatDoNotAnswer)
{
    ManualTimers timers;
    makeServer(); // the channel's heartbeat now runs on the manual timers
    startChannel();
    TestClient silent(channel->port());
    TestClient answering(channel->port());
    // A pong is sent to every ping.
    QObject::connect(&answering.socket, &QWebSocket::textMessageReceived, [&](const QString& t) {
        if (json::parse(t)["type"] == "ping")
            answering.send({{"type", "pong"}});
    });
    timers.advance(5000); // first tick: both are pinged
    ASSERT_TRUE(silent.waitFor(2));
    EXPECT_EQ(silent.last(), Json({{"type", "ping"}}));
    ASSERT_TRUE(answering.waitFor(2));
    // The pong has reached the channel once the answer to a message sent
    // after it comes back (one socket keeps the order).
    answering.send({{"type", "sync"}, {"lastSeq", 0}});
    ASSERT_TRUE(answering.waitFor(3));
    EXPECT_EQ(answering.last()["type"], "sync_complete");
    timers.advance(5000); // second tick: the silent one is dropped
    EXPECT_EQ(channel->clientNames(), QStringList({"client_2"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return silent.socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
}

TEST_F(WsServerTest, AHeartbeatRoundAndAnOrderEventReachABoundedNumberOfClientsPerTurn)
{
    ManualTimers timers;
    channelOptions.clientsPerTurn = 4;
    makeServer();
    startChannel();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 10; ++i)
        clients.push_back(std::make_unique<TestClient>(channel->port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->clientCount() == 10; }, 5000));
    timers.advance(5000);
    // The tick's own turn pinged one slice; the rest follow turn by turn.
    EXPECT_EQ(channel->heartbeatPending(), 6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->heartbeatPending() == 0; }, 5000));
    for (const auto& c : clients) {
        ASSERT_TRUE(c->waitFor(2));
        EXPECT_EQ(c->last(), Json({{"type", "ping"}}));
    }
    EXPECT_EQ(channel->clientCount(), 10);

    // Two events: each client gets both, in order.
    channel->broadcastOrderEvent(QStringLiteral("o1"), QStringLiteral("order_updated"), QStringLiteral("t1"));
    channel->broadcastOrderEvent(QStringLiteral("o2"), QStringLiteral("order_updated"), QStringLiteral("t1"));
    EXPECT_EQ(channel->broadcastPending(), 16);
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->broadcastPending() == 0; }, 5000));
    for (const auto& c : clients) {
        ASSERT_TRUE(c->waitFor(4));
        EXPECT_EQ(c->messages[2]["event"]["entityId"], "o1");
        EXPECT_EQ(c->messages[3]["event"]["entityId"], "o2");
    }
}

TEST_F(WsServerTest, ClientsDroppedTogetherAreLoggedOnceAndClosedAFewPerTurn)
{
    ManualTimers timers;
    channelOptions.closesPerTurn = 4;
    makeServer();
    startChannel();
    std::vector<std::unique_ptr<TestClient>> silent;
    for (int i = 0; i < 12; ++i)
        silent.push_back(std::make_unique<TestClient>(channel->port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->clientCount() == 12; }, 5000));
    LogCapture log;
    timers.advance(5000); // pinged
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->heartbeatPending() == 0; }, 5000));
    timers.advance(5000); // none answered: all go in this turn
    EXPECT_EQ(channel->clientCount(), 0);
    // Their sockets are closed in later turns, a few each, and give their
    // places back.
    EXPECT_EQ(channel->connectionCount(), 12);
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->connectionCount() == 0; }, 5000));
    for (const auto& c : silent)
        EXPECT_TRUE(QTest::qWaitFor([&] { return c->socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(log.matching("WsServer: client disconnected").isEmpty());
    const QList<QString> lines = log.matching("clients disconnected");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith("WsServer: 12 clients disconnected: client_1, client_2,"))
        << lines.first().toStdString();
    EXPECT_TRUE(lines.first().endsWith(" and 7 more (total: 0)")) << lines.first().toStdString();
}

TEST_F(WsServerTest, ClientsClosingAtOnceAreTakenAFewSocketsPerTurn)
{
    ManualTimers timers;
    channelOptions.socketsPerTurn = 3;
    channelOptions.closesPerTurn = 100;
    makeServer();
    startChannel();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 12; ++i)
        clients.push_back(std::make_unique<TestClient>(channel->port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->clientCount() == 12; }, 5000));
    // All close at once: every server socket is ready in the same wait.
    for (const auto& c : clients)
        c->socket.abort();
    // One turn of the loop per call: each takes only a few of them.
    QList<qsizetype> listed{channel->clientCount()};
    QDeadlineTimer deadline(5000);
    while (listed.last() > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        listed.append(channel->clientCount());
    }
    ASSERT_EQ(listed.last(), 0);
    for (qsizetype i = 1; i < listed.size(); ++i)
        EXPECT_LE(listed[i - 1] - listed[i], 3) << "turn " << i;
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->connectionCount() == 0; }, 5000));

    // The channel goes on serving: a new client is greeted and pinged.
    TestClient late(channel->port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->clientCount() == 1; }, 5000));
    timers.advance(5000);
    ASSERT_TRUE(late.waitFor(2));
    EXPECT_EQ(late.last(), Json({{"type", "ping"}}));
}

TEST_F(WsServerTest, ClientsThatAlwaysSendDoNotKeepTheOthersWaiting)
{
    ManualTimers timers;
    channelOptions.socketsPerTurn = 2;
    makeServer();
    startChannel();
    // Two clients that send far more than a socket is read in a turn; they
    // connect first, so the loop finds them ready first in every turn.
    const QByteArray head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::vector<int> flooders;
    for (int i = 0; i < 2; ++i) {
        const int fd = test::connectFromLoopback("127.0.0.1", channel->port(), 5);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(test::sendAllBytes(fd, head));
        flooders.push_back(fd);
        ASSERT_TRUE(QTest::qWaitFor([&] { return channel->clientCount() == i + 1; }, 5000));
    }
    std::vector<std::unique_ptr<TestClient>> others;
    for (int i = 0; i < 4; ++i)
        others.push_back(std::make_unique<TestClient>(channel->port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->clientCount() == 6; }, 5000));
    // A masked text frame (a zero mask) of about 1 KB, 100 times each.
    const QByteArray payload = R"({"type":"queue","pad":")" + QByteArray(1000, 'x') + R"("})";
    QByteArray frame("\x81\xfe", 2);
    frame.append(char(payload.size() >> 8)).append(char(payload.size() & 0xff)).append(QByteArray(4, '\0')).append(payload);
    constexpr int kFrames = 100;
    for (const int fd : flooders)
        ASSERT_TRUE(test::sendAllBytes(fd, frame.repeated(kFrames)));
    // The others ask once each while the two still send.
    for (const auto& c : others)
        c->send({{"type", "sync"}, {"lastSeq", 0}});
    QDeadlineTimer deadline(5000);
    const auto answered = [&] {
        return std::all_of(others.begin(), others.end(), [](const auto& c) { return c->messages.size() >= 2; });
    };
    while (!answered() && !deadline.hasExpired())
        QCoreApplication::processEvents();
    ASSERT_TRUE(answered());
    // Answered before either of the two was read to the end (a socket is
    // read a slice a turn; what comes past a client's rate is dropped as it
    // is read, so each dropped message is one read).
    EXPECT_LT(channel->droppedMessages(), kFrames - channelOptions.messageBurst);
    for (const int fd : flooders)
        ::close(fd);
}

TEST_F(WsServerTest, MessagesThatAreNotUnderstoodAreLoggedAndDropped)
{
    startChannel();
    TestClient client(channel->port());
    LogCapture log;
    client.send({{"type", "queue"}, {"items", Json::array()}});
    client.send({{"type", "hello"}});
    client.socket.sendTextMessage(QStringLiteral("{broken"));
    client.send({{"type", "sync"}, {"lastSeq", "x"}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.matching("WsServer: message parse error").size() == 2; }, 5000));
    EXPECT_EQ(log.matching("WsServer: unknown message type: hello from client_1").size(), 1);
    EXPECT_TRUE(log.matching("queue").isEmpty());
    EXPECT_EQ(client.messages.size(), 1); // no answers beyond the greeting
    EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);
}

TEST_F(WsServerTest, ABusyPortLeavesTheChannelStoppedAndStartableAgain)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    LogCapture log;
    EXPECT_FALSE(channel->start(holder.serverPort()));
    EXPECT_FALSE(channel->isRunning());
    EXPECT_EQ(log.matching("WsServer: failed to start: ").size(), 1);
    holder.close();
    EXPECT_TRUE(channel->start(0));
}

TEST_F(WsServerTest, AMessageNestedPastTheLimitIsDroppedAndTheChannelGoesOn)
{
    // A read-ahead smaller than the message: a message of any allowed size
    // is still read whole.
    channel = std::make_unique<WsServer>(
        eventLog, WsServer::Options{.address = QHostAddress::LocalHost, .heartbeatMs = heartbeatMs, .readAheadBytes = 4096},
        nullptr);
    startChannel();
    TestClient client(channel->port());
    LogCapture log;
    // Copying a parsed value this deep ended the till. (The message stays
    // under the channel's size limit, so that it is read at all.)
    const int depth = 8000;
    client.socket.sendTextMessage(QStringLiteral("{\"a\":") + QString(depth, QLatin1Char('['))
                                  + QString(depth, QLatin1Char(']')) + QStringLiteral(",\"type\":\"x\"}"));
    client.send(Json{{"type", "sync"}, {"lastSeq", 0}});
    ASSERT_TRUE(client.waitFor(2));
    EXPECT_EQ(client.last()["type"], "sync_complete");
    EXPECT_EQ(log.matching("message parse error from client_1: JSON nested deeper than 256 levels").size(), 1);
    EXPECT_EQ(channel->clientCount(), 1);
}

TEST_F(WsServerTest, AFloodOfSyncIsHeldToItsRateAndLongAnswersComeOncePerInterval)
{
    // The rate and the interval count on timers the test moves: however
    // slowly the machine delivers the flood, no time passes meanwhile.
    ManualTimers timers;
    channel = std::make_unique<WsServer>(eventLog,
                                         WsServer::Options{.address = QHostAddress::LocalHost,
                                                           .heartbeatMs = heartbeatMs,
                                                           .messagesPerSecond = 20,
                                                           .messageBurst = 40,
                                                           .fullAnswerIntervalMs = 400},
                                         nullptr);
    startChannel();
    for (int i = 1; i <= 300; ++i)
        channel->broadcastOrderEvent(QStringLiteral("o%1").arg(i), QStringLiteral("order_updated"), std::nullopt);
    TestClient flooder(channel->port());
    TestClient terminal(channel->port());
    for (int i = 0; i < 500; ++i)
        flooder.send({{"type", "sync"}, {"lastSeq", 10 + i % 5}});
    const auto missedAnswers = [&] {
        qsizetype n = 0;
        for (const Json& m : flooder.messages)
            n += m["type"] == "missed_events" ? 1 : 0;
        return n;
    };
    // Every answer sent before it has come once a short answer to a later
    // message comes (one socket keeps the order).
    const auto roundTrip = [&] {
        const qsizetype before = flooder.messages.size();
        flooder.send({{"type", "sync"}, {"lastSeq", 300}});
        return QTest::qWaitFor([&] {
            return flooder.messages.size() > before && flooder.last()["type"] == "sync_complete";
        }, 5000);
    };
    // The burst is taken, everything past it is dropped unread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->droppedMessages() == 460; }, 10'000))
        << channel->droppedMessages();
    timers.advance(100); // two messages' worth of rate: room for the round trip
    ASSERT_TRUE(roundTrip());
    // One long answer at once; the others taken wait for the interval.
    EXPECT_EQ(missedAnswers(), 1);
    EXPECT_EQ(flooder.messages[1]["events"][0]["seq"], 11);
    // The one that waited comes when the interval is over, for the oldest
    // number asked.
    timers.advance(300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return missedAnswers() == 2; }, 5000));
    EXPECT_EQ(flooder.messages.last()["events"][0]["seq"], 11);
    timers.advance(600);
    ASSERT_TRUE(roundTrip());
    EXPECT_EQ(missedAnswers(), 2);
    EXPECT_EQ(channel->droppedMessages(), 460);

    // Another client is served at once all the while.
    terminal.send({{"type", "sync"}, {"lastSeq", 300}});
    ASSERT_TRUE(terminal.waitFor(2));
    EXPECT_EQ(terminal.last()["type"], "sync_complete");
}

TEST_F(WsServerTest, AHandshakeTooLargeOrTooSlowIsClosed)
{
    channel = std::make_unique<WsServer>(eventLog,
                                         WsServer::Options{.address = QHostAddress::LocalHost,
                                                           .heartbeatMs = heartbeatMs,
                                                           .handshakeTimeoutMs = 300},
                                         nullptr);
    startChannel();
    // A head of 4 MB is refused after its first 16 KiB.
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, channel->port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write("GET / HTTP/1.1\r\nHost: till\r\nX-Big: " + QByteArray(4 * 1024 * 1024, 'a'));
        bool closed = false;
        QByteArray got;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { got += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 10'000));
        EXPECT_TRUE(got.startsWith("HTTP/1.1 431")) << got.left(40).constData();
    }
    // A handshake that trickles is closed in its time.
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, channel->port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        bool closed = false;
        QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
        const QByteArray head = "GET / HTTP/1.1\r\nHost: till\r\nUpgrade: websocket\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
        // A byte every 10 ms for as long as the connection is open; the
        // last header line never ends.
        QTimer drip;
        qsizetype sent = 0;
        QObject::connect(&drip, &QTimer::timeout, [&] {
            if (socket.state() != QAbstractSocket::ConnectedState)
                return;
            socket.write(sent < head.size() ? head.mid(sent, 1) : QByteArray("a"));
            ++sent;
        });
        drip.start(10);
        EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 10'000));
        drip.stop();
    }
    // A proper client still connects.
    TestClient client(channel->port());
    EXPECT_EQ(client.messages.value(0)["type"], "connected");
}
