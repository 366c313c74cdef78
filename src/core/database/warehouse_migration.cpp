/*
 * Copies the ingredient log into the warehouse movements and leaves the log as it is. migrate
 * checks a flag in its box, runs the copy and sets the flag last, so a copy that throws leaves it
 * unset and the next call tries again.
 */
#include "core/database/warehouse_migration.h"

#include "core/database/box/box_store.h"

#include "core/model/ingredient_models/ingredient_transaction_query.h"
#include "core/model/warehouse_models/warehouse_transaction_query.h"

#include <QDebug>

int WarehouseMigration::migrateIngredientTransactions(Isar& isar)
{
    auto log = GetIngredientTransactionCollection::ingredientTransactions(isar);
    if (log.count() == 0)
        return 0;

    const QList<qint64> keys = IngredientTransactionQuery(log).isarIdProperty().findAll<qint64>();
    QList<WarehouseTransaction> movements;
    movements.reserve(keys.size());
    for (const auto& logged : log.getAll(keys)) {
        if (logged) // a key whose object is gone is skipped
            movements.append(WarehouseTransaction::fromIngredientTransaction(*logged));
    }
    auto stock = GetWarehouseTransactionCollection::warehouseTransactions(isar);
    // One write transaction for all movements, so a failure does not leave half of them stored.
    isar.writeTxn([&] { stock.putAll(movements); });
    qInfo().noquote() << QStringLiteral("WarehouseMigration: Migrated %1 transactions").arg(movements.size());
    return int(movements.size());
}

QCoro::Task<> WarehouseMigration::migrate(Isar& isar)
{
    std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(kBoxName);
    const BoxValue done = box->get(kMigratedKey);
    // Only a stored boolean true counts as done; a missing value or one of another kind starts the
    // copy.
    if (done.kind() == BoxValue::Kind::Bool && done.toBool())
        co_return;
    migrateIngredientTransactions(isar);
    co_await box->put(kMigratedKey, true);
    qInfo().noquote() << QStringLiteral("WarehouseMigration: IngredientTransaction migration completed");
}
