#pragma once
// SQLite's files over the real disk, watched: every write into a database
// file (not its log) is counted by whether the thread that made it is the
// one that installed the watch (the saving thread) or another one (a thread
// that copies the log into the file). A step of another thread can also be
// held until released, and a write of it can end the process as a kill
// would.
//
// While a watch lives it is SQLite's default file system: connections opened
// meanwhile go through it. One watch at a time.

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

struct sqlite3;
struct sqlite3_vfs;

namespace test {

// What SQLite's integrity check says of an open database ("ok" when sound).
QByteArray integrityCheck(sqlite3* db);

class SqliteWriteWatch {
public:
    SqliteWriteWatch();
    ~SqliteWriteWatch();
    SqliteWriteWatch(const SqliteWriteWatch&) = delete;
    SqliteWriteWatch& operator=(const SqliteWriteWatch&) = delete;

    // Writes into database files since the watch began or was last reset.
    int writesHere() const { return _here; }
    int writesElsewhere() const { return _elsewhere; }
    // Writes into logs (write-ahead logs), and their bytes.
    int logWrites() const { return _logWrites; }
    qint64 logBytes() const { return _logBytes; }
    void reset() { _here = 0, _elsewhere = 0, _logWrites = 0, _logBytes = 0; }

    // The process ends at once, with `exitCode`, before the `nth` write of
    // another thread into a database file: the file holds what came before.
    void endBeforeWriteElsewhere(int nth, int exitCode);

    enum class Step {
        Open,          // of any file: the other thread's connection is not open yet
        DatabaseWrite, // into a database file: a copy of a log is under way
    };
    // The next such step of another thread waits until release().
    void holdNextElsewhere(Step step);
    // Returns once a step is held (false: none within 30 s).
    bool waitUntilHeld();
    void release();

private:
    friend struct SqliteWatchedFile;
    void before(Step step);

    std::thread::id _saving;
    sqlite3_vfs* _base = nullptr;
    sqlite3_vfs* _vfs = nullptr;
    std::atomic<int> _here{0};
    std::atomic<int> _elsewhere{0};
    std::atomic<int> _logWrites{0};
    std::atomic<qint64> _logBytes{0};
    std::atomic<int> _endAt{0};
    int _exitCode = 0;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::optional<Step> _holdNext;
    bool _holding = false;
    bool _released = false;
};

} // namespace test
