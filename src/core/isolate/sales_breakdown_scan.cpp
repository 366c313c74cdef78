/*
 * Sums sales per product, category and place in a single pass over the stored orders, picking
 * single fields out of the raw objects. SalesScanLayout::of looks up the field slots through the
 * open database, and addTo puts them with the file path into the message, which has to happen
 * before a worker is started. The worker unpacks them into a BreakdownMessage and gives
 * OrderFileReader a callback that gathers totals in containers local to the call. These are turned
 * into plain maps and lists once the scan is over.
 */
#include "core/isolate/sales_breakdown_scan.h"

#include "core/database/object_db/isar.h"
#include "core/isolate/order_file_reader.h"
#include "core/model/order_models/order.h"

#include <QHash>
#include <QVariantList>

#include <algorithm>

namespace {

// Slots of the fields in an order and its nested objects, -1 where none is known.
// SalesScanLayout::of fills them and writes them out through each(), and BreakdownMessage reads
// them back the same way. A new field therefore needs its line in each(), or it stays -1 in the
// worker.
struct BreakdownSlots {
    int price = -1, place = -1, products = -1;
    int lineAmount = -1, lineProduct = -1;
    int productId = -1, productName = -1, productPrice = -1, productMeasure = -1, productCategory = -1;
    int categoryId = -1, categoryName = -1;
    int placeId = -1, placeName = -1, placeFather = -1;

    // Hands out the members by reference, so one list of names serves for reading as well as for
    // writing the slots. The names are the map keys and have to be distinct.
    template <typename F>
    void each(F&& f)
    {
        f("price", price), f("place", place), f("products", products), f("lineAmount", lineAmount);
        f("lineProduct", lineProduct), f("productId", productId), f("productName", productName);
        f("productPrice", productPrice), f("productMeasure", productMeasure), f("productCategory", productCategory);
        f("categoryId", categoryId), f("categoryName", categoryName), f("placeId", placeId);
        f("placeName", placeName), f("placeFather", placeFather);
    }
};

struct BreakdownMessage {
    QString path;
    BreakdownSlots at;
    QString from;
    QString to;

    explicit BreakdownMessage(const QVariantMap& m)
        : path(m.value(QStringLiteral("path")).toString())
        , from(m.value(QStringLiteral("from")).toString())
        , to(m.value(QStringLiteral("to")).toString())
    {
        const QVariantMap slotMap = m.value(QStringLiteral("slots")).toMap();
        // A name missing from the map gives -1, the same as a slot that was never set.
        at.each([&](const char* name, int& v) { v = slotMap.value(QString::fromLatin1(name), -1).toInt(); });
    }
};

// Calls visit(line, product) for every line of an order that has a product
// snapshot.
template <typename F>
void forEachSoldLine(const BreakdownSlots& at, const IsarObjectReader& order, F&& visit)
{
    // Without a slot for the products there is no list to open, so the order counts as having no
    // lines.
    if (at.products < 0)
        return;
    order.forEachListElement(at.products, [&](qint64, const std::optional<IsarObjectReader::Span>& e) {
        if (!e)
            return true;
        const IsarObjectReader line = order.nested(*e);
        if (const std::optional<IsarObjectReader> product = line.objectAt(at.lineProduct))
            visit(line, *product);
        return true;
    });
}

// The stored bytes of a text, not copied: valid while the object is. Keys
// are looked up by them and copied only when first kept, so a year of lines
// decodes no text it has met before.
QByteArray rawBreakdownText(const IsarObjectReader& r, int slot)
{
    // An unknown slot and a null text both come back as an empty array, so callers see one and the
    // same empty key for the two.
    if (slot < 0)
        return {};
    const std::optional<IsarObjectReader::Span> b = r.stringBytes(slot);
    return b ? QByteArray::fromRawData(reinterpret_cast<const char*>(b->data), qsizetype(b->size)) : QByteArray();
}

// Copying a QByteArray made by fromRawData shares the pointer to the foreign bytes. Building a new
// array from pointer and size copies them, so that a key kept in a hash outlives the order it was
// read from.
QByteArray ownedBreakdownKey(const QByteArray& raw)
{
    return QByteArray(raw.constData(), raw.size());
}

} // namespace

SalesScanLayout SalesScanLayout::of(Isar& isar)
{
    // The order's own offsets come from its collection, those of the objects nested in it from the
    // offset table by schema. The slots of a nested object are valid only for readers of that kind
    // of object.
    const IsarOffsets& own = isar.collection<OrderIsar>().base().offsets();
    const IsarOffsetTable& table = isar.offsetTable();
    const IsarOffsets& line = table.of(OrderItemIsar::schema());
    const IsarOffsets& product = table.of(ProductIsar::schema());
    const IsarOffsets& category = table.of(CategoryIsar::schema());
    const IsarOffsets& place = table.of(PlaceIsar::schema());
    BreakdownSlots s;
    s.price = scanSlotOf(own, OrderIsar::schema(), "price");
    s.place = scanSlotOf(own, OrderIsar::schema(), "place");
    s.products = scanSlotOf(own, OrderIsar::schema(), "products");
    s.lineAmount = scanSlotOf(line, OrderItemIsar::schema(), "amount");
    s.lineProduct = scanSlotOf(line, OrderItemIsar::schema(), "product");
    s.productId = scanSlotOf(product, ProductIsar::schema(), "id");
    s.productName = scanSlotOf(product, ProductIsar::schema(), "name");
    s.productPrice = scanSlotOf(product, ProductIsar::schema(), "price");
    s.productMeasure = scanSlotOf(product, ProductIsar::schema(), "measure");
    s.productCategory = scanSlotOf(product, ProductIsar::schema(), "category");
    s.categoryId = scanSlotOf(category, CategoryIsar::schema(), "id");
    s.categoryName = scanSlotOf(category, CategoryIsar::schema(), "name");
    s.placeId = scanSlotOf(place, PlaceIsar::schema(), "id");
    s.placeName = scanSlotOf(place, PlaceIsar::schema(), "name");
    s.placeFather = scanSlotOf(place, PlaceIsar::schema(), "father");
    QVariantMap slots;
    s.each([&](const char* name, int& v) { slots.insert(QString::fromLatin1(name), v); });
    return SalesScanLayout{isar.path(), slots};
}

// Writes the two keys that BreakdownMessage reads besides "from" and "to", which the caller has to
// add itself.
void SalesScanLayout::addTo(QVariantMap& message) const
{
    message.insert(QStringLiteral("path"), path);
    message.insert(QStringLiteral("slots"), slots);
}

QVariantMap scanProductSalesIsolate(const QVariantMap& message)
{
    const BreakdownMessage m(message);
    struct Sold {
        double amount = 0;
        qint64 count = 0;
        // Number of the last order counted for this product; -1 fits no order, as the numbering
        // starts at 0.
        qint64 lastOrder = -1;
    };
    QHash<QByteArray, Sold> sold;
    qint64 ordersCount = 0;
    double ordersTotal = 0;
    OrderFileReader reader(m.path);
    reader.scan(m.from, m.to, [&](QLatin1String, const IsarObjectReader& order) {
        // Count and total are raised before the lines are looked at, so an order without usable
        // lines is still part of ordersCount and ordersTotal.
        const qint64 n = ordersCount++;
        ordersTotal += scanNumber(order, m.at.price);
        forEachSoldLine(m.at, order, [&](const IsarObjectReader& line, const IsarObjectReader& product) {
            const QByteArray id = rawBreakdownText(product, m.at.productId);
            if (id.isEmpty())
                return;
            auto found = sold.find(id);
            if (found == sold.end())
                found = sold.insert(ownedBreakdownKey(id), Sold{});
            Sold& s = *found;
            s.amount += scanNumber(line, m.at.lineAmount);
            // Counts an order once however many of its lines hold the product. If order 7 has
            // lines of 2 and 3, the first sets lastOrder to 7 and count to 1, and the second only
            // brings amount to 5.
            if (s.lastOrder != n) {
                s.lastOrder = n;
                ++s.count;
            }
        });
    });
    QVariantMap products;
    for (auto it = sold.cbegin(); it != sold.cend(); ++it)
        products.insert(QString::fromUtf8(it.key()), QVariantMap{{QStringLiteral("amount"), it.value().amount},
                                              {QStringLiteral("count"), it.value().count}});
    return {{QStringLiteral("products"), products},
            {QStringLiteral("ordersCount"), ordersCount},
            {QStringLiteral("ordersTotal"), ordersTotal}};
}

// Categories and their products sit in lists, which keep the order first met, while hashes beside
// them lead from an id to its position in the list. A name, price or measure is read only when its
// row is created; later lines add nothing but their amount.
QVariantMap scanCategorySalesIsolate(const QVariantMap& message)
{
    const BreakdownMessage m(message);
    const QString othersName = message.value(QStringLiteral("othersName")).toString();
    struct ProductSold {
        QString id, name, measure;
        double price = 0;
        double amount = 0;
    };
    struct CategorySold {
        QString id, name;
        QList<ProductSold> products;
        QHash<QByteArray, qsizetype> index;
    };
    QList<CategorySold> categories;
    QHash<QByteArray, qsizetype> categoryIndex;
    OrderFileReader reader(m.path);
    // The closing argument true makes this walk run newest first, unlike the other scans here. As
    // the first line met fills in a product's row, turning the walk round would give the oldest
    // name and price instead.
    reader.scan(
        m.from, m.to,
        [&](QLatin1String, const IsarObjectReader& order) {
            forEachSoldLine(m.at, order, [&](const IsarObjectReader& line, const IsarObjectReader& product) {
                const std::optional<IsarObjectReader> category = product.objectAt(m.at.productCategory);
                static const QByteArray others("others");
                // Only a product without a category object goes to "others". A category object
                // with a null id gives an empty key and so a group of its own.
                const QByteArray key = category ? rawBreakdownText(*category, m.at.categoryId) : others;
                qsizetype c = categoryIndex.value(key, -1);
                if (c < 0) {
                    // The size before the append is the position the new group will get. Nothing
                    // is removed from or sorted in this list, so the positions kept in the hash
                    // stay right.
                    c = categories.size();
                    categoryIndex.insert(ownedBreakdownKey(key), c);
                    categories.append({QString::fromUtf8(key),
                                       category ? scanText(*category, m.at.categoryName) : othersName, {}, {}});
                }
                // The reference is taken after the append, which may move the elements, and the
                // list does not grow again while this line is handled.
                CategorySold& group = categories[c];
                const QByteArray id = rawBreakdownText(product, m.at.productId);
                // Positions are kept per group, so a product sold under two categories has a row
                // in each. Unlike in scanProductSalesIsolate, lines without a product id are kept,
                // gathered in one row with an empty id.
                qsizetype p = group.index.value(id, -1);
                if (p < 0) {
                    p = group.products.size();
                    group.index.insert(ownedBreakdownKey(id), p);
                    group.products.append({QString::fromUtf8(id), scanText(product, m.at.productName),
                                           scanText(product, m.at.productMeasure), scanNumber(product, m.at.productPrice),
                                           0});
                }
                group.products[p].amount += scanNumber(line, m.at.lineAmount);
            });
        },
        true);
    QVariantList out;
    for (const CategorySold& c : categories) {
        QVariantList products;
        for (const ProductSold& p : c.products)
            products.append(QVariantMap{{QStringLiteral("id"), p.id},
                                        {QStringLiteral("name"), p.name},
                                        {QStringLiteral("price"), p.price},
                                        {QStringLiteral("measure"), p.measure},
                                        {QStringLiteral("amount"), p.amount}});
        out.append(QVariantMap{
            {QStringLiteral("id"), c.id}, {QStringLiteral("name"), c.name}, {QStringLiteral("products"), products}});
    }
    return {{QStringLiteral("categories"), out}};
}

QVariantMap scanPlaceSalesIsolate(const QVariantMap& message)
{
    const BreakdownMessage m(message);
    struct PlaceSold {
        QString id, name;
        std::optional<QString> father;
        qint64 count = 0;
        double sum = 0;
    };
    QList<PlaceSold> places;
    QHash<QByteArray, qsizetype> index;
    OrderFileReader reader(m.path);
    reader.scan(m.from, m.to, [&](QLatin1String, const IsarObjectReader& order) {
        const std::optional<IsarObjectReader> place = m.at.place >= 0 ? order.objectAt(m.at.place) : std::nullopt;
        // Orders without a place share the empty id and form one row, so their price is not lost
        // from the answer.
        const QByteArray id = place ? rawBreakdownText(*place, m.at.placeId) : QByteArray();
        qsizetype i = index.value(id, -1);
        if (i < 0) {
            i = places.size();
            index.insert(ownedBreakdownKey(id), i);
            PlaceSold p{QString::fromUtf8(id), place ? scanText(*place, m.at.placeName) : QString(), std::nullopt, 0, 0};
            if (place && m.at.placeFather >= 0)
                if (const std::optional<IsarObjectReader> father = place->objectAt(m.at.placeFather))
                    p.father = scanText(*father, m.at.placeName);
            places.append(p);
        }
        ++places[i].count;
        places[i].sum += scanNumber(order, m.at.price);
    });
    // A stable sort keeps equal sums in the order met: 50, 80, 50 becomes 80, then the first 50,
    // then the second. The positions in index no longer fit the list afterwards, so it must not be
    // used from here on.
    std::stable_sort(places.begin(), places.end(), [](const PlaceSold& a, const PlaceSold& b) { return a.sum > b.sum; });
    QVariantList out;
    for (const PlaceSold& p : places) {
        QVariantMap row{{QStringLiteral("id"), p.id},
                        {QStringLiteral("name"), p.name},
                        {QStringLiteral("count"), p.count},
                        {QStringLiteral("sum"), p.sum}};
        if (p.father)
            row.insert(QStringLiteral("father"), *p.father);
        out.append(row);
    }
    return {{QStringLiteral("places"), out}};
}
