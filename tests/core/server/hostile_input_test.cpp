// Requests meant to break the server: bodies nested past any JSON read,
// page numbers that overflow, bodies too large to keep, conflicting
// lengths, idle connections, unpaired surrogates and bodies cut off inside
// a PIN. Each is answered with a clear error and the server keeps serving.

#include "server_fixture.h"

#include "core/config/app_text.h"
#include "core/database/customer_database.h"
#include "support/log_capture.h"

#include <QTcpSocket>
#include <QTest>

namespace {

// JSON `depth` lists deep around 1.
QByteArray nestedLists(int depth)
{
    return QByteArray(depth, '[') + "1" + QByteArray(depth, ']');
}

// What a raw connection got back: the bytes, and whether the server closed it.
struct RawExchange {
    QByteArray received;
    bool closedByServer = false;
};

// Writes `bytes` on a fresh connection and reads until the server closes it
// or `waitMs` pass.
RawExchange rawExchange(quint16 port, const QByteArray& bytes, int waitMs = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawExchange out;
    if (!socket.waitForConnected(5000))
        return out;
    socket.write(bytes);
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { out.received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { out.closedByServer = true; });
    (void)QTest::qWaitFor([&] { return out.closedByServer; }, waitMs);
    out.received += socket.readAll();
    return out;
}

} // namespace

class HostileInputTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        saveSettings(); // administrator PIN 9999
        addEmployee(QStringLiteral("Vali"), QStringLiteral("4321"));
    }
    void expectStillServing()
    {
        EXPECT_EQ(get("/").status, 200);
        EXPECT_EQ(get("/api/v2/products", "9999").status, 200);
    }
};

TEST_F(HostileInputTest, BodiesNestedPastTheLimitAre400AndTheServerGoesOn)
{
    start();
    const QByteArray deep = nestedLists(100000);
    const struct {
        QByteArray method;
        const char* path;
        QByteArray body;
    } cases[] = {
        {"POST", "/api/v2/order/table-1", "{\"products\":" + deep + "}"},
        {"POST", "/api/v2/categories", "{\"name\":\"C\",\"printerParams\":" + deep + "}"},
        {"POST", "/api/v2/places", "{\"name\":\"P\",\"printerParams\":" + nestedLists(87000) + "}"},
        {"PUT", "/api/v2/markings/status", "{\"id\":" + deep + ",\"status\":\"sold\"}"},
        {"DELETE", "/api/v2/categories", "{\"id\":" + deep + "}"},
        {"DELETE", "/api/v2/products", "{\"id\":" + deep + "}"},
        {"POST", "/api/v1/orders", "{\"placeId\":\"t\",\"items\":" + deep + "}"},
    };
    for (const auto& c : cases) {
        // Order routes by the waiter, the catalogue's by the administrator.
        const QByteArray pin = QByteArray(c.path).contains("order") ? "4321" : "9999";
        const HttpResult r = httpRequest(c.method, url(QString::fromLatin1(c.path)), c.body, {{"pin", pin}});
        EXPECT_EQ(r.status, 400) << c.method.constData() << ' ' << c.path;
        EXPECT_TRUE(r.body.contains("nested deeper than 256 levels")) << c.path << ": " << r.body.constData();
    }
    expectStillServing();
}

TEST_F(HostileInputTest, PageNumbersThatWouldOverflowAre400)
{
    start();
    for (const char* list : {"products", "customers", "categories", "orders"}) {
        const QString path = QStringLiteral("/api/v2/%1/list").arg(QLatin1String(list));
        const HttpResult huge = get(path + "?limit=9223372036854775807&page=3", "9999");
        EXPECT_EQ(huge.status, 400) << list;
        EXPECT_EQ(get(path + "?limit=5&page=-9223372036854775807", "9999").status, 400) << list;
        // Far pages within range are empty lists, as before.
        const HttpResult far = get(path + "?limit=1000000&page=1000000000", "9999");
        EXPECT_EQ(far.status, 200) << list;
        EXPECT_EQ(far.json(), Json::array()) << list;
    }
    expectStillServing();
}

TEST_F(HostileInputTest, OversizedAndAmbiguousBodiesAreRefusedBeforeTheyAreRead)
{
    start();
    const struct {
        const char* what;
        QByteArray head;
        QByteArray status;
    } cases[] = {
        // Without a PIN: refused for its size before the PIN is even looked at.
        {"1 GB", "POST /api/v2/products HTTP/1.1\r\nHost: till\r\nContent-Length: 1073741824\r\n\r\n", "413"},
        {"one byte past 16 MiB",
         "POST /api/v2/products HTTP/1.1\r\nHost: till\r\npin: 9999\r\nContent-Length: 16777217\r\n\r\n", "413"},
        {"two lengths", "POST /api/v2/products HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\n{}", "400"},
        {"a list of lengths", "POST /api/v2/products HTTP/1.1\r\nContent-Length: 2, 40\r\n\r\n{}", "400"},
        {"a length and chunks",
         "POST /api/v2/products HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", "400"},
        {"a signed length", "POST /api/v2/products HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400"},
    };
    for (const auto& c : cases) {
        // The 1 GB client goes on sending; the server reads none of it.
        const RawExchange r = rawExchange(server->port(), c.head + QByteArray(64 * 1024, 'x'));
        EXPECT_TRUE(r.received.startsWith("HTTP/1.1 " + c.status)) << c.what << ": " << r.received.left(80).constData();
        EXPECT_TRUE(r.closedByServer) << c.what;
    }
    // A body within the limit still works, also sent as two requests on one
    // connection.
    const QByteArray body = R"({"id":"p1","name":"Choy","price":5000.0})";
    const QByteArray one = "POST /api/v2/products HTTP/1.1\r\nHost: till\r\npin: 9999\r\nContent-Length: "
                           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray last = "GET /api/v2/products HTTP/1.1\r\nHost: till\r\nConnection: close\r\n\r\n";
    const RawExchange both = rawExchange(server->port(), one + last);
    EXPECT_EQ(both.received.count("HTTP/1.1 200"), 2) << both.received.constData();
    EXPECT_TRUE(both.received.contains("\"name\":\"Choy\""));
    expectStillServing();
}

TEST_F(HostileInputTest, IdleConnectionsAreClosed)
{
    limits.idleTimeoutMs = 200;
    limits.headTimeoutMs = 200;
    makeServer();
    start();
    // Nothing at all is closed without a word; a head that never ends is
    // told why.
    const RawExchange nothing = rawExchange(server->port(), QByteArray(), 5000);
    EXPECT_TRUE(nothing.closedByServer);
    EXPECT_TRUE(nothing.received.isEmpty()) << nothing.received.constData();
    const RawExchange half = rawExchange(server->port(), "GET / HTTP/1.1\r\nHost: ti", 5000);
    EXPECT_TRUE(half.closedByServer);
    EXPECT_TRUE(half.received.startsWith("HTTP/1.1 408")) << half.received.constData();
    // A connection that was answered and then stays quiet is closed too.
    const RawExchange answered = rawExchange(server->port(), "GET / HTTP/1.1\r\nHost: till\r\n\r\n", 5000);
    EXPECT_TRUE(answered.received.startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(answered.closedByServer);
    expectStillServing();
}

TEST_F(HostileInputTest, AnUnpairedSurrogateIsStoredAsAReplacementCharacter)
{
    start();
    const HttpResult r = httpRequest("POST", url("/api/v2/customer"), R"({"name":"Ali \ud83d","phone":"+998"})",
                                     {{"pin", "4321"}});
    ASSERT_EQ(r.status, 200) << r.body.constData();
    const QList<Customer> stored = test::awaitTask(CustomerDatabase().get());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].name, QString::fromUtf16(u"Ali \uFFFD"));
    EXPECT_EQ(stored[0].phone, QStringLiteral("+998"));
}

TEST_F(HostileInputTest, ABodyCutOffInsideAPinQuotesItNowhere)
{
    start();
    LogCapture log;
    const QByteArray refused =
        json::dump(Json{{"error", appText(QStringLiteral("requestValueInvalid"))}});
    const struct {
        QByteArray method;
        const char* path;
        int status;
        QByteArray body;
        QByteArray type;
    } routes[] = {
        // A body that is not JSON is refused in the till's words, at a create
        // route as on the order routes.
        {"POST", "/api/v2/employees", 400, refused, "application/json"},
        {"POST", "/api/v2/order/table-1", 400, refused, "application/json"},
        {"POST", "/api/v1/orders", 400, refused, "application/json"},
    };
    for (const auto& route : routes) {
        const HttpResult r = httpRequest(route.method, url(QString::fromLatin1(route.path)),
                                         R"({"fullname":"Ali","pincode":"7391)",
                                         {{"pin", QByteArray(route.path).contains("employees") ? "9999" : "4321"}});
        EXPECT_EQ(r.status, route.status) << route.path;
        EXPECT_EQ(r.body, route.body) << route.path;
        EXPECT_EQ(r.header("Content-Type"), route.type) << route.path;
    }
    EXPECT_FALSE(log.text().contains(QLatin1String("7391"))) << log.text().toStdString();
    for (const auto& e : crashes.entries) {
        EXPECT_FALSE(e.message.contains(QLatin1String("7391"))) << e.message.toStdString();
        for (const QVariant& v : e.context)
            EXPECT_FALSE(v.toString().contains(QLatin1String("7391")));
    }
    expectStillServing();
}

TEST_F(HostileInputTest, AHeadOrBodyThatTricklesIsClosedInItsTimeWhateverTrickles)
{
    limits.headTimeoutMs = 300;
    limits.bodyGraceMs = 300;
    limits.minBodyBytesPerSecond = 1024 * 1024 * 1024; // the body's length adds nothing to its time
    limits.idleTimeoutMs = 60'000;
    makeServer();
    start();
    const struct {
        const char* what;
        QByteArray first;
        QByteArray trickle;
    } cases[] = {
        {"a head", "GET / HTTP/1.1\r\n", "X-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"a body", "POST /api/v2/products HTTP/1.1\r\npin: 9999\r\nContent-Length: 1000000\r\n\r\n{",
         "\"name\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    };
    for (const auto& c : cases) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(c.first);
        bool closed = false;
        QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
        // A byte every 20 ms, for as long as the connection is open: never
        // idle, never done.
        QTimer drip;
        qsizetype sent = 0;
        QObject::connect(&drip, &QTimer::timeout, [&] {
            if (socket.state() == QAbstractSocket::ConnectedState)
                socket.write(c.trickle.mid(sent++ % c.trickle.size(), 1));
        });
        drip.start(20);
        EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 10'000)) << c.what;
        drip.stop();
        EXPECT_TRUE(socket.readAll().startsWith("HTTP/1.1 408")) << c.what;
    }
    expectStillServing();
}

TEST_F(HostileInputTest, OneAddressKeepsOnlyItsShareOfConnections)
{
    limits.maxConnectionsPerAddress = 3;
    makeServer();
    start();
    // The count outlives the sockets: each one still open at the end says it
    // is disconnected as it is destroyed.
    int closed = 0;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 5; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        QObject::connect(s.get(), &QTcpSocket::disconnected, [&] { ++closed; });
        s->connectToHost(QHostAddress::LocalHost, server->port());
        ASSERT_TRUE(s->waitForConnected(5000));
        sockets.push_back(std::move(s));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed == 2; }, 30000)) << closed;
    QTest::qWait(50);
    EXPECT_EQ(closed, 2);
    // While three are open, a request of this address gets no connection;
    // once one goes, it does.
    sockets.front()->disconnectFromHost();
    sockets.erase(sockets.begin());
    // The place comes free when the server's loop has seen the close: asked
    // again until then.
    RawExchange r;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            r = rawExchange(server->port(), "GET / HTTP/1.1\r\nHost: till\r\nConnection: close\r\n\r\n");
            return r.received.startsWith("HTTP/1.1 200");
        },
        10'000))
        << r.received.left(40).constData();
}

TEST_F(HostileInputTest, BareLineFeedsAndHeadRequestsAreAnswered)
{
    start();
    const RawExchange lf = rawExchange(server->port(), "GET /api/v2/products HTTP/1.1\nHost: till\nConnection: close\n\n");
    EXPECT_TRUE(lf.received.startsWith("HTTP/1.1 200")) << lf.received.left(40).constData();

    const RawExchange head = rawExchange(server->port(), "HEAD / HTTP/1.1\r\nHost: till\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(head.received.startsWith("HTTP/1.1 200")) << head.received.left(40).constData();
    const qsizetype end = head.received.indexOf("\r\n\r\n");
    EXPECT_EQ(head.received.size(), end + 4) << "a HEAD answer has no body";
    EXPECT_TRUE(head.received.contains("Content-Length: ")) << head.received.constData();
    EXPECT_FALSE(head.received.contains("Content-Length: 0\r\n"));
}
