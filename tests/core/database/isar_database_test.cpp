// The holder of the till's one object database.

#include "core/database/box/box_store.h"
#include "core/database/isar_database.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <sqlite3.h>

namespace {

QString pragma(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    QString out;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    // Finalize before close: sqlite3_close refuses with SQLITE_BUSY while a statement is still
    // open.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

} // namespace

TEST(IsarDatabase, OpensTheDefaultInstanceOnceInTheGivenFolder)
{
    IsarDatabase& holder = IsarDatabase::instance();
    ASSERT_FALSE(holder.isOpen());
    EXPECT_THROW(holder.isar(), IsarError); // read before init

    QTemporaryDir dir;
    BoxStore::init(dir.filePath("database")); // the migrations of init read boxes
    Isar* isar = QCoro::waitFor(holder.init(dir.path()));
    ASSERT_NE(isar, nullptr);
    EXPECT_EQ(&holder.isar(), isar);
    EXPECT_EQ(isar->name(), "default");
    EXPECT_TRUE(QFile::exists(dir.filePath("default.sqlite")));
    // WAL mode is recorded in the database file itself, which is why another connection can see
    // it.
    EXPECT_EQ(pragma(isar->path(), "PRAGMA journal_mode"), "wal");

    // The collections in their fixed order.
    QStringList names;
    for (IsarCollectionBase* c : isar->collections())
        names.append(c->name());
    EXPECT_EQ(names, QStringList({"OrderIsar", "IngredientTransaction", "TransactionIsar", "AuditLogIsar",
                                  "WarehouseTransaction", "IngredientPriceHistory", "ProductMarkingIsar",
                                  "OrderCancellationIsar", "KitchenProductionIsar", "PendingSaleIsar", "RequestAnswerIsar",
                                  "FiscalRequestIsar", "PrintJournalIsar", "BoxWriteJournalIsar"}));

    QTemporaryDir other;
    // A second open is refused while the holder is open, even for a different folder.
    EXPECT_THROW(holder.open(other.path(), IsarDatabase::collectionSchemas()), IsarError);

    // After close the holder is back where the test began: not open, and isar() throws again.
    holder.close();
    BoxStore::reset();
    EXPECT_FALSE(holder.isOpen());
    EXPECT_THROW(holder.isar(), IsarError);
}
