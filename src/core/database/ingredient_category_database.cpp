/*
 * Keeps a list of category names in a key-value box, opened anew by name on each call. `add`
 * appends a name after scanning for an equal one, and `getAll` gives the names sorted.
 */
#include "core/database/ingredient_category_database.h"

#include "core/database/box/box_store.h"

#include <algorithm>

QCoro::Task<> IngredientCategoryDatabase::add(QString name)
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    for (const BoxValue& value : box->values()) {
        // The comparison is case-sensitive, so "Milk" and "milk" are both kept.
        if (value.kind() == BoxValue::Kind::String && value.toString() == name)
            co_return;
    }
    co_await box->add(BoxValue(name));
}

QCoro::Task<QStringList> IngredientCategoryDatabase::getAll()
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    QStringList names;
    for (const BoxValue& value : box->values()) {
        if (value.kind() == BoxValue::Kind::String)
            names.append(value.toString());
    }
    // Stable, so names differing only in case keep their box order.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    co_return names;
}
