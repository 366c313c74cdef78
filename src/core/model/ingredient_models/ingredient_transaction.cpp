#include "core/model/ingredient_models/ingredient_transaction.h"

#include "core/database/object_db/isar_schema.h"

const IsarSchema<IngredientTransaction>& IngredientTransaction::schema()
{
    using T = IngredientTransaction;
    static const auto s = isarCollectionSchema<T>(QStringLiteral("IngredientTransaction"), QStringLiteral("isarId"),
                                                  &T::isarId,
                                                  {
                                                      isarProperty("amount", &T::amount),
                                                      isarProperty("createdDate", &T::createdDate),
                                                      isarProperty("fromShopping", &T::fromShopping),
                                                      isarProperty("id", &T::id),
                                                      isarProperty("product", &T::product),
                                                      isarProperty("updatedDate", &T::updatedDate),
                                                  });
    return s;
}
