#pragma once
// Copies the write-ahead log of a SQLite file into the file while the till
// is idle, on a thread of its own, so that a save does not wait for it.
//
// By itself SQLite copies the log inside the commit that makes it long
// enough, and that commit then waits while every page met since the last
// copy is written and synced: on a store of years the rows of one save land
// on leaves all over its indexes, and one copy takes as long as several
// saves. A copier watches the commits of the connection it is given (on
// that connection's thread). Once the log holds `copyAt` pages and no
// watched connection of the process has committed for `idleMs`, its thread
// copies the log through a connection of its own. The copy blocks no one:
// saves and reads go on meanwhile (SQLite's passive copy). Once the log is
// copied whole, the next write starts it again from its beginning.
//
// A till that is never idle copies as SQLite does by itself: the commit
// that finds `copyHereAt` pages in the log waits for a copy under way and
// copies the rest itself. So the log cannot grow without bound either.
//
// A kill or a power cut during a copy loses nothing: the log keeps every
// page until a later write starts it again, and the next opening copies it.
//
//   auto copier = std::make_unique<LogCopier>(db, LogCopier::Limits{});
//   ...                                // writes on db's thread
//   copier.reset();                    // before db is closed

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

class LogCopier {
public:
    struct Limits {
        // Pages in the log from which the thread copies it, once idle.
        int copyAt = 1000;
        // Pages from which the committing connection copies it itself.
        int copyHereAt = 10000;
        // Milliseconds without a commit that count as idle.
        int idleMs = 100;
    };

    // Takes over the commit hook of `db` (a wal_autocheckpoint pragma on it
    // takes it back). The copies sync as `db`'s synchronous setting says.
    // The thread starts with the first copy.
    LogCopier(sqlite3* db, Limits limits);
    // Waits for a copy under way and ends the thread; the connection copies
    // at its own commits again (from `copyHereAt` pages). Before `db` is
    // closed.
    ~LogCopier();
    LogCopier(const LogCopier&) = delete;
    LogCopier& operator=(const LogCopier&) = delete;

    // No copy of the thread runs while the lock is held: SQLite lets one
    // copy run at a time and fails the others at once, so a copy the caller
    // makes itself takes this first.
    std::unique_lock<std::mutex> holdCopies() { return std::unique_lock(_copying); }

    // Returns once no copy is waiting for the till to be idle or under way
    // (tests and benchmarks: the till between two sales).
    void waitUntilCopied();
    // The same for every copier of the process.
    static void waitUntilAllCopied();

private:
    using Clock = std::chrono::steady_clock;

    static int onCommit(void* self, sqlite3* db, const char* schema, int pages);
    void ask();
    void run();
    // The thread's own connection to the file; null when it cannot open.
    sqlite3* openOwnConnection() const;

    sqlite3* _db;
    const Limits _limits;
    std::string _path;
    int _synchronous = 2;
    // Held by whoever copies: the thread, a commit past `copyHereAt`, a
    // caller's own copy.
    std::mutex _copying;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    bool _asked = false;
    bool _busy = false; // a copy is asked for or under way
    bool _waiting = false; // the thread waits to be asked
    bool _stop = false;
    std::thread _thread;
};
