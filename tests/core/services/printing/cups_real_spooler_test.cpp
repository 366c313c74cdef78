// The CUPS printing service against the real CUPS server (cupsd started by
// the test on a loopback port, with its own folders) and fake network
// printers behind its socket backend: a printer that takes the job, one
// that is switched off, one that comes and goes, and a print server whose
// answers come late.

#include "core/config/app_text.h"
#include "core/config/font_utils.h"
#include "core/config/localization.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/cups_print_service.h"
#include "core/services/printing/print_failures.h"
#include "core/services/printing/till_order_printing.h"
#include "core/services/printing/pdf_layout.h"
#include "core/utils/async.h"

#include "support/await_task.h"
#include "support/fake_print_service.h"
#include "support/loopback_proxy.h"
#include "support/real_cupsd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace {

QByteArray realSpoolerPdf()
{
    return pdf::Document::layOut({.widthPt = 200, .heightPt = 300}, pdf::gap(10)).toPdf();
}

PrinterInfo realQueue(const QString& name)
{
    PrinterInfo printer;
    printer.url = name;
    printer.name = name;
    return printer;
}

QString realPrintError(CupsPrintService& service, const QString& queue, int limitMs)
{
    const DirectPrintOptions options{.limit = std::chrono::milliseconds(limitMs)};
    try {
        test::awaitTask(service.directPrint(realQueue(queue), realSpoolerPdf(), options), 60000);
    } catch (...) {
        return Async::describeCurrentException();
    }
    return {};
}

int realJobState(const test::RealCupsd& cupsd, int index)
{
    const QList<QPair<int, int>> jobs = cupsd.jobs();
    return index < jobs.size() ? jobs[index].second : 0;
}

} // namespace

TEST(RealCups, AJobCountsOnlyWhenItsPrinterTookItAndOneForAPrinterSwitchedOffIsWithdrawn)
{
    test::FakeNetworkPrinter hot;
    test::FakeNetworkPrinter grill;
    grill.switchOff();
    test::RealCupsd cupsd({{"Hot", hot.port()}, {"Grill", grill.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    CupsPrintService service({.server = cupsd.server(),
                              .timeout = std::chrono::milliseconds(20000),
                              .poll = std::chrono::milliseconds(50),
                              .withdrawTimeout = std::chrono::milliseconds(10000)});

    const QString taken = realPrintError(service, "Hot", 10000);
    EXPECT_TRUE(taken.isEmpty()) << taken.toStdString();
    EXPECT_EQ(hot.printed.size(), 1);

    // CUPS keeps this job "processing" with no state reason while its
    // backend retries; it has not printed and must not print later.
    const QString off = realPrintError(service, "Grill", 1500);
    EXPECT_TRUE(off.contains("printer Grill")) << off.toStdString();
    EXPECT_TRUE(off.contains("not taken by the printer")) << off.toStdString();
    EXPECT_TRUE(off.contains("The printer may not exist or is unavailable at this time")) << off.toStdString();
    EXPECT_TRUE(off.contains("withdrawn and will not print")) << off.toStdString();
    EXPECT_EQ(realJobState(cupsd, 1), IPP_JSTATE_CANCELED) << cupsd.log().right(3000).toStdString();
    grill.switchOn();
    EXPECT_TRUE(grill.printed.isEmpty());
}

TEST(RealCups, AJobThePrinterTookWhileTheServerAnsweredLateCountsAsPrinted)
{
    // Every answer of the print server comes a second late: three of them
    // (the queue's state, the job made, the document sent) take longer than
    // the limit, so the document's answer always misses it. The printer
    // takes the job meanwhile: the withdrawal reaches the server only once
    // the job is completed (the test holds it until then), and is refused ("already
    // completed - can't cancel"), so the job counts as printed.
    test::FakeNetworkPrinter hot;
    test::RealCupsd cupsd({{"Hot", hot.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    test::LoopbackProxy slow(cupsd.port());
    slow.setAnswerDelay(1000);
    // The first "POST /" asks for the queue's state, the next withdraws the job.
    slow.holdRequests("POST /", 1);
    CupsPrintService service({.server = QStringLiteral("127.0.0.1:%1").arg(slow.port()),
                              .timeout = std::chrono::milliseconds(60000),
                              .poll = std::chrono::milliseconds(50),
                              .withdrawTimeout = std::chrono::milliseconds(60000)});
    std::optional<QString> error;
    Async::unawaited(
        [](CupsPrintService& s, std::optional<QString>& out) -> QCoro::Task<> {
            QString failure;
            try {
                DirectPrintOptions limited;
                limited.limit = std::chrono::milliseconds(2500);
                co_await s.directPrint(realQueue(QStringLiteral("Hot")), realSpoolerPdf(), limited);
            } catch (...) {
                failure = Async::describeCurrentException();
            }
            out = failure;
        }(service, error),
        QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow.heldRequests() == 1 || error.has_value(); }, 60000));
    ASSERT_FALSE(error.has_value()) << "ended before withdrawing: " << error->toStdString();
    // The printer took it and the server has it completed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return hot.printed.size() == 1 && realJobState(cupsd, 0) == IPP_JSTATE_COMPLETED; }, 60000))
        << cupsd.log().right(3000).toStdString();
    slow.releaseRequests();
    ASSERT_TRUE(QTest::qWaitFor([&] { return error.has_value(); }, 60000));
    EXPECT_TRUE(error->isEmpty()) << error->toStdString();
    EXPECT_EQ(hot.printed.size(), 1);
    EXPECT_EQ(realJobState(cupsd, 0), IPP_JSTATE_COMPLETED);
}

TEST(RealCups, AWithdrawalThatComesAfterThePrinterTookTheJobIsNeverToldAsWillNotPrint)
{
    // The printer takes the ticket whole but is slow to answer, so the
    // server still has the job processing; the till's look at the job is
    // held until its limit has passed, so it never saw the printer reached.
    // Its withdrawal reaches the server only after the printer took the
    // bytes (the test holds it until then): the server accepts it and cancels
    // the job, though the ticket printed. The till must not say it will not
    // print (the cashier would print it again): it may have printed.
    const QByteArray ticket = realSpoolerPdf();
    test::FakeNetworkPrinter hot;
    hot.holdAnswers(ticket.size());
    test::RealCupsd cupsd({{"Hot", hot.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    test::LoopbackProxy held(cupsd.port());
    // The first "POST /" asks for the queue's state; the look at the job and
    // the withdrawal after it are held.
    held.holdRequests("POST /", 1);
    CupsPrintService service({.server = QStringLiteral("127.0.0.1:%1").arg(held.port()),
                              .timeout = std::chrono::milliseconds(60000),
                              .poll = std::chrono::milliseconds(50),
                              .withdrawTimeout = std::chrono::milliseconds(60000)});
    std::optional<QString> error;
    bool mayStillPrint = false;
    Async::unawaited(
        [](CupsPrintService& s, QByteArray pdf, std::optional<QString>& out, bool& may) -> QCoro::Task<> {
            QString failure;
            try {
                DirectPrintOptions limited;
                limited.limit = std::chrono::milliseconds(1500);
                co_await s.directPrint(realQueue(QStringLiteral("Hot")), pdf, limited);
            } catch (const PrintMayStillPrint& e) {
                may = true;
                failure = QString::fromUtf8(e.what());
            } catch (...) {
                failure = Async::describeCurrentException();
            }
            out = failure;
        }(service, ticket, error, mayStillPrint),
        QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return (held.heldRequests() == 2 && hot.printed.size() == 1) || error.has_value(); },
                                60000))
        << held.heldRequests() << " held, " << hot.printed.size() << " printed";
    ASSERT_FALSE(error.has_value()) << "ended before withdrawing: " << error->toStdString();
    ASSERT_EQ(realJobState(cupsd, 0), IPP_JSTATE_PROCESSING) << "the printer has not answered yet";
    held.releaseRequests();
    ASSERT_TRUE(QTest::qWaitFor([&] { return error.has_value(); }, 60000));
    EXPECT_EQ(realJobState(cupsd, 0), IPP_JSTATE_CANCELED) << "the withdrawal was taken";
    EXPECT_FALSE(error->contains("will not print")) << error->toStdString();
    EXPECT_TRUE(mayStillPrint) << error->toStdString();
    EXPECT_TRUE(error->contains("may have printed")) << error->toStdString();
    hot.answer();
    ASSERT_EQ(hot.printed.size(), 1);
    EXPECT_EQ(hot.printed[0], ticket);
}

TEST(RealCups, AJobLeftThatMayStillPrintAndIsCancelledAtTheServerAfterThePrinterTookItIsNeverToldAsWillNotPrint)
{
    // The printer takes the ticket whole but is slow to answer: the till's
    // limit passes with the job at the printer, and the job is left to
    // follow as one that may still print. Someone at the print server then
    // cancels it, though the printer already has the ticket. Looked at
    // again, the job is not one that will not print (the cashier would
    // print it again): whether it printed cannot be told.
    const QByteArray ticket = realSpoolerPdf();
    test::FakeNetworkPrinter hot;
    hot.holdAnswers(ticket.size());
    test::RealCupsd cupsd({{"Hot", hot.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    CupsPrintService service({.server = cupsd.server(),
                              .timeout = std::chrono::milliseconds(60000),
                              .poll = std::chrono::milliseconds(50),
                              .withdrawTimeout = std::chrono::milliseconds(10000)});
    QString error;
    QString job;
    try {
        test::awaitTask(service.directPrint(realQueue(QStringLiteral("Hot")), ticket,
                                            {.limit = std::chrono::milliseconds(3000)}),
                        60000);
    } catch (const PrintMayStillPrint& e) {
        job = e.job();
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = Async::describeCurrentException();
    }
    ASSERT_FALSE(job.isEmpty()) << "not left to follow: " << error.toStdString();
    ASSERT_EQ(hot.printed.size(), 1);
    ASSERT_EQ(realJobState(cupsd, 0), IPP_JSTATE_PROCESSING) << "the printer has not answered yet";
    EXPECT_EQ(test::awaitTask(service.jobFate(job), 30000), JobFate::Pending);

    ASSERT_TRUE(cupsd.cancelJob(cupsd.jobs().at(0).first));
    ASSERT_TRUE(QTest::qWaitFor([&] { return realJobState(cupsd, 0) == IPP_JSTATE_CANCELED; }, 90000))
        << realJobState(cupsd, 0);
    EXPECT_EQ(test::awaitTask(service.jobFate(job), 30000), JobFate::Unknown) << "a job at the printer may have printed";
    // Sent again, it is withdrawn first: ended, it says the same.
    EXPECT_EQ(test::awaitTask(service.withdrawJob(job), 30000), JobFate::Unknown);
    hot.answer();
    ASSERT_EQ(hot.printed.size(), 1);
    EXPECT_EQ(hot.printed[0], ticket);
}

TEST(RealCups, AJobCancelledAtTheServerAfterThePrinterTookItWhileTheTillFollowsItMayHavePrinted)
{
    // The printer takes the ticket whole but is slow to answer; while the
    // till still follows the job, someone at the print server cancels it.
    // The ticket is at the printer: the failure says it may have printed,
    // so that a second copy is not sent as if it had not.
    const QByteArray ticket = realSpoolerPdf();
    test::FakeNetworkPrinter hot;
    hot.holdAnswers(ticket.size());
    test::RealCupsd cupsd({{"Hot", hot.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    CupsPrintService service({.server = cupsd.server(),
                              .timeout = std::chrono::milliseconds(60000),
                              .poll = std::chrono::milliseconds(50),
                              .withdrawTimeout = std::chrono::milliseconds(10000)});
    std::optional<QString> error;
    bool mayStillPrint = false;
    Async::unawaited(
        [](CupsPrintService& s, QByteArray pdf, std::optional<QString>& out, bool& may) -> QCoro::Task<> {
            QString failure;
            try {
                DirectPrintOptions limited;
                limited.limit = std::chrono::milliseconds(60000);
                co_await s.directPrint(realQueue(QStringLiteral("Hot")), pdf, limited);
            } catch (const PrintMayStillPrint& e) {
                may = true;
                failure = QString::fromUtf8(e.what());
            } catch (...) {
                failure = Async::describeCurrentException();
            }
            out = failure;
        }(service, ticket, error, mayStillPrint),
        QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hot.printed.size() == 1 || error.has_value(); }, 60000));
    ASSERT_FALSE(error.has_value()) << "ended before the printer took it: " << error->toStdString();
    ASSERT_EQ(realJobState(cupsd, 0), IPP_JSTATE_PROCESSING) << "the printer has not answered yet";
    ASSERT_TRUE(cupsd.cancelJob(cupsd.jobs().at(0).first));
    ASSERT_TRUE(QTest::qWaitFor([&] { return error.has_value(); }, 60000));
    EXPECT_TRUE(mayStillPrint) << error->toStdString();
    EXPECT_TRUE(error->contains("may have printed")) << error->toStdString();
    hot.answer();
    ASSERT_EQ(hot.printed.size(), 1);
}

TEST(RealCups, TheQueuesAreListedWhileEveryPrintingThreadFollowsAJobThatIsNotTaken)
{
    // The print dialog of a failed receipt lists the queues first: a late
    // print server that still answers lists them, even while the one
    // printing thread follows a job for a printer that is off.
    test::FakeNetworkPrinter front;
    test::FakeNetworkPrinter grill;
    grill.switchOff();
    test::RealCupsd cupsd({{"Front", front.port()}, {"Grill", grill.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    test::LoopbackProxy slow(cupsd.port());
    slow.setAnswerDelay(300);
    CupsPrintService service({.server = QStringLiteral("127.0.0.1:%1").arg(slow.port()),
                              .timeout = std::chrono::milliseconds(20000),
                              .poll = std::chrono::milliseconds(50),
                              .withdrawTimeout = std::chrono::milliseconds(5000),
                              .threads = 1});
    std::optional<QString> job;
    Async::unawaited(
        [](CupsPrintService& s, std::optional<QString>& out) -> QCoro::Task<> {
            QString failure;
            try {
                DirectPrintOptions limited;
                limited.limit = std::chrono::milliseconds(4000);
                co_await s.directPrint(realQueue(QStringLiteral("Grill")), realSpoolerPdf(), limited);
            } catch (...) {
                failure = Async::describeCurrentException();
            }
            out = failure;
        }(service, job),
        QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cupsd.jobs().size() == 1; }, 90000));

    const QList<PrinterInfo> listed = test::awaitTask(service.listPrinters(), 20000);
    EXPECT_FALSE(job.has_value()) << "listed while the job was still followed";
    QStringList names;
    for (const PrinterInfo& p : listed)
        names << p.url;
    EXPECT_EQ(names, QStringList({"Front", "Grill"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.has_value(); }, 90000));
    EXPECT_TRUE(job->contains("withdrawn and will not print")) << job->toStdString();
}

TEST(RealCups, AJobMadeButAnsweredLateOrNotAtAllGetsNoDocumentAndIsCancelled)
{
    // The print server makes the job, but its answer comes past the limit
    // or is lost with the connection: the job would wait in the queue for
    // good without a document; it is cancelled and nothing prints.
    struct Case {
        const char* name;
        int delayMs;
        bool lost;
        const char* says;
    } cases[] = {
        {"answered late", 1000, false, "withdrawn and will not print"},
        // The connection may be cut before the request reached the server
        // (the spooler's "100 Continue" is the answer lost): then no job
        // was made at all.
        {"answer lost", 0, true, "printer Hot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeNetworkPrinter hot;
        test::RealCupsd cupsd({{"Hot", hot.port()}});
        ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
        test::LoopbackProxy proxy(cupsd.port());
        proxy.setAnswerDelay(c.delayMs);
        if (c.lost)
            proxy.dropAnswers("POST /printers/Hot", 1);
        CupsPrintService service({.server = QStringLiteral("127.0.0.1:%1").arg(proxy.port()),
                                  .timeout = std::chrono::milliseconds(20000),
                                  .poll = std::chrono::milliseconds(50),
                                  .withdrawTimeout = std::chrono::milliseconds(6000)});
        const QString error = realPrintError(service, "Hot", 500);
        EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
        const QList<QPair<int, int>> jobs = cupsd.jobs();
        if (!c.lost)
            EXPECT_EQ(jobs.size(), 1) << "the job was made";
        for (const auto& [id, state] : jobs)
            EXPECT_EQ(state, IPP_JSTATE_CANCELED) << "job " << id << ": " << error.toStdString();
        EXPECT_TRUE(hot.printed.isEmpty());
    }
}

TEST(RealCups, TheFirstReceiptAfterThePrinterWasSwitchedOffGetsItsDialog)
{
    test::awaitTask(FontUtils::instance().init());
    test::FakeNetworkPrinter front;
    front.switchOff();
    test::RealCupsd cupsd({{"Front", front.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    FakePrinting fake;
    fake.settings.token = QStringLiteral("Front");
    fake.settings.refresh = QStringLiteral("Front desk");
    PrintingContext context = fake.contextOverCups(cupsd.server(), std::chrono::milliseconds(5000),
                                                   std::chrono::milliseconds(2400));
    PrintingContext::Scope scope(context);
    Order order;
    order.id = QStringLiteral("ord-5");
    order.isarId = 5;
    order.status = QStringLiteral("completed");
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    TillOrderPrinting printing;
    test::awaitTask(printing.printOrderCheck(fake.settings, order, {}), 30000);
    ASSERT_EQ(fake.dialog->shown.size(), 1);
    EXPECT_EQ(fake.dialog->shown[0].suggested, "Front");
    // The grey line gives the spooler's words alone.
    EXPECT_EQ(fake.dialog->shown[0].detail, "The printer may not exist or is unavailable at this time.");
    EXPECT_EQ(realJobState(cupsd, 0), IPP_JSTATE_CANCELED);
}

TEST(RealCups, AJobWhoseDataThePrinterTookIsNeverSaidToBeWithdrawnForGood)
{
    // Out of paper: the printer takes the connection and the document's
    // bytes, and stops reading. Withdrawing the job cannot call them back:
    // the failure says the ticket may still print, and it does once the
    // paper is back.
    test::FakeNetworkPrinter kitchen;
    kitchen.runOutOfPaper();
    test::RealCupsd cupsd({{"Hot", kitchen.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    CupsPrintService service({.server = cupsd.server(),
                              .timeout = std::chrono::milliseconds(20000),
                              .poll = std::chrono::milliseconds(50),
                              .withdrawTimeout = std::chrono::milliseconds(10000)});
    const DirectPrintOptions options{.limit = std::chrono::milliseconds(2000)};
    QString error;
    bool mayStillPrint = false;
    try {
        test::awaitTask(service.directPrint(realQueue("Hot"), realSpoolerPdf(), options), 60000);
    } catch (const PrintMayStillPrint& e) {
        mayStillPrint = true;
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = Async::describeCurrentException();
    }
    EXPECT_TRUE(mayStillPrint) << error.toStdString();
    EXPECT_TRUE(error.contains("may still print")) << error.toStdString();
    EXPECT_FALSE(error.contains("will not print")) << error.toStdString();
    EXPECT_EQ(kitchen.connections, 1);
    kitchen.paperBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return kitchen.printed.size() == 1; }, 90000)) << "it did print";
}

TEST(RealCups, AReceiptThePrinterTookBeforeItStoppedOpensADialogThatSaysItMayStillPrint)
{
    test::awaitTask(FontUtils::instance().init());
    test::FakeNetworkPrinter front;
    front.runOutOfPaper();
    test::RealCupsd cupsd({{"Front", front.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    FakePrinting fake;
    fake.settings.token = QStringLiteral("Front");
    fake.settings.refresh = QStringLiteral("Front desk");
    PrintingContext context = fake.contextOverCups(cupsd.server(), std::chrono::milliseconds(5000),
                                                   std::chrono::milliseconds(2400));
    PrintingContext::Scope scope(context);
    Order order;
    order.id = QStringLiteral("ord-6");
    order.isarId = 6;
    order.status = QStringLiteral("completed");
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    TillOrderPrinting printing;
    test::awaitTask(printing.printOrderCheck(fake.settings, order, {}), 30000);
    ASSERT_EQ(fake.dialog->shown.size(), 1);
    EXPECT_TRUE(fake.dialog->shown[0].mayStillPrint) << fake.dialog->shown[0].detail.toStdString();
    EXPECT_FALSE(fake.dialog->shown[0].detail.contains("will not print")) << fake.dialog->shown[0].detail.toStdString();
    front.paperBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return front.printed.size() == 1; }, 90000));
}

namespace {

// The print server goes down while it holds `tickets` kitchen tickets (one
// order each) for a kitchen printer that is off: none can be withdrawn and
// each is listed as one that may still print. The server comes back, the
// printer too, and the tickets print: each is audited once as printed and
// leaves the list, and nothing prints twice.
void restartTheServerUnderTickets(int tickets)
{
    test::awaitTask(FontUtils::instance().init());
    PrintFailures::instance().clear();
    PrintFailures::instance().setFollowUpEvery(std::chrono::milliseconds(100));
    auto cleared = qScopeGuard([] {
        PrintFailures::instance().clear();
        PrintFailures::instance().setFollowUpEvery(std::chrono::milliseconds(5000));
    });
    test::FakeNetworkPrinter kitchen;
    kitchen.switchOff();
    test::RealCupsd cupsd({{"Hot", kitchen.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    FakePrinting fake;
    const Category hot = test::kitchenCategory();
    fake.categories = {hot};
    // The tickets fail because the server goes down, never by their limit:
    // a limit raced against a busy machine withdrew the first ticket before
    // the last one was made.
    PrintingContext context = fake.contextOverCups(cupsd.server(), std::chrono::milliseconds(120000),
                                                   std::chrono::milliseconds(1000));
    PrintingContext::Scope scope(context);

    for (int i = 0; i < tickets; ++i) {
        Order order;
        order.id = QStringLiteral("ord-%1").arg(31 + i);
        order.isarId = 31 + i;
        order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
        OrderItem osh;
        osh.product.id = QStringLiteral("osh");
        osh.product.name = QStringLiteral("Osh");
        osh.product.category = hot;
        osh.amount = 1;
        Async::unawaited(PrinterMultipleServices().printForBack(order, {osh}, std::nullopt, std::nullopt),
                         QStringLiteral("test"));
    }
    // Down once every job has its document: whether the server is trying
    // the printer or waiting between tries makes no difference, and on a
    // busy machine it may be either at any moment.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cupsd.jobsWithDocument() == tickets; }, 180000))
        << cupsd.jobs().size() << " jobs, " << cupsd.jobsWithDocument() << " with their document";
    cupsd.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return PrintFailures::instance().count() == tickets; }, 60000))
        << PrintFailures::instance().count();
    for (int i = 0; i < tickets; ++i) {
        const PrintFailure failure = *PrintFailures::instance().at(i);
        EXPECT_TRUE(failure.mayStillPrint) << failure.detail.toStdString();
        EXPECT_FALSE(failure.detail.contains("withdrawn")) << "only the spooler's words: " << failure.detail.toStdString();
        EXPECT_FALSE(failure.job.isEmpty());
    }
    EXPECT_TRUE(fake.audits.isEmpty());

    ASSERT_TRUE(cupsd.startAgain()) << cupsd.error().toStdString();
    kitchen.switchOn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return kitchen.printed.size() == tickets; }, 60000))
        << kitchen.printed.size() << cupsd.log().right(3000).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return PrintFailures::instance().count() == 0; }, 90000))
        << "settled once printed: " << PrintFailures::instance().count() << " left";
    ASSERT_EQ(fake.audits.size(), tickets);
    QSet<QString> audited;
    for (const auto& audit : fake.audits)
        for (int i = 0; i < tickets; ++i)
            if (audit.newValue.contains(QStringLiteral("\"orderId\":\"ord-%1\"").arg(31 + i)))
                audited.insert(QString::number(31 + i));
    EXPECT_EQ(audited.size(), tickets) << "each ticket audited once";
    QTest::qWait(300);
    EXPECT_EQ(kitchen.printed.size(), tickets) << "printed once each";
    EXPECT_EQ(fake.audits.size(), tickets);
}

} // namespace

TEST(RealCups, ATicketThatMayStillPrintWhenTheServerWentDownIsAuditedOnceItPrintsAfterTheRestart)
{
    restartTheServerUnderTickets(1);
}

TEST(RealCups, ARushOfTicketsThatMayStillPrintWhenTheServerWentDownIsEachAuditedOnceAfterTheRestart)
{
    restartTheServerUnderTickets(12);
}

TEST(RealCups, AnswersWhoseBodyComesAMomentAfterTheirHeaderAreReadWhole)
{
    // A print server far away answers in two parts: the header of each
    // answer, and its body a moment later (the network held back the packet
    // after the header). The call waits for the body within its limit: the
    // receipt for a queue that refuses jobs opens its dialog with the
    // queue's own words and the queues listed, and a ticket prints once.
    test::awaitTask(FontUtils::instance().init());
    test::FakeNetworkPrinter front;
    test::FakeNetworkPrinter hot;
    test::RealCupsd cupsd({{.name = "Front", .printerPort = front.port(), .accepting = false},
                           {.name = "Hot", .printerPort = hot.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    test::LoopbackProxy late(cupsd.port());
    late.setBodyDelay(400);
    FakePrinting fake;
    fake.settings.token = QStringLiteral("Front");
    fake.settings.refresh = QStringLiteral("Front desk");
    PrintingContext context = fake.context(std::chrono::milliseconds(8000));
    context.withdrawLimit = std::chrono::milliseconds(8000);
    auto service = std::make_shared<CupsPrintService>(CupsPrintService::Config{
        .server = QStringLiteral("127.0.0.1:%1").arg(late.port()), .timeout = std::chrono::milliseconds(20000),
        .poll = std::chrono::milliseconds(50), .withdrawTimeout = std::chrono::milliseconds(8000)});
    context.service = service;
    PrintingContext::Scope scope(context);
    PrintFailures::instance().clear();
    auto cleared = qScopeGuard([] { PrintFailures::instance().clear(); });

    Order order;
    order.id = QStringLiteral("ord-7");
    order.isarId = 7;
    order.status = QStringLiteral("completed");
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    TillOrderPrinting printing;
    test::awaitTask(printing.printOrderCheck(fake.settings, order, {}), 60000);
    ASSERT_EQ(fake.dialog->shown.size(), 1) << "no dialog; failures listed: " << PrintFailures::instance().count();
    const PrintDialogRequest& shown = fake.dialog->shown[0];
    EXPECT_EQ(shown.suggested, "Front");
    EXPECT_FALSE(shown.detail.contains("print service")) << "the spooler's words, not the connection's: "
                                                         << shown.detail.toStdString();
    QStringList listed;
    for (const PrinterInfo& p : shown.printers)
        listed << p.url;
    EXPECT_EQ(listed, QStringList({"Front", "Hot"}));
    EXPECT_TRUE(front.printed.isEmpty());

    const QString ticket = realPrintError(*service, "Hot", 15000);
    EXPECT_TRUE(ticket.isEmpty()) << ticket.toStdString();
    EXPECT_EQ(hot.printed.size(), 1);
    const QList<QPair<int, int>> jobs = cupsd.jobs();
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs[0].second, IPP_JSTATE_COMPLETED);
}

namespace {

Category realPrinterCategory(const char* id, const char* queue)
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

Order realOrder(int number)
{
    Order order;
    order.id = QStringLiteral("ord-%1").arg(number);
    order.isarId = number;
    order.status = QStringLiteral("completed");
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    order.place.id = QStringLiteral("b%1").arg(number);
    order.place.name = QStringLiteral("B%1").arg(number);
    return order;
}

OrderItem realLine(const char* name, const Category& category)
{
    OrderItem line;
    line.product.id = QString::fromLatin1(name);
    line.product.name = QString::fromLatin1(name);
    line.product.category = category;
    line.amount = 1;
    return line;
}

// The audits of the tickets of `order` on `queue`.
int auditsOf(const FakePrinting& fake, int order, const char* queue)
{
    int found = 0;
    for (const auto& audit : fake.audits)
        if (audit.newValue.contains(QStringLiteral("\"orderId\":\"ord-%1\"").arg(order))
            && audit.newValue.contains(QStringLiteral("\"printerUrl\":\"%1\"").arg(QLatin1String(queue))))
            ++found;
    return found;
}

// Keeps the list of failures to itself for a test, followed only when the
// test asks, and leaves it as it found it.
struct FollowedByTheTest {
    FollowedByTheTest()
    {
        PrintFailures::instance().clear();
        PrintFailures::instance().setFollowUpEvery(std::chrono::hours(1));
    }
    ~FollowedByTheTest()
    {
        PrintFailures::instance().clear();
        PrintFailures::instance().setFollowUpEvery(std::chrono::milliseconds(5000));
        PrintFailures::instance().setFollowUpLimit(std::chrono::milliseconds(120000));
    }
};

} // namespace

TEST(RealCups, AfterTheServerWasKilledAndNumbersJobsAnewATicketIsFollowedOnlyAsTheJobItWasSentAs)
{
    // Six orders' hot tickets wait at the print server for the hot printer,
    // which is off. The server is killed (SIGKILL) and comes back without
    // its jobs, numbering them from 1 again: three bar tickets get the
    // numbers of the first three hot ones. Asked again, the server answers
    // for those numbers with the bar's printed jobs, and knows nothing of
    // the other three: none of the six is the job its ticket was sent as.
    // Each is told as unknown, none is audited as printed nor said "will
    // not print".
    test::awaitTask(FontUtils::instance().init());
    FollowedByTheTest followed;
    test::FakeNetworkPrinter hotPrinter;
    hotPrinter.switchOff();
    test::FakeNetworkPrinter barPrinter;
    test::RealCupsd cupsd({{"Hot", hotPrinter.port()}, {"Bar", barPrinter.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    FakePrinting fake;
    const Category hot = realPrinterCategory("hot", "Hot");
    const Category bar = realPrinterCategory("bar", "Bar");
    fake.categories = {hot, bar};
    PrintingContext context = fake.contextOverCups(cupsd.server(), std::chrono::milliseconds(120000),
                                                   std::chrono::milliseconds(3000));
    PrintingContext::Scope scope(context);

    constexpr int kHot = 6;
    for (int i = 1; i <= kHot; ++i)
        Async::unawaited(PrinterMultipleServices().printForBack(realOrder(i), {realLine("Osh", hot)}, std::nullopt,
                                                                std::nullopt),
                         QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return cupsd.jobs().size() == kHot && realJobState(cupsd, 0) == IPP_JSTATE_PROCESSING; }, 90000))
        << cupsd.jobs().size() << " jobs, the first " << realJobState(cupsd, 0) << "\n"
        << cupsd.log().right(6000).toStdString();
    cupsd.kill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return PrintFailures::instance().count() == kHot; }, 60000))
        << PrintFailures::instance().count();
    for (const PrintFailure& failure : PrintFailures::instance().list()) {
        ASSERT_TRUE(failure.mayStillPrint) << failure.detail.toStdString();
        ASSERT_FALSE(failure.job.isEmpty());
    }

    ASSERT_TRUE(cupsd.startAgainWithoutJobs()) << cupsd.error().toStdString();
    constexpr int kBar = 3;
    for (int i = 1; i <= kBar; ++i)
        Async::unawaited(PrinterMultipleServices().printForBack(realOrder(100 + i), {realLine("Choy", bar)},
                                                                std::nullopt, std::nullopt),
                         QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.audits.size() == kBar; }, 60000)) << fake.audits.size();
    QList<int> reused;
    for (const auto& [id, state] : cupsd.jobs())
        if (state == IPP_JSTATE_COMPLETED)
            reused.append(id);
    ASSERT_EQ(reused, QList<int>({1, 2, 3})) << "the bar's jobs took the hot tickets' numbers";

    test::awaitTask(PrintFailures::instance().followUp(), 60000);
    const QList<PrintFailure> told = PrintFailures::instance().list();
    ASSERT_EQ(told.size(), kHot) << "no ticket left the list as printed";
    std::cout << "ticket | printed | audited | told\n";
    for (int i = 1; i <= kHot; ++i) {
        // The rows come in the order the tickets failed.
        const auto row = std::find_if(told.cbegin(), told.cend(), [i](const PrintFailure& f) {
            return f.subject.contains(QStringLiteral("#%1,").arg(i));
        });
        ASSERT_NE(row, told.cend()) << "ticket " << i << " listed";
        const PrintFailure& failure = *row;
        const QString said = failure.jobUnknown ? QStringLiteral("unknown")
                             : !failure.mayStillPrint ? QStringLiteral("will not print")
                                                      : QStringLiteral("may still print");
        std::cout << "#" << i << " Hot | " << hotPrinter.printed.size() << " | " << auditsOf(fake, i, "Hot") << " | "
                  << said.toStdString() << "\n";
        EXPECT_TRUE(failure.jobUnknown) << "ticket " << i << ": " << said.toStdString();
        EXPECT_TRUE(failure.mayStillPrint) << "ticket " << i << " was said not to print";
        EXPECT_EQ(auditsOf(fake, i, "Hot"), 0) << "ticket " << i << " audited as printed";
    }
    EXPECT_TRUE(hotPrinter.printed.isEmpty());
    EXPECT_EQ(barPrinter.printed.size(), kBar);
}

TEST(RealCups, AnOrdersBarTicketIsNotHeldBackByItsHotPrinterThatIsOff)
{
    // One order, a hot dish and a drink: the hot ticket comes first and its
    // printer may be off. The bar ticket reaches the bar while the hot one
    // is still within its limit (the limit is long: the bar ticket is never
    // timed against it, the test waits for whichever comes first).
    test::awaitTask(FontUtils::instance().init());
    FollowedByTheTest followed;
    for (const bool hotOn : {true, false}) {
        SCOPED_TRACE(hotOn ? "hot printer on" : "hot printer off");
        PrintFailures::instance().clear();
        test::FakeNetworkPrinter hotPrinter;
        if (!hotOn)
            hotPrinter.switchOff();
        test::FakeNetworkPrinter barPrinter;
        test::RealCupsd cupsd({{"Hot", hotPrinter.port()}, {"Bar", barPrinter.port()}});
        ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
        FakePrinting fake;
        const Category hot = realPrinterCategory("hot", "Hot");
        const Category bar = realPrinterCategory("bar", "Bar");
        fake.categories = {hot, bar};
        PrintingContext context = fake.contextOverCups(cupsd.server(), std::chrono::milliseconds(30000),
                                                       std::chrono::milliseconds(3000));
        PrintingContext::Scope scope(context);

        bool ended = false;
        QElapsedTimer clock;
        clock.start();
        qint64 barAt = -1;
        QObject::connect(&barPrinter, &test::FakeNetworkPrinter::documentPrinted, &barPrinter,
                         [&] { barAt = clock.elapsed(); });
        Async::unawaited(
            [](Order order, QList<OrderItem> lines, bool& done) -> QCoro::Task<> {
                co_await PrinterMultipleServices().printForBack(order, lines, std::nullopt, std::nullopt);
                done = true;
            }(realOrder(7), {realLine("Osh", hot), realLine("Choy", bar)}, ended),
            QStringLiteral("test"));
        // The bar ticket printed and audited, or the hot one given up first.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return auditsOf(fake, 7, "Bar") > 0 || PrintFailures::instance().count() > 0 || ended; }, 90000));
        std::cout << "bar ticket with the hot printer " << (hotOn ? "on" : "off") << ": " << barAt << " ms\n";
        EXPECT_EQ(barPrinter.printed.size(), 1) << "the bar ticket came first";
        EXPECT_EQ(PrintFailures::instance().count(), 0) << "the hot ticket's limit ran out before the bar printed";
        EXPECT_EQ(auditsOf(fake, 7, "Bar"), 1);
        // The hot ticket ends: its printer comes on and takes it.
        hotPrinter.switchOn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 90000));
        EXPECT_EQ(hotPrinter.printed.size(), 1);
        EXPECT_EQ(auditsOf(fake, 7, "Hot"), 1);
    }
}

namespace {

// The shipped texts in Uzbek, as a shop's till shows them, for the span of
// a test; then tables without words again, so that the tests after it in
// this process read keys as before.
struct ShippedUzbekTexts {
    QTemporaryDir none;
    QString folder = Localization::instance().translationsFolder();
    QLocale dates;

    ShippedUzbekTexts()
    {
        Localization& l10n = Localization::instance();
        l10n.setPreferencesFile(QString());
        l10n.setDeviceLocale(Localization::fallbackLocale());
        l10n.initialize();
    }
    ~ShippedUzbekTexts()
    {
        for (const AppLocale& locale : Localization::supportedLocales())
            QDir(none.path()).mkpath(locale.tag());
        Localization& l10n = Localization::instance();
        l10n.setTranslationsFolder(none.path());
        l10n.initialize();
        l10n.setTranslationsFolder(folder);
        QLocale::setDefault(dates);
    }
};

} // namespace

TEST(RealCups, AKitchenTicketThePrintServerRefusesAtOnceGivesTheTillsReasonFirstAndTheServersWordsAfter)
{
    // The print server refuses the ticket before any job is made: its row
    // reads as a row settled after the limit does, the till's own reason in
    // Uzbek first and the server's words after it in brackets, never the
    // till's English account nor the server's address.
    test::awaitTask(FontUtils::instance().init());
    ShippedUzbekTexts texts;
    const QString ours = appText(QStringLiteral("printNotTaken"));
    ASSERT_NE(ours, QStringLiteral("printNotTaken")) << "the shipped texts are loaded";
    struct Case {
        const char* name;
        // The queue the category's tickets go to, and how the server has it.
        const char* queue;
        bool stopped;
        bool accepting;
        // What the server says of it, when it says something.
        const char* serverSays;
    } const cases[] = {
        {"a stopped printer", "Grill", true, true, nullptr},
        {"a queue that refuses jobs", "Grill", false, false, nullptr},
        {"a printer the server does not have", "Tandir", false, true, "does not exist"},
    };
    FollowedByTheTest followed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintFailures::instance().clear();
        test::FakeNetworkPrinter grill;
        test::RealCupsd cupsd({{.name = QStringLiteral("Grill"), .printerPort = grill.port(), .accepting = c.accepting,
                                .stopped = c.stopped}});
        ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
        FakePrinting fake;
        const Category category = realPrinterCategory("grill", c.queue);
        fake.categories = {category};
        PrintingContext context = fake.contextOverCups(cupsd.server(), std::chrono::milliseconds(30000),
                                                       std::chrono::milliseconds(3000));
        PrintingContext::Scope scope(context);

        bool ended = false;
        Async::unawaited(
            [](Order order, QList<OrderItem> lines, bool& done) -> QCoro::Task<> {
                co_await PrinterMultipleServices().printForBack(order, lines, std::nullopt, std::nullopt);
                done = true;
            }(realOrder(12), {realLine("Kabob", category)}, ended),
            QStringLiteral("test"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 60000));
        ASSERT_EQ(PrintFailures::instance().count(), 1);
        const PrintFailure row = *PrintFailures::instance().at(0);
        const std::string shown = row.detail.toStdString();
        std::cout << c.name << ": " << shown << "\n";
        EXPECT_FALSE(row.mayStillPrint) << shown;
        EXPECT_TRUE(row.detail.startsWith(ours)) << shown;
        const QString words = row.detail.mid(ours.size());
        if (c.serverSays) {
            EXPECT_TRUE(words.startsWith(QStringLiteral(" (")) && words.endsWith(QLatin1Char(')'))) << shown;
            EXPECT_TRUE(words.contains(QLatin1String(c.serverSays))) << shown;
        } else {
            EXPECT_TRUE(words.isEmpty() || (words.startsWith(QStringLiteral(" (")) && words.endsWith(QLatin1Char(')'))))
                << shown;
        }
        const QStringList ourAccount{QStringLiteral("printer ") + QLatin1String(c.queue), QStringLiteral("queue"),
                                     QStringLiteral("127.0.0.1"), QString::number(cupsd.port())};
        for (const QString& part : ourAccount)
            EXPECT_FALSE(row.detail.contains(part)) << shown;
        EXPECT_TRUE(grill.printed.isEmpty());
        EXPECT_TRUE(fake.audits.isEmpty());
    }
}

TEST(RealCups, ATicketAndAReceiptWaitingAtTheServerPastTheFollowUpLimitAreTheCashiersToDecideAndWithdrawnWhenSentAgain)
{
    // The hot printer is off and the print server goes down while it holds a
    // ticket and a receipt for it: both may still print and are listed.
    // The server comes back and keeps both jobs waiting. Past the
    // follow-up's limit (driven by the test) both rows say so, for the
    // cashier to decide; sent again, each waiting job is withdrawn before
    // the new one is made, so each comes out once when the printer is on.
    test::awaitTask(FontUtils::instance().init());
    FollowedByTheTest followed;
    test::FakeNetworkPrinter hotPrinter;
    hotPrinter.switchOff();
    test::RealCupsd cupsd({{"Hot", hotPrinter.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    FakePrinting fake;
    const Category hot = realPrinterCategory("hot", "Hot");
    fake.categories = {hot};
    fake.settings.token = QStringLiteral("Hot");
    fake.settings.refresh = QStringLiteral("Hot");
    PrintingContext context = fake.contextOverCups(cupsd.server(), std::chrono::milliseconds(120000),
                                                   std::chrono::milliseconds(3000));
    PrintingContext::Scope scope(context);

    Async::unawaited(PrinterMultipleServices().printForBack(realOrder(8), {realLine("Osh", hot)}, std::nullopt,
                                                            std::nullopt),
                     QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cupsd.jobs().size() == 1; }, 90000));
    TillOrderPrinting printing;
    Async::unawaited(printing.printOrderCheck(fake.settings, realOrder(9), {}), QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cupsd.jobs().size() == 2; }, 90000));
    cupsd.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return PrintFailures::instance().count() == 2; }, 60000))
        << PrintFailures::instance().count();
    ASSERT_TRUE(cupsd.startAgain()) << cupsd.error().toStdString();

    // Within the limit they are only followed; past it they are the cashier's.
    test::awaitTask(PrintFailures::instance().followUp(), 60000);
    for (const PrintFailure& failure : PrintFailures::instance().list())
        EXPECT_FALSE(failure.jobOverdue) << failure.subject.toStdString();
    PrintFailures::instance().setFollowUpLimit(std::chrono::milliseconds(0));
    test::awaitTask(PrintFailures::instance().followUp(), 60000);
    const QList<PrintFailure> told = PrintFailures::instance().list();
    ASSERT_EQ(told.size(), 2);
    QStringList whats;
    for (const PrintFailure& failure : told) {
        whats << failure.what;
        EXPECT_TRUE(failure.mayStillPrint) << failure.what.toStdString();
        EXPECT_TRUE(failure.jobOverdue) << failure.what.toStdString() << " is still said only to maybe print";
    }
    whats.sort();
    EXPECT_EQ(whats, QStringList({"kitchen", "receipt"}));

    std::vector<QCoro::Task<>> resent;
    for (const PrintFailure& failure : told)
        resent.push_back(PrintFailures::instance().sendAgain(failure.id));
    // The two waiting jobs withdrawn, two new ones made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cupsd.jobs().size() == 4; }, 90000)) << cupsd.jobs().size();
    const QList<QPair<int, int>> jobs = cupsd.jobs();
    EXPECT_EQ(jobs[0].second, IPP_JSTATE_CANCELED);
    EXPECT_EQ(jobs[1].second, IPP_JSTATE_CANCELED);
    hotPrinter.switchOn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hotPrinter.printed.size() == 2; }, 90000))
        << hotPrinter.printed.size() << cupsd.log().right(3000).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return auditsOf(fake, 8, "Hot") == 1; }, 90000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<QPair<int, int>> now = cupsd.jobs();
            return now.size() == 4 && now[2].second == IPP_JSTATE_COMPLETED && now[3].second == IPP_JSTATE_COMPLETED;
        },
        90000));
    EXPECT_EQ(hotPrinter.printed.size(), 2) << "each printed once";
    EXPECT_EQ(PrintFailures::instance().count(), 0);
    // The prints sent again end before their printing context and print
    // server go (the follow of a job may still be under way once the
    // server says it is completed).
    for (QCoro::Task<>& print : resent)
        test::awaitTask(std::move(print), 90000);
}
