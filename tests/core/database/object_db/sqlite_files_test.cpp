// The till's SQLite files write each page of a log with its frame header in
// one write, and what they store is SQLite's own.

#include "isar_test_types.h"

#include "core/database/object_db/isar.h"

#include "support/sqlite_write_watch.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

TEST(SqliteFiles, APageReachesTheLogWithItsFrameHeaderInOneWrite)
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
    EXPECT_EQ(watch.logWrites(), frames);

    isar.reset(); // copies the log into the file
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath(QStringLiteral("default.sqlite")).toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
    isar = Isar::open(dir.path(), {&ItemIsar::schema()});
    for (const ItemIsar& item : items) {
        const auto stored = isar->collection<ItemIsar>().get(item.isarId);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->note, item.note);
    }
}
