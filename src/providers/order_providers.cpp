#include "providers/order_providers.h"

#include "core/config/app_text.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/order_percent_database.h"
#include "core/isolate/order_isolates.h"
#include "core/model/order_models/order_query.h"
#include "core/model/transaction_model/transaction_model.h"
#include "core/utils/async.h"
#include "core/utils/json.h"
#include "providers/catalogue_providers.h"

#include <QVariantList>

#include <algorithm>

size_t qHash(const OrderDateRange& range, size_t seed) noexcept
{
    return qHashMulti(seed, range.start, range.end);
}

bool ProductOrderFilter::operator==(const ProductOrderFilter& other) const
{
    if (!(day == other.day) || range != other.range || employee.id != other.employee.id
        || orders.size() != other.orders.size())
        return false;
    for (qsizetype i = 0; i < orders.size(); ++i) {
        const Order& a = orders[i];
        const Order& b = other.orders[i];
        if (a.id != b.id || a.updatedDate != b.updatedDate || a.status != b.status)
            return false;
    }
    return true;
}

size_t qHash(const ProductOrderFilter& filter, size_t seed) noexcept
{
    size_t h = qHashMulti(seed, filter.day, filter.employee.id, filter.orders.size());
    for (const Order& o : filter.orders)
        h = qHashMulti(h, o.id, o.updatedDate);
    if (filter.range)
        h = qHash(*filter.range, h);
    return h;
}

namespace OrderStats {

void sortEmployeeOrders(QList<Order>& orders)
{
    auto weight = [](const Order& o) {
        const QString status = o.status.value_or(QString());
        if (status == QLatin1String("completed"))
            return 1;
        if (status == QLatin1String("cancelled"))
            return 2;
        return 0;
    };
    static const DateTime fallback = DateTime::local(2000);
    auto created = [](const Order& o) { return DateTime::tryParse(o.createdDate).value_or(fallback); };
    std::stable_sort(orders.begin(), orders.end(), [&](const Order& a, const Order& b) {
        const int wa = weight(a);
        const int wb = weight(b);
        if (wa != wb)
            return wa < wb;
        return created(a).isAfter(created(b));
    });
}

namespace {

double serviceShareOf(double servicePercentSum)
{
    return 1 - 100 / (servicePercentSum + 100);
}

void addToSummary(TodayOrderStats& stats, const OrderIsar& o, double serviceShare)
{
    if (!o.status || *o.status == QLatin1String("refunded"))
        return;
    const double price = o.price.isSet() ? *o.price : 0.0;
    ++stats.count;
    stats.ordersSumm += price;
    for (const OrderItemIsar& line : o.products) {
        if (!line.product)
            continue;
        const ProductIsar& p = *line.product;
        stats.totalSumm += line.amount * p.price * (1 - 100 / (p.percent + 100));
    }
    const bool hasPlace = o.place.isSet();
    if (!(hasPlace && (*o.place).percentNull))
        stats.percentsSumm += price * serviceShare;
    if (hasPlace && (*o.place).price)
        stats.placePriceSumm += *(*o.place).price;
}

// Every payment line of an order counts, also a second line of one name.
void addToPayments(QMap<QString, double>& sums, const OrderIsar& o)
{
    if (o.status && *o.status == QLatin1String("refunded"))
        return;
    for (const PercentIsar& line : o.paymentTypes) {
        if (Transaction::values.contains(line.name))
            sums[line.name] += line.amount;
    }
}

} // namespace

TodayOrderStats summarize(const QList<OrderIsar>& orders, double servicePercentSum)
{
    TodayOrderStats stats;
    const double share = serviceShareOf(servicePercentSum);
    for (const OrderIsar& o : orders)
        addToSummary(stats, o, share);
    return stats;
}

QMap<QString, double> paymentSums(const QList<OrderIsar>& orders)
{
    QMap<QString, double> sums;
    for (const OrderIsar& o : orders)
        addToPayments(sums, o);
    return sums;
}

DaysStats scanDays(Isar& isar, const DateTime& firstDay, const DateTime& lastDay, double servicePercentSum)
{
    DaysStats out;
    const double share = serviceShareOf(servicePercentSum);
    OrderIsarQuery(isar.collection<OrderIsar>())
        .createdDateWithinDays(firstDay, lastDay)
        .builder()
        .forEach([&](OrderIsar&& o) {
            addToSummary(out.summary, o, share);
            addToPayments(out.payments, o);
            return true;
        });
    return out;
}

} // namespace OrderStats

namespace {

Isar& isar()
{
    return IsarDatabase::instance().isar();
}

QList<Order> toOrders(const QList<OrderIsar>& records)
{
    QList<Order> out;
    out.reserve(records.size());
    for (const OrderIsar& r : records)
        out.append(Order::fromIsar(r));
    return out;
}

QCoro::Task<std::optional<Order>> computePlaceOrder(Ref, QString placeId)
{
    co_return co_await OrderDatabase().getPlaceOrder(placeId);
}

QCoro::Task<OrderPermission> computePermission(Ref)
{
    co_return co_await OrderDatabase().getCanCloseOthers();
}

QCoro::Task<QList<Order>> computeEmployeeOrders(Ref ref)
{
    const Employee employee = ref.watch(currentEmployeeProvider);
    QList<Order> orders = co_await OrderDatabase().getEmployeeOrders(employee.id);
    OrderStats::sortEmployeeOrders(orders);
    co_return orders;
}

QCoro::Task<QList<Order>> computeEmployeeRangeOrders(Ref ref, OrderDateRange range)
{
    const Employee employee = ref.watch(currentEmployeeProvider);
    QList<Order> orders = co_await OrderDatabase().getEmployeeOrders(employee.id, range.start, range.end);
    OrderStats::sortEmployeeOrders(orders);
    co_return orders;
}

QCoro::Task<QList<Order>> computeDayOrders(Ref, DateTime day)
{
    co_return toOrders(OrderDatabase().getDayOrders(day));
}

QCoro::Task<QList<Order>> computeRangeOrders(Ref, OrderDateRange range)
{
    co_return toOrders(OrderIsarQuery(isar().collection<OrderIsar>())
                           .createdDateWithinDays(range.start, range.end)
                           .sortByCreatedDateDesc()
                           .findAll());
}

QCoro::Task<QList<OrderIsar>> computeTodayOrders(Ref)
{
    co_return OrderDatabase().getDayOrders(DateTime::now());
}

QCoro::Task<qint64> computeOrderLength(Ref)
{
    co_return isar().collection<OrderIsar>().count();
}

QCoro::Task<TodayOrderStats> computeTodayStats(Ref)
{
    double percents = 0;
    const QList<Percent> servicePercents = co_await OrderPercentDatabase().get();
    for (const Percent& p : servicePercents)
        percents += p.percent;
    const DateTime today = DateTime::now();
    co_return OrderStats::scanDays(isar(), today, today, percents).summary;
}

QCoro::Task<QMap<QString, double>> computeDayPayments(Ref, DateTime day)
{
    co_return OrderStats::scanDays(isar(), day, day, 0).payments;
}

QVariantList orderMaps(const QList<Order>& orders)
{
    QVariantList out;
    out.reserve(orders.size());
    for (const Order& o : orders)
        out.append(json::toVariant(o.toJson()));
    return out;
}

QCoro::Task<QVariantMap> computeProductOrders(Ref, ProductOrderFilter filter)
{
    QVariantMap input;
    input.insert(QStringLiteral("day"), filter.day.toIso8601());
    input.insert(QStringLiteral("orders"), orderMaps(filter.orders));
    input.insert(QStringLiteral("currentEmployee"), json::toVariant(filter.employee.toJson()));
    input.insert(QStringLiteral("othersName"), appText(QStringLiteral("others")));
    co_return co_await Async::runWorker(calculateProductOrderIsolate, std::move(input));
}

QCoro::Task<QVariantMap> computeCategoryOrders(Ref, ProductOrderFilter filter)
{
    QVariantMap input;
    input.insert(QStringLiteral("day"), filter.day.toIso8601());
    input.insert(QStringLiteral("orders"), orderMaps(filter.orders));
    input.insert(QStringLiteral("othersName"), appText(QStringLiteral("others")));
    if (filter.range) {
        input.insert(QStringLiteral("rangeStart"), filter.range->start.toLocal().startOfDay().toIso8601());
        input.insert(QStringLiteral("rangeEnd"), filter.range->end.toLocal().startOfDay().addDays(1).toIso8601());
    }
    co_return co_await Async::runWorker(calculateCategoryOrderIsolate, std::move(input));
}

} // namespace

const FutureProviderFamily<std::optional<Order>, QString> ordersProvider{QStringLiteral("ordersProvider"),
                                                                         computePlaceOrder};
const FutureProvider<OrderPermission> canCloseWaiterProvider{QStringLiteral("canCloseWaiterProvider"),
                                                             computePermission};
const FutureProvider<QList<Order>> employeeOrdersProvider{QStringLiteral("employeeOrdersProvider"),
                                                          computeEmployeeOrders};
const FutureProviderFamily<QList<Order>, OrderDateRange> employeeOrdersRangeProvider{
    QStringLiteral("employeeOrdersRangeProvider"), computeEmployeeRangeOrders};
const FutureProviderFamily<QList<Order>, DateTime> dayOrdersProvider{QStringLiteral("dayOrdersProvider"),
                                                                     computeDayOrders};
const FutureProviderFamily<QList<Order>, OrderDateRange> rangeOrdersProvider{QStringLiteral("rangeOrdersProvider"),
                                                                             computeRangeOrders};
const FutureProvider<QList<OrderIsar>> todayOrdersProvider{QStringLiteral("todayOrdersProvider"),
                                                           computeTodayOrders};
const FutureProvider<qint64> orderLengthProvider{QStringLiteral("orderLengthProvider"), computeOrderLength};
const FutureProvider<TodayOrderStats> todayOrderStatsProvider{QStringLiteral("todayOrderStatsProvider"),
                                                              computeTodayStats, ProviderLifetime::AutoDispose};
const FutureProviderFamily<QMap<QString, double>, DateTime> dayPaymentsProvider{
    QStringLiteral("dayPaymentsProvider"), computeDayPayments};
const FutureProviderFamily<QVariantMap, ProductOrderFilter> productOrdersProvider{
    QStringLiteral("productOrdersProvider"), computeProductOrders};
const FutureProviderFamily<QVariantMap, ProductOrderFilter> categoryOrdersProvider{
    QStringLiteral("categoryOrdersProvider"), computeCategoryOrders};
