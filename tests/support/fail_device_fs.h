#pragma once
// Box files over the real disk with faults on demand: writes that stop after
// a budget of bytes (writing the part that fits, as a full disk does), reads
// that come back short, renames that fail, and reads of a whole file that
// wait at a gate the test opens (or for two seconds, so that a read waiting
// on the test's own thread ends rather than hangs). The journal lists every write
// and sync in order ("write name.box", "sync name.box"): what a power cut
// may keep.

#include "core/database/box/box_file.h"
#include "core/database/box/box_key.h"

#include <QFileInfo>
#include <QSemaphore>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class FailDeviceFileSystem : public BoxFileSystem {
public:
    // Bytes that may still be written; -1 is no limit.
    qint64 writeBudget = -1;
    // Asked before each write: false refuses it whole, as a full disk
    // (a count of writes shared with other files, for one).
    std::function<bool()> takeWrite;
    // While set, the device has no room: every write is refused whole.
    std::atomic<bool> noRoom{false};
    // Reads return nothing at and after this position; -1 is off.
    qint64 readLimit = -1;
    bool failRename = false;
    int renames = 0;
    bool gateWholeReads = false;
    QSemaphore gate;
    std::atomic<int> locks{0};
    QStringList journal;

    std::unique_ptr<BoxFile> open(const QString& path) override
    {
        return std::make_unique<File>(this, _native->open(path), QFileInfo(path).fileName());
    }
    bool exists(const QString& path) override { return _native->exists(path); }
    void remove(const QString& path) override { _native->remove(path); }
    void rename(const QString& from, const QString& to) override
    {
        if (failRename)
            throw BoxError("rename refused by the test device");
        ++renames;
        _native->rename(from, to);
    }
    void syncFolder(const QString& dir) override
    {
        journal << QStringLiteral("sync folder");
        _native->syncFolder(dir);
    }
    void makePath(const QString& dir) override { _native->makePath(dir); }
    std::unique_ptr<BoxLock> lock(const QString& path) override
    {
        ++locks;
        return _native->lock(path);
    }

private:
    class File : public BoxFile {
    public:
        File(FailDeviceFileSystem* fs, std::unique_ptr<BoxFile> inner, QString name)
            : _fs(fs), _inner(std::move(inner)), _name(std::move(name))
        {
        }
        qint64 size() override { return _inner->size(); }
        QByteArray readAll() override
        {
            if (_fs->gateWholeReads)
                _fs->gate.tryAcquire(1, 2000);
            return _inner->readAll();
        }
        qint64 readAt(qint64 pos, char* buffer, qint64 n) override
        {
            if (_fs->readLimit >= 0)
                n = std::max<qint64>(0, std::min(n, _fs->readLimit - pos));
            return _inner->readAt(pos, buffer, n);
        }
        void writeAt(qint64 pos, const char* data, qint64 n) override
        {
            _fs->journal << QStringLiteral("write ") + _name;
            if (_fs->noRoom || (_fs->takeWrite && !_fs->takeWrite()))
                throw BoxDiskFullError("No space left on the test device");
            if (_fs->writeBudget >= 0 && n > _fs->writeBudget) {
                const qint64 part = _fs->writeBudget;
                _inner->writeAt(pos, data, part);
                _fs->writeBudget = 0;
                throw BoxDiskFullError("No space left on the test device");
            }
            if (_fs->writeBudget >= 0)
                _fs->writeBudget -= n;
            _inner->writeAt(pos, data, n);
        }
        void truncate(qint64 size) override { _inner->truncate(size); }
        void sync() override
        {
            _fs->journal << QStringLiteral("sync ") + _name;
            _inner->sync();
        }

    private:
        FailDeviceFileSystem* _fs;
        std::unique_ptr<BoxFile> _inner;
        QString _name;
    };

    std::shared_ptr<BoxFileSystem> _native = BoxFileSystem::native();
};
