// One bad client on the shop's network against a real main till (a process
// of its own, on loopback) while a terminal saves an order: a flood of
// "sync" messages on the event channel, connections that trickle their
// heads and bodies a byte at a time, and a PIN sweep with the sweeper's own
// PIN mixed in. The bad client comes from another loopback address than
// the terminal, as another device would; each one is bounded in count and
// time. The save goes through within the terminal's own limit every time.
//
// The till reports how long its event loop was held while each bad client
// ran; the figure is printed, not asserted.

#include "order_state_fixture.h"

#include "controllers/order_controller.h"
#include "core/config/app_text.h"

#include "support/loopback_socket.h"
#include "support/main_till_process.h"
#include "support/terminal_session_scope.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <thread>

using test::awaitTask;
using test::connectFromLoopback;
using test::sendAllBytes;
using namespace std::chrono_literals;

namespace {

// Reads what is there without waiting; false once the till closed the
// connection.
bool drainSocket(int fd, qint64* received = nullptr)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            if (received)
                *received += n;
            continue;
        }
        if (n == 0)
            return false;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// A text frame from a client (masked), for payloads under 126 bytes.
QByteArray clientTextFrame(const QByteArray& payload)
{
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    QByteArray frame;
    frame.append(char(0x81));
    frame.append(char(0x80 | payload.size()));
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

const QByteArray kUpgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Runs `work` on a thread of its own while the test's loop goes on.
class BadClient {
public:
    explicit BadClient(std::function<void(const std::atomic<bool>& stop)> work)
        : _thread([this, work = std::move(work)] { work(_stop); })
    {
    }
    ~BadClient() { finish(); }
    void finish()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

class BadClientTest : public OrderStateTest {
protected:
    static Json seed()
    {
        Employee w = person("w1", "Wally", "waiter");
        w.pincode = "1111";
        Employee c = person("c1", "Cora", "cashier");
        c.pincode = "2222";
        Json settings{{"pincode", "9999"}};
        return Json{{"settings", settings}, {"employees", Json::array({w.toJson(), c.toJson()})}};
    }

    void SetUp() override
    {
        OrderStateTest::SetUp();
        // Short limits, so that the trickles end within the test.
        till.setLimits(Json{{"headTimeoutMs", 1000},
                            {"bodyGraceMs", 1000},
                            {"minBodyBytesPerSecond", 16 * 1024 * 1024},
                            {"wsHandshakeTimeoutMs", 1000}});
        ASSERT_TRUE(till.start()) << till.output().constData();
        session.setAddress(QStringLiteral("127.0.0.1"), till.port());
        login(waiter());
        container().setState(currentEmployeeProvider, waiter());
    }

    void TearDown() override
    {
        till.stop();
        OrderStateTest::TearDown();
    }

    static OrderItem item(int n, const QString& placeId)
    {
        const QString id = QStringLiteral("p%1").arg(n, 2, 10, QLatin1Char('0'));
        Product p = product(id, id, 1000 + n, 1000);
        p.unlimited = true;
        return line(p, 1, placeId);
    }

    // The terminal opens an order on the place; true when the main till
    // stored it. Prints how long it took.
    bool terminalSaves(const QString& placeId, const char* during)
    {
        ctx->events.clear();
        OrderController c(ctx, waiter(), table(placeId), AppModel());
        QElapsedTimer clock;
        clock.start();
        awaitTask(c.openOrder({item(1, placeId)}, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        std::cout << "[ bad client ] " << during << ": the terminal's save took " << clock.elapsed() << " ms"
                  << std::endl;
        return ctx->events.contains("success:" + appText("orderCreatedSuccessfully"));
    }

    void reportLoop(const char* during)
    {
        const test::MainTillProcess::LoopReport r = till.loopReport();
        std::cout << "[ bad client ] " << during << ": longest event-loop stall " << r.longestStallMs
                  << " ms, resident memory " << r.residentKb / 1024 << " MB" << std::endl;
    }

    test::MainTillProcess till{seed()};
    TerminalSessionScope session{QString(), 8080, QStringLiteral("1111")};
};

} // namespace

TEST_F(BadClientTest, AFloodOfSyncMessagesWithoutAPinHoldsNeitherTheTillNorItsTerminals)
{
    // The event log full, so that every "sync" asks for one of the largest
    // answers (some 450 missed events).
    ASSERT_GE(till.addEvents(600), 600);
    till.loopReport();
    std::atomic<qint64> sent{0};
    std::atomic<qint64> received{0};
    std::atomic<bool> upgraded{false};
    BadClient flood([&, port = till.wsPort()](const std::atomic<bool>& stop) {
        const int fd = connectFromLoopback("127.0.0.2", port);
        if (fd < 0 || !sendAllBytes(fd, kUpgrade))
            return;
        char head[1024];
        upgraded = ::recv(fd, head, sizeof head, 0) > 0;
        const QByteArray frame = clientTextFrame(R"({"type":"sync","lastSeq":150})");
        const QByteArray burst = frame.repeated(50);
        qint64 got = 0;
        const QDeadlineTimer limit(8000);
        while (!stop && !limit.hasExpired()) {
            if (!sendAllBytes(fd, burst) || !drainSocket(fd, &got))
                break;
            sent += 50;
            received = got;
        }
        ::close(fd);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent >= 2000; }, 5000));
    ASSERT_TRUE(upgraded);

    EXPECT_TRUE(terminalSaves(QStringLiteral("t1"), "flood"));
    EXPECT_TRUE(terminalSaves(QStringLiteral("t2"), "flood"));
    QTest::qWait(1500);
    flood.finish();
    reportLoop("flood");
    // Sending thousands of "sync" a second earns about one long answer a
    // second, not one per message.
    const qint64 answerBytes = 600 * 100;
    std::cout << "[ bad client ] flood: " << sent << " messages sent, " << received << " bytes answered" << std::endl;
    EXPECT_LT(received, 20 * answerBytes) << sent << " messages";
}

TEST_F(BadClientTest, TricklingConnectionsAreClosedWhateverTrickles)
{
    till.loopReport();
    struct Trickle {
        int fd = -1;
        QByteArray first; // sent at once
        QByteArray rest;  // then one byte each round
        bool closed = false;
    };
    std::atomic<int> opened{0};
    std::atomic<int> closedByTill{0};
    std::atomic<bool> done{false};
    BadClient trickle([&, http = till.port(), ws = till.wsPort()](const std::atomic<bool>& stop) {
        std::vector<Trickle> all;
        const QByteArray bigBody = "POST /api/v2/orders HTTP/1.1\r\nHost: till\r\nContent-Length: 16777216\r\n\r\n";
        for (int i = 0; i < 90; ++i) {
            Trickle t;
            if (i < 4) { // bodies of the largest size: a part at once, then the rest a byte at a time
                t.first = bigBody + QByteArray(1024 * 1024, 'x');
                t.rest = QByteArray(100, 'x');
            }
            else if (i < 70) // heads a byte at a time, more than one address may keep open
                t.rest = "GET /api/v2/products HTTP/1.1\r\nHost: till\r\nX-Slow: " + QByteArray(4000, 'a');
            else if (i < 88) // the same on the channel's port
                t.rest = kUpgrade.left(kUpgrade.size() - 4) + "\r\nX-Slow: " + QByteArray(4000, 'a');
            else // a head of 8 MB on the channel's port
                t.first = "GET / HTTP/1.1\r\nHost: till\r\nX-Big: " + QByteArray(8 * 1024 * 1024, 'a');
            t.fd = connectFromLoopback("127.0.0.3", i < 70 ? http : ws);
            if (t.fd < 0)
                continue;
            ++opened;
            if (!t.first.isEmpty())
                sendAllBytes(t.fd, t.first); // the till may close it before it is all sent
            all.push_back(std::move(t));
        }
        const QDeadlineTimer limit(15000);
        for (qsizetype round = 0; !stop && !limit.hasExpired(); ++round) {
            int open = 0;
            for (Trickle& t : all) {
                if (t.closed)
                    continue;
                const bool alive = drainSocket(t.fd)
                                   && (t.rest.isEmpty() || ::send(t.fd, t.rest.constData() + (round % t.rest.size()), 1,
                                                                  MSG_NOSIGNAL | MSG_DONTWAIT) >= 0
                                       || errno == EAGAIN);
                if (!alive) {
                    t.closed = true;
                    ++closedByTill;
                    continue;
                }
                ++open;
            }
            if (open == 0)
                break;
            std::this_thread::sleep_for(100ms);
        }
        for (Trickle& t : all)
            ::close(t.fd);
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened >= 60; }, 5000));

    EXPECT_TRUE(terminalSaves(QStringLiteral("t1"), "trickle"));
    EXPECT_TRUE(terminalSaves(QStringLiteral("t2"), "trickle"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
    reportLoop("trickle");
    std::cout << "[ bad client ] trickle: " << opened << " connections, " << closedByTill << " closed by the till"
              << std::endl;
    // Every one of them was closed by the till while it still trickled.
    EXPECT_EQ(closedByTill.load(), opened.load());
    EXPECT_TRUE(terminalSaves(QStringLiteral("t3"), "after the trickle"));
}

TEST_F(BadClientTest, APinSweepWithTheSweepersOwnPinMixedInIsHeldBack)
{
    till.loopReport();
    std::atomic<int> refused{0};   // 403: a wrong guess that was checked
    std::atomic<int> throttled{0}; // 429
    std::atomic<int> let{0};       // 200: the sweeper's own PIN
    std::atomic<int> checkedAfterThrottle{0}; // wrong PINs checked once held back
    std::atomic<bool> done{false};
    BadClient sweep([&, port = till.port()](const std::atomic<bool>& stop) {
        const QDeadlineTimer limit(10000);
        for (int guess = 0; guess < 300 && !stop && !limit.hasExpired(); ++guess) {
            // Every fourth request the sweeper's own PIN.
            const QByteArray pin = guess % 4 == 3 ? QByteArray("2222")
                                                  : QByteArray::number(3000 + guess).rightJustified(4, '0');
            const int fd = connectFromLoopback("127.0.0.4", port);
            if (fd < 0)
                continue;
            sendAllBytes(fd, "GET /api/v1/me HTTP/1.1\r\nHost: till\r\nConnection: close\r\npin: " + pin + "\r\n\r\n");
            char status[16] = {};
            const ssize_t n = ::recv(fd, status, sizeof status - 1, 0);
            ::close(fd);
            if (n < 12)
                continue;
            const QByteArray code = QByteArray(status + 9, 3);
            if (code == "429") {
                ++throttled;
            } else if (code == "403") {
                ++refused;
                if (throttled > 0)
                    ++checkedAfterThrottle;
            } else if (code == "200") {
                ++let;
            }
        }
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return throttled > 0 || done; }, 10000));

    EXPECT_TRUE(terminalSaves(QStringLiteral("t1"), "PIN sweep"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
    reportLoop("PIN sweep");
    std::cout << "[ bad client ] PIN sweep: " << refused << " wrong PINs checked, " << let << " let through, "
              << throttled << " held back" << std::endl;
    // Ten wrong PINs in the window, and no more: the sweeper's own right
    // PIN between them does not start the count again (it keeps working
    // for its owner; no other PIN is checked from that address).
    EXPECT_EQ(refused.load(), 10);
    EXPECT_EQ(checkedAfterThrottle.load(), 0);
    EXPECT_GT(throttled.load(), 150);
    EXPECT_GT(let.load(), 50);
    EXPECT_TRUE(terminalSaves(QStringLiteral("t2"), "after the PIN sweep"));
}
