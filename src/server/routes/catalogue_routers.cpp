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

// The JSON text last made of each box's whole list, with the box's revision
// then, and the lock that lets one build of it run at a time.
struct ListTextKept {
    quint64 revision = 0;
    QByteArray text;
    std::shared_ptr<AsyncMutex> building = std::make_shared<AsyncMutex>();
};
QHash<QString, ListTextKept>& listTextsKept()
{
    static QHash<QString, ListTextKept> kept;
    return kept;
}
qint64 g_listTextBuilds = 0;

// The kept text when it was made from the box at `revision` or later.
std::optional<QByteArray> keptListText(const QString& boxName, quint64 revision)
{
    const ListTextKept& kept = listTextsKept()[boxName];
    // Revisions only grow within the process.
    if (kept.text.isEmpty() || kept.revision < revision)
        return std::nullopt;
    return kept.text;
}

// Every record of a box in key order, read and written again through its
// record's reader and writer, as the JSON text of one list. The loop only
// takes the values' stored bytes; they are decoded and written on a worker,
// and the text is kept while the box does not change.
//
// One build runs at a time and is shared: a reader that comes while one is
// under way waits for it and takes its text when it was made from the box as
// the reader found it (or later); readers that found a newer box than the
// build under way read make one build after it, all of them together. So the
// memory of a build is spent once whatever the number of readers, and a
// build writes one record at a time into the text, never holding the whole
// list as a tree.
template <class T>
QCoro::Task<QByteArray> reReadListText(QString boxName)
{
    auto box = co_await AppDatabase::openBox(boxName);
    const quint64 asked = box->revision();
    if (std::optional<QByteArray> text = keptListText(boxName, asked))
        co_return *text;
    const std::shared_ptr<AsyncMutex> building = listTextsKept()[boxName].building;
    const AsyncMutex::Lock lock = co_await building->lock();
    // A build that ran meanwhile may have made it.
    if (std::optional<QByteArray> text = keptListText(boxName, asked))
        co_return *text;
    const quint64 revision = box->revision();
    // Shared with the box, not copied; later writes never change them.
    auto values = std::make_shared<const QList<KeyValueBox::EncodedValue>>(box->encodedValues());
    auto text = std::make_shared<QByteArray>();
    // Room for about as much as the last text took.
    const qsizetype expected = listTextsKept()[boxName].text.size();
    ++g_listTextBuilds;
    Async::WorkerFn worker = [values, text, expected](const QVariantMap&) -> QVariantMap {
        QByteArray out;
        out.reserve(expected + expected / 8 + 2);
        out += '[';
        bool first = true;
        for (const KeyValueBox::EncodedValue& value : *values) {
            if (!first)
                out += ',';
            first = false;
            out += json::dump(T::fromJson(KeyValueBox::readJsonValue(value)).toJson());
        }
        out += ']';
        *text = std::move(out);
        return {};
    };
    co_await Async::runWorker(std::move(worker), {});
    // Revisions never repeat: the text stands for the box as it was read.
    ListTextKept& kept = listTextsKept()[boxName];
    kept.revision = revision;
    kept.text = *text;
    co_return *text;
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

QCoro::Task<QByteArray> ProductsRouter::productsText()
{
    co_return co_await reReadListText<Product>(QStringLiteral("products"));
}

qint64 ProductsRouter::listTextBuilds()
{
    return g_listTextBuilds;
}

QCoro::Task<AppResponse> ProductsRouter::getProductsPaginated(qint64 limit, qint64 page)
{
    co_return AppResponse::ok(co_await reReadPage<Product>(QStringLiteral("products"), limit, page));
}

QCoro::Task<AppResponse> PlacesRouter::getPlaces()
{
    co_return AppResponse::ok(asList(co_await storedMaps(QStringLiteral("places"))));
}
