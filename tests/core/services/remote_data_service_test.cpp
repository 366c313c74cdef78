// One page of a remote list: the address it asks, and which answers give
// rows.

#include "core/services/remote_data_service.h"

#include "support/await_task.h"
#include "support/fake_peer_server.h"
#include "support/log_capture.h"
#include "support/terminal_session_scope.h"

#include <gtest/gtest.h>

using Answer = FakePeerServer::Answer;
using test::awaitTask;

// Each round queues one answer, fetches page 3 and counts the rows, so a new case needs only a new
// table entry. A list, or an object with a list under "data", gives its rows, even when sent as
// text. Another shape or a status such as 201 or 404 gives an empty list, even if the body holds
// good rows.
TEST(RemoteDataServiceTest, ReadsListsBareOrUnderDataAndNothingElse)
{
    FakePeerServer till;
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), till.port(), QStringLiteral("1234"));
    const QString path = QStringLiteral("/api/v2/products/list");
    const Json rows = Json::array({Json{{"id", "p1"}}, Json{{"id", "p2"}}});
    struct Case {
        const char* name;
        Answer answer;
        int rows;
        // With nullptr the log is not checked for that case; the row count still is.
        const char* logLine;
    };
    const QList<Case> cases{
        {"bare list", Answer::json(rows), 2, "Data is List. Length: 2"},
        {"list under data", Answer::json(Json{{"data", rows}}), 2, "Inner List Length: 2"},
        {"list as text", Answer::text(json::dump(rows)), 2, nullptr},
        {"other key", Answer::json(Json{{"items", rows}}), 0, nullptr},
        {"data not a list", Answer::json(Json{{"data", Json{{"id", "p1"}}}}), 0, nullptr},
        {"a number", Answer::json(Json(5)), 0, nullptr},
        {"201", Answer::json(rows, 201), 0, "RemoteDataService: Error 201 - Created"},
        {"404", Answer::json(Json{{"error", "not found"}}, 404), 0, "RemoteDataService: Exception fetching http://127.0.0.1"},
    };
    RemoteDataService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        till.enqueue("GET", path, c.answer);
        // Declared inside the loop, so a line logged for one case cannot satisfy the check of the
        // next.
        LogCapture log;
        EXPECT_EQ(awaitTask(service.fetchData(path, 3)).size(), c.rows);
        if (c.logLine) {
            EXPECT_FALSE(log.matching(QString::fromUtf8(c.logLine)).isEmpty()) << log.text().toStdString();
        }
    }
    for (const auto& r : till.requests()) {
        EXPECT_EQ(r.target, "/api/v2/products/list?page=3&limit=20");
        EXPECT_EQ(r.header("pin"), "1234");
    }
}

TEST(RemoteDataServiceTest, BuildsTheAddressFromTheServerAddress)
{
    EXPECT_EQ(RemoteDataService::baseAddress("192.168.1.20", 8080), QStringLiteral("http://192.168.1.20:8080"));
    EXPECT_EQ(RemoteDataService::baseAddress("http://till.local", 9000), QStringLiteral("http://till.local:9000"));

    FakePeerServer till;
    TerminalSessionScope session(QStringLiteral("http://127.0.0.1"), till.port());
    till.enqueue("GET", "/api/v2/orders/list", Answer::json(Json::array()));
    RemoteDataService service;
    // This path has no leading slash, yet the target expected below has one: the service must add
    // it between port and path.
    awaitTask(service.fetchData(QStringLiteral("api/v2/orders/list"), 1));
    ASSERT_EQ(till.requests().size(), 1);
    EXPECT_EQ(till.requests()[0].target, "/api/v2/orders/list?page=1&limit=20");

    // A main till has no server address: nothing is asked.
    TerminalSessionScope mainTill;
    LogCapture log;
    RemoteDataService local;
    EXPECT_TRUE(awaitTask(local.fetchData(QStringLiteral("/api/v2/orders/list"), 1)).isEmpty());
    EXPECT_EQ(log.matching("RemoteDataService: baseUrl is empty").size(), 1);
    // Still the one request from the first fetch, so the fetch without an address sent nothing
    // here.
    EXPECT_EQ(till.requests().size(), 1);
}
