// Closing an order, against the least any store could do:
//
//  - BM_OrderClose_Till: OrderDatabase::saveOrder of a 10-line order on real
//    files, with every local step of the sale: the closed order written, the
//    stock of the ten products, the income transaction, the cloud change
//    record, the audit entry, and the notification. Printing and the bot are
//    the silent defaults (nothing installed).
//  - BM_OrderClose_Baseline: one bare SQLite transaction (WAL, synchronous
//    NORMAL) inserting the same order's JSON bytes into a table.
//
// The goal is the till within 10 times the baseline.

#include "bench_support.h"

#include "core/database/order_database.h"
#include "core/database/product_database.h"

#include <QCoreApplication>

#include <sqlite3.h>

namespace {

Product productOf(int i)
{
    Product p;
    p.id = QStringLiteral("product-%1").arg(i);
    p.name = QStringLiteral("Product number %1").arg(i);
    p.price = 12000 + i * 500;
    p.amount = 1e9;
    p.cratedDate = QStringLiteral("2024-05-01T08:00:00.000");
    p.updatedDate = p.cratedDate;
    return p;
}

// The waiter's order of table 1, paid in cash.
Order tenLineOrder()
{
    Order o = bench::tenLineOrder();
    o.paymentTypes = {Percent(QStringLiteral("cash"), o.price)};
    return o;
}

void BM_OrderClose_Till(benchmark::State& state)
{
    bench::DataFolder data;
    ProductDatabase products;
    for (int i = 0; i < 10; ++i)
        bench::run(products.set(productOf(i)));
    OrderDatabase store;
    SaveOrderOptions options;
    options.skipPrint = true;
    options.incomeNote = QStringLiteral("By order");
    for (auto _ : state) {
        Order order = tenLineOrder();
        bench::run(store.saveOrder(order, options));
        QCoreApplication::processEvents();
    }
}

void BM_OrderClose_Baseline(benchmark::State& state)
{
    QTemporaryDir dir;
    sqlite3* db = nullptr;
    sqlite3_open_v2(dir.filePath("bare.sqlite").toUtf8().constData(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                     "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO orders (data) VALUES (?)", -1, &insert, nullptr);
    for (auto _ : state) {
        const QByteArray bytes = json::dump(tenLineOrder().toJson());
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_blob(insert, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

} // namespace

BENCHMARK(BM_OrderClose_Till)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderClose_Baseline)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runAll(argc, argv);
}
