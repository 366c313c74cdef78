/*
 * Converts a category between its struct, its JSON form and its stored snapshot. Only the snapshot
 * path carries the child tree; JSON links categories through parentId alone.
 */
#include "core/model/category_model/category_model.h"

#include "core/model/order_models/order.h"

Category Category::fromJson(const Json& j)
{
    Category c;
    c.name = json::requireString(j, "name");
    c.index = json::intOr(j, "index", 9999);
    c.parentId = json::optionalString(j, "parentId");
    c.id = json::stringOr(j, "id");
    const Json* params = json::optionalObject(j, "printerParams");
    // Missing printer settings become an empty object, so printerParams is always set after a
    // read; a default-made category writes null instead.
    c.printerParams = params ? *params : Json::object();
    c.icon = json::optionalString(j, "icon");
    c.updatedDate = json::stringOr(j, "updatedDate");
    return c;
}

Json Category::toJson() const
{
    Json j = Json::object();
    j["name"] = name;
    j["id"] = id;
    j["parentId"] = json::orNull(parentId);
    j["printerParams"] = printerParams ? *printerParams : Json(nullptr);
    j["icon"] = json::orNull(icon);
    j["updatedDate"] = updatedDate;
    j["index"] = index;
    return j;
}

Category Category::fromIsar(const CategoryIsar& isar)
{
    Category c;
    Json params = json::parse(isar.printerParams.value_or(QStringLiteral("{}")));
    // A stored text of "null" counts as no settings. This must precede the object test, which
    // would throw on it; "[1]" does throw.
    if (params.is_null())
        params = Json::object();
    if (!params.is_object())
        throw JsonReadError("stored category printer settings are not an object");
    c.printerParams = std::move(params);
    if (isar.subcategories) {
        QList<Category> children;
        children.reserve(isar.subcategories->size());
        // Recursive, so one bad descendant makes the whole call throw.
        for (const CategoryIsar& child : *isar.subcategories)
            children.append(fromIsar(child));
        c.subcategories = std::move(children);
    }
    // updatedDate is not copied and keeps its initial value.
    c.index = isar.index.value_or(9999);
    c.name = isar.name;
    c.id = isar.id;
    c.parentId = isar.parentId;
    c.icon = isar.icon;
    return c;
}
