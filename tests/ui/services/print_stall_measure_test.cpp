// A measurement, not a check: the longest the event loop stalls while a
// receipt goes to a print server that answers every request 1.5 s late, the
// job does not reach its printer, and the receipt falls back to the print
// dialog. The spooler runs on a thread of its own, as a real one would.
// Takes about 20 s, so it is not run with the suite:
//
//   till_ui_tests --gtest_also_run_disabled_tests --gtest_filter='PrintStall.*'

#include "core/services/printing/cups_print_service.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/services/print_dialog_service.h"

#include "support/fake_ipp_spooler.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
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

    // A running till has its screen fonts loaded long before a receipt.
    AppFonts::weighted(400, 16);
    AppFonts::weighted(700, 18);

    // The loop's gaps between two 5 ms ticks: the longest, and where it
    // ended (before the dialog, while it is up, after it).
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    qint64 longestEndedAt = 0;
    QList<qint64> gaps;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        gaps << now - last;
        if (now - last > longest) {
            longest = now - last;
            longestEndedAt = now;
        }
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
    const qint64 closedAt = clock.elapsed();
    (void)QTest::qWaitFor([&] { return done; }, 10000);
    ticker.stop();
    std::sort(gaps.begin(), gaps.end());
    const qint64 p99 = gaps.isEmpty() ? 0 : gaps[qsizetype(double(gaps.size() - 1) * 0.99)];
    const char* where = longestEndedAt < dialogAt ? "before the dialog" : longestEndedAt <= closedAt ? "while the dialog was up" : "after the dialog";
#if defined(__SANITIZE_ADDRESS__)
    const char* build = "sanitized (ASan/UBSan)";
#else
    const char* build = "unsanitized";
#endif
#if defined(__OPTIMIZE__)
    const char* optimised = "optimised";
#else
    const char* optimised = "-O0";
#endif
    QFile loadFile(QStringLiteral("/proc/loadavg"));
    const QByteArray load = loadFile.open(QIODevice::ReadOnly) ? loadFile.readLine().trimmed() : QByteArray("?");
    std::printf("[measure] %s %s build, load %s, %d threads\n", build, optimised, load.constData(),
                QThread::idealThreadCount());
    std::printf("[measure] dialog %s after %lld ms; longest event-loop stall %lld ms (ended %s, at %lld ms); "
                "99th percentile gap %lld ms over %lld ticks\n",
                dialog ? "shown" : "not shown", static_cast<long long>(dialogAt), static_cast<long long>(longest), where,
                static_cast<long long>(longestEndedAt), static_cast<long long>(p99), static_cast<long long>(gaps.size()));
    std::printf("[measure] notices: %s\n", notices.join(QStringLiteral(" | ")).toUtf8().constData());
    RecordProperty("longestStallMs", int(longest));
    EXPECT_TRUE(shown);

    QMetaObject::invokeMethod(&anchor, [spooler] { delete spooler; }, Qt::BlockingQueuedConnection);
    spoolerThread.quit();
    spoolerThread.wait();
}
