// The receipt's service percents come from the order store: on a terminal
// the main till's list, not the terminal's own box.

#include "../../database/stores/store_fixture.h"

#include "core/database/order_percent_database.h"
#include "core/services/printing/print_service.h"

#include "support/fake_peer_server.h"
#include "support/terminal_session_scope.h"

using test::awaitTask;

class PrintContextPercentsTest : public StoreTest {};

TEST_F(PrintContextPercentsTest, TerminalPrintsWithTheMainTillsPercents)
{
    Percent own("Own", 5);
    awaitTask(OrderPercentDatabase().set(own));
    const PrintingContext context = PrintingContext::fromLocalStores();
    QList<Percent> percents = awaitTask(context.servicePercents());
    ASSERT_EQ(percents.size(), 1);
    EXPECT_EQ(percents[0].percent, 5);

    FakePeerServer till;
    TerminalSessionScope terminal(till.host(), till.port(), "1234");
    till.enqueue("GET", "/api/v2/percents",
                 FakePeerServer::Answer::json(Json::array({Percent("Xizmat", 12, "p1").toJson()})));
    percents = awaitTask(context.servicePercents());
    ASSERT_EQ(percents.size(), 1);
    EXPECT_EQ(percents[0].percent, 12);
}
