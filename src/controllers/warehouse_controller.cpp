/*
 * Turns the warehouse screens' actions into stored changes, then invalidates the provider of what
 * changed so that its readers ask again. Stock changes share one pattern: take the ingredient's
 * lock, read the stored ingredient afresh, work out the new stock, then hand it and its movement
 * to storeStockChange together. Completing a count does this for many ingredients at once and
 * takes the count's own lock before theirs. Invalidation comes after the write, so a refused or
 * failed action leaves the providers alone.
 */
#include "controllers/warehouse_controller.h"

#include "core/database/warehouse_transaction_database.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "core/utils/keyed_async_mutex.h"
#include "providers/warehouse_providers.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// Keyed by count id. The function-local static gives the process one set of locks, shared by all
// controller instances, so two of them cannot complete the same count at once.
KeyedAsyncMutex& inventoryCountLocks()
{
    static KeyedAsyncMutex locks;
    return locks;
}

// Turns away NaN and both infinities before a lock is taken or the store is read. Arithmetic on
// NaN gives NaN again, so one such value would spoil the stock and the differences later taken
// from it.
void requireFiniteStock(double value)
{
    if (!std::isfinite(value))
        throw std::invalid_argument("a stock quantity must be a finite number");
}

// The amount is signed: positive adds to the stock, negative takes from it. The reference fields
// and the note are left for the caller to fill in.
WarehouseTransaction movementOf(const QString& id, const QString& name, double amount, const QString& type,
                                std::optional<double> unitPrice)
{
    WarehouseTransaction m;
    m.id = id;
    m.ingredientId = id;
    m.ingredientName = name;
    m.amount = amount;
    m.type = type;
    m.createdDate = DateTime::now().toIso8601();
    m.unitPrice = unitPrice;
    return m;
}

} // namespace

WarehouseController::WarehouseController(ControllerContextPtr context) : _context(std::move(context)) {}

QCoro::Task<InventoryCount> WarehouseController::startInventoryCount()
{
    QList<InventoryCountItem> items;
    for (const Ingredient& ingredient : co_await _recipes.getIngredients()) {
        InventoryCountItem item;
        item.ingredientId = ingredient.id;
        item.ingredientName = ingredient.name;
        item.measure = ingredient.measure;
        item.systemQuantity = ingredient.quantity;
        // Until a counted value replaces it, completion takes this 0 as a real count: an item with
        // a system quantity of 5 would have its stock set to 0.
        item.actualQuantity = 0;
        item.unitPrice = ingredient.unitPrice;
        items.append(item);
    }
    InventoryCount count(std::nullopt, items, InventoryCount::statusInProgress);
    co_await _counts.save(count);
    _context->providers().invalidate(inventoryCountsProvider);
    co_return count;
}

QCoro::Task<> WarehouseController::updateInventoryCount(InventoryCount count)
{
    co_await _counts.save(count);
    _context->providers().invalidate(inventoryCountsProvider);
}

QCoro::Task<> WarehouseController::completeInventoryCount(InventoryCount count)
{
    // One completion of a count at a time: the second finds it completed.
    auto countLock = co_await inventoryCountLocks().lock(count.id);
    // Read under the lock because the caller's copy may be older: a second caller still holding an
    // in-progress copy is stopped by what the first one stored.
    const std::optional<InventoryCount> stored = co_await _counts.get(count.id);
    if (count.status == InventoryCount::statusCompleted
        || (stored && stored->status == InventoryCount::statusCompleted))
        throw InventoryCountCompletedError("inventory count " + count.id.toStdString() + " is already completed");
    // Changes this local copy only. It is stored together with the stock below, so a throw before
    // that leaves the stored count as it was.
    count.status = InventoryCount::statusCompleted;
    count.completedDate = DateTime::now();
    // Every counted ingredient's lock, taken in one order (sorted, each
    // once), is held until the whole completion is stored.
    QStringList ids;
    // Compares with the quantity noted when the count began, not with the stock of today: counted
    // 10 against a noted 10 stays out even if sales have moved the stock since.
    for (const InventoryCountItem& item : count.items) {
        if (item.actualQuantity - item.systemQuantity != 0)
            ids.append(item.ingredientId);
    }
    const std::vector<KeyedAsyncMutex::Lock> locks = co_await lockIngredientStocks(ids);
    // The ingredients, their movements and the completed count are stored
    // in one write: all of them or none.
    RecipeDatabase::StockChange change;
    QHash<QString, qsizetype> changed; // index in change.ingredients
    for (const InventoryCountItem& item : count.items) {
        if (item.actualQuantity - item.systemQuantity == 0)
            continue;
        // A count may list an ingredient twice. The second item must build on the first one's
        // result, not on the stored stock: with stock 8 and counts of 10 and then 12, the
        // movements are +2 and +2 and the stock ends at 12.
        std::optional<Ingredient> ingredient;
        if (const auto at = changed.constFind(item.ingredientId); at != changed.cend())
            ingredient = change.ingredients[*at];
        else
            ingredient = co_await _recipes.getIngredient(item.ingredientId);
        if (!ingredient)
            continue;
        // The movement is the change the count makes to the stock now, so
        // that the movements always add up to the stock.
        const double difference = item.actualQuantity - ingredient->quantity;
        // The stock may have moved since the count began. Noted 10, counted 7 and stock now 7
        // gives 0 and books nothing; with stock now 9 the movement is -2, not -3.
        if (difference == 0)
            continue;
        ingredient->quantity = item.actualQuantity;
        ingredient->updatedAt = DateTime::now();
        if (const auto at = changed.constFind(item.ingredientId); at != changed.cend()) {
            change.ingredients[*at] = *ingredient;
        } else {
            changed.insert(item.ingredientId, change.ingredients.size());
            change.ingredients.append(*ingredient);
        }
        WarehouseTransaction m = movementOf(item.ingredientId, item.ingredientName, difference,
                                            WarehouseTransactionType::inventoryAdjustment, item.unitPrice);
        m.referenceId = count.id;
        m.referenceName = QStringLiteral("Inventarizatsiya");
        m.note = item.note;
        change.movements.append(m);
    }
    RecipeDatabase::StockChange::Record completed;
    completed.boxName = InventoryCountDatabase::boxName;
    completed.key = count.id;
    completed.value = count.toJson();
    change.records.append(std::move(completed));
    co_await _recipes.storeStockChange(std::move(change));
    _context->providers().invalidate(inventoryCountsProvider);
    _context->providers().invalidate(ingredientsProvider);
}

QCoro::Task<> WarehouseController::deleteInventoryCount(QString id)
{
    co_await _counts.delete_(id);
    _context->providers().invalidate(inventoryCountsProvider);
}

QCoro::Task<> WarehouseController::saveSupplier(Supplier supplier)
{
    co_await _suppliers.save(supplier);
    _context->providers().invalidate(suppliersProvider);
}

QCoro::Task<> WarehouseController::deleteSupplier(QString id)
{
    co_await _suppliers.delete_(id);
    _context->providers().invalidate(suppliersProvider);
}

QCoro::Task<> WarehouseController::manualStockAdjustment(Ingredient given, std::optional<QString> note,
                                                         double newQuantity)
{
    requireFiniteStock(newQuantity);
    if (note)
        note = note->trimmed();
    if (note && note->isEmpty())
        note.reset();
    {
        auto lock = co_await ingredientStockLocks().lock(given.id);
        // The passed copy may be stale, so the stored ingredient wins. The copy stands in only
        // when the store has none, and is then what gets written.
        Ingredient ingredient = (co_await _recipes.getIngredient(given.id)).value_or(given);
        const double difference = newQuantity - ingredient.quantity;
        if (difference == 0)
            co_return;
        ingredient.quantity = newQuantity;
        ingredient.updatedAt = DateTime::now();
        WarehouseTransaction m = movementOf(ingredient.id, ingredient.name, difference,
                                            WarehouseTransactionType::manualAdjustment, ingredient.unitPrice);
        m.referenceName = note.value_or(QStringLiteral("Manual adjustment"));
        m.note = note;
        RecipeDatabase::StockChange change;
        change.ingredients.append(ingredient);
        change.movements.append(m);
        co_await _recipes.storeStockChange(std::move(change));
    }
    _context->providers().invalidate(ingredientsProvider);
}

QCoro::Task<> WarehouseController::recordWaste(Ingredient given, std::optional<QString> note, QString reason,
                                               double amount)
{
    requireFiniteStock(amount);
    {
        auto lock = co_await ingredientStockLocks().lock(given.id);
        Ingredient ingredient = (co_await _recipes.getIngredient(given.id)).value_or(given);
        // Stock stops at 0 while the movement keeps the whole loss: wasting 5 from a stock of 3
        // leaves 0 and books -5.
        ingredient.quantity = std::max(0.0, ingredient.quantity - amount);
        ingredient.updatedAt = DateTime::now();
        WarehouseTransaction m = movementOf(ingredient.id, ingredient.name, -amount, WarehouseTransactionType::waste,
                                            ingredient.unitPrice);
        m.referenceName = reason;
        m.note = note;
        RecipeDatabase::StockChange change;
        change.ingredients.append(ingredient);
        change.movements.append(m);
        co_await _recipes.storeStockChange(std::move(change));
    }
    _context->providers().invalidate(ingredientsProvider);
}
