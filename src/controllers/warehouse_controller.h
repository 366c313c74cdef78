#pragma once
// The stock-keeping actions of the warehouse screens besides purchases and
// sales: inventory counts (start, save, complete, delete), suppliers, a
// manual correction of one ingredient's stock and recorded waste.
//
// Each stock change books exactly one movement of its own type
// ("inventory_adjustment", "manual_adjustment", "waste"); the ingredient is
// saved without the store booking the same change again. Each
// ingredient's read, change and write-back runs under its stock lock.

#include "core/database/inventory_count_database.h"
#include "core/database/recipe_database.h"
#include "core/database/supplier_database.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/warehouse_models/inventory_count_model.h"
#include "core/model/warehouse_models/supplier_model.h"
#include "providers/controller_context.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class WarehouseController {
public:
    explicit WarehouseController(ControllerContextPtr context);

    // A count of every ingredient's current stock, "in_progress", stored.
    QCoro::Task<InventoryCount> startInventoryCount();
    // A completed count is refused (InventoryCountCompletedError).
    QCoro::Task<> updateInventoryCount(InventoryCount count);
    // Sets each counted ingredient's stock to its counted quantity and
    // books the change as "inventory_adjustment" (referenceName
    // "Inventarizatsiya"); items counted equal to their system quantity are
    // left alone. A count stored as completed is refused
    // (InventoryCountCompletedError) and nothing changes.
    QCoro::Task<> completeInventoryCount(InventoryCount count);
    QCoro::Task<> deleteInventoryCount(QString id);

    QCoro::Task<> saveSupplier(Supplier supplier);
    QCoro::Task<> deleteSupplier(QString id);

    // Sets the stock to `newQuantity`; books "manual_adjustment" of the
    // difference (the note trimmed; referenceName the note, else "Manual
    // adjustment" and no note when it is blank). No difference, no write.
    // A quantity that is not a finite number is refused
    // (std::invalid_argument) and nothing changes.
    QCoro::Task<> manualStockAdjustment(Ingredient ingredient, std::optional<QString> note, double newQuantity);
    // Lowers the stock by `amount` (not below 0) and books "waste" of the
    // whole amount with the reason as referenceName. An amount that is not a
    // finite number is refused (std::invalid_argument).
    QCoro::Task<> recordWaste(Ingredient ingredient, std::optional<QString> note, QString reason, double amount);

private:
    ControllerContextPtr _context;
    SupplierDatabase _suppliers;
    InventoryCountDatabase _counts;
    RecipeDatabase _recipes;
};
