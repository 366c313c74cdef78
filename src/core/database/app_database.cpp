/*
 * Forwards box opening to the process-wide store and takes new record ids from the UUID helper.
 */
#include "core/database/app_database.h"

#include "core/database/box/box_store.h"
#include "core/utils/uuid.h"

QCoro::Task<std::shared_ptr<KeyValueBox>> AppDatabase::openBox(QString name)
{
    co_return co_await BoxStore::instance().open(std::move(name));
}

QString AppDatabase::generateID() const
{
    return Uuid::v1();
}
