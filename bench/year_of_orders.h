#pragma once
// A year of a busy till's orders, as several benchmarks use it: 1,000,000
// orders of the year 2025 (about 2,740 a day), 1 to 4 lines each out of
// 20,000 products in 40 categories, one or two payment lines; 95% completed,
// 3% refunded, 2% open. Building them takes a while, so a benchmark makes
// them once into a folder of the build tree and reuses them.

#include "core/database/isar_database.h"
#include "core/database/object_db/isar.h"
#include "core/model/order_models/order.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/utils/date_time.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <utility>

namespace bench {

// Where kept data sets live: <build>/bench-data/<name>.
inline QString keptDataFolder(const QString& name)
{
#ifdef TILL_BENCH_DATA_DIR
    const QString base = QStringLiteral(TILL_BENCH_DATA_DIR);
#else
    const QString base = QCoreApplication::applicationDirPath() + QStringLiteral("/bench-data");
#endif
    return base + QLatin1Char('/') + name;
}

constexpr qint64 kYearOrders = 1'000'000;
constexpr int kYearProducts = 20'000;
constexpr int kYearCategories = 40;

inline QList<ProductIsar> makeYearProducts()
{
    QList<CategoryIsar> categories;
    for (int c = 0; c < kYearCategories; ++c) {
        CategoryIsar cat;
        cat.id = QStringLiteral("category-%1").arg(c);
        cat.name = QStringLiteral("Category %1").arg(c);
        cat.index = c;
        categories.append(cat);
    }
    QList<ProductIsar> products;
    products.reserve(kYearProducts);
    for (int i = 0; i < kYearProducts; ++i) {
        ProductIsar p;
        p.id = QStringLiteral("product-%1").arg(i, 5, 10, QLatin1Char('0'));
        p.name = QStringLiteral("Product number %1").arg(i);
        p.barcode = QStringLiteral("4780000%1").arg(i, 6, 10, QLatin1Char('0'));
        p.measure = i % 3 ? QStringLiteral("dona") : QStringLiteral("kg");
        p.price = 1000.0 * (1 + i % 90);
        p.amount = 100;
        p.percent = double(i % 4) * 10;
        p.cratedDate = QStringLiteral("2024-12-01T08:00:00.000");
        p.category = categories[i % kYearCategories];
        products.append(p);
    }
    return products;
}

inline OrderIsar makeYearOrder(qint64 n, const QList<ProductIsar>& products)
{
    static const DateTime yearStart = DateTime::local(2025, 1, 1);
    const qint64 secondOfYear = n * (365LL * 86400) / kYearOrders;
    const QString created = yearStart.addSeconds(secondOfYear).toIso8601();

    OrderIsar o;
    o.id = QStringLiteral("order-%1").arg(n);
    o.orderNumber = QString::number(n + 1);
    o.createdDate = created;
    o.updatedDate = created;
    const int kind = int(n % 100);
    o.status = kind < 2 ? QStringLiteral("opened") : kind < 5 ? QStringLiteral("refunded") : QStringLiteral("completed");
    o.closed = kind >= 2;
    EmployeeIsar e;
    e.id = QStringLiteral("employee-%1").arg(n % 12);
    e.fullname = QStringLiteral("Employee %1").arg(n % 12);
    e.roleName = n % 12 ? QStringLiteral("waiter") : QStringLiteral("admin");
    o.employee = e;
    PlaceIsar place;
    place.id = QStringLiteral("table-%1").arg(n % 60);
    place.name = QStringLiteral("Table %1").arg(n % 60);
    place.percent = 10.0;
    place.percentNull = n % 60 >= 50;
    if (n % 7 == 0)
        place.price = 5000.0;
    o.place = place;
    double total = 0;
    const int lines = 1 + int((n * 7) % 4);
    for (int i = 0; i < lines; ++i) {
        OrderItemIsar line;
        line.product = products[int((n * 31 + i * 977) % kYearProducts)];
        line.amount = 1 + (n + i) % 3;
        line.placeId = place.id;
        total += line.amount * line.product->price;
        o.products.append(line);
    }
    o.price = total;
    if (n % 3 == 0) {
        o.paymentTypes = {PercentIsar{total / 2, QStringLiteral("cash")}, PercentIsar{total / 2, QStringLiteral("card")}};
    } else {
        o.paymentTypes = {PercentIsar{total, n % 3 == 1 ? QStringLiteral("cash") : QStringLiteral("uzcard")}};
    }
    return o;
}

// The income record a close books for an order (none for an open one).
inline std::optional<TransactionIsar> yearIncomeOf(const OrderIsar& order)
{
    if (!order.closed)
        return std::nullopt;
    TransactionIsar t;
    t.id = QStringLiteral("income-") + *order.id;
    t.createdDate = *order.createdDate;
    t.paymentType = QStringLiteral("income");
    t.note = QStringLiteral("By order");
    t.value = order.price;
    t.employee = order.employee;
    t.orderId = *order.id;
    t.paymentTypes = order.paymentTypes;
    t.category = QStringLiteral("Buyurtma");
    return t;
}

// Stores the year's orders (and, with `incomes`, their income records) in
// `isar`, 5,000 a transaction.
inline void storeYearOfOrders(Isar& isar, bool incomes)
{
    const QList<ProductIsar> products = makeYearProducts();
    auto orders = isar.collection<OrderIsar>();
    auto transactions = isar.collection<TransactionIsar>();
    constexpr qint64 batchSize = 5'000;
    for (qint64 start = 0; start < kYearOrders; start += batchSize) {
        QList<OrderIsar> batch;
        QList<TransactionIsar> money;
        batch.reserve(batchSize);
        for (qint64 n = start; n < start + batchSize && n < kYearOrders; ++n) {
            batch.append(makeYearOrder(n, products));
            if (incomes) {
                if (std::optional<TransactionIsar> income = yearIncomeOf(batch.last()))
                    money.append(*income);
            }
        }
        isar.writeTxn([&] {
            orders.putAll(batch);
            if (!money.isEmpty())
                transactions.putAll(money);
        });
    }
}

// The year's orders kept in <build>/bench-data/order_stats/, opened as the
// process's object database; built first when they are missing (a marker
// file tells a complete set; delete the folder to build them again).
inline QString yearOfOrdersFolder()
{
    return keptDataFolder(QStringLiteral("order_stats"));
}

inline Isar& openYearOfOrders()
{
    static Isar* opened = nullptr;
    if (opened)
        return *opened;
    const QString folder = yearOfOrdersFolder();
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
        storeYearOfOrders(isar, false);
        QFile f(marker);
        f.open(QIODevice::WriteOnly);
        std::fprintf(stderr, "built in %.1f s\n", double(timer.elapsed()) / 1000);
    }
    opened = &isar;
    return isar;
}

// Bare SQLite on the kept orders: the rows of a run of days found through
// the index on createdDate, every row's stored bytes read, no objects made;
// the floor of any reading of those rows.
struct BareDayScan {
    sqlite3* db = nullptr;
    sqlite3_stmt* range = nullptr;

    BareDayScan()
    {
        const QByteArray path = (yearOfOrdersFolder() + QStringLiteral("/default.sqlite")).toUtf8();
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_exec(db, "PRAGMA cache_size = -16384;", nullptr, nullptr, nullptr);
        const char* sql = "SELECT id, data FROM c_OrderIsar WHERE x_createdDate >= ?1 AND x_createdDate < ?2";
        if (sqlite3_prepare_v2(db, sql, -1, &range, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
    }
    ~BareDayScan()
    {
        sqlite3_finalize(range);
        sqlite3_close(db);
    }
    BareDayScan(const BareDayScan&) = delete;
    BareDayScan& operator=(const BareDayScan&) = delete;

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

} // namespace bench
