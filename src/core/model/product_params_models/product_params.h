#pragma once
// Choices the product editor offers for a product's measure, size and colour.
// A product keeps only their names.

#include "core/utils/json.h"

#include <QString>

#include <optional>

struct ProductMeasure {
    QString id;
    QString name;

    Json toJson() const;
    // Both keys texts; a missing one reads as empty. Throws JsonReadError
    // when the value is no object.
    static ProductMeasure fromJson(const Json& j);
};

struct ProductSize {
    QString id;
    QString name;
    std::optional<QString> description;

    Json toJson() const;
};

struct ProductColor {
    QString id;
    QString name;
    std::optional<QString> code;

    Json toJson() const;
};
