/*
 * Binds each warehouse cell to the coroutine that fills it. The local cells read the database
 * classes directly and take no dependency on one another, so refreshing one leaves the others as
 * they were. The keeper cells at the end first find out whether this machine is a terminal, then
 * either fetch over the network or watch the matching local cell. A failure in a read is not
 * caught here, so it leaves through the coroutine that awaited it.
 */
#include "providers/warehouse_providers.h"

#include "core/database/ingredient_category_database.h"
#include "core/database/inventory_count_database.h"
#include "core/database/isar_database.h"
#include "core/database/recipe_database.h"
#include "core/database/shopping_database.h"
#include "core/database/supplier_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/ingredient_models/ingredient_transaction_query.h"
#include "core/network/terminal_session.h"
#include "core/network/warehouse_api.h"

#include <algorithm>

namespace {

// Takes the list by value, so the sort works on its own copy and the caller's list keeps its
// order.
QList<Ingredient> oldestFirst(QList<Ingredient> list)
{
    // The stable sort leaves ingredients with equal timestamps in the order the database returned
    // them, so rows do not swap places between reads.
    std::stable_sort(list.begin(), list.end(), [](const Ingredient& a, const Ingredient& b) {
        return a.createdAt.microsecondsSinceEpoch() < b.createdAt.microsecondsSinceEpoch();
    });
    return list;
}

QCoro::Task<QList<Ingredient>> computeIngredients(Ref)
{
    co_return oldestFirst(co_await RecipeDatabase().getIngredients());
}

// Reads the ingredients itself instead of watching ingredientsProvider, so a change to ingredients
// has to invalidate both cells.
QCoro::Task<QList<Ingredient>> computeSemiFinished(Ref)
{
    QList<Ingredient> out;
    for (const Ingredient& i : co_await RecipeDatabase().getIngredients()) {
        // Filtering comes before the sort, so only the kept ingredients are compared.
        if (i.recipeId)
            out.append(i);
    }
    co_return oldestFirst(out);
}

QCoro::Task<QList<Recipe>> computeRecipes(Ref)
{
    co_return co_await RecipeDatabase().getRecipe();
}

// The id is taken by value because a coroutine copies its value parameters into its frame; a
// reference could dangle once the coroutine suspends. The other family computations do the same.
QCoro::Task<std::optional<Recipe>> computeProductRecipe(Ref, QString productId)
{
    co_return co_await RecipeDatabase().productRecipe(productId);
}

QCoro::Task<QList<Shopping>> computeShopping(Ref)
{
    QList<Shopping> list = co_await ShoppingDatabase().get();
    // The comparison is reversed against oldestFirst: purchases created at 300, 100 and 200 come
    // out as 300, 200, 100, and equal dates keep their stored order.
    std::stable_sort(list.begin(), list.end(), [](const Shopping& a, const Shopping& b) {
        return a.createdDate.microsecondsSinceEpoch() > b.createdDate.microsecondsSinceEpoch();
    });
    co_return list;
}

QCoro::Task<qint64> computeShoppingCount(Ref)
{
    co_return co_await ShoppingDatabase().count();
}

QCoro::Task<QList<Supplier>> computeSuppliers(Ref)
{
    co_return co_await SupplierDatabase().getAll();
}

QCoro::Task<QList<InventoryCount>> computeInventoryCounts(Ref)
{
    co_return co_await InventoryCountDatabase().getAll();
}

QCoro::Task<QStringList> computeIngredientCategories(Ref)
{
    co_return co_await IngredientCategoryDatabase().getAll();
}

// There is no co_await here, so the query runs to its end without suspending, unlike the date
// range read below.
QCoro::Task<QList<WarehouseTransaction>> computeIngredientMovements(Ref, QString ingredientId)
{
    co_return WarehouseTransactionDatabase().getByIngredient(ingredientId);
}

QCoro::Task<QList<WarehouseTransaction>> computeMovements(Ref, WarehouseDateRange range)
{
    // Read in workers over the database file, never on the event loop.
    co_return co_await WarehouseTransactionDatabase().getByDateRangeOffLoop(range.start, range.end);
}

QCoro::Task<QList<IngredientTransaction>> computeIngredientLog(Ref, QString ingredientId)
{
    // The cutoff is 86400 seconds before the moment of computing. It stays fixed in the result: a
    // list computed at 15:00 reaches back to 15:00 the day before and still holds those entries at
    // 18:00, until the cell is computed again.
    const QString since = DateTime::now().addSeconds(-24 * 3600).toIso8601();
    Isar& isar = IsarDatabase::instance().isar();
    // The cutoff is passed as ISO 8601 text, so it must keep the same format as the stored
    // createdDate for the comparison to follow time.
    co_return IngredientTransactionQuery(isar.collection<IngredientTransaction>())
        .idEqualTo(ingredientId)
        .createdDateGreaterThan(since)
        .sortByCreatedDateDesc()
        .findAll();
}

QCoro::Task<QList<ShoppingListItem>> computeAutoShoppingList(Ref)
{
    co_return co_await AutoShoppingService().generateAutoShoppingList();
}

} // namespace

// A const object at namespace scope is private to its source file by default; the extern
// declarations in the header are what let other files link to these cells.
const FutureProvider<QList<Ingredient>> ingredientsProvider{QStringLiteral("ingredientsProvider"), computeIngredients};
const FutureProvider<QList<Ingredient>> semiFinishedProvider{QStringLiteral("semiFinishedProvider"),
                                                             computeSemiFinished};
const FutureProvider<QList<Recipe>> recipesProvider{QStringLiteral("recipesProvider"), computeRecipes};
const FutureProviderFamily<std::optional<Recipe>, QString> productRecipeProvider{
    QStringLiteral("productRecipeProvider"), computeProductRecipe};
const FutureProvider<QList<Shopping>> shoppingProvider{QStringLiteral("shoppingProvider"), computeShopping};
const FutureProvider<qint64> shoppingCountProvider{QStringLiteral("shoppingCountProvider"), computeShoppingCount};
const FutureProvider<QList<Supplier>> suppliersProvider{QStringLiteral("suppliersProvider"), computeSuppliers};
const FutureProvider<QList<InventoryCount>> inventoryCountsProvider{QStringLiteral("inventoryCountsProvider"),
                                                                   computeInventoryCounts};
const FutureProvider<QStringList> ingredientCategoriesProvider{QStringLiteral("ingredientCategoriesProvider"),
                                                               computeIngredientCategories};
const FutureProviderFamily<QList<WarehouseTransaction>, QString> ingredientWarehouseTransactionsProvider{
    QStringLiteral("ingredientWarehouseTransactionsProvider"), computeIngredientMovements};
// The range's equality compares start and end as given, not cut to days, so callers should build
// the range the same way each time to get the same key.
const FutureProviderFamily<QList<WarehouseTransaction>, WarehouseDateRange> warehouseTransactionsProvider{
    QStringLiteral("warehouseTransactionsProvider"), computeMovements};
const FutureProviderFamily<QList<IngredientTransaction>, QString> ingredientTransactionsProvider{
    QStringLiteral("ingredientTransactionsProvider"), computeIngredientLog};
const FutureProvider<QList<ShoppingListItem>> autoShoppingListProvider{QStringLiteral("autoShoppingListProvider"),
                                                                       computeAutoShoppingList};
const StateProvider<QString> warehouseSearchController{QStringLiteral("warehouseSearchController"),
                                                       [](Ref) { return QString(); }};

// The keeper's warehouse is the main till's: on a terminal it is read over
// the network, on the main till itself from its own stores (through the
// local cells, so every write that refreshes those refreshes these).
namespace {

// The address is read on each computation and not watched, so a keeper cell notices a change of
// role only when it is computed again.
QCoro::Task<bool> keeperOnTerminal()
{
    const TerminalSession::Address address = co_await TerminalSession::address();
    co_return TerminalSession::isTerminal(address.apiUrl);
}

// The dependency on the local cell is made only in the last step. On a terminal the function
// returns before it, so changes to the local ingredients do not recompute this cell; it has to be
// invalidated to fetch again.
QCoro::Task<QList<Ingredient>> computeKeeperIngredients(Ref ref)
{
    const bool terminal = co_await keeperOnTerminal();
    if (terminal)
        co_return co_await fetchRemoteIngredients();
    co_return co_await ref.watchFuture(ingredientsProvider);
}

QCoro::Task<QList<Shopping>> computeKeeperShopping(Ref ref)
{
    const bool terminal = co_await keeperOnTerminal();
    if (terminal)
        co_return co_await fetchRemoteShopping();
    // Passes on the local list with its newest-first order; the terminal branch returns the
    // fetched list in whatever order it arrived, since nothing sorts it here.
    co_return co_await ref.watchFuture(shoppingProvider);
}

QCoro::Task<QList<Supplier>> computeKeeperSuppliers(Ref ref)
{
    const bool terminal = co_await keeperOnTerminal();
    if (terminal)
        co_return co_await fetchRemoteSuppliers();
    // Watching rather than reading once is what makes this cell follow suppliersProvider when that
    // one is invalidated.
    co_return co_await ref.watchFuture(suppliersProvider);
}

} // namespace

// Despite the names, these three cells hold local data when the machine is not a terminal, so
// screens can use them in both roles without checking.
const FutureProvider<QList<Ingredient>> remoteIngredientsProvider{QStringLiteral("remoteIngredientsProvider"),
                                                                  computeKeeperIngredients};
const FutureProvider<QList<Shopping>> remoteShoppingProvider{QStringLiteral("remoteShoppingProvider"),
                                                             computeKeeperShopping};
const FutureProvider<QList<Supplier>> remoteSuppliersProvider{QStringLiteral("remoteSuppliersProvider"),
                                                              computeKeeperSuppliers};
