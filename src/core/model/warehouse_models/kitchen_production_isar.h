#pragma once
// Kitchen production runs: a product made (or only calculated) from its
// recipe, with the ingredient lines and leftovers kept as JSON text.

#include "core/database/object_db/isar_object.h"
#include "core/database/object_db/late.h"
#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <optional>

class Isar;
template <class T>
class IsarSchema;
template <class T>
class IsarCollection;

namespace KitchenMode {
// The user gave the quantity to make.
inline const QString productToRecipe = QStringLiteral("product_to_recipe");
// The user gave the ingredients at hand.
inline const QString recipeToProduct = QStringLiteral("recipe_to_product");
} // namespace KitchenMode

namespace KitchenStatus {
inline const QString produced = QStringLiteral("produced");
inline const QString saved = QStringLiteral("saved");
} // namespace KitchenStatus

// One recipe line of a run.
struct KitchenIngredientLine {
    QString ingredientId;
    QString ingredientName;
    std::optional<QString> measure;
    // What the run takes of the ingredient.
    double required = 0;
    // The stock, or the amount at hand; not written into the record.
    double available = 0;

    Json toJson() const;
    bool operator==(const KitchenIngredientLine&) const = default;
};

// What is left of one ingredient after a run.
struct KitchenRemainder {
    QString ingredientId;
    QString ingredientName;
    std::optional<QString> measure;
    double remaining = 0;

    Json toJson() const;
    bool operator==(const KitchenRemainder&) const = default;
};

namespace KitchenLayout {
// Leftovers of the lines, in line order. With the quantity to make given,
// any excess of stock over the requirement counts; with the ingredients at
// hand given, only an excess above 0.001.
QList<KitchenRemainder> remainders(const QList<KitchenIngredientLine>& lines, const QString& mode);
// Compact JSON text of the lines / leftovers ("[]" for none).
QString usedIngredientsJson(const QList<KitchenIngredientLine>& lines);
QString remaindersJson(const QList<KitchenRemainder>& remainders);
} // namespace KitchenLayout

// One run, as stored: collection "KitchenProductionIsar". Only written.
struct KitchenProductionIsar {
    qint64 isarId = isarAutoIncrement;
    // The product made.
    Late<QString> productId;
    Late<QString> productName;
    // Produced for "produced", calculated for "saved".
    Late<double> producedAmount;
    // A KitchenMode value.
    Late<QString> mode;
    // A KitchenStatus value.
    Late<QString> status;
    // KitchenLayout::usedIngredientsJson of the lines.
    Late<QString> usedIngredientsJson;
    // KitchenLayout::remaindersJson of the leftovers ("[]" for none).
    std::optional<QString> remaindersJson;
    std::optional<QString> note;
    // The employee signed in when the run was written.
    std::optional<QString> employeeId;
    std::optional<QString> employeeName;
    // Local ISO-8601 time of writing.
    Late<QString> createdDate;

    static const IsarSchema<KitchenProductionIsar>& schema();
};

namespace GetKitchenProductionIsarCollection {
IsarCollection<KitchenProductionIsar> kitchenProductionIsars(Isar& isar);
} // namespace GetKitchenProductionIsarCollection
