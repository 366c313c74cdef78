// The terminal's HTTP client against a fake main till on loopback.

#include "core/network/api.h"
#include "core/network/network_manager.h"

#include "support/await_task.h"
#include "support/fake_peer_server.h"
#include "support/log_capture.h"
#include "support/terminal_session_scope.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Answer = FakePeerServer::Answer;

namespace {

// Gives each test its own fake till, session and client. Members are destroyed in reverse order,
// so the client goes before the session and the server it talks to.
class ApiBaseTest : public ::testing::Test {
protected:
    // Waits until the request is over. An empty optional means that no answer came; an error
    // status still yields a response.
    std::optional<ApiResponse> get(const QString& path) { return test::awaitTask(api.get(till.baseUrl(), path)); }

    FakePeerServer till;
    TerminalSessionScope session{QString(), 8080, QString()};
    // Generous for answers that come; tests of missing answers use their own.
    ApiBase api{ApiBase::Timeouts{2000ms, 2000ms}};
};

TEST_F(ApiBaseTest, DecodesTheAnswerByItsContentType)
{
    struct Case {
        const char* name;
        Answer answer;
        int status;
        Json data;
        const char* statusMessage;
    };
    // The content type decides, not the look of the body: JSON sent as plain text stays a string.
    // An empty body becomes null when declared as JSON but an empty string otherwise, and JSON
    // that does not parse is handed over as its raw text.
    const Case cases[] = {
        {"json object", Answer::json(Json{{"id", "p1"}, {"price", 5000.0}}), 200,
         Json{{"id", "p1"}, {"price", 5000.0}}, "OK"},
        {"json text as plain text", Answer::text(R"([{"id":"c1"}])"), 200, Json(R"([{"id":"c1"}])"), "OK"},
        {"empty json", Answer::text("", 201, "application/json"), 201, Json(nullptr), "Created"},
        {"empty text", Answer::empty(204), 204, Json(""), "No Content"},
        {"broken json stays text", Answer::text("{oops", 200, "application/json"), 200, Json("{oops"), "OK"},
    };
    for (const auto& c : cases) {
        till.enqueue("GET", "/api/v2/x", c.answer);
        const auto response = get("/api/v2/x");
        // The checks below dereference the response, so a missing one has to end the test here.
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->statusCode, c.status) << c.name;
        EXPECT_EQ(response->data, c.data) << c.name;
        EXPECT_EQ(response->statusMessage, c.statusMessage) << c.name;
    }
}

TEST_F(ApiBaseTest, SendsEachMethodWithItsBodyAndTheCurrentPin)
{
    till.setDefaultAnswer(Answer::json(Json{{"message", "success"}}));
    session.setPin("4821");
    const QString base = till.baseUrl();

    test::awaitTask(api.post(base, Json(R"({"a":1})"), "/api/v2/orders"));
    test::awaitTask(api.post(base, Json{{"a", 1}}, "/api/v2/plain"));
    // PUT and DELETE take finished text and send it unchanged, unlike POST, which encodes a JSON
    // value.
    test::awaitTask(api.put(base, QString(R"({"b":2})"), "/api/v2/order/p1"));
    test::awaitTask(api.delete_(base, std::nullopt, "/api/v2/order/p1"));
    test::awaitTask(api.delete_(base, QString(R"({"id":"c1"})"), "/api/v2/categories"));
    // The PIN is looked up for each request, so clearing it affects the next call on the same
    // client.
    session.setPin(QString());
    test::awaitTask(api.get(base, "/api/v2/employees"));

    const auto& r = till.requests();
    ASSERT_EQ(r.size(), 6);
    // POST encodes what it is given: JSON text travels as a JSON string.
    EXPECT_EQ(r[0].line(), "POST /api/v2/orders");
    EXPECT_EQ(r[0].body, R"("{\"a\":1}")");
    EXPECT_EQ(r[1].body, R"({"a":1})");
    EXPECT_EQ(r[2].line(), "PUT /api/v2/order/p1");
    EXPECT_EQ(r[2].body, R"({"b":2})");
    EXPECT_EQ(r[3].line(), "DELETE /api/v2/order/p1");
    EXPECT_TRUE(r[3].body.isEmpty());
    EXPECT_EQ(r[4].body, R"({"id":"c1"})");
    // Only the first five requests were sent with a PIN set. The DELETE without a body is exempt
    // from the content type check.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r[i].header("pin"), "4821") << i;
        if (!r[i].body.isEmpty()) {
            EXPECT_TRUE(r[i].header("content-type").startsWith("application/json")) << i;
        }
    }
    // Nobody logged in: no header at all, not an empty one.
    EXPECT_FALSE(r[5].hasHeader("pin"));
}

TEST_F(ApiBaseTest, AnErrorStatusGivesTheFailedAnswerAndIsLoggedWithoutSecrets)
{
    session.setPin("4821");
    // The PIN sits both in the session and in the body, and the request below adds a query with a
    // token, so each way into the log is covered. The route is matched without its query.
    till.enqueue("GET", "/api/v2/employee-orders/e1",
                 Answer::text(R"({"error":"nope","employee":{"fullname":"Ali","pincode":"4821"}})", 500));
    LogCapture log;
    const auto response = get("/api/v2/employee-orders/e1?start=2024-05-01T00%3A00%3A00.000&token=abc");

    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 500);
    EXPECT_FALSE(response->isSuccess());
    // The caller gets the body complete, as text because it was sent as text; only the log is cut
    // down.
    EXPECT_EQ(json::parse(response->data.get<QString>())["error"], "nope");

    const auto lines = log.matching("Error on ");
    ASSERT_EQ(lines.size(), 1);
    // The entry holds the path without its query, then the body on the next line.
    EXPECT_TRUE(lines[0].startsWith("Error on /api/v2/employee-orders/e1:\n{\"error\":\"nope\""));
    EXPECT_FALSE(log.text().contains("4821"));
    EXPECT_FALSE(log.text().contains("token"));
    EXPECT_FALSE(log.text().contains("start="));
}

TEST_F(ApiBaseTest, NoAnswerGivesNoneAndNothingIsThrown)
{
    // Stalled: the request is taken and never answered; the injected receive
    // time-out ends the wait.
    till.setRouteAnswer("GET", "/api/v2/slow", Answer::stall());
    // Dropped: the connection closes without an answer.
    till.setRouteAnswer("GET", "/api/v2/gone", Answer::drop());

    // The receive time-out is kept short, since the stalled request has to wait it out in full.
    const ApiBase impatient{ApiBase::Timeouts{1000ms, 100ms}};
    const QString base = till.baseUrl();
    LogCapture log;
    EXPECT_FALSE(test::awaitTask(impatient.get(base, "/api/v2/slow")));
    EXPECT_FALSE(test::awaitTask(impatient.get(base, "/api/v2/gone")));
    // Switched off: connection refused.
    till.close();
    EXPECT_FALSE(test::awaitTask(impatient.post(base, Json("{}"), "/api/v2/orders")));

    const auto lines = log.matching("Error on ");
    ASSERT_EQ(lines.size(), 3);
    // With no body to show, the entry has null in its place, followed by the reason.
    EXPECT_TRUE(lines[0].startsWith("Error on /api/v2/slow:\nnull"));
    EXPECT_TRUE(lines[0].contains("no answer within 100 ms"));
    EXPECT_TRUE(lines[2].startsWith("Error on /api/v2/orders:\nnull"));
}

TEST_F(ApiBaseTest, TheConnectTimeOutEndsOnceTheRequestIsSent)
{
    // Connected and sent within 300 ms (loopback, with room for a loaded
    // machine); the answer then takes longer than that but stays within the
    // receive time-out, and arrives.
    ApiBase patient{ApiBase::Timeouts{300ms, 3000ms}};
    till.enqueue("GET", "/api/v2/late", Answer::stall());
    std::optional<ApiResponse> response;
    // The coroutine reaches its captures through the lambda object, so the lambda must live until
    // the task is done, as must the client and the response it refers to.
    auto call = [&]() -> QCoro::Task<> { response = co_await patient.get(till.baseUrl(), "/api/v2/late"); };
    // A QCoro task starts running when it is called, so the request is already under way before
    // anything awaits it.
    auto running = call();
    // The wait below may only begin once the request has arrived; otherwise it would also measure
    // the connecting.
    ASSERT_TRUE(till.waitForRequests(1));
    // 450 ms is beyond the 300 ms connect time-out but far below the 3000 ms receive time-out, so
    // a connect timer left running would end the call here.
    QTest::qWait(450);
    till.releaseStalled(Answer::json(Json{{"ok", true}}));
    test::awaitTask(std::move(running));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200);
}

TEST_F(ApiBaseTest, AnAddressItCannotSendToIsThrownBeforeAnythingIsSent)
{
    // A host with a space in it, no host at all, and a scheme other than HTTP.
    for (const QString& base : {QStringLiteral("http://bad host!:8080"), QStringLiteral("http://:8080"),
                                QStringLiteral("ftp://127.0.0.1:21")}) {
        EXPECT_THROW(test::awaitTask(api.get(base, "/api/v2/products")), ApiError) << base.toStdString();
    }
    // Here the base is good and the server is listening, but the space in the path makes the
    // address invalid.
    EXPECT_THROW(test::awaitTask(api.put(till.baseUrl(), QString("{}"), "/api/v2/order/a b")), ApiError);
    EXPECT_TRUE(till.requests().isEmpty());
}

TEST(ApiLogText, DropsQueriesAndBlanksPins)
{
    EXPECT_EQ(pathForLog("/api/v2/x?start=1&token=t"), "/api/v2/x");
    // A fragment is cut like a query, while scheme, host and port stay.
    EXPECT_EQ(pathForLog("http://h:1/p#frag"), "http://h:1/p");
    EXPECT_EQ(pathForLog("/api/v2/orders"), "/api/v2/orders");
    // Keys stay and only their values are blanked, also inside nested lists and objects.
    EXPECT_EQ(dataForLog(Json{{"pin", "1234"}, {"list", {{{"pincode", "9999"}, {"name", "A"}}}}}),
              R"({"pin":"","list":[{"pincode":"","name":"A"}]})");
    // A string that holds JSON is searched too, so a body received as plain text does not carry
    // its PIN into the log. Text that is not JSON passes unchanged, as below.
    EXPECT_EQ(dataForLog(Json(R"({"pincode":"1234"})")), R"({"pincode":""})");
    EXPECT_EQ(dataForLog(Json("Route not found")), "Route not found");
}

TEST(ApiRequestRecord, WritesItsKeysInTheirFixedOrder)
{
    ApiRequest r;
    r.name = "Orders";
    r.path = "/api/v2/orders";
    r.params = Json{{"page", 1}};
    r.headers = Json{{"pin", "****"}};
    r.method = "GET";
    r.contentType = "application/json";
    r.response = Json::array();
    r.errorResponse = Json{{"error", "unauthorized"}};
    // The body was not set, yet its key is written with an empty string.
    EXPECT_EQ(json::dumpString(r.toJson()),
              R"({"name":"Orders","path":"/api/v2/orders","params":{"page":1},"headers":{"pin":"****"},)"
              R"("method":"GET","body":"","contentType":"application/json","response":[],)"
              R"("errorResponse":{"error":"unauthorized"}})");
}

// The child half of the test below: one request through an application
// manager, then the program ends and reports how its manager went.
TEST(AppNetworkManagerExit, ChildMakesARequestAndEnds)
{
    // In a normal run the variable is not set and this test skips itself; it does its work only
    // when the test below starts it.
    if (qEnvironmentVariableIsEmpty("TILL_NAM_EXIT_CHILD")) {
        GTEST_SKIP() << "runs as the child of DeletedWhileTheApplicationIsWhole";
    }
    FakePeerServer till;
    till.enqueue("GET", "/api/v1/me", Answer::json(Json::object()));
    QNetworkAccessManager* nam = newAppNetworkManager();
    QNetworkReply* reply = nam->get(QNetworkRequest(QUrl(till.baseUrl() + "/api/v1/me")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 5000));
    // The handler runs after this function has returned, so it captures nothing.
    // QCoreApplication::instance() is already null when the application's base destructor deletes
    // its children, so a manager deleted only at that point reports the second text.
    QObject::connect(nam, &QObject::destroyed, [] {
        std::fprintf(stderr, QCoreApplication::instance() ? "manager deleted: application whole\n"
                                                          : "manager deleted: application gone\n");
        std::fflush(stderr);
    });
}

TEST(AppNetworkManagerExit, DeletedWhileTheApplicationIsWhole)
{
    // The manager's HTTP thread delivers events through the application
    // object; deleted any later, it can find that object half destroyed.
    QProcess child;
    // The child starts from a copy of the current environment, so it keeps the settings this
    // program was started with.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TILL_NAM_EXIT_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=AppNetworkManagerExit.ChildMakesARequestAndEnds"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString err = QString::fromUtf8(child.readAllStandardError());
    // The exit code also catches a crash during shutdown, after the child's test has passed. It is
    // not enough alone, because a skipped test exits with 0 as well; hence the check for the text.
    EXPECT_EQ(child.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("manager deleted: application whole")) << err.toStdString();
}

} // namespace
