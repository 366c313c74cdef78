// The CUPS printing service against a spooler on a loopback port: where a
// job goes, what page it carries, when it counts, what a failure says, and
// that a spooler that never answers holds only the printing threads.

#include "core/services/printing/cups_print_service.h"
#include "core/services/printing/pdf_layout.h"
#include "core/utils/async.h"
#include "core/utils/worker_pool.h"

#include "support/await_task.h"
#include "support/fake_ipp_spooler.h"
#include "support/qt_printers.h"

#include <QObject>
#include <QTest>
#include <QThreadPool>

#include <cups/ipp.h>
#include <gtest/gtest.h>

namespace {

QByteArray smallPdf()
{
    return pdf::Document::layOut({.widthPt = 200, .heightPt = 300}, pdf::gap(10)).toPdf();
}

PrinterInfo queueAt(const QString& url, const QString& name)
{
    PrinterInfo printer;
    printer.url = url;
    printer.name = name;
    return printer;
}

// The error text of a print, empty when it was accepted.
QString printError(CupsPrintService& service, const PrinterInfo& printer, const QByteArray& pdf,
                   DirectPrintOptions options = {})
{
    try {
        test::awaitTask(service.directPrint(printer, pdf, options), 10000);
    } catch (...) {
        return Async::describeCurrentException();
    }
    return {};
}

} // namespace

TEST(CupsPrinting, AJobGoesToItsAddressWithItsPageAndCountsOnlyOnARunningQueue)
{
    FakeIppSpooler spooler;
    spooler.addQueue({.name = QStringLiteral("Kitchen-Hot")});
    spooler.addQueue({.name = QStringLiteral("Bar"), .state = 5, .stateMessage = QStringLiteral("Paused")});
    spooler.addQueue({.name = QStringLiteral("Grill"), .reasons = {QStringLiteral("offline-report")}});
    spooler.addQueue({.name = QStringLiteral("Cold"), .accepting = false});
    CupsPrintService service({.server = spooler.server(), .timeout = std::chrono::milliseconds(5000)});
    const QByteArray pdf = smallPdf();
    const DirectPrintOptions page{.usePrinterSettings = false,
                                  .pageSizePt = QSizeF(72 * pdf::kPointsPerMm, 180.52 * pdf::kPointsPerMm)};

    // The map's address is the queue; its name is only shown.
    const QString accepted = printError(service, queueAt("Kitchen-Hot", "Oshxona printeri"), pdf, page);
    EXPECT_TRUE(accepted.isEmpty()) << accepted.toStdString();
    ASSERT_EQ(spooler.jobs.size(), 1);
    EXPECT_EQ(spooler.jobs[0].queue, "Kitchen-Hot");
    EXPECT_EQ(spooler.jobs[0].title, "Document");
    EXPECT_EQ(spooler.jobs[0].media, "Custom.72.0x180.6mm") << "rounded up, never cut";
    EXPECT_TRUE(spooler.jobs[0].document == pdf) << spooler.jobs[0].document.size() << " " << pdf.size();

    struct Case {
        PrinterInfo printer;
        QStringList says;
    } cases[] = {
        {queueAt("Bar", "Bar"), {"printer Bar", "the queue is stopped", "Paused"}},
        {queueAt("Grill", "Grill"), {"the queue is stopped", "offline-report"}},
        {queueAt("Cold", "Cold"), {"does not accept jobs"}},
        // The spooler's own words, not "std::exception".
        {queueAt("Oshxona printeri", "Kitchen"), {"The printer or class does not exist."}},
        {queueAt("", "Kitchen"), {"no printer address is set"}},
    };
    for (const Case& c : cases) {
        const QString error = printError(service, c.printer, pdf, page);
        for (const QString& part : c.says)
            EXPECT_TRUE(error.contains(part)) << error.toStdString() << " / " << part.toStdString();
    }
    EXPECT_EQ(spooler.jobs.size(), 1) << "no other job counts as printed";

    const QList<PrinterInfo> listed = test::awaitTask(service.listPrinters());
    ASSERT_EQ(listed.size(), 4);
    EXPECT_EQ(listed[0].url, "Kitchen-Hot");
    EXPECT_TRUE(listed[0].isAvailable);
    EXPECT_FALSE(listed[1].isAvailable) << "stopped";
    EXPECT_TRUE(listed[1].isPaused) << "stopped";
    EXPECT_FALSE(listed[3].isAvailable) << "not accepting";
    EXPECT_FALSE(listed[0].isPaused);
    EXPECT_FALSE(listed[3].isPaused);
}

TEST(CupsPrinting, ASpoolerThatIsDownOrNeverAnswersSaysSoAndHoldsOnlyThePrintingThreads)
{
    FakeIppSpooler gone;
    const QString down = gone.server();
    gone.peer.close();
    CupsPrintService refused({.server = down, .timeout = std::chrono::milliseconds(2000)});
    const QString error = printError(refused, queueAt("Kitchen-Hot", "Kitchen"), smallPdf());
    EXPECT_TRUE(error.contains("cannot be reached")) << error.toStdString();
    EXPECT_FALSE(error.contains("std::exception"));

    FakeIppSpooler silent;
    silent.stall();
    // Long beside what the shared pool takes to answer, and the first
    // requests to reach the spooler, on a busy machine.
    const std::chrono::milliseconds timeout(20000);
    CupsPrintService service({.server = silent.server(), .timeout = timeout, .threads = 4});
    // More hung jobs than the printing threads and the shared worker pool
    // have threads, however many cores the machine has.
    const int hung = std::max(4, Async::workerPool().maxThreadCount()) + 2;
    QStringList errors;
    for (int i = 0; i < hung; ++i) {
        Async::unawaited(
            [](CupsPrintService& s, QStringList& out) -> QCoro::Task<> {
                QString failure;
                try {
                    const DirectPrintOptions options;
                    co_await s.directPrint(queueAt("Kitchen-Hot", "Kitchen"), smallPdf(), options);
                } catch (...) {
                    failure = Async::describeCurrentException();
                }
                out.append(failure);
            }(service, errors),
            QStringLiteral("test"));
    }
    ASSERT_TRUE(silent.peer.waitForRequests(4, 60000));
    // The shared pool (PIN hashes, statistics) still answers while every
    // job hangs: none has ended (at its time-out) when the answer comes.
    const QVariantMap answer = test::awaitTask(
        Async::runWorker([](const QVariantMap& in) { return in; }, {{QStringLiteral("ok"), true}}), 60000);
    EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool());
    EXPECT_TRUE(errors.isEmpty()) << "the pool answered only once the jobs had timed out";

    // Every hung job ends with the time-out, freeing its thread; a job that
    // waited for a thread past its own time-out is not sent at all.
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() == hung; }, 120000));
    for (const QString& e : errors) {
        EXPECT_TRUE(e.contains("no answer from the print service") || e.contains("nothing was sent"))
            << e.toStdString();
    }
}

namespace {

// The IPP operation of a request to the spooler.
int ippOperation(const FakePeerServer::Request& request)
{
    return request.body.size() < 4 ? 0 : (quint8(request.body[2]) << 8) | quint8(request.body[3]);
}

} // namespace

TEST(CupsPrinting, AJobCountsOnlyWhenItsPrinterPrintsItAndOneThatCannotIsWithdrawn)
{
    FakeIppSpooler spooler;
    spooler.addQueue({.name = QStringLiteral("Kitchen-Hot")});
    // A network printer switched off: CUPS takes the job and keeps trying.
    spooler.addQueue({.name = QStringLiteral("Grill"), .deviceReachable = false});
    CupsPrintService service({.server = spooler.server(),
                              .timeout = std::chrono::milliseconds(5000),
                              .poll = std::chrono::milliseconds(20),
                              .withdrawTimeout = std::chrono::milliseconds(2000)});
    const DirectPrintOptions options{.limit = std::chrono::milliseconds(400)};

    EXPECT_TRUE(printError(service, queueAt("Kitchen-Hot", "Hot"), smallPdf(), options).isEmpty());
    const QString error = printError(service, queueAt("Grill", "Grill"), smallPdf(), options);
    EXPECT_TRUE(error.contains("printer Grill")) << error.toStdString();
    EXPECT_TRUE(error.contains("The printer is unreachable at this time.")) << error.toStdString();
    EXPECT_TRUE(error.contains("withdrawn and will not print")) << error.toStdString();
    ASSERT_EQ(spooler.jobs.size(), 2);
    EXPECT_EQ(spooler.jobs[0].state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(spooler.jobs[1].state, IPP_JSTATE_CANCELED) << "it would come out when the printer is switched on";
    ASSERT_EQ(spooler.printed().size(), 1);
    EXPECT_EQ(spooler.printed()[0].queue, "Kitchen-Hot");
}

TEST(CupsPrinting, ASlowSpoolerBehindAPrinterThatIsOffSaysThePrinterCannotBeReached)
{
    // Every answer comes late (later than the connection's 0.2 s check), and
    // the limit cuts off a look at the job: the cashier is told what the
    // spooler last said, not that it did not answer.
    FakeIppSpooler spooler;
    spooler.addQueue({.name = QStringLiteral("Grill"), .deviceReachable = false});
    spooler.setAnswerDelay(250);
    CupsPrintService service({.server = spooler.server(),
                              .timeout = std::chrono::milliseconds(10000),
                              .poll = std::chrono::milliseconds(10),
                              .withdrawTimeout = std::chrono::milliseconds(3000)});
    const DirectPrintOptions options{.limit = std::chrono::milliseconds(2500)};
    const QString error = printError(service, queueAt("Grill", "Grill"), smallPdf(), options);
    EXPECT_TRUE(error.contains("the printer cannot be reached")) << error.toStdString();
    EXPECT_FALSE(error.contains("no answer from the print service")) << error.toStdString();
    EXPECT_TRUE(error.contains("withdrawn and will not print")) << error.toStdString();
    ASSERT_EQ(spooler.jobs.size(), 1);
    EXPECT_EQ(spooler.jobs[0].state, IPP_JSTATE_CANCELED);
}

TEST(CupsPrinting, WhatAFrozenSpoolerDoesWhenItRunsAgainIsWhatThePrintSaid)
{
    struct Case {
        const char* name;
        // The requests the spooler freezes on.
        QList<int> freezeOn;
        // Thawed while the withdrawal still waits for its answer.
        bool thawDuringWithdrawal;
        bool printed;
        QString says;
    } cases[] = {
        // The job was never answered: it gets no document, so nothing prints.
        {"frozen on the job", {IPP_OP_CREATE_JOB, IPP_OP_PRINT_JOB}, false, false, "no answer from the print service"},
        // The document was sent; the spooler runs again while the job is
        // being withdrawn and prints it first: it counts as printed.
        {"frozen on the document, thawed in time", {IPP_OP_SEND_DOCUMENT}, true, true, ""},
        // Nobody can tell yet: the error says so.
        {"frozen on the document, thawed late", {IPP_OP_SEND_DOCUMENT}, false, true, "may still print"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeIppSpooler spooler;
        spooler.addQueue({.name = QStringLiteral("Kitchen-Hot")});
        QObject::connect(&spooler.peer, &FakePeerServer::requestReceived, &spooler.peer,
                         [&spooler, &c](const FakePeerServer::Request& request) {
                             if (c.freezeOn.contains(ippOperation(request)))
                                 spooler.freeze();
                         });
        CupsPrintService service({.server = spooler.server(),
                                  .timeout = std::chrono::milliseconds(5000),
                                  .poll = std::chrono::milliseconds(20),
                                  .withdrawTimeout = std::chrono::milliseconds(c.thawDuringWithdrawal ? 5000 : 300)});
        const DirectPrintOptions options{.limit = std::chrono::milliseconds(300)};
        std::optional<QString> error;
        Async::unawaited(
            [](CupsPrintService& s, DirectPrintOptions o, std::optional<QString>& out) -> QCoro::Task<> {
                QString failure;
                try {
                    co_await s.directPrint(queueAt("Kitchen-Hot", "Hot"), smallPdf(), o);
                } catch (...) {
                    failure = Async::describeCurrentException();
                }
                out = failure;
            }(service, options, error),
            QStringLiteral("test"));
        if (c.thawDuringWithdrawal) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    for (const FakePeerServer::Request& r : spooler.peer.requests())
                        if (ippOperation(r) == IPP_OP_CANCEL_JOB)
                            return true;
                    return false;
                },
                5000));
            spooler.thaw();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return error.has_value(); }, 10000));
        if (!c.thawDuringWithdrawal)
            spooler.thaw();
        QTest::qWait(50);
        EXPECT_EQ(error->isEmpty(), c.says.isEmpty()) << error->toStdString();
        EXPECT_TRUE(error->contains(c.says)) << error->toStdString();
        EXPECT_EQ(spooler.printed().size(), c.printed ? 1 : 0);
    }
}

TEST(CupsPrinting, AConnectionCutMidJobSaysSo)
{
    FakeIppSpooler spooler;
    spooler.addQueue({.name = QStringLiteral("Kitchen-Hot")});
    spooler.dropOperation(IPP_OP_PRINT_JOB);
    spooler.dropOperation(IPP_OP_SEND_DOCUMENT);
    CupsPrintService service({.server = spooler.server(), .timeout = std::chrono::milliseconds(3000)});
    const QString error = printError(service, queueAt("Kitchen-Hot", "Hot"), smallPdf());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains("successful-ok")) << error.toStdString();
    EXPECT_TRUE(error.contains("closed the connection")) << error.toStdString();
    EXPECT_TRUE(spooler.printed().isEmpty());
}

TEST(CupsPrinting, AQueueSeenPrintingAMomentAgoIsNotAskedAgainAndOneStoppedMeanwhileHasItsJobWithdrawn)
{
    FakeIppSpooler spooler;
    spooler.addQueue({.name = QStringLiteral("Kitchen-Hot")});
    CupsPrintService service({.server = spooler.server(),
                              .timeout = std::chrono::milliseconds(5000),
                              .poll = std::chrono::milliseconds(20),
                              .withdrawTimeout = std::chrono::milliseconds(2000),
                              .queueSeenFor = std::chrono::minutes(10)});
    const DirectPrintOptions options{.limit = std::chrono::milliseconds(3000)};
    const auto queueLooks = [&] {
        int n = 0;
        for (const FakePeerServer::Request& request : spooler.peer.requests())
            n += ippOperation(request) == IPP_OP_GET_PRINTER_ATTRIBUTES ? 1 : 0;
        return n;
    };

    // The first job asks how the queue is; the next, right after, does not.
    EXPECT_TRUE(printError(service, queueAt("Kitchen-Hot", "Hot"), smallPdf(), options).isEmpty());
    EXPECT_EQ(queueLooks(), 1);
    EXPECT_TRUE(printError(service, queueAt("Kitchen-Hot", "Hot"), smallPdf(), options).isEmpty());
    EXPECT_EQ(queueLooks(), 1);
    ASSERT_EQ(spooler.printed().size(), 2);

    // Stopped since: the job made without asking is found waiting in a
    // stopped queue, withdrawn, and does not count.
    spooler.setQueueState(QStringLiteral("Kitchen-Hot"), IPP_PSTATE_STOPPED, QStringLiteral("Paused"));
    const QString stopped = printError(service, queueAt("Kitchen-Hot", "Hot"), smallPdf(), options);
    EXPECT_TRUE(stopped.contains("the queue stopped")) << stopped.toStdString();
    EXPECT_TRUE(stopped.contains("Paused")) << stopped.toStdString();
    EXPECT_TRUE(stopped.contains("withdrawn and will not print")) << stopped.toStdString();
    ASSERT_EQ(spooler.created().size(), 3);
    EXPECT_EQ(spooler.created()[2].state, IPP_JSTATE_CANCELED) << "it would come out when the queue runs again";

    // From then on the queue is asked first again, and nothing is made.
    const QString refused = printError(service, queueAt("Kitchen-Hot", "Hot"), smallPdf(), options);
    EXPECT_TRUE(refused.contains("the queue is stopped")) << refused.toStdString();
    EXPECT_EQ(spooler.created().size(), 3);
    EXPECT_EQ(spooler.printed().size(), 2);
}
