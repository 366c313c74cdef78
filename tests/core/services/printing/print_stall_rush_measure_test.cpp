// Measurements, not checks, with the till's own limits through a real CUPS
// server and fake network printers; they take minutes, so they are not run
// with the suite:
//
//   till_core_tests --gtest_also_run_disabled_tests --gtest_filter='PrintStallRushFigures.*'
//
// A stall: 3 or 5 orders 0.5 s apart, each a hot ticket and a general copy;
// 0.9 s after the first the print server stops answering for 25 s (a proxy
// holds every request). Per document: printed, what the till told, audited;
// then every row is sent again (the cashier answers the question "yes") and
// what printed then.
// A rush: 60 orders of osh and tea 0.05 s apart, each with a general copy,
// with every printer on, the hot one off, and the hot and general ones off:
// the bar tickets' delay (min / median / max) and the bar tickets listed as
// not printed.

#include "core/config/font_utils.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/cups_print_service.h"
#include "core/services/printing/print_failures.h"
#include "core/utils/async.h"

#include "support/await_task.h"
#include "support/fake_print_service.h"
#include "support/loopback_proxy.h"
#include "support/pdf_reader.h"
#include "support/real_cupsd.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The queue name serves as both url and name, so a ticket of this category is addressed to that
// queue and a failure row can be matched to it by printer.url.
Category figuresCategory(const char* id, const char* queue)
{
    Category category;
    category.id = QString::fromLatin1(id);
    category.name = QString::fromLatin1(id);
    Json map = Json::object();
    map["url"] = queue;
    map["name"] = queue;
    // std::in_place builds the Json inside the optional straight from the map, so none of Json's
    // own implicit conversions can take part in the choice of constructor.
    category.printerParams = std::optional<Json>(std::in_place, map);
    return category;
}

// The line carries its own copy of the category and with it the printer, so the category must have
// its printerParams before it is passed in.
OrderItem figuresLine(const char* name, const Category& category)
{
    OrderItem line;
    line.product.id = QString::fromLatin1(name);
    line.product.name = QString::fromLatin1(name);
    line.product.category = category;
    line.amount = 1;
    return line;
}

// The number goes in twice: id becomes ord-3 for order 3, which figuresAuditsOf looks for in the
// audit text, while the printed pages and the failure rows are searched for #3.
Order figuresOrder(int number)
{
    Order order;
    order.id = QStringLiteral("ord-%1").arg(number);
    order.isarId = number;
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    order.place.name = QStringLiteral("Stol %1").arg(number);
    return order;
}

// The documents of `printer` that name order `number` (as far as the text
// of the page can be read back).
int figuresPrintedOf(const test::FakeNetworkPrinter& printer, int number)
{
    // Counts documents, not matches: a page that names the order twice adds one. The search has no
    // end mark after the number, which is enough for the one-digit numbers of runStall, where #1
    // cannot be the start of #10.
    int found = 0;
    for (const QByteArray& document : printer.printed)
        if (test::readPdf(document).contains(QStringLiteral("#%1").arg(number)))
            ++found;
    return found;
}

// Searches the audit's JSON as plain text, so it depends on the compact form without a space after
// the colon. The closing quote is part of the pattern and keeps ord-1 from matching ord-10.
int figuresAuditsOf(const FakePrinting& fake, int number, const QString& queue)
{
    int found = 0;
    for (const auto& audit : fake.audits)
        if (audit.newValue.contains(QStringLiteral("\"orderId\":\"ord-%1\"").arg(number))
            && audit.newValue.contains(QStringLiteral("\"printerUrl\":\"%1\"").arg(queue)))
            ++found;
    return found;
}

// Settings, categories and audits stay with the fake, where the measurement can set and read them,
// while the documents travel through a real CupsPrintService. The port decides the path: runStall
// passes the proxy's port so that requests can be held, the rushes pass the print server's own.
PrintingContext figuresContext(FakePrinting& fake, quint16 port)
{
    PrintingContext context = fake.context(std::chrono::milliseconds(15000));
    context.withdrawLimit = std::chrono::milliseconds(5000);
    CupsPrintService::Config cups;
    cups.server = QStringLiteral("127.0.0.1:%1").arg(port);
    context.service = std::make_shared<CupsPrintService>(cups);
    return context;
}

// Sends the orders around a stall, waits for the rows to settle, prints a table, sends every
// listed row again and prints a second table. The fake printers come first because the print
// server is set up with their ports, and the proxy comes last because it needs the server's.
void runStall(int orders)
{
    test::FakeNetworkPrinter hotPrinter;
    test::FakeNetworkPrinter generalPrinter;
    test::RealCupsd cupsd({{"Hot", hotPrinter.port()}, {"General", generalPrinter.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    test::LoopbackProxy proxy(cupsd.port());
    FakePrinting fake;
    const Category hot = figuresCategory("hot", "Hot");
    fake.categories = {hot};
    fake.settings.generalPrintUrl = QStringLiteral("General");
    fake.settings.generalPrintName = QStringLiteral("General");
    PrintingContext context = figuresContext(fake, proxy.port());
    PrintingContext::Scope scope(context);
    PrintFailures::instance().clear();
    PrintFailures::instance().setFollowUpEvery(std::chrono::milliseconds(500));

    int ended = 0;
    // Both timers count from here, before the first order. Orders leave at about 0, 0.5, 1.0, 1.5
    // and 2.0 s, so the first two go out before the stall at 0.9 s and the rest run into it;
    // requests are released at 25.9 s.
    QTimer::singleShot(900, &proxy, [&] { proxy.stall(); });
    QTimer::singleShot(25900, &proxy, [&] { proxy.releaseRequests(); });
    for (int n = 1; n <= orders; ++n) {
        // The lambda captures nothing and takes the order and the lines by value: parameters are
        // kept in the coroutine's frame across suspensions, while captures would go away with the
        // temporary lambda as soon as this statement ends.
        Async::unawaited(
            [](Order o, QList<OrderItem> l, int& done) -> QCoro::Task<> {
                co_await PrinterMultipleServices().printForBack(o, l, std::nullopt, std::nullopt);
                ++done;
            }(figuresOrder(n), {figuresLine("Osh", hot)}, ended),
            QStringLiteral("measure"));
        QTest::qWait(500);
    }
    // Starts after the last order's half second, so on this clock the requests are released at
    // about 24.4 s for three orders and 23.4 s for five. Waiting for 27 s below therefore reaches
    // past the release in both cases.
    QElapsedTimer clock;
    clock.start();
    QTest::qWaitFor([&] { return ended == orders; }, 5 * 60 * 1000);
    // The stall ends; what is followed settles.
    QTest::qWaitFor([&] { return clock.elapsed() > 27000; }, 60000);
    // A row with a job is still being followed at the print server. The table is drawn once no row
    // has one, or after 90 s with whatever state the rows are in by then.
    QTest::qWaitFor(
        [] {
            const QList<PrintFailure> rows = PrintFailures::instance().list();
            return std::none_of(rows.cbegin(), rows.cend(), [](const PrintFailure& f) { return !f.job.isEmpty(); });
        },
        90000);
    // Pairs a queue name, by which rows and audits are found, with the device that holds the
    // documents which came out, so that both tables run over the same two printers.
    struct Printer {
        const char* queue;
        test::FakeNetworkPrinter* device;
    };
    const Printer printers[] = {{"Hot", &hotPrinter}, {"General", &generalPrinter}};
    std::printf("[FIGURES] stall of 25 s, %d orders: document | printed | told | audited\n", orders);
    // Kept as a list of its own: the table and the sending below work from the rows as they stood
    // here, even while sendAgain changes what PrintFailures holds.
    const QList<PrintFailure> rows = PrintFailures::instance().list();
    for (int n = 1; n <= orders; ++n) {
        for (const Printer& p : printers) {
            // The word "printed" here means that no row was listed for the document; the device's
            // own count stands beside it, so the two can be compared. The comma in the searched
            // subject keeps #1 from matching a longer number.
            QString told = QStringLiteral("printed");
            for (const PrintFailure& f : rows)
                if (f.subject.contains(QStringLiteral("#%1,").arg(n)) && f.printer.url == QLatin1String(p.queue))
                    told = f.jobUnknown ? QStringLiteral("unknown, may have printed")
                           : f.jobOverdue ? QStringLiteral("waiting at the server")
                           : f.mayStillPrint ? QStringLiteral("may still print")
                                             : QStringLiteral("not printed: ") + f.detail;
            std::printf("[FIGURES]   #%d %-7s | %d | %s | %d\n", n, p.queue, figuresPrintedOf(*p.device, n),
                        told.toUtf8().constData(), figuresAuditsOf(fake, n, QString::fromLatin1(p.queue)));
        }
    }
    std::printf("[FIGURES] documents taken by the printers before sending again: Hot %lld, General %lld\n",
                static_cast<long long>(hotPrinter.printed.size()), static_cast<long long>(generalPrinter.printed.size()));
    // "Qayta yuborish" on every row, the question answered "yes".
    for (const PrintFailure& f : rows)
        test::awaitTask(PrintFailures::instance().sendAgain(f.id), 120000);
    // The fake printers answer on this event loop, so it has to run a little longer for the last
    // documents to arrive before they are counted.
    QTest::qWait(3000);
    int twice = 0;
    std::printf("[FIGURES] after sending every row again: document | printed | audited\n");
    for (int n = 1; n <= orders; ++n)
        for (const Printer& p : printers) {
            // A document counts once in `twice` however many extra copies came out: three copies
            // of order 2 on one printer add 1, not 2.
            const int printed = figuresPrintedOf(*p.device, n);
            twice += printed > 1 ? 1 : 0;
            std::printf("[FIGURES]   #%d %-7s | %d | %d\n", n, p.queue, printed,
                        figuresAuditsOf(fake, n, QString::fromLatin1(p.queue)));
        }
    int held = 0;
    for (const auto& [id, state] : cupsd.jobs())
        held += state < 7 ? 1 : 0;
    std::printf("[FIGURES] documents printed twice: %d; jobs left not ended at the server: %d\n", twice, held);
    // Each printer's documents: one per order when nothing came out twice.
    std::printf("[FIGURES] documents taken by the printers, %d orders: Hot %lld, General %lld\n", orders,
                static_cast<long long>(hotPrinter.printed.size()), static_cast<long long>(generalPrinter.printed.size()));
    std::fflush(stdout);
    // PrintFailures is shared by the whole process, so the rows and the 500 ms follow-up interval
    // must not stay behind for the next measurement.
    PrintFailures::instance().clear();
    PrintFailures::instance().setFollowUpEvery(std::chrono::milliseconds(5000));
}

// A rush: `orders` orders 0.05 s apart, order n of `linesOf(n)`; each
// order's sending time and each bar ticket's arrival on `barPrinter`, once
// every order's printing ended (at most ten minutes).
struct RushTimes {
    // The two lists are matched by position: sentAt gets one entry per order, barAt one per
    // document the bar printer reports.
    QList<qint64> sentAt;
    QList<qint64> barAt;
    // The bar tickets' delays, shortest first (the bar printer takes them
    // in the order they were sent).
    QList<qint64> delays() const
    {
        QList<qint64> out;
        // Stops at the shorter list, so orders without a bar ticket add no delay. Sent at 0, 50
        // and 100 ms and printed at 400, 420 and 700 ms, the delays are 400, 370 and 600, returned
        // as 370, 400, 600.
        for (int i = 0; i < barAt.size() && i < sentAt.size(); ++i)
            out.append(barAt[i] - sentAt[i]);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Calls `lines` anew for each order and starts the printing without waiting for it, so orders
// overlap as they would in a rush. If the ten minutes run out, the times collected so far are
// returned.
RushTimes rush(int orders, test::FakeNetworkPrinter& barPrinter, const std::function<QList<OrderItem>()>& lines)
{
    RushTimes times;
    QElapsedTimer clock;
    clock.start();
    // The handler writes to this function's locals by reference and is called from the event loop,
    // so it must be connected before the first order and removed before the function returns.
    QObject::connect(&barPrinter, &test::FakeNetworkPrinter::documentPrinted, &barPrinter,
                     [&] { times.barAt.append(clock.elapsed()); });
    int ended = 0;
    for (int n = 1; n <= orders; ++n) {
        times.sentAt.append(clock.elapsed());
        Async::unawaited(
            [](Order o, QList<OrderItem> l, int& done) -> QCoro::Task<> {
                co_await PrinterMultipleServices().printForBack(o, l, std::nullopt, std::nullopt);
                ++done;
            }(figuresOrder(n), lines(), ended),
            QStringLiteral("measure"));
        QTest::qWait(50);
    }
    QTest::qWaitFor([&] { return ended == orders; }, 10 * 60 * 1000);
    // Without this, a bar document arriving later would make the handler write to `times` and
    // `clock` after they are gone.
    QObject::disconnect(&barPrinter, &test::FakeNetworkPrinter::documentPrinted, &barPrinter, nullptr);
    return times;
}

// The condition is both the switch and the label in the printed figures, so its text must match
// the comparisons exactly. The bar printer stays on in each condition, since its delay is what is
// measured.
void runRush(const char* condition)
{
    const QByteArray mode(condition);
    test::FakeNetworkPrinter hotPrinter;
    test::FakeNetworkPrinter barPrinter;
    test::FakeNetworkPrinter generalPrinter;
    // Both other conditions have the hot printer off, so this tests for the one where it is on;
    // the general printer goes off in the last condition alone.
    if (mode != "all on")
        hotPrinter.switchOff();
    if (mode == "hot and general off")
        generalPrinter.switchOff();
    test::RealCupsd cupsd({{"Hot", hotPrinter.port()}, {"Bar", barPrinter.port()}, {"General", generalPrinter.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    FakePrinting fake;
    const Category hot = figuresCategory("hot", "Hot");
    const Category bar = figuresCategory("bar", "Bar");
    fake.categories = {hot, bar};
    fake.settings.generalPrintUrl = QStringLiteral("General");
    fake.settings.generalPrintName = QStringLiteral("General");
    PrintingContext context = figuresContext(fake, cupsd.port());
    PrintingContext::Scope scope(context);
    PrintFailures::instance().clear();

    constexpr int kOrders = 60;
    QElapsedTimer clock;
    clock.start();
    const RushTimes times = rush(kOrders, barPrinter, [&] {
        return QList<OrderItem>{figuresLine("Osh", hot), figuresLine("Choy", bar)};
    });
    // Sorted, so first and last are the minimum and maximum. The median is the element at size /
    // 2: with 60 delays that is index 30, the upper of the two middle ones. With no delay at all,
    // -1 is printed instead.
    const QList<qint64> delays = times.delays();
    const QList<qint64>& barAt = times.barAt;
    int barFailed = 0;
    for (const PrintFailure& f : PrintFailures::instance().list())
        barFailed += f.printer.url == QLatin1String("Bar") ? 1 : 0;
    std::printf("[FIGURES] rush of %d orders, %s: bar tickets printed %lld, delay min %lld ms, median %lld ms, "
                "max %lld ms; bar tickets failed %d; all ended in %lld s\n",
                kOrders, condition, static_cast<long long>(barAt.size()),
                static_cast<long long>(delays.isEmpty() ? -1 : delays.first()),
                static_cast<long long>(delays.isEmpty() ? -1 : delays[delays.size() / 2]),
                static_cast<long long>(delays.isEmpty() ? -1 : delays.last()), barFailed,
                static_cast<long long>(clock.elapsed() / 1000));
    std::fflush(stdout);
    PrintFailures::instance().clear();
}

// Six kitchen printers, the first `off` of them off; 60 orders 0.05 s apart,
// each a dish for every kitchen printer and a tea: the bar tickets' delay.
void runRushKitchensOff(int off)
{
    constexpr int kKitchens = 6;
    // Held by pointer because the printers are QObjects, which cannot be moved when the vector
    // grows, and the server needs each one's port for as long as it runs.
    std::vector<std::unique_ptr<test::FakeNetworkPrinter>> kitchens;
    QList<test::RealCupsd::Queue> queues;
    FakePrinting fake;
    for (int k = 0; k < kKitchens; ++k) {
        kitchens.push_back(std::make_unique<test::FakeNetworkPrinter>());
        if (k < off)
            kitchens.back()->switchOff();
        const QByteArray name = "Kitchen" + QByteArray::number(k);
        queues.append({QString::fromLatin1(name), kitchens.back()->port()});
        fake.categories.append(figuresCategory(name.constData(), name.constData()));
    }
    test::FakeNetworkPrinter barPrinter;
    queues.append({QStringLiteral("Bar"), barPrinter.port()});
    test::RealCupsd cupsd(queues);
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    const Category bar = figuresCategory("bar", "Bar");
    // Added after the six kitchens, so indexes 0 to 5 of fake.categories stay the kitchen
    // printers, which the loop that builds the lines counts on.
    fake.categories.append(bar);
    PrintingContext context = figuresContext(fake, cupsd.port());
    PrintingContext::Scope scope(context);
    PrintFailures::instance().clear();

    constexpr int kOrders = 60;
    // Each order has six dishes and a tea, so the sixty orders bring 360 kitchen lines and 60 for
    // the bar, whichever kitchens are off.
    const RushTimes times = rush(kOrders, barPrinter, [&] {
        QList<OrderItem> lines;
        for (int k = 0; k < kKitchens; ++k)
            lines.append(figuresLine("Osh", fake.categories[k]));
        lines.append(figuresLine("Choy", bar));
        return lines;
    });
    const QList<qint64> delays = times.delays();
    const QList<qint64>& barAt = times.barAt;
    std::printf("[FIGURES] rush of %d orders, %d of %d kitchen printers off: bar tickets printed %lld, delay min %lld"
                " ms, median %lld ms, max %lld ms\n",
                kOrders, off, kKitchens, static_cast<long long>(barAt.size()),
                static_cast<long long>(delays.isEmpty() ? -1 : delays.first()),
                static_cast<long long>(delays.isEmpty() ? -1 : delays[delays.size() / 2]),
                static_cast<long long>(delays.isEmpty() ? -1 : delays.last()));
    std::fflush(stdout);
    PrintFailures::instance().clear();
}

} // namespace

// Fonts are loaded once, before the first ticket is drawn. Each step from 0 to 6 printers off then
// builds its own server and printers, so no queue carries jobs over to the next.
TEST(PrintStallRushFigures, DISABLED_ARushOfSixtyOrdersWithZeroToSixKitchenPrintersOff)
{
    test::awaitTask(FontUtils::instance().init());
    for (const int off : {0, 2, 4, 6})
        runRushKitchensOff(off);
}

TEST(PrintStallRushFigures, DISABLED_AStallOf25SecondsUnderThreeAndFiveOrders)
{
    test::awaitTask(FontUtils::instance().init());
    // A failed ASSERT inside runStall leaves that function alone, so the run with five orders
    // still takes place when the one with three could not start its server.
    runStall(3);
    runStall(5);
}

TEST(PrintStallRushFigures, DISABLED_ARushOfSixtyOrdersWithPrintersOff)
{
    test::awaitTask(FontUtils::instance().init());
    for (const char* condition : {"all on", "hot off", "hot and general off"})
        runRush(condition);
}
