#pragma once
// Sales figures of a day or a range of orders, and the workers that sum
// them off the event loop.
//
// The formulas (S is the sum of the service percents):
//   product margin of a line  amount × price × (1 − 100 / (percent + 100))
//   service part of an order  price × (1 − 100 / (S + 100)), 0 when its place
//                             has `percentNull`
//   fee part of an order      price − price / (1 + feePercent / 100)
//   VAT in a gross amount a   a × p / (p + 100), 0 unless p > 0
//
// Two ways to the same figures:
//  - calculateRangeStatsIsolate sums one page of order records and carries
//    the running totals through its message, so pages can be summed one
//    after the other by one-shot workers;
//  - scanRangeStatsIsolate reads the stored orders of a period itself, over
//    a read-only connection of its own to the order file, reading only the
//    fields the sums need. A year of a busy till (a million orders) is
//    summed in one worker run and the event loop never holds an order.
// Both add every order through the same step, so they agree.
//
// Periods are half-open: from (included) to (excluded), ISO-8601 texts of
// local times compared with the stored `createdDate`.

#include "core/model/order_models/order_model.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <functional>

class Isar;

namespace SalesFormulas {
double productMargin(double amount, double price, double percent);
double servicePart(double price, double servicePercentSum, bool percentNull);
double feePart(double price, std::optional<double> feePercent);
double vatContained(double amount, double vatPercent);
} // namespace SalesFormulas

// The figures of a period. The nine running totals travel in worker
// messages under the keys named beside them.
struct RangeStats {
    double ordersSumm = 0;           // "ordersSumm"
    double totalSumm = 0;            // "totalSumm": product margins
    double percentsSumm = 0;         // "percentsSumm": service parts
    double placePrice = 0;           // "placePrice"
    double fiscalOrdersCount = 0;    // "fiscalOrdersCount"
    double fiscalOrdersSumm = 0;     // "fiscalOrdersSumm"
    double nonFiscalOrdersCount = 0; // "nonFiscalOrdersCount"
    double nonFiscalOrdersSumm = 0;  // "nonFiscalOrdersSumm"
    double totalVatSumm = 0;         // "totalVatSumm"
    // Orders counted in the sums above.
    qint64 ordersCount = 0;          // "ordersCount"
    // Refunded orders, when they are kept apart from the sums.
    double refundedCount = 0;        // "refundedCount"
    double refundedSumm = 0;         // "refundedSumm"

    QVariantMap toMap() const;
    // A missing key counts 0.
    static RangeStats fromMap(const QVariantMap& map);
    bool operator==(const RangeStats&) const = default;
};

// The fields of one order that the sums read.
struct OrderFigures {
    double price = 0;
    double productMargin = 0;
    bool percentNull = false;
    std::optional<double> placePrice;
    bool fiscal = false;
    bool refunded = false;
};
OrderFigures orderFiguresOf(const Order& order);
// Adds one order. `refundedApart`: a refunded order adds only to the
// refunded figures (a range); otherwise it counts like any other (a day).
void addOrderFigures(RangeStats& stats, const OrderFigures& order, double servicePercentSum, double vatPercent,
                     bool refundedApart);

// Message: "orders" (order JSON maps of one page), "percentItems" (Percent
// JSON maps or maps with a "percent" number), the running totals, and
// "vatValue" (12 when missing). Answer: the running totals with the page
// added. Refunded orders of the page are added like any other: the range
// reads them apart.
QVariantMap calculateRangeStatsIsolate(const QVariantMap& message);

// Where the stored bytes of an order keep the fields the scans read, for one
// open order file. Taken on the thread that owns the database and handed to
// the worker in its message.
struct OrderFileLayout {
    QString path;
    QVariantMap slots;
    static OrderFileLayout of(Isar& isar);
    void addTo(QVariantMap& message) const;
};

// Message: the file layout, "from" and "to" (texts), "servicePercentSum",
// "vatValue" and "refundedApart" (bool). Answer: the RangeStats map.
QVariantMap scanRangeStatsIsolate(const QVariantMap& message);

// Message: "path", the object database file. Answer: "count", the number of
// orders ever stored.
QVariantMap countOrdersIsolate(const QVariantMap& message);

// Message: the file layout, "from" and "to". Answer: day key
// ("yyyy-MM-dd") -> the sum of the prices of that day's orders.
QVariantMap scanDaySalesIsolate(const QVariantMap& message);

// Message: the file layout, "from", "to", "employeeId" and "byAdminRole"
// (bool: count the orders of every employee whose role name is "admin" in
// any case, instead of the id), or "everyOrder" (bool: count every order of
// every status, whoever took it). Answer: "days", a list of {"date",
// "count", "sum"} maps, oldest day first; days without orders are absent.
QVariantMap scanEmployeeDaysIsolate(const QVariantMap& message);

// The orders of one employee (by id) of [from, toIncluded], ISO-8601 texts of
// local times, in the order of their dates: read and decoded by a worker
// through its own read-only connection, so a long period never holds the
// event loop. `arrange`, when given, is run by the worker on the list before
// it is handed over (it must touch nothing but the list).
QCoro::Task<QList<Order>> readEmployeeOrders(Isar& isar, QString employeeId, QString from, QString toIncluded,
                                             std::function<void(QList<Order>&)> arrange = {});
