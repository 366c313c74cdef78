#include "core/database/product_stock.h"

#include "core/database/product_database.h"
#include "core/utils/date_time.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace {

// The lock every stock change of one product holds.
KeyedAsyncMutex& productStockLocks()
{
    static KeyedAsyncMutex locks;
    return locks;
}

} // namespace

KeyedAsyncMutex& ProductStock::locks()
{
    return productStockLocks();
}

QCoro::Task<bool> ProductStock::modify(ProductDatabase& products, QString productId,
                                       std::function<void(Product&)> change)
{
    auto lock = co_await productStockLocks().lock(productId);
    std::optional<Product> product = co_await products.getProductById(productId);
    if (!product)
        co_return false;
    change(*product);
    product->updatedDate = DateTime::now().toIso8601();
    co_await products.update(*product, productId);
    co_return true;
}

QCoro::Task<bool> ProductStock::subtract(ProductDatabase& products, QString productId, double amount)
{
    const auto take = [amount](Product& p) { p.amount -= amount; };
    co_return co_await modify(products, std::move(productId), take);
}

QCoro::Task<int> ProductStock::modifyAll(ProductDatabase& products, QList<QString> productIds,
                                         std::function<void(Product&, qsizetype index)> change,
                                         QList<ChangeRequest>* batch, StockWriteHooks hooks)
{
    QList<QString> keys = productIds;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<KeyedAsyncMutex::Lock> locks;
    locks.reserve(size_t(keys.size()));
    for (qsizetype k = 0; k < keys.size(); ++k) {
        const QString key = keys[k];
        KeyedAsyncMutex::Lock lock = co_await productStockLocks().lock(key);
        locks.push_back(std::move(lock));
    }

    // Read after every lock is held; changed in the order listed.
    QList<Product> changed;
    QHash<QString, qsizetype> slot;
    for (qsizetype i = 0; i < productIds.size(); ++i) {
        const QString& id = productIds[i];
        auto found = slot.constFind(id);
        if (found == slot.constEnd()) {
            std::optional<Product> product = co_await products.getProductById(id);
            if (!product)
                continue;
            found = slot.insert(id, changed.size());
            changed.append(std::move(*product));
        }
        change(changed[*found], i);
    }
    const QString now = DateTime::now().toIso8601();
    for (Product& p : changed)
        p.updatedDate = now;
    if (hooks.beforeWrite)
        hooks.beforeWrite(changed);
    co_await products.updateAll(changed, batch);
    if (hooks.afterWrite)
        hooks.afterWrite();
    if (hooks.keepLocks) {
        for (KeyedAsyncMutex::Lock& lock : locks)
            hooks.keepLocks->push_back(std::move(lock));
    }
    co_return int(changed.size());
}
