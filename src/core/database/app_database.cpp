#include "core/database/app_database.h"

#include "core/database/box/box_store.h"
#include "core/utils/uuid.h"

QCoro::Task<std::shared_ptr<KeyValueBox>> AppDatabase::openBox(QString name)
{
    auto it = _boxCache.constFind(name);
    if (it != _boxCache.constEnd() && (*it)->isOpen())
        co_return *it;
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(name);
    _boxCache.insert(name, box);
    co_return box;
}

QString AppDatabase::generateID() const
{
    return Uuid::v1();
}
