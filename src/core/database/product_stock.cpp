#include "core/database/product_stock.h"

#include "core/database/product_database.h"
#include "core/utils/date_time.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

// The lock every stock change of one product holds.
KeyedAsyncMutex& productStockLocks()
{
    static KeyedAsyncMutex locks;
    return locks;
}

QHash<qint64, ProductStock::Owed>& owedSteps()
{
    static QHash<qint64, ProductStock::Owed> steps;
    return steps;
}

// The owed steps on `ids` other than `own`: the planned ones, and the left
// ones when `left`.
QList<qint64> owedOn(const QList<QString>& ids, const std::optional<qint64>& own, bool left)
{
    QList<qint64> keys;
    for (auto it = owedSteps().cbegin(); it != owedSteps().cend(); ++it) {
        if (it.key() == own || (!left && !it->planned))
            continue;
        const bool touches = std::any_of(it->productIds.begin(), it->productIds.end(),
                                         [&ids](const QString& id) { return ids.contains(id); });
        if (touches)
            keys.append(it.key());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Settles the steps owed on `ids` before a change of them (each tried once
// per change). A change that is no booking is refused with the failure of
// one that stays owed; a booking only for a planned one. A planned step's
// redo waits on nothing: another planned step on its products refuses it.
QCoro::Task<> settleBefore(QList<QString> ids, ProductStock::StockWriteHooks hooks, QSet<qint64>& tried)
{
    for (const qint64 key : owedOn(ids, hooks.booking, hooks.settlesLeft)) {
        const auto found = owedSteps().constFind(key);
        if (found == owedSteps().cend() || tried.contains(key))
            continue;
        const ProductStock::Owed owed = *found; // the table changes while this awaits
        tried.insert(key);
        if (owed.planned && !hooks.settlesLeft)
            throw std::runtime_error("another booking's stock step on these products is not settled");
        if (!owed.planned && hooks.booking && owed.running && owed.running())
            continue;
        const ProductStock::SettleOutcome outcome = co_await owed.settle();
        if (outcome.failure && (owed.planned || !hooks.booking))
            std::rethrow_exception(outcome.failure);
    }
}

// Every lock of `keys` (sorted, unique), taken once the steps owed on them
// are settled (see settleBefore) and none is owed anew. Each round settles
// what was owed anew while it waited; a change that keeps meeting new ones
// is refused.
QCoro::Task<std::vector<KeyedAsyncMutex::Lock>> lockSettled(QList<QString> keys, ProductStock::StockWriteHooks hooks)
{
    constexpr int kRounds = 16;
    QSet<qint64> tried;
    for (int round = 0; round < kRounds; ++round) {
        co_await settleBefore(keys, hooks, tried);
        std::vector<KeyedAsyncMutex::Lock> locks;
        locks.reserve(size_t(keys.size()));
        for (qsizetype k = 0; k < keys.size(); ++k) {
            const QString key = keys[k];
            KeyedAsyncMutex::Lock lock = co_await productStockLocks().lock(key);
            locks.push_back(std::move(lock));
        }
        bool again = false;
        for (const qint64 key : owedOn(keys, hooks.booking, hooks.settlesLeft)) {
            if (!tried.contains(key)) {
                again = true;
            } else if (owedSteps().value(key).planned) {
                // Settled once and owed again: a step that keeps failing.
                throw std::runtime_error("a booking's stock step on these products is not settled");
            }
        }
        if (!again)
            co_return locks;
    }
    throw std::runtime_error("the stock steps owed on these products keep changing");
}

} // namespace

void ProductStock::owe(qint64 booking, Owed owed)
{
    owedSteps().insert(booking, std::move(owed));
}

void ProductStock::settled(qint64 booking)
{
    owedSteps().remove(booking);
}

bool ProductStock::isOwed(qint64 booking)
{
    return owedSteps().contains(booking);
}

void ProductStock::forgetOwed()
{
    owedSteps().clear();
}

KeyedAsyncMutex& ProductStock::locks()
{
    return productStockLocks();
}

QCoro::Task<bool> ProductStock::modify(ProductDatabase& products, QString productId,
                                       std::function<void(Product&)> change)
{
    // Named values: g++ 12 mishandles braced temporaries in a co_await.
    const QList<QString> ids{productId};
    const StockWriteHooks plain;
    const std::vector<KeyedAsyncMutex::Lock> lock = co_await lockSettled(ids, plain);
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
    std::vector<KeyedAsyncMutex::Lock> locks = co_await lockSettled(keys, hooks);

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
