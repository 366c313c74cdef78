#pragma once
// The file that holds the cloud outbox's entries: one SQLite table with an
// index on the sequence number, so that opening it reads nothing per entry
// and the next batch is read in sequence order without walking the rest.
// Each row is one entry under its key (the record it names), with the
// entry's stored form as its body. The file also keeps the version counter
// of every record id, written with the entries that take the versions. Every call runs at once on the caller's
// thread; a failure throws BoxError and leaves the file as it was.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;
class LogCopier;

class OutboxFile {
public:
    // One row.
    struct Row {
        QString key;
        QString id; // the change id
        qint64 seq = 0;
        QString entityId;
        qint64 version = 0;
        QByteArray body; // the entry's stored form (JSON text)
    };

    // Opens the file, making it when absent.
    explicit OutboxFile(const QString& path);
    ~OutboxFile();
    OutboxFile(const OutboxFile&) = delete;
    OutboxFile& operator=(const OutboxFile&) = delete;

    const QString& path() const { return _path; }

    // The body stored under the key; none when absent.
    std::optional<QByteArray> bodyOf(const QString& key);
    // Stores the rows in one transaction, each replacing the row of its key,
    // with the version counters given (a counter is never lowered).
    void putAll(const QList<Row>& rows, const QList<std::pair<QString, qint64>>& versions = {});
    // The bodies of the first `limit` rows by sequence number (all: -1).
    QList<QByteArray> firstBySeq(qint64 limit);
    // Removes the row of that change id; false when none has it.
    bool removeId(const QString& changeId);
    // A row a save wrote, with the row of its key it replaced (none: the
    // save added the key).
    struct Written {
        QString key;
        QString id;
        std::optional<Row> replaced;
    };
    // Puts back in one transaction what the saves of `rows` found: each key
    // that still holds the save's id gets its replaced row again, or loses
    // its row. A key a later save wrote again keeps that save's row.
    void takeBack(const QList<Written>& rows);
    bool holdsSeq(qint64 seq);
    qint64 maxSeq();
    // The last version given to that entity id; 0 when none.
    qint64 versionOf(const QString& entityId);
    // Keeps the reads made while it lives in one read transaction: a read on
    // its own takes and drops the file's locks each time. No write may be
    // made on the file while it lives.
    class Reading {
    public:
        explicit Reading(OutboxFile& file);
        ~Reading();
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        OutboxFile& _file;
        bool _open = false;
    };

    // Whether another connection wrote the file since the last call (the
    // first call answers true): what the caller kept of the rows may be
    // stale.
    bool changedElsewhere();

    // Completes when everything written so far is on the device.
    void sync();
    qint64 count();

private:
    sqlite3_stmt* statement(int which);
    void exec(const char* sql);
    // Runs `writes` in one write transaction, rolled back when it throws.
    void inTransaction(const std::function<void()>& writes);
    [[noreturn]] void fail(const QString& what);

    QString _path;
    sqlite3* _db = nullptr;
    std::unique_ptr<LogCopier> _copier; // before _db is closed
    sqlite3_stmt* _statements[12] = {};
    std::optional<qint64> _dataVersion;
};
