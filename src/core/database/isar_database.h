#pragma once
// The one object database of the till: instance "default" in the
// application-support folder, with the nine collections in their fixed
// order.
//
//   co_await IsarDatabase::instance().init(folder);       // once, at start-up, after
//                                                         // the box store (its migrations read boxes)
//   Isar& isar = IsarDatabase::instance().isar();         // everywhere after
//   auto orders = isar.collection<OrderIsar>();
//
// Reading the handle before init has finished throws IsarError.

#include "core/database/object_db/isar.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <memory>

class IsarDatabase {
public:
    static IsarDatabase& instance();

    // The open handle; throws IsarError when init has not run.
    Isar& isar() const;
    bool isOpen() const { return _isar != nullptr; }

    // Opens the database in `directory` with collectionSchemas(), keeps the
    // handle and runs the start-up migrations. Opening twice in one process
    // is refused. A migration step that fails stops init (the later steps
    // do not run); the step runs again at the next start.
    QCoro::Task<Isar*> init(const QString& directory);
    // The start-up migrations, in this order: old orders, old money
    // transactions, categories of uncategorised transactions, the older
    // ingredient movements, marking product ids. Each moves its data once;
    // records that cannot be read are skipped and reported, never block.
    QCoro::Task<> runMigrations();
    // Re-links markings whose product id is not a lower-case UUID (an older
    // version stored the scanned barcode there) to the product whose barcode
    // matches it, leading zeros ignored. Runs at every start.
    QCoro::Task<> migrateMarkingProductIds();
    // The opening part of init, with the schemas given (tests use their own).
    Isar& open(const QString& directory, const QList<const IsarSchemaBase*>& schemas);
    // Closes the handle (end of the process, tests).
    void close();

    // The collections of the till, in their fixed order: OrderIsar,
    // IngredientTransaction, TransactionIsar, AuditLogIsar,
    // WarehouseTransaction, IngredientPriceHistory, ProductMarkingIsar,
    // OrderCancellationIsar, KitchenProductionIsar.
    static QList<const IsarSchemaBase*> collectionSchemas();

    // Engine settings of the till's database.
    static Isar::Options options();

private:
    IsarDatabase() = default;
    std::unique_ptr<Isar> _isar;
};
