// The remote mode of the stores against a fake main till on loopback.

#include "core/database/order_database_repository.h"
#include "core/services/offline_queue_service.h"
#include "core/services/order_version_conflict.h"

#include "support/await_task.h"
#include "support/fake_peer_server.h"
#include "support/log_capture.h"
#include "support/terminal_session_scope.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Answer = FakePeerServer::Answer;
using test::awaitTask;

namespace {

// The main till decodes a request body until it is no longer text.
Json parseRepositoryJson(Json value)
{
    // A POST body arrives as a JSON string, so one round turns "{\"a\":1}" into the object with a
    // = 1. A value that is not a string passes through untouched.
    while (value.is_string())
        value = json::parse(value.get<QString>());
    return value;
}

// Sets up a fake till, a session that points to it, the request layer and an offline queue.
// GoogleTest makes a new fixture for each test, so the recorded requests and the queue start
// empty.
class OrderDatabaseRepositoryTest : public ::testing::Test {
protected:
    OrderDatabaseRepositoryTest() { session.setAddress(till.host(), till.port()); }

    // A store on this terminal, its host fixed by its first check.
    std::unique_ptr<OrderDatabaseRepository> terminalStore()
    {
        auto store = std::make_unique<OrderDatabaseRepository>(api, &queue);
        // This is EXPECT and not ASSERT because the function returns a value, and ASSERT works
        // only in functions returning void.
        EXPECT_EQ(awaitTask(store->connectionStatus()), std::optional<QString>(till.host()));
        return store;
    }

    // The order of these members matters. The queue is built from api, which therefore stands
    // before it, and the till is destroyed last, after the objects that may still talk to it.
    FakePeerServer till;
    TerminalSessionScope session;
    // Generous for answers that come; the stalled-answer test uses its own.
    ApiBase api{ApiBase::Timeouts{2000ms, 2000ms}};
    OfflineQueueService queue{api};
};

// The length of the address alone decides. The first three have 0, 5 and 6 characters and give no
// host, and the port then falls back to 8080 although the session says 9090. "abcdefg" has 7 and
// is taken with its own port, though no till is there.
TEST_F(OrderDatabaseRepositoryTest, OnlyAnAddressLongerThanSixCharactersMakesATerminal)
{
    for (const QString& apiUrl : {QString(), QStringLiteral("1.2.3"), QStringLiteral("abcdef")}) {
        session.setAddress(apiUrl, 9090);
        OrderDatabaseRepository store(api, &queue);
        EXPECT_FALSE(awaitTask(store.connectionStatus())) << apiUrl.toStdString();
        EXPECT_FALSE(store.host());
        EXPECT_EQ(store.port(), 8080);
        // A main till's store sends nothing.
        EXPECT_FALSE(awaitTask(store.getRemote("products")));
        EXPECT_FALSE(awaitTask(store.postRemote("{}", "orders")).ok());
    }
    EXPECT_TRUE(till.requests().isEmpty());

    session.setAddress("abcdefg", 9090);
    OrderDatabaseRepository store(api, &queue);
    EXPECT_EQ(awaitTask(store.connectionStatus()), std::optional<QString>("abcdefg"));
    EXPECT_EQ(store.port(), 9090);
}

// A new session address reaches only the stores whose first check comes after the change. The
// first store was checked before it, so its request still goes to the first till.
TEST_F(OrderDatabaseRepositoryTest, AStoreKeepsTheAddressItFirstFound)
{
    till.setDefaultAnswer(Answer::json(Json::array()));
    auto store = terminalStore();
    FakePeerServer otherTill;
    otherTill.setDefaultAnswer(Answer::json(Json::array()));
    session.setAddress(otherTill.host(), otherTill.port());

    awaitTask(store->getRemote("products"));
    EXPECT_EQ(till.requests().size(), 1);
    EXPECT_TRUE(otherTill.requests().isEmpty());

    // A store made after the change goes to the new address.
    OrderDatabaseRepository later(api, &queue);
    awaitTask(later.connectionStatus());
    awaitTask(later.getRemote("products"));
    EXPECT_EQ(otherTill.requests().size(), 1);
}

// The till records the calls in the order they are awaited, so each call has to finish before the
// next starts. The first is made without a pin and the other six with one.
TEST_F(OrderDatabaseRepositoryTest, EachCallSendsItsRequestLineAndThePinOfTheEmployeeLoggedIn)
{
    till.setDefaultAnswer(Answer::json(Json{{"message", "success"}}));
    auto store = terminalStore();

    // Before anyone logs in: no "pin" header.
    awaitTask(store->getRemote("employees"));
    session.setPin("4821");
    // Each value is escaped on its own before joining, while the ? and & between them stay as they
    // are. Escaping the joined text would destroy these separators, and an unescaped slash in an
    // id would split the path.
    const QString employeeOrders = "employee-orders/e1?start=" + OrderDatabaseRepository::pathSegment("2024-05-01T00:00:00.000")
        + "&end=" + OrderDatabaseRepository::pathSegment("2024-05-02T00:00:00.000");
    awaitTask(store->getRemote("order/" + OrderDatabaseRepository::pathSegment("place/1 ?")));
    awaitTask(store->getRemote(employeeOrders));
    awaitTask(store->postRemote(R"({"id":""})", "order/p1"));
    awaitTask(store->postRemote(R"({"id":"o1"})", "orders"));
    awaitTask(store->putRemote(R"({"id":"o1"})", "order/p1"));
    awaitTask(store->deleteRemote("order/p1"));

    const auto& r = till.requests();
    ASSERT_EQ(r.size(), 7);
    EXPECT_EQ(r[0].line(), "GET /api/v2/employees");
    EXPECT_FALSE(r[0].hasHeader("pin"));
    struct Expected {
        QByteArray method;
        QByteArray target;
    };
    const Expected expected[] = {
        {"GET", "/api/v2/order/place%2F1%20%3F"},
        {"GET", "/api/v2/employee-orders/e1?start=2024-05-01T00%3A00%3A00.000&end=2024-05-02T00%3A00%3A00.000"},
        {"POST", "/api/v2/order/p1"},
        {"POST", "/api/v2/orders"},
        {"PUT", "/api/v2/order/p1"},
        {"DELETE", "/api/v2/order/p1"},
    };
    // r[0] is the call made before the login, so expected[0] belongs to r[1], hence i + 1.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(r[i + 1].method, expected[i].method) << i;
        EXPECT_EQ(r[i + 1].target, expected[i].target) << i;
        EXPECT_EQ(r[i + 1].header("pin"), "4821") << i;
    }
    // The target is the path as sent and the path is its decoded form: place%2F1%20%3F comes back
    // as "place/1 ?", with the question mark still part of the id.
    EXPECT_EQ(r[1].path, "/api/v2/order/place/1 ?");
    EXPECT_EQ(r[2].query.queryItemValue("start", QUrl::FullyDecoded), "2024-05-01T00:00:00.000");
}

TEST_F(OrderDatabaseRepositoryTest, APostTravelsAsAJsonStringHoldingTheStoresJsonText)
{
    till.setDefaultAnswer(Answer::json(Json{{"message", "success"}}));
    auto store = terminalStore();
    const QString body = R"({"a":1,"note":"say \"hi\""})";

    awaitTask(store->postRemote(body, "orders"));
    awaitTask(store->putRemote(body, "order/p1"));

    ASSERT_EQ(till.requests().size(), 2);
    const auto& post = till.requests()[0];
    // The store's text is encoded once more as a string. Each quote gains a backslash, and the \"
    // around hi, already escaped, becomes three backslashes and a quote.
    EXPECT_EQ(post.body, R"("{\"a\":1,\"note\":\"say \\\"hi\\\"\"}")");
    EXPECT_EQ(parseRepositoryJson(post.json()), (Json{{"a", 1}, {"note", "say \"hi\""}}));
    // PUT sends the text unchanged.
    EXPECT_EQ(till.requests()[1].body, body.toUtf8());
}

// A read reports failure as an empty optional and so loses the status, while a write returns a
// reply that keeps the status and the till's text. Each route has one answer waiting, matched by
// method and path.
TEST_F(OrderDatabaseRepositoryTest, AnswersBecomeResultsByStatus)
{
    auto store = terminalStore();
    till.enqueue("GET", "/api/v2/products", Answer::text(R"([{"id":"p1"}])"));
    till.enqueue("GET", "/api/v2/order/p9", Answer::json(Json{{"error", "not found"}}, 404));
    till.enqueue("POST", "/api/v2/order/p1", Answer::json(Json{{"id", "o1"}}, 201));
    till.enqueue("POST", "/api/v2/orders", Answer::json(Json{{"error", "Fiskal xotira to'la"}}, 500));
    till.enqueue("PUT", "/api/v2/order/p1", Answer::json(Json{{"error", "forbidden"}}, 403));
    till.enqueue("DELETE", "/api/v2/order/p1", Answer::json(Json{{"error", "conflict"}}, 409));

    const auto products = awaitTask(store->getRemote("products"));
    ASSERT_TRUE(products);
    EXPECT_EQ(OrderDatabaseRepository::decodeData(*products), json::parse(QString(R"([{"id":"p1"}])")));
    EXPECT_FALSE(awaitTask(store->getRemote("order/p9")));

    const RemoteReply created = awaitTask(store->postRemote("{}", "order/p1"));
    EXPECT_TRUE(created.ok());
    EXPECT_EQ(created.data, (Json{{"id", "o1"}}));

    // A refused close is a failure the caller sees, with the till's reason.
    const RemoteReply refused = awaitTask(store->postRemote("{}", "orders"));
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.statusCode, 500);
    EXPECT_EQ(refused.text(), R"({"error":"Fiskal xotira to'la"})");

    EXPECT_FALSE(awaitTask(store->putRemote("{}", "order/p1")).ok());
    // 409 on DELETE is an ordinary failure.
    const RemoteReply deleted = awaitTask(store->deleteRemote("order/p1"));
    EXPECT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.statusCode, 409);

    // A refusal is still an answer from the till, so none of the failed writes above may be kept
    // for replay.
    EXPECT_TRUE(queue.isEmpty());
}

// POST and PUT raise an exception on 409, unlike DELETE, which returns an ordinary failed reply.
TEST_F(OrderDatabaseRepositoryTest, Status409OnAWriteRaisesOrderVersionConflict)
{
    auto store = terminalStore();
    till.setRouteAnswer("POST", "/api/v2/order/p1", Answer::json(Json{{"error", "version_conflict"}}, 409));
    till.setRouteAnswer("PUT", "/api/v2/order/p1", Answer::json(Json{{"error", "version_conflict"}}, 409));

    for (const bool put : {false, true}) {
        try {
            if (put)
                awaitTask(store->putRemote("{}", "order/p1"));
            else
                awaitTask(store->postRemote("{}", "order/p1"));
            // Reached only when the call returns normally; without this line a missing exception
            // would pass unnoticed.
            ADD_FAILURE() << "no conflict raised, put=" << put;
        } catch (const OrderVersionConflict& conflict) {
            EXPECT_EQ(conflict.toString(),
                      "OrderVersionConflict: Order konflikti — boshqa qurilma yangiroq holatni saqlagan");
            EXPECT_EQ(conflict.message(), "Order konflikti — boshqa qurilma yangiroq holatni saqlagan");
            // The till's answer holds just an error field, so the conflict has no date to give.
            EXPECT_FALSE(conflict.currentUpdatedDate());
        }
    }
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(OrderDatabaseRepositoryTest, AStalledOrMissingAnswerIsAFailureAndNothingIsQueued)
{
    // Shorter timeouts than the fixture's let the two stalled calls end soon.
    OrderDatabaseRepository impatient(ApiBase{ApiBase::Timeouts{1000ms, 100ms}}, &queue);
    ASSERT_TRUE(awaitTask(impatient.connectionStatus()));
    auto* store = &impatient;
    till.setDefaultAnswer(Answer::stall());
    LogCapture log;

    EXPECT_FALSE(awaitTask(store->getRemote("order/p1")));
    const RemoteReply put = awaitTask(store->putRemote("{}", "order/p1"));
    EXPECT_FALSE(put.ok());
    // Status 0 means that no answer came, which tells this apart from a refusal by the till.
    EXPECT_EQ(put.statusCode, 0);
    EXPECT_FALSE(put.queued);
    EXPECT_EQ(log.matching("Error on /api/v2/").size(), 2);

    // The till switched off.
    till.close();
    // A refused connection is treated like a stalled answer: the write fails but is not queued.
    // Queuing is left to requests that raise, as in the next test.
    const RemoteReply post = awaitTask(store->postRemote("{}", "orders"));
    EXPECT_FALSE(post.ok());
    EXPECT_FALSE(post.queued);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_TRUE(log.matching("queuing").isEmpty());
}

TEST_F(OrderDatabaseRepositoryTest, AWriteWhoseRequestRaisesIsQueuedUnlessReplayIsForbidden)
{
    session.setAddress("bad host!", 8080); // the client cannot send to this
    session.setPin("4821");
    OrderDatabaseRepository store(api, &queue);
    // The address has nine characters, so it passes the length check and the store acts as a
    // terminal. The failure comes later, when a request is to be sent.
    ASSERT_TRUE(awaitTask(store.connectionStatus()));
    LogCapture log;

    const RemoteReply post = awaitTask(store.postRemote(R"({"a":1})", "order/p1"));
    EXPECT_FALSE(post.ok());
    EXPECT_TRUE(post.queued);
    EXPECT_TRUE(awaitTask(store.putRemote(R"({"b":2})", "order/p1")).queued);
    EXPECT_TRUE(awaitTask(store.deleteRemote("order/p1")).queued);
    // A close is never queued for replay.
    const RemoteReply close = awaitTask(store.postRemote(R"({"c":3})", "orders", OfflineReplay::Never));
    EXPECT_FALSE(close.ok());
    EXPECT_FALSE(close.queued);
    // A read is never queued either.
    EXPECT_FALSE(awaitTask(store.getRemote("products")));

    // Five calls fail but three are queued, in the order they were made: the close forbids replay
    // and the read is not a write.
    ASSERT_EQ(queue.length(), 3);
    EXPECT_EQ(queue.queue()[0].toJson()["method"], "POST");
    EXPECT_EQ(queue.queue()[0].body, std::optional<QString>(R"({"a":1})"));
    EXPECT_EQ(queue.queue()[1].method, "PUT");
    EXPECT_EQ(queue.queue()[2].method, "DELETE");
    // A DELETE has no body, and the queue keeps that as an empty optional, not as an empty text.
    EXPECT_FALSE(queue.queue()[2].body);

    // Exactly one line for two failed posts shows that the close did not even announce a queuing.
    ASSERT_EQ(log.matching("postRemote failed, queuing: ").size(), 1);
    EXPECT_TRUE(log.matching("postRemote failed, queuing: ")[0].contains("invalid request address"));
    EXPECT_EQ(log.matching("putRemote failed, queuing: ").size(), 1);
    EXPECT_EQ(log.matching("deleteRemote failed, queuing: ").size(), 1);
    // The size in the log already counts the new entry: 1 after the POST, 3 after the DELETE.
    EXPECT_EQ(log.matching("OfflineQueue: enqueued POST /api/v2/order/p1 (queue size: 1)").size(), 1);
    EXPECT_EQ(log.matching("OfflineQueue: enqueued DELETE /api/v2/order/p1 (queue size: 3)").size(), 1);
    // The pin belongs to the logged-in employee and must not appear in the log, even when a
    // request fails.
    EXPECT_FALSE(log.text().contains("4821"));
}

} // namespace
