#pragma once
// The journal of a write that spans the boxes and the object database
// (RecordWrite::Spanning): collection "BoxWriteJournalIsar". Before its first
// box write, the write stores here, in a transaction of its own, each box
// and key it is about to change with the value the key holds (or that it is
// absent); each further box of the write is added before that box is
// written. The write's last transaction removes the record with the write's
// own rows, so a record is left exactly when its write never stood: a kill
// (or a power cut) between the box writes and that transaction. The next
// start puts every key of such a record back as it was, newest record
// first, before the till serves.
//
// A value is kept in the box's own typed encoding, so that it comes back
// of the very same kind (an integer stays an integer, a map keeps its
// order).

#include "core/database/box/box_key.h"
#include "core/database/box/box_value.h"
#include "core/database/object_db/isar_object.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

class Isar;
class KeyValueBox;
template <class T>
class IsarSchema;

struct BoxWriteJournalIsar {
    qint64 isarId = isarAutoIncrement;
    // The keys in the order the write changes them:
    // [{"box": name, "key": text or integer, "before": base64 of the typed
    // value, absent when the key was absent}, ...].
    QString entriesJson;

    static const IsarSchema<BoxWriteJournalIsar>& schema();
};

namespace RecordWrite {

// Keys of a box with the values they hold (none: the key is absent).
using KeyValues = QList<std::pair<BoxKey, std::optional<BoxValue>>>;
// What `keys` hold in `box` now.
KeyValues valuesBefore(const KeyValueBox& box, const QList<BoxKey>& keys);
// Writes `values` back into `box`: a value is put, an absent one deleted.
QCoro::Task<> putValuesBack(KeyValueBox& box, const KeyValues& values);

class BoxWriteJournal {
public:
    using Before = KeyValues;

    BoxWriteJournal() = default;
    BoxWriteJournal(const BoxWriteJournal&) = delete;
    BoxWriteJournal& operator=(const BoxWriteJournal&) = delete;

    // Before `box` is written: stores its keys with their values `before`
    // in the write's record (made by the first call). Throws when the
    // record cannot be stored (a full disk): the box is then not written.
    // Without the object database (or without this collection in it) no
    // record is kept.
    void note(const std::shared_ptr<KeyValueBox>& box, const Before& before);
    // Whether the write has a record, which its last transaction removes.
    bool kept() const { return _id.has_value(); }
    // Inside the write's last transaction: removes the record.
    void dropIn(Isar& db);
    // After the box writes were taken back: the record is removed when
    // every key stands as before (when its removal fails, the next write's
    // record takes it along); else it stays for the next start.
    void takenBack();

    // Start-up, before the till serves: puts back the keys of every write
    // that left its record, newest first, and removes the record. A record
    // whose box cannot be put back (no room) stays for the next start, and
    // so do the older ones; the failure is logged. Gives how many writes
    // were put back.
    static QCoro::Task<int> undoUnfinished(Isar& db);

    // Tests: a write stops just before its last transaction as if the
    // process ended there (ProcessEnds is thrown and nothing is taken back).
    struct ProcessEnds {};
    static inline bool endBeforeLastStep = false;
    void beforeLastStep() const;

private:
    struct Noted {
        std::shared_ptr<KeyValueBox> box;
        BoxKey key;
        std::optional<BoxValue> before;
    };
    QList<Noted> _noted;
    std::optional<qint64> _id;
};

} // namespace RecordWrite
