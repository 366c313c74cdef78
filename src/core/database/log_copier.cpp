#include "core/database/log_copier.h"

#include <sqlite3.h>

#include <atomic>
#include <set>

namespace {

// The copiers alive. Never destroyed: a copier held by a static object ends
// at exit, after function-local statics made later are gone.
std::mutex& liveCopiersMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::set<LogCopier*>& liveCopiers()
{
    static auto* copiers = new std::set<LogCopier*>;
    return *copiers;
}

// When a watched connection last committed.
std::atomic<std::chrono::steady_clock::rep> g_lastCommit{0};

} // namespace

LogCopier::LogCopier(sqlite3* db, Limits limits) : _db(db), _limits(limits)
{
    if (const char* path = sqlite3_db_filename(db, "main"))
        _path = path;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA synchronous", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        _synchronous = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_wal_hook(db, &LogCopier::onCommit, this);
    std::lock_guard lock(liveCopiersMutex());
    liveCopiers().insert(this);
}

LogCopier::~LogCopier()
{
    {
        std::lock_guard lock(liveCopiersMutex());
        liveCopiers().erase(this);
    }
    {
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
    sqlite3_wal_autocheckpoint(_db, _limits.copyHereAt);
}

int LogCopier::onCommit(void* self, sqlite3* db, const char* schema, int pages)
{
    auto* copier = static_cast<LogCopier*>(self);
    g_lastCommit = Clock::now().time_since_epoch().count();
    if (pages >= copier->_limits.copyHereAt) {
        // The log is copied whole before the next write, which starts it
        // again.
        std::lock_guard copying(copier->_copying);
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= copier->_limits.copyAt) {
        copier->ask();
    }
    return SQLITE_OK; // the commit has taken place whatever the copy did
}

void LogCopier::ask()
{
    std::lock_guard lock(_mutex);
    _asked = true;
    _busy = true;
    if (!_thread.joinable())
        _thread = std::thread([this] { run(); });
    else if (_waiting)
        _wake.notify_one();
}

void LogCopier::waitUntilCopied()
{
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return !_busy; });
}

void LogCopier::waitUntilAllCopied()
{
    std::lock_guard lock(liveCopiersMutex());
    for (LogCopier* copier : liveCopiers())
        copier->waitUntilCopied();
}

sqlite3* LogCopier::openOwnConnection() const
{
    sqlite3* own = nullptr;
    if (sqlite3_open_v2(_path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(own);
        return nullptr;
    }
    sqlite3_busy_timeout(own, 5000);
    // A copy syncs the log before it and the file after it as this says.
    const std::string synchronous = "PRAGMA synchronous = " + std::to_string(_synchronous);
    bool ok = sqlite3_exec(own, synchronous.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // The first read opens the log; a file without one has nothing to copy.
    sqlite3_stmt* stmt = nullptr;
    ok = ok && sqlite3_prepare_v2(own, "PRAGMA journal_mode", -1, &stmt, nullptr) == SQLITE_OK
         && sqlite3_step(stmt) == SQLITE_ROW
         && sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal") == 0;
    sqlite3_finalize(stmt);
    if (!ok) {
        sqlite3_close(own);
        return nullptr;
    }
    return own;
}

void LogCopier::run()
{
    sqlite3* own = openOwnConnection();
    const auto idle = std::chrono::milliseconds(_limits.idleMs);
    std::unique_lock lock(_mutex);
    for (;;) {
        _waiting = true;
        _wake.wait(lock, [this] { return _asked || _stop; });
        _waiting = false;
        // Any commit of any watched connection puts the copy off.
        for (;;) {
            const Clock::time_point idleFrom = Clock::time_point(Clock::duration(g_lastCommit.load())) + idle;
            if (_stop || Clock::now() >= idleFrom)
                break;
            _wake.wait_until(lock, idleFrom);
        }
        if (_stop)
            break;
        _asked = false;
        if (own) {
            lock.unlock();
            {
                std::lock_guard copying(_copying);
                sqlite3_wal_checkpoint_v2(own, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            }
            lock.lock();
        }
        if (!_asked) {
            _busy = false;
            _idle.notify_all();
        }
    }
    _busy = false;
    _idle.notify_all();
    lock.unlock();
    sqlite3_close(own);
}
