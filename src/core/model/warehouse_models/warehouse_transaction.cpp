/*
 * Turns a logged ingredient movement into a warehouse transaction and describes how such
 * transactions are stored. The conversion only builds the object; saving it is left to the caller.
 */
#include "core/model/warehouse_models/warehouse_transaction.h"

#include "core/database/object_db/isar_schema.h"
#include "core/model/ingredient_models/ingredient_transaction.h"

// The entry must have its product, id, amount and creation date set, as they are read without a
// check.
WarehouseTransaction WarehouseTransaction::fromIngredientTransaction(const IngredientTransaction& logged)
{
    // An entry that does not say whether it came from shopping counts as an order deduction.
    const bool purchase = logged.fromShopping.value_or(false);
    const ProductIsar& product = *logged.product;
    WarehouseTransaction w;
    w.id = *logged.id;
    w.ingredientId = *logged.id;
    w.ingredientName = product.name;
    // The sign shows the direction: a logged amount of 3 becomes 3 for a purchase and -3 for a
    // deduction. This expects the log to hold deductions as positive amounts.
    w.amount = purchase ? *logged.amount : -*logged.amount;
    w.type = purchase ? WarehouseTransactionType::shoppingIncome : WarehouseTransactionType::orderDeduction;
    w.createdDate = *logged.createdDate;
    w.referenceName = product.name;
    w.unitPrice = product.price;
    // The note, reference id and supplier id are not filled in by this conversion.
    return w;
}

const IsarSchema<WarehouseTransaction>& WarehouseTransaction::schema()
{
    using T = WarehouseTransaction;
    // Built once and then shared. The id, ingredient, type and creation date each have a hash
    // index, which serves exact matches rather than ranges.
    static const auto s = isarCollectionSchema<T>(
        QStringLiteral("WarehouseTransaction"), QStringLiteral("isarId"), &T::isarId,
        {
            isarProperty("amount", &T::amount),
            isarProperty("createdDate", &T::createdDate),
            isarProperty("id", &T::id),
            isarProperty("ingredientId", &T::ingredientId),
            isarProperty("ingredientName", &T::ingredientName),
            isarProperty("note", &T::note),
            isarProperty("referenceId", &T::referenceId),
            isarProperty("referenceName", &T::referenceName),
            isarProperty("supplierId", &T::supplierId),
            isarProperty("type", &T::type),
            isarProperty("unitPrice", &T::unitPrice),
        },
        {
            {.property = QStringLiteral("id"), .type = IsarIndexType::Hash},
            {.property = QStringLiteral("ingredientId"), .type = IsarIndexType::Hash},
            {.property = QStringLiteral("type"), .type = IsarIndexType::Hash},
            {.property = QStringLiteral("createdDate"), .type = IsarIndexType::Hash},
        });
    return s;
}
