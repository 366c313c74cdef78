#pragma once
// A record's write and its outbox entries are one: both are stored or
// neither. The record is written first, then its entries recorded; when the
// entries cannot be recorded (a full disk, most often), the record is put
// back as it stood before, and the failure reaches the caller. So a caller
// told "not saved" never finds the record saved without the cloud learning
// of it, and saving again makes no second record.

#include "core/cloud/local_changes.h"
#include "core/database/box_write_journal.h"
#include "core/database/box/box_key.h"
#include "core/database/box/box_value.h"

#include <QList>

#include <exception>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Isar;
class KeyValueBox;

namespace RecordWrite {

// Runs `write` on `box` (it changes at most the values of `keys`), then
// records `changes`. A batch (`batch` not null) takes the entries instead,
// and the operation that owns it records them.
QCoro::Task<> inBox(std::shared_ptr<KeyValueBox> box, QList<BoxKey> keys, std::function<QCoro::Task<>()> write,
                    QList<ChangeRequest> changes, QList<ChangeRequest>* batch = nullptr);

// For a write made elsewhere (the object database): records `changes`;
// when they cannot be recorded, runs `undo` (which takes the write back)
// and the failure reaches the caller.
QCoro::Task<> recordOrUndo(QList<ChangeRequest> changes, std::function<void()> undo);

// The common forms: a value stored under its key, a key removed.
QCoro::Task<> put(std::shared_ptr<KeyValueBox> box, QString key, Json value, ChangeRequest change);
QCoro::Task<> remove(std::shared_ptr<KeyValueBox> box, QString key, ChangeRequest change);

// A write that spans the boxes, the outbox and the object database, stored
// whole: its box writes first, then its outbox entries, then one
// transaction of the object database last. A step that fails takes back
// the box writes made before it, last first (each is cut off its file while
// it is its box's last write, which needs no room; else its values are
// written back), and its failure reaches the caller: so either every part
// stands or none. The outbox entries recorded before a failed transaction
// are taken back first (LocalChanges::takeBack): on a disk still full, at
// the outbox's next use with room, and none is sent meanwhile. A kill
// between the box writes and the last transaction is taken back by the
// next start (BoxWriteJournal).
//
//   RecordWrite::Spanning write;
//   co_await write.inBox(box, keys, [&]() -> QCoro::Task<> { co_await box->putJson(key, value); });
//   co_await write.record(changes);
//   co_await write.commit(db, [&] { movements.put(movement); });
class Spanning {
public:
    Spanning() = default;
    Spanning(const Spanning&) = delete;
    Spanning& operator=(const Spanning&) = delete;

    // Runs `write` on `box` (it changes at most the values of `keys`).
    QCoro::Task<> inBox(std::shared_ptr<KeyValueBox> box, QList<BoxKey> keys, std::function<QCoro::Task<>()> write);
    // Records the entries (none: nothing).
    QCoro::Task<> record(QList<ChangeRequest> changes);
    // Runs `inTransaction` in one write transaction of `db` (it must not
    // await).
    QCoro::Task<> commit(Isar& db, std::function<void()> inTransaction);
    // Whether the box writes are journalled: commit must then end the write.
    bool journalled() const { return _journal.kept(); }

private:
    struct Written {
        std::shared_ptr<KeyValueBox> box;
        quint64 unwritten = 0;
        quint64 written = 0;
        KeyValues before;
    };
    // Takes back every box write, last first, then throws `failed`.
    QCoro::Task<> takeBackAndThrow(std::exception_ptr failed);

    std::vector<Written> _written;
    BoxWriteJournal _journal;
    SavedChanges _recorded;
};

} // namespace RecordWrite
