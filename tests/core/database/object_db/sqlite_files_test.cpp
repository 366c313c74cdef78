// The till's SQLite files write the frames of a save into the log in one
// write, and what they store is SQLite's own.

#include "isar_test_types.h"

#include "core/database/object_db/isar.h"
#include "core/database/sqlite_files.h"

#include "support/sqlite_write_watch.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

TEST(SqliteFiles, TheFramesOfASaveReachTheLogInOneWrite)
{
    QTemporaryDir dir;
    test::SqliteWriteWatch watch;
    Isar::Options options;
    options.logCopyPages = 1000000; // the log is not copied meanwhile
    options.logCopyOnCommitPages = 1000000;
    auto isar = Isar::open(dir.path(), {&ItemIsar::schema()}, options);
    watch.reset();
    QList<ItemIsar> items;
    for (int i = 0; i < 40; ++i) {
        ItemIsar item;
        item.code = QStringLiteral("item-%1").arg(i);
        item.createdDate = QStringLiteral("2024-05-01T10:00:00.000");
        item.note = QString(9000 + i, QLatin1Char('a' + i % 26));
        items.append(item);
        isar->writeTxn([&] { isar->collection<ItemIsar>().put(items.last()); });
    }
    constexpr qint64 frameBytes = 24 + 4096;
    const qint64 frames = watch.logBytes() / frameBytes;
    EXPECT_GE(frames, 40 * 3);
    EXPECT_EQ(watch.logBytes(), frames * frameBytes);
    EXPECT_EQ(watch.logWrites(), 40);

    isar.reset(); // copies the log into the file
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath(QStringLiteral("default.sqlite")).toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(test::integrityCheck(db), "ok");
    sqlite3_close(db);
    isar = Isar::open(dir.path(), {&ItemIsar::schema()});
    for (const ItemIsar& item : items) {
        const auto stored = isar->collection<ItemIsar>().get(item.isarId);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->note, item.note);
    }
}

namespace {

void run(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
}

QList<QByteArray> storedNotes(sqlite3* db)
{
    QList<QByteArray> notes;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT note FROM items ORDER BY id", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        notes.append(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, 0)), sqlite3_column_bytes(stmt, 0)));
    sqlite3_finalize(stmt);
    return notes;
}

} // namespace

// Each save is in the files as soon as it is committed, as a kill would
// leave them (the log not copied into the file, the log's index lost), also
// a save bigger than the page cache that writes pages to the log before it
// commits and writes some of them again (SQLite then mends the checksums of
// frames written before).
TEST(SqliteFiles, EverySaveIsInTheFilesOnceCommitted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saves.sqlite"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              sqliteFiles()),
              SQLITE_OK);
    run(db, "PRAGMA journal_mode = WAL");
    run(db, "PRAGMA synchronous = NORMAL");
    run(db, "PRAGMA wal_autocheckpoint = 0");
    run(db, "PRAGMA cache_size = 8");
    run(db, "CREATE TABLE items (id INTEGER PRIMARY KEY, note BLOB NOT NULL)");
    run(db, "CREATE INDEX items_by_note ON items (note)");
    const struct {
        const char* name;
        const char* sql;
    } saves[] = {
        {"a few rows", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
                       "INSERT INTO items (note) SELECT randomblob(300) FROM n"},
        {"more rows than the cache holds, changed twice",
         "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
         "INSERT INTO items (note) SELECT randomblob(500) FROM n;"
         "UPDATE items SET note = randomblob(400) WHERE id % 3 = 0;"
         "UPDATE items SET note = randomblob(450) WHERE id % 5 = 0; COMMIT"},
        {"one row changed", "UPDATE items SET note = x'0102' WHERE id = 7"},
        {"rows deleted", "DELETE FROM items WHERE id % 7 = 0"},
    };
    int copies = 0;
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        run(db, save.sql);
        const QList<QByteArray> saved = storedNotes(db);
        // The files as they are now, without the log's index.
        const QString copy = dir.filePath(QStringLiteral("copy-%1.sqlite").arg(++copies));
        ASSERT_TRUE(QFile::copy(path, copy));
        ASSERT_TRUE(QFile::copy(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
        sqlite3* reopened = nullptr;
        ASSERT_EQ(sqlite3_open(copy.toUtf8().constData(), &reopened), SQLITE_OK);
        const QList<QByteArray> found = storedNotes(reopened);
        EXPECT_EQ(found.size(), saved.size());
        EXPECT_TRUE(found == saved);
        EXPECT_EQ(test::integrityCheck(reopened), "ok");
        sqlite3_close(reopened);
    }
    sqlite3_close(db);
}
