#include "controllers/warehouse_monitoring_controller.h"

#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/warehouse_models/warehouse_transaction.h"

#include <cmath>

QCoro::Task<> WarehouseMonitoringController::updateFromShopping(RecipeItem line, QString note)
{
    const double amount = line.amount;
    const bool incoming = amount >= 0;
    const QString now = DateTime::now().toIso8601();

    WarehouseTransaction movement;
    movement.id = line.ingredient.id;
    movement.ingredientId = line.ingredient.id;
    movement.ingredientName = line.ingredient.name;
    movement.amount = amount;
    movement.type = incoming ? WarehouseTransactionType::shoppingIncome : WarehouseTransactionType::manualAdjustment;
    movement.createdDate = now;
    movement.referenceName = note;
    movement.unitPrice = line.ingredient.unitPrice;

    Product placeholder;
    placeholder.name = note;
    IngredientTransaction logged;
    logged.id = line.ingredient.id;
    logged.amount = std::abs(amount);
    logged.fromShopping = incoming;
    logged.createdDate = now;
    logged.updatedDate = now;
    logged.product = ProductToIsar::toIsar(placeholder);

    Isar& isar = IsarDatabase::instance().isar();
    isar.writeTxn([&] {
        isar.collection<WarehouseTransaction>().put(movement);
        isar.collection<IngredientTransaction>().put(logged);
    });
    co_return;
}
