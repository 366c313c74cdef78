// The till's SQLite files write the frames of a save into the log in one
// write, and what they store is SQLite's own.

#include "isar_test_types.h"

#include "core/database/object_db/isar.h"
#include "core/database/sqlite_files.h"
#include "core/utils/disk_room.h"

#include "support/sqlite_write_watch.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>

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

namespace {

// SQLite's methods for one kind of its files (a database, a journal or a
// log), with the copy that the files below replace parts of.
struct RefusingMethods {
    const sqlite3_io_methods* real = nullptr;
    sqlite3_io_methods own{};
};

// SQLite's default file system with failures on demand, in front of it for
// the connections opened meanwhile: writes fail with an I/O error and the
// system error `writeError`, the log's shared memory cannot be grown (no
// space left), and every lock, unlock and size check, as the system calls a
// failure's clean-up makes, leaves another error behind it (as do the
// locks of the shared memory).
struct RefusingFiles {
    static inline sqlite3_vfs* under = nullptr;
    static inline RefusingMethods kinds[4];
    static inline std::atomic<int> writeError{0};
    static inline std::atomic<bool> noSharedMemory{false};

    static const sqlite3_io_methods* real(sqlite3_file* f)
    {
        for (const RefusingMethods& m : kinds) {
            if (f->pMethods == &m.own)
                return m.real;
        }
        return f->pMethods;
    }
    static int leaveAnotherError(int rc)
    {
        errno = ENOENT;
        return rc;
    }
    static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
    {
        if (const int error = writeError.load()) {
            errno = error;
            return SQLITE_IOERR_WRITE;
        }
        return real(f)->xWrite(f, data, amount, offset);
    }
    static int shmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
    {
        if (noSharedMemory) {
            errno = ENOSPC;
            return SQLITE_IOERR_SHMSIZE;
        }
        return real(f)->xShmMap(f, region, size, extend, out);
    }
    static int lock(sqlite3_file* f, int level) { return leaveAnotherError(real(f)->xLock(f, level)); }
    static int unlock(sqlite3_file* f, int level) { return leaveAnotherError(real(f)->xUnlock(f, level)); }
    static int fileSize(sqlite3_file* f, sqlite3_int64* size) { return leaveAnotherError(real(f)->xFileSize(f, size)); }
    static int shmLock(sqlite3_file* f, int offset, int n, int flags)
    {
        return leaveAnotherError(real(f)->xShmLock(f, offset, n, flags));
    }
    // The file is SQLite's own; only its methods are these.
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        const int rc = under->xOpen(under, name, file, flags, outFlags);
        if (!file->pMethods)
            return rc;
        for (RefusingMethods& m : kinds) {
            if (!m.real) {
                m.real = file->pMethods;
                m.own = *m.real;
                m.own.xWrite = write;
                m.own.xShmMap = m.real->iVersion >= 2 ? shmMap : nullptr;
                m.own.xShmLock = m.real->iVersion >= 2 ? shmLock : nullptr;
                m.own.xLock = lock;
                m.own.xUnlock = unlock;
                m.own.xFileSize = fileSize;
            }
            if (m.real == file->pMethods) {
                file->pMethods = &m.own;
                break;
            }
        }
        return rc;
    }

    sqlite3_vfs vfs{};
    RefusingFiles()
    {
        sqliteFiles(); // over SQLite's own, before this one is the default
        under = sqlite3_vfs_find(nullptr);
        vfs = *under;
        vfs.zName = "refusing_files";
        vfs.xOpen = open;
        vfs.pNext = nullptr;
        sqlite3_vfs_register(&vfs, 1);
    }
    ~RefusingFiles()
    {
        sqlite3_vfs_unregister(&vfs);
        sqlite3_vfs_register(under, 1);
        writeError = 0;
        noSharedMemory = false;
    }
};

} // namespace

// A failure of the till's SQLite files is a full disk by the system error
// of the call that failed, not by the one the clean-up after it left behind:
// a write over quota or without space and the log's shared memory that
// cannot grow are, a device's own error is not (on a disk with room).
TEST(SqliteFiles, ALackOfRoomIsToldByTheErrorOfTheCallThatFailed)
{
    DiskRoomTesting::freeBytes = [](const QString&) { return qint64(1) << 40; };
    const auto ownDisk = qScopeGuard([] { DiskRoomTesting::freeBytes = nullptr; });
    const struct {
        const char* name;
        int writeError;
        bool noSharedMemory;
        bool noRoom;
    } cases[] = {
        {"a write over quota", EDQUOT, false, true},
        {"a write without space", ENOSPC, false, true},
        {"the shared memory cannot grow", 0, true, true},
        {"the device's own error", EIO, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray path = dir.filePath(QStringLiteral("files.sqlite")).toUtf8();
        RefusingFiles files;
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, sqliteFiles()),
                  SQLITE_OK);
        sqlite3_extended_result_codes(db, 1);
        run(db, "PRAGMA journal_mode = WAL");
        run(db, "CREATE TABLE items (id INTEGER PRIMARY KEY, note BLOB NOT NULL)");
        if (c.noSharedMemory) {
            // A new connection maps the log's shared memory anew.
            sqlite3_close(db);
            RefusingFiles::noSharedMemory = true;
            ASSERT_EQ(sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, sqliteFiles()), SQLITE_OK);
            sqlite3_extended_result_codes(db, 1);
        }
        RefusingFiles::writeError = c.writeError;
        const int rc = sqlite3_exec(db, "INSERT INTO items (note) VALUES (randomblob(5000))", nullptr, nullptr, nullptr);
        ASSERT_NE(rc, SQLITE_OK);
        EXPECT_EQ(sqliteNoRoom(sqlite3_extended_errcode(db), db), c.noRoom)
            << sqlite3_errmsg(db) << " " << sqlite3_extended_errcode(db);
        RefusingFiles::writeError = 0;
        RefusingFiles::noSharedMemory = false;
        sqlite3_close(db);
    }
}
