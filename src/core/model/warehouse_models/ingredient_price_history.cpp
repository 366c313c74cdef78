/*
 * Tells the object database how a price record is stored: its key member, its named properties and
 * its indexes.
 */
#include "core/model/warehouse_models/ingredient_price_history.h"

#include "core/database/object_db/isar_schema.h"

const IsarSchema<IngredientPriceHistory>& IngredientPriceHistory::schema()
{
    using T = IngredientPriceHistory;
    // Built on the first call and shared by later ones, so the returned reference stays valid. The
    // hash indexes cover lookups by ingredient and by exact creation date.
    static const auto s = isarCollectionSchema<T>(
        QStringLiteral("IngredientPriceHistory"), QStringLiteral("isarId"), &T::isarId,
        {
            isarProperty("amount", &T::amount),
            isarProperty("createdDate", &T::createdDate),
            isarProperty("ingredientId", &T::ingredientId),
            isarProperty("price", &T::price),
            isarProperty("shoppingId", &T::shoppingId),
            isarProperty("supplierId", &T::supplierId),
        },
        {
            {.property = QStringLiteral("ingredientId"), .type = IsarIndexType::Hash},
            {.property = QStringLiteral("createdDate"), .type = IsarIndexType::Hash},
        });
    return s;
}
