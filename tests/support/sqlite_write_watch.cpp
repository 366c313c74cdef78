/*
 * Puts a SQLite VFS in front of the default one, so that a test can count writes, hold a thread at
 * an open or a database write, or end the process at a chosen database write. File calls pass
 * through SqliteWatchedFile to SQLite's own file; only open and write do more, and they report to
 * the watch through g_watch. One watch can therefore exist at a time, made before the connections
 * it observes are opened and destroyed after they are closed. The thread that makes it is never
 * held or ended.
 */
#include "support/sqlite_write_watch.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>

namespace test {

// Returns the first row of the check, which is "ok" for a sound database and otherwise a problem
// found. It is empty when the statement cannot be prepared or gives no row.
QByteArray integrityCheck(sqlite3* db)
{
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    QByteArray said;
    if (check && sqlite3_step(check) == SQLITE_ROW)
        said = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    sqlite3_finalize(check);
    return said;
}

namespace {

// The static file methods receive no pointer to the watch and find it here, so it must be set
// whenever a watched file is opened or written.
SqliteWriteWatch* g_watch = nullptr;

} // namespace

// A file of the watched file system: SQLite's own file follows it in the
// same allocation.
struct alignas(8) SqliteWatchedFile {
    // Must stay the first member: SQLite holds a pointer to it, and of() casts that back to the
    // whole object.
    sqlite3_file base;
    bool databaseFile;
    bool logFile;
    // SQLite's file starts right behind this object; the struct's alignment of 8 keeps that
    // address aligned too.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }

    static SqliteWatchedFile* of(sqlite3_file* file) { return reinterpret_cast<SqliteWatchedFile*>(file); }
    static sqlite3_file* realOf(sqlite3_file* file) { return of(file)->real(); }

    static int close(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
    static int read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset)
    {
        return realOf(f)->pMethods->xRead(realOf(f), data, amount, offset);
    }
    static int write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
    {
        // Reported before the real write, so a thread held or a process ended here has not yet
        // changed the file.
        if (of(f)->databaseFile)
            g_watch->before(SqliteWriteWatch::Step::DatabaseWrite);
        if (of(f)->logFile) {
            ++g_watch->_logWrites;
            g_watch->_logBytes += amount;
        }
        return realOf(f)->pMethods->xWrite(realOf(f), data, amount, offset);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
    static int sync(sqlite3_file* f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
    static int fileSize(sqlite3_file* f, sqlite3_int64* size)
    {
        return realOf(f)->pMethods->xFileSize(realOf(f), size);
    }
    static int lock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
    static int unlock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
    static int checkReservedLock(sqlite3_file* f, int* out)
    {
        return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
    }
    static int fileControl(sqlite3_file* f, int op, void* arg)
    {
        return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
    }
    static int sectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
    static int deviceCharacteristics(sqlite3_file* f)
    {
        return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
    }
    static int shmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
    {
        return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
    }
    static int shmLock(sqlite3_file* f, int offset, int n, int flags)
    {
        return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
    }
    static void shmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
    static int shmUnmap(sqlite3_file* f, int deleteFlag) { return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag); }
    static int fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
    {
        return realOf(f)->pMethods->xFetch(realOf(f), offset, amount, out);
    }
    static int unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page)
    {
        return realOf(f)->pMethods->xUnfetch(realOf(f), offset, page);
    }

    static const sqlite3_io_methods methods;

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        SqliteWatchedFile* f = of(file);
        // SQLite closes a file only if its methods are set, so they stay null until the real open
        // has set its own.
        f->base.pMethods = nullptr;
        g_watch->before(SqliteWriteWatch::Step::Open);
        sqlite3_vfs* base = g_watch->_base;
        const int rc = base->xOpen(base, name, f->real(), flags, outFlags);
        if (f->real()->pMethods) {
            f->databaseFile = (flags & SQLITE_OPEN_MAIN_DB) != 0;
            f->logFile = (flags & SQLITE_OPEN_WAL) != 0;
            f->base.pMethods = &methods; // a failed open is closed through it
        }
        return rc;
    }
};

// Version 3 promises the shared-memory and fetch methods. They are forwarded without a check, so
// the wrapped file must provide them as well.
const sqlite3_io_methods SqliteWatchedFile::methods = {
    3,
    &SqliteWatchedFile::close,
    &SqliteWatchedFile::read,
    &SqliteWatchedFile::write,
    &SqliteWatchedFile::truncate,
    &SqliteWatchedFile::sync,
    &SqliteWatchedFile::fileSize,
    &SqliteWatchedFile::lock,
    &SqliteWatchedFile::unlock,
    &SqliteWatchedFile::checkReservedLock,
    &SqliteWatchedFile::fileControl,
    &SqliteWatchedFile::sectorSize,
    &SqliteWatchedFile::deviceCharacteristics,
    &SqliteWatchedFile::shmMap,
    &SqliteWatchedFile::shmLock,
    &SqliteWatchedFile::shmBarrier,
    &SqliteWatchedFile::shmUnmap,
    &SqliteWatchedFile::fetch,
    &SqliteWatchedFile::unfetch,
};

SqliteWriteWatch::SqliteWriteWatch() : _saving(std::this_thread::get_id())
{
    _base = sqlite3_vfs_find(nullptr);
    // The copy keeps the base's other functions, such as deleting files and telling the time; only
    // the fields set below differ.
    _vfs = new sqlite3_vfs(*_base);
    _vfs->zName = "till_write_watch";
    // SQLite allocates this many bytes per open file, room for the wrapper and the real file
    // behind it.
    _vfs->szOsFile = int(sizeof(SqliteWatchedFile)) + _base->szOsFile;
    _vfs->xOpen = &SqliteWatchedFile::open;
    _vfs->pNext = nullptr;
    g_watch = this;
    // The 1 makes it the default, used by connections that name no VFS. g_watch is set before, as
    // an open may follow at once.
    sqlite3_vfs_register(_vfs, 1);
}

SqliteWriteWatch::~SqliteWriteWatch()
{
    // Lets a held thread go on first; the old default is then restored before the copy is deleted.
    release();
    sqlite3_vfs_unregister(_vfs);
    sqlite3_vfs_register(_base, 1);
    g_watch = nullptr;
    delete _vfs;
}

void SqliteWriteWatch::endBeforeWriteElsewhere(int nth, int exitCode)
{
    _exitCode = exitCode;
    // Writes already counted in _elsewhere count towards nth. With nth 3, two writes reach the
    // file and the process ends before the third; 0 never ends it.
    _endAt = nth;
}

void SqliteWriteWatch::holdNextElsewhere(Step step)
{
    std::lock_guard lock(_mutex);
    _holdNext = step;
    // Forgets an earlier release, which would otherwise let the next thread straight through.
    _released = false;
}

bool SqliteWriteWatch::waitUntilHeld()
{
    std::unique_lock lock(_mutex);
    // The condition also covers a thread held before this call. False means that none was held
    // within 30 seconds.
    return _changed.wait_for(lock, std::chrono::seconds(30), [this] { return _holding; });
}

void SqliteWriteWatch::release()
{
    std::lock_guard lock(_mutex);
    _released = true;
    _changed.notify_all();
}

void SqliteWriteWatch::before(Step step)
{
    const bool saving = std::this_thread::get_id() == _saving;
    if (step == Step::DatabaseWrite) {
        if (saving) {
            ++_here;
            return;
        }
        const int n = ++_elsewhere;
        if (_endAt > 0 && n >= _endAt)
            std::_Exit(_exitCode); // as a kill: nothing flushed, no clean-up
    }
    // The thread that made the watch passes freely, so it can still call release() while another
    // is held.
    if (saving)
        return;
    std::unique_lock lock(_mutex);
    // With nothing armed the optional is empty and equals no step, so the thread goes on.
    if (_holdNext != step)
        return;
    // Disarmed at once, so only one thread is held per request.
    _holdNext.reset();
    _holding = true;
    _changed.notify_all();
    // Waiting gives up the mutex, which release() needs. After 30 seconds the thread continues
    // even without a release.
    _changed.wait_for(lock, std::chrono::seconds(30), [this] { return _released; });
    _holding = false;
}

} // namespace test
