// A measurement, not a check: the longest the event loop stalls while a
// receipt goes to a print server that answers every request 1.5 s late, the
// job does not reach its printer, and the receipt falls back to the print
// dialog. The spooler runs on a thread of its own, as a real one would.
// Takes about 20 s, so it is not run with the suite:
//
//   till_ui_tests --gtest_also_run_disabled_tests --gtest_filter='PrintStall.*'

#include "core/services/printing/cups_print_service.h"
#include "core/utils/async.h"
#include "ui/services/print_dialog_service.h"

#include "support/fake_ipp_spooler.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

TEST(PrintStall, DISABLED_SlowPrintServerAndTheReceiptDialog)
{
    QThread spoolerThread;
    spoolerThread.start();
    QObject anchor;
    anchor.moveToThread(&spoolerThread);
    FakeIppSpooler* spooler = nullptr;
    QMetaObject::invokeMethod(
        &anchor,
        [&spooler] {
            spooler = new FakeIppSpooler;
            // A network printer switched off behind a print server that
            // answers each request 1.5 s late.
            spooler->addQueue({.name = QStringLiteral("Receipt"), .deviceReachable = false});
            spooler->setAnswerDelay(1500);
        },
        Qt::BlockingQueuedConnection);

    PrintingContext context = PrintingContext::fromLocalStores();
    context.directPrintLimit = std::chrono::milliseconds(15000);
    context.withdrawLimit = std::chrono::milliseconds(5000);
    context.service = std::make_shared<CupsPrintService>(CupsPrintService::Config{
        .server = spooler->server(), .timeout = std::chrono::milliseconds(30000),
        .withdrawTimeout = std::chrono::milliseconds(4000)});
    context.dialog = std::make_shared<WidgetPrintDialogService>();
    QStringList notices;
    context.notify = [&notices](QString message) { notices << message; };
    PrintingContext::Scope scope(std::move(context));

    // The loop's longest gap between two 5 ms ticks.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start(5);

    bool done = false;
    PrinterInfo printer;
    printer.url = QStringLiteral("Receipt");
    printer.name = QStringLiteral("Receipt");
    Async::unawaited(
        [](PrinterInfo target, QString kind, QString subject, bool& finished) -> QCoro::Task<> {
            const DirectPrintOptions options{.pageSizePt = QSizeF(204, 400)};
            co_await Printing::printOrShowDialog(target, QByteArray("%PDF-1.4\n%%EOF\n"), options, kind, subject);
            finished = true;
        }(printer, QStringLiteral("receipt"), QStringLiteral("Receipt of order 1"), done),
        QStringLiteral("measure"));
    QWidget* dialog = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == QLatin1String("printDialog") && top->isVisible())
                    dialog = top;
            return dialog != nullptr || done;
        },
        60000);
    const qint64 dialogAt = clock.elapsed();
    if (dialog) {
        QTest::qWait(200);
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("printDialogCancel"));
        QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, cancel->mapTo(dialog, cancel->rect().center()));
    }
    QTest::qWaitFor([&] { return done; }, 10000);
    ticker.stop();
    std::printf("[measure] dialog %s after %lld ms; longest event-loop stall %lld ms; notices: %s\n",
                dialog ? "shown" : "not shown", static_cast<long long>(dialogAt), static_cast<long long>(longest),
                notices.join(QStringLiteral(" | ")).toUtf8().constData());
    RecordProperty("longestStallMs", int(longest));
    EXPECT_TRUE(shown);

    QMetaObject::invokeMethod(&anchor, [spooler] { delete spooler; }, Qt::BlockingQueuedConnection);
    spoolerThread.quit();
    spoolerThread.wait();
}
