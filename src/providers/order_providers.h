#pragma once
// State cells of the orders: a place's open order, the order permissions,
// the current employee's orders, a day's or a range's orders, today's
// summary, a day's payment sums and the per-category product amounts of a
// day or range (computed by a background worker). The order actions and the
// refresh after an order change invalidate them.
//
// Day bounds are half-open: a day is [00:00, next 00:00), a range of days
// runs from 00:00 of its first day to 00:00 of the day after its last.

#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/order_permission.h"
#include "core/utils/date_time.h"
#include "providers/provider.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

// Today's summary over today's orders that are not refunded (open ones
// included).
struct TodayOrderStats {
    int count = 0;
    // Sum of the order prices.
    double ordersSumm = 0;
    // Sum of the markup part of every line: amount × price × (1 − 100 /
    // (product percent + 100)).
    double totalSumm = 0;
    // The service percents' share of each order price (not for places with
    // `percentNull`).
    double percentsSumm = 0;
    // Sum of the place prices.
    double placePriceSumm = 0;

    bool operator==(const TodayOrderStats&) const = default;
};

// Today's cancelled lines and today's discounted orders that are not
// refunded: the counts of the dashboard's two cards of today.
struct TodayDashboardCounts {
    qint64 cancellations = 0;
    qint64 discounted = 0;
    bool operator==(const TodayDashboardCounts&) const = default;
};

// A range of days, both days included.
struct OrderDateRange {
    DateTime start;
    DateTime end;
    bool operator==(const OrderDateRange&) const = default;
};
size_t qHash(const OrderDateRange& range, size_t seed = 0) noexcept;

// The key of productOrdersProvider and categoryOrdersProvider: a day, the
// orders a screen holds, an employee and an optional range. Orders are told
// apart by id, `updatedDate` and status (every change of an order sets a new
// `updatedDate`), the employee by id.
struct ProductOrderFilter {
    DateTime day;
    QList<Order> orders;
    Employee employee;
    std::optional<OrderDateRange> range;

    bool operator==(const ProductOrderFilter& other) const;
};
size_t qHash(const ProductOrderFilter& filter, size_t seed = 0) noexcept;

// The place's open order (OrderController::getCurrentOrder).
extern const FutureProviderFamily<std::optional<Order>, QString> ordersProvider;
// The decrease and close permissions: the settings on a main till, the main
// till's answer on a terminal (all false when that fails).
extern const FutureProvider<OrderPermission> canCloseWaiterProvider;
// Today's orders of the current employee, sorted (sortEmployeeOrders).
extern const FutureProvider<QList<Order>> employeeOrdersProvider;
// The current employee's orders between the range's two moments, sorted.
extern const FutureProviderFamily<QList<Order>, OrderDateRange> employeeOrdersRangeProvider;
// The day's orders, newest first.
extern const FutureProviderFamily<QList<Order>, DateTime> dayOrdersProvider;
// The orders of the range's days, newest first.
extern const FutureProviderFamily<QList<Order>, OrderDateRange> rangeOrdersProvider;
// Today's stored records, newest first.
extern const FutureProvider<QList<OrderIsar>> todayOrdersProvider;
// The number of stored orders of every status.
extern const FutureProvider<qint64> orderLengthProvider;
// Dropped when nobody listens. Read off the event loop.
extern const FutureProvider<TodayOrderStats> todayOrderStatsProvider;
// Dropped when nobody listens. Read off the event loop.
extern const FutureProvider<TodayDashboardCounts> todayDashboardCountsProvider;
// The day's payment sums per payment key (of every order that is not
// refunded, the first line of each key); keys no order uses are absent.
extern const FutureProviderFamily<QMap<QString, double>, DateTime> dayPaymentsProvider;
// One employee's product amounts of the day (calculateProductOrderIsolate).
extern const FutureProviderFamily<QVariantMap, ProductOrderFilter> productOrdersProvider;
// Everybody's product amounts of the day or range
// (calculateCategoryOrderIsolate).
extern const FutureProviderFamily<QVariantMap, ProductOrderFilter> categoryOrdersProvider;

class Isar;

namespace OrderStats {
// Status weight ("opened", "confirmed" and unknown 0, "completed" 1,
// "cancelled" 2), then `createdDate` newest first (unreadable: 2000-01-01).
void sortEmployeeOrders(QList<Order>& orders);
// The summary of `orders` with P the sum of the service percents.
TodayOrderStats summarize(const QList<OrderIsar>& orders, double servicePercentSum);
// Payment sums of `orders` per payment key of Transaction::values, the
// first line of each key in an order.
QMap<QString, double> paymentSums(const QList<OrderIsar>& orders);

struct DaysStats {
    TodayOrderStats summary;
    QMap<QString, double> payments;
};
// Which sums a scan of days makes: a screen that shows one of them does
// not pay for reading the other's fields.
enum class DaySums { Both, Summary, Payments };
// The summary and the payment sums of the stored orders of the days
// `firstDay` to `lastDay`, read one order at a time (a year's orders never
// sit in memory together). The sums left out by `what` stay empty.
DaysStats scanDays(Isar& isar, const DateTime& firstDay, const DateTime& lastDay, double servicePercentSum,
                   DaySums what = DaySums::Both);
// The summary of the day's stored orders, as scanDays gives it, read by a
// worker over a connection of its own (on the loop when the database has no
// file).
QCoro::Task<TodayOrderStats> scanDaySummaryOffLoop(Isar& isar, DateTime day, double servicePercentSum);
} // namespace OrderStats
