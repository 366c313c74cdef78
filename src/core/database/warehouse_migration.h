#pragma once
// One-time copy of the older ingredient movement log into the warehouse
// stock movements, run when the object database is opened.

class Isar;

class WarehouseMigration {
public:
    // Maps every entry of the movement log to a stock movement
    // (WarehouseTransaction::fromIngredientTransaction) and stores them all in
    // one write transaction; the log stays as it is. Returns the number
    // copied (0 for an empty log, which writes nothing). A failure reaches
    // the caller and nothing is stored.
    static int migrateIngredientTransactions(Isar& isar);
};
