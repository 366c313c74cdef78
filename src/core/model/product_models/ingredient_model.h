#pragma once
// A stock item of the warehouse: its quantity, unit price and stock limits.

#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QString>

#include <optional>

struct Ingredient {
    QString id;
    QString name;
    std::optional<QString> image;
    double quantity = 0;
    std::optional<double> calory;
    std::optional<double> unitPrice;
    DateTime createdAt;
    DateTime updatedAt;
    std::optional<QString> measure;
    // The recipe that makes a semi-finished ingredient.
    std::optional<QString> recipeId;
    std::optional<QString> supplierId;
    std::optional<double> minStock;
    std::optional<double> maxStock;
    std::optional<QString> sku;
    // Name of its ingredient category.
    std::optional<QString> category;

    static Ingredient fromMap(const Json& j);
    Json toMap() const;

    bool operator==(const Ingredient&) const = default;
};
