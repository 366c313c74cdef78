// The open order of a place as JSON text, for terminals that ask for it
// again and again. Building `Order::toJson` and writing it out costs far more
// than the lookup; the text is kept per place and used while the order
// collection has not changed since.

#include "core/database/order_database.h"

#include "core/database/isar_converters.h"
#include "core/database/object_db/isar.h"
#include "core/model/order_models/order_query.h"
#include "core/utils/json.h"
#include "core/utils/uuid.h"

#include <QHash>

namespace {

// The text cut where the product dates that mean "now" go.
struct KeptText {
    quint64 version = 0;
    bool found = false;
    QList<QByteArray> pieces;
};

// Only the places asked for recently are kept.
constexpr qsizetype kMaxKept = 256;

QHash<QString, KeptText>& keptTexts()
{
    static QHash<QString, KeptText> texts;
    return texts;
}

// `Order::toJson` of the order with a marker in place of every product date
// that its record lacks, cut at the markers. None when a line's product has
// no id (`Product::toJson` then writes a new one each time) or when the
// marker happens to stand in the order's own texts.
std::optional<QList<QByteArray>> cutAtNow(const Order& order)
{
    Json j = order.toJson();
    const QString marker = Uuid::v4();
    int markers = 0;
    Json& lines = j["products"];
    for (qsizetype i = 0; i < order.products.size(); ++i) {
        const Product& product = order.products[i].product;
        if (product.id.isEmpty() || product.id == QLatin1String("null"))
            return std::nullopt;
        Json& written = lines[size_t(i)]["product"];
        if (!product.cratedDate) {
            written["cratedDate"] = marker;
            ++markers;
        }
        if (!product.updatedDate) {
            written["updatedDate"] = marker;
            ++markers;
        }
    }
    const QByteArray text = json::dump(j);
    const QByteArray quoted = '"' + marker.toUtf8() + '"';
    QList<QByteArray> pieces;
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(quoted); at >= 0; at = text.indexOf(quoted, from)) {
        pieces.append(text.mid(from, at + 1 - from));
        from = at + quoted.size() - 1;
    }
    pieces.append(text.mid(from));
    if (pieces.size() != markers + 1)
        return std::nullopt;
    return pieces;
}

QByteArray joinAtNow(const QList<QByteArray>& pieces)
{
    if (pieces.size() == 1)
        return pieces.first();
    const QByteArray now = DateTime::now().toIso8601().toUtf8();
    qsizetype size = (pieces.size() - 1) * now.size();
    for (const QByteArray& piece : pieces)
        size += piece.size();
    QByteArray text;
    text.reserve(size);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            text += now;
        text += pieces[i];
    }
    return text;
}

} // namespace

QCoro::Task<std::optional<QByteArray>> OrderDatabase::getPlaceOrderJson(QString placeId)
{
    const auto connected = co_await connectionStatus();
    if (connected) {
        const std::optional<Order> remote = co_await getPlaceOrder(placeId);
        if (!remote)
            co_return std::nullopt;
        co_return json::dump(remote->toJson());
    }
    Isar& db = isar();
    IsarCollection<OrderIsar> collection = GetOrderIsarCollection::orderIsars(db);
    // Inside a write transaction the collection may hold what no version names.
    const bool keep = !db.isInWriteTxn();
    const quint64 version = collection.base().version();
    QHash<QString, KeptText>& kept = keptTexts();
    if (keep) {
        const auto it = kept.constFind(placeId);
        if (it != kept.constEnd() && it->version == version) {
            if (!it->found)
                co_return std::nullopt;
            co_return joinAtNow(it->pieces);
        }
    }
    const std::optional<OrderIsar> found = openedRecord(placeId);
    if (!found) {
        if (keep) {
            if (kept.size() >= kMaxKept)
                kept.clear();
            kept.insert(placeId, KeptText{version, false, {}});
        }
        co_return std::nullopt;
    }
    const Order order = Order::fromIsar(*found);
    std::optional<QList<QByteArray>> pieces;
    if (keep)
        pieces = cutAtNow(order);
    if (!pieces) {
        kept.remove(placeId);
        co_return json::dump(order.toJson());
    }
    if (kept.size() >= kMaxKept)
        kept.clear();
    kept.insert(placeId, KeptText{version, true, *pieces});
    co_return joinAtNow(*pieces);
}
