/*
 * Keeps one AsyncMutex per key and counts its holders and waiters together, erasing the key's
 * entry when the last of them leaves.
 */
#include "core/utils/keyed_async_mutex.h"

#include <algorithm>

KeyedAsyncMutex::Lock::~Lock()
{
    // The mutex is let go before the count drops; a moved-from Lock has no owner and leaves the
    // count alone.
    _lock.reset();
    if (_owner)
        _owner->release(_key);
}

QCoro::Task<KeyedAsyncMutex::Lock> KeyedAsyncMutex::lock(QString key)
{
    Entry& entry = _mutexes[key];
    if (!entry.mutex)
        entry.mutex = std::make_shared<AsyncMutex>();
    // Counted before the wait: with one holder and one waiter it is 2, so the holder's release
    // leaves 1 and later callers still find the same mutex.
    ++entry.users;
    // Copied because other keys inserted during the wait may rehash the table and invalidate
    // `entry`.
    std::shared_ptr<AsyncMutex> mutex = entry.mutex;
    AsyncMutex::Lock held = co_await mutex->lock();
    co_return Lock(this, std::move(key), std::move(mutex), std::move(held));
}

void KeyedAsyncMutex::release(const QString& key)
{
    auto it = _mutexes.find(key);
    if (it == _mutexes.end())
        return;
    if (--it->users <= 0)
        _mutexes.erase(it);
}

KeyedAsyncMutex& ingredientStockLocks()
{
    static KeyedAsyncMutex locks;
    return locks;
}

QCoro::Task<std::vector<KeyedAsyncMutex::Lock>> lockIngredientStocks(QStringList ids)
{
    ids.removeDuplicates();
    std::sort(ids.begin(), ids.end());
    std::vector<KeyedAsyncMutex::Lock> locks;
    locks.reserve(size_t(ids.size()));
    for (const QString& id : ids)
        locks.push_back(co_await ingredientStockLocks().lock(id));
    co_return std::move(locks);
}
