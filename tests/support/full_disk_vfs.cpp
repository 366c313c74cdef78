/*
 * Puts a layer over the SQLite file layer named by sqliteFiles() that can refuse to write as a
 * full disk would. The constructor registers a copy of that layer whose xOpen wraps each file, and
 * the wrapped file's methods forward to the real one. Refusals come from fdWrite and fdShmMap,
 * steered by static flags that all connections share. Because the state is global, one FullDiskVfs
 * may exist at a time, and it must be constructed before the databases it is to affect are opened.
 */
#include "full_disk_vfs.h"

#include "core/database/sqlite_files.h"

#include <sqlite3.h>

#include <cerrno>


std::atomic<bool> FullDiskVfs::_full{false};
// Writes still let through before the disk turns full; a negative value means no countdown.
std::atomic<int> FullDiskVfs::_writesLeft{-1};
std::atomic<FullDiskVfs::Answer> FullDiskVfs::_answer{FullDiskVfs::Answer::full};

namespace {

sqlite3_vfs* g_fullDiskReal = nullptr;
sqlite3_vfs g_fullDiskVfs;

// As a file layer keeps it: the system error of this layer's last refusal.
thread_local int t_refusalError = 0;
thread_local bool t_refused = false;

// The caller sets errno just before this call, which saves it before any other library call can
// overwrite it.
int refuse(int rc)
{
    t_refusalError = errno;
    t_refused = true;
    return rc;
}

// SQLite asks for this after an I/O error to learn the system error. A refusal on this thread
// hides the real layer's answer until the constructor or destructor clears it on the same thread.
int fdGetLastError(sqlite3_vfs*, int size, char* out)
{
    if (t_refused)
        return t_refusalError;
    return g_fullDiskReal->xGetLastError(g_fullDiskReal, size, out);
}

// The layer's file: the real one's state follows it in the same block.
struct FullDiskFile {
    // Must stay the first member: SQLite hands back a pointer to it, and realOf() casts that to
    // the whole struct.
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* realOf(sqlite3_file* f)
{
    return reinterpret_cast<FullDiskFile*>(f)->real;
}

int fdClose(sqlite3_file* f)
{
    return realOf(f)->pMethods->xClose(realOf(f));
}
int fdRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset)
{
    return realOf(f)->pMethods->xRead(realOf(f), buffer, amount, offset);
}
int fdWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset)
{
    // Answer::full returns SQLITE_FULL and notes no system error. The other answers fail as
    // SQLITE_IOERR_WRITE and differ in errno; those without a case of their own, some shared
    // memory ones included, give ENOSPC.
    if (!FullDiskVfs::takeWrite()) {
        switch (FullDiskVfs::answer()) {
        case FullDiskVfs::Answer::full:
            return SQLITE_FULL;
        case FullDiskVfs::Answer::writeOverQuota:
            errno = EDQUOT;
            break;
        case FullDiskVfs::Answer::writeDeviceError:
            errno = EIO;
            break;
        case FullDiskVfs::Answer::sharedMemoryErrorLost:
            errno = ENOENT;
            break;
        default:
            errno = ENOSPC;
        }
        return refuse(SQLITE_IOERR_WRITE);
    }
    return realOf(f)->pMethods->xWrite(realOf(f), buffer, amount, offset);
}
// Truncating and syncing are forwarded even when the disk is full; neither uses up the write
// countdown.
int fdTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
}
int fdSync(sqlite3_file* f, int flags)
{
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int fdFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
}
int fdLock(sqlite3_file* f, int level)
{
    return realOf(f)->pMethods->xLock(realOf(f), level);
}
int fdUnlock(sqlite3_file* f, int level)
{
    return realOf(f)->pMethods->xUnlock(realOf(f), level);
}
int fdCheckReservedLock(sqlite3_file* f, int* out)
{
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int fdFileControl(sqlite3_file* f, int op, void* arg)
{
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int fdSectorSize(sqlite3_file* f)
{
    return realOf(f)->pMethods->xSectorSize(realOf(f));
}
int fdDeviceCharacteristics(sqlite3_file* f)
{
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}
int fdShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    // Shared memory is refused only for the three answers below; with any other the mapping
    // succeeds while writes fail. Mapping does not count as a write.
    if (FullDiskVfs::isFull()) {
        switch (FullDiskVfs::answer()) {
        case FullDiskVfs::Answer::sharedMemoryNoSpace:
            errno = ENOSPC;
            return refuse(SQLITE_IOERR_SHMSIZE);
        case FullDiskVfs::Answer::sharedMemoryMapNoSpace:
            errno = ENOSPC;
            return refuse(SQLITE_IOERR_SHMMAP);
        case FullDiskVfs::Answer::sharedMemoryErrorLost:
            errno = ENOENT;
            return refuse(SQLITE_IOERR_SHMSIZE);
        default:
            break;
        }
    }
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int fdShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void fdShmBarrier(sqlite3_file* f)
{
    realOf(f)->pMethods->xShmBarrier(realOf(f));
}
int fdShmUnmap(sqlite3_file* f, int deleteFlag)
{
    return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
}

// Version 2: no memory mapping, so every write passes xWrite.
const sqlite3_io_methods g_fullDiskIo = {
    2,           fdClose,         fdRead,    fdWrite,     fdTruncate,         fdSync,
    fdFileSize,  fdLock,          fdUnlock,  fdCheckReservedLock, fdFileControl, fdSectorSize,
    fdDeviceCharacteristics, fdShmMap, fdShmLock, fdShmBarrier, fdShmUnmap, nullptr, nullptr,
};

int fdOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* own = reinterpret_cast<FullDiskFile*>(file);
    // The real file's state begins right behind this struct, in space that szOsFile reserved. With
    // 8-byte pointers that is byte 16 of the block.
    own->real = reinterpret_cast<sqlite3_file*>(own + 1);
    own->base.pMethods = nullptr;
    const int rc = g_fullDiskReal->xOpen(g_fullDiskReal, name, own->real, flags, outFlags);
    // SQLite calls xClose whenever pMethods is set, even after a failed open. Following the real
    // file's pMethods rather than rc lets the real layer clean up exactly when it expects to.
    if (own->real->pMethods)
        own->base.pMethods = &g_fullDiskIo;
    return rc;
}

} // namespace

FullDiskVfs::FullDiskVfs()
{
    _full = false;
    _writesLeft = -1;
    _answer = Answer::full;
    // Over the till's own file layer, under its name: registered after it,
    // this one is found first by that name.
    const char* name = sqliteFiles();
    g_fullDiskReal = sqlite3_vfs_find(name);
    // The copy keeps the name, the application data and the functions not replaced below, so
    // deleting files or checking access goes straight to the real layer's code.
    g_fullDiskVfs = *g_fullDiskReal;
    g_fullDiskVfs.szOsFile = int(sizeof(FullDiskFile)) + g_fullDiskReal->szOsFile;
    g_fullDiskVfs.xOpen = fdOpen;
    g_fullDiskVfs.xGetLastError = fdGetLastError;
    t_refused = false;
    g_fullDiskVfs.pNext = nullptr;
    sqlite3_vfs_register(&g_fullDiskVfs, 0);
}

FullDiskVfs::~FullDiskVfs()
{
    // The method table and the layer's struct are static and the real layer stays known, so a file
    // still open keeps working, and its writes pass again after the resets below.
    sqlite3_vfs_unregister(&g_fullDiskVfs);
    t_refused = false;
    _full = false;
    _writesLeft = -1;
    _answer = Answer::full;
}

// Decides one write and counts it. With _writesLeft at 2, two writes pass (2 to 1, 1 to 0); the
// third finds 0, sets _full and is refused, as is every later one until the flag is reset.
bool FullDiskVfs::takeWrite()
{
    if (_full)
        return false;
    int left = _writesLeft.load();
    while (left >= 0) {
        if (left == 0) {
            _full = true;
            return false;
        }
        // A failed exchange reloads left and the loop decides again, so two threads cannot both
        // spend the same remaining write.
        if (_writesLeft.compare_exchange_weak(left, left - 1))
            return true;
    }
    return true;
}

// With the countdown at 0 this is still false until a further write is tried, so shared memory is
// not refused before then.
bool FullDiskVfs::isFull()
{
    return _full;
}
