/*
 * Stores suppliers as JSON, one entry for each id, so saving an id again replaces its entry. Each
 * call opens the box anew and keeps nothing between calls.
 */
#include "core/database/supplier_database.h"

#include "core/database/box/box_store.h"
#include "core/database/record_request_check.h"

#include <algorithm>

QCoro::Task<> SupplierDatabase::save(Supplier supplier)
{
    // A name of blanks alone counts as empty, but the name is stored untrimmed.
    if (supplier.name.trimmed().isEmpty())
        RecordRequestCheck::refuse("supplierNameEmpty");
    supplier.updatedAt = DateTime::now();
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    co_await box->putJson(supplier.id, supplier.toJson());
}

QCoro::Task<QList<Supplier>> SupplierDatabase::getAll()
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    QList<Supplier> out;
    for (const Json& value : box->jsonValues()) {
        try {
            out.append(Supplier::fromJson(value));
        } catch (const std::exception&) {
            // An unreadable supplier is left out.
        }
    }
    // Stable, so suppliers of the same name keep the order of the box.
    std::stable_sort(out.begin(), out.end(), [](const Supplier& a, const Supplier& b) { return a.name < b.name; });
    co_return out;
}

QCoro::Task<> SupplierDatabase::delete_(QString id)
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    co_await box->deleteKey(id);
}
