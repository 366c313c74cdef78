/*
 * Gives the box store its disk access: QFile for plain reads and writes, system calls for parallel
 * reads, flushes, replacing renames and locks. One stateless file system object is shared, and its
 * open() and lock() hand out objects that own a descriptor or handle until they are destroyed.
 * readAt and writeAt move the file's single seek position, so they must not run at once on one
 * file object; the parallel read goes round that position. Failures are mostly thrown with the
 * operation, path and reason, and those of steps that may need disk room carry errno along to tell
 * a full disk apart.
 */
#include "core/database/box/box_file.h"

#include "core/database/box/box_key.h"
#include "core/utils/async.h"
#include "core/utils/disk_room.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Empty unless set. The POSIX lock calls it between opening the lock file and locking it, the gap
// in which another holder may delete that file.
std::function<void()> BoxLockTesting::beforeLock;

namespace {

[[noreturn]] void failFile(const QString& what, const QString& path, const QString& why)
{
    throw BoxError((what + QStringLiteral(" ") + path + QStringLiteral(": ") + why).toStdString());
}

// A write, flush or file made that the disk had no room for is told apart
// from other failures: the caller answers it as a full disk.
[[noreturn]] void failWrite(const QString& what, const QString& path, const QString& why, int error)
{
    // `error` is the errno saved by the caller straight after the failed call; building this text
    // could overwrite errno itself.
    const std::string text = (what + QStringLiteral(" ") + path + QStringLiteral(": ") + why).toStdString();
    if (noRoomFor(path, error))
        throw BoxDiskFullError(text);
    throw BoxError(text);
}

// Unbuffered, so written bytes are already with the system when sync() flushes the descriptor, and
// pread on that descriptor sees them.
class NativeFile final : public BoxFile {
public:
    explicit NativeFile(const QString& path) : _file(path)
    {
        // Cleared because the open can fail without a system call setting errno, and a stale "no
        // space" would then be taken for a full disk. Opening can need room, since ReadWrite
        // creates a missing file.
        errno = 0;
        if (!_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            const int error = errno;
            failWrite(QStringLiteral("Cannot open"), path, _file.errorString(), error);
        }
    }

    qint64 size() override { return _file.size(); }

    QByteArray readAll() override
    {
        // The size is taken once: bytes appended during the read are left out, and a file that
        // shrinks meanwhile gives a shorter result.
        const qint64 n = _file.size();
        QByteArray data(n, Qt::Uninitialized);
        // In pieces: the kernel copies one read without a break, so a read
        // of a large file by a worker held the core from the screen's loop
        // for tens of milliseconds on a till with one core.
        constexpr qint64 kPiece = qint64(1) << 20;
        if (readInParts(data.data(), n, kPiece))
            return data;
        // Starts again from 0 even if some parallel runs filled their share; which bytes they left
        // unset is not known, so the whole buffer is written over.
        qint64 got = 0;
        while (got < n) {
            const qint64 r = readAt(got, data.data() + got, std::min(kPiece, n - got));
            if (r == 0)
                break;
            got += r;
        }
        // Cuts off the tail that was not read, which is uninitialized memory.
        data.truncate(got);
        return data;
    }

    // A large file read by several threads at once, each its own run of
    // pieces. False when it is not done so, or a run came short or failed
    // (the file changed, a read error): the caller reads it in one run.
    bool readInParts(char* into, qint64 n, qint64 piece)
    {
#ifdef Q_OS_WIN
        Q_UNUSED(into);
        Q_UNUSED(n);
        Q_UNUSED(piece);
        return false;
#else
        // 4 MiB; a smaller file is read in one run, as is any file when there would be fewer than
        // two parts.
        constexpr qint64 kReadInPartsFrom = qint64(4) << 20;
        const int fd = _file.handle();
        const int parts = Async::partsForCores();
        if (n < kReadInPartsFrom || fd < 0 || parts < 2)
            return false;
        // Shared by the runs: the first that fails clears it, and the others stop before their
        // next piece. It carries no data, so relaxed loads are enough inside the loop.
        std::atomic<bool> whole{true};
        const auto readRun = [&](qint64 from, qint64 end) {
            for (qint64 at = from; at < end && whole.load(std::memory_order_relaxed);) {
                // pread takes its own offset and leaves the seek position alone, which lets
                // several threads use one descriptor.
                const ssize_t r = ::pread(fd, into + at, size_t(std::min(piece, end - at)), off_t(at));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0) {
                    whole = false;
                    return;
                }
                at += r;
            }
        };
        // A run ends exactly where the next begins, so rounding leaves no gap: 10,000,000 bytes in
        // 3 parts split at 3,333,333 and 6,666,666. The runs hold references to locals here, so
        // they must end before this function returns.
        Async::runPartsOnThreads(parts, [&](int part) { readRun(n * part / parts, n * (part + 1) / parts); });
        return whole.load();
#endif
    }

    qint64 readAt(qint64 pos, char* buffer, qint64 n) override
    {
        if (!_file.seek(pos))
            failFile(QStringLiteral("Cannot seek in"), _file.fileName(), _file.errorString());
        // One read may return less than asked, so it repeats until n bytes or the end of the file;
        // a result below n means the end was reached.
        qint64 done = 0;
        while (done < n) {
            const qint64 r = _file.read(buffer + done, n - done);
            if (r < 0)
                failFile(QStringLiteral("Cannot read"), _file.fileName(), _file.errorString());
            if (r == 0)
                break;
            done += r;
        }
        return done;
    }

    void writeAt(qint64 pos, const char* data, qint64 n) override
    {
        if (!_file.seek(pos))
            failFile(QStringLiteral("Cannot seek in"), _file.fileName(), _file.errorString());
        qint64 done = 0;
        while (done < n) {
            errno = 0;
            const qint64 w = _file.write(data + done, n - done);
            // Zero bytes written counts as a failure too, or the loop could spin forever. Bytes
            // written before the failure stay in the file.
            if (w <= 0) {
                const int error = errno;
                failWrite(QStringLiteral("Cannot write"), _file.fileName(), _file.errorString(), error);
            }
            done += w;
        }
    }

    void truncate(qint64 size) override
    {
        // A size past the end makes the file grow, so this too can run out of room.
        errno = 0;
        if (!_file.resize(size)) {
            const int error = errno;
            failWrite(QStringLiteral("Cannot truncate"), _file.fileName(), _file.errorString(), error);
        }
    }

    void sync() override
    {
#ifdef Q_OS_WIN
        const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_file.handle()));
        if (!FlushFileBuffers(h))
            failFile(QStringLiteral("Cannot flush"), _file.fileName(), QStringLiteral("FlushFileBuffers"));
#elif defined(Q_OS_LINUX)
        // The data and what reading it back needs (the size), not the
        // file's times: what survives a power cut, for less.
        if (::fdatasync(_file.handle()) != 0) {
            // A file system may assign disk room as late as the flush, so a full disk can first
            // show here.
            const int error = errno;
            failWrite(QStringLiteral("Cannot flush"), _file.fileName(), QString::fromLocal8Bit(std::strerror(error)),
                      error);
        }
#else
        if (::fsync(_file.handle()) != 0) {
            const int error = errno;
            failWrite(QStringLiteral("Cannot flush"), _file.fileName(), QString::fromLocal8Bit(std::strerror(error)),
                      error);
        }
#endif
    }

private:
    QFile _file;
};

#ifdef Q_OS_WIN
class NativeLock final : public BoxLock {
public:
    explicit NativeLock(const QString& path) : _path(path)
    {
        // The share flags let a second opener get this far, so that the byte lock below decides
        // who holds the box.
        _handle = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                              GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (_handle == INVALID_HANDLE_VALUE)
            failFile(QStringLiteral("Cannot open lock file"), path, QString::number(GetLastError()));
        OVERLAPPED ov = {};
        if (!LockFileEx(_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
            // The destructor does not run when the constructor throws, so the handle is closed
            // here.
            CloseHandle(_handle);
            failFile(QStringLiteral("Cannot lock"), path, QStringLiteral("the box is open elsewhere"));
        }
    }
    ~NativeLock() override
    {
        // Must name the range that was locked: one byte at offset 0.
        OVERLAPPED ov = {};
        UnlockFileEx(_handle, 0, 1, 0, &ov);
        CloseHandle(_handle);
        QFile::remove(_path);
    }

private:
    QString _path;
    HANDLE _handle;
};
#else
// flock belongs to the opened file, not the process, so a second lock on the same path fails even
// within one program.
class NativeLock final : public BoxLock {
public:
    explicit NativeLock(const QString& path) : _path(QFile::encodeName(path))
    {
        // The holder deletes the file before it lets go, so a lock taken on
        // a file that was opened before that delete is a lock on nothing:
        // the lock counts only when the path still names the locked file.
        for (int attempt = 0;; ++attempt) {
            // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold
            // the lock on after this object is gone.
            _fd = ::open(_path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (_fd < 0) {
                const int error = errno;
                failWrite(QStringLiteral("Cannot open lock file"), path, QString::fromLocal8Bit(std::strerror(error)),
                          error);
            }
            if (BoxLockTesting::beforeLock)
                BoxLockTesting::beforeLock();
            if (::flock(_fd, LOCK_EX | LOCK_NB) != 0) {
                const int err = errno;
                ::close(_fd);
                failFile(QStringLiteral("Cannot lock"), path,
                     err == EWOULDBLOCK ? QStringLiteral("the box is open elsewhere")
                                        : QString::fromLocal8Bit(std::strerror(err)));
            }
            // Say B opens inode 7 while A holds it; A unlinks it and lets go, and C creates and
            // locks inode 9. B's flock on 7 succeeds, but the path now names 9, so B closes its
            // file and tries again.
            struct stat held {};
            struct stat named {};
            if (::fstat(_fd, &held) == 0 && ::stat(_path.constData(), &named) == 0 && held.st_dev == named.st_dev
                && held.st_ino == named.st_ino)
                return;
            ::flock(_fd, LOCK_UN);
            ::close(_fd);
            // Attempts count from 0, so this gives up after nine tries.
            if (attempt == 8)
                failFile(QStringLiteral("Cannot lock"), path, QStringLiteral("the lock file keeps being replaced"));
        }
    }
    ~NativeLock() override
    {
        // Removed while still held, so that nobody locks a file that is about
        // to disappear.
        ::unlink(_path.constData());
        ::flock(_fd, LOCK_UN);
        ::close(_fd);
    }

private:
    QByteArray _path;
    int _fd = -1;
};
#endif

class NativeFileSystem final : public BoxFileSystem {
public:
    std::unique_ptr<BoxFile> open(const QString& path) override { return std::make_unique<NativeFile>(path); }

    bool exists(const QString& path) override { return QFile::exists(path); }

    void remove(const QString& path) override
    {
        QFile f(path);
        // A file that is already missing is no error.
        if (f.exists() && !f.remove())
            failFile(QStringLiteral("Cannot delete"), path, f.errorString());
    }

    void rename(const QString& from, const QString& to) override
    {
#ifdef Q_OS_WIN
        // Write-through returns once the move is on disk, which is why syncFolder has nothing to
        // do on Windows.
        if (!MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                         reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            failFile(QStringLiteral("Cannot rename"), from, QString::number(GetLastError()));
#else
        // Replaces an existing target in one step. To survive a power cut, the file's contents
        // need sync() before this and the folder needs syncFolder() after it.
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            failFile(QStringLiteral("Cannot rename"), from, QString::fromLocal8Bit(std::strerror(errno)));
#endif
    }

    void syncFolder(const QString& dir) override
    {
#ifndef Q_OS_WIN // a move there is written through
        // Names live in the folder, not in the file, so a create, rename or delete is made durable
        // by flushing the folder itself.
        const int folder = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
        if (folder < 0 || ::fsync(folder) != 0) {
            // Read before close, which may change errno.
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            if (folder >= 0)
                ::close(folder);
            failFile(QStringLiteral("Cannot flush the folder"), dir, why);
        }
        ::close(folder);
#else
        Q_UNUSED(dir);
#endif
    }

    void makePath(const QString& dir) override
    {
        // mkpath also succeeds when the folder already exists.
        if (!QDir().mkpath(dir))
            failFile(QStringLiteral("Cannot create folder"), dir, QStringLiteral("mkpath failed"));
    }

    std::unique_ptr<BoxLock> lock(const QString& path) override { return std::make_unique<NativeLock>(path); }
};

} // namespace

std::shared_ptr<BoxFileSystem> BoxFileSystem::native()
{
    // Made on the first call, which the language keeps safe across threads; callers share the one
    // object.
    static const auto fs = std::make_shared<NativeFileSystem>();
    return fs;
}
