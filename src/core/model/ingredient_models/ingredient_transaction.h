#pragma once
// The ingredient movement log: one object per movement of one ingredient's
// stock caused by a sale or a purchase line. Collection
// "IngredientTransaction".

#include "core/database/object_db/late.h"
#include "core/model/order_models/order.h"

#include <QString>

#include <optional>

template <class T>
class IsarSchema;

struct IngredientTransaction {
    qint64 isarId = isarAutoIncrement;
    // The id of the ingredient that moved; shared by all its movements.
    Late<QString> id;
    // Local ISO-8601 time of the movement.
    Late<QString> createdDate;
    Late<QString> updatedDate;
    // Quantity moved; its direction lies in fromShopping, not in the sign.
    Late<double> amount;
    // The sold product, or a placeholder named by the purchase label.
    Late<ProductIsar> product;
    // true: in from a purchase line; false or absent: out for a sale.
    std::optional<bool> fromShopping;

    static const IsarSchema<IngredientTransaction>& schema();
};
