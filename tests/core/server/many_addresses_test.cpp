// The main till's doors against a client with many addresses, as one device
// on the shop's network can take: PINs guessed a few per address, PIN hashes
// that would hold the loop, silent connections that fill a port, and bodies
// announced but never sent. Each attacker binds a loopback address of its
// own (127.0.0.N); the known device is 127.0.0.1, which shows a right PIN
// first.

#include "server_fixture.h"

#include "core/network/main_till_login.h"
#include "core/utils/pin_hash.h"
#include "server/http_listener.h"

#include "support/manual_timers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QHostAddress loopback(int n)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(n));
}

// One raw connection from a loopback address of its own. It collects what
// the server sends and notes when the server closes it.
class RawClient {
public:
    RawClient(int from, quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        QObject::connect(&socket, &QAbstractSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
            closed = true;
        });
        if (socket.bind(loopback(from)))
            socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool connected() { return socket.state() == QAbstractSocket::ConnectedState || socket.waitForConnected(5000); }
    void send(const QByteArray& bytes) { socket.write(bytes); }
    bool waitFor(const QByteArray& text, int ms = 10'000)
    {
        return QTest::qWaitFor([&] { return received.contains(text) || closed; }, ms) && received.contains(text);
    }
    bool answered() const { return received.contains("\r\n\r\n"); }
    int status() const { return received.startsWith("HTTP/1.1 ") ? received.mid(9, 3).toInt() : 0; }
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : received.left(received.indexOf("\r\n\r\n")).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }

    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
};

QByteArray pinRequest(const char* path, const QByteArray& pin)
{
    return QByteArray("GET ") + path + " HTTP/1.1\r\nHost: till\r\npin: " + pin + "\r\nConnection: close\r\n\r\n";
}

// A request from `from` with `pin`; its status and the client, answered.
std::unique_ptr<RawClient> askFrom(int from, quint16 port, const char* path, const QByteArray& pin)
{
    auto c = std::make_unique<RawClient>(from, port);
    if (c->connected()) {
        c->send(pinRequest(path, pin));
        c->waitFor("\r\n\r\n");
    }
    return c;
}

} // namespace

class ManyAddressesTest : public ServerTest {
protected:
    void TearDown() override
    {
        PinGuessing::instance().setActive(false);
        ServerTest::TearDown();
    }
};

TEST_F(ManyAddressesTest, GuessesSpreadOverAddressesSpendTheWholeTillsBudget)
{
    ManualClock clock;
    throttle = {10, 60'000, 6};
    makeServer();
    saveSettings(); // administrator PIN 9999
    addEmployee(QStringLiteral("Ali"), QStringLiteral("1234"));
    addEmployee(QStringLiteral("Bea"), QStringLiteral("5678"));
    start();
    const quint16 port = server->port();
    // A terminal's waiter logged in before the sweep.
    ASSERT_EQ(get("/api/v1/me", "1234").status, 200);

    // Two guesses from each of three addresses: none near its own bound.
    for (int from = 2; from <= 4; ++from) {
        for (const QByteArray guess : {"0000", "0001"})
            EXPECT_EQ(askFrom(from, port, "/api/v1/me", guess)->status(), 403) << from;
    }
    EXPECT_TRUE(PinGuessing::instance().active());

    // The till's budget is spent: no new PIN is checked from a device that
    // never showed a right one, right ones and the administrator's own check
    // included, and the refusal says how long to wait...
    const std::unique_ptr<RawClient> fresh = askFrom(5, port, "/api/v1/me", "5678");
    EXPECT_EQ(fresh->status(), 429);
    EXPECT_EQ(fresh->header("Retry-After"), "60");
    EXPECT_EQ(askFrom(6, port, "/api/v1/state", "9999")->status(), 429);
    // ...while the PIN the terminal showed right keeps working.
    EXPECT_EQ(get("/api/v1/me", "1234").status, 200);

    // The window passes: PINs are checked again, and the notice goes.
    clock.advanceMs(60'001);
    EXPECT_EQ(get("/api/v1/me", "5678").status, 200);
    EXPECT_FALSE(PinGuessing::instance().active());
}

TEST_F(ManyAddressesTest, PinHashesRunOffTheLoopAndChecksUnderWayCount)
{
    throttle = {3, 60'000, 50};
    // An administrator PIN with a slow hash (no employee: every guess is
    // checked against it).
    PinHash::setDefaultIterations(400'000);
    saveSettings();
    PinHash::setDefaultIterations(1000);
    makeServer();
    start();
    const quint16 port = server->port();

    // Five guesses at once from one address whose bound is three.
    std::vector<std::unique_ptr<RawClient>> guesses;
    for (int i = 0; i < 5; ++i) {
        guesses.push_back(std::make_unique<RawClient>(2, port));
        ASSERT_TRUE(guesses.back()->connected());
        guesses.back()->send(pinRequest("/api/v1/me", QByteArray::number(1000 + i)));
    }
    const auto answered = [&] {
        int n = 0;
        for (const auto& g : guesses)
            n += g->answered() ? 1 : 0;
        return n;
    };
    // Meanwhile another client is served, one request after the other: the
    // hashes do not hold the loop.
    int served = 0;
    while (answered() < 5 && served < 40) {
        if (get("/").status != 200)
            break;
        ++served;
    }
    EXPECT_GE(served, 20) << "answers to others while the hashes ran";
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered() == 5; }, 60'000));
    // Checks under way counted: no more than three of them were hashed.
    int refused = 0;
    int tooMany = 0;
    for (const auto& g : guesses) {
        refused += g->status() == 403 ? 1 : 0;
        tooMany += g->status() == 429 ? 1 : 0;
    }
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(tooMany, 2);

    // Many requests of one right PIN at once (the terminals of a till that
    // just started) are one PIN being checked, not many.
    std::vector<std::unique_ptr<RawClient>> same;
    for (int i = 0; i < 6; ++i) {
        same.push_back(std::make_unique<RawClient>(3, port));
        ASSERT_TRUE(same.back()->connected());
        same.back()->send(pinRequest("/api/v1/state", "9999"));
    }
    for (const auto& c : same) {
        ASSERT_TRUE(c->waitFor("\r\n\r\n", 60'000));
        EXPECT_EQ(c->status(), 200) << c->received.left(80).constData();
    }
}

TEST_F(ManyAddressesTest, SilentConnectionsLeaveAShareForKnownDevices)
{
    // Eight connections a port, two of them kept for known devices.
    limits.maxConnections = 8;
    limits.maxConnectionsPerAddress = 2;
    channelOptions.maxConnections = 8;
    channelOptions.maxConnectionsPerAddress = 2;
    makeServer();
    saveSettings();
    addEmployee(QStringLiteral("Ali"), QStringLiteral("1234"));
    start();
    ASSERT_EQ(get("/api/v1/me", "1234").status, 200);

    for (const quint16 port : {server->port(), channel->port()}) {
        // Silent connections from four addresses, two each: all they may
        // take, and more.
        std::vector<std::unique_ptr<RawClient>> silent;
        for (int from = 2; from <= 5; ++from) {
            for (int i = 0; i < 2; ++i)
                silent.push_back(std::make_unique<RawClient>(from, port));
        }
        const auto refused = [&] {
            int n = 0;
            for (const auto& s : silent)
                n += s->closed ? 1 : 0;
            return n;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return refused() >= 2; }, 10'000)) << port;
        // An address that never showed a right PIN is refused...
        RawClient stranger(6, port);
        EXPECT_TRUE(QTest::qWaitFor([&] { return stranger.closed; }, 10'000)) << port;
        // ...the known device gets in and is served.
        RawClient known(1, port);
        ASSERT_TRUE(known.connected());
        if (port == server->port()) {
            known.send(pinRequest("/api/v1/me", "1234"));
            EXPECT_TRUE(known.waitFor("\r\n\r\n"));
            EXPECT_EQ(known.status(), 200) << known.received.left(60).constData();
        } else {
            known.send("GET / HTTP/1.1\r\nHost: till\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
            EXPECT_TRUE(known.waitFor("\"connected\"")) << known.received.left(80).constData();
        }
    }
}

TEST_F(ManyAddressesTest, BodiesCountAsTheyArriveWithAShareForKnownDevices)
{
    limits.maxPendingBodyBytes = 4 * 1024 * 1024; // a quarter kept for known devices
    limits.maxPendingBodyBytesPerAddress = 2 * 1024 * 1024;
    limits.maxBodyBytes = 2 * 1024 * 1024;
    limits.bodyGraceMs = 120'000; // the bodies held stay for the whole test
    makeServer();
    saveSettings();
    addEmployee(QStringLiteral("Ali"), QStringLiteral("1234"));
    start();
    const quint16 port = server->port();
    ASSERT_EQ(get("/api/v1/me", "1234").status, 200);

    const auto head = [](qint64 length, const QByteArray& pin) {
        return "POST /api/v2/customer HTTP/1.1\r\nHost: till\r\npin: " + pin
               + "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: "
               + QByteArray::number(length) + "\r\n\r\n";
    };
    // Eight bodies announced at the largest size from four addresses, their
    // heads read, nothing of them sent.
    std::vector<std::unique_ptr<RawClient>> announced;
    for (int from = 2; from <= 5; ++from) {
        for (int i = 0; i < 2; ++i) {
            announced.push_back(std::make_unique<RawClient>(from, port));
            ASSERT_TRUE(announced.back()->connected());
            announced.back()->send(head(limits.maxBodyBytes, "0000"));
            ASSERT_TRUE(announced.back()->waitFor("100 Continue")) << announced.back()->received.constData();
        }
    }
    // A terminal's large order, its body after its head, gets through.
    const QByteArray body = R"({"name":")" + QByteArray(96 * 1024, 'a') + R"("})";
    const auto postFrom = [&](int from) {
        auto c = std::make_unique<RawClient>(from, port);
        if (!c->connected())
            return c;
        c->send(head(body.size(), "1234"));
        if (c->waitFor("100 Continue\r\n\r\n")) {
            c->received.clear(); // what follows is the answer
            c->send(body.left(body.size() / 2));
            c->send(body.mid(body.size() / 2));
            c->waitFor("\r\n\r\n", 20'000);
        }
        return c;
    };
    EXPECT_EQ(postFrom(1)->status(), 200);

    // Bodies that do come, 1 MiB from each of four addresses: more than the
    // three quarters (3 MiB) that addresses without a right PIN may take,
    // so at least one of them is refused...
    for (int i = 0; i < 4; ++i)
        announced[size_t(2 * i)]->send(QByteArray(1024 * 1024, ' '));
    const auto refusedBodies = [&] {
        int n = 0;
        for (const auto& a : announced)
            n += a->received.contains("HTTP/1.1 503") ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return refusedBodies() >= 1; }, 20'000));
    // ...while the known device still has its share.
    EXPECT_EQ(postFrom(1)->status(), 200);
}

TEST_F(ManyAddressesTest, WithTheTillsBudgetSpentKnownTerminalsStillLogInAndNewDevicesAreToldWhy)
{
    ManualClock clock;
    throttle = {10, 60'000, 6};
    throttle.knownDeviceMaxFailures = 2;
    makeServer();
    saveSettings();
    addEmployee(QStringLiteral("Ali"), QStringLiteral("1234"));
    addEmployee(QStringLiteral("Bea"), QStringLiteral("5678"));
    addEmployee(QStringLiteral("Cem"), QStringLiteral("4444"));
    start();
    const quint16 port = server->port();
    // A terminal (127.0.0.10) where Ali logged in an hour ago: a known device
    // for a day, though its PIN was shown long before this window.
    ASSERT_EQ(askFrom(10, port, "/api/v1/me", "1234")->status(), 200);
    clock.advanceMs(3'600'000);

    // Wrong PINs from three addresses spend the whole till's budget (six).
    for (const int from : {2, 2, 2, 3, 3, 4})
        EXPECT_EQ(askFrom(from, port, "/api/v1/me", "0000")->status(), 403) << from;
    ASSERT_TRUE(PinGuessing::instance().active());
    // The notice names the addresses, most wrong PINs first.
    EXPECT_EQ(PinGuessing::instance().addresses(),
              (QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")}));

    // A shift change on the known terminal goes on: Bea's PIN, never shown
    // there, is checked and right.
    EXPECT_EQ(askFrom(10, port, "/api/v1/me", "5678")->status(), 200);
    EXPECT_EQ(askFrom(10, port, "/api/v1/me", "1234")->status(), 200);

    // A device new to the till is refused unchecked, and told that the till
    // takes no new logins for now, not that it mistyped.
    const std::unique_ptr<RawClient> fresh = askFrom(11, port, "/api/v1/me", "4444");
    EXPECT_EQ(fresh->status(), 429);
    EXPECT_TRUE(fresh->received.contains(R"({"error":"new_logins_refused"})")) << fresh->received.constData();
    EXPECT_EQ(fresh->header("Retry-After"), "60");

    // The known terminal's own budget is small: two wrong PINs are checked,
    // then a PIN it never showed waits (its own doing, and told so) while
    // the ones it showed right keep working.
    EXPECT_EQ(askFrom(10, port, "/api/v1/me", "0001")->status(), 403);
    EXPECT_EQ(askFrom(10, port, "/api/v1/me", "0002")->status(), 403);
    const std::unique_ptr<RawClient> spent = askFrom(10, port, "/api/v1/me", "4444");
    EXPECT_EQ(spent->status(), 429);
    EXPECT_TRUE(spent->received.contains(R"({"error":"too_many_attempts"})")) << spent->received.constData();
    EXPECT_EQ(askFrom(10, port, "/api/v1/me", "5678")->status(), 200);

    // The window passes: the new device logs in, and the notice goes.
    clock.advanceMs(60'001);
    EXPECT_EQ(askFrom(11, port, "/api/v1/me", "4444")->status(), 200);
    EXPECT_FALSE(PinGuessing::instance().active());
    EXPECT_TRUE(PinGuessing::instance().addresses().isEmpty());
}

TEST_F(ManyAddressesTest, SilentConnectionsFromAKnownTerminalsAddressDoNotTakeItsShare)
{
    limits.maxConnectionsPerAddress = 4;
    makeServer();
    saveSettings();
    addEmployee(QStringLiteral("Ali"), QStringLiteral("1234"));
    start();
    const quint16 port = server->port();
    const QByteArray keptRequest = "GET /api/v1/me HTTP/1.1\r\nHost: till\r\npin: 1234\r\n\r\n";

    // The terminal at 127.0.0.10 keeps one connection open, on which it
    // showed its PIN right.
    RawClient terminal(10, port);
    ASSERT_TRUE(terminal.connected());
    terminal.send(keptRequest);
    ASSERT_TRUE(terminal.waitFor("\r\n\r\n"));
    ASSERT_EQ(terminal.status(), 200);

    // Another program on the same address opens silent connections, three
    // times what the address may hold, and the same from an address that
    // never showed a right PIN.
    std::vector<std::unique_ptr<RawClient>> silent;
    std::vector<std::unique_ptr<RawClient>> strangers;
    for (int i = 0; i < 12; ++i) {
        silent.push_back(std::make_unique<RawClient>(10, port));
        strangers.push_back(std::make_unique<RawClient>(20, port));
    }
    const auto closedOf = [](const std::vector<std::unique_ptr<RawClient>>& clients) {
        int n = 0;
        for (const auto& c : clients)
            n += c->closed ? 1 : 0;
        return n;
    };
    // All but what the addresses hold are closed: three silent ones beside
    // the terminal's, four of the stranger's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closedOf(silent) == 9 && closedOf(strangers) == 8; }, 10'000))
        << closedOf(silent) << " " << closedOf(strangers);

    // The terminal's own connection was never closed for them...
    terminal.received.clear();
    terminal.send(keptRequest);
    ASSERT_TRUE(terminal.waitFor("\r\n\r\n"));
    EXPECT_EQ(terminal.status(), 200);
    // ...and a new connection of the terminal takes the place of a silent
    // one: its requests are served.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(askFrom(10, port, "/api/v1/me", "1234")->status(), 200) << i;

    // The stranger's address gets no such place: its fifth is closed at once.
    RawClient fifth(20, port);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fifth.closed; }, 10'000));
    EXPECT_EQ(closedOf(strangers), 8);
}

TEST_F(ManyAddressesTest, OneEmployeesPinShownFromManyAddressesBuysNoMoreGuesses)
{
    ManualClock clock;
    throttle = {10, 60'000, 6};
    throttle.knownDeviceMaxFailures = 3;
    throttle.knownDevicesMaxFailures = 4;
    makeServer();
    saveSettings(); // administrator PIN 9999
    addEmployee(QStringLiteral("Ali"), QStringLiteral("1234")); // the PIN the guesser holds
    addEmployee(QStringLiteral("Bea"), QStringLiteral("5678"));
    start();
    const quint16 port = server->port();

    // Ali's PIN shown once from each of eight addresses: each a known device.
    for (int from = 2; from <= 9; ++from)
        ASSERT_EQ(askFrom(from, port, "/api/v1/me", "1234")->status(), 200) << from;

    // Then three guesses from each, Bea's PIN and the administrator's among
    // the last ones. The whole till's budget (six) is spent, then the known
    // devices' together (four): ten checked in all, however many addresses
    // were made known, and neither PIN is found.
    QList<QByteArray> guesses;
    for (int n = 0; n < 22; ++n)
        guesses.append(QByteArray::number(2000 + n));
    guesses.append("5678");
    guesses.append("9999");
    int checked = 0;
    int refused = 0;
    int n = 0;
    for (int round = 0; round < 3; ++round) {
        for (int from = 2; from <= 9; ++from) {
            const QByteArray& pin = guesses[n++];
            const std::unique_ptr<RawClient> c =
                askFrom(from, port, pin == "9999" ? "/api/v1/state" : "/api/v1/me", pin);
            EXPECT_NE(c->status(), 200) << pin.constData() << " found from " << from;
            checked += c->status() == 403 ? 1 : 0;
            refused += c->status() == 429 ? 1 : 0;
        }
    }
    EXPECT_EQ(checked, 10);
    EXPECT_EQ(refused, 14);
    // What each showed right still works; the window passes and all is as before.
    EXPECT_EQ(askFrom(9, port, "/api/v1/me", "1234")->status(), 200);
    clock.advanceMs(60'001);
    EXPECT_EQ(askFrom(9, port, "/api/v1/me", "5678")->status(), 200);
}

namespace {

// One request on a kept connection; its status once the whole answer came.
int exchangeOn(RawClient& c, const QByteArray& pin)
{
    c.received.clear();
    c.send("GET /api/v1/me HTTP/1.1\r\nHost: till\r\npin: " + pin + "\r\n\r\n");
    const auto whole = [&] {
        const qsizetype end = c.received.indexOf("\r\n\r\n");
        return end >= 0 && c.received.size() >= end + 4 + c.header("Content-Length").toLongLong();
    };
    if (!QTest::qWaitFor([&] { return whole() || c.closed; }, 10'000) || !whole())
        return 0;
    return c.status();
}

} // namespace

TEST_F(ManyAddressesTest, AnotherProgramGuessingOnATerminalsAddressDoesNotHoldBackItsOwnConnection)
{
    struct Case {
        const char* name;
        bool tillSpent; // strangers spent the whole till's budget first
    };
    saveSettings();
    addEmployee(QStringLiteral("Ali"), QStringLiteral("1234"));
    addEmployee(QStringLiteral("Bea"), QStringLiteral("5678"));
    addEmployee(QStringLiteral("Cem"), QStringLiteral("4444"));
    for (const Case& k : {Case{"the address's own bound", false}, Case{"the whole till's budget spent", true}}) {
        SCOPED_TRACE(k.name);
        ManualClock clock;
        throttle = {3, 60'000, k.tillSpent ? 4 : 50};
        throttle.knownDeviceMaxFailures = 2;
        makeServer();
        start();
        const quint16 port = server->port();

        // The terminal at 127.0.0.10 keeps its connection, on which Ali showed his PIN.
        RawClient terminal(10, port);
        ASSERT_TRUE(terminal.connected());
        ASSERT_EQ(exchangeOn(terminal, "1234"), 200);
        if (k.tillSpent) {
            for (const int from : {2, 3, 4, 5})
                EXPECT_EQ(askFrom(from, port, "/api/v1/me", "0000")->status(), 403) << from;
            ASSERT_TRUE(PinGuessing::instance().active());
        }
        // Another program on the terminal's address guesses until it is held back.
        int guessed = 0;
        for (int n = 0; n < 6; ++n)
            guessed += askFrom(10, port, "/api/v1/me", QByteArray::number(3000 + n))->status() == 403 ? 1 : 0;
        EXPECT_EQ(guessed, k.tillSpent ? 2 : 3);
        EXPECT_EQ(askFrom(10, port, "/api/v1/me", "4444")->status(), 429);

        // A shift change on the terminal's own connection goes on...
        EXPECT_EQ(exchangeOn(terminal, "5678"), 200);
        EXPECT_EQ(exchangeOn(terminal, "1234"), 200);
        // ...and its own wrong PINs are still bounded (by the address's
        // bound, or by a known device's own budget).
        for (int n = 0; n < (k.tillSpent ? 2 : 3); ++n)
            EXPECT_EQ(exchangeOn(terminal, QByteArray::number(1000 + n)), 403) << n;
        EXPECT_EQ(exchangeOn(terminal, "4444"), 429);
        EXPECT_EQ(exchangeOn(terminal, "5678"), 200);
        PinGuessing::instance().setActive(false);
    }
}

namespace {

// A PIN check from `from` on a new connection, with the device token the
// till gave (none: without one).
std::unique_ptr<RawClient> checkWithToken(int from, quint16 port, const QByteArray& pin, const QByteArray& token)
{
    auto c = std::make_unique<RawClient>(from, port);
    if (c->connected()) {
        QByteArray request = "GET /api/v1/me HTTP/1.1\r\nHost: till\r\npin: " + pin + "\r\n";
        if (!token.isEmpty())
            request += "device-token: " + token + "\r\n";
        c->send(request + "Connection: close\r\n\r\n");
        c->waitFor("\r\n\r\n");
    }
    return c;
}

QByteArray errorOf(const RawClient& c)
{
    const qsizetype end = c.received.indexOf("\r\n\r\n");
    try {
        const Json body = json::parse(c.received.mid(end + 4));
        const Json* error = json::find(body, "error");
        return error && error->is_string() ? QByteArray::fromStdString(error->get<std::string>()) : QByteArray();
    } catch (...) {
        return {};
    }
}

} // namespace

TEST_F(ManyAddressesTest, AKnownTerminalIsKnownByItsTokenOnEveryNewConnection)
{
    struct Case {
        const char* name;
        bool tillSpent; // strangers spent the whole till's budget first
    };
    saveSettings();
    addEmployee(QStringLiteral("Ali"), QStringLiteral("1234"));
    addEmployee(QStringLiteral("Bea"), QStringLiteral("5678"));
    addEmployee(QStringLiteral("Cem"), QStringLiteral("4444"));
    for (const Case& k : {Case{"the address's own bound", false}, Case{"the whole till's budget spent", true}}) {
        SCOPED_TRACE(k.name);
        ManualClock clock;
        throttle = {3, 60'000, k.tillSpent ? 4 : 50};
        throttle.knownDeviceMaxFailures = 2;
        makeServer();
        start();
        const quint16 port = server->port();

        // Ali logs in on the terminal at 127.0.0.10: the till gives it its token.
        const std::unique_ptr<RawClient> login = checkWithToken(10, port, "1234", {});
        ASSERT_EQ(login->status(), 200);
        const QByteArray token = login->header("device-token");
        ASSERT_FALSE(token.isEmpty());
        clock.advanceMs(1000);
        if (k.tillSpent) {
            for (const int from : {2, 3, 4, 5})
                EXPECT_EQ(askFrom(from, port, "/api/v1/me", "0000")->status(), 403) << from;
            ASSERT_TRUE(PinGuessing::instance().active());
        }
        // Another program on the terminal's address guesses until it is
        // held back, and is told it is its own doing.
        for (int n = 0; n < 6; ++n)
            askFrom(10, port, "/api/v1/me", QByteArray::number(3000 + n));
        const std::unique_ptr<RawClient> stranger = checkWithToken(10, port, "4444", {});
        EXPECT_EQ(stranger->status(), 429);
        EXPECT_EQ(errorOf(*stranger), "too_many_attempts");

        // The terminal's shift changes, each on a new connection, go on.
        EXPECT_EQ(checkWithToken(10, port, "5678", token)->status(), 200);
        EXPECT_EQ(checkWithToken(10, port, "4444", token)->status(), 200);
        // A token is the device's for its own address only, and a forged
        // one is none.
        EXPECT_EQ(checkWithToken(10, port, "9999", token.left(token.size() - 1) + "x")->status(), 429);
        const std::unique_ptr<RawClient> elsewhere = checkWithToken(6, port, "1234", token);
        EXPECT_EQ(elsewhere->status(), k.tillSpent ? 429 : 200);
        // Its own wrong PINs are still bounded, and then it is told so.
        const int own = k.tillSpent ? 2 : 3;
        for (int n = 0; n < own; ++n)
            EXPECT_EQ(checkWithToken(10, port, QByteArray::number(1000 + n), token)->status(), 403) << n;
        const std::unique_ptr<RawClient> spent = checkWithToken(10, port, "1234", token);
        // (Ali's PIN was shown right here: it keeps working.)
        EXPECT_EQ(spent->status(), 200);
        const std::unique_ptr<RawClient> held = checkWithToken(10, port, "9999", token);
        EXPECT_EQ(held->status(), 429);
        EXPECT_EQ(errorOf(*held), "too_many_attempts");
        PinGuessing::instance().setActive(false);
    }
}

TEST_F(ManyAddressesTest, OnePinHolderSpendingTheKnownDevicesBoundDoesNotStopTheTerminals)
{
    ManualClock clock;
    throttle = {10, 60'000, 6};
    throttle.knownDeviceMaxFailures = 3;
    throttle.knownDevicesMaxFailures = 10;
    throttle.knownDevicesSpared = 5;
    makeServer();
    saveSettings();
    addEmployee(QStringLiteral("Ali"), QStringLiteral("1234")); // the PIN the guesser holds
    addEmployee(QStringLiteral("Bea"), QStringLiteral("5678"));
    start();
    const quint16 port = server->port();

    // Four terminals where Ali logged in two days ago, the day before a day
    // off: they are known still.
    QHash<int, QByteArray> tokens;
    for (int terminal = 10; terminal <= 13; ++terminal) {
        const std::unique_ptr<RawClient> c = checkWithToken(terminal, port, "1234", {});
        ASSERT_EQ(c->status(), 200);
        tokens.insert(terminal, c->header("device-token"));
    }
    clock.advanceMs(2 * 24 * 3'600'000LL);
    // The guesser shows Ali's PIN from six addresses of its own, then
    // spends the whole till's budget from others, then the known devices'
    // from four of its known ones.
    for (int from = 2; from <= 7; ++from)
        ASSERT_EQ(askFrom(from, port, "/api/v1/me", "1234")->status(), 200) << from;
    for (int from = 20; from < 26; ++from)
        EXPECT_EQ(askFrom(from, port, "/api/v1/me", "0000")->status(), 403) << from;
    ASSERT_TRUE(PinGuessing::instance().active());
    int checked = 0;
    for (int from = 2; from <= 5; ++from) {
        for (int n = 0; n < 3; ++n)
            checked += askFrom(from, port, "/api/v1/me", QByteArray::number(2000 + 10 * from + n))->status() == 403;
    }
    EXPECT_EQ(checked, 10);

    // Every terminal's shift change, on a new connection, goes on: Bea's
    // PIN was never shown on any of them.
    for (int terminal = 10; terminal <= 13; ++terminal)
        EXPECT_EQ(checkWithToken(terminal, port, "5678", tokens.value(terminal))->status(), 200) << terminal;
    // A terminal that mistypes is held back now, and told it is the
    // network's guessing, not its own doing.
    EXPECT_EQ(checkWithToken(10, port, "0101", tokens.value(10))->status(), 403);
    const std::unique_ptr<RawClient> after = checkWithToken(10, port, "0102", tokens.value(10));
    EXPECT_EQ(after->status(), 429);
    EXPECT_EQ(errorOf(*after), "new_logins_refused");
    // The guesser's clean known addresses buy no more: they are not among
    // the devices known longest.
    for (const int from : {6, 7}) {
        const std::unique_ptr<RawClient> refused = askFrom(from, port, "/api/v1/me", QByteArray::number(4000 + from));
        EXPECT_EQ(refused->status(), 429) << from;
        EXPECT_EQ(errorOf(*refused), "new_logins_refused") << from;
    }
}

TEST_F(ManyAddressesTest, TheTerminalSendsItsTokenSoAStrangersGuessesOnItsAddressAreNotItsOwn)
{
    throttle = {3, 60'000, 50};
    limits.idleTimeoutMs = 200; // the terminal's connection is closed between its checks
    makeServer();
    saveSettings();
    addEmployee(QStringLiteral("Ali"), QStringLiteral("1234"));
    const Employee bea = addEmployee(QStringLiteral("Bea"), QStringLiteral("5678"));
    start();
    const quint16 port = server->port();
    const QString host = QStringLiteral("127.0.0.1");

    // Ali logs in on the terminal; its connection is closed after it.
    const MainTillLogin::PinCheck first = test::awaitTask(MainTillLogin::checkPin(host, port, QStringLiteral("1234")));
    ASSERT_TRUE(first.employee.has_value());
    EXPECT_FALSE(MainTillLogin::deviceToken(host, port).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->listener()->connectionCount() == 0; }, 10'000));

    // Another program on the terminal's address guesses until held back.
    for (int n = 0; n < 4; ++n)
        askFrom(1, port, "/api/v1/me", QByteArray::number(3000 + n));
    EXPECT_EQ(askFrom(1, port, "/api/v1/me", "5678")->status(), 429);

    // Bea's shift on the terminal begins, on a new connection.
    const MainTillLogin::PinCheck next = test::awaitTask(MainTillLogin::checkPin(host, port, QStringLiteral("5678")));
    EXPECT_FALSE(next.heldBackFor.has_value());
    ASSERT_TRUE(next.employee.has_value());
    EXPECT_EQ(next.employee->id, bea.id);
}

// A wave of connections the till has not yet taken waits in the kernel's
// queue of each port, as long as the system lets it be: the waves of
// strangers do not hold a known device's new connection out. Here the
// till's loop does not run while hundreds connect: each one's handshake
// completes all the same.
TEST_F(ManyAddressesTest, EachPortQueuesAsManyNewConnectionsAsTheSystemLets)
{
    QFile somaxconn(QStringLiteral("/proc/sys/net/core/somaxconn"));
    const int systemBound = somaxconn.open(QIODevice::ReadOnly) ? somaxconn.readAll().trimmed().toInt() : 0;
    if (systemBound < 400)
        GTEST_SKIP() << "the system queues at most " << systemBound << " connections a port";
    EXPECT_EQ(HttpListener::systemListenBacklog(), systemBound);
    makeServer();
    saveSettings();
    start();

    constexpr int kWave = 300;
    for (const quint16 port : {server->port(), channel->port()}) {
        std::vector<int> sockets;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < kWave; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockets.push_back(fd);
            const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << port;
        }
        // Each handshake ends (the socket turns writable) without the loop.
        std::vector<bool> done(sockets.size(), false);
        int connected = 0;
        QElapsedTimer waited;
        waited.start();
        while (connected < kWave && waited.elapsed() < 20'000) {
            std::vector<pollfd> asked;
            for (size_t i = 0; i < sockets.size(); ++i)
                if (!done[i])
                    asked.push_back(pollfd{sockets[i], POLLOUT, 0});
            if (::poll(asked.data(), asked.size(), 200) <= 0)
                continue;
            for (const pollfd& p : asked) {
                if (!(p.revents & (POLLOUT | POLLERR | POLLHUP)))
                    continue;
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                const auto at = std::find(sockets.begin(), sockets.end(), p.fd) - sockets.begin();
                done[size_t(at)] = true;
                connected += error == 0 ? 1 : 0;
            }
        }
        EXPECT_EQ(connected, kWave) << "port " << port;
        for (const int fd : sockets)
            ::close(fd);
    }
}
