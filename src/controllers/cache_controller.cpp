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

CacheController::OrderRefresh& orderRefresh()
{
    static CacheController::OrderRefresh refresh;
    return refresh;
}

// Starts `clear` without waiting; `refresh` runs when it has completed.
void clearThenRefresh(QCoro::Task<> clear, ControllerContextPtr context,
                      std::function<void(ProviderContainer&)> refresh, const QString& source)
{
    Async::unawaited(
        [](QCoro::Task<> clear, ControllerContextPtr context,
           std::function<void(ProviderContainer&)> refresh) -> QCoro::Task<> {
            co_await std::move(clear);
            refresh(context->providers());
        }(std::move(clear), std::move(context), std::move(refresh)),
        source);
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

void CacheController::closeLoading()
{
    _context->closeRoute();
    _context->closeRoute();
    _context->showSuccess(appText(QStringLiteral("clearCacheSuccess")));
}

QCoro::Task<> CacheController::onClearCollections(QStringList keys)
{
    showLoading();
    const QString source = QStringLiteral("cache");
    if (keys.contains(QStringLiteral("categories")))
        clearThenRefresh(CategoryDatabase().clear(), _context, [](ProviderContainer& c) {
            c.invalidate(categoryProvider);
            c.invalidate(allCategoryProvider);
        }, source);
    if (keys.contains(QStringLiteral("places")))
        clearThenRefresh(PlaceDatabase().clear(), _context, [](ProviderContainer& c) {
            c.invalidate(placesProvider);
            c.setState(placeStatusProvider, QHash<QString, bool>());
        }, source);
    if (keys.contains(QStringLiteral("employees")))
        clearThenRefresh(EmployeeDatabase().clear(), _context,
                         [](ProviderContainer& c) { c.invalidate(employeeProvider); }, source);
    if (keys.contains(QStringLiteral("products")))
        clearThenRefresh(ProductDatabase().clear(), _context,
                         [](ProviderContainer& c) { c.invalidate(productsProvider); }, source);
    if (keys.contains(QStringLiteral("ingredients")))
        clearThenRefresh(RecipeDatabase().clearIngredients(), _context,
                         [](ProviderContainer& c) { c.invalidate(ingredientsProvider); }, source);
    if (keys.contains(QStringLiteral("recipe")))
        clearThenRefresh(RecipeDatabase().clearRecipe(), _context,
                         [](ProviderContainer& c) { c.invalidate(recipesProvider); }, source);

    try {
        Isar& isar = IsarDatabase::instance().isar();
        if (keys.contains(QStringLiteral("orders"))) {
            isar.writeTxn([&] { isar.collection<OrderIsar>().clear(); });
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
        }
    } catch (const std::exception& e) {
        _context->closeRoute();
        _context->showError(QString::fromUtf8(e.what()));
        co_return;
    }
    closeLoading();
}
