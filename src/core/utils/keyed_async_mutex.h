#pragma once
// One coroutine lock per key (an ingredient's or a product's id): a read,
// change and write-back of one record's stock that awaits in between runs
// for one caller at a time, so two concurrent changes both count.
//
//     auto lock = co_await ingredientStockLocks().lock(ingredient.id);
//     ... read, await, write back ...
//     // released when `lock` goes out of scope
//
// A key's lock lives while it is held or awaited and is dropped after.
// Locks are not re-entrant: a holder must not lock the same key again.

#include "core/utils/async_mutex.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class KeyedAsyncMutex {
public:
    class Lock {
    public:
        Lock(KeyedAsyncMutex* owner, QString key, std::shared_ptr<AsyncMutex> mutex, AsyncMutex::Lock lock)
            : _owner(owner), _key(std::move(key)), _mutex(std::move(mutex)), _lock(std::move(lock))
        {
        }
        Lock(Lock&& o) noexcept
            : _owner(o._owner), _key(std::move(o._key)), _mutex(std::move(o._mutex)), _lock(std::move(o._lock))
        {
            o._owner = nullptr;
            o._lock.reset();
        }
        Lock& operator=(Lock&&) = delete;
        ~Lock();

    private:
        KeyedAsyncMutex* _owner;
        QString _key;
        std::shared_ptr<AsyncMutex> _mutex; // outlives `_lock`
        std::optional<AsyncMutex::Lock> _lock;
    };

    QCoro::Task<Lock> lock(QString key);
    // Keys currently held or awaited.
    int activeKeys() const { return int(_mutexes.size()); }
    // The key is held or awaited now.
    bool isActive(const QString& key) const { return _mutexes.contains(key); }

private:
    struct Entry {
        std::shared_ptr<AsyncMutex> mutex;
        int users = 0;
    };
    void release(const QString& key);

    QHash<QString, Entry> _mutexes;
};

// The process-wide locks of ingredient stock.
KeyedAsyncMutex& ingredientStockLocks();

// The stock locks of several ingredients, taken in one order (sorted, each
// once) so that two writers of overlapping sets never wait for each other.
QCoro::Task<std::vector<KeyedAsyncMutex::Lock>> lockIngredientStocks(QStringList ids);
