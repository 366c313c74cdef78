#pragma once
// A product category. Categories form a tree through `parentId`; the category
// store fills `subcategories` when it loads them, and the child lists never
// travel in the JSON form.

#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <optional>

struct CategoryIsar;

struct Category {
    qint64 index = 9999;
    QString name;
    QString id;
    std::optional<QString> parentId;
    // The kitchen-ticket printer: {"name", "model", "url"}.
    std::optional<Json> printerParams;
    std::optional<QList<Category>> subcategories;
    std::optional<QString> icon;
    QString updatedDate;

    static Category fromJson(const Json& j);
    Json toJson() const;
    // Rebuilds a category and its child tree from a stored snapshot; throws
    // JsonReadError when the stored printer settings are not a JSON object.
    static Category fromIsar(const CategoryIsar& isar);
};
