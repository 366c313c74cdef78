/*
 * Computes the figures and lists of orders that the screens watch, and defines their cells. The
 * sums can be taken in two ways: over loaded OrderIsar objects (summarize, paymentSums) or
 * straight from stored bytes (scanDays, scanDaySummaryOffLoop), and both have to treat refunded
 * orders, missing statuses and repeated payment keys alike. Several reads go to a worker that
 * opens the database file by its path; with an empty path they use the caller's connection
 * instead. The compute functions feed the cells at the end, and the cells keyed by a filter rely
 * on the equality and hash defined first.
 */
#include "providers/order_providers.h"

#include "core/config/app_text.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/order_percent_database.h"
#include "core/isolate/order_file_reader.h"
#include "core/isolate/order_isolates.h"
#include "core/isolate/time_range_filter.h"
#include "core/model/day_range.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/model/order_models/order_query.h"
#include "core/model/transaction_model/transaction_model.h"
#include "core/utils/async.h"
#include "core/utils/json.h"
#include "providers/catalogue_providers.h"

#include <QSet>
#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <cstring>
#include <vector>

// Covers both ends of the range. The filter hash below also calls it with its running hash as the
// seed, which chains the range onto the other fields.
size_t qHash(const OrderDateRange& range, size_t seed) noexcept
{
    return qHashMulti(seed, range.start, range.end);
}

// Two filters are the same key when day, range, employee id and orders agree. Orders are compared
// pair by pair in list order, by id, updatedDate and status alone, so the same orders in another
// sequence make a different key, and a change in another field of an order shows only if
// updatedDate moves with it.
bool ProductOrderFilter::operator==(const ProductOrderFilter& other) const
{
    // Comparing the sizes here lets the loop below index both lists with one counter.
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

// Hashes a part of what operator== compares, so equal filters get equal hashes. Status is left
// out: filters that differ only in an order's status share a hash and are told apart by
// operator==. A field added to this hash must be compared there too.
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

// Puts orders that are neither completed nor cancelled first, then the completed, then the
// cancelled, each group newest first. An order without a status belongs to the first group. The
// employee order cells hand this function to OrderDatabase, and it may run on a worker, so it must
// touch nothing but the list and its own constant.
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
    // An order whose createdDate cannot be parsed is dated to the start of 2000, so it stays in
    // the list and sinks below the later orders of its group.
    static const DateTime fallback = DateTime::local(2000);
    // Each order's key is taken once: a comparison that parsed both dates
    // parsed them millions of times for a year of one waiter's orders.
    struct Keyed {
        int weight;
        DateTime created;
        qsizetype at;
    };
    std::vector<Keyed> keys;
    keys.reserve(size_t(orders.size()));
    for (qsizetype i = 0; i < orders.size(); ++i)
        keys.push_back({weight(orders[i]), DateTime::tryParse(orders[i].createdDate).value_or(fallback), i});
    // The sort is stable: orders of equal weight and equal time keep the sequence in which they
    // came.
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        if (a.weight != b.weight)
            return a.weight < b.weight;
        return a.created.isAfter(b.created);
    });
    // The orders are moved into their places within the list, cycle by
    // cycle: a second list of them would be one more large block to fault in
    // and one more to hand back to the system, on a core the screen's loop
    // may share.
    std::vector<qsizetype> from(keys.size());
    // After this, from[i] is the old index of the order that belongs at place i.
    for (size_t i = 0; i < keys.size(); ++i)
        from[i] = keys[i].at;
    keys = {};
    // Example: from = [2, 0, 1]. Order 0 is held, order 2 moves to place 0, order 1 moves to place
    // 2, and the held order goes to place 1, giving orders 2, 0, 1. Each filled place gets from[i]
    // = i, so the outer loop skips it later and no order is moved twice.
    for (qsizetype start = 0; start < qsizetype(from.size()); ++start) {
        if (from[size_t(start)] == start)
            continue;
        // The first move of the cycle overwrites this place, so its order has to be set aside
        // until the cycle closes.
        Order held = std::move(orders[start]);
        qsizetype to = start;
        while (from[size_t(to)] != start) {
            const qsizetype next = from[size_t(to)];
            orders[to] = std::move(orders[next]);
            from[size_t(to)] = to;
            to = next;
        }
        orders[to] = std::move(held);
        from[size_t(to)] = to;
    }
}

namespace {

// The part of a final price that is service charge, when the charge was added on top. With 25
// percent the share is 1 - 100 / 125 = 0.2, so a price of 125 holds 25 of service. A sum of 0
// gives a share of 0.
double serviceShareOf(double servicePercentSum)
{
    return 1 - 100 / (servicePercentSum + 100);
}

// Adds one loaded order to the summary. An order that is refunded or has no status adds nothing,
// not even to the count. addStoredSummary does the same sums on stored bytes, so a change to one
// belongs in the other as well.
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
        // The product's percent is taken out of its price in the same way as the service share: 2
        // pieces at 125 with 25 percent add 2 * 125 * 0.2 = 50.
        stats.totalSumm += line.amount * p.price * (1 - 100 / (p.percent + 100));
    }
    const bool hasPlace = o.place.isSet();
    // Only a place flagged percentNull is spared the service share; an order without any place
    // still adds it.
    if (!(hasPlace && (*o.place).percentNull))
        stats.percentsSumm += price * serviceShare;
    if (hasPlace && (*o.place).price)
        stats.placePriceSumm += *(*o.place).price;
}

// Every payment line of an order counts, also a second line of one name.
void addToPayments(QMap<QString, double>& sums, const OrderIsar& o)
{
    // An order without a status passes this test and its payments count, whereas addToSummary
    // leaves such an order out.
    if (o.status && *o.status == QLatin1String("refunded"))
        return;
    // Only the first line of each payment key in an order counts.
    QSet<QString> taken;
    for (const PercentIsar& line : o.paymentTypes) {
        // A line whose name is not among Transaction::values is ignored, so the result holds no
        // other keys.
        if (Transaction::values.contains(line.name) && !taken.contains(line.name)) {
            sums[line.name] += line.amount;
            taken.insert(line.name);
        }
    }
}

} // namespace

TodayOrderStats summarize(const QList<OrderIsar>& orders, double servicePercentSum)
{
    TodayOrderStats stats;
    // The share depends only on the percent sum, so it is worked out once for all orders.
    const double share = serviceShareOf(servicePercentSum);
    for (const OrderIsar& o : orders)
        addToSummary(stats, o, share);
    return stats;
}

// A key is in the result only when a counted order has a line of it; its sum may still be 0.
// Callers have to read a missing key as nothing paid.
QMap<QString, double> paymentSums(const QList<OrderIsar>& orders)
{
    QMap<QString, double> sums;
    for (const OrderIsar& o : orders)
        addToPayments(sums, o);
    return sums;
}

namespace {

// Slot offsets of the fields the statistics read, in the open file's
// layout.
struct StatsSlots {
    // All of these are plain numbers, so the struct can be copied into a worker and used there
    // without the database object it was built from.
    int status, price, place, products, paymentTypes;
    int placePercentNull, placePrice;
    int lineAmount, lineProduct;
    int productPrice, productPercent;
    int paymentName, paymentAmount;

    // Turns a property name into its slot in the open file. A name the schema does not know gives
    // -1, which numberAt reads as 0.
    static int slot(const IsarOffsets& offsets, const IsarSchemaBase& schema, const char* name)
    {
        const int id = schema.propertyId(QString::fromLatin1(name));
        return id < 0 ? -1 : offsets[size_t(id)];
    }

    // Looks up every slot once before a scan, so that the loop over the rows does no search by
    // name. The order's slots come from its own collection; those of the objects nested in it come
    // from the offset table, and each set is valid only for readers of its own type.
    StatsSlots(const IsarOffsets& own, const IsarOffsetTable& table)
    {
        const IsarSchemaBase& order = OrderIsar::schema();
        status = slot(own, order, "status");
        price = slot(own, order, "price");
        place = slot(own, order, "place");
        products = slot(own, order, "products");
        paymentTypes = slot(own, order, "paymentTypes");
        const IsarOffsets& placeOffsets = table.of(PlaceIsar::schema());
        placePercentNull = slot(placeOffsets, PlaceIsar::schema(), "percentNull");
        placePrice = slot(placeOffsets, PlaceIsar::schema(), "price");
        const IsarOffsets& lineOffsets = table.of(OrderItemIsar::schema());
        lineAmount = slot(lineOffsets, OrderItemIsar::schema(), "amount");
        lineProduct = slot(lineOffsets, OrderItemIsar::schema(), "product");
        const IsarOffsets& productOffsets = table.of(ProductIsar::schema());
        productPrice = slot(productOffsets, ProductIsar::schema(), "price");
        productPercent = slot(productOffsets, ProductIsar::schema(), "percent");
        const IsarOffsets& paymentOffsets = table.of(PercentIsar::schema());
        paymentName = slot(paymentOffsets, PercentIsar::schema(), "name");
        paymentAmount = slot(paymentOffsets, PercentIsar::schema(), "amount");
    }
};

// A missing slot and a null value both read as 0, matching addToSummary, which takes an unset
// price as 0.
inline double numberAt(const IsarObjectReader& r, int slot)
{
    if (slot < 0)
        return 0;
    return r.readDoubleOrNull(slot).value_or(0);
}

// The payment keys as stored UTF-8, matched against a line's name in place.
class PaymentKeys {
public:
    PaymentKeys()
    {
        // The keys keep the sequence of Transaction::values, because scanDays uses the index that
        // find() returns to get the key's text back from that list.
        for (const QString& key : Transaction::values)
            _utf8.push_back(key.toUtf8());
    }
    size_t size() const { return _utf8.size(); }
    // The key's index, or -1.
    int find(const IsarObjectReader::Span& name) const
    {
        // The keys are a few bytes long: compared here, without a call.
        for (size_t k = 0; k < _utf8.size(); ++k) {
            const QByteArray& key = _utf8[k];
            // Sizes must match first, otherwise a key that is merely the beginning of a longer
            // name would be taken for it.
            if (key.size() != name.size)
                continue;
            const char* bytes = key.constData();
            qint64 i = 0;
            while (i < name.size && bytes[i] == char(name.data[i]))
                ++i;
            if (i == name.size)
                return int(k);
        }
        return -1;
    }

private:
    std::vector<QByteArray> _utf8;
};

bool isRefundedStatus(const IsarObjectReader::Span& status)
{
    static constexpr char refunded[] = "refunded";
    // sizeof also counts the closing zero byte, which the stored text does not include, hence 9 -
    // 1 = 8 bytes to compare.
    return status.size == qint64(sizeof refunded - 1) && std::memcmp(status.data, refunded, sizeof refunded - 1) == 0;
}

// Adds one stored order that has a status and is not refunded to the
// summary, read from its stored bytes.
inline void addStoredSummary(TodayOrderStats& stats, const StatsSlots& at, const IsarObjectReader& order, double share)
{
    // The caller has already tested the status; this function would count a refunded order like
    // any other.
    const double price = numberAt(order, at.price);
    ++stats.count;
    stats.ordersSumm += price;
    order.forEachListElement(at.products, [&](qint64, const std::optional<IsarObjectReader::Span>& e) {
        // An empty list element, like a line without a product below, is passed over, and the
        // remaining lines still count.
        if (!e)
            return true;
        const IsarObjectReader line = order.nested(*e);
        const std::optional<IsarObjectReader> product = line.objectAt(at.lineProduct);
        if (!product)
            return true;
        const double percent = numberAt(*product, at.productPercent);
        stats.totalSumm += numberAt(line, at.lineAmount) * numberAt(*product, at.productPrice)
                           * (1 - 100 / (percent + 100));
        return true;
    });
    const std::optional<IsarObjectReader> place = order.objectAt(at.place);
    // No place and an unset flag both come out as false, so the service share is added in those
    // cases, as in addToSummary.
    const bool percentNull = place && place->readBoolOrNull(at.placePercentNull).value_or(false);
    if (!percentNull)
        stats.percentsSumm += price * share;
    if (place) {
        if (const std::optional<double> placePrice = place->readDoubleOrNull(at.placePrice))
            stats.placePriceSumm += *placePrice;
    }
}

} // namespace

// Walks the rows of the days once, on the calling thread, and fills the summary, the payments or
// both, as `what` asks; the part not asked for stays empty. The days are inclusive at both ends in
// the callers' use of one day as first and last. The results have to agree with summarize and
// paymentSums over the same orders.
DaysStats scanDays(Isar& isar, const DateTime& firstDay, const DateTime& lastDay, double servicePercentSum,
                   DaySums what)
{
    // The stored bytes are read in place: only the fields the sums need,
    // without making objects of them (a year holds a million orders).
    IsarCollection<OrderIsar> collection = isar.collection<OrderIsar>();
    IsarCollectionBase& base = collection.base();
    const StatsSlots at(base.offsets(), isar.offsetTable());
    // Built at the first call and shared by later ones, so the key list is converted to UTF-8 only
    // once.
    static const PaymentKeys keys;
    // One running sum per key, at the key's index.
    std::vector<double> paid(keys.size(), 0.0);
    quint64 used = 0; // one bit per key (there are 16)
    const bool summary = what != DaySums::Payments;
    const bool payments = what != DaySums::Summary;

    DaysStats out;
    TodayOrderStats& stats = out.summary;
    const double share = serviceShareOf(servicePercentSum);
    // In creation order: SQLite walks the date index once (the sums do not
    // care about the order).
    const IsarQueryPlan plan =
        OrderIsarQuery(collection).createdDateWithinDays(firstDay, lastDay).sortByCreatedDate().builder().plan();
    // Flattened: the reader's calls inline into this loop over every row.
    base.execute(plan, [&](qint64, const IsarObjectReader& order) __attribute__((flatten)) {
        const std::optional<IsarObjectReader::Span> status = order.stringBytes(at.status);
        const bool isRefunded = status && isRefundedStatus(*status);
        // Payments and summary have separate tests because an order without a status counts for
        // the first and not for the second.
        if (payments && !isRefunded) {
            // Only the first line of each payment key in an order counts.
            quint64 taken = 0;
            order.forEachListElement(at.paymentTypes, [&](qint64, const std::optional<IsarObjectReader::Span>& e) {
                if (!e)
                    return true;
                const IsarObjectReader payment = order.nested(*e);
                const std::optional<IsarObjectReader::Span> name = payment.stringBytes(at.paymentName);
                if (!name)
                    return true;
                const int k = keys.find(*name);
                if (k >= 0) {
                    // The key at index 3 has bit 8: the first such line sets it in `taken`, and a
                    // second one in the same order finds it set and adds nothing. The shift limits
                    // the key list to 64 entries.
                    const quint64 bit = quint64(1) << k;
                    if (!(taken & bit))
                        paid[size_t(k)] += numberAt(payment, at.paymentAmount);
                    taken |= bit;
                }
                return true;
            });
            // `taken` starts afresh with each order, while `used` gathers the keys seen in the
            // whole scan.
            used |= taken;
        }
        if (!summary || !status || isRefunded)
            return true;
        addStoredSummary(stats, at, order, share);
        return true;
    });
    for (size_t k = 0; k < keys.size(); ++k) {
        // The bit decides, not the amount, so a key whose payments add up to 0 is still reported,
        // as paymentSums does.
        if (used & (quint64(1) << k))
            out.payments.insert(Transaction::values[qsizetype(k)], paid[k]);
    }
    return out;
}

// Gives the same summary as scanDays for one day, but reads the rows on a worker. Slots, day
// bounds and share are worked out here first and captured by value, so the worker does not use the
// caller's Isar object.
QCoro::Task<TodayOrderStats> scanDaySummaryOffLoop(Isar& isar, DateTime day, double servicePercentSum)
{
    // An object database without a file (tests) has no second connection.
    if (isar.path().isEmpty())
        co_return scanDays(isar, day, day, servicePercentSum, DaySums::Summary).summary;
    IsarCollection<OrderIsar> collection = isar.collection<OrderIsar>();
    const StatsSlots at(collection.base().offsets(), isar.offsetTable());
    const DayRange range = dayRange(day, day);
    const double share = serviceShareOf(servicePercentSum);
    // Shared by the worker and this coroutine: the worker adds into it and returns an empty map,
    // which saves packing the figures into a message.
    auto stats = std::make_shared<TodayOrderStats>();
    Async::WorkerFn worker = [path = isar.path(), at, range, share, stats](const QVariantMap&) -> QVariantMap {
        OrderFileReader reader(path);
        reader.scan(range.lower, range.upper, [&](QLatin1String, const IsarObjectReader& order) {
            const std::optional<IsarObjectReader::Span> status = order.stringBytes(at.status);
            // The same test as in addToSummary: no status or refunded means the order is left out.
            if (status && !isRefundedStatus(*status))
                addStoredSummary(*stats, at, order, share);
        });
        return {};
    };
    // The figures may be read only after this await, because until then the worker is still
    // writing them.
    co_await Async::runWorker(std::move(worker), QVariantMap());
    co_return std::move(*stats);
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
    // Watching the cell ties this list to the login: when the current employee changes, the orders
    // are computed again for the new one.
    const Employee employee = ref.watch(currentEmployeeProvider);
    co_return co_await OrderDatabase().getEmployeeOrders(employee.id, std::nullopt, std::nullopt,
                                                         OrderStats::sortEmployeeOrders);
}

QCoro::Task<QList<Order>> computeEmployeeRangeOrders(Ref ref, OrderDateRange range)
{
    const Employee employee = ref.watch(currentEmployeeProvider);
    // A year of a waiter's orders is sorted by the worker that reads them,
    // not on the screen's loop.
    co_return co_await OrderDatabase().getEmployeeOrders(employee.id, range.start, range.end,
                                                         OrderStats::sortEmployeeOrders);
}

QCoro::Task<QList<Order>> computeDayOrders(Ref, DateTime day)
{
    // There is no await here, so the day is read and converted on the calling thread.
    co_return toOrders(OrderDatabase().getDayOrders(day));
}

QCoro::Task<QList<Order>> computeRangeOrders(Ref, OrderDateRange range)
{
    // Whole days from the first to the last, newest first. The query and the conversion run on the
    // calling thread.
    co_return toOrders(OrderIsarQuery(isar().collection<OrderIsar>())
                           .createdDateWithinDays(range.start, range.end)
                           .sortByCreatedDateDesc()
                           .findAll());
}

QCoro::Task<QList<OrderIsar>> computeTodayOrders(Ref)
{
    // The day is taken when the cell computes, so a value from before midnight keeps showing the
    // earlier day until the cell is computed again.
    co_return OrderDatabase().getDayOrders(DateTime::now());
}

QCoro::Task<qint64> computeOrderLength(Ref)
{
    // Counting every order ever stored reads the whole table, which grows
    // with the till's history (a second and more on years of orders out of
    // the page cache): a worker counts through its own connection.
    const QString path = isar().path();
    if (path.isEmpty())
        co_return isar().collection<OrderIsar>().count();
    // A named message: g++ 12 cannot take a braced list inside co_await.
    QVariantMap message;
    message.insert(QStringLiteral("path"), path);
    const QVariantMap counted = co_await Async::runWorker(countOrdersIsolate, std::move(message));
    // A reply without a "count" entry reads as 0.
    co_return counted.value(QStringLiteral("count")).toLongLong();
}

QCoro::Task<TodayOrderStats> computeTodayStats(Ref)
{
    // The percents are added before the share is taken: 10 and 5 give 15, a share of 1 - 100 /
    // 115, about 0.13, and not the sum of two separate shares.
    double percents = 0;
    const QList<Percent> servicePercents = co_await OrderPercentDatabase().get();
    for (const Percent& p : servicePercents)
        percents += p.percent;
    // Read off the event loop: today's rows are found through the
    // createdDate index by a connection of the worker's own.
    co_return co_await OrderStats::scanDaySummaryOffLoop(isar(), DateTime::now(), percents);
}

// Counts today's cancellations and today's orders with a discount, leaving out refunded ones. The
// branch without a file and the worker must apply the same conditions.
QCoro::Task<TodayDashboardCounts> computeTodayDashboardCounts(Ref)
{
    Isar& db = isar();
    const DateTime today = DateTime::now();
    if (db.path().isEmpty()) {
        // An object database without a file (tests) has no second connection.
        TodayDashboardCounts counts;
        counts.cancellations =
            OrderCancellationIsarQuery(db.collection<OrderCancellationIsar>()).createdDateWithinDays(today, today).count();
        for (const OrderIsar& o :
             OrderIsarQuery(db.collection<OrderIsar>()).createdDateWithinDays(today, today).discountAmountGreaterThan().findAll())
            counts.discounted += o.status.value_or(QString()) == QLatin1String("refunded") ? 0 : 1;
        co_return counts;
    }
    const DayRange range = dayRange(today, today);
    // The slots are looked up here on the open database, since the worker has only the file's path
    // and the schema-independent readers.
    const int orderDiscount = scanSlotOf(db.collection<OrderIsar>().base().offsets(), OrderIsar::schema(), "discountAmount");
    const int orderStatus = scanSlotOf(db.collection<OrderIsar>().base().offsets(), OrderIsar::schema(), "status");
    const int cancelledAt = scanSlotOf(db.collection<OrderCancellationIsar>().base().offsets(),
                                       OrderCancellationIsar::schema(), "createdDate");
    auto counts = std::make_shared<TodayDashboardCounts>();
    Async::WorkerFn worker = [path = db.path(), range, orderDiscount, orderStatus, cancelledAt,
                              counts](const QVariantMap&) -> QVariantMap {
        // The cancellations' createdDate index is a hash of the text: it
        // finds one date, not a day, so the day is told apart in the rows'
        // stored bytes, here rather than on the event loop.
        const QByteArray lower = range.lower.toUtf8();
        const QByteArray upper = range.upper.toUtf8();
        // These views point into `lower` and `upper`, which must therefore live until the
        // cancellation scan is done.
        const std::string_view from(lower.constData(), size_t(lower.size()));
        const std::string_view to(upper.constData(), size_t(upper.size()));
        ObjectFileReader(path, QByteArrayLiteral("c_OrderCancellationIsar"), QByteArrayLiteral("x_createdDate"))
            .scanEvery([&](qint64, const IsarObjectReader& row) {
                if (scanTextWithin(row, cancelledAt, from, to))
                    ++counts->cancellations;
            });
        OrderFileReader(path).scan(range.lower, range.upper, [&](QLatin1String, const IsarObjectReader& order) {
            const std::optional<double> discount =
                orderDiscount < 0 ? std::nullopt : order.readDoubleOrNull(orderDiscount);
            // A discount has to exceed the query builder's default tolerance, so a null, zero or
            // negligible amount does not count as one.
            if (!discount || std::isnan(*discount) || !(*discount > IsarFilterBuilder::defaultEpsilon))
                return;
            const std::optional<IsarObjectReader::Span> status = order.stringBytes(orderStatus);
            // An order without a status counts as discounted, just as in the branch above, where
            // an empty status differs from "refunded".
            if (!(status && OrderStats::isRefundedStatus(*status)))
                ++counts->discounted;
        });
        return {};
    };
    co_await Async::runWorker(std::move(worker), QVariantMap());
    co_return std::move(*counts);
}

QCoro::Task<QMap<QString, double>> computeDayPayments(Ref, DateTime day)
{
    // The percent sum is 0 because only the summary uses it, and the summary is not asked for.
    co_return OrderStats::scanDays(isar(), day, day, 0, OrderStats::DaySums::Payments).payments;
}

// Workers are handed a QVariantMap, so each order travels as its JSON form. The conversion runs on
// the calling thread and grows with the list.
QVariantList orderMaps(const QList<Order>& orders)
{
    QVariantList out;
    out.reserve(orders.size());
    for (const Order& o : orders)
        out.append(json::toVariant(o.toJson()));
    return out;
}

QCoro::Task<QVariantMap> computeProductOrderTotals(Ref, ProductOrderFilter filter)
{
    QVariantMap input;
    input.insert(QStringLiteral("day"), filter.day.toIso8601());
    input.insert(QStringLiteral("orders"), orderMaps(filter.orders));
    input.insert(QStringLiteral("currentEmployee"), json::toVariant(filter.employee.toJson()));
    // The label is looked up before the worker starts and sent along as plain text.
    input.insert(QStringLiteral("othersName"), appText(QStringLiteral("others")));
    co_return co_await Async::runWorker(calculateProductOrderIsolate, std::move(input));
}

QCoro::Task<QVariantMap> computeCategoryOrders(Ref, ProductOrderFilter filter)
{
    QVariantMap input;
    input.insert(QStringLiteral("day"), filter.day.toIso8601());
    input.insert(QStringLiteral("orders"), orderMaps(filter.orders));
    input.insert(QStringLiteral("othersName"), appText(QStringLiteral("others")));
    // Without a range both entries are absent from the message, and only the day is sent.
    if (filter.range) {
        input.insert(QStringLiteral("rangeStart"), filter.range->start.toLocal().startOfDay().toIso8601());
        // The end is moved to the start of the following local day, so a range of 3 to 5 March is
        // sent as 3 March 00:00 to 6 March 00:00 and takes in the whole last day.
        input.insert(QStringLiteral("rangeEnd"), filter.range->end.toLocal().startOfNextDay().toIso8601());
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
const FutureProvider<TodayDashboardCounts> todayDashboardCountsProvider{
    QStringLiteral("todayDashboardCountsProvider"), computeTodayDashboardCounts, ProviderLifetime::AutoDispose};
const FutureProviderFamily<QMap<QString, double>, DateTime> dayPaymentsProvider{
    QStringLiteral("dayPaymentsProvider"), computeDayPayments};
// The filter is the key of this cell and the next: a filter with a changed updatedDate or status
// in its orders is a new key and gets its own result.
const FutureProviderFamily<QVariantMap, ProductOrderFilter> productOrdersProvider{
    QStringLiteral("productOrdersProvider"), computeProductOrderTotals};
const FutureProviderFamily<QVariantMap, ProductOrderFilter> categoryOrdersProvider{
    QStringLiteral("categoryOrdersProvider"), computeCategoryOrders};
