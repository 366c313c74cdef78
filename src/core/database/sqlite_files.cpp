#include "core/database/sqlite_files.h"

#include <sqlite3.h>

#include <cstring>

namespace {

constexpr int kFrameHeaderBytes = 24;

// One open file: SQLite's own file of the default file system, and for a
// log the frame header held back.
struct JoiningFile {
    sqlite3_file base;
    sqlite3_file* real;
    bool log;
    bool held;
    sqlite3_int64 heldAt;
    unsigned char header[kFrameHeaderBytes];
    unsigned char* joined; // the header and the page, for one write
    int joinedSize;

    const sqlite3_io_methods* io() const { return real->pMethods; }
};

JoiningFile* joining(sqlite3_file* file)
{
    return reinterpret_cast<JoiningFile*>(file);
}

// Passes a held header on.
int passHeldOn(JoiningFile* f)
{
    if (!f->held)
        return SQLITE_OK;
    f->held = false;
    return f->io()->xWrite(f->real, f->header, kFrameHeaderBytes, f->heldAt);
}

int joiningClose(sqlite3_file* file)
{
    JoiningFile* f = joining(file);
    const int held = passHeldOn(f);
    const int rc = f->io()->xClose(f->real);
    sqlite3_free(f->joined);
    sqlite3_free(f->real);
    f->joined = nullptr;
    f->real = nullptr;
    return held != SQLITE_OK ? held : rc;
}

int joiningWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    JoiningFile* f = joining(file);
    if (f->held) {
        if (offset == f->heldAt + kFrameHeaderBytes) {
            const int size = kFrameHeaderBytes + amount;
            if (size > f->joinedSize) {
                auto* bigger = static_cast<unsigned char*>(sqlite3_realloc(f->joined, size));
                if (!bigger)
                    return SQLITE_NOMEM;
                f->joined = bigger;
                f->joinedSize = size;
            }
            std::memcpy(f->joined, f->header, kFrameHeaderBytes);
            std::memcpy(f->joined + kFrameHeaderBytes, data, size_t(amount));
            f->held = false;
            return f->io()->xWrite(f->real, f->joined, size, f->heldAt);
        }
        if (const int rc = passHeldOn(f); rc != SQLITE_OK)
            return rc;
    }
    if (f->log && amount == kFrameHeaderBytes) {
        std::memcpy(f->header, data, kFrameHeaderBytes);
        f->heldAt = offset;
        f->held = true;
        return SQLITE_OK;
    }
    return f->io()->xWrite(f->real, data, amount, offset);
}

// Every other call passes a held header on first.
template <class Call>
int afterHeldHeader(sqlite3_file* file, Call call)
{
    JoiningFile* f = joining(file);
    if (const int rc = passHeldOn(f); rc != SQLITE_OK)
        return rc;
    return call(f);
}

int joiningRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xRead(f->real, data, amount, offset); });
}
int joiningTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xTruncate(f->real, size); });
}
int joiningSync(sqlite3_file* file, int flags)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xSync(f->real, flags); });
}
int joiningFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xFileSize(f->real, size); });
}
int joiningLock(sqlite3_file* file, int level)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xLock(f->real, level); });
}
int joiningUnlock(sqlite3_file* file, int level)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xUnlock(f->real, level); });
}
int joiningCheckReservedLock(sqlite3_file* file, int* out)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xCheckReservedLock(f->real, out); });
}
int joiningFileControl(sqlite3_file* file, int op, void* arg)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xFileControl(f->real, op, arg); });
}
int joiningShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xShmMap(f->real, region, size, extend, out); });
}
int joiningShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xShmLock(f->real, offset, n, flags); });
}
int joiningShmUnmap(sqlite3_file* file, int deleteFlag)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xShmUnmap(f->real, deleteFlag); });
}
int joiningFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xFetch(f->real, offset, amount, out); });
}
int joiningUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page)
{
    return afterHeldHeader(file, [&](JoiningFile* f) { return f->io()->xUnfetch(f->real, offset, page); });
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

const sqlite3_io_methods kJoiningMethods = {
    3,
    &joiningClose,
    &joiningRead,
    &joiningWrite,
    &joiningTruncate,
    &joiningSync,
    &joiningFileSize,
    &joiningLock,
    &joiningUnlock,
    &joiningCheckReservedLock,
    &joiningFileControl,
    &joiningSectorSize,
    &joiningDeviceCharacteristics,
    &joiningShmMap,
    &joiningShmLock,
    &joiningShmBarrier,
    &joiningShmUnmap,
    &joiningFetch,
    &joiningUnfetch,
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
        vfs->xOpen = &joiningOpen;
        vfs->xDelete = &joiningDelete;
        vfs->xAccess = &joiningAccess;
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
