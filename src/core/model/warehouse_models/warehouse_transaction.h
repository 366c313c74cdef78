#pragma once
// Warehouse stock movements: one object per change of one ingredient's
// stock, with its signed quantity, type, cause and unit price. Collection
// "WarehouseTransaction".

#include "core/database/object_db/isar_object.h"
#include "core/database/object_db/late.h"

#include <QString>

#include <optional>

template <class T>
class IsarSchema;
struct IngredientTransaction;

namespace WarehouseTransactionType {
// Taken for a sold product.
inline const QString orderDeduction = QStringLiteral("order_deduction");
// Processing waste of a sold product's recipe line.
inline const QString wasteAuto = QStringLiteral("waste_auto");
// A by-product that a sold product's recipe yields.
inline const QString byproductIncome = QStringLiteral("byproduct_income");
// A purchase line booked.
inline const QString shoppingIncome = QStringLiteral("shopping_income");
// A negative purchase line, or stock set by hand.
inline const QString manualAdjustment = QStringLiteral("manual_adjustment");
// A completed inventory count.
inline const QString inventoryAdjustment = QStringLiteral("inventory_adjustment");
// Waste recorded by hand.
inline const QString waste = QStringLiteral("waste");
} // namespace WarehouseTransactionType

struct WarehouseTransaction {
    qint64 isarId = isarAutoIncrement;
    // The ingredient's id, as ingredientId; not unique.
    Late<QString> id;
    Late<QString> ingredientId;
    // The ingredient's name at the time.
    Late<QString> ingredientName;
    // Positive adds to stock, negative takes from it.
    Late<double> amount;
    Late<QString> type;
    // Local ISO-8601 time of the movement.
    Late<QString> createdDate;
    // What caused it (a sold product, an inventory count) and its name.
    std::optional<QString> referenceId;
    std::optional<QString> referenceName;
    std::optional<QString> note;
    std::optional<QString> supplierId;
    // A movement's value is |amount| x unitPrice (0 without a price).
    std::optional<double> unitPrice;

    // The movement of an entry of the older ingredient movement log: a
    // purchase adds the logged amount ("shopping_income"), anything else
    // takes it ("order_deduction"); the name and unit price come from the
    // logged product.
    static WarehouseTransaction fromIngredientTransaction(const IngredientTransaction& logged);

    static const IsarSchema<WarehouseTransaction>& schema();
};
