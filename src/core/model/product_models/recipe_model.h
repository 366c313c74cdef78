#pragma once
// Which ingredients, in which amounts, make one unit of a product.

#include "core/model/product_models/product_model.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/utils/date_time.h"

#include <QList>
#include <QString>

#include <optional>

struct Recipe {
    // Always the id of its product.
    QString id;
    DateTime createdDate;
    DateTime updatedDate;
    Product product;
    QList<RecipeItem> items;

    // The id is taken from the product; without a creation time the recipe
    // is created now.
    Recipe(QList<RecipeItem> items, Product product, DateTime updatedDate,
           std::optional<DateTime> createdDate = std::nullopt);

    static Recipe fromJson(const Json& j);
    Json toJson() const;
};
