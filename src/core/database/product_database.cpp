#include "core/database/product_database.h"

#include "core/database/record_request_check.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/box_store.h"
#include "core/database/box/decoded_values.h"
#include "core/database/box/key_value_box.h"
#include "core/database/product_stock.h"
#include "core/database/record_write.h"
#include "core/database/remote_list.h"

#include "core/utils/async.h"
#include "core/utils/by_index.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <vector>
#include <utility>

namespace {

// The products last read from this device's product box, decoded, and the
// box's revision at that read: a later read decodes only the products
// written or deleted since (a close changes the stock of a few of 20,000).
struct ProductReadCache {
    std::weak_ptr<KeyValueBox> box;
    quint64 revision = 0;
    QHash<QString, Product> byKey;
    // The list last handed out, in key order: a read with nothing changed
    // hands out the same list again without copying a product.
    QList<Product> list;
    // The same list ascending by index; made when first asked for.
    std::optional<QList<Product>> byIndex;
};

// The products of each product box read one by one, decoded: a sale reads
// the stock of its products and writes it back, sale after sale.
DecodedValues<Product>& decodedProducts(const QString& boxName)
{
    static QHash<QString, DecodedValues<Product>> boxes;
    return boxes[boxName];
}

ProductReadCache& productReadCache()
{
    static ProductReadCache cache;
    return cache;
}

std::atomic<qint64> g_productsDecoded{0};
std::atomic<qint64> g_productsDecodedOnLoop{0};

Product decodeStoredProduct(const Json& value)
{
    ++g_productsDecoded;
    if (QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
        ++g_productsDecodedOnLoop;
    return Product::fromJson(value);
}

// More changed products than this since the last read are decoded with the
// whole box off the event loop; fewer (a sale's few stocks) on it.
constexpr qsizetype kProductsDecodedOnLoop = 64;

// A whole box decoded, in key order, by key and by index.
struct DecodedProductBox {
    QHash<QString, Product> byKey;
    QList<Product> list;
    QList<Product> byIndex;
};

// Decodes every product of the box on a worker: the event loop only takes
// the stored bytes (shared with the box, not copied) and, at the end, the
// decoded lists. 20,000 products take a few hundred milliseconds.
QCoro::Task<DecodedProductBox> decodeProductBoxOffLoop(const std::shared_ptr<KeyValueBox>& box)
{
    auto keys = std::make_shared<const QList<BoxKey>>(box->keys());
    auto values = std::make_shared<const QList<KeyValueBox::EncodedValue>>(box->encodedValues());
    auto decoded = std::make_shared<DecodedProductBox>();
    Async::WorkerFn worker = [keys, values, decoded](const QVariantMap&) -> QVariantMap {
        DecodedProductBox& out = *decoded;
        out.byKey.reserve(values->size());
        out.list.reserve(values->size());
        for (qsizetype i = 0; i < values->size(); ++i) {
            out.list.append(decodeStoredProduct(KeyValueBox::readJsonValue(values->at(i))));
            out.byKey.insert(keys->at(i).toString(), out.list.last());
        }
        out.byIndex = sortedByIndex(out.list);
        return {};
    };
    co_await Async::runWorker(std::move(worker), QVariantMap());
    co_return std::move(*decoded);
}

// Every product of the box in key order, through the cache; and, when
// `byIndex` is given, the same ascending by index into it.
QCoro::Task<QList<Product>> readProductsThroughCache(std::shared_ptr<KeyValueBox> box, QList<Product>* byIndex = nullptr)
{
    ProductReadCache& cache = productReadCache();
    std::optional<QList<BoxKey>> changed;
    if (cache.box.lock() == box)
        changed = box->changedSince(cache.revision);
    if (changed && changed->isEmpty()) {
        if (byIndex) {
            if (!cache.byIndex)
                cache.byIndex = sortedByIndex(cache.list);
            *byIndex = *cache.byIndex;
        }
        // A copy: co_return moves from what it is given.
        QList<Product> same = cache.list;
        co_return same;
    }
    if (!changed || changed->size() > kProductsDecodedOnLoop) {
        const quint64 revision = box->revision();
        DecodedProductBox whole = co_await decodeProductBoxOffLoop(box);
        // Another read may have kept a newer box meanwhile (revisions only
        // grow): this one then hands out what it read and keeps nothing.
        ProductReadCache& now = productReadCache();
        if (now.box.lock() != box || now.revision < revision) {
            // The products read before are let go on a worker.
            Async::releaseOffLoop(std::exchange(now.byKey, std::move(whole.byKey)));
            Async::releaseOffLoop(std::exchange(now.list, whole.list));
            Async::releaseOffLoop(std::exchange(now.byIndex, whole.byIndex));
            now.box = box;
            now.revision = revision;
        }
        if (byIndex)
            *byIndex = whole.byIndex;
        co_return whole.list;
    }
    // A product that cannot be read fails this read; the next one starts
    // from what is known to be whole.
    cache.box.reset();
    for (const BoxKey& key : *changed) {
        const Json value = box->getJson(key);
        if (value.is_null())
            cache.byKey.remove(key.toString());
        else
            cache.byKey.insert(key.toString(), decodeStoredProduct(value));
    }
    QList<Product> out;
    out.reserve(cache.byKey.size());
    for (const BoxKey& key : box->keys())
        out.append(cache.byKey.value(key.toString()));
    cache.list = out;
    cache.byIndex.reset();
    cache.box = box;
    cache.revision = box->revision();
    if (byIndex) {
        cache.byIndex = sortedByIndex(out);
        *byIndex = *cache.byIndex;
    }
    co_return out;
}

} // namespace

qint64 ProductDatabase::productsDecoded()
{
    return g_productsDecoded;
}

qint64 ProductDatabase::productsDecodedOnLoop()
{
    return g_productsDecodedOnLoop;
}

ProductDatabase::ProductDatabase(QString boxName, ApiBase api, OfflineQueueService* offlineQueue)
    : AppDatabase(std::move(boxName)), OrderDatabaseRepository(std::move(api), offlineQueue)
{
}

QCoro::Task<QList<Product>> ProductDatabase::get()
{
    const std::optional<QString> host = co_await connectionStatus();
    if (!host)
        co_return co_await getAll();
    QList<Product> out;
    const QList<Json> list = co_await fetchRemoteList(*this, QStringLiteral("products"));
    for (const Json& e : list)
        out.append(Product::fromJson(e));
    co_return out;
}

QCoro::Task<ProductDatabase::Listing> ProductDatabase::getListing()
{
    const std::optional<QString> host = co_await connectionStatus();
    Listing out;
    if (host) {
        out.products = co_await get();
        co_return out;
    }
    const std::shared_ptr<KeyValueBox> b = co_await box();
    // The revision the list stands for: writes made while it is decoded
    // make it older than the box, and the next read takes them.
    out.revision = b->revision();
    out.products = co_await readProductsThroughCache(b, &out.byIndex);
    co_return out;
}

std::optional<quint64> ProductDatabase::localRevision()
{
    if (!BoxStore::isInitialised() || !BoxStore::instance().isOpen(kBoxName))
        return std::nullopt;
    return BoxStore::instance().openNow(kBoxName)->revision();
}

QCoro::Task<QList<Product>> ProductDatabase::getAll()
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    co_return co_await readProductsThroughCache(b);
}

namespace {

// The product stored under `id`, through the decoded copies of `b` (a copy:
// the cache keeps its own); none when the box holds no such key.
std::optional<Product> keptProduct(const KeyValueBox& b, QHash<QString, Product>& decoded, const QString& id)
{
    if (const auto kept = decoded.constFind(id); kept != decoded.cend())
        return *kept;
    const Json value = b.getJson(id);
    if (value.is_null())
        return std::nullopt;
    Product product = Product::fromJson(value);
    decoded.insert(id, product);
    return product;
}

} // namespace

QCoro::Task<std::optional<Product>> ProductDatabase::getProductById(QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    co_return keptProduct(*b, decodedProducts(b->name()).of(b), id);
}

QCoro::Task<> ProductDatabase::set(Product product)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    std::optional<QString> imagePath;
    if (product.images && !product.images->isEmpty())
        imagePath = product.images->first();
    ChangeRequest change{Entity::PRODUCT, ProductEvent::PRODUCT_CREATED, product.id, imagePath};
    co_await RecordWrite::put(b, product.id, product.toJson(), std::move(change));
}

QCoro::Task<> ProductDatabase::update(Product product, QString id, std::optional<QString> imagePath)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    // Awaited: a failed disk write must not look like a saved change.
    ChangeRequest change{Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, id, imagePath};
    co_await RecordWrite::put(b, id, product.toJson(), std::move(change));
}

QCoro::Task<bool> ProductDatabase::keepStoredStock(Product& copy, const QString& id)
{
    const std::optional<Product> stored = co_await getProductById(id);
    if (stored)
        copy.amount = stored->amount;
    co_return !stored;
}

QCoro::Task<> ProductDatabase::setCopy(Product product)
{
    auto lock = co_await ProductStock::locks().lock(product.id);
    const bool isNew = co_await keepStoredStock(product, product.id);
    RecordRequestCheck::checkProduct(product, isNew);
    co_await set(std::move(product));
}

QCoro::Task<> ProductDatabase::updateCopy(Product product, QString id, std::optional<QString> imagePath)
{
    auto lock = co_await ProductStock::locks().lock(id);
    const bool isNew = co_await keepStoredStock(product, id);
    RecordRequestCheck::checkProduct(product, isNew);
    co_await update(std::move(product), id, std::move(imagePath));
}

QCoro::Task<> ProductDatabase::updateAll(QList<Product> products, QList<ChangeRequest>* batch)
{
    if (products.isEmpty())
        co_return;
    const std::shared_ptr<KeyValueBox> b = co_await box();
    QList<std::pair<BoxKey, Json>> entries;
    QList<std::pair<QString, Product>> written; // as a read of the box gives them back
    QList<ChangeRequest> changes;
    entries.reserve(products.size());
    written.reserve(products.size());
    changes.reserve(products.size());
    for (const Product& p : products) {
        entries.append({BoxKey(p.id), p.toJson()});
        try {
            written.append({p.id, Product::fromJson(entries.last().second)});
        } catch (const std::exception&) {
            // Read again (and refused) when asked for.
        }
        ChangeRequest change{Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, p.id};
        changes.append(change);
    }
    QList<BoxKey> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries)
        keys.append(entry.first);
    std::function<QCoro::Task<>()> write = [b, &entries, &written]() -> QCoro::Task<> {
        QCoro::Task<> stored = b->putAllJson(std::move(entries));
        const quint64 afterWrite = b->revision();
        co_await std::move(stored);
        decodedProducts(b->name()).keepWritten(b, afterWrite, written);
    };
    co_await RecordWrite::inBox(b, std::move(keys), std::move(write), std::move(changes), batch);
}

QCoro::Task<> ProductDatabase::delete_(QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    if (!b->containsKey(id))
        co_return;
    ChangeRequest change{Entity::PRODUCT, ProductEvent::PRODUCT_DELETED, id};
    co_await RecordWrite::remove(b, id, std::move(change));
}

QCoro::Task<> ProductDatabase::updateIndexes(QList<Product> products)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    // Only the order moves: each product as stored with the copy's index.
    // A copy of a product the till does not keep (or cannot read) is left
    // out, never stored. Read and written with no wait in between, so a
    // sale or a price change made while the list was out stays.
    QHash<QString, Product>& decoded = decodedProducts(b->name()).of(b);
    QList<std::pair<BoxKey, Json>> entries;
    QList<std::pair<QString, Product>> written; // as a read of the box gives them back
    entries.reserve(products.size());
    written.reserve(products.size());
    for (const Product& p : products) {
        std::optional<Product> kept;
        try {
            kept = keptProduct(*b, decoded, p.id);
        } catch (const std::exception&) {
        }
        if (!kept)
            continue;
        kept->index = p.index;
        entries.append({BoxKey(p.id), kept->toJson()});
        written.append({p.id, *kept});
    }
    if (entries.isEmpty())
        co_return;
    QCoro::Task<> stored = b->putAllJson(std::move(entries));
    const quint64 afterWrite = b->revision();
    co_await std::move(stored);
    decodedProducts(b->name()).keepWritten(b, afterWrite, written);
}

QCoro::Task<> ProductDatabase::clear()
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->clear();
}
