// A measurement, not a check: 30 orders a half second apart, each with one
// line for each of four kitchen printers (120 tickets), printed through a
// real CUPS server with the till's own limits, in three conditions: one
// printer switched off, every answer of the print server 1.5 s late, and
// one printer switched on and off at random. It counts the tickets that
// came out, those audited, those listed as not printed, and those that
// came out twice. Takes minutes, so it is not run with the suite:
//
//   till_core_tests --gtest_also_run_disabled_tests --gtest_filter='PrintFigures.*'

#include "core/config/font_utils.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/cups_print_service.h"
#include "core/services/printing/print_failures.h"
#include "core/utils/async.h"

#include "support/await_task.h"
#include "support/fake_print_service.h"
#include "support/loopback_proxy.h"
#include "support/real_cupsd.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct Figures {
    int printed = 0;
    int audited = 0;
    int failed = 0;
    int printedTwice = 0;
    qint64 seconds = 0;
};

Figures runOrders(const char* condition)
{
    Figures out;
    const QByteArray mode(condition);
    std::vector<std::unique_ptr<test::FakeNetworkPrinter>> printers;
    QList<test::RealCupsd::Queue> queues;
    for (int i = 0; i < 4; ++i) {
        printers.push_back(std::make_unique<test::FakeNetworkPrinter>());
        queues.append({QStringLiteral("Q%1").arg(i), printers.back()->port()});
    }
    test::RealCupsd cupsd(queues);
    if (!cupsd.started()) {
        ADD_FAILURE() << cupsd.error().toStdString();
        return out;
    }
    test::LoopbackProxy proxy(cupsd.port());
    if (mode == "late")
        proxy.setAnswerDelay(1500);
    if (mode == "off")
        printers[1]->switchOff();
    QTimer flap;
    QRandomGenerator random(68);
    if (mode == "flapping") {
        flap.setSingleShot(true);
        QObject::connect(&flap, &QTimer::timeout, [&] {
            if (printers[2]->isOn())
                printers[2]->switchOff();
            else
                printers[2]->switchOn();
            flap.start(300 + int(random.bounded(2700)));
        });
        flap.start(1000);
    }

    FakePrinting fake;
    for (int i = 0; i < 4; ++i) {
        Category c;
        c.id = QStringLiteral("c%1").arg(i);
        c.name = QStringLiteral("Category %1").arg(i);
        Json map = Json::object();
        map["url"] = QStringLiteral("Q%1").arg(i).toStdString();
        map["name"] = QStringLiteral("Printer %1").arg(i).toStdString();
        c.printerParams = std::optional<Json>(std::in_place, map);
        fake.categories.append(c);
    }
    // The till's own limits and printing service.
    PrintingContext context = fake.context(std::chrono::milliseconds(15000));
    context.withdrawLimit = std::chrono::milliseconds(5000);
    CupsPrintService::Config cups;
    cups.server = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
    cups.withdrawTimeout = context.withdrawLimit * 4 / 5;
    context.service = std::make_shared<CupsPrintService>(cups);
    PrintingContext::Scope scope(context);
    PrintFailures::instance().clear();

    QElapsedTimer clock;
    clock.start();
    int ended = 0;
    for (int n = 1; n <= 30; ++n) {
        Order order;
        order.id = QStringLiteral("ord-%1").arg(n);
        order.isarId = n;
        order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
        order.place.name = QStringLiteral("Stol %1").arg(n);
        QList<OrderItem> lines;
        for (const Category& c : fake.categories) {
            OrderItem item;
            item.product.id = c.id + QStringLiteral("-dish");
            item.product.name = QStringLiteral("Dish of ") + c.name;
            item.product.category = c;
            item.amount = 1;
            lines.append(item);
        }
        Async::unawaited(
            [](Order o, QList<OrderItem> l, int& done) -> QCoro::Task<> {
                co_await PrinterMultipleServices().printForBack(o, l, std::nullopt, std::nullopt);
                ++done;
            }(order, lines, ended),
            QStringLiteral("measure"));
        QTest::qWait(500);
    }
    QTest::qWaitFor([&] { return ended == 30; }, 20 * 60 * 1000);
    out.seconds = clock.elapsed() / 1000;
    // Every printer on again for a while: a job reported lost must not come
    // out late.
    flap.stop();
    for (auto& p : printers)
        p->switchOn();
    QTest::qWait(8000);

    QSet<QByteArray> seen;
    for (auto& p : printers) {
        for (const QByteArray& document : p->printed) {
            ++out.printed;
            const QByteArray hash = QCryptographicHash::hash(document, QCryptographicHash::Sha256);
            if (seen.contains(hash))
                ++out.printedTwice;
            seen.insert(hash);
        }
    }
    out.audited = int(fake.audits.size());
    out.failed = int(PrintFailures::instance().list().size());
    PrintFailures::instance().clear();
    return out;
}

} // namespace

TEST(PrintFigures, DISABLED_ThirtyOrdersOnFourPrinters)
{
    test::awaitTask(FontUtils::instance().init());
    for (const char* condition : {"off", "late", "flapping"}) {
        const Figures f = runOrders(condition);
        std::printf("[FIGURES] %-9s tickets 120: printed %d, audited %d, listed not printed %d, printed twice %d, "
                    "unaccounted %d (%lld s)\n",
                    condition, f.printed, f.audited, f.failed, f.printedTwice, 120 - f.printed - f.failed,
                    static_cast<long long>(f.seconds));
        std::fflush(stdout);
    }
}
