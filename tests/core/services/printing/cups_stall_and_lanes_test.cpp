// Kitchen tickets through the real CUPS server (cupsd started by the test,
// fake network printers behind it) when the print server stalls, when a
// printer is off in a rush, and when the cashier marks a ticket that may
// still print as seen.

#include "core/config/font_utils.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/cups_print_service.h"
#include "core/services/printing/print_failures.h"
#include "core/utils/async.h"

#include "support/await_task.h"
#include "support/fake_print_service.h"
#include "support/log_capture.h"
#include "support/loopback_proxy.h"
#include "support/real_cupsd.h"

#include <QElapsedTimer>
#include <QTest>

#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace {

Category stallCategory(const char* id, const char* queue)
{
    Category category;
    category.id = QString::fromLatin1(id);
    category.name = QString::fromLatin1(id);
    Json map = Json::object();
    map["url"] = queue;
    map["name"] = queue;
    category.printerParams = std::optional<Json>(std::in_place, map);
    return category;
}

Order stallOrder(int number)
{
    Order order;
    order.id = QStringLiteral("ord-%1").arg(number);
    order.isarId = number;
    order.status = QStringLiteral("completed");
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    order.place.id = QStringLiteral("t%1").arg(number);
    order.place.name = QStringLiteral("T%1").arg(number);
    return order;
}

OrderItem stallLine(const char* name, const Category& category)
{
    OrderItem line;
    line.product.id = QString::fromLatin1(name);
    line.product.name = QString::fromLatin1(name);
    line.product.category = category;
    line.amount = 1;
    return line;
}

int stallAudits(const FakePrinting& fake, int order)
{
    int found = 0;
    for (const auto& audit : fake.audits)
        if (audit.newValue.contains(QStringLiteral("\"orderId\":\"ord-%1\"").arg(order)))
            ++found;
    return found;
}

const PrintFailure* stallRowOf(int order)
{
    for (qsizetype row = 0; row < PrintFailures::instance().count(); ++row) {
        const PrintFailure* failure = PrintFailures::instance().at(row);
        if (failure->subject.contains(QStringLiteral("#%1,").arg(order)))
            return failure;
    }
    return nullptr;
}

// Prints one order's tickets in the background; `ended` counts those done.
void stallPrint(Order order, QList<OrderItem> lines, int& ended)
{
    Async::unawaited(
        [](Order o, QList<OrderItem> l, int& done) -> QCoro::Task<> {
            co_await PrinterMultipleServices().printForBack(o, l, std::nullopt, std::nullopt);
            ++done;
        }(std::move(order), std::move(lines), ended),
        QStringLiteral("test"));
}

// The list of failures followed only when the test asks, left as found.
struct StallFollowedByTheTest {
    StallFollowedByTheTest()
    {
        PrintFailures::instance().clear();
        PrintFailures::instance().setFollowUpEvery(std::chrono::hours(1));
    }
    ~StallFollowedByTheTest()
    {
        PrintFailures::instance().clear();
        PrintFailures::instance().setFollowUpEvery(std::chrono::milliseconds(5000));
    }
};

bool everyJobEnded(const test::RealCupsd& cupsd, int count)
{
    const QList<QPair<int, int>> jobs = cupsd.jobs();
    return jobs.size() == count
           && std::all_of(jobs.cbegin(), jobs.cend(), [](const auto& job) { return job.second >= IPP_JSTATE_CANCELED; });
}

} // namespace

TEST(RealCupsStall, AServerThatStallsAfterThePrinterTookATicketNeverListsItAsAPlainFailureNorPrintsItTwice)
{
    // The print server stops answering (connections stay open) just after
    // the hot printer took the first order's ticket; a second order's ticket
    // comes while it stalls. The till's limit passes before the printing
    // service has settled either: neither is a plain failure. The service's
    // own verdicts follow: the first ticket's job is followed and, once the
    // server answers again, audited as printed; the second one's job was
    // never made, and the job the server makes when it reads the held request
    // at last is withdrawn. Sent again, the second prints once.
    test::awaitTask(FontUtils::instance().init());
    StallFollowedByTheTest followed;
    test::FakeNetworkPrinter hotPrinter;
    test::RealCupsd cupsd({{"Hot", hotPrinter.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    test::LoopbackProxy proxy(cupsd.port());
    FakePrinting fake;
    const Category hot = stallCategory("hot", "Hot");
    fake.categories = {hot};
    // The service takes longer to give up than the till waits: the limit
    // tells the till first, as with a print server that stalls for long.
    PrintingContext context = fake.context(std::chrono::milliseconds(6000));
    context.withdrawLimit = std::chrono::milliseconds(1000);
    context.service = std::make_shared<CupsPrintService>(CupsPrintService::Config{
        .server = QStringLiteral("127.0.0.1:%1").arg(proxy.port()), .timeout = std::chrono::milliseconds(60000),
        .poll = std::chrono::milliseconds(1000), .withdrawTimeout = std::chrono::milliseconds(2500),
        .lateMadeLookEvery = std::chrono::milliseconds(200)});
    PrintingContext::Scope scope(context);
    LogCapture log;

    // The till's looks at the first job are held from its first on (the
    // first "POST /" asks for the queue's state), and the whole server
    // stalls the moment the printer has the ticket.
    proxy.holdRequests("POST /", 1);
    QMetaObject::Connection stallOnce;
    stallOnce = QObject::connect(&hotPrinter, &test::FakeNetworkPrinter::documentPrinted, &proxy, [&] {
        proxy.stall();
        QObject::disconnect(stallOnce);
    });
    int ended = 0;
    stallPrint(stallOrder(1), {stallLine("Osh", hot)}, ended);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hotPrinter.printed.size() == 1; }, 60000))
        << cupsd.log().right(3000).toStdString();
    stallPrint(stallOrder(2), {stallLine("Kabob", hot)}, ended);

    ASSERT_TRUE(QTest::qWaitFor([&] { return PrintFailures::instance().count() == 2; }, 60000))
        << PrintFailures::instance().count();
    for (const int order : {1, 2}) {
        const PrintFailure* row = stallRowOf(order);
        ASSERT_NE(row, nullptr) << "order " << order;
        EXPECT_TRUE(row->mayStillPrint) << "order " << order << " told a plain failure: " << row->detail.toStdString();
        EXPECT_FALSE(row->job.isEmpty()) << "order " << order << " not followed";
        EXPECT_FALSE(row->detail.isEmpty()) << "order " << order << ": no reason given";
    }
    // The service's own verdicts, still within the stall.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.matching(QStringLiteral("settled a print after its limit")).size() == 2; }, 60000))
        << log.text().right(3000).toStdString();
    proxy.releaseRequests();

    // The job the server made for the held request is withdrawn: every job
    // there ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return everyJobEnded(cupsd, 2); }, 60000))
        << cupsd.jobs().size() << " jobs; " << cupsd.log().right(3000).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 2; }, 60000));
    test::awaitTask(PrintFailures::instance().followUp(), 60000);
    EXPECT_EQ(stallRowOf(1), nullptr) << "the printed ticket is still listed";
    EXPECT_EQ(stallAudits(fake, 1), 1);
    const PrintFailure* second = stallRowOf(2);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->mayStillPrint) << "its job was never made: it will not print";
    EXPECT_FALSE(second->detail.contains("may still print")) << "the service's reason: " << second->detail.toStdString();
    EXPECT_EQ(stallAudits(fake, 2), 0);
    EXPECT_EQ(hotPrinter.printed.size(), 1);

    test::awaitTask(PrintFailures::instance().sendAgain(second->id), 60000);
    EXPECT_EQ(hotPrinter.printed.size(), 2);
    EXPECT_EQ(stallAudits(fake, 2), 1);
    test::awaitTask(PrintFailures::instance().followUp(), 60000);
    EXPECT_EQ(stallAudits(fake, 1), 1) << "audited once";
    EXPECT_EQ(PrintFailures::instance().count(), 0);
    for (const PrintFailure& left : PrintFailures::instance().list())
        ADD_FAILURE() << "left listed: " << left.subject.toStdString() << ": " << left.detail.toStdString() << "\n"
                      << log.text().right(6000).toStdString();
}

TEST(RealCupsStall, AJobTheServerMadeLateForATicketGivenUpIsWithdrawnWhenTheTillEnds)
{
    // The print server reads a ticket's request for a job only after the
    // printing service gave the ticket up (no job was made, it said): the
    // job it makes then has no document and would wait there for good. The
    // till ends before its own looks for such jobs come round: its close
    // withdraws the job, and nothing prints.
    test::awaitTask(FontUtils::instance().init());
    StallFollowedByTheTest followed;
    test::FakeNetworkPrinter hotPrinter;
    test::RealCupsd cupsd({{"Hot", hotPrinter.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    test::LoopbackProxy proxy(cupsd.port());
    FakePrinting fake;
    const Category hot = stallCategory("hot", "Hot");
    fake.categories = {hot};
    // The service gives the ticket up well within the till's limit; its
    // looks for late-made jobs would come only after an hour.
    PrintingContext context = fake.context(std::chrono::milliseconds(30000));
    context.withdrawLimit = std::chrono::milliseconds(3000);
    context.service = std::make_shared<CupsPrintService>(CupsPrintService::Config{
        .server = QStringLiteral("127.0.0.1:%1").arg(proxy.port()), .timeout = std::chrono::milliseconds(5000),
        .poll = std::chrono::milliseconds(100), .withdrawTimeout = std::chrono::milliseconds(3000),
        .lateMadeLookEvery = std::chrono::hours(1)});
    PrintingContext::Scope scope(context);
    LogCapture log;

    // The request that makes the job is held; the looks at the queue pass.
    proxy.holdRequests("POST /printers/Hot");
    int ended = 0;
    stallPrint(stallOrder(5), {stallLine("Osh", hot)}, ended);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 60000));
    ASSERT_EQ(proxy.heldRequests(), 1);
    const PrintFailure* row = stallRowOf(5);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->mayStillPrint) << row->detail.toStdString();
    ASSERT_TRUE(cupsd.jobs().isEmpty()) << "made before it was given up";

    // The server reads the request at last and makes the job.
    proxy.releaseRequests();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cupsd.jobs().size() == 1; }, 60000)) << cupsd.log().right(3000).toStdString();
    ASSERT_LT(cupsd.jobs().first().second, IPP_JSTATE_CANCELED) << "ended by itself";

    const QList<PendingPrint> left = test::awaitTask(Printing::settleAtExit(std::chrono::milliseconds(100)), 60000);
    Printing::reopenAfterClose();
    EXPECT_TRUE(left.isEmpty()) << "the ticket was given up and listed before the close";
    ASSERT_EQ(cupsd.jobs().size(), 1);
    EXPECT_EQ(cupsd.jobs().first().second, IPP_JSTATE_CANCELED) << cupsd.log().right(3000).toStdString();
    EXPECT_EQ(log.matching(QStringLiteral("a job made late for a print given up was withdrawn")).size(), 1)
        << log.text().right(3000).toStdString();
    EXPECT_TRUE(hotPrinter.printed.isEmpty());
    EXPECT_EQ(stallAudits(fake, 5), 0);
}

namespace {

// A rush of hot tickets for `off` hot printers that are off, three orders
// each, with four printing threads for the whole till and two for one
// printer, through a real print server; a bar printer that is on.
struct OffPrintersRush {
    static constexpr int kEach = 3;

    OffPrintersRush(int off, std::chrono::milliseconds limit)
        : off(off)
    {
        for (int p = 0; p < off; ++p) {
            hotPrinters.push_back(std::make_unique<test::FakeNetworkPrinter>());
            hotPrinters.back()->switchOff();
            const QString name = QStringLiteral("Hot%1").arg(p);
            queues.append({name, hotPrinters.back()->port()});
            fake.categories.append(stallCategory(qPrintable(QStringLiteral("hot%1").arg(p)), qPrintable(name)));
        }
        queues.append({QStringLiteral("Bar"), barPrinter.port()});
        cupsd = std::make_unique<test::RealCupsd>(queues);
        bar = stallCategory("bar", "Bar");
        fake.categories.append(bar);
        context = fake.context(limit);
        context.withdrawLimit = std::chrono::milliseconds(3000);
        context.service = std::make_shared<CupsPrintService>(CupsPrintService::Config{
            .server = cupsd->server(), .timeout = std::chrono::milliseconds(60000), .poll = std::chrono::milliseconds(50),
            .withdrawTimeout = std::chrono::milliseconds(3000), .threads = 4, .threadsPerPrinter = 2});
    }

    // Every off printer's tickets asked for; true once each printer holds
    // its share of the threads at the server.
    bool sendHotTickets()
    {
        for (int i = 1; i <= kEach; ++i)
            for (int p = 0; p < off; ++p)
                stallPrint(stallOrder(i * 10 + p), {stallLine("Osh", fake.categories[p])}, ended);
        return QTest::qWaitFor([&] { return cupsd->jobs().size() >= 2 * off; }, 60000);
    }

    const int off;
    StallFollowedByTheTest followed;
    std::vector<std::unique_ptr<test::FakeNetworkPrinter>> hotPrinters;
    QList<test::RealCupsd::Queue> queues;
    FakePrinting fake;
    test::FakeNetworkPrinter barPrinter;
    std::unique_ptr<test::RealCupsd> cupsd;
    Category bar;
    PrintingContext context;
    int ended = 0;
};

} // namespace

TEST(RealCupsStall, PrintersThatAreOffInARushNeverTakeTheThreadsOfAnotherPrintersTickets)
{
    // Each off printer's tickets wait their turn in its lane without a
    // thread, and the till's bound grows with the printers served: a bar
    // ticket asked for while one, four or six hot printers that are off hold
    // their share prints while the hot tickets are still within their limit.
    // The limit is long enough that no hot ticket is given up on a busy
    // machine before the bar ticket has had its time; the hot jobs are then
    // cancelled at the server, which ends them.
    test::awaitTask(FontUtils::instance().init());
    for (const int off : {1, 4, 6}) {
        SCOPED_TRACE(off);
        OffPrintersRush rush(off, std::chrono::milliseconds(90000));
        ASSERT_TRUE(rush.cupsd->started()) << rush.cupsd->error().toStdString();
        PrintingContext::Scope scope(rush.context);
        ASSERT_TRUE(rush.sendHotTickets());

        QElapsedTimer clock;
        clock.start();
        stallPrint(stallOrder(100), {stallLine("Choy", rush.bar)}, rush.ended);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return stallAudits(rush.fake, 100) > 0 || PrintFailures::instance().count() > 0; }, 90000));
        std::cout << "bar ticket with " << off << " printers off: " << clock.elapsed() << " ms\n";
        EXPECT_EQ(stallAudits(rush.fake, 100), 1) << "the bar ticket waited for the off printers' threads";
        EXPECT_EQ(PrintFailures::instance().count(), 0);
        EXPECT_EQ(rush.barPrinter.printed.size(), 1);

        // Someone at the server cancels the hot jobs as they come.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& [id, state] : rush.cupsd->jobs())
                    if (state < IPP_JSTATE_CANCELED)
                        rush.cupsd->cancelJob(id);
                return rush.ended == OffPrintersRush::kEach * off + 1;
            },
            180000))
            << rush.ended;
        for (const auto& printer : rush.hotPrinters)
            EXPECT_TRUE(printer->printed.isEmpty());
    }
}

TEST(RealCupsStall, EachTicketWaitingForAnOffPrintersThreadCountsItsLimitFromItsTurn)
{
    // Three orders' hot tickets for each of six hot printers that are off,
    // two threads a printer: the third of each waits for a thread. Every one
    // reaches the server in its turn and is given up for its printer, none
    // for its wait.
    test::awaitTask(FontUtils::instance().init());
    constexpr int off = 6;
    OffPrintersRush rush(off, std::chrono::milliseconds(8000));
    ASSERT_TRUE(rush.cupsd->started()) << rush.cupsd->error().toStdString();
    PrintingContext::Scope scope(rush.context);
    ASSERT_TRUE(rush.sendHotTickets());

    ASSERT_TRUE(QTest::qWaitFor([&] { return rush.ended == OffPrintersRush::kEach * off; }, 180000)) << rush.ended;
    EXPECT_EQ(rush.cupsd->jobs().size(), OffPrintersRush::kEach * off) << "every hot ticket was sent in its turn";
    ASSERT_EQ(PrintFailures::instance().count(), OffPrintersRush::kEach * off);
    for (const PrintFailure& failure : PrintFailures::instance().list()) {
        EXPECT_FALSE(failure.detail.contains("thread")) << failure.detail.toStdString();
        EXPECT_FALSE(failure.mayStillPrint) << "withdrawn from a printer that is off: " << failure.detail.toStdString();
    }
    for (const auto& printer : rush.hotPrinters)
        EXPECT_TRUE(printer->printed.isEmpty());
}

TEST(RealCupsStall, ATicketThatMayStillPrintMarkedSeenIsFollowedAndAuditedOnceWhenItPrints)
{
    // The hot printer is out of paper: it took the ticket, which may still
    // print. The cashier marks the row seen; the row goes, the job is
    // followed still. Paper back, the ticket comes out and is audited once,
    // as if the row had been left alone.
    test::awaitTask(FontUtils::instance().init());
    StallFollowedByTheTest followed;
    test::FakeNetworkPrinter hotPrinter;
    hotPrinter.runOutOfPaper();
    test::RealCupsd cupsd({{"Hot", hotPrinter.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    FakePrinting fake;
    const Category hot = stallCategory("hot", "Hot");
    fake.categories = {hot};
    PrintingContext context = fake.contextOverCups(cupsd.server(), std::chrono::milliseconds(3000),
                                                   std::chrono::milliseconds(3000));
    PrintingContext::Scope scope(context);

    int ended = 0;
    stallPrint(stallOrder(5), {stallLine("Osh", hot)}, ended);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 60000));
    ASSERT_EQ(PrintFailures::instance().count(), 1);
    const PrintFailure row = *PrintFailures::instance().at(0);
    ASSERT_TRUE(row.mayStillPrint) << row.detail.toStdString();
    ASSERT_FALSE(row.job.isEmpty());

    PrintFailures::instance().dismiss(row.id);
    EXPECT_EQ(PrintFailures::instance().count(), 0) << "seen rows leave the list";
    test::awaitTask(PrintFailures::instance().followUp(), 60000);
    EXPECT_EQ(stallAudits(fake, 5), 0) << "not printed yet";

    hotPrinter.paperBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hotPrinter.printed.size() == 1; }, 90000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<QPair<int, int>> jobs = cupsd.jobs();
            return !jobs.isEmpty() && jobs[0].second == IPP_JSTATE_COMPLETED;
        },
        90000));
    test::awaitTask(PrintFailures::instance().followUp(), 60000);
    EXPECT_EQ(stallAudits(fake, 5), 1) << "printed after it was seen, never audited";
    test::awaitTask(PrintFailures::instance().followUp(), 60000);
    EXPECT_EQ(stallAudits(fake, 5), 1) << "audited once";
    EXPECT_EQ(PrintFailures::instance().count(), 0);
    EXPECT_EQ(PrintFailures::instance().followedAfterSeen(), 0);
}
