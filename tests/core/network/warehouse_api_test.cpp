// The terminal's warehouse client against a fake main till on loopback:
// the base address, the "pin" header, list shapes, and failures that never
// reach the caller.

#include "core/network/warehouse_api.h"
#include "providers/warehouse_providers.h"

#include "support/await_task.h"
#include "support/fake_peer_server.h"
#include "support/terminal_session_scope.h"

#include <gtest/gtest.h>

using Answer = FakePeerServer::Answer;
using test::awaitTask;

namespace {

// Members are built in the order they are declared, so till must stay above session, whose
// initializer already asks it for its port. The base address is reset before and after each test,
// so one worked out for an earlier till's port is not carried into the next test.
class WarehouseApiTest : public ::testing::Test {
protected:
    void SetUp() override { WarehouseApi::resetBaseUrl(); }
    void TearDown() override { WarehouseApi::resetBaseUrl(); }

    FakePeerServer till;
    TerminalSessionScope session{QStringLiteral("127.0.0.1"), till.port(), QStringLiteral("4821")};
};

// One string serves as both id and name. The map is complete enough for the typed ingredient cell
// to read it as well as for the raw list calls.
Json ingredientMap(const char* id)
{
    return Json{{"id", id}, {"name", id}, {"quantity", 2.0}, {"createdAt", "2024-05-01T10:00:00.000"},
                {"updatedAt", "2024-05-01T10:00:00.000"}};
}

} // namespace

TEST_F(WarehouseApiTest, TheBaseAddressFollowsTheTerminalRuleAndNeverDoublesTheScheme)
{
    struct Case {
        QString apiUrl;
        QString base;
    };
    const QList<Case> cases{
        {"192.168.1.5", "http://192.168.1.5:8080"},
        {"http://192.168.1.5", "http://192.168.1.5:8080"},
        {"HTTPS://till.local", "HTTPS://till.local:8080"},
        {"httpd.lan", "http://httpd.lan:8080"},
        {"1.2.3.4", "http://1.2.3.4:8080"},
        {"a.b.c", ""}, // shorter than 7: not a terminal
        {"", ""},
    };
    for (const Case& c : cases) {
        // Without the reset, a base address kept from the previous case could answer for this one.
        WarehouseApi::resetBaseUrl();
        session.setAddress(c.apiUrl, 8080);
        EXPECT_EQ(awaitTask(WarehouseApi::getBaseUrl()), c.base) << c.apiUrl.toStdString();
    }
}

TEST_F(WarehouseApiTest, ListsComeAsArraysOrNestedUnderDataAndCarryThePin)
{
    // The count is the size of the list handed to the caller. A failure shows as 0, so the name is
    // what tells the zero cases apart in a failure message.
    struct Case {
        const char* name;
        Answer answer;
        int count;
    };
    const QList<Case> cases{
        {"array", Answer::json(Json::array({ingredientMap("a"), ingredientMap("b")})), 2},
        {"nested", Answer::json(Json{{"data", Json::array({ingredientMap("a")})}}), 1},
        {"other object", Answer::json(Json{{"items", Json::array({ingredientMap("a")})}}), 0},
        {"server error", Answer::json(Json::array({ingredientMap("a")}), 500), 0},
        {"created is not 200", Answer::json(Json::array({ingredientMap("a")}), 201), 0},
        {"no answer", Answer::drop(), 0},
    };
    for (const Case& c : cases) {
        // The dropped connection is set on the route itself instead of being queued. It is the
        // last case, so this standing answer cannot get in the way of the queued ones.
        if (c.answer.kind == Answer::Kind::Drop)
            till.setRouteAnswer("GET", "/api/v2/ingredients", c.answer);
        else
            till.enqueue("GET", "/api/v2/ingredients", c.answer);
        EXPECT_EQ(awaitTask(WarehouseApi::get("/api/v2/ingredients")).size(), c.count) << c.name;
    }
    // Stops the test here if nothing arrived, because first() must not be called on an empty list.
    ASSERT_FALSE(till.requests().isEmpty());
    EXPECT_EQ(till.requests().first().header("pin"), "4821");
}

TEST_F(WarehouseApiTest, RemoteCellsReadTheirListsAndFailOnAListTheyCannotRead)
{
    // The cell is stricter than WarehouseApi::get: a status of 500 gives an empty list there, but
    // makes the cell throw.
    ProviderContainer container;
    till.enqueue("GET", "/api/v2/ingredients", Answer::json(Json::array({ingredientMap("a"), ingredientMap("b")})));
    EXPECT_EQ(awaitTask(container.future(remoteIngredientsProvider)).size(), 2);

    // An unreadable element, a refusal, a body without a list: the cell
    // fails (and reads again once invalidated), never an empty list.
    till.enqueue("GET", "/api/v2/suppliers", Answer::json(Json::array({Json{{"id", "s"}}, "not an object"})));
    till.enqueue("GET", "/api/v2/suppliers", Answer::json(Json{{"error", "x"}}, 500));
    till.enqueue("GET", "/api/v2/suppliers", Answer::json(Json{{"data", "none"}}));
    // Each round uses up one queued answer, in the order they were queued. The invalidation is
    // what makes the cell ask again instead of repeating its last result. In the first round one
    // bad element is enough to fail the whole list.
    for (int i = 0; i < 3; ++i) {
        container.invalidate(remoteSuppliersProvider);
        EXPECT_THROW(awaitTask(container.future(remoteSuppliersProvider)), RemoteListError) << i;
    }
    // A failure does not stick: after three failed reads, the next good answer is read as usual.
    till.enqueue("GET", "/api/v2/suppliers", Answer::json(Json::array({Supplier(QStringLiteral("Bozor")).toJson()})));
    container.invalidate(remoteSuppliersProvider);
    EXPECT_EQ(awaitTask(container.future(remoteSuppliersProvider)).size(), 1);
}

TEST_F(WarehouseApiTest, WritesAreTrueExactlyOn200)
{
    // The two POST answers are taken in turn by the two identical createRemoteMarking calls below.
    // Only the status differs in a way that matters, so 201 gives false even though its message
    // also says success.
    till.enqueue("POST", "/api/v2/markings", Answer::json(Json{{"message", "success"}, {"count", 1}}));
    till.enqueue("POST", "/api/v2/markings", Answer::json(Json{{"message", "success"}}, 201));
    till.enqueue("PUT", "/api/v2/markings/status", Answer::json(Json{{"message", "success"}}));
    const ProductMarking marking("p1", "Cola", "478", "01ABC");
    EXPECT_TRUE(awaitTask(createRemoteMarking(marking)));
    EXPECT_FALSE(awaitTask(createRemoteMarking(marking)));
    EXPECT_TRUE(awaitTask(updateRemoteMarkingStatus("m-1")));

    // The call that returned false was sent too, so two posts are expected. The size is asserted
    // before posts[0] is read.
    const auto posts = till.requestsTo("POST", "/api/v2/markings");
    ASSERT_EQ(posts.size(), 2);
    // A single marking still travels as an array of one object. The marking was built without a
    // status, so "inWarehouse" is its default.
    EXPECT_EQ(posts[0].json(), Json::array({Json{{"productId", "p1"}, {"productName", "Cola"}, {"barcode", "478"},
                                                 {"markingCode", "01ABC"}, {"status", "inWarehouse"}}}));
    // The caller passes only the id; "opened" is filled in by updateRemoteMarkingStatus. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(till.requestsTo("PUT", "/api/v2/markings/status")[0].json(), (Json{{"id", "m-1"}, {"status", "opened"}}));

    // With no address there is no till to ask: a write gives false and a list is empty. The
    // recorded requests are cleared first, so the last check proves that nothing was sent at all.
    session.setAddress(QString(), 8080);
    WarehouseApi::resetBaseUrl();
    till.clearRequests();
    EXPECT_FALSE(awaitTask(createRemoteMarking(marking)));
    EXPECT_TRUE(awaitTask(WarehouseApi::get("/api/v2/ingredients")).isEmpty());
    EXPECT_TRUE(till.requests().isEmpty());
}

TEST_F(WarehouseApiTest, AMarkingIsLookedUpByItsEncodedCode)
{
    // The route is queued under the decoded path, while the check on target below sees the path as
    // it was sent, with "/" as %2F and the space as %20. Left unencoded, the slash would split the
    // code into two path segments.
    till.enqueue("GET", "/api/v2/markings/code/01A/B 9",
                 Answer::json(Json{{"id", "m-1"}, {"productId", "p1"}, {"markingCode", "01A/B 9"},
                                   {"created", "2024-05-01T10:00:00.000"}}));
    const auto found = awaitTask(findRemoteMarking("01A/B 9"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "m-1");
    // The answer carries neither status nor productName, so this and the next check show the
    // defaults a marking gets when those fields are missing.
    EXPECT_EQ(found->status, "inWarehouse");
    EXPECT_EQ(found->productName, "");
    EXPECT_EQ(found->created, DateTime::local(2024, 5, 1, 10));
    EXPECT_EQ(till.requests().last().target, "/api/v2/markings/code/01A%2FB%209");

    // A 404 comes back as an empty result, not as an exception.
    till.enqueue("GET", "/api/v2/markings/code/none", Answer::json(Json{{"error", "not_found"}}, 404));
    EXPECT_FALSE(awaitTask(findRemoteMarking("none")));
}

// A client drops "." and ".." from a path, so those two codes travel as
// the query parameter "code"; a code that merely holds dots keeps the path.
TEST_F(WarehouseApiTest, DotCodesAreAskedForAsAQueryParameter)
{
    const struct {
        const char* code;
        const char* target;
    } cases[] = {{".", "/api/v2/markings/code?code=."},
                 {"..", "/api/v2/markings/code?code=.."},
                 {"a.b", "/api/v2/markings/code/a.b"}};
    for (const auto& c : cases) {
        // Routes are queued by path alone, so the query is cut off: for "." the path is
        // "/api/v2/markings/code". "a.b" has no "?" and stays whole.
        const QString path = QString::fromLatin1(c.target).section(QLatin1Char('?'), 0, 0);
        till.enqueue("GET", path, Answer::json(Json{{"id", "m-1"}, {"productId", "p1"}, {"markingCode", c.code}}));
        const auto found = awaitTask(findRemoteMarking(QString::fromLatin1(c.code)));
        ASSERT_TRUE(found) << c.code;
        EXPECT_EQ(found->markingCode, c.code);
        EXPECT_EQ(till.requests().last().target, c.target);
    }
}
