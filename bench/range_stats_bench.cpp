// The dashboard's figures of a month and of a year over 1,000,000 stored
// orders (year_of_orders.h), and how long the screen's loop is held while
// the dashboard loads them.
//
//  - MonthStats, YearStats: the nine figures and the refunded figures of
//    June 2025 and of the year 2025, as the dashboard's worker sums them
//    (scanRangeStatsIsolate: its own read-only connection, the rows found
//    through the index on createdDate, only the summed fields read from the
//    stored bytes). Baseline: raw SQL over the same file and index reading
//    every row of the period with its stored bytes (BareDayScan), the floor of
//    any reading of those rows.
//  - DashboardYear: the dashboard page is built over the year's orders
//    (offscreen) and shows the year's range; a timer on the screen's loop
//    ticks every 10 ms and the longest gap between two ticks is reported as
//    the counter "max_gui_gap_ms" (from before the page is built to the
//    moment the year's figures and the weekly chart are shown).
//  - EmployeeOrdersYear: one employee's orders of the year (about 83,000 of
//    the 1,000,000), read and decoded whole as the employee's orders page asks
//    for them, with the same "max_gui_gap_ms" counter. Baseline: the bare
//    scan of the year's rows (BareDayScan).

#include "bench_screens.h"
#include "bench_support.h"
#include "year_of_orders.h"

#include "controllers/monitoring_controller.h"
#include "core/database/box/box_store.h"
#include "core/database/order_database.h"
#include "core/isolate/time_range_filter.h"
#include "providers/provider.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"
#include "ui/screens/chart_screens/monitoring_chart_screen.h"
#include "ui/widgets/app_state_wrapper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

using bench::openYearOfOrders;

const DateTime kMonthFirst = DateTime::local(2025, 6, 1);
const DateTime kMonthLast = DateTime::local(2025, 6, 30);
const DateTime kYearFirst = DateTime::local(2025, 1, 1);
const DateTime kYearLast = DateTime::local(2025, 12, 31);

RangeStats scanPeriod(Isar& isar, const DateTime& first, const DateTime& last)
{
    QVariantMap message;
    OrderFileLayout::of(isar).addTo(message);
    message.insert(QStringLiteral("from"), first.startOfDay().toIso8601());
    message.insert(QStringLiteral("to"), last.startOfNextDay().toIso8601());
    message.insert(QStringLiteral("servicePercentSum"), 10.0);
    message.insert(QStringLiteral("vatValue"), 12.0);
    message.insert(QStringLiteral("refundedApart"), true);
    return RangeStats::fromMap(scanRangeStatsIsolate(message));
}

void periodTill(benchmark::State& state, const DateTime& first, const DateTime& last)
{
    Isar& isar = openYearOfOrders();
    for (auto _ : state) {
        const RangeStats stats = scanPeriod(isar, first, last);
        benchmark::DoNotOptimize(stats.ordersSumm);
        state.counters["orders"] = double(stats.ordersCount);
        state.counters["refunded"] = stats.refundedCount;
    }
}

void periodBaseline(benchmark::State& state, const DateTime& first, const DateTime& last)
{
    openYearOfOrders();
    bench::BareDayScan bare;
    for (auto _ : state) {
        const auto [rows, bytes] = bare.scan(first, last);
        benchmark::DoNotOptimize(bytes);
        state.counters["rows"] = double(rows);
    }
}

void BM_MonthStats_Till(benchmark::State& state) { periodTill(state, kMonthFirst, kMonthLast); }
void BM_MonthStats_Baseline(benchmark::State& state) { periodBaseline(state, kMonthFirst, kMonthLast); }
void BM_YearStats_Till(benchmark::State& state) { periodTill(state, kYearFirst, kYearLast); }
void BM_YearStats_Baseline(benchmark::State& state) { periodBaseline(state, kYearFirst, kYearLast); }

void BM_DashboardYear_Till(benchmark::State& state)
{
    openYearOfOrders();
    static QTemporaryDir boxes;
    BoxStore::init(boxes.filePath(QStringLiteral("database")));
    createGlobalContainer();
    for (auto _ : state) {
        bench::GuiGapMeter meter;
        globalContainer().invalidate(weeklySalesProvider);
        auto* page = new MonitoringPage;
        page->resize(1440, 1024);
        page->show();
        QSignalSpy shown(page, &MonitoringPage::figuresShown);
        page->onChooseRange(kYearFirst, kYearLast.startOfNextDay());
        auto* chart = page->findChild<MonitoringChartScreen*>();
        bench::spinUntil([&] { return shown.count() > 0 && chart->status() != 0; }, 60000);
        state.counters["max_gui_gap_ms"] = double(meter.stop());
        state.counters["orders"] = double(page->shownFigures().ordersCount);
        delete page;
        bench::spinUntil([] { return false; }, 50);
    }
}

void BM_EmployeeOrdersYear_Till(benchmark::State& state)
{
    openYearOfOrders();
    static QTemporaryDir employeeBoxes;
    BoxStore::init(employeeBoxes.filePath(QStringLiteral("database")));
    for (auto _ : state) {
        bench::GuiGapMeter meter;
        QList<Order> orders;
        bench::run([&]() -> QCoro::Task<> {
            orders = co_await OrderDatabase().getEmployeeOrders(QStringLiteral("employee-3"), kYearFirst,
                                                                kYearLast.startOfNextDay());
        }());
        state.counters["max_gui_gap_ms"] = double(meter.stop());
        state.counters["orders"] = double(orders.size());
    }
}

void BM_EmployeeOrdersYear_Baseline(benchmark::State& state) { periodBaseline(state, kYearFirst, kYearLast); }

} // namespace

BENCHMARK(BM_MonthStats_Till)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthStats_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearStats_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_YearStats_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DashboardYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EmployeeOrdersYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EmployeeOrdersYear_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    return bench::runScreenBenchmarks(argc, argv);
}
