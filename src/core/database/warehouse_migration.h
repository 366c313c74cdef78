#pragma once
// One-time copy of the older ingredient movement log into the warehouse
// stock movements, run when the object database is opened.

#include <QString>

#include <qcoro/qcorotask.h>

class Isar;

class WarehouseMigration {
public:
    static inline const QString kBoxName = QStringLiteral("warehouse_migration");
    static inline const QString kMigratedKey = QStringLiteral("ingredient_transactions_migrated");

    // Runs the copy once per till: unless the box "warehouse_migration" holds
    // true under "ingredient_transactions_migrated", copies the log, then
    // stores true there. A failure ends the call before the flag is stored,
    // so the copy runs again at the next start.
    static QCoro::Task<> migrate(Isar& isar);

    // Maps every entry of the movement log to a stock movement
    // (WarehouseTransaction::fromIngredientTransaction) and stores them all in
    // one write transaction; the log stays as it is. Returns the number
    // copied (0 for an empty log, which writes nothing). A failure reaches
    // the caller and nothing is stored.
    static int migrateIngredientTransactions(Isar& isar);
};
