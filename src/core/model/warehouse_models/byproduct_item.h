#pragma once
// What processing a recipe line's gross amount leaves besides its ingredient.

#include "core/utils/json.h"

#include <QString>

#include <optional>

struct ByproductItem {
    QString ingredientId;
    QString ingredientName;
    double amount = 0;
    std::optional<double> price;

    static ByproductItem fromJson(const Json& j);
    Json toJson() const;

    bool operator==(const ByproductItem&) const = default;
};
