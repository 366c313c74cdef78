/*
 * Builds a recipe from its lines and its product and converts it to and from JSON. fromJson reads
 * all parts first and then goes through the constructor, which sets the id from the product.
 */
#include "core/model/product_models/recipe_model.h"

#include "core/model/json_dates.h"

// Members are initialised in the order the struct declares them, not in the order written here. id
// must stay declared before product: it copies product_.id, which is no longer reliable once
// product_ has been moved from.
Recipe::Recipe(QList<RecipeItem> items_, Product product_, DateTime updatedDate_,
               std::optional<DateTime> createdDate_)
    : id(product_.id)
    , createdDate(createdDate_ ? *createdDate_ : DateTime::now())
    , updatedDate(updatedDate_)
    , product(std::move(product_))
    , items(std::move(items_))
{
}

Recipe Recipe::fromJson(const Json& j)
{
    auto items = json::listOf<RecipeItem>(json::requireArray(j, "items"),
                                          [](const Json& e) { return RecipeItem::fromMap(e); });
    Product product = Product::fromJson(json::requireObject(j, "product"));
    const DateTime created = jsonDates::require(j, "createdDate");
    const DateTime updated = jsonDates::require(j, "updatedDate");
    // The stored id must be there, but the recipe always takes its product's.
    json::requireString(j, "id");
    return Recipe(std::move(items), std::move(product), updated, created);
}

Json Recipe::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(item.toJson());
    j["items"] = std::move(list);
    // The product is written whole, not just by its id, because fromJson rebuilds it and takes the
    // recipe's id from it.
    j["product"] = product.toJson();
    j["createdDate"] = createdDate.toIso8601();
    j["updatedDate"] = updatedDate.toIso8601();
    return j;
}
