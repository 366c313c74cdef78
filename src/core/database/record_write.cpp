#include "core/database/record_write.h"

#include "core/database/box/key_value_box.h"
#include "core/database/object_db/isar.h"
#include "core/utils/async.h"

#include <QDebug>

#include <exception>
#include <optional>
#include <utility>

namespace RecordWrite {

namespace {

// The outbox entries stored, or why not (a task cannot carry an
// exception_ptr as its value).
struct Recorded {
    std::exception_ptr failed;
};

QCoro::Task<Recorded> recordChanges(QList<ChangeRequest> changes, SavedChanges* saved = nullptr)
{
    Recorded recorded;
    try {
        co_await LocalChanges::instance().saveChanges(std::move(changes), saved);
    } catch (...) {
        recorded.failed = std::current_exception();
    }
    co_return recorded;
}

// Takes back one box write: cut off the box's file while it is the box's
// last (this needs no room), else the values it replaced written back (a
// write reached the box since). A part that cannot be taken back is logged.
QCoro::Task<> takeBackBoxWrite(KeyValueBox& box, quint64 unwritten, quint64 written, const KeyValues& before)
{
    bool takenBack = written == unwritten; // nothing written
    try {
        takenBack = takenBack || box.takeBackLastWrite(written);
    } catch (...) {
    }
    if (takenBack)
        co_return;
    QString undoError;
    try {
        co_await putValuesBack(box, before);
    } catch (...) {
        undoError = Async::describeCurrentException();
    }
    if (!undoError.isEmpty()) {
        // Not on the crash log: on a full disk it has no room either.
        qWarning().noquote() << QStringLiteral("Box %1: a write that failed could not be taken back: %2")
                                    .arg(box.name(), undoError);
    }
}

} // namespace

QCoro::Task<> inBox(std::shared_ptr<KeyValueBox> box, QList<BoxKey> keys, std::function<QCoro::Task<>()> write,
                    QList<ChangeRequest> changes, QList<ChangeRequest>* batch)
{
    // The values as they stand, to put back.
    const KeyValues before = valuesBefore(*box, keys);
    const quint64 unwritten = box->revision();
    co_await write();
    const quint64 written = box->revision();
    if (batch) {
        batch->append(changes);
        co_return;
    }
    const std::exception_ptr failed = (co_await recordChanges(std::move(changes))).failed;
    if (!failed)
        co_return;
    co_await takeBackBoxWrite(*box, unwritten, written, before);
    std::rethrow_exception(failed);
}

QCoro::Task<> recordOrUndo(QList<ChangeRequest> changes, std::function<void()> undo)
{
    const std::exception_ptr failed = (co_await recordChanges(std::move(changes))).failed;
    if (!failed)
        co_return;
    try {
        undo();
    } catch (...) {
        qWarning().noquote() << "A write whose outbox entry failed could not be taken back: "
                                    + Async::describeCurrentException();
    }
    std::rethrow_exception(failed);
}

QCoro::Task<> put(std::shared_ptr<KeyValueBox> box, QString key, Json value, ChangeRequest change)
{
    KeyValueBox* b = box.get();
    std::function<QCoro::Task<>()> write = [b, key, value = std::move(value)]() -> QCoro::Task<> {
        co_await b->putJson(key, value);
    };
    // Named lists: g++ 12 cannot keep a braced list's array in a coroutine
    // frame.
    QList<BoxKey> keys;
    keys.append(BoxKey(key));
    QList<ChangeRequest> changes;
    changes.append(std::move(change));
    co_await inBox(std::move(box), std::move(keys), std::move(write), std::move(changes));
}

QCoro::Task<> remove(std::shared_ptr<KeyValueBox> box, QString key, ChangeRequest change)
{
    KeyValueBox* b = box.get();
    std::function<QCoro::Task<>()> write = [b, key]() -> QCoro::Task<> { co_await b->deleteKey(key); };
    QList<BoxKey> keys;
    keys.append(BoxKey(key));
    QList<ChangeRequest> changes;
    changes.append(std::move(change));
    co_await inBox(std::move(box), std::move(keys), std::move(write), std::move(changes));
}

QCoro::Task<> Spanning::inBox(std::shared_ptr<KeyValueBox> box, QList<BoxKey> keys,
                              std::function<QCoro::Task<>()> write)
{
    Written w;
    w.box = box;
    w.before = valuesBefore(*box, keys);
    w.unwritten = box->revision();
    std::exception_ptr failed;
    try {
        _journal.note(box, w.before);
        co_await write();
    } catch (...) {
        // The box put its own write back.
        failed = std::current_exception();
    }
    if (failed)
        co_await takeBackAndThrow(failed);
    w.written = box->revision();
    _written.push_back(std::move(w));
}

QCoro::Task<> Spanning::record(QList<ChangeRequest> changes)
{
    if (changes.isEmpty())
        co_return;
    const std::exception_ptr failed = (co_await recordChanges(std::move(changes), &_recorded)).failed;
    if (failed)
        co_await takeBackAndThrow(failed);
}

QCoro::Task<> Spanning::commit(Isar& db, std::function<void()> inTransaction)
{
    _journal.beforeLastStep();
    std::exception_ptr failed;
    try {
        db.writeTxn([&] {
            _journal.dropIn(db);
            inTransaction();
        });
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed)
        co_await takeBackAndThrow(failed);
}

QCoro::Task<> Spanning::takeBackAndThrow(std::exception_ptr failed)
{
    std::vector<Written> written = std::move(_written);
    _written.clear();
    // Newest first: the outbox entries, then the box writes.
    SavedChanges recorded = std::exchange(_recorded, SavedChanges{});
    co_await LocalChanges::instance().takeBack(std::move(recorded));
    for (auto w = written.rbegin(); w != written.rend(); ++w) {
        co_await takeBackBoxWrite(*w->box, w->unwritten, w->written, w->before);
    }
    _journal.takenBack();
    std::rethrow_exception(failed);
}

} // namespace RecordWrite
