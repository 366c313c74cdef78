#pragma once
// One line of a recipe or of a purchase: an ingredient and its amount.

#include "core/model/product_models/ingredient_model.h"
#include "core/model/warehouse_models/byproduct_item.h"

#include <QList>

#include <optional>

struct RecipeItem {
    Ingredient ingredient;
    // Net amount in the ingredient's measure: per unit of the product in a
    // recipe, the amount bought in a purchase.
    double amount = 0;
    // A purchase: the price paid per unit; a recipe: the cost of the amount.
    std::optional<double> price;
    // Gross amount before processing losses.
    std::optional<double> bruttoAmount;
    std::optional<double> yieldPercent;
    std::optional<QList<ByproductItem>> byproducts;

    static RecipeItem fromMap(const Json& j);
    Json toJson() const;

    bool operator==(const RecipeItem&) const = default;
};
