#pragma once
// A record's write and its outbox entries are one: both are stored or
// neither. The record is written first, then its entries recorded; when the
// entries cannot be recorded (a full disk, most often), the record is put
// back as it stood before, and the failure reaches the caller. So a caller
// told "not saved" never finds the record saved without the cloud learning
// of it, and saving again makes no second record.

#include "core/cloud/local_changes.h"
#include "core/database/box/box_key.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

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

} // namespace RecordWrite
