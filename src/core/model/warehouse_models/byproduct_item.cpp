/*
 * Reads and writes a byproduct as JSON: id, name and amount are required, while a price may be
 * missing and is then written as null.
 */
#include "core/model/warehouse_models/byproduct_item.h"

ByproductItem ByproductItem::fromJson(const Json& j)
{
    ByproductItem b;
    b.ingredientId = json::requireString(j, "ingredientId");
    b.ingredientName = json::requireString(j, "ingredientName");
    b.amount = json::requireNumber(j, "amount");
    b.price = json::optionalNumber(j, "price");
    return b;
}

Json ByproductItem::toJson() const
{
    Json j = Json::object();
    j["ingredientId"] = ingredientId;
    j["ingredientName"] = ingredientName;
    j["amount"] = amount;
    j["price"] = json::orNull(price);
    return j;
}
