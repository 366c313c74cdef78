#pragma once
// One AsyncMutex per key (a product or ingredient id): a read, change and
// write-back of one record that awaits in between runs one caller at a time
// for that key, while other keys go on.
//
//     auto lock = co_await stockLocks.forKey(productId).lock();
//
// A key's lock lives as long as the map (one per catalogue record at most).

#include "core/utils/async_mutex.h"

#include <QString>

#include <map>
#include <memory>

class KeyedAsyncMutex {
public:
    AsyncMutex& forKey(const QString& key)
    {
        std::unique_ptr<AsyncMutex>& slot = _locks[key];
        if (!slot)
            slot = std::make_unique<AsyncMutex>();
        return *slot;
    }

private:
    std::map<QString, std::unique_ptr<AsyncMutex>> _locks;
};
