/*
 * Judges the figures and states a caller sends for a record before it is stored. Each check throws
 * at the first value that does not fit and returns silently otherwise, so it has to run before the
 * write it guards. The two movement and marking predicates answer true or false instead and leave
 * the refusal to their caller. Nothing here changes the record or keeps state.
 */
#include "core/database/record_request_check.h"

#include "core/config/app_text.h"
#include "core/database/order_request_check.h"
#include "core/database/order_write_gate.h"
#include "core/model/warehouse_models/warehouse_transaction.h"

#include <cmath>

namespace {

// Both ends count as fitting: 0 and kMaxSum itself pass.
bool recordSumFits(double sum)
{
    return std::isfinite(sum) && sum >= 0 && sum <= OrderRequestCheck::kMaxSum;
}

bool recordStockFits(double stock)
{
    return std::isfinite(stock) && stock >= 0 && stock <= OrderRequestCheck::kMaxQuantity;
}

} // namespace

namespace RecordRequestCheck {

void refuse(const char* key)
{
    throw SaleRefused(appText(QString::fromLatin1(key)));
}

// A list of exactly `bound` elements passes. The exception is not SaleRefused, so a caller can
// tell an overlong list from a wrong figure.
void checkListLength(qsizetype size, qsizetype bound)
{
    if (size > bound)
        throw RequestListTooLong();
}

void checkPlace(const Place& place)
{
    if (place.name.isEmpty())
        refuse("placeNameInputError");
    // NaN compares false with both bounds, so without the isfinite test it would pass.
    if (place.percent && (!std::isfinite(*place.percent) || *place.percent < 0 || *place.percent > 100))
        refuse("placePercentInvalid");
    if (place.price && !recordSumFits(*place.price))
        refuse("placePriceInvalid");
    // Recurses to any depth; one bad child refuses the whole place.
    if (place.children) {
        for (const Place& child : *place.children)
            checkPlace(child);
    }
}

// The price may differ from whole hundredths only by floating-point noise: 12.34 gives 1234 and
// passes, 12.345 gives 1234.5 and is refused.
void checkProduct(const Product& product, bool isNew)
{
    if (product.name.trimmed().isEmpty())
        refuse("productNameInputError");
    // A price the fiscal receipt holds: whole tiyin.
    if (!recordSumFits(product.price) || std::fabs(product.price * 100 - std::round(product.price * 100)) > 1e-6)
        refuse("priceInvalid");
    if (isNew && !recordStockFits(product.amount))
        refuse("stockInvalid");
}

void checkIngredient(const Ingredient& ingredient, bool stockGiven, bool priceGiven)
{
    if (ingredient.name.isEmpty())
        refuse("nameInputError");
    if (stockGiven && !recordStockFits(ingredient.quantity))
        refuse("stockInvalid");
    if (priceGiven && ingredient.unitPrice && !recordSumFits(*ingredient.unitPrice))
        refuse("priceInvalid");
    // Its bounds and calories are typed figures like its stock.
    for (const std::optional<double>& figure : {ingredient.minStock, ingredient.maxStock, ingredient.calory}) {
        if (figure && !recordStockFits(*figure))
            refuse("ingredientFiguresInvalid");
    }
}

void checkPurchase(const Shopping& purchase)
{
    checkListLength(purchase.items.size(), kMaxPurchaseLines);
    for (const RecipeItem& line : purchase.items) {
        // Written as !(amount > 0), so zero is refused along with negatives.
        if (!std::isfinite(line.amount) || !(line.amount > 0) || line.amount > OrderRequestCheck::kMaxQuantity)
            refuse("purchaseAmountInvalid");
        // Two fitting factors can still multiply past kMaxSum, so the line's product is checked
        // too; the amount is already known to be finite and positive here.
        if (line.price && (!recordSumFits(*line.price) || !recordSumFits(*line.price * line.amount)))
            refuse("priceInvalid");
    }
    if (!recordSumFits(purchase.totalPrice))
        refuse("purchaseTotalInvalid");
    // The total is its lines' sum, as the editor shows it rounded to the
    // whole sum (a line without a price counts 0); the keeper may type that
    // rounded figure, nothing further from the lines.
    if (!Shopping::totalFitsLines(purchase.totalPrice, purchase.items))
        refuse("purchaseTotalNotItsLines");
}

void checkCountCopy(const InventoryCount& count)
{
    if (count.status == InventoryCount::statusCompleted)
        refuse("countCompletedByCompletion");
    for (const InventoryCountItem& item : count.items) {
        // The system quantity is bounded by its absolute value, so -5 passes there, while a
        // counted quantity of -5 is refused.
        if (!std::isfinite(item.systemQuantity) || std::fabs(item.systemQuantity) > OrderRequestCheck::kMaxQuantity
            || !recordStockFits(item.actualQuantity))
            refuse("stockInvalid");
        if (item.unitPrice && !recordSumFits(*item.unitPrice))
            refuse("priceInvalid");
    }
}

bool callerMovementKind(const QString& type)
{
    return type == WarehouseTransactionType::waste || type == WarehouseTransactionType::manualAdjustment;
}

// The comparison is exact, including case; any other text gives false.
bool callerMarkingStatus(const QString& status)
{
    return status == QLatin1String("inWarehouse") || status == QLatin1String("opened");
}

} // namespace RecordRequestCheck
