// The terminal's offline queue replaying against a fake main till.

#include "core/database/order_database_repository.h"
#include "core/services/offline_queue_service.h"
#include "core/utils/clock.h"
#include "core/database/box/box_store.h"

#include <QTemporaryDir>

#include "support/await_task.h"
#include "support/crash_capture.h"
#include "support/fake_peer_server.h"
#include "support/log_capture.h"
#include "support/terminal_session_scope.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Answer = FakePeerServer::Answer;
using test::awaitTask;

namespace {

class OfflineQueueServiceTest : public ::testing::Test {
protected:
    OfflineQueueServiceTest() { till.setDefaultAnswer(Answer::json(Json{{"message", "success"}})); }

    FakePeerServer till;
    // The settings name the till; the flush is told the host separately.
    TerminalSessionScope session{QStringLiteral("127.0.0.1"), till.port(), QStringLiteral("4821")};
    // Every request of these tests is answered or refused: the time-outs are
    // only a net, far beyond a busy machine's slowest answer.
    ApiBase api{ApiBase::Timeouts{30s, 30s}};
    OfflineQueueService queue{api};
};

TEST_F(OfflineQueueServiceTest, WritesQueuedByTheStoreReplayInOrderWithTheCurrentPin)
{
    // The store cannot send to the address it holds, so its writes wait.
    session.setAddress("bad host!", till.port());
    OrderDatabaseRepository store(api, &queue);
    awaitTask(store.connectionStatus());
    awaitTask(store.postRemote(R"({"id":"o1"})", "order/p1"));
    awaitTask(store.putRemote(R"({"id":"o1","v":2})", "order/p1"));
    awaitTask(store.deleteRemote("order/p2"));
    ASSERT_EQ(queue.length(), 3);

    session.setPin("7007"); // another waiter logged in meanwhile
    LogCapture log;
    awaitTask(queue.flushAll(till.host()));

    const auto& r = till.requests();
    ASSERT_EQ(r.size(), 3);
    EXPECT_EQ(r[0].line(), "POST /api/v2/order/p1");
    EXPECT_EQ(r[0].body, R"("{\"id\":\"o1\"}")");
    EXPECT_EQ(r[1].line(), "PUT /api/v2/order/p1");
    EXPECT_EQ(r[1].body, R"({"id":"o1","v":2})");
    EXPECT_EQ(r[2].line(), "DELETE /api/v2/order/p2");
    EXPECT_TRUE(r[2].body.isEmpty());
    for (const auto& request : r)
        EXPECT_EQ(request.header("pin"), "7007");

    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(log.matching("OfflineQueue: replayed ").size(), 3);
    EXPECT_EQ(log.matching("OfflineQueue: replayed POST /api/v2/order/p1").size(), 1);
    EXPECT_EQ(log.lines().last(), "OfflineQueue: flush complete. Remaining: 0");
}

TEST_F(OfflineQueueServiceTest, AnEntryWhoseReplayThrowsGoesBehindWritesQueuedDuringTheReplay)
{
    awaitTask(queue.enqueue(QStringLiteral(R"({"n":1})"), "POST", "orders"));
    awaitTask(queue.enqueue(QStringLiteral(R"({"n":2})"), "PUT", "order/bad path")); // cannot be sent
    awaitTask(queue.enqueue(std::nullopt, "DELETE", "order/p1"));
    // The first replayed request makes the terminal queue another write.
    bool queuedDuringReplay = false;
    QObject::connect(&till, &FakePeerServer::requestReceived, &till, [&](const FakePeerServer::Request&) {
        if (!std::exchange(queuedDuringReplay, true))
            awaitTask(queue.enqueue(QStringLiteral(R"({"n":4})"), "POST", "order/p4"));
    });

    LogCapture log;
    awaitTask(queue.flushAll(till.host()));

    ASSERT_EQ(till.requests().size(), 2);
    EXPECT_EQ(till.requests()[0].line(), "POST /api/v2/orders");
    EXPECT_EQ(till.requests()[1].line(), "DELETE /api/v2/order/p1");
    ASSERT_EQ(queue.length(), 2);
    EXPECT_EQ(queue.queue()[0].path, "order/p4");
    EXPECT_EQ(queue.queue()[1].path, "order/bad path");
    EXPECT_EQ(queue.queue()[1].body, std::optional<QString>(R"({"n":2})"));
    ASSERT_EQ(log.matching("OfflineQueue: replay failed for PUT /api/v2/order/bad path: ").size(), 1);
    EXPECT_EQ(log.lines().last(), "OfflineQueue: flush complete. Remaining: 2");

    // The next replay sends what was queued meanwhile; the broken one stays.
    till.clearRequests();
    awaitTask(queue.flushAll(till.host()));
    ASSERT_EQ(till.requests().size(), 1);
    EXPECT_EQ(till.requests()[0].line(), "POST /api/v2/order/p4");
    EXPECT_EQ(queue.length(), 1);

    // One that can never be sent is dropped in the end, and reported.
    CrashCapture crashLog;
    for (int replay = 2; replay < OfflineQueueService::kMaxReplays; ++replay) {
        EXPECT_EQ(queue.length(), 1) << replay;
        awaitTask(queue.flushAll(till.host()));
    }
    EXPECT_TRUE(queue.isEmpty());
    ASSERT_EQ(crashLog.lines.size(), 1);
    EXPECT_TRUE(crashLog.lines[0].startsWith("OfflineQueue: Dropped PUT /api/v2/order/bad path after 5 failed replays"))
        << crashLog.lines[0].toStdString();
}

TEST_F(OfflineQueueServiceTest, AReplayIsDoneOnlyWithA2xxAndStopsWhenTheTillIsGone)
{
    till.setRouteAnswer("POST", "/api/v2/orders", Answer::json(Json{{"error", "refused"}}, 500));
    // The till takes the write and is gone before it answers (the connection
    // closes without a word; a silent till ends the same way once the
    // client's own time-out, tested with the client, gives up). No deadline
    // of the test's races the machine: every other request has its answer.
    till.setRouteAnswer("PUT", "/api/v2/order/p1", Answer::drop());
    awaitTask(queue.enqueue(QStringLiteral("{}"), "POST", "orders"));
    awaitTask(queue.enqueue(QStringLiteral("{}"), "PUT", "order/p1"));
    awaitTask(queue.enqueue(QStringLiteral("{}"), "DELETE", "order/p2"));

    LogCapture log;
    awaitTask(queue.flushAll(till.host()));

    // The refused write waits behind the others; the one without an answer
    // stops the replay, and the one behind it waits its turn.
    EXPECT_EQ(till.requestsTo("POST", "/api/v2/orders").size(), 1);
    EXPECT_FALSE(till.requestsTo("PUT", "/api/v2/order/p1").isEmpty());
    EXPECT_TRUE(till.requestsTo("DELETE", "/api/v2/order/p2").isEmpty());
    ASSERT_EQ(queue.length(), 3);
    EXPECT_EQ(queue.queue()[0].path, "order/p1");
    EXPECT_EQ(queue.queue()[0].failedReplays, 0);
    EXPECT_EQ(queue.queue()[1].path, "order/p2");
    EXPECT_EQ(queue.queue()[2].path, "orders");
    EXPECT_EQ(queue.queue()[2].failedReplays, 1);
    EXPECT_TRUE(log.matching("OfflineQueue: replayed ").isEmpty());
    EXPECT_EQ(log.matching("OfflineQueue: no answer for PUT /api/v2/order/p1; replay stopped").size(), 1);

    // Each replay of a write carries the request id it was first sent with.
    till.clearRequests();
    till.setRouteAnswer("PUT", "/api/v2/order/p1", Answer::json(Json{{"message", "success"}}));
    till.setRouteAnswer("POST", "/api/v2/orders", Answer::json(Json{{"message", "success"}}));
    const QString putId = queue.queue()[0].requestId;
    awaitTask(queue.flushAll(till.host()));
    EXPECT_TRUE(queue.isEmpty());
    ASSERT_EQ(till.requests().size(), 3);
    EXPECT_EQ(QString::fromUtf8(till.requests()[0].header(ApiBase::kRequestIdHeader)), putId);
}

TEST_F(OfflineQueueServiceTest, WritesRefusedForWhoIsLoggedInAreKeptInOrderAndNeverDropped)
{
    awaitTask(queue.enqueue(QStringLiteral(R"({"n":1})"), "POST", "orders"));
    awaitTask(queue.enqueue(QStringLiteral(R"({"n":2})"), "PUT", "order/p1"));

    // Nobody logged in: nothing is sent at all.
    session.setPin(QString());
    awaitTask(queue.flushAll(till.host()));
    EXPECT_TRUE(till.requests().isEmpty());
    EXPECT_EQ(queue.length(), 2);

    // Someone without the rights (or a throttled address): refused, kept
    // in order and uncounted, however often it is replayed.
    session.setPin(QStringLiteral("4821"));
    for (const int status : {403, 429}) {
        till.setRouteAnswer("POST", "/api/v2/orders", Answer::json(Json{{"error", "unauthorized"}}, status));
        for (int replay = 0; replay < OfflineQueueService::kMaxReplays + 1; ++replay)
            awaitTask(queue.flushAll(till.host()));
        ASSERT_EQ(queue.length(), 2) << status;
        EXPECT_EQ(queue.queue()[0].path, "orders") << status;
        EXPECT_EQ(queue.queue()[0].failedReplays, 0) << status;
        EXPECT_EQ(queue.queue()[1].path, "order/p1") << status;
    }
    // The write behind the refused one was never sent ahead of it.
    for (const auto& r : till.requests())
        EXPECT_EQ(r.line(), "POST /api/v2/orders");

    // Someone with the rights logs in: both go, in order.
    till.clearRequests();
    till.setRouteAnswer("POST", "/api/v2/orders", Answer::json(Json{{"message", "success"}}));
    awaitTask(queue.flushAll(till.host()));
    EXPECT_TRUE(queue.isEmpty());
    ASSERT_EQ(till.requests().size(), 2);
    EXPECT_EQ(till.requests()[1].line(), "PUT /api/v2/order/p1");
}

TEST_F(OfflineQueueServiceTest, QueuedWritesSurviveARestartUntilTheyAreAnswered)
{
    QTemporaryDir dir;
    BoxStore::init(dir.filePath("database"));
    {
        OfflineQueueService first{api};
        for (int i = 0; i < 5; ++i)
            awaitTask(first.enqueue(QStringLiteral(R"({"n":%1})").arg(i), "POST", QStringLiteral("order/p%1").arg(i)));
        // Two are answered, then the till is gone.
        till.setRouteAnswer("POST", "/api/v2/order/p2", Answer::drop());
        awaitTask(first.flushAll(till.host()));
        EXPECT_EQ(first.length(), 3);
    }
    // A new run (the terminal was killed) reads what is left and sends it
    // with the same request ids.
    BoxStore::init(dir.filePath("database"));
    OfflineQueueService again{api};
    awaitTask(again.load());
    ASSERT_EQ(again.length(), 3);
    EXPECT_EQ(again.queue()[0].path, "order/p2");
    till.setRouteAnswer("POST", "/api/v2/order/p2", Answer::json(Json{{"message", "success"}}));
    till.clearRequests();
    awaitTask(again.flushAll(till.host()));
    EXPECT_TRUE(again.isEmpty());
    EXPECT_EQ(till.requests().size(), 3);
    BoxStore::init(dir.filePath("database"));
    OfflineQueueService afterwards{api};
    awaitTask(afterwards.load());
    EXPECT_TRUE(afterwards.isEmpty());
    BoxStore::reset();
}

TEST_F(OfflineQueueServiceTest, TheReplayUsesThePortOfTheSettings)
{
    FakePeerServer otherTill;
    otherTill.setDefaultAnswer(Answer::json(Json{{"message", "success"}}));
    session.setAddress("127.0.0.1", otherTill.port());
    awaitTask(queue.enqueue(QStringLiteral("{}"), "POST", "orders"));
    awaitTask(queue.flushAll("127.0.0.1"));
    EXPECT_TRUE(till.requests().isEmpty());
    EXPECT_EQ(otherTill.requests().size(), 1);

    // An empty queue sends nothing and logs nothing.
    LogCapture log;
    awaitTask(queue.flushAll("127.0.0.1"));
    EXPECT_EQ(otherTill.requests().size(), 1);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(OfflineQueueServiceTest, AnEntryKnowsWhenItWasQueuedAndWritesItsJsonForm)
{
    Clock::setNowSource([] { return DateTime::local(2024, 5, 1, 9, 30, 0, 250).microsecondsSinceEpoch(); });
    LogCapture log;
    awaitTask(queue.enqueue(std::nullopt, "DELETE", "order/p1"));
    awaitTask(queue.enqueue(QStringLiteral(R"({"a":1})"), "POST", "order/t%2F1%20%3F"));
    Clock::setNowSource({});

    Json first = queue.queue()[0].toJson();
    EXPECT_EQ(first["requestId"].get<QString>().size(), 36);
    first.erase("requestId");
    EXPECT_EQ(json::dumpString(first),
              R"({"method":"DELETE","path":"order/p1","body":null,"createdAt":"2024-05-01T09:30:00.250"})");
    EXPECT_EQ(queue.queue()[1].toJson()["body"], R"({"a":1})");
    // Percent signs of an encoded path stay as they are in the line.
    EXPECT_EQ(log.lines(),
              (QList<QString>{"OfflineQueue: enqueued DELETE /api/v2/order/p1 (queue size: 1)",
                              "OfflineQueue: enqueued POST /api/v2/order/t%2F1%20%3F (queue size: 2)"}));
}

} // namespace
