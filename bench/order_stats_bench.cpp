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
// Building the orders takes a while, so they are made once into
// <build>/bench-data/order_stats/ (a marker file tells a complete set) and
// reused by later runs; delete that folder to build them again.

#include "year_of_orders.h"

#include "core/database/isar_database.h"
#include "providers/order_providers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>

namespace {

using bench::kYearOrders;

QString dataFolder()
{
    return bench::keptDataFolder(QStringLiteral("order_stats"));
}

// Opens the cached orders, building them first when they are missing.
Isar& openOrders()
{
    static Isar* opened = nullptr;
    if (opened)
        return *opened;
    const QString folder = dataFolder();
    const QString marker = folder + QStringLiteral("/complete-%1").arg(kYearOrders);
    const bool ready = QFile::exists(marker);
    if (!ready) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }
    Isar& isar = IsarDatabase::instance().open(folder, IsarDatabase::collectionSchemas());
    if (!ready) {
        std::fprintf(stderr, "building %lld orders into %s ...\n", kYearOrders, qPrintable(folder));
        QElapsedTimer timer;
        timer.start();
        bench::storeYearOfOrders(isar, false);
        QFile f(marker);
        f.open(QIODevice::WriteOnly);
        std::fprintf(stderr, "built in %.1f s\n", double(timer.elapsed()) / 1000);
    }
    opened = &isar;
    return isar;
}

struct Bare {
    sqlite3* db = nullptr;
    sqlite3_stmt* range = nullptr;

    Bare()
    {
        const QByteArray path = (dataFolder() + QStringLiteral("/default.sqlite")).toUtf8();
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_exec(db, "PRAGMA cache_size = -16384;", nullptr, nullptr, nullptr);
        const char* sql = "SELECT id, data FROM c_OrderIsar WHERE x_createdDate >= ?1 AND x_createdDate < ?2";
        if (sqlite3_prepare_v2(db, sql, -1, &range, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    }
    ~Bare()
    {
        sqlite3_finalize(range);
        sqlite3_close(db);
    }

    // Rows and stored bytes of the days.
    std::pair<qint64, qint64> scan(const DateTime& firstDay, const DateTime& lastDay)
    {
        const QByteArray lower = firstDay.startOfDay().toIso8601().toUtf8();
        const QByteArray upper = lastDay.startOfDay().addDays(1).toIso8601().toUtf8();
        sqlite3_bind_text(range, 1, lower.constData(), int(lower.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(range, 2, upper.constData(), int(upper.size()), SQLITE_TRANSIENT);
        qint64 rows = 0;
        qint64 bytes = 0;
        while (sqlite3_step(range) == SQLITE_ROW) {
            ++rows;
            const void* data = sqlite3_column_blob(range, 1);
            const int size = sqlite3_column_bytes(range, 1);
            benchmark::DoNotOptimize(data);
            bytes += size + sqlite3_column_int64(range, 0) % 2;
        }
        sqlite3_reset(range);
        return {rows, bytes};
    }
};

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
