#include "controllers/warehouse_monitoring_controller.h"

#include "core/cloud/local_changes.h"
#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "core/services/warehouse/recipe_resolution_service.h"
#include "core/utils/keyed_async_mutex.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

WarehouseTransaction saleMovement(const QString& ingredientId, const QString& ingredientName, double amount,
                                  const QString& type, const Product& sold, std::optional<double> unitPrice)
{
    WarehouseTransaction movement;
    movement.id = ingredientId;
    movement.ingredientId = ingredientId;
    movement.ingredientName = ingredientName;
    movement.amount = amount;
    movement.type = type;
    movement.createdDate = DateTime::now().toIso8601();
    movement.referenceId = sold.id;
    movement.referenceName = sold.name;
    movement.unitPrice = unitPrice;
    return movement;
}

// The movement and its log entry in one write transaction.
void bookSale(WarehouseTransaction movement, double loggedAmount, const Product& sold)
{
    const QString now = DateTime::now().toIso8601();
    IngredientTransaction logged;
    logged.id = movement.ingredientId.get();
    logged.amount = loggedAmount;
    logged.product = ProductToIsar::toIsar(sold);
    logged.fromShopping = false;
    logged.createdDate = now;
    logged.updatedDate = now;
    Isar& isar = IsarDatabase::instance().isar();
    isar.writeTxn([&] {
        isar.collection<WarehouseTransaction>().put(movement);
        isar.collection<IngredientTransaction>().put(logged);
    });
}

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

QCoro::Task<> WarehouseMonitoringController::updateFromShopping(RecipeItem line, QString note)
{
    WarehouseTransactionDatabase().bookMovement(line, note);
    co_return;
}

QCoro::Task<> WarehouseMonitoringController::updateIngredientDetails(QList<OrderItem> items)
{
    for (const OrderItem& item : items) {
        try {
            co_await deductLine(item);
        } catch (const std::exception& e) {
            qInfo().noquote() << QStringLiteral("WarehouseMonitoringController: Error deducting item ")
                                     + item.product.name + QStringLiteral(": ") + errorText(e);
        }
    }
}

QCoro::Task<> WarehouseMonitoringController::deductLine(const OrderItem& item)
{
    const Product product = item.product;
    const double quantity = item.amount;
    const std::optional<Recipe> recipe = co_await RecipeDatabase().productRecipe(product.id);
    if (!recipe) {
        co_await deductRecipelessProduct(product, quantity);
        co_return;
    }
    std::optional<RecipeResolutionResult> result;
    try {
        result = co_await RecipeResolutionService().resolveRecipe(product.id, quantity);
    } catch (const CircularDependencyException& e) {
        qInfo().noquote() << QStringLiteral("WarehouseMonitoringController: ") + e.toString();
    }
    if (!result) {
        co_await flatDeduction(product, quantity);
        co_return;
    }
    for (const QString& id : result->deductions.keys())
        co_await applyDeduction(result->deductions.at(id), product);
    for (const QString& id : result->byproductAmounts.keys())
        co_await applyByproductAddition(id, result->byproductAmounts.at(id), product);
    for (const QString& id : result->wasteEntries.keys())
        recordAutoWaste(result->wasteEntries.at(id), product);
}

QCoro::Task<> WarehouseMonitoringController::applyDeduction(IngredientDeduction deduction, Product sold)
{
    RecipeDatabase recipes;
    std::optional<Ingredient> ingredient;
    {
        auto lock = co_await ingredientStockLocks().lock(deduction.ingredientId);
        ingredient = co_await recipes.getIngredient(deduction.ingredientId);
        if (!ingredient)
            co_return;
        ingredient->updatedAt = DateTime::now();
        ingredient->quantity = std::max(0.0, ingredient->quantity - deduction.amount);
        bookSale(saleMovement(ingredient->id, ingredient->name, -deduction.amount,
                              WarehouseTransactionType::orderDeduction, sold, ingredient->unitPrice),
                 deduction.amount, sold);
        co_await LocalChanges::instance().saveChange(Entity::INGREDIENT_TRANSACTION,
                                                     IngredientTransactionEvent::INGREDIENT_TRANSACTION_CREATED,
                                                     ingredient->id);
        co_await recipes.saveIngredient(*ingredient, sold);
    }
    co_await syncIngredientToProducts(*ingredient);
}

QCoro::Task<> WarehouseMonitoringController::applyByproductAddition(QString ingredientId, double amount,
                                                                    Product sold)
{
    RecipeDatabase recipes;
    auto lock = co_await ingredientStockLocks().lock(ingredientId);
    std::optional<Ingredient> ingredient = co_await recipes.getIngredient(ingredientId);
    if (!ingredient)
        co_return;
    ingredient->updatedAt = DateTime::now();
    ingredient->quantity += amount;
    WarehouseTransactionDatabase().add(saleMovement(ingredient->id, ingredient->name, amount,
                                                    WarehouseTransactionType::byproductIncome, sold,
                                                    ingredient->unitPrice));
    co_await recipes.saveIngredient(*ingredient, sold);
}

void WarehouseMonitoringController::recordAutoWaste(const WasteEntry& entry, const Product& sold)
{
    WarehouseTransactionDatabase().add(saleMovement(entry.ingredientId, entry.ingredientName, -entry.amount,
                                                    WarehouseTransactionType::wasteAuto, sold, entry.unitPrice));
}

QCoro::Task<> WarehouseMonitoringController::deductRecipelessProduct(Product sold, double quantity)
{
    RecipeDatabase recipes;
    QString id;
    for (const Ingredient& candidate : co_await recipes.getIngredients()) {
        if (candidate.name == sold.name) {
            id = candidate.id;
            break;
        }
    }
    if (id.isEmpty())
        co_return;
    std::optional<Ingredient> ingredient;
    {
        auto lock = co_await ingredientStockLocks().lock(id);
        ingredient = co_await recipes.getIngredient(id);
        if (!ingredient)
            co_return;
        ingredient->quantity = std::max(0.0, ingredient->quantity - quantity);
        ingredient->updatedAt = DateTime::now();
        bookSale(saleMovement(ingredient->id, ingredient->name, -quantity, WarehouseTransactionType::orderDeduction,
                              sold, ingredient->unitPrice),
                 quantity, sold);
        co_await recipes.saveIngredient(*ingredient, sold);
    }
    co_await syncIngredientToProducts(*ingredient);
}

QCoro::Task<> WarehouseMonitoringController::flatDeduction(Product sold, double quantity)
{
    RecipeDatabase recipes;
    const std::optional<Recipe> recipe = co_await recipes.productRecipe(sold.id);
    if (!recipe)
        co_return;
    for (const RecipeItem& line : recipe->items) {
        auto lock = co_await ingredientStockLocks().lock(line.ingredient.id);
        std::optional<Ingredient> ingredient = co_await recipes.getIngredient(line.ingredient.id);
        if (!ingredient)
            continue;
        const double gross = line.bruttoAmount.value_or(line.amount);
        const double net = line.amount;
        const double taken = gross * quantity;
        ingredient->updatedAt = DateTime::now();
        ingredient->quantity = std::max(0.0, ingredient->quantity - taken);
        // The stock change is booked like every other sale: one deduction
        // movement of the gross amount, the loss beside it as automatic waste.
        bookSale(saleMovement(ingredient->id, ingredient->name, -taken, WarehouseTransactionType::orderDeduction,
                              sold, ingredient->unitPrice),
                 taken, sold);
        const double loss = taken - net * quantity;
        if (loss > 0) {
            WarehouseTransactionDatabase().add(saleMovement(line.ingredient.id, line.ingredient.name, -loss,
                                                            WarehouseTransactionType::wasteAuto, sold,
                                                            line.ingredient.unitPrice));
        }
        co_await recipes.saveIngredient(*ingredient, sold);
    }
}

QCoro::Task<> WarehouseMonitoringController::syncIngredientToProducts(Ingredient ingredient)
{
    if (ingredient.recipeId)
        co_return;
    ProductDatabase products;
    for (const Recipe& recipe : co_await RecipeDatabase().getRecipe()) {
        if (recipe.items.size() != 1)
            continue;
        const RecipeItem& only = recipe.items.first();
        if (only.ingredient.id != ingredient.id || only.amount != 1.0)
            continue;
        std::optional<Product> product = co_await products.getProductById(recipe.id);
        if (!product)
            continue;
        product->amount = ingredient.quantity;
        co_await products.update(*product, product->id);
    }
}
