#pragma once
// Base of the key-value stores: the store's box name, the class-level cache
// of open boxes, new record ids, and the remote mode of terminal stores.

#include "core/database/order_database_repository.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class KeyValueBox;

class AppDatabase : public OrderDatabaseRepository {
public:
    explicit AppDatabase(QString boxName, ApiBase api = ApiBase(), OfflineQueueService* offlineQueue = nullptr)
        : OrderDatabaseRepository(std::move(api), offlineQueue), _boxName(std::move(boxName))
    {
    }

    const QString& boxName() const { return _boxName; }

    // The open box of that name: from the cache while it is open, otherwise
    // opened through the process-wide box store and cached under the name.
    static QCoro::Task<std::shared_ptr<KeyValueBox>> openBox(QString name);
    // openBox of this store's own box.
    QCoro::Task<std::shared_ptr<KeyValueBox>> box() const { return openBox(_boxName); }

    // A new time-based (version 1) UUID, 36 lower-case characters.
    QString generateID() const;

protected:
    QString _boxName;

private:
    static inline QHash<QString, std::shared_ptr<KeyValueBox>> _boxCache;
};
