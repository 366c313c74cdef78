// A spooler that never answers holds the printing threads only: the local
// server still answers its routes and checks PINs at once.

#include "server_fixture.h"

#include "core/config/font_utils.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/print_failures.h"
#include "core/services/printing/cups_print_service.h"
#include "core/utils/worker_pool.h"

#include "support/fake_ipp_spooler.h"
#include "support/fake_print_service.h"

#include <QTest>
#include <QThreadPool>

class PrintingHangTest : public ServerTest {};

TEST_F(PrintingHangTest, RoutesAndPinChecksAnswerWhileKitchenJobsHang)
{
    PrintFailures::instance().clear();
    test::awaitTask(FontUtils::instance().init());
    addEmployee("Ali", "1234");
    start();

    FakeIppSpooler spooler;
    spooler.stall();
    FakePrinting printing;
    Category hot;
    hot.id = QStringLiteral("hot");
    hot.name = QStringLiteral("Issiq");
    hot.printerParams = std::optional<Json>(std::in_place, Json{{"url", "Kitchen-Hot"}, {"name", "Oshxona"}});
    printing.categories = {hot};
    PrintingContext context = printing.context(std::chrono::milliseconds(15000));
    context.service = std::make_shared<CupsPrintService>(
        CupsPrintService::Config{.server = spooler.server(), .timeout = std::chrono::milliseconds(60000), .threads = 4});
    PrintingContext::Scope scope(context);

    // More hung tickets than the printing threads and the shared worker pool
    // have threads, however many cores the machine has.
    const int tickets = std::max(4, Async::workerPool().maxThreadCount()) + 2;
    int ended = 0;
    test::printTickets(hot, tickets, ended);
    ASSERT_TRUE(spooler.peer.waitForRequests(4, 60000)) << "the printing threads hang on the spooler";

    // Answered while every ticket still hangs: none has ended when the
    // answers come (a ticket ends only at its limit or when the spooler
    // goes, both long after a quiet machine answers).
    const HttpResult me = get("/api/v1/me", "1234");
    const HttpResult state = get("/api/v1/categories", "1234");
    EXPECT_EQ(ended, 0) << "answered only once the tickets had ended";
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(get("/api/v1/me", "9999").status, 403);

    // The spooler goes away: every ticket ends, none counted as printed.
    spooler.peer.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == tickets; }, 60000));
    EXPECT_TRUE(printing.audits.isEmpty());
    EXPECT_EQ(PrintFailures::instance().list().size(), tickets);
    PrintFailures::instance().clear();
}
