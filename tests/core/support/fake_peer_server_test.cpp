// The shared fake peer must itself behave, or every client test built on it
// misleads. Driven here by Qt's own HTTP client.

#include "support/await_task.h"
#include "support/fake_peer_server.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include <gtest/gtest.h>

namespace {

// Drives the fake server with real HTTP requests and compares both ends: what the client receives,
// and what the server recorded. The fixture's get() wraps the fetch() coroutine in awaitTask, so a
// test reads as a plain sequence, while a test that needs two requests open at once starts fetch()
// itself. Each test sets its answers before sending, because the order of queue, route answer and
// default decides which one a request gets.
struct Fetched {
    int status = 0; // 0: no answer
    QByteArray body;
    QByteArray contentType;
};

// All arguments but nam are taken by value, since the coroutine outlives the caller's temporaries
// once it suspends; nam must live until the task ends. An empty body sends the request without
// one.
QCoro::Task<Fetched> fetch(QNetworkAccessManager& nam, QByteArray method, QUrl url, QByteArray body = {},
                           QList<QPair<QByteArray, QByteArray>> headers = {})
{
    QNetworkRequest request(url);
    for (const auto& h : headers)
        request.setRawHeader(h.first, h.second);
    QNetworkReply* reply = body.isEmpty() ? nam.sendCustomRequest(request, method)
                                          : nam.sendCustomRequest(request, method, body);
    co_await qCoro(reply).waitForFinished();
    // Deletion waits for the event loop, and nothing below suspends, so the reply can still be
    // read.
    reply->deleteLater();
    Fetched f;
    // Without an HTTP response the attribute is an invalid QVariant, whose toInt() gives 0.
    f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    f.body = reply->readAll();
    f.contentType = reply->rawHeader("Content-Type");
    co_return f;
}

class FakePeerServerTest : public ::testing::Test {
protected:
    // Keeps a system proxy from standing between the client and the local server.
    FakePeerServerTest() { nam.setProxy(QNetworkProxy::NoProxy); }
    QUrl url(const QString& target) const { return QUrl(server.baseUrl() + target); }
    Fetched get(const QString& target) { return test::awaitTask(fetch(nam, "GET", url(target))); }

    FakePeerServer server;
    QNetworkAccessManager nam;
};

TEST_F(FakePeerServerTest, AnswersFromTheRouteQueueThenTheRouteAnswerThenTheDefault)
{
    server.enqueue("GET", "/a", FakePeerServer::Answer::json(Json{{"n", 1}}));
    server.enqueue("GET", "/a", FakePeerServer::Answer::text("two", 201));
    server.setRouteAnswer("GET", "/a", FakePeerServer::Answer::empty(503));
    server.setDefaultAnswer(FakePeerServer::Answer::text("default", 418));

    const Fetched first = get("/a");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"n":1})");
    EXPECT_EQ(first.contentType, "application/json");
    const Fetched second = get("/a");
    EXPECT_EQ(second.status, 201);
    EXPECT_EQ(second.body, "two");
    // Asked twice to show that a route answer is not used up, unlike the two queued ones.
    EXPECT_EQ(get("/a").status, 503);
    EXPECT_EQ(get("/a").status, 503);
    EXPECT_EQ(get("/b").status, 418);
    // Another method is another route.
    EXPECT_EQ(test::awaitTask(fetch(nam, "POST", url("/a"), "x")).status, 418);
    server.clearRouteAnswer("GET", "/a");
    EXPECT_EQ(get("/a").status, 418);
}

TEST_F(FakePeerServerTest, RecordsEveryRequestWhole)
{
    // The escapes tell the raw target from the decoded parts: %20 stays in target but is a space
    // in path, and %3A becomes a colon only in the decoded query value.
    test::awaitTask(fetch(nam, "PUT", url("/api/v2/order/p%201?start=2024-01-01T00%3A00&x=1"),
                          R"({"a":1})", {{"pin", "1234"}, {"Content-Type", "application/json"}}));
    get("/second");

    ASSERT_EQ(server.requests().size(), 2);
    const auto& r = server.requests()[0];
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, "/api/v2/order/p%201?start=2024-01-01T00%3A00&x=1");
    EXPECT_EQ(r.path, "/api/v2/order/p 1");
    EXPECT_EQ(r.query.queryItemValue("start", QUrl::FullyDecoded), "2024-01-01T00:00");
    EXPECT_EQ(r.query.queryItemValue("x"), "1");
    EXPECT_EQ(r.header("PIN"), "1234");
    EXPECT_TRUE(r.hasHeader("content-type"));
    EXPECT_FALSE(r.hasHeader("authorization"));
    EXPECT_EQ(r.body, R"({"a":1})");
    EXPECT_EQ(r.json(), (Json{{"a", 1}}));
    EXPECT_EQ(r.line(), "PUT /api/v2/order/p 1");
    EXPECT_EQ(server.requestsTo("GET", "/second").size(), 1);
}

TEST_F(FakePeerServerTest, HoldsAStalledRequestUntilReleasedWhileOthersAreAnswered)
{
    server.enqueue("GET", "/slow", FakePeerServer::Answer::stall());
    server.setDefaultAnswer(FakePeerServer::Answer::text("ok"));

    bool slowDone = false;
    Fetched slow;
    // A named lambda: the coroutine reads its captures through it.
    auto fetchSlow = [&]() -> QCoro::Task<> {
        slow = co_await fetch(nam, "GET", url("/slow"));
        slowDone = true;
    };
    // A QCoro task starts at once, so the request is already issued before anything awaits it.
    auto slowTask = fetchSlow();
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.stalledCount(), 1);

    // Another request meanwhile is answered at once.
    EXPECT_EQ(get("/fast").body, "ok");
    // The /fast round trip gave the slow reply a chance to arrive, so this check means something.
    EXPECT_FALSE(slowDone);

    server.releaseStalled(FakePeerServer::Answer::text("late", 202));
    // Must finish before the test returns, because the coroutine writes to the locals slow and
    // slowDone.
    test::awaitTask(std::move(slowTask));
    EXPECT_EQ(slow.status, 202);
    EXPECT_EQ(slow.body, "late");
    EXPECT_EQ(server.stalledCount(), 0);
}

TEST_F(FakePeerServerTest, DropsTheConnectionWithoutAnswerAndCanBeSwitchedOff)
{
    server.setRouteAnswer("GET", "/gone", FakePeerServer::Answer::drop());
    EXPECT_EQ(get("/gone").status, 0);
    // At least one, as Qt may resend a request whose connection closed without an answer.
    EXPECT_GE(server.requestsTo("GET", "/gone").size(), 1);

    // Built before close(), while the server still has its address.
    const QUrl address = url("/any");
    server.close();
    EXPECT_EQ(test::awaitTask(fetch(nam, "GET", address)).status, 0);
}

} // namespace
