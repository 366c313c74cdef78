/*
 * Keeps measure units in one box and the ids of deleted units in a second one, which removedIds
 * hands to callers as a set. The two boxes are written one after the other, not as one step, so
 * the order inside update and delete_ decides what a cut between the writes leaves behind.
 */
#include "core/database/product_measure_database.h"

#include "core/database/box/key_value_box.h"

ProductMeasureDatabase::ProductMeasureDatabase(QString boxName)
    : AppDatabase(std::move(boxName))
{
}

QCoro::Task<QList<ProductMeasure>> ProductMeasureDatabase::get()
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    QList<ProductMeasure> out;
    for (const Json& e : b->jsonValues()) {
        try {
            out.append(ProductMeasure::fromJson(e));
        } catch (const std::exception&) {
            // An unreadable unit is passed over.
        }
    }
    co_return out;
}

QCoro::Task<ProductMeasure> ProductMeasureDatabase::set(ProductMeasure measure)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    // An id the caller filled in is replaced, so a unit already stored is changed through update,
    // not here.
    measure.id = generateID();
    co_await b->putJson(measure.id, measure.toJson());
    co_return measure;
}

QCoro::Task<> ProductMeasureDatabase::update(ProductMeasure measure, QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    // The map goes under `id` as passed; measure.id inside it is not matched to that key, so the
    // caller keeps the two equal.
    co_await b->putJson(id, measure.toJson());
    const std::shared_ptr<KeyValueBox> removed = co_await openBox(kRemovedBoxName);
    if (removed->containsKey(id))
        co_await removed->deleteKey(id);
}

QCoro::Task<> ProductMeasureDatabase::delete_(QString id)
{
    // The mark first: a delete cut short after it leaves the unit deleted,
    // never a built-in unit listed again.
    const std::shared_ptr<KeyValueBox> removed = co_await openBox(kRemovedBoxName);
    co_await removed->putJson(id, Json(true));
    const std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->deleteKey(id);
}

QCoro::Task<QSet<QString>> ProductMeasureDatabase::removedIds()
{
    const std::shared_ptr<KeyValueBox> removed = co_await openBox(kRemovedBoxName);
    QSet<QString> out;
    // Only the keys count; the value true stored with them is not read.
    for (const BoxKey& key : removed->keys())
        out.insert(key.toString());
    co_return out;
}
