// Creating and deleting service percents from the settings screens.

#include "recording_context.h"

#include "../database/stores/store_fixture.h"

#include "controllers/order_percent_controller.h"
#include "core/config/app_text.h"
#include "core/database/order_percent_database.h"
#include "core/services/logger_service.h"
#include "providers/order_percent_provider.h"

#include "support/fake_peer_server.h"
#include "support/terminal_session_scope.h"

using test::awaitTask;

// Runs the percent controller against the percent database and a recording screen context, so a
// test can compare the stored percents, the audit log and the ordered screen events. Creating
// checks the input before the loading dialog appears, then writes, audits and refreshes the
// provider's list; deleting asks for confirmation first. On a terminal both actions close their
// loading dialog and end in an error toast, with nothing audited. The event list keeps growing, so
// tests clear it between phases.
class OrderPercentControllerTest : public StoreTest {
protected:
    QStringList auditLines()
    {
        QStringList lines;
        for (const AuditLogIsar& e : awaitTask(LoggerService::getLogs(0)))
            lines << e.actionType.value_or("") + " " + e.logType.value_or("") + " " + e.itemId.value_or("-");
        return lines;
    }
    std::shared_ptr<RecordingContext> context = recordingContext();
    // Must stay below the context: members are initialised in declaration order, and the
    // controller takes the finished pointer.
    OrderPercentController controller{context};
};

TEST_F(OrderPercentControllerTest, CreateChecksNameAndValueThenStoresAuditsAndRefreshes)
{
    awaitTask(controller.create(Percent("", 10)));
    awaitTask(controller.create(Percent("Xizmat", 0)));
    EXPECT_EQ(context->events, QStringList({"error:" + appText("percentNameInputError"),
                                            "error:" + appText("percentInputError")}));
    EXPECT_TRUE(awaitTask(OrderPercentDatabase().get()).isEmpty());

    // The list cell is read before and must show the new percent after.
    EXPECT_TRUE(awaitTask(context->container.future(orderPercentProvider)).isEmpty());
    context->events.clear();
    // Zero was refused above, but -5 passes the value check and is stored. The id given here is
    // not kept.
    awaitTask(controller.create(Percent("Xizmat", -5, "ignored")));
    EXPECT_EQ(context->events, QStringList({"loading", "close"}));
    const QList<Percent> stored = awaitTask(OrderPercentDatabase().get());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_NE(stored[0].id, "ignored");
    EXPECT_EQ(awaitTask(context->container.future(orderPercentProvider)).size(), 1);
    EXPECT_EQ(auditLines(), QStringList({"create percent " + stored[0].id}));
    EXPECT_EQ(awaitTask(LoggerService::getLogs(0))[0].newValue, json::dumpString(stored[0].toJson()));
}

TEST_F(OrderPercentControllerTest, DeleteAsksFirstAndAuditsEvenAnUnknownId)
{
    Percent p("Xizmat", 10);
    awaitTask(OrderPercentDatabase().set(p));

    context->confirmAnswer = false;
    awaitTask(controller.delete_(p.id));
    // A declined question ends the call: no loading or close event follows, and the percent stays.
    EXPECT_EQ(context->events, QStringList({"confirm:" + appText("deleteOrderPercentQuestion")}));
    EXPECT_EQ(awaitTask(OrderPercentDatabase().get()).size(), 1);

    context->confirmAnswer = true;
    context->events.clear();
    awaitTask(controller.delete_("unknown"));
    awaitTask(controller.delete_(p.id));
    EXPECT_TRUE(awaitTask(OrderPercentDatabase().get()).isEmpty());
    EXPECT_EQ(context->events.count("close"), 2);
    // The newest entry comes first: the unknown id was deleted before p, yet is listed second. The
    // declined attempt left no entry.
    EXPECT_EQ(auditLines(), QStringList({"delete percent " + p.id, "delete percent unknown"}));
}

TEST_F(OrderPercentControllerTest, TerminalIsRefusedWithAToastAndTheDialogCloses)
{
    FakePeerServer till;
    TerminalSessionScope terminal(till.host(), till.port(), "1234");
    // Name and value are valid, so the refusal comes from the terminal session and not from the
    // input checks.
    awaitTask(controller.create(Percent("Xizmat", 10)));
    awaitTask(controller.delete_("p1"));
    const QString refused = "error:" + appText("servicePercentOnMainTill");
    EXPECT_EQ(context->events, QStringList({"loading", "close", refused, "confirm:" + appText("deleteOrderPercentQuestion"),
                                            "loading", "close", refused}));
    EXPECT_TRUE(auditLines().isEmpty());
}
