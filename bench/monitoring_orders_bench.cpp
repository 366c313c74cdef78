// The orders and payments report pages over 1,000,000 stored orders of the
// year 2025 (year_of_orders.h), built offscreen as a user opens them, and
// how long the screen's loop is held meanwhile.
//
//  - OrdersPageYear, OrdersPageMonth: the orders page steps through the
//    twelve months of the year (or shows June alone), each shown once its
//    days' counts and sums are there (a worker
//    reads the month's orders through its own read-only connection).
//    Baseline: raw SQL over the same file and index reading every row of the
//    year with its stored bytes (BareDayScan), the floor of any reading of
//    them (of June alone for the month).
//  - PaymentsPageDay: the payments page shows the sums per payment type of
//    one busy day (2025-06-15), from its making until they are shown (the
//    pause after each is not timed). Baseline: the day's rows over the same
//    index with bare SQLite, each order's payment lines decoded from the
//    stored bytes and summed per payment type. The Till case shows one page
//    of another day first, not timed (fonts loaded as in a running till).
// The counter "max_gui_gap_ms" is the longest gap between two ticks of a
// 10 ms timer on the screen's loop while the page loads.

#include "bench_screens.h"
#include "year_of_orders.h"

#include "core/database/box/box_store.h"
#include "core/isolate/order_file_reader.h"
#include "core/model/transaction_model/transaction_model.h"
#include "providers/order_providers.h"
#include "providers/provider.h"
#include "ui/pages/monitoring_pages/monitoring_orders_page.h"
#include "ui/pages/monitoring_pages/monitoring_payments_page.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/record_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

using bench::GuiGapMeter;
using bench::openYearOfOrders;
using bench::spinUntil;

const DateTime kOrdersYearFirst = DateTime::local(2025, 1, 1);
const DateTime kOrdersYearLast = DateTime::local(2025, 12, 31);
const DateTime kBusyDay = DateTime::local(2025, 6, 15);

void openStores()
{
    openYearOfOrders();
    static QTemporaryDir boxes;
    static bool ready = false;
    if (!ready) {
        BoxStore::init(boxes.filePath(QStringLiteral("database")));
        createGlobalContainer();
        ready = true;
    }
}

// The orders page shows the months `first` to `last` of 2025 one after the
// other, each as soon as its figures are there.
void ordersPageMonths(benchmark::State& state, int first, int last)
{
    openStores();
    for (auto _ : state) {
        globalContainer().invalidate(orderLengthProvider);
        GuiGapMeter meter;
        auto* page = new MonitoringOrdersPage;
        page->resize(1152, 1024);
        page->show();
        qint64 orders = 0;
        for (int month = first; month <= last; ++month) {
            page->setMonth(2025, month);
            spinUntil([&] { return page->status() != 0; }, 60000);
            for (const MonitoringDayStat& d : page->model()->records())
                orders += d.count;
        }
        state.counters["max_gui_gap_ms"] = double(meter.maxGap);
        state.counters["orders"] = double(orders);
        delete page;
        spinUntil([] { return false; }, 50);
    }
}

void BM_OrdersPageYear_Till(benchmark::State& state) { ordersPageMonths(state, 1, 12); }
void BM_OrdersPageMonth_Till(benchmark::State& state) { ordersPageMonths(state, 6, 6); }

void BM_OrdersPageMonth_Baseline(benchmark::State& state)
{
    openYearOfOrders();
    bench::BareDayScan bare;
    for (auto _ : state) {
        const auto [rows, bytes] = bare.scan(DateTime::local(2025, 6, 1), DateTime::local(2025, 6, 30));
        benchmark::DoNotOptimize(bytes);
        state.counters["rows"] = double(rows);
    }
}

void BM_OrdersPageYear_Baseline(benchmark::State& state)
{
    openYearOfOrders();
    bench::BareDayScan bare;
    for (auto _ : state) {
        const auto [rows, bytes] = bare.scan(kOrdersYearFirst, kOrdersYearLast);
        benchmark::DoNotOptimize(bytes);
        state.counters["rows"] = double(rows);
    }
}

// The payments page of `day`, made, shown and filled; the longest time the
// screen's loop was held meanwhile in `held` (the day's sums are read on the
// loop, so the page is filled before the gap meter's first tick: the span
// from making the page until it has asked for its day counts too).
MonitoringPaymentsPage* openPaymentsPage(QDate day, qint64& held)
{
    GuiGapMeter meter;
    QElapsedTimer made;
    made.start();
    auto* page = new MonitoringPaymentsPage(AppColors());
    page->resize(1152, 1024);
    page->show();
    page->setDay(day);
    // Made, shown and asked for the day without the loop turning.
    const qint64 unturned = made.elapsed();
    spinUntil([&] { return page->status() != 0 && page->day() == day; }, 60000);
    held = std::max(meter.maxGap, unturned);
    return page;
}

void BM_PaymentsPageDay_Till(benchmark::State& state)
{
    openStores();
    // The till has shown a screen before (its fonts are loaded): one page of
    // another day, not timed, so the case does not depend on the cases run
    // before it in the process.
    qint64 held = 0;
    delete openPaymentsPage(QDate(2025, 3, 1), held);
    spinUntil([] { return false; }, 50);
    qint64 longest = 0;
    for (auto _ : state) {
        globalContainer().invalidate(dayPaymentsProvider);
        MonitoringPaymentsPage* page = openPaymentsPage(QDate(2025, 6, 15), held);
        state.PauseTiming();
        longest = std::max(longest, held);
        state.counters["max_gui_gap_ms"] = double(longest);
        state.counters["cash"] = page->model()->record(0).second;
        delete page;
        spinUntil([] { return false; }, 50);
        state.ResumeTiming();
    }
}

// The page's sums without the page: the day's rows over the same index
// with bare SQLite, each order's payment lines decoded from the stored
// bytes and summed per payment type (the first line of a type in an order,
// refunded orders left out), as the page shows them.
void BM_PaymentsPageDay_Baseline(benchmark::State& state)
{
    Isar& isar = openYearOfOrders();
    const IsarOffsets own = isar.collection<OrderIsar>().base().offsets();
    const IsarOffsets& paymentOffsets = isar.offsetTable().of(PercentIsar::schema());
    const int statusAt = scanSlotOf(own, OrderIsar::schema(), "status");
    const int paymentsAt = scanSlotOf(own, OrderIsar::schema(), "paymentTypes");
    const int nameAt = scanSlotOf(paymentOffsets, PercentIsar::schema(), "name");
    const int amountAt = scanSlotOf(paymentOffsets, PercentIsar::schema(), "amount");
    QList<QByteArray> keys;
    for (const QString& key : Transaction::values)
        keys.append(key.toUtf8());
    const QByteArray refunded = QByteArrayLiteral("refunded");
    const auto same = [](const IsarObjectReader::Span& span, const QByteArray& text) {
        return span.size == text.size() && std::equal(text.cbegin(), text.cend(), span.data);
    };
    bench::BareDayScan bare;
    const QByteArray lower = kBusyDay.startOfDay().toIso8601().toUtf8();
    const QByteArray upper = kBusyDay.startOfDay().addDays(1).toIso8601().toUtf8();
    for (auto _ : state) {
        std::vector<double> paid(size_t(keys.size()), 0.0);
        std::vector<bool> used(size_t(keys.size()), false);
        sqlite3_bind_text(bare.range, 1, lower.constData(), int(lower.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(bare.range, 2, upper.constData(), int(upper.size()), SQLITE_TRANSIENT);
        qint64 rows = 0;
        while (sqlite3_step(bare.range) == SQLITE_ROW) {
            ++rows;
            const IsarObjectReader order(static_cast<const quint8*>(sqlite3_column_blob(bare.range, 1)),
                                         sqlite3_column_bytes(bare.range, 1));
            const std::optional<IsarObjectReader::Span> status = order.stringBytes(statusAt);
            if (status && same(*status, refunded))
                continue;
            quint64 taken = 0;
            order.forEachListElement(paymentsAt, [&](qint64, const std::optional<IsarObjectReader::Span>& e) {
                if (!e)
                    return true;
                const IsarObjectReader payment = order.nested(*e);
                const std::optional<IsarObjectReader::Span> name = payment.stringBytes(nameAt);
                if (!name)
                    return true;
                for (qsizetype k = 0; k < keys.size(); ++k) {
                    if (same(*name, keys[k])) {
                        if (!(taken & (quint64(1) << k)))
                            paid[size_t(k)] += payment.readDoubleOrNull(amountAt).value_or(0);
                        taken |= quint64(1) << k;
                        used[size_t(k)] = true;
                        break;
                    }
                }
                return true;
            });
        }
        sqlite3_reset(bare.range);
        QMap<QString, double> sums;
        for (qsizetype k = 0; k < keys.size(); ++k)
            if (used[size_t(k)])
                sums.insert(Transaction::values[k], paid[size_t(k)]);
        state.counters["rows"] = double(rows);
        state.counters["cash"] = sums.value(QStringLiteral("cash"));
    }
}

} // namespace

BENCHMARK(BM_OrdersPageYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrdersPageYear_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrdersPageMonth_Till)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OrdersPageMonth_Baseline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PaymentsPageDay_Till)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PaymentsPageDay_Baseline)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    return bench::runScreenBenchmarks(argc, argv);
}
