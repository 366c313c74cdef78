#include "core/database/sqlite_files.h"

#include "core/utils/disk_room.h"

#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kFrameHeaderBytes = 24;
// The most bytes of frames held back at a time: SQLite's file system writes
// at most 128 KB less one byte in one call.
constexpr int kMostHeldBytes = 0x1ffff;

// One open file: SQLite's own file of the default file system, and for a
// log the frames of the save under way held back.
struct JoiningFile {
    sqlite3_file base;
    sqlite3_file* real;
    bool log;
    // The last header held is a commit frame's: its page ends the save.
    bool commitHeld;
    sqlite3_int64 heldAt;
    int heldSize;
    unsigned char* held; // SQLite's bytes from heldAt on, in its order
    int heldCapacity;
    // The end of what this file wrote or holds since the log last started
    // again from its beginning.
    sqlite3_int64 end;

    const sqlite3_io_methods* io() const { return real->pMethods; }
};

JoiningFile* joining(sqlite3_file* file)
{
    return reinterpret_cast<JoiningFile*>(file);
}

// Passes the held bytes on.
int passHeldOn(JoiningFile* f)
{
    if (f->heldSize == 0)
        return SQLITE_OK;
    const int size = f->heldSize;
    f->heldSize = 0;
    f->commitHeld = false;
    return f->io()->xWrite(f->real, f->held, size, f->heldAt);
}

int joiningClose(sqlite3_file* file)
{
    JoiningFile* f = joining(file);
    const int held = passHeldOn(f);
    const int rc = f->io()->xClose(f->real);
    sqlite3_free(f->held);
    sqlite3_free(f->real);
    f->held = nullptr;
    f->real = nullptr;
    return held != SQLITE_OK ? held : rc;
}

// Holds `amount` bytes for `offset`, right after those held.
int hold(JoiningFile* f, const void* data, int amount, sqlite3_int64 offset)
{
    const int size = f->heldSize + amount;
    if (size > f->heldCapacity) {
        int capacity = f->heldCapacity > 0 ? f->heldCapacity : 64 * 1024;
        while (capacity < size)
            capacity *= 2;
        auto* bigger = static_cast<unsigned char*>(sqlite3_realloc(f->held, capacity));
        if (!bigger)
            return SQLITE_NOMEM;
        f->held = bigger;
        f->heldCapacity = capacity;
    }
    if (f->heldSize == 0)
        f->heldAt = offset;
    std::memcpy(f->held + f->heldSize, data, size_t(amount));
    f->heldSize = size;
    return SQLITE_OK;
}

int writeThrough(JoiningFile* f, const void* data, int amount, sqlite3_int64 offset)
{
    f->end = std::max(f->end, offset + amount);
    return f->io()->xWrite(f->real, data, amount, offset);
}

int joiningWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    JoiningFile* f = joining(file);
    if (!f->log)
        return f->io()->xWrite(f->real, data, amount, offset);
    if (offset == 0) {
        // The log's own header: the log starts again from its beginning.
        if (const int rc = passHeldOn(f); rc != SQLITE_OK)
            return rc;
        f->end = 0;
        return writeThrough(f, data, amount, offset);
    }
    const sqlite3_int64 heldEnd = f->heldAt + f->heldSize;
    if (f->heldSize > 0 && offset >= f->heldAt && offset + amount <= heldEnd) {
        // A page of the save written again before the save ends.
        std::memcpy(f->held + (offset - f->heldAt), data, size_t(amount));
        return SQLITE_OK;
    }
    if (f->heldSize > 0 && (offset != heldEnd || f->heldSize + amount > kMostHeldBytes)) {
        if (const int rc = passHeldOn(f); rc != SQLITE_OK)
            return rc;
    }
    // A new frame past all this file wrote since the log started again is
    // held, and the writes right after it; anything else (a header of a
    // frame written before, its checksums mended) goes out at once.
    const bool header = amount == kFrameHeaderBytes;
    if (f->heldSize == 0 && !(header && offset >= f->end))
        return writeThrough(f, data, amount, offset);
    const bool ending = !header && f->commitHeld;
    if (const int rc = hold(f, data, amount, offset); rc != SQLITE_OK) {
        if (const int passed = passHeldOn(f); passed != SQLITE_OK)
            return passed;
        return writeThrough(f, data, amount, offset);
    }
    f->end = std::max(f->end, offset + amount);
    if (header) {
        // Bytes 4 to 7 of a frame header: the file's size in pages after a
        // commit, zero in the other frames of a save.
        const auto* h = static_cast<const unsigned char*>(data);
        f->commitHeld = (h[4] | h[5] | h[6] | h[7]) != 0;
    }
    // The save's last page goes out at once with the frames before it: a
    // failed write fails the save, and the save is in the file before the
    // log's index shows it to a reader.
    return ending ? passHeldOn(f) : SQLITE_OK;
}

// Every other call passes the held bytes on first.
template <class Call>
int afterHeldBytes(sqlite3_file* file, Call call)
{
    JoiningFile* f = joining(file);
    if (const int rc = passHeldOn(f); rc != SQLITE_OK)
        return rc;
    return call(f);
}

int joiningRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset)
{
    return afterHeldBytes(file, [&](JoiningFile* f) { return f->io()->xRead(f->real, data, amount, offset); });
}
int joiningTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    return afterHeldBytes(file, [&](JoiningFile* f) {
        f->end = std::min(f->end, size);
        return f->io()->xTruncate(f->real, size);
    });
}
int joiningSync(sqlite3_file* file, int flags)
{
    return afterHeldBytes(file, [&](JoiningFile* f) { return f->io()->xSync(f->real, flags); });
}
int joiningFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return afterHeldBytes(file, [&](JoiningFile* f) { return f->io()->xFileSize(f->real, size); });
}
int joiningLock(sqlite3_file* file, int level)
{
    return afterHeldBytes(file, [&](JoiningFile* f) { return f->io()->xLock(f->real, level); });
}
int joiningUnlock(sqlite3_file* file, int level)
{
    return afterHeldBytes(file, [&](JoiningFile* f) { return f->io()->xUnlock(f->real, level); });
}
int joiningCheckReservedLock(sqlite3_file* file, int* out)
{
    return afterHeldBytes(file, [&](JoiningFile* f) { return f->io()->xCheckReservedLock(f->real, out); });
}
int joiningFileControl(sqlite3_file* file, int op, void* arg)
{
    return afterHeldBytes(file, [&](JoiningFile* f) { return f->io()->xFileControl(f->real, op, arg); });
}
int joiningShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    return afterHeldBytes(file, [&](JoiningFile* f) { return f->io()->xShmMap(f->real, region, size, extend, out); });
}
int joiningShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    return afterHeldBytes(file, [&](JoiningFile* f) { return f->io()->xShmLock(f->real, offset, n, flags); });
}
int joiningShmUnmap(sqlite3_file* file, int deleteFlag)
{
    return afterHeldBytes(file, [&](JoiningFile* f) { return f->io()->xShmUnmap(f->real, deleteFlag); });
}
int joiningFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out)
{
    return afterHeldBytes(file, [&](JoiningFile* f) { return f->io()->xFetch(f->real, offset, amount, out); });
}
int joiningUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page)
{
    return afterHeldBytes(file, [&](JoiningFile* f) { return f->io()->xUnfetch(f->real, offset, page); });
}

int joiningSectorSize(sqlite3_file* file)
{
    return joining(file)->io()->xSectorSize(joining(file)->real);
}
int joiningDeviceCharacteristics(sqlite3_file* file)
{
    return joining(file)->io()->xDeviceCharacteristics(joining(file)->real);
}
void joiningShmBarrier(sqlite3_file* file)
{
    passHeldOn(joining(file));
    joining(file)->io()->xShmBarrier(joining(file)->real);
}

// The system error of the last call on a file of this thread that failed
// (an I/O error, a file that cannot be opened, no room), taken as the call
// returns: SQLite asks for it only later, once its clean-up made calls of
// its own that may have left another error behind.
thread_local int t_failedCallError = 0;
thread_local bool t_callFailed = false;

int noteFailure(int rc)
{
    const int kind = rc & 0xFF;
    if ((kind == SQLITE_IOERR && rc != SQLITE_IOERR_SHORT_READ) || kind == SQLITE_CANTOPEN || kind == SQLITE_FULL) {
        t_failedCallError = errno;
        t_callFailed = true;
    }
    return rc;
}

// A call of the file system with its failure noted.
template <auto F>
struct Noted;
template <class... A, int (*F)(A...)>
struct Noted<F> {
    static int call(A... a) { return noteFailure(F(a...)); }
};

const sqlite3_io_methods kJoiningMethods = {
    3,
    &Noted<&joiningClose>::call,
    &Noted<&joiningRead>::call,
    &Noted<&joiningWrite>::call,
    &Noted<&joiningTruncate>::call,
    &Noted<&joiningSync>::call,
    &Noted<&joiningFileSize>::call,
    &Noted<&joiningLock>::call,
    &Noted<&joiningUnlock>::call,
    &Noted<&joiningCheckReservedLock>::call,
    &Noted<&joiningFileControl>::call,
    &joiningSectorSize,
    &joiningDeviceCharacteristics,
    &Noted<&joiningShmMap>::call,
    &Noted<&joiningShmLock>::call,
    &joiningShmBarrier,
    &Noted<&joiningShmUnmap>::call,
    &Noted<&joiningFetch>::call,
    &Noted<&joiningUnfetch>::call,
};

sqlite3_vfs* g_joiningFiles = nullptr;
sqlite3_vfs* g_defaultFiles = nullptr;

// The default file system when the file is opened (tests put one of their
// own in front of SQLite's).
sqlite3_vfs* filesUnder()
{
    sqlite3_vfs* under = sqlite3_vfs_find(nullptr);
    return under == g_joiningFiles ? g_defaultFiles : under;
}

int joiningOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    JoiningFile* f = joining(file);
    std::memset(f, 0, sizeof(JoiningFile));
    sqlite3_vfs* under = filesUnder();
    f->real = static_cast<sqlite3_file*>(sqlite3_malloc(under->szOsFile));
    if (!f->real)
        return SQLITE_NOMEM;
    std::memset(f->real, 0, size_t(under->szOsFile));
    const int rc = under->xOpen(under, name, f->real, flags, outFlags);
    if (!f->real->pMethods) {
        sqlite3_free(f->real);
        f->real = nullptr;
        return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
    }
    f->log = (flags & SQLITE_OPEN_WAL) != 0;
    f->base.pMethods = &kJoiningMethods; // a failed open is closed through it
    return rc;
}

int joiningDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    sqlite3_vfs* under = filesUnder();
    return under->xDelete(under, name, syncDir);
}
int joiningAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    sqlite3_vfs* under = filesUnder();
    return under->xAccess(under, name, flags, out);
}
int joiningFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    sqlite3_vfs* under = filesUnder();
    return under->xFullPathname(under, name, size, out);
}
void* joiningDlOpen(sqlite3_vfs*, const char* name)
{
    sqlite3_vfs* under = filesUnder();
    return under->xDlOpen(under, name);
}
void joiningDlError(sqlite3_vfs*, int size, char* out)
{
    sqlite3_vfs* under = filesUnder();
    under->xDlError(under, size, out);
}
void (*joiningDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    sqlite3_vfs* under = filesUnder();
    return under->xDlSym(under, handle, symbol);
}
void joiningDlClose(sqlite3_vfs*, void* handle)
{
    sqlite3_vfs* under = filesUnder();
    under->xDlClose(under, handle);
}
int joiningRandomness(sqlite3_vfs*, int size, char* out)
{
    sqlite3_vfs* under = filesUnder();
    return under->xRandomness(under, size, out);
}
int joiningSleep(sqlite3_vfs*, int micros)
{
    sqlite3_vfs* under = filesUnder();
    return under->xSleep(under, micros);
}
int joiningCurrentTime(sqlite3_vfs*, double* out)
{
    sqlite3_vfs* under = filesUnder();
    return under->xCurrentTime(under, out);
}
int joiningGetLastError(sqlite3_vfs*, int size, char* out)
{
    if (t_callFailed)
        return t_failedCallError;
    sqlite3_vfs* under = filesUnder();
    return under->xGetLastError(under, size, out);
}
int joiningCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    sqlite3_vfs* under = filesUnder();
    return under->xCurrentTimeInt64(under, out);
}

} // namespace

const char* sqliteFiles()
{
    static const char* const name = [] {
        sqlite3_initialize();
        sqlite3_vfs* under = sqlite3_vfs_find(nullptr);
        g_defaultFiles = under;
        auto* vfs = new sqlite3_vfs{};
        vfs->iVersion = 2;
        vfs->szOsFile = int(sizeof(JoiningFile));
        vfs->mxPathname = under->mxPathname;
        vfs->zName = "till_joined_log_writes";
        vfs->xOpen = &Noted<&joiningOpen>::call;
        vfs->xDelete = &Noted<&joiningDelete>::call;
        vfs->xAccess = &Noted<&joiningAccess>::call;
        vfs->xFullPathname = &joiningFullPathname;
        vfs->xDlOpen = &joiningDlOpen;
        vfs->xDlError = &joiningDlError;
        vfs->xDlSym = &joiningDlSym;
        vfs->xDlClose = &joiningDlClose;
        vfs->xRandomness = &joiningRandomness;
        vfs->xSleep = &joiningSleep;
        vfs->xCurrentTime = &joiningCurrentTime;
        vfs->xGetLastError = &joiningGetLastError;
        vfs->xCurrentTimeInt64 = &joiningCurrentTimeInt64;
        g_joiningFiles = vfs;
        sqlite3_vfs_register(vfs, 0);
        return vfs->zName;
    }();
    return name;
}

bool sqliteNoRoom(int rc, sqlite3* db, const QString& path)
{
    if ((rc & 0xFF) == SQLITE_FULL)
        return true;
    switch (rc) {
    case SQLITE_IOERR:
    case SQLITE_IOERR_WRITE:
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_TRUNCATE:
    case SQLITE_IOERR_SHMOPEN:
    case SQLITE_IOERR_SHMSIZE:
    case SQLITE_IOERR_SHMMAP:
        break;
    default:
        if ((rc & 0xFF) != SQLITE_CANTOPEN)
            return false;
    }
    // The system error as the file system took it when its call failed;
    // SQLite's own copy is taken later, and not after every failure.
    int error = db ? sqlite3_system_errno(db) : 0;
    sqlite3_vfs* files = nullptr;
    if (db && sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &files) == SQLITE_OK && files
        && files->xGetLastError)
        error = files->xGetLastError(files, 0, nullptr);
    if (!path.isEmpty())
        return noRoomFor(path, error);
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    return noRoomFor(QString::fromUtf8(file ? file : ""), error);
}
