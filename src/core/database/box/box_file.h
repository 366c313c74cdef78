#pragma once
// The files under a box: its data file, its compaction file and its lock
// file. Behind an interface so that tests can put a disk that fails after N
// bytes under a real box.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// One open file, read and written at explicit positions.
class BoxFile {
public:
    virtual ~BoxFile() = default;
    virtual qint64 size() = 0;
    virtual QByteArray readAll() = 0;
    // Reads up to n bytes at pos; returns how many were read (fewer at the end
    // of the file).
    virtual qint64 readAt(qint64 pos, char* buffer, qint64 n) = 0;
    // Writes all n bytes at pos or throws BoxError; a failed write may have
    // written a part.
    virtual void writeAt(qint64 pos, const char* data, qint64 n) = 0;
    virtual void truncate(qint64 size) = 0;
    // Pushes written bytes to the device.
    virtual void sync() = 0;
};

// An exclusive lock held until destroyed.
class BoxLock {
public:
    virtual ~BoxLock() = default;
};

class BoxFileSystem {
public:
    virtual ~BoxFileSystem() = default;
    // Opens a file for reading and writing, creating it when missing.
    virtual std::unique_ptr<BoxFile> open(const QString& path) = 0;
    virtual bool exists(const QString& path) = 0;
    // Removes a file; a missing file is no error.
    virtual void remove(const QString& path) = 0;
    // Renames `from` to `to`, replacing `to`.
    virtual void rename(const QString& from, const QString& to) = 0;
    // Pushes the folder's names (after a rename) to the device.
    virtual void syncFolder(const QString& dir) = 0;
    // Creates a folder with its parents.
    virtual void makePath(const QString& dir) = 0;
    // Creates the file when missing and takes an exclusive operating-system
    // lock on it; throws BoxError when another holder has it. The lock file
    // is deleted when the lock is released.
    virtual std::unique_ptr<BoxLock> lock(const QString& path) = 0;

    // The operating system's files.
    static std::shared_ptr<BoxFileSystem> native();
};

namespace BoxLockTesting {
// Called by the native lock between opening the lock file and locking it,
// so that tests can run another holder in that gap. Empty in the program.
extern std::function<void()> beforeLock;
} // namespace BoxLockTesting
