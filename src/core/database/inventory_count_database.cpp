#include "core/database/inventory_count_database.h"

#include "core/database/box/box_store.h"

#include <algorithm>

QCoro::Task<> InventoryCountDatabase::save(InventoryCount count)
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    co_await box->putJson(count.id, count.toJson());
}

QCoro::Task<QList<InventoryCount>> InventoryCountDatabase::getAll()
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    QList<InventoryCount> out;
    for (const Json& value : box->jsonValues()) {
        try {
            out.append(InventoryCount::fromJson(value));
        } catch (const std::exception&) {
            // An unreadable count is left out.
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const InventoryCount& a, const InventoryCount& b) {
        return b.createdDate < a.createdDate;
    });
    co_return out;
}

QCoro::Task<> InventoryCountDatabase::delete_(QString id)
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    co_await box->deleteKey(id);
}
