#pragma once
// State cells of the warehouse screens and reports over the local warehouse
// stores, and the terminal's cells over the main till's warehouse
// (WarehouseApi). Controllers invalidate them after each change.

#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/recipe_model.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/warehouse_models/inventory_count_model.h"
#include "core/model/warehouse_models/supplier_model.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "core/services/warehouse/warehouse_analyses.h"
#include "core/utils/date_time.h"
#include "providers/provider.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The days of a movement list: from `start`'s day to `end`'s, both included.
struct WarehouseDateRange {
    DateTime start;
    DateTime end;
    bool operator==(const WarehouseDateRange&) const = default;
};
inline size_t qHash(const WarehouseDateRange& r, size_t seed = 0) noexcept
{
    return qHashMulti(seed, r.start, r.end);
}

// Every readable ingredient, oldest `createdAt` first.
extern const FutureProvider<QList<Ingredient>> ingredientsProvider;
// The semi-finished ingredients (with a `recipeId`), oldest first.
extern const FutureProvider<QList<Ingredient>> semiFinishedProvider;
// Every readable recipe, in key order.
extern const FutureProvider<QList<Recipe>> recipesProvider;
// The recipe of a product id, or none.
extern const FutureProviderFamily<std::optional<Recipe>, QString> productRecipeProvider;
// Every readable purchase, newest first.
extern const FutureProvider<QList<Shopping>> shoppingProvider;
// How many purchases shoppingProvider lists, counted without decoding them on
// the event loop; invalidated with it.
extern const FutureProvider<qint64> shoppingCountProvider;
// Suppliers sorted by name.
extern const FutureProvider<QList<Supplier>> suppliersProvider;
// Inventory counts, newest first.
extern const FutureProvider<QList<InventoryCount>> inventoryCountsProvider;
extern const FutureProvider<QStringList> ingredientCategoriesProvider;
// One ingredient's stock movements, newest first.
extern const FutureProviderFamily<QList<WarehouseTransaction>, QString> ingredientWarehouseTransactionsProvider;
// Every movement of the range's days, newest first.
extern const FutureProviderFamily<QList<WarehouseTransaction>, WarehouseDateRange> warehouseTransactionsProvider;
// One ingredient's entries of the older movement log of the last 24 hours,
// newest first.
extern const FutureProviderFamily<QList<IngredientTransaction>, QString> ingredientTransactionsProvider;
extern const FutureProvider<QList<ShoppingListItem>> autoShoppingListProvider;
// The warehouse screens' shared search text (filtered trimmed and
// lower-cased by the screens).
extern const StateProvider<QString> warehouseSearchController;

// The warehouse keeper's cells over the main till's warehouse: on a terminal
// read from the main till (a list that cannot be read fails the cell,
// RemoteListError; invalidating it reads again), on the main till the
// local cells above, followed as they change.
extern const FutureProvider<QList<Ingredient>> remoteIngredientsProvider;
extern const FutureProvider<QList<Shopping>> remoteShoppingProvider;
extern const FutureProvider<QList<Supplier>> remoteSuppliersProvider;
