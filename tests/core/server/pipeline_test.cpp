// The request pipeline: CORS, the 404 and 500 answers, the "pin" check
// with its throttle, answers to clients that went away, the self-relay
// refusal, and the answer shapes of AppResponse.

#include "server_fixture.h"

#include "core/utils/timers.h"
#include "server/app_response.h"
#include "server/http_listener.h"

#include "support/log_capture.h"
#include "support/manual_timers.h"
#include "support/terminal_session_scope.h"

#include <QTcpSocket>
#include <QTest>

#include <qcoro/qcorosignal.h>

namespace {

// Sends real HTTP requests to a running server and checks the status, body and headers that come
// back, then tests two helpers without a server. The server tests share an order: throttle limits,
// routes, settings and staff are set up first, then start() opens the port, then requests go out.
// A test that changes the throttle also calls makeServer() before start(), so that the rebuilt
// server takes the new limits. The last two tests call AppResponse and parseJson directly. The
// names in kCors serve two opposite checks: present on a 404, absent on a 500.
const QList<QByteArray> kCors = {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                                 "Access-Control-Allow-Headers"};

} // namespace

// Adds nothing to ServerTest and only gives these tests a suite name; the server, the crash list,
// the throttle limits and the request helpers come with the fixture.
class PipelineTest : public ServerTest {};

TEST_F(PipelineTest, OptionsAndUnknownRoutesCarryCorsHeaders)
{
    start();
    // No route serves this path, so the 200 shows that an OPTIONS answer does not depend on a
    // route match, while the GET below gets a 404.
    const HttpResult options = httpRequest("OPTIONS", url("/no/such/route"));
    EXPECT_EQ(options.status, 200);
    EXPECT_TRUE(options.body.isEmpty());
    EXPECT_EQ(options.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(options.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(options.header("Access-Control-Allow-Headers"), "Origin, Content-Type, Authorization, X-Requested-With");

    const HttpResult missing = get("/api/v2/nothing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Route not found");
    for (const QByteArray& h : kCors)
        EXPECT_TRUE(missing.hasHeader(h)) << h.constData();
}

TEST_F(PipelineTest, HandlerErrorAnswers500WithoutCorsAndOneCrashEntry)
{
    // The co_return is never reached, but it makes the lambda a coroutine: the exception is then
    // stored in the Task and rethrown where the server awaits it, instead of escaping from the
    // plain call.
    server->router().add("GET", QStringLiteral("/boom"), RouteAccess::Open, [](RequestPtr) -> QCoro::Task<HttpAnswer> {
        throw std::runtime_error("store exploded");
        co_return HttpAnswer::success();
    });
    start();
    const HttpResult r = httpRequest("GET", url("/boom?token=secret"), {}, {{"x-forwarded-for", "10.0.0.7"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"internal_server_error"})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    for (const QByteArray& h : kCors)
        EXPECT_FALSE(r.hasHeader(h)) << h.constData();
    // ASSERT rather than EXPECT, because first() on an empty list is not allowed.
    ASSERT_EQ(crashes.entries.size(), 1);
    const auto& e = crashes.entries.first();
    EXPECT_EQ(e.source, "server");
    EXPECT_EQ(e.message, "store exploded");
    EXPECT_EQ(e.context.value("method").toString(), "GET");
    EXPECT_EQ(e.context.value("remote").toString(), "10.0.0.7");
    // The address without its query string.
    EXPECT_TRUE(e.context.value("url").toString().endsWith("/boom")) << e.context.value("url").toString().toStdString();
}

TEST_F(PipelineTest, PinRoutesAskForAnEmployeeOrTheAdministratorPin)
{
    saveSettings();
    addEmployee("Ali", "1234");
    start();
    struct Case {
        QByteArray pin;
        int status;
    };
    // No PIN and 0000 match nobody, 1234 is Ali's, and 9999 belongs to no employee added here, so
    // its 200 stands for the administrator's PIN.
    for (const Case& c : {Case{"", 403}, Case{"0000", 403}, Case{"1234", 200}, Case{"9999", 200}}) {
        const HttpResult r = get("/api/v2/customer", c.pin);
        EXPECT_EQ(r.status, c.status) << c.pin.constData();
        if (c.status == 403) {
            EXPECT_EQ(r.json(), Json({{"error", "unauthorized"}}));
        }
    }
    // Open reads need no PIN; writes on the same path do.
    EXPECT_EQ(get("/api/v2/products").status, 200);
    EXPECT_EQ(send("POST", "/api/v2/products", Json{{"id", "p1"}, {"name", "Tea"}}).status, 403);
}

TEST_F(PipelineTest, WrongPinsFromOneAddressAreThrottled)
{
    // Time moves only when the test advances this clock, so the lock can run out without a real
    // wait of 30 seconds.
    ManualClock clock;
    throttle = {3, 30'000};
    makeServer();
    saveSettings();
    addEmployee("Ali", "1234");
    start();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(get("/api/v2/customer", "0000").status, 403);
    // Locked: even the right PIN is refused for now.
    const HttpResult locked = get("/api/v2/customer", "1234");
    // 1234 had not been shown from this address before the lock, which is why it gets 429 here; a
    // PIN already accepted from the address would pass, as the next test shows.
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.json(), Json({{"error", "too_many_attempts"}}));
    // Open routes stay open.
    EXPECT_EQ(get("/api/v2/employees").status, 200);
    // One millisecond past the 30 000 ms window, so the test does not rest on what happens exactly
    // at its edge.
    clock.advanceMs(30'001);
    EXPECT_EQ(get("/api/v2/customer", "1234").status, 200);
}

TEST_F(PipelineTest, ARightPinAmongWrongOnesDoesNotResetTheirCount)
{
    // A waiter sweeping PINs with their own mixed in, on every PIN route,
    // the administrator's own check of "/api/v1/state" included (where an
    // employee's PIN is a wrong guess at the administrator's).
    ManualClock clock;
    throttle = {3, 60'000};
    makeServer();
    saveSettings();
    addEmployee("Ali", "1234");
    addEmployee("Bea", "5678");
    addEmployee("Cem", "8765");
    start();
    // Each round needs a fresh unseenRightPin, because a PIN accepted once gets through a later
    // lock. 9999 is accepted at the end of the first round, so the second uses 5678 and the third
    // 8765. None of them may be 1234, which is shown in every round.
    const struct {
        const char* path;
        QByteArray guess;
        QByteArray unseenRightPin; // right, but never shown from this address before
    } routes[] = {{"/api/v2/customer", "0000", "9999"}, {"/api/v1/me", "0001", "5678"}, {"/api/v1/state", "1234", "8765"}};
    for (const auto& route : routes) {
        const QString path = QString::fromLatin1(route.path);
        // The order is wrong, right, wrong, right, wrong. If a right PIN cleared the count, the
        // third failure would be counted as the first and the 429 below would not come.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(get(path, route.guess).status, 403) << route.path << " guess " << i;
            if (i < 2) {
                EXPECT_EQ(get(QStringLiteral("/api/v2/customer"), "1234").status, 200) << route.path << " " << i;
            }
        }
        // Three failures within the window, right PINs between them or
        // not: no new PIN is checked from this address now...
        EXPECT_EQ(get(path, route.guess).status, 429) << route.path;
        EXPECT_EQ(get(QStringLiteral("/api/v2/customer"), route.unseenRightPin).status, 429) << route.path;
        // ...while the PIN it has shown right keeps working.
        EXPECT_EQ(get(QStringLiteral("/api/v2/customer"), "1234").status, 200) << route.path;
        // The window passes: the address may try again.
        clock.advanceMs(60'001);
        // This also proves that the count starts again from zero, which the next round relies on
        // for its three 403 answers.
        EXPECT_EQ(get(QStringLiteral("/api/v2/customer"), route.unseenRightPin).status, 200) << route.path;
    }
}

TEST_F(PipelineTest, NoAnswerEverCarriesAPin)
{
    saveSettings();
    addEmployee("Ali", "1234", "cashier");
    start();
    const HttpResult list = get("/api/v2/employees");
    ASSERT_EQ(list.status, 200);
    ASSERT_EQ(list.json().size(), 1u);
    // The field stays in the answer but is blank, so a reader that expects the key still finds it.
    EXPECT_EQ(list.json()[0]["pincode"], "");
    const HttpResult me = get("/api/v1/me", "1234");
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["fullname"], "Ali");
    EXPECT_EQ(me.json()["pincode"], "");
    // Searches the raw text, so the PIN would be noticed under any other key of the list as well.
    EXPECT_FALSE(list.body.contains("1234"));
}

TEST_F(PipelineTest, AnswerForAClientThatWentAwayIsDropped)
{
    // Holds the handler halfway: it waits for the gate's name to change, and the test decides when
    // that happens. The handler uses the bare pointer, so the gate is deleted only after the
    // handler has had time to finish.
    auto* gate = new QObject;
    server->router().add("GET", QStringLiteral("/slow"), RouteAccess::Open,
                         [gate](RequestPtr) -> QCoro::Task<HttpAnswer> {
                             co_await qCoro(gate, &QObject::objectNameChanged);
                             co_return HttpAnswer::success();
                         });
    start();
    // A bare socket can leave in the middle of a request, which get() cannot, since it returns
    // only with a result.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    socket.flush();
    // Lets the event loop carry the request to the handler. A name change made before the handler
    // waits for it would be missed, and the handler would never finish.
    QTest::qWait(100);
    socket.abort();
    // Gives the server time to notice the broken connection before the handler produces its
    // answer.
    QTest::qWait(100);
    gate->setObjectName("go"); // the handler finishes after the client left
    QTest::qWait(50);
    delete gate;
    // The server still answers others.
    EXPECT_EQ(get("/").status, 200);
}

TEST_F(PipelineTest, TerminalWhoseAddressNamesThisServerIsRefused)
{
    start();
    // The session points at the server's own address and port, so relaying the request would send
    // it back to the same server.
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), server->port());
    const HttpResult r = get("/api/v2/products");
    EXPECT_EQ(r.status, 502);
    EXPECT_TRUE(r.json().contains("error"));
    // The same address at another port is a real main till: not refused here.
    session.setAddress(QStringLiteral("127.0.0.1"), server->port() + 7);
    // Only the absence of 502 is checked, since the test sets up nothing on that other port and
    // leaves open what the answer is.
    EXPECT_NE(get("/api/v1/docs").status, 502);
}

TEST(AppResponseTest, AnswerShapes)
{
    struct Case {
        AppResponse response;
        int status;
        QByteArray body;
    };
    // The first value is the error text, the second the message, then status and data. Data goes
    // out with 200 even though 201 was given, while a message keeps its 201. With nothing set the
    // body is null. An error wins over data, and a 500 without a text still takes the error shape.
    const QList<Case> cases = {
        {AppResponse{std::nullopt, std::nullopt, 201, Json{{"a", 1}}, {}}, 200, R"({"a":1})"},
        {AppResponse{std::nullopt, QStringLiteral("orderOpened"), 201, std::nullopt, {}}, 201, R"({"message":"orderOpened"})"},
        {AppResponse{std::nullopt, std::nullopt, 201, std::nullopt, {}}, 200, "null"},
        {AppResponse{QStringLiteral("placeNotFound"), std::nullopt, 404, Json{{"x", 1}}, {}}, 404, R"({"error":"placeNotFound"})"},
        {AppResponse{std::nullopt, std::nullopt, 500, std::nullopt, {}}, 500, R"({"error":null})"},
    };
    for (const Case& c : cases) {
        const HttpAnswer a = c.response.toResponse();
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
    }
    // The message doubles as the download's file name, and the bytes become the body unchanged.
    AppResponse image = AppResponse::withMessage(QStringLiteral("tea.png"));
    image.bytes = QByteArray("PNG");
    const HttpAnswer a = image.toImageResponse();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "PNG");
    EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(a.header("Content-Disposition"), "attachment; filename=\"tea.png\"");
}

TEST(ParseJsonTest, UnwrapsJsonTextAtAnyDepth)
{
    const Json object = Json{{"id", "o1"}};
    const Json once = json::dumpString(object);
    // once is a JSON string holding the object's text, and twice is a string holding the quoted
    // text of once, so parseJson has to unwrap two layers to reach the object.
    const Json twice = json::dumpString(once);
    EXPECT_EQ(parseJson(object), object);
    EXPECT_EQ(parseJson(once), object);
    EXPECT_EQ(parseJson(twice), object);
    // A string that holds no JSON text is an error; it is not handed back as a plain string.
    EXPECT_THROW(parseJson(Json("not json")), JsonReadError);
}
