#include "core/database/warehouse_transaction_database.h"

#include "core/database/isar_database.h"
#include "core/model/warehouse_models/warehouse_transaction_query.h"

Isar& WarehouseTransactionDatabase::isar() const
{
    return _isar ? *_isar : IsarDatabase::instance().isar();
}

qint64 WarehouseTransactionDatabase::add(WarehouseTransaction movement)
{
    Isar& db = isar();
    return db.writeTxn([&] { return GetWarehouseTransactionCollection::warehouseTransactions(db).put(movement); });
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
