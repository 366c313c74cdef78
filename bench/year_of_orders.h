/*
 * Generates a repeatable data set by plain arithmetic on an index, with no random source.
 * storeYearOfOrders builds the product list once, makes each order from its number and that list,
 * derives an income record from a closed order on request, and writes both in batches. Products
 * are only embedded in order lines, not stored as records of their own. The mix comes from
 * remainders of the order number, so changing a divisor changes what the benchmarks measure.
 */
#pragma once
// A year of a busy till's orders, as several benchmarks use it: 1,000,000
// orders of the year 2025 (about 2,740 a day), 1 to 4 lines each out of
// 20,000 products in 40 categories, one or two payment lines; 95% completed,
// 3% refunded, 2% open. Building them takes a while, so a benchmark makes
// them once into a folder of the build tree and reuses them.

#include "core/database/object_db/isar.h"
#include "core/model/order_models/order.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/utils/date_time.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

namespace bench {

// Where kept data sets live: <build>/bench-data/<name>.
inline QString keptDataFolder(const QString& name)
{
#ifdef TILL_BENCH_DATA_DIR
    // The macro has to expand to a string literal, because QStringLiteral works at compile time.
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
        // Zero padding keeps the ids in numeric order when sorted as text: product 42 becomes
        // product-00042, and its barcode 4780000000042.
        p.id = QStringLiteral("product-%1").arg(i, 5, 10, QLatin1Char('0'));
        p.name = QStringLiteral("Product number %1").arg(i);
        p.barcode = QStringLiteral("4780000%1").arg(i, 6, 10, QLatin1Char('0'));
        p.measure = i % 3 ? QStringLiteral("dona") : QStringLiteral("kg");
        // Prices cycle from 1,000 to 90,000; product 42 costs 43,000.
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
    // Multiplying before dividing keeps the fraction of the 31.536-second spacing, and the product
    // needs 64 bits. Order 1 falls at second 31 and order 999,999 at second 31,535,968, still
    // inside the year.
    const qint64 secondOfYear = n * (365LL * 86400) / kYearOrders;
    const QString created = yearStart.addSeconds(secondOfYear).toIso8601();

    OrderIsar o;
    o.id = QStringLiteral("order-%1").arg(n);
    o.orderNumber = QString::number(n + 1);
    o.createdDate = created;
    o.updatedDate = created;
    const int kind = int(n % 100);
    // Remainders 0 and 1 are open, 2 to 4 refunded and 5 to 99 completed. Refunded orders count as
    // closed, so they get an income record too.
    o.status = kind < 2 ? QStringLiteral("opened") : kind < 5 ? QStringLiteral("refunded") : QStringLiteral("completed");
    o.closed = kind >= 2;
    EmployeeIsar e;
    // Twelve divides the 60 tables, so a given table always has the same employee.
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
    // The line count runs 1, 4, 3, 2 over successive orders.
    const int lines = 1 + int((n * 7) % 4);
    for (int i = 0; i < lines; ++i) {
        OrderItemIsar line;
        // The list must hold kYearProducts entries, as the index reaches 19,999. The step of 977
        // keeps the products within an order distinct: order 1 takes products 31, 1008, 1985 and
        // 2962 in amounts 2, 3, 1 and 2, which totals 293,000.
        line.product = products[int((n * 31 + i * 977) % kYearProducts)];
        line.amount = 1 + (n + i) % 3;
        line.placeId = place.id;
        total += line.amount * line.product->price;
        o.products.append(line);
    }
    // The total covers the order lines alone; the table's price and percent are not added.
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
    // Past this check the order's id and creation date are dereferenced, so both must be set.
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
        // An order and its income go in together. With incomes on, a batch holds 5,000 orders and
        // 4,900 incomes, since 100 of them are open.
        isar.writeTxn([&] {
            orders.putAll(batch);
            if (!money.isEmpty())
                transactions.putAll(money);
        });
    }
}

} // namespace bench
