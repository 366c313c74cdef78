/*
 * Empties the stores named by a list of keys and makes the providers that show them reload. The
 * clears run one after another in the order written here, not in the order of the keys, under one
 * loading dialog and one error handler. Orders are refreshed through a hook that other code
 * registers, shared by all controllers of this class.
 */
#include "controllers/cache_controller.h"

#include "core/config/app_text.h"
#include "core/database/category_database.h"
#include "core/database/employee_database.h"
#include "core/database/isar_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/database/shopping_database.h"
#include "core/database/transactions_database.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/order_models/order.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/warehouse_providers.h"

namespace {

// A function-local static is built on first use, so the hook can be registered whatever the order
// of static initialisation.
CacheController::OrderRefresh& orderRefresh()
{
    static CacheController::OrderRefresh refresh;
    return refresh;
}

} // namespace

CacheController::CacheController(ControllerContextPtr context) : _context(std::move(context)) {}

void CacheController::setOrderRefresh(OrderRefresh refresh)
{
    orderRefresh() = std::move(refresh);
}

void CacheController::showLoading()
{
    _context->showLoading();
}

// Ends a successful run: the first close takes the loading dialog, the second the route beneath
// it.
void CacheController::closeLoading()
{
    _context->closeRoute();
    _context->closeRoute();
    _context->showSuccess(appText(QStringLiteral("clearCacheSuccess")));
}

// The keys are taken by value, so the coroutine owns its copy across suspensions. Unknown keys are
// ignored, and an empty list still ends with the success toast.
QCoro::Task<> CacheController::onClearCollections(QStringList keys)
{
    showLoading();
    try {
        // Every clear is waited for, so that a failure is reported and the
        // success toast only follows stores that are empty.
        if (keys.contains(QStringLiteral("categories"))) {
            co_await CategoryDatabase().clear();
            // Invalidated only after the clear has finished; a reload started earlier could read
            // the old rows back.
            _context->providers().invalidate(categoryProvider);
            _context->providers().invalidate(allCategoryProvider);
        }
        if (keys.contains(QStringLiteral("places"))) {
            co_await PlaceDatabase().clear();
            _context->providers().invalidate(placesProvider);
            // The status map is state set from outside, so it is replaced by an empty one rather
            // than invalidated.
            _context->providers().setState(placeStatusProvider, QHash<QString, bool>());
        }
        if (keys.contains(QStringLiteral("employees"))) {
            co_await EmployeeDatabase().clear();
            _context->providers().invalidate(employeeProvider);
        }
        if (keys.contains(QStringLiteral("products"))) {
            co_await ProductDatabase().clear();
            _context->providers().invalidate(productsProvider);
        }
        if (keys.contains(QStringLiteral("ingredients"))) {
            co_await RecipeDatabase().clearIngredients();
            _context->providers().invalidate(ingredientsProvider);
        }
        if (keys.contains(QStringLiteral("recipe"))) {
            co_await RecipeDatabase().clearRecipe();
            _context->providers().invalidate(recipesProvider);
        }
        Isar& isar = IsarDatabase::instance().isar();
        if (keys.contains(QStringLiteral("orders"))) {
            isar.writeTxn([&] { isar.collection<OrderIsar>().clear(); });
            // The hook may be unset, and calling an empty function would throw; the orders are
            // then cleared without a refresh.
            if (orderRefresh())
                orderRefresh()(_context->providers());
        }
        if (keys.contains(QStringLiteral("ingredientTransactions"))) {
            isar.writeTxn([&] { isar.collection<IngredientTransaction>().clear(); });
            _context->providers().invalidate(ingredientTransactionsProvider);
        }
        if (keys.contains(QStringLiteral("transactions"))) {
            co_await TransactionsDatabase(isar).clear();
            _context->providers().invalidate(transactionProvider);
        }
        if (keys.contains(QStringLiteral("shopping"))) {
            co_await ShoppingDatabase().clear();
            _context->providers().invalidate(shoppingProvider);
            _context->providers().invalidate(shoppingCountProvider);
        }
    } catch (const std::exception& e) {
        // Only the loading dialog closes here, so the route beneath stays open for another try.
        // Clears already done are not undone: if places fails after categories, the categories
        // stay empty and the later stores are left untouched.
        _context->closeRoute();
        _context->showError(QString::fromUtf8(e.what()));
        co_return;
    }
    closeLoading();
}
