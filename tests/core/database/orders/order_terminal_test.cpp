// The order store of a terminal against a fake main till on loopback: what
// each operation sends, 409 as a version conflict, and no answer or an
// error status as a failure the caller sees. A close is never queued.

#include "order_store_fixture.h"

#include "core/database/order_percent_database.h"
#include "core/services/offline_queue_service.h"

#include "support/fake_peer_server.h"
#include "support/terminal_session_scope.h"

using namespace std::chrono_literals;
using Answer = FakePeerServer::Answer;
using test::awaitTask;

namespace {

// Unwraps a body that is itself JSON text inside a JSON string, however many times it was wrapped.
// An object is returned unchanged, and a string holding {"message":"tez"} becomes that object, so
// the checks need not know how the body was encoded.
Json parseJsonRepeatedly(Json value)
{
    while (value.is_string())
        value = json::parse(value.get<QString>());
    return value;
}

// Member order matters: `queue` is built from `api`, so `api` has to be declared before it and is
// destroyed after it. The fake till comes first and therefore outlives the members that talk to
// it.
class OrderTerminalTest : public OrderStoreTest {
protected:
    // The session begins with an empty address and gets the real one here, once the till can tell
    // its host and port.
    OrderTerminalTest() { session.setAddress(till.host(), till.port()); }

    OrderDatabase terminalStore() { return OrderDatabase(api, &queue); }

    FakePeerServer till;
    TerminalSessionScope session{QString(), 8080, QStringLiteral("4826")};
    ApiBase api{ApiBase::Timeouts{2000ms, 2000ms}};
    OfflineQueueService queue{api};
};

} // namespace

TEST_F(OrderTerminalTest, WritesGoToTheMainTillWithThePin)
{
    // Hides the fixture's own `store`, which was built without the api and the queue. The same is
    // done in the tests below.
    OrderDatabase store = terminalStore();
    // The space in the place id is deliberate: it must be escaped in the raw target and come back
    // unchanged in the decoded line.
    Order o = newOrder(table("t 1"), {line(product("a", "Tea"), 1)});
    till.setDefaultAnswer(Answer::json(Json{{"message", "success"}}));

    awaitTask(store.setPlaceOrder(o, QString("tez"), "t 1", {.disablePrint = true}));
    awaitTask(store.updatePlaceOrder(o, std::nullopt, "t 1"));
    awaitTask(store.saveOrder(o, {.skipFiscal = true, .skipPrint = true}));
    awaitTask(store.closeOrder("t 1"));

    const QList<FakePeerServer::Request>& sent = till.requests();
    // Fatal, because the indexes below would run past the end of a shorter list.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0].line(), "POST /api/v2/order/t 1");
    EXPECT_EQ(sent[0].target, "/api/v2/order/t%201");
    const Json created = parseJsonRepeatedly(sent[0].json());
    EXPECT_EQ(created["disablePrint"], true);
    EXPECT_EQ(created["message"], "tez");
    EXPECT_EQ(created["products"].size(), 1u);
    EXPECT_EQ(sent[1].line(), "PUT /api/v2/order/t 1");
    EXPECT_TRUE(sent[1].json()["message"].is_null());
    EXPECT_EQ(sent[2].line(), "POST /api/v2/orders");
    const Json closed = parseJsonRepeatedly(sent[2].json());
    EXPECT_EQ(closed["skipFiscal"], true);
    EXPECT_EQ(closed["skipPrint"], true);
    EXPECT_EQ(sent[3].line(), "DELETE /api/v2/order/t 1");
    for (const auto& r : sent)
        EXPECT_EQ(r.header("pin"), "4826");
    // Nothing happened locally.
    EXPECT_TRUE(allOrders().isEmpty());
    // The update was sent without disablePrint, so an empty list shows that the terminal leaves
    // printing to the main till.
    EXPECT_TRUE(printing.jobs.isEmpty());
}

TEST_F(OrderTerminalTest, ConflictAndFailuresReachTheCallerAndACloseIsNeverQueued)
{
    OrderDatabase store = terminalStore();
    Order o = newOrder(table(), {line(product("a", "Tea"), 1)});

    // A queued answer serves one request, so each call below gets its own answer queued just
    // before it.
    till.enqueue("PUT", "/api/v2/order/t1", Answer::json(Json{{"error", "version_conflict"}}, 409));
    // Caught by hand instead of with EXPECT_THROW because the message is checked as well. FAIL()
    // leaves the test if nothing is thrown.
    try {
        awaitTask(store.updatePlaceOrder(o, std::nullopt, "t1"));
        FAIL() << "no conflict";
    } catch (const OrderVersionConflict& e) {
        EXPECT_EQ(e.message(), "Order konflikti — boshqa qurilma yangiroq holatni saqlagan");
    }
    till.enqueue("POST", "/api/v2/order/t1", Answer::json(Json{{"error", "version_conflict"}}, 409));
    EXPECT_THROW(awaitTask(store.setPlaceOrder(o, std::nullopt, "t1")), OrderVersionConflict);

    // An error status and no answer at all are failures, and nothing waits
    // for a replay.
    till.enqueue("POST", "/api/v2/orders", Answer::json(Json{{"error", "Fiskal modul xatosi"}}, 500));
    try {
        awaitTask(store.saveOrder(o));
        FAIL() << "no failure";
    } catch (const RemoteWriteError& e) {
        EXPECT_EQ(e.statusCode(), 500);
    }
    // Together with the 500 above this separates the two kinds of failure: 409 means a version
    // conflict, while these statuses arrive as a write error.
    till.enqueue("PUT", "/api/v2/order/t1", Answer::json(Json{{"error", "forbidden"}}, 403));
    EXPECT_THROW(awaitTask(store.updatePlaceOrder(o, std::nullopt, "t1")), RemoteWriteError);

    // From here on nobody answers, so this has to follow the cases that need a reply. A status
    // code of 0 stands for a request that got no HTTP answer.
    till.close();
    try {
        awaitTask(store.saveOrder(o));
        FAIL() << "no failure";
    } catch (const RemoteWriteError& e) {
        EXPECT_EQ(e.statusCode(), 0);
    }
    EXPECT_THROW(awaitTask(store.closeOrder("t1")), RemoteWriteError);
    // Checked after six failed writes, among them two closes that got no answer, which would be
    // the likeliest to be kept for later.
    EXPECT_EQ(queue.length(), 0);
}

TEST_F(OrderTerminalTest, ReadsComeFromTheMainTillAndFallBackLocally)
{
    OrderDatabase store = terminalStore();
    Order o = newOrder(table(), {line(product("a", "Tea"), 2)});
    o.id = "remote-1";
    // The order is served as plain text, so the read has to parse the body whatever its content
    // type says.
    till.enqueue("GET", "/api/v2/order/t1", Answer::text(json::dump(o.toJson()), 200, "text/plain"));
    const std::optional<Order> read = awaitTask(store.getPlaceOrder("t1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, "remote-1");
    EXPECT_EQ(read->products.size(), 1);
    // 404: no open order on the main till, and none here.
    EXPECT_FALSE(awaitTask(store.getPlaceOrder("t1")));

    till.enqueue("GET", "/api/v2/employee-orders/e1", Answer::json(Json::array({o.toJson()})));
    EXPECT_EQ(awaitTask(store.getEmployeeOrders("e1", DateTime::local(2024, 5, 1))).size(), 1);
    // Only one bound: no query.
    EXPECT_TRUE(till.requests().last().query.isEmpty());
    till.enqueue("GET", "/api/v2/employee-orders/e1", Answer::json(Json::array()));
    awaitTask(store.getEmployeeOrders("e1", DateTime::local(2024, 5, 1), DateTime::local(2024, 5, 2)));
    // Compared fully decoded, because the colons of the time may be escaped in the query.
    EXPECT_EQ(till.requests().last().query.queryItemValue("start", QUrl::FullyDecoded), "2024-05-01T00:00:00.000");

    till.enqueue("GET", "/api/v2/permissions/order/can-close",
                 Answer::json(Json{{"canClose", true}, {"canCahierDecrease", true}}));
    const OrderPermission p = awaitTask(store.getCanCloseOthers());
    EXPECT_TRUE(p.canClose);
    EXPECT_TRUE(p.canCahierDecrease);
    // The answer has no such key, and a missing right counts as refused.
    EXPECT_FALSE(p.canWaiterDecrease);
    // No answer: no rights.
    const OrderPermission none = awaitTask(store.getCanCloseOthers());
    // The queued answer is used up, and the rights granted a moment ago are not remembered.
    EXPECT_FALSE(none.canClose);

    // Service percents: the main till's list, the local box without an
    // answer. This device cannot change them.
    Percent local("Local", 7);
    EXPECT_THROW(awaitTask(OrderPercentDatabase(api, &queue).set(local)), ServicePercentOnTerminal);
    EXPECT_THROW(awaitTask(OrderPercentDatabase(api, &queue).delete_("p1")), ServicePercentOnTerminal);
    // With an empty address the device acts as a main till, so the percent can be written to the
    // local box. The address must be back before the reads below, or they would not ask the fake
    // till.
    session.setAddress(QString(), 8080); // as the main till, for a moment
    awaitTask(OrderPercentDatabase().set(local));
    session.setAddress(till.host(), till.port());
    till.enqueue("GET", "/api/v2/percents",
                 Answer::json(Json::array({Percent("Xizmat", 10, "p1").servicePercentJson()})));
    QList<Percent> percents = awaitTask(OrderPercentDatabase(api, &queue).get());
    ASSERT_EQ(percents.size(), 1);
    EXPECT_EQ(percents[0].name, "Xizmat"); // names stay as typed
    // Nothing is queued for this second read. Getting "Local" alone also shows that the list read
    // from the main till did not overwrite or join the local box.
    percents = awaitTask(OrderPercentDatabase(api, &queue).get());
    ASSERT_EQ(percents.size(), 1);
    EXPECT_EQ(percents[0].name, "Local");
}
