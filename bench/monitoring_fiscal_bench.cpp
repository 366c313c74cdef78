// The fiscal report, the fiscal statistics and the cancellations report over
// a year of a busy till: 1,000,000 orders of 2025 (year_of_orders.h) of which
// 80 % carry a fiscal receipt, and 60,000 cancelled lines. The data are
// built once into <build>/bench-data/fiscal_year/ and reused.
//
//  - FiscalReceiptsMonth, FiscalDayReportsMonth: the fiscal report's loads of
//    June 2025 (about 66,000 fiscalised orders) as its workers read them.
//  - FiscalStatsYear: the fiscal statistics of the whole year.
//  Baseline of these: a bare SQLite statement over the same file and
//  createdDate index reading every row of the period with its stored bytes.
//  - FiscalPageMonth, FiscalStatsModalYear: the screens themselves (offscreen)
//    until their figures are shown; "max_gui_gap_ms" is the longest gap
//    between two ticks of a 10 ms timer on the screen's loop meanwhile.
//  - CancellationsYear: the cancellations page over the year, from its
//    making until its rows are shown (the pause after each is not timed).
//    Baseline: the same rows read with bare SQLite, decoded from their
//    stored bytes into the same rows, sorted newest first, with the counts
//    per product the page heads with.

#include "bench_screens.h"
#include "year_of_orders.h"

#include "controllers/fiscal_monitoring.h"
#include "controllers/monitoring_controller.h"
#include "core/database/box/box_store.h"
#include "core/isolate/cancellation_isolates.h"
#include "core/isolate/fiscal_isolates.h"
#include "core/isolate/order_file_reader.h"
#include "core/model/day_range.h"
#include "core/isolate/time_range_filter.h"
#include "core/model/order_models/order_cancellation.h"
#include "providers/provider.h"
#include "ui/pages/monitoring_pages/fiscal_stats_modal.h"
#include "ui/pages/monitoring_pages/monitoring_cancellations_page.h"
#include "ui/pages/monitoring_pages/monitoring_fiscal_page.h"
#include "ui/widgets/app_state_wrapper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

constexpr qint64 kFiscalYearCancellations = 60'000;

QString fiscalYearFolder()
{
    return bench::keptDataFolder(QStringLiteral("fiscal_year"));
}

Isar& openFiscalYear()
{
    static Isar* opened = nullptr;
    if (opened)
        return *opened;
    const QString folder = fiscalYearFolder();
    const QString marker = folder + QStringLiteral("/complete-%1").arg(bench::kYearOrders);
    const bool ready = QFile::exists(marker);
    if (!ready) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }
    Isar& isar = IsarDatabase::instance().open(folder, IsarDatabase::collectionSchemas());
    if (!ready) {
        std::fprintf(stderr, "building %lld fiscal orders into %s ...\n", bench::kYearOrders, qPrintable(folder));
        const QList<ProductIsar> products = bench::makeYearProducts();
        auto orders = isar.collection<OrderIsar>();
        constexpr qint64 batchSize = 5'000;
        for (qint64 start = 0; start < bench::kYearOrders; start += batchSize) {
            QList<OrderIsar> batch;
            for (qint64 n = start; n < start + batchSize && n < bench::kYearOrders; ++n) {
                OrderIsar o = bench::makeYearOrder(n, products);
                if (n % 5 != 0) {
                    o.fiscalSign = QStringLiteral("FS%1").arg(n, 12, 10, QLatin1Char('0'));
                    o.fiscalReceiptSeq = n + 1;
                    o.fiscalTerminalId = QStringLiteral("UZ170703100");
                }
                batch.append(o);
            }
            isar.writeTxn([&] { orders.putAll(batch); });
        }
        auto cancellations = GetOrderCancellationIsarCollection::orderCancellationIsars(isar);
        QList<OrderCancellationIsar> rows;
        const DateTime yearStart = DateTime::local(2025, 1, 1);
        for (qint64 n = 0; n < kFiscalYearCancellations; ++n) {
            OrderCancellationIsar c;
            c.orderId = QStringLiteral("order-%1").arg(n * 16);
            c.placeId = QStringLiteral("table-%1").arg(n % 60);
            c.placeName = QStringLiteral("Table %1").arg(n % 60);
            c.productId = QStringLiteral("product-%1").arg(n % 300);
            c.productName = QStringLiteral("Product number %1").arg(n % 300);
            c.amount = double(1 + n % 3);
            if (n % 10 == 0)
                c.reason = QStringLiteral("[SYS] conflicting update");
            c.employeeId = QStringLiteral("employee-%1").arg(n % 12);
            c.employeeName = QStringLiteral("Employee %1").arg(n % 12);
            c.employeeRole = QStringLiteral("waiter");
            c.createdDate = yearStart.addSeconds(n * (365LL * 86400) / kFiscalYearCancellations).toIso8601();
            rows.append(c);
        }
        isar.writeTxn([&] { cancellations.putAll(rows); });
        QFile f(marker);
        f.open(QIODevice::WriteOnly);
    }
    opened = &isar;
    return isar;
}

const DateTime kFiscalMonthFirst = DateTime::local(2025, 6, 1);
const DateTime kFiscalMonthEnd = DateTime::local(2025, 7, 1);
const DateTime kFiscalYearFirst = DateTime::local(2025, 1, 1);
const DateTime kFiscalYearEnd = DateTime::local(2026, 1, 1);

// Bare SQLite over the rows of one table whose createdDate lies in [from, to).
std::pair<qint64, qint64> bareFiscalScan(const char* table, const DateTime& from, const DateTime& to)
{
    sqlite3* db = nullptr;
    const QByteArray path = (fiscalYearFolder() + QStringLiteral("/default.sqlite")).toUtf8();
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const QByteArray sql = QByteArray("SELECT x_createdDate, data FROM ") + table
                           + " WHERE x_createdDate >= ?1 AND x_createdDate < ?2";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
    const QByteArray lower = from.toIso8601().toUtf8();
    const QByteArray upper = to.toIso8601().toUtf8();
    sqlite3_bind_text(stmt, 1, lower.constData(), int(lower.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, upper.constData(), int(upper.size()), SQLITE_TRANSIENT);
    qint64 rows = 0, bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++rows;
        bytes += sqlite3_column_bytes(stmt, 1);
        benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 1));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return {rows, bytes};
}

void BM_FiscalReceiptsMonth_Till(benchmark::State& state)
{
    Isar& isar = openFiscalYear();
    for (auto _ : state) {
        const QVariantMap answer = scanFiscalReceiptsIsolate(
            FiscalScan::message(isar, kFiscalMonthFirst.toIso8601(), kFiscalMonthEnd.toIso8601()));
        state.counters["receipts"] = double(FiscalScan::rowsOf(answer).size());
    }
}

void BM_FiscalDayReportsMonth_Till(benchmark::State& state)
{
    Isar& isar = openFiscalYear();
    for (auto _ : state) {
        QVariantMap message = FiscalScan::message(isar, kFiscalMonthFirst.toIso8601(), kFiscalMonthEnd.toIso8601());
        message.insert(QStringLiteral("vatValue"), 12.0);
        state.counters["days"] = double(FiscalScan::reportsOf(scanFiscalDayReportsIsolate(message)).size());
    }
}

void BM_FiscalReceiptsMonth_Baseline(benchmark::State& state)
{
    openFiscalYear();
    for (auto _ : state)
        state.counters["rows"] = double(bareFiscalScan("c_OrderIsar", kFiscalMonthFirst, kFiscalMonthEnd).first);
}

void BM_FiscalStatsYear_Till(benchmark::State& state)
{
    Isar& isar = openFiscalYear();
    for (auto _ : state) {
        QVariantMap message;
        OrderFileLayout::of(isar).addTo(message);
        message.insert(QStringLiteral("from"), kFiscalYearFirst.toIso8601());
        message.insert(QStringLiteral("to"), kFiscalYearEnd.toIso8601());
        message.insert(QStringLiteral("vatValue"), 12.0);
        message.insert(QStringLiteral("refundedApart"), false);
        const RangeStats stats = RangeStats::fromMap(scanRangeStatsIsolate(message));
        state.counters["fiscal"] = stats.fiscalOrdersCount;
    }
}

void BM_FiscalStatsYear_Baseline(benchmark::State& state)
{
    openFiscalYear();
    for (auto _ : state)
        state.counters["rows"] = double(bareFiscalScan("c_OrderIsar", kFiscalYearFirst, kFiscalYearEnd).first);
}

void initFiscalScreens()
{
    openFiscalYear();
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    static QTemporaryDir boxes;
    BoxStore::init(boxes.filePath(QStringLiteral("database")));
    createGlobalContainer();
    // No module answers: the port is closed, so its calls end at once.
    FiscalMonitoring::setTimeouts({std::chrono::milliseconds(200), std::chrono::milliseconds(200),
                                   std::chrono::milliseconds(200)});
}

void BM_FiscalPageMonth_Till(benchmark::State& state)
{
    initFiscalScreens();
    for (auto _ : state) {
        MonitoringFiscalPage* page = nullptr;
        const qint64 gap = bench::guiGap(
            [&] {
                page = new MonitoringFiscalPage;
                page->resize(1440, 1024);
                page->show();
                page->setYear(2025);
                page->setMonth(6);
            },
            [&] { return !page->isLoading(); });
        bench::reportGuiGap(state, gap);
        state.counters["receipts"] = double(page->receipts().size());
        delete page;
        bench::spinUntil([] { return false; }, 50);
    }
}

void BM_FiscalStatsModalYear_Till(benchmark::State& state)
{
    initFiscalScreens();
    for (auto _ : state) {
        FiscalStatsModal* modal = nullptr;
        const qint64 gap = bench::guiGap(
            [&] {
                modal = new FiscalStatsModal;
                modal->resize(700, 1024);
                modal->show();
                modal->loadRange(QDate(2025, 1, 1), QDate(2025, 12, 31));
            },
            [&] { return !modal->isLoading() && modal->figures().fiscalCount > 0; });
        bench::reportGuiGap(state, gap);
        state.counters["fiscal"] = double(modal->figures().fiscalCount);
        delete modal;
        bench::spinUntil([] { return false; }, 50);
    }
}

void BM_CancellationsYear_Till(benchmark::State& state)
{
    initFiscalScreens();
    // The till has shown a screen before (its fonts are loaded): the page of
    // one other day, not timed, so the case does not depend on the cases run
    // before it in the process.
    {
        auto* warm = new MonitoringCancellationsPage;
        warm->resize(1440, 1024);
        warm->show();
        warm->setRange(QDate(2025, 3, 1), QDate(2025, 3, 1));
        bench::spinUntil([&] { return !warm->isLoading(); }, 10000);
        delete warm;
        bench::spinUntil([] { return false; }, 50);
    }
    for (auto _ : state) {
        MonitoringCancellationsPage* page = nullptr;
        const qint64 gap = bench::guiGap(
            [&] {
                page = new MonitoringCancellationsPage;
                page->resize(1440, 1024);
                page->show();
                page->setRange(QDate(2025, 1, 1), QDate(2025, 12, 31));
            },
            [&] { return !page->isLoading() && page->records().size() > 0; });
        state.PauseTiming();
        bench::reportGuiGap(state, gap);
        state.counters["records"] = double(page->records().size());
        delete page;
        bench::spinUntil([] { return false; }, 50);
        state.ResumeTiming();
    }
}

// The page's rows without the page: the same stored rows read with bare
// SQLite, each one's date checked against the year and its fields decoded
// from the stored bytes into the same rows, newest first, and the counts
// and amounts per product the page heads with its top five.
void BM_CancellationsYear_Baseline(benchmark::State& state)
{
    Isar& isar = openFiscalYear();
    auto collection = GetOrderCancellationIsarCollection::orderCancellationIsars(isar);
    const IsarOffsets own = collection.base().offsets();
    const auto& schema = OrderCancellationIsar::schema();
    const auto at = [&](const char* name) { return scanSlotOf(own, schema, name); };
    const int productAt = at("productName"), amountAt = at("amount"), reasonAt = at("reason"),
              employeeAt = at("employeeName"), roleAt = at("employeeRole"), placeAt = at("placeName"),
              createdAt = at("createdDate");
    const DayRange days = dayRange(DateTime::local(2025, 1, 1), DateTime::local(2025, 12, 31));
    const QByteArray path = isar.path().toUtf8();
    const QByteArray sql = "SELECT data FROM c_" + collection.name().toUtf8();
    const auto text = [](const IsarObjectReader& r, int slot) { return r.readStringOrNull(slot).value_or(QString()); };
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
        QList<CancellationRow> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const IsarObjectReader r(static_cast<const quint8*>(sqlite3_column_blob(stmt, 0)),
                                     sqlite3_column_bytes(stmt, 0));
            const QString date = text(r, createdAt);
            if (date < days.lower || date >= days.upper)
                continue;
            CancellationRow row;
            row.productName = text(r, productAt);
            row.employeeName = text(r, employeeAt);
            row.amount = r.readDoubleOrNull(amountAt).value_or(0);
            row.reason = r.readStringOrNull(reasonAt);
            row.employeeRole = text(r, roleAt);
            row.placeName = text(r, placeAt);
            row.createdDate = date;
            rows.append(std::move(row));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        std::stable_sort(rows.begin(), rows.end(),
                         [](const CancellationRow& a, const CancellationRow& b) { return a.createdDate > b.createdDate; });
        const QList<MonitoringCancellationsPage::CancelStat> top = MonitoringCancellationsPage::topFive(rows);
        benchmark::DoNotOptimize(top.data());
        state.counters["records"] = double(rows.size());
    }
}

} // namespace

BENCHMARK(BM_FiscalReceiptsMonth_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FiscalReceiptsMonth_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FiscalDayReportsMonth_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FiscalStatsYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FiscalStatsYear_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FiscalPageMonth_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FiscalStatsModalYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CancellationsYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CancellationsYear_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    return bench::runScreenBenchmarks(argc, argv);
}
