/*
 * Writes the measure, size and colour choices as JSON objects, with null for an absent description
 * or code, and reads a measure back.
 */
#include "core/model/product_params_models/product_params.h"

Json ProductMeasure::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    return j;
}

Json ProductSize::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["description"] = json::orNull(description);
    return j;
}

Json ProductColor::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["code"] = json::orNull(code);
    j["name"] = name;
    return j;
}

ProductMeasure ProductMeasure::fromJson(const Json& j)
{
    // The values fill the members in declaration order: id, then name.
    return ProductMeasure{json::stringOr(j, "id"), json::stringOr(j, "name")};
}
