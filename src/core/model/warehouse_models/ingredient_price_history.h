#pragma once
// Purchase prices of warehouse ingredients, one object per price:
// collection "IngredientPriceHistory".

#include "core/database/object_db/isar_object.h"
#include "core/database/object_db/late.h"

#include <QString>

#include <optional>

template <class T>
class IsarSchema;

struct IngredientPriceHistory {
    qint64 isarId = isarAutoIncrement;
    Late<QString> ingredientId;
    // Purchase price in the local currency.
    Late<double> price;
    // Quantity bought, in the ingredient's measure.
    Late<double> amount;
    // Local ISO-8601 text.
    Late<QString> createdDate;
    std::optional<QString> supplierId;
    // The purchase the price comes from.
    std::optional<QString> shoppingId;

    static const IsarSchema<IngredientPriceHistory>& schema();
};
