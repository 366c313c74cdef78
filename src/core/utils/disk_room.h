#pragma once
// The room left on the disk that holds the till's files, and whether a
// failed write failed for want of it.

#include <QString>

#include <functional>

// Bytes free for the till on the disk that holds `path` (a file or a folder,
// made or not yet); -1 when that cannot be told.
qint64 freeDiskBytes(const QString& path);

// A disk with less free than this has no room for the till's writes: its
// files grow by pages and log frames of up to some hundred kilobytes.
inline constexpr qint64 kNoRoomBelowBytes = qint64(1) << 20;

// Whether a write (or the making or growing of a file) at `path` that
// failed with the system error `error` failed for want of room: the error
// says so (ENOSPC, EDQUOT), or the disk holding `path` has next to nothing
// free (a layer between the system call and its caller may lose the error:
// SQLite's shared memory of the log is one).
bool noRoomFor(const QString& path, int error);

namespace DiskRoomTesting {
// Replaces the free bytes the disk reports (none: the disk's own).
extern std::function<qint64(const QString& folder)> freeBytes;
}
