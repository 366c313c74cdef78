/*
 * Builds the category list afresh on each read from the built-in names and the box's text values,
 * while add keeps built-in names out of the box.
 */
#include "core/database/transaction_category_database.h"

#include "core/database/box/box_store.h"
#include "core/model/transaction_model/transaction_isar.h"

QCoro::Task<QStringList> TransactionCategoryDatabase::getAll()
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    QStringList names = TransactionIsar::defaultCategories;
    for (const BoxValue& value : box->values()) {
        if (value.kind() == BoxValue::Kind::String)
            names.append(value.toString());
    }
    co_return names;
}

QCoro::Task<> TransactionCategoryDatabase::add(QString name)
{
    if (TransactionIsar::defaultCategories.contains(name))
        co_return;
    // Bytes count, not letters: 128 two-byte letters make 256 bytes and are refused.
    if (name.toUtf8().size() > 255)
        throw BoxError("A category name longer than 255 bytes cannot be stored.");
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(boxName);
    co_await box->put(name, BoxValue(name));
}
