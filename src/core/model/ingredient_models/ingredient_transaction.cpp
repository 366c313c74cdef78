/*
 * Describes to the object database how a stock movement is stored: its key, its properties and its
 * one index. The property names given here are the stored names, and the query helpers pass the
 * same names as plain text, so renaming one means changing both places.
 */
#include "core/model/ingredient_models/ingredient_transaction.h"

#include "core/database/object_db/isar_schema.h"

const IsarSchema<IngredientTransaction>& IngredientTransaction::schema()
{
    using T = IngredientTransaction;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls reuse it. Each name is paired with the member it is read from and
    // written to.
    static const auto s = isarCollectionSchema<T>(QStringLiteral("IngredientTransaction"), QStringLiteral("isarId"),
                                                  &T::isarId,
                                                  {
                                                      isarProperty("amount", &T::amount),
                                                      isarProperty("createdDate", &T::createdDate),
                                                      isarProperty("fromShopping", &T::fromShopping),
                                                      isarProperty("id", &T::id),
                                                      isarProperty("product", &T::product),
                                                      isarProperty("updatedDate", &T::updatedDate),
                                                  },
                                                  {
                                                      // A period's movements are read by their dates,
                                                      // not by walking the whole log.
                                                      {.property = QStringLiteral("createdDate"),
                                                       .type = IsarIndexType::Value},
                                                  });
    return s;
}
