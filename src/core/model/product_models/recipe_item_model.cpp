/*
 * Converts one recipe or purchase line to and from JSON, leaving the nested ingredient and
 * by-products to their own types. The ingredient and the amount have no fallback when read; the
 * other fields may be absent.
 */
#include "core/model/product_models/recipe_item_model.h"

RecipeItem RecipeItem::fromMap(const Json& j)
{
    RecipeItem r;
    r.ingredient = Ingredient::fromMap(json::requireObject(j, "ingredient"));
    r.amount = json::requireNumber(j, "amount");
    r.price = json::optionalNumber(j, "price");
    r.bruttoAmount = json::optionalNumber(j, "bruttoAmount");
    r.yieldPercent = json::optionalNumber(j, "yieldPercent");
    if (const Json* list = json::optionalArray(j, "byproducts")) {
        r.byproducts = json::listOf<ByproductItem>(*list, [](const Json& e) {
            // One element that is not an object fails the whole line, so a damaged list is never
            // read in part.
            if (!e.is_object())
                throw JsonReadError("\"byproducts\": expected objects");
            return ByproductItem::fromJson(e);
        });
    }
    return r;
}

Json RecipeItem::toJson() const
{
    Json j = Json::object();
    j["amount"] = amount;
    j["ingredient"] = ingredient.toMap();
    j["price"] = json::orNull(price);
    j["bruttoAmount"] = json::orNull(bruttoAmount);
    j["yieldPercent"] = json::orNull(yieldPercent);
    // An absent list is written as null and an empty one as [], so the two stay distinct when read
    // back.
    if (byproducts) {
        Json list = Json::array();
        for (const auto& b : *byproducts)
            list.push_back(b.toJson());
        j["byproducts"] = std::move(list);
    } else {
        j["byproducts"] = nullptr;
    }
    return j;
}
