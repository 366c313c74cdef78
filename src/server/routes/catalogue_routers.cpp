// The catalogue routers of the first-version interface and the paged lists.

#include "server/routes/categories_router.h"
#include "server/routes/customers_router.h"
#include "server/routes/places_router.h"
#include "server/routes/products_router.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "core/model/category_model/category_model.h"
#include "core/model/other_models/customer_model.h"
#include "core/model/product_models/product_model.h"
#include "core/utils/async.h"
#include "core/utils/async_mutex.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

namespace {

QCoro::Task<QList<Json>> storedMaps(QString boxName)
{
    auto box = co_await AppDatabase::openBox(boxName);
    co_return box->jsonValues();
}

template <class T>
QCoro::Task<Json> reRead(QString boxName)
{
    Json list = Json::array();
    for (const Json& j : co_await storedMaps(boxName))
        list.push_back(T::fromJson(j).toJson());
    co_return list;
}

// The records at positions limit × (page − 1) up to limit × page of a box
// in key order, each read and written again through its record's reader and
// writer. Only the page's values are decoded: a page of 20 costs the same
// in a catalogue of 60,000 as in one of 100.
template <class T>
QCoro::Task<Json> reReadPage(QString boxName, qint64 limit, qint64 page)
{
    Json list = Json::array();
    const std::optional<qint64> offset = pageOffset(limit, page);
    if (!offset)
        co_return list;
    auto box = co_await AppDatabase::openBox(boxName);
    const QList<BoxKey> keys = box->keys();
    if (*offset >= keys.size())
        co_return list;
    const qint64 end = std::min<qint64>(keys.size(), *offset + std::min<qint64>(limit, keys.size()));
    for (qint64 i = *offset; i < end; ++i)
        list.push_back(T::fromJson(box->getJson(keys[i])).toJson());
    co_return list;
}

// The records of one part of a list's text.
constexpr qsizetype kRecordsPerListPart = 500;

// The JSON text last made of each box's whole list, in parts, with the box's
// revision and the stored values it was made from, and the lock that lets
// one build of it run at a time.
struct ListTextKept {
    quint64 revision = 0;
    bool made = false;
    QList<QByteArray> parts;
    std::shared_ptr<const QList<KeyValueBox::EncodedValue>> values;
    std::shared_ptr<AsyncMutex> building = std::make_shared<AsyncMutex>();
};
QHash<QString, ListTextKept>& listTextsKept()
{
    static QHash<QString, ListTextKept> kept;
    return kept;
}
qint64 g_listTextBuilds = 0;
std::atomic<qint64> g_listPartsWritten{0};

// The kept text when it was made from the box at `revision` or later.
std::optional<QList<QByteArray>> keptListText(const QString& boxName, quint64 revision)
{
    const ListTextKept& kept = listTextsKept()[boxName];
    // Revisions only grow within the process.
    if (!kept.made || kept.revision < revision)
        return std::nullopt;
    return kept.parts;
}

// Whether the values [from, to) of `a` and of `b` hold the same bytes.
bool sameStoredValues(const QList<KeyValueBox::EncodedValue>& a, const QList<KeyValueBox::EncodedValue>& b,
                      qsizetype from, qsizetype to)
{
    if (a.size() < to || b.size() < to)
        return false;
    for (qsizetype i = from; i < to; ++i) {
        const QByteArrayView x(a[i].buffer.constData() + a[i].start, a[i].end - a[i].start);
        const QByteArrayView y(b[i].buffer.constData() + b[i].start, b[i].end - b[i].start);
        if (x != y)
            return false;
    }
    return true;
}

// Every record of a box in key order, read and written again through its
// record's reader and writer, as the JSON text of one list. The loop only
// takes the values' stored bytes; they are decoded and written on a worker,
// and the text is kept while the box does not change.
//
// The text is made in parts of `kRecordsPerListPart` records (the first
// opens the list, the others start with the comma before their first record,
// and a last part closes it). A text made after a change takes over from the
// text before it every part whose records' stored bytes did not change:
// readers that still take an older text share those parts with the readers
// of the new one, so a catalogue that changes while many read it is held
// about once, not once per version being read.
//
// One build runs at a time and is shared: a reader that comes while one is
// under way waits for it and takes its text when it was made from the box as
// the reader found it (or later); readers that found a newer box than the
// build under way read make one build after it, all of them together. So the
// memory of a build is spent once whatever the number of readers, and a
// build writes one record at a time into the text, never holding the whole
// list as a tree.
template <class T>
QCoro::Task<QList<QByteArray>> reReadListText(QString boxName)
{
    auto box = co_await AppDatabase::openBox(boxName);
    const quint64 asked = box->revision();
    if (std::optional<QList<QByteArray>> text = keptListText(boxName, asked))
        co_return std::move(*text);
    const std::shared_ptr<AsyncMutex> building = listTextsKept()[boxName].building;
    const AsyncMutex::Lock lock = co_await building->lock();
    // A build that ran meanwhile may have made it.
    if (std::optional<QList<QByteArray>> text = keptListText(boxName, asked))
        co_return std::move(*text);
    const quint64 revision = box->revision();
    // Shared with the box, not copied; later writes never change them.
    auto values = std::make_shared<const QList<KeyValueBox::EncodedValue>>(box->encodedValues());
    const ListTextKept& before = listTextsKept()[boxName];
    auto oldValues = before.values;
    const QList<QByteArray> oldParts = before.parts;
    auto parts = std::make_shared<QList<QByteArray>>();
    ++g_listTextBuilds;
    Async::WorkerFn worker = [values, oldValues, oldParts, parts](const QVariantMap&) -> QVariantMap {
        const qsizetype n = values->size();
        const qsizetype count = (n + kRecordsPerListPart - 1) / kRecordsPerListPart;
        QList<QByteArray> out;
        out.reserve(count + 1);
        for (qsizetype p = 0; p < count; ++p) {
            const qsizetype from = p * kRecordsPerListPart;
            const qsizetype to = std::min(n, from + kRecordsPerListPart);
            // The same records as the text before, at the same place: its part.
            if (oldValues && p < oldParts.size() - 1 && (to == n) == (oldValues->size() == to)
                && sameStoredValues(*values, *oldValues, from, to)) {
                out.append(oldParts[p]);
                continue;
            }
            QByteArray part(p == 0 ? "[" : ",");
            for (qsizetype i = from; i < to; ++i) {
                if (i > from)
                    part += ',';
                part += json::dump(T::fromJson(KeyValueBox::readJsonValue((*values)[i])).toJson());
            }
            part.squeeze();
            out.append(std::move(part));
            ++g_listPartsWritten;
        }
        out.append(count == 0 ? QByteArray("[]") : QByteArray("]"));
        *parts = std::move(out);
        return {};
    };
    co_await Async::runWorker(std::move(worker), QVariantMap());
    // Revisions never repeat: the text stands for the box as it was read.
    ListTextKept& kept = listTextsKept()[boxName];
    kept.revision = revision;
    kept.made = true;
    kept.parts = *parts;
    kept.values = values;
    co_return std::move(*parts);
}

Json asList(const QList<Json>& maps)
{
    Json list = Json::array();
    for (const Json& j : maps)
        list.push_back(j);
    return list;
}

} // namespace

QCoro::Task<AppResponse> CategoriesRouter::getCategories()
{
    co_return AppResponse::ok(asList(co_await storedMaps(QStringLiteral("categories"))));
}

QCoro::Task<AppResponse> CustomersRouter::getCustomersPaginated(qint64 limit, qint64 page)
{
    co_return AppResponse::ok(co_await reReadPage<Customer>(QStringLiteral("customer"), limit, page));
}

QCoro::Task<AppResponse> ProductsRouter::getProducts()
{
    co_return AppResponse::ok(co_await reRead<Product>(QStringLiteral("products")));
}

QCoro::Task<QList<QByteArray>> ProductsRouter::productsText()
{
    co_return co_await reReadListText<Product>(QStringLiteral("products"));
}

qint64 ProductsRouter::listTextBuilds()
{
    return g_listTextBuilds;
}

qint64 ProductsRouter::listPartsWritten()
{
    return g_listPartsWritten.load();
}

QCoro::Task<AppResponse> ProductsRouter::getProductsPaginated(qint64 limit, qint64 page)
{
    co_return AppResponse::ok(co_await reReadPage<Product>(QStringLiteral("products"), limit, page));
}

QCoro::Task<AppResponse> PlacesRouter::getPlaces()
{
    co_return AppResponse::ok(asList(co_await storedMaps(QStringLiteral("places"))));
}
