#include "core/database/warehouse_transaction_database.h"

#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/warehouse_models/warehouse_transaction_query.h"

#include <cmath>

Isar& WarehouseTransactionDatabase::isar() const
{
    return _isar ? *_isar : IsarDatabase::instance().isar();
}

qint64 WarehouseTransactionDatabase::add(WarehouseTransaction movement)
{
    Isar& db = isar();
    return db.writeTxn([&] { return GetWarehouseTransactionCollection::warehouseTransactions(db).put(movement); });
}

void WarehouseTransactionDatabase::bookMovement(const RecipeItem& line, const QString& note)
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

    Isar& db = isar();
    db.writeTxn([&] {
        db.collection<WarehouseTransaction>().put(movement);
        db.collection<IngredientTransaction>().put(logged);
    });
}

QList<WarehouseTransaction> WarehouseTransactionDatabase::getByDateRange(const DateTime& start, const DateTime& end,
                                                                         const std::optional<QString>& type)
{
    WarehouseTransactionQuery query(GetWarehouseTransactionCollection::warehouseTransactions(isar()));
    query.createdDateWithinDays(start, end);
    if (type)
        query.typeEqualTo(*type);
    // Equal times keep the order of writing, newest first.
    query.sortByCreatedDateDesc().builder().thenByDesc(QStringLiteral("isarId"));
    return query.findAll();
}

QList<WarehouseTransaction> WarehouseTransactionDatabase::getByDateRangeMultiType(const DateTime& start,
                                                                                  const DateTime& end,
                                                                                  const QStringList& types)
{
    if (types.isEmpty())
        return {};
    WarehouseTransactionQuery query(GetWarehouseTransactionCollection::warehouseTransactions(isar()));
    query.createdDateWithinDays(start, end).group([&](WarehouseTransactionFilter& any) {
        for (qsizetype i = 0; i < types.size(); ++i) {
            if (i > 0)
                any.or_();
            any.typeEqualTo(types[i]);
        }
    });
    query.sortByCreatedDateDesc().builder().thenByDesc(QStringLiteral("isarId"));
    return query.findAll();
}

QList<WarehouseTransaction> WarehouseTransactionDatabase::getByIngredient(const QString& ingredientId)
{
    WarehouseTransactionQuery query(GetWarehouseTransactionCollection::warehouseTransactions(isar()));
    query.ingredientIdEqualTo(ingredientId).sortByCreatedDateDesc().builder().thenByDesc(QStringLiteral("isarId"));
    return query.findAll();
}
