/*
 * Works out figures over the orders of a period, either from decoded orders or straight from the
 * order file. orderFiguresOf and scannedFigures reduce an order to the same OrderFigures, and
 * addOrderFigures alone decides how these enter a RangeStats, so the two ways share their
 * arithmetic. For the file scans, OrderFileLayout::of and addTo first put the path and field slots
 * into the message, from which ScanMessage takes them in the worker. Further scans count orders or
 * sum them by day, and readEmployeeOrders brings back one employee's orders decoded.
 */
#include "core/isolate/time_range_filter.h"

#include "core/isolate/order_file_reader.h"

#include "core/database/object_db/isar.h"
#include "core/isolate/order_file_reader.h"
#include "core/model/order_models/order.h"
#include "core/utils/async.h"
#include "core/utils/json.h"

#include <QMap>
#include <QVariantList>

#include <memory>


namespace SalesFormulas {

// Takes percent as a markup on the cost and returns the markup contained in the sales price. With
// amount 2, price 100 and percent 25 the cost is 80 apiece, so the result is 200 * (1 - 100 / 125)
// = 40. A percent of 0 gives 0; -100 must not be passed, as the divisor would be zero.
double productMargin(double amount, double price, double percent)
{
    return amount * price * (1 - 100 / (percent + 100));
}

// The price already includes the service, so its share is taken out of it rather than put on top:
// 110 at 10 percent holds 10, not 11. Several percentages count as one rate, their sum.
double servicePart(double price, double servicePercentSum, bool percentNull)
{
    if (percentNull || servicePercentSum <= 0)
        return 0;
    return price * (1 - 100 / (servicePercentSum + 100));
}

// Returns the fee contained in the price: 102 at 2 percent is 102 - 102 / 1.02 = 2. A missing
// percent counts as 0 and gives 0.
double feePart(double price, std::optional<double> feePercent)
{
    const double fee = feePercent.value_or(0);
    return price - price / (1 + fee / 100);
}

double vatContained(double amount, double vatPercent)
{
    // Written as a negated comparison so that NaN ends here too, since NaN > 0 is false. Otherwise
    // 112 at 12 percent gives 112 * 12 / 112 = 12.
    if (!(vatPercent > 0))
        return 0;
    return amount * vatPercent / (vatPercent + 100);
}

} // namespace SalesFormulas

namespace {

// Keys of the running totals, in the order of RangeStats.
const char* const kRangeTotalKeys[] = {"ordersSumm",           "totalSumm",           "percentsSumm",
                                       "placePrice",           "fiscalOrdersCount",   "fiscalOrdersSumm",
                                       "nonFiscalOrdersCount", "nonFiscalOrdersSumm", "totalVatSumm"};

// Returns a pointer into s, so the same lookup serves toMap for reading and fromMap for writing.
// The position ties a field to its key in kRangeTotalKeys, so a new total has to go into both
// arrays at the same place and raise the bound of both loops. The index must be 0 to 8.
double* rangeTotalField(RangeStats& s, int i)
{
    double* fields[] = {&s.ordersSumm,         &s.totalSumm,           &s.percentsSumm,
                        &s.placePrice,         &s.fiscalOrdersCount,   &s.fiscalOrdersSumm,
                        &s.nonFiscalOrdersCount, &s.nonFiscalOrdersSumm, &s.totalVatSumm};
    return fields[i];
}

double servicePercentSumOf(const QVariantList& items)
{
    double sum = 0;
    for (const QVariant& item : items) {
        // Entries that are not maps are skipped and a map without a percent adds 0, so 10, an
        // empty map and 5 sum up to 15.
        if (item.typeId() == QMetaType::QVariantMap)
            sum += item.toMap().value(QStringLiteral("percent"), 0.0).toDouble();
    }
    return sum;
}

} // namespace

QVariantMap RangeStats::toMap() const
{
    QVariantMap m;
    // rangeTotalField wants an object it may change, which a const method does not have, so the
    // values are read from a copy.
    RangeStats copy = *this;
    for (int i = 0; i < 9; ++i)
        m.insert(QString::fromLatin1(kRangeTotalKeys[i]), *rangeTotalField(copy, i));
    m.insert(QStringLiteral("ordersCount"), ordersCount);
    m.insert(QStringLiteral("refundedCount"), refundedCount);
    m.insert(QStringLiteral("refundedSumm"), refundedSumm);
    return m;
}

// Undoes toMap. A missing key reads as 0, so a map without totals gives a fresh start.
RangeStats RangeStats::fromMap(const QVariantMap& map)
{
    RangeStats s;
    for (int i = 0; i < 9; ++i)
        *rangeTotalField(s, i) = map.value(QString::fromLatin1(kRangeTotalKeys[i]), 0.0).toDouble();
    s.ordersCount = map.value(QStringLiteral("ordersCount"), 0).toLongLong();
    s.refundedCount = map.value(QStringLiteral("refundedCount"), 0.0).toDouble();
    s.refundedSumm = map.value(QStringLiteral("refundedSumm"), 0.0).toDouble();
    return s;
}

// Reduces a decoded order to the figures the totals need. scannedFigures does the same from stored
// bytes, so a rule changed in one must be changed in the other, or the same order would count
// differently.
OrderFigures orderFiguresOf(const Order& order)
{
    OrderFigures f;
    f.price = order.price;
    for (const OrderItem& line : order.products)
        f.productMargin += SalesFormulas::productMargin(line.amount, line.product.price, line.product.percent);
    f.percentNull = order.place.percentNull;
    // A price of 0 is treated like no price and leaves placePrice unset.
    if (order.place.price && *order.place.price != 0)
        f.placePrice = order.place.price;
    // An empty sign counts as no sign. A missing status is read as an empty text and thus as not
    // refunded.
    f.fiscal = order.fiscalSign && !order.fiscalSign->isEmpty();
    f.refunded = order.status.value_or(QString()) == QLatin1String("refunded");
    return f;
}

void addOrderFigures(RangeStats& stats, const OrderFigures& order, double servicePercentSum, double vatPercent,
                     bool refundedApart)
{
    // A refunded order set apart touches only the two refunded totals and leaves before the rest.
    // Without refundedApart it counts like any other order and the refunded totals stay as they
    // were.
    if (refundedApart && order.refunded) {
        stats.refundedCount += 1;
        stats.refundedSumm += order.price;
        return;
    }
    ++stats.ordersCount;
    stats.ordersSumm += order.price;
    stats.totalSumm += order.productMargin;
    stats.percentsSumm += SalesFormulas::servicePart(order.price, servicePercentSum, order.percentNull);
    if (order.placePrice)
        stats.placePrice += *order.placePrice;
    // An order that gets here enters exactly one branch, so from zero the fiscal and non-fiscal
    // counts add up to ordersCount. VAT is taken from fiscal orders alone: one of 112 at 12
    // percent adds 112 to fiscalOrdersSumm and 12 to totalVatSumm.
    if (order.fiscal) {
        stats.fiscalOrdersCount += 1;
        stats.fiscalOrdersSumm += order.price;
        stats.totalVatSumm += SalesFormulas::vatContained(order.price, vatPercent);
    } else {
        stats.nonFiscalOrdersCount += 1;
        stats.nonFiscalOrdersSumm += order.price;
    }
}

QVariantMap calculateRangeStatsIsolate(const QVariantMap& message)
{
    // The starting totals are read from the message itself, under the keys that toMap writes.
    // Orders can therefore be handled in batches, by putting the answer for one batch into the
    // message of the next.
    RangeStats stats = RangeStats::fromMap(message);
    const double vat = message.value(QStringLiteral("vatValue"), 12.0).toDouble();
    const double s = servicePercentSumOf(message.value(QStringLiteral("percentItems")).toList());
    for (const QVariant& item : message.value(QStringLiteral("orders")).toList()) {
        // An exception from decoding is not caught here, so a batch gives complete totals or none.
        const Order order = Order::fromJson(json::fromVariant(item));
        // Passing false keeps refunded orders within the general totals, whereas
        // scanRangeStatsIsolate sets them apart unless its message says otherwise.
        addOrderFigures(stats, orderFiguresOf(order), s, vat, false);
    }
    return stats.toMap();
}

// ---- reading the order file directly --------------------------------------------------

namespace {

// Slots of the fields read from an order and its nested objects, -1 where none is known. toMap and
// fromMap both go through each(), so a field left out there would reach the worker as -1.
struct ScanSlots {
    int status = -1, price = -1, place = -1, products = -1, fiscalSign = -1, employee = -1;
    int placePercentNull = -1, placePrice = -1;
    int lineAmount = -1, lineProduct = -1;
    int productPrice = -1, productPercent = -1;
    int employeeId = -1, employeeRoleName = -1;

    template <typename F>
    void each(F&& f)
    {
        f("status", status), f("price", price), f("place", place), f("products", products);
        f("fiscalSign", fiscalSign), f("employee", employee), f("placePercentNull", placePercentNull);
        f("placePrice", placePrice), f("lineAmount", lineAmount), f("lineProduct", lineProduct);
        f("productPrice", productPrice), f("productPercent", productPercent), f("employeeId", employeeId);
        f("employeeRoleName", employeeRoleName);
    }
    QVariantMap toMap()
    {
        QVariantMap m;
        each([&](const char* name, int& v) { m.insert(QString::fromLatin1(name), v); });
        return m;
    }
    static ScanSlots fromMap(const QVariantMap& m)
    {
        ScanSlots s;
        s.each([&](const char* name, int& v) { v = m.value(QString::fromLatin1(name), -1).toInt(); });
        return s;
    }
};

// Reads the figures of orderFiguresOf field by field, without decoding the order.
OrderFigures scannedFigures(const ScanSlots& at, const IsarObjectReader& order)
{
    OrderFigures f;
    f.price = scanNumber(order, at.price);
    f.refunded = scanText(order, at.status) == QLatin1String("refunded");
    f.fiscal = !scanText(order, at.fiscalSign).isEmpty();
    if (at.products >= 0) {
        order.forEachListElement(at.products, [&](qint64, const std::optional<IsarObjectReader::Span>& e) {
            // A null list element or a line without a product object adds no margin; the remaining
            // lines are still read.
            if (!e)
                return true;
            const IsarObjectReader line = order.nested(*e);
            const std::optional<IsarObjectReader> product = line.objectAt(at.lineProduct);
            if (product)
                f.productMargin += SalesFormulas::productMargin(scanNumber(line, at.lineAmount),
                                                                scanNumber(*product, at.productPrice),
                                                                scanNumber(*product, at.productPercent));
            return true;
        });
    }
    if (at.place >= 0) {
        if (const std::optional<IsarObjectReader> place = order.objectAt(at.place)) {
            // A null flag or an unknown slot counts as false, so the service share is still worked
            // out for the order.
            f.percentNull = at.placePercentNull >= 0 && place->readBoolOrNull(at.placePercentNull).value_or(false);
            if (at.placePrice >= 0) {
                // Null and 0 both leave placePrice unset, in step with orderFiguresOf.
                const std::optional<double> p = place->readDoubleOrNull(at.placePrice);
                if (p && *p != 0)
                    f.placePrice = p;
            }
        }
    }
    return f;
}

// Unpacks the keys shared by the scans that read fields. Missing ones become empty texts and slots
// of -1; what only one worker needs, such as employeeId, that worker reads from the message
// itself.
struct ScanMessage {
    QString path;
    ScanSlots at;
    QString from;
    QString to;

    explicit ScanMessage(const QVariantMap& m)
        : path(m.value(QStringLiteral("path")).toString())
        , at(ScanSlots::fromMap(m.value(QStringLiteral("slots")).toMap()))
        , from(m.value(QStringLiteral("from")).toString())
        , to(m.value(QStringLiteral("to")).toString())
    {
    }
};

} // namespace

// The result is a path and a map of numbers with no tie to isar, so it can travel to a worker
// inside a message.
OrderFileLayout OrderFileLayout::of(Isar& isar)
{
    IsarCollection<OrderIsar> collection = isar.collection<OrderIsar>();
    const IsarOffsets& own = collection.base().offsets();
    const IsarOffsetTable& table = isar.offsetTable();
    ScanSlots s;
    const IsarSchemaBase& order = OrderIsar::schema();
    s.status = scanSlotOf(own, order, "status");
    s.price = scanSlotOf(own, order, "price");
    s.place = scanSlotOf(own, order, "place");
    s.products = scanSlotOf(own, order, "products");
    s.fiscalSign = scanSlotOf(own, order, "fiscalSign");
    s.employee = scanSlotOf(own, order, "employee");
    s.placePercentNull = scanSlotOf(table.of(PlaceIsar::schema()), PlaceIsar::schema(), "percentNull");
    s.placePrice = scanSlotOf(table.of(PlaceIsar::schema()), PlaceIsar::schema(), "price");
    s.lineAmount = scanSlotOf(table.of(OrderItemIsar::schema()), OrderItemIsar::schema(), "amount");
    s.lineProduct = scanSlotOf(table.of(OrderItemIsar::schema()), OrderItemIsar::schema(), "product");
    s.productPrice = scanSlotOf(table.of(ProductIsar::schema()), ProductIsar::schema(), "price");
    s.productPercent = scanSlotOf(table.of(ProductIsar::schema()), ProductIsar::schema(), "percent");
    s.employeeId = scanSlotOf(table.of(EmployeeIsar::schema()), EmployeeIsar::schema(), "id");
    s.employeeRoleName = scanSlotOf(table.of(EmployeeIsar::schema()), EmployeeIsar::schema(), "roleName");
    return OrderFileLayout{isar.path(), s.toMap()};
}

void OrderFileLayout::addTo(QVariantMap& message) const
{
    message.insert(QStringLiteral("path"), path);
    message.insert(QStringLiteral("slots"), slots);
}

QVariantMap scanRangeStatsIsolate(const QVariantMap& message)
{
    const ScanMessage m(message);
    // Expects the service percentages already summed, unlike calculateRangeStatsIsolate, which
    // sums "percentItems" itself. The totals start from zero here, whatever the message holds.
    const double s = message.value(QStringLiteral("servicePercentSum"), 0.0).toDouble();
    const double vat = message.value(QStringLiteral("vatValue"), 12.0).toDouble();
    const bool apart = message.value(QStringLiteral("refundedApart"), true).toBool();
    RangeStats stats;
    OrderFileReader reader(m.path);
    reader.scan(m.from, m.to, [&](QLatin1String, const IsarObjectReader& order) {
        addOrderFigures(stats, scannedFigures(m.at, order), s, vat, apart);
    });
    return stats.toMap();
}

// Reads only "path" from the message; slots and period have no bearing on the count.
QVariantMap countOrdersIsolate(const QVariantMap& message)
{
    OrderFileReader reader(message.value(QStringLiteral("path")).toString());
    return QVariantMap{{QStringLiteral("count"), reader.count()}};
}

QVariantMap scanDaySalesIsolate(const QVariantMap& message)
{
    const ScanMessage m(message);
    QVariantMap days;
    QMap<QString, double> sums;
    OrderFileReader reader(m.path);
    reader.scan(m.from, m.to, [&](QLatin1String created, const IsarObjectReader& order) {
        // The first ten characters of an ISO-8601 text are its year, month and day, so orders of
        // one day share a key whatever their time. A key met for the first time starts at 0.
        sums[QString(created.left(10))] += scanNumber(order, m.at.price);
    });
    for (auto it = sums.cbegin(); it != sums.cend(); ++it)
        days.insert(it.key(), it.value());
    return days;
}

QVariantMap scanEmployeeDaysIsolate(const QVariantMap& message)
{
    const ScanMessage m(message);
    const QString employeeId = message.value(QStringLiteral("employeeId")).toString();
    const bool byAdminRole = message.value(QStringLiteral("byAdminRole")).toBool();
    const bool everyOrder = message.value(QStringLiteral("everyOrder")).toBool();
    struct Day {
        qint64 count = 0;
        double sum = 0;
    };
    QMap<QString, Day> days; // keys sort as texts: oldest day first
    // Points into days. Inserting other keys does not move the entries of a QMap, and the map is
    // not copied during the scan, so the pointer stays valid.
    Day* current = nullptr;
    QByteArray currentKey;
    OrderFileReader reader(m.path);
    reader.scan(m.from, m.to, [&](QLatin1String created, const IsarObjectReader& order) {
        // With everyOrder the filter is passed by, so orders without an employee count as well.
        // Otherwise they are left out, and byAdminRole decides whether the role or the id is
        // compared; with the role, employeeId plays no part.
        if (!everyOrder) {
            const std::optional<IsarObjectReader> employee =
                m.at.employee >= 0 ? order.objectAt(m.at.employee) : std::nullopt;
            if (!employee)
                return;
            const bool counts = byAdminRole
                                    ? scanText(*employee, m.at.employeeRoleName).toLower() == QLatin1String("admin")
                                    : scanText(*employee, m.at.employeeId) == employeeId;
            if (!counts)
                return;
        }
        // Rows come in date order: look the day up only when it changes.
        const QLatin1String day = created.left(10);
        if (!current || day != QLatin1String(currentKey)) {
            // day is only a view of the text handed to the callback, so its bytes are copied to be
            // compared with a later order. Should a day come up again after another one, the
            // lookup finds its old entry and the sums still hold.
            currentKey = day.data() ? QByteArray(day.data(), day.size()) : QByteArray();
            current = &days[QString::fromLatin1(currentKey)];
        }
        ++current->count;
        current->sum += scanNumber(order, m.at.price);
    });
    QVariantList rows;
    for (auto it = days.cbegin(); it != days.cend(); ++it)
        rows.append(QVariantMap{{QStringLiteral("date"), it.key()},
                                {QStringLiteral("count"), it.value().count},
                                {QStringLiteral("sum"), it.value().sum}});
    return {{QStringLiteral("days"), rows}};
}

namespace {

// Runs in the worker on copies of the offsets, which must belong to the file named by the
// message's path, as deserialize finds the fields of the order and its nested objects through
// them.
QList<Order> employeeOrdersWorker(const QVariantMap& message, const IsarOffsets& own, const IsarOffsetTable& table,
                                  const std::function<void(QList<Order>&)>& arrange)
{
    const ScanMessage m(message);
    const QString employeeId = message.value(QStringLiteral("employeeId")).toString();
    const IsarSchema<OrderIsar>& schema = OrderIsar::schema();
    QList<Order> out;
    OrderFileReader reader(m.path);
    // scanKeyed is used because deserialize needs the key besides the stored object.
    reader.scanKeyed(m.from, m.to, [&](qint64 key, const IsarObjectReader& order) {
        // Only the employee's own orders are decoded whole.
        const std::optional<IsarObjectReader> employee =
            m.at.employee >= 0 ? order.objectAt(m.at.employee) : std::nullopt;
        if (!employee || scanText(*employee, m.at.employeeId) != employeeId)
            return;
        out.append(Order::fromIsar(schema.deserialize(key, order, own, table)));
    });
    // The callback runs here in the worker, before the list is handed over, so it must not touch
    // anything bound to the caller's thread. It may be empty.
    if (arrange)
        arrange(out);
    return out;
}

} // namespace

// isar is a reference and is used only before the co_await. The other arguments are taken by
// value, so they live on in the coroutine while it is suspended.
QCoro::Task<QList<Order>> readEmployeeOrders(Isar& isar, QString employeeId, QString from, QString toIncluded,
                                             std::function<void(QList<Order>&)> arrange)
{
    QVariantMap message;
    OrderFileLayout::of(isar).addTo(message);
    message.insert(QStringLiteral("from"), from);
    // The worker's upper bound is left out: a text that equals the last
    // bound sorts before the bound with one more (lowest) character.
    message.insert(QStringLiteral("to"), toIncluded + QChar(1));
    message.insert(QStringLiteral("employeeId"), employeeId);
    // The layout of this open file, copied: the worker never touches the
    // database object itself.
    // (Named, not a temporary of the awaited call: GCC 12 destroys such a
    // temporary twice.)
    // The list comes back through a slot of its own, not in the worker's
    // answer: the finished worker's answer is kept until the loop drops it
    // later, and with it the last copy of the list would be freed there.
    auto found = std::make_shared<QList<Order>>();
    Async::WorkerFn worker = [own = isar.collection<OrderIsar>().base().offsets(), table = isar.offsetTable(),
                              arrange = std::move(arrange), found](const QVariantMap& m) {
        *found = employeeOrdersWorker(m, own, table, arrange);
        return QVariantMap();
    };
    co_await Async::runWorker(std::move(worker), message);
    // The worker's closure may still share the slot, so the list is moved out: what stays behind
    // there is empty, and the orders belong to the caller alone.
    co_return std::move(*found);
}
