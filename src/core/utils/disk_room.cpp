/*
 * Tells a full disk from other write failures: the error code is checked first, and only when it
 * does not settle the matter is the free space of the nearest existing folder measured.
 */
#include "core/utils/disk_room.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>

std::function<qint64(const QString&)> DiskRoomTesting::freeBytes;

qint64 freeDiskBytes(const QString& path)
{
    if (path.isEmpty())
        return -1;
    // The nearest folder that exists: a file not made yet is on its disk.
    QFileInfo at(path);
    QString folder = at.isDir() ? at.absoluteFilePath() : at.absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        // The topmost folder is its own parent, so an unchanged path ends the climb instead of
        // looping forever.
        if (up == folder)
            return -1;
        folder = up;
    }
    if (DiskRoomTesting::freeBytes)
        return DiskRoomTesting::freeBytes(folder);
    const QStorageInfo storage(folder);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

bool noRoomFor(const QString& path, int error)
{
#ifdef EDQUOT
    if (error == EDQUOT)
        return true;
#endif
    if (error == ENOSPC)
        return true;
    const qint64 free = freeDiskBytes(path);
    // An unknown amount (-1) does not count as a full disk.
    return free >= 0 && free < kNoRoomBelowBytes;
}
