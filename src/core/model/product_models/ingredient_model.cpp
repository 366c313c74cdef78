/*
 * Converts a stock item to and from a JSON object. fromMap has no fallback for the id, name,
 * quantity and the two times, while the other fields may be missing and then stay empty optionals.
 * toMap writes those empty optionals as null. Both sides spell the key names themselves, so a
 * renamed or added field has to be changed in both or its value is lost on the way back.
 */
#include "core/model/product_models/ingredient_model.h"

#include "core/model/json_dates.h"

Ingredient Ingredient::fromMap(const Json& j)
{
    Ingredient i;
    i.id = json::requireString(j, "id");
    i.name = json::requireString(j, "name");
    i.image = json::optionalString(j, "image");
    i.quantity = json::requireNumber(j, "quantity");
    i.calory = json::optionalReal(j, "calory");
    i.unitPrice = json::optionalReal(j, "unitPrice");
    i.createdAt = jsonDates::require(j, "createdAt");
    i.updatedAt = jsonDates::require(j, "updatedAt");
    i.measure = json::optionalString(j, "measure");
    i.recipeId = json::optionalString(j, "recipeId");
    i.supplierId = json::optionalString(j, "supplierId");
    i.minStock = json::optionalNumber(j, "minStock");
    i.maxStock = json::optionalNumber(j, "maxStock");
    i.sku = json::optionalString(j, "sku");
    i.category = json::optionalString(j, "category");
    return i;
}

Json Ingredient::toMap() const
{
    // 15 is the number of keys set below, so it changes together with them.
    json::ObjectBuilder j(15);
    j["id"] = id;
    j["name"] = name;
    j["image"] = json::orNull(image);
    j["quantity"] = quantity;
    j["unitPrice"] = json::orNull(unitPrice);
    j["calory"] = json::orNull(calory);
    j["measure"] = json::orNull(measure);
    j["createdAt"] = createdAt.toIso8601();
    j["updatedAt"] = updatedAt.toIso8601();
    j["recipeId"] = json::orNull(recipeId);
    j["supplierId"] = json::orNull(supplierId);
    j["minStock"] = json::orNull(minStock);
    j["maxStock"] = json::orNull(maxStock);
    j["sku"] = json::orNull(sku);
    j["category"] = json::orNull(category);
    return j.take();
}
