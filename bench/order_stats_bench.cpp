// Order statistics over a year of stored orders: 1,000,000 orders of the
// year 2025 (about 2,740 a day), 1 to 4 lines each out of 20,000 products
// in 40 categories, one or two payment lines; 95% completed, 3% refunded,
// 2% open.
//
//  - DayStats: one day's summary and payment sums as the day cells compute
//    them (OrderStats::scanDays: the day's orders found through the index
//    on createdDate and read one at a time). Baseline: bare SQLite on the
//    same file runs the same day range over the same index and reads every
//    row's stored bytes, without making objects of them: the floor of any
//    reading of those rows.
//  - YearStats: the same for the whole year. Baseline: the same bare scan
//    of the year's rows.
//
// The orders are made once and kept (bench::openYearOfOrders).

#include "year_of_orders.h"

#include "core/database/isar_database.h"
#include "providers/order_providers.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using Bare = bench::BareDayScan;

Isar& openOrders()
{
    return bench::openYearOfOrders();
}

const DateTime kDay = DateTime::local(2025, 6, 17);
const DateTime kYearFirst = DateTime::local(2025, 1, 1);
const DateTime kYearLast = DateTime::local(2025, 12, 31);

void BM_DayStats_Till(benchmark::State& state)
{
    Isar& isar = openOrders();
    for (auto _ : state) {
        const OrderStats::DaysStats stats = OrderStats::scanDays(isar, kDay, kDay, 10);
        benchmark::DoNotOptimize(stats.summary.ordersSumm);
        state.counters["orders"] = stats.summary.count;
    }
}

void BM_DayStats_Baseline(benchmark::State& state)
{
    openOrders();
    Bare bare;
    for (auto _ : state) {
        const auto [rows, bytes] = bare.scan(kDay, kDay);
        benchmark::DoNotOptimize(bytes);
        state.counters["rows"] = double(rows);
    }
}

void BM_YearStats_Till(benchmark::State& state)
{
    Isar& isar = openOrders();
    for (auto _ : state) {
        const OrderStats::DaysStats stats = OrderStats::scanDays(isar, kYearFirst, kYearLast, 10);
        benchmark::DoNotOptimize(stats.summary.ordersSumm);
        state.counters["orders"] = stats.summary.count;
    }
}

void BM_YearStats_Baseline(benchmark::State& state)
{
    openOrders();
    Bare bare;
    for (auto _ : state) {
        const auto [rows, bytes] = bare.scan(kYearFirst, kYearLast);
        benchmark::DoNotOptimize(bytes);
        state.counters["rows"] = double(rows);
    }
}

} // namespace

BENCHMARK(BM_DayStats_Till)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayStats_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearStats_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_YearStats_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    IsarDatabase::instance().close();
    return 0;
}
