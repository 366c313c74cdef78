/*
 * Keeps inventory counts as JSON in one key-value box, each under its own id. Both write paths
 * read the stored count first and throw when its status is completed, so neither of them
 * overwrites a finished count. The readers turn the JSON back into counts and treat an entry that
 * cannot be parsed as if it were not there.
 */
#include "core/database/inventory_count_database.h"

#include "core/database/record_request_check.h"

#include "core/database/box/box_store.h"

#include <algorithm>

QCoro::Task<> InventoryCountDatabase::save(InventoryCount count)
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    // An absent entry and an unreadable one both come back empty, so in either case the write goes
    // ahead and replaces what is stored.
    const std::optional<InventoryCount> stored = co_await get(count.id);
    if (stored && stored->status == InventoryCount::statusCompleted)
        throw InventoryCountCompletedError("inventory count " + count.id.toStdString() + " is completed");
    // Comes after the completed check, so a finished count is reported as such even when the
    // incoming copy would be refused too.
    RecordRequestCheck::checkCountCopy(count);
    co_await box->putJson(count.id, count.toJson());
}

QCoro::Task<> InventoryCountDatabase::saveCompletion(InventoryCount count)
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    const std::optional<InventoryCount> stored = co_await get(count.id);
    if (stored && stored->status == InventoryCount::statusCompleted)
        throw InventoryCountCompletedError("inventory count " + count.id.toStdString() + " is completed");
    // Skips checkCountCopy, which refuses a count marked completed.
    co_await box->putJson(count.id, count.toJson());
}

QCoro::Task<std::optional<InventoryCount>> InventoryCountDatabase::get(QString id)
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    const Json value = box->getJson(id);
    if (value.is_null())
        co_return std::nullopt;
    try {
        co_return InventoryCount::fromJson(value);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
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
    // Stable, so counts with the same createdDate keep the box's order.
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
