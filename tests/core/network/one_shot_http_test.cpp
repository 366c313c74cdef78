// A client that books something on its peer sends each request once: a
// connection that drops before the answer is a failure, never a second copy
// (Qt's own client sends such a request again by itself).

#include "core/network/one_shot_http.h"
#include "core/network/peer_http.h"

#include "support/await_task.h"
#include "support/fake_peer_server.h"

#include <gtest/gtest.h>

using test::awaitTask;
using Answer = FakePeerServer::Answer;

TEST(OneShotHttp, ADroppedConnectionIsOneRequestAndAFailure)
{
    FakePeerServer peer;
    const QUrl url(peer.baseUrl() + QStringLiteral("/api"));
    // The second round is the control: the same dropped connection through Qt's client must
    // produce repeats, which proves that the server would notice a second copy.
    for (bool once : {true, false}) {
        SCOPED_TRACE(once ? "once" : "Qt's client");
        // Both rounds share one server, so the count has to start from zero each time.
        peer.clearRequests();
        peer.setRouteAnswer("POST", "/api", Answer::drop());
        PeerHttp http;
        http.setSendOnce(once);
        const PeerHttpReply reply = awaitTask(http.post(url, QByteArray(R"({"method":"SaleReceipt"})")));
        EXPECT_FALSE(reply.ok());
        if (once) {
            EXPECT_EQ(peer.requests().size(), 1);
        } else {
            EXPECT_GT(peer.requests().size(), 1) << "Qt's client no longer sends again: the one-shot path may go";
        }
        peer.clearRouteAnswer("POST", "/api");
    }
}

TEST(OneShotHttp, AnswersAsPeerHttpReadsThem)
{
    FakePeerServer peer;
    // The last of the three time-outs is the one for receiving; the stalled case below runs into
    // its 100 ms.
    PeerHttp http({std::chrono::milliseconds(2000), std::chrono::milliseconds(2000), std::chrono::milliseconds(100)},
                  {{"Content-Type", "application/json"}});
    http.setSendOnce(true);
    const QUrl url(peer.baseUrl() + QStringLiteral("/api?x=1"));

    peer.enqueue("POST", "/api", Answer::json(Json{{"result", "ok"}}));
    PeerHttpReply ok = awaitTask(http.post(url, QByteArray("{}")));
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.jsonBody(), (Json{{"result", "ok"}}));
    ASSERT_EQ(peer.requests().size(), 1);
    EXPECT_EQ(peer.requests()[0].body, "{}");

    peer.enqueue("POST", "/api", Answer::text("boom", 500));
    const PeerHttpReply failed = awaitTask(http.post(url, QByteArray("{}")));
    // An error status counts as a failure, but the status and the body remain available to the
    // caller.
    EXPECT_EQ(failed.failure, PeerHttpReply::Failure::badResponse);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.errorText(), "boom");

    peer.enqueue("POST", "/api", Answer::stall());
    const PeerHttpReply stalled = awaitTask(http.post(url, QByteArray("{}")));
    EXPECT_EQ(stalled.failure, PeerHttpReply::Failure::receiveTimeout);
    EXPECT_EQ(stalled.errorMessage, "no answer within 100 ms");

    // Chunked bodies and bodies that end with the connection.
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    // Chunks of 3 and 2 bytes join to "abcde", without their size lines. The flag tells whether
    // the connection has ended.
    EXPECT_EQ(OneShotHttp::parseAnswer(chunked, false)->body, "abcde");
    // Cutting 5 bytes removes just the closing zero chunk. All the data is there, but without that
    // end mark the answer is incomplete and nothing is returned.
    EXPECT_FALSE(OneShotHttp::parseAnswer(chunked.left(chunked.size() - 5), false));
    const QByteArray open = "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\n\r\nall";
    // With neither a length nor chunks, only the end of the connection marks the end of the body,
    // so the same bytes are incomplete while it is open and a full answer once it has closed.
    EXPECT_FALSE(OneShotHttp::parseAnswer(open, false));
    EXPECT_EQ(OneShotHttp::parseAnswer(open, true)->body, "all");
    EXPECT_EQ(OneShotHttp::parseAnswer(open, true)->contentType, "text/plain");
}
