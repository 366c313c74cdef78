/*
 * Works out what a kitchen run leaves over and turns its lines and leftovers into the JSON text
 * kept in the stored record. The caller computes the leftovers from the lines first, then
 * serialises each list separately. The schema at the end describes the record to the object
 * database.
 */
#include "core/model/warehouse_models/kitchen_production_isar.h"

#include "core/database/object_db/isar.h"
#include "core/database/object_db/isar_schema.h"

namespace {
// Compared with an absolute quantity in the ingredient's own measure, so it weighs more for a
// large unit than for a small one.
constexpr double kRecipeToProductTolerance = 0.001;
}

// The available amount is left out, so leftovers cannot be recomputed from this text alone.
Json KitchenIngredientLine::toJson() const
{
    Json j = Json::object();
    j["ingredientId"] = ingredientId;
    j["ingredientName"] = ingredientName;
    j["measure"] = json::orNull(measure);
    j["required"] = required;
    return j;
}

Json KitchenRemainder::toJson() const
{
    Json j = Json::object();
    j["ingredientId"] = ingredientId;
    j["ingredientName"] = ingredientName;
    j["measure"] = json::orNull(measure);
    j["remaining"] = remaining;
    return j;
}

namespace KitchenLayout {

QList<KitchenRemainder> remainders(const QList<KitchenIngredientLine>& lines, const QString& mode)
{
    // Any other mode text, even an unknown one, is handled like productToRecipe.
    const bool fromIngredients = mode == KitchenMode::recipeToProduct;
    QList<KitchenRemainder> out;
    for (const auto& line : lines) {
        const double left = line.available - line.required;
        // With 1.0005 available and 1 required, the excess of 0.0005 is dropped for
        // recipeToProduct but kept for productToRecipe. A shortage, such as 2 available and 3
        // required, is dropped in both modes, so a remainder is never negative.
        const bool leftOver = fromIngredients ? left > kRecipeToProductTolerance
                                              : line.available > line.required;
        if (leftOver)
            out.append({line.ingredientId, line.ingredientName, line.measure, left});
    }
    return out;
}

QString usedIngredientsJson(const QList<KitchenIngredientLine>& lines)
{
    // Starting from an array rather than a null value makes an empty list come out as "[]".
    Json list = Json::array();
    for (const auto& line : lines)
        list.push_back(line.toJson());
    return json::dumpString(list);
}

QString remaindersJson(const QList<KitchenRemainder>& remainders)
{
    Json list = Json::array();
    for (const auto& r : remainders)
        list.push_back(r.toJson());
    return json::dumpString(list);
}

} // namespace KitchenLayout

const IsarSchema<KitchenProductionIsar>& KitchenProductionIsar::schema()
{
    using T = KitchenProductionIsar;
    // Created once, on the first call. The property names are the stored names, so renaming one
    // here changes the record's layout. Creation dates are indexed without regard to case.
    static const auto s = isarCollectionSchema<T>(
        QStringLiteral("KitchenProductionIsar"), QStringLiteral("isarId"), &T::isarId,
        {
            isarProperty("createdDate", &T::createdDate),
            isarProperty("employeeId", &T::employeeId),
            isarProperty("employeeName", &T::employeeName),
            isarProperty("mode", &T::mode),
            isarProperty("note", &T::note),
            isarProperty("producedAmount", &T::producedAmount),
            isarProperty("productId", &T::productId),
            isarProperty("productName", &T::productName),
            isarProperty("remaindersJson", &T::remaindersJson),
            isarProperty("status", &T::status),
            isarProperty("usedIngredientsJson", &T::usedIngredientsJson),
        },
        {
            {.property = QStringLiteral("createdDate"), .type = IsarIndexType::Hash, .caseSensitive = false},
        });
    return s;
}

namespace GetKitchenProductionIsarCollection {
IsarCollection<KitchenProductionIsar> kitchenProductionIsars(Isar& isar)
{
    return isar.collection<KitchenProductionIsar>();
}
} // namespace GetKitchenProductionIsarCollection
