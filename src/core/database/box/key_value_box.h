#pragma once
// A named box: a persistent map from keys to typed values, held wholly in
// memory and backed by one append-only file of checksummed frames.
//
// Writes change the in-memory index at the moment of the call, so a caller
// that does not await its put still reads its own write; the returned task
// completes when the frames are in the data file. A failed disk write puts
// the index back as it was and fails the call. Boxes are made by BoxStore.

#include "core/database/box/box_key.h"
#include "core/database/box/box_key_index.h"
#include "core/database/box/box_value.h"
#include "core/utils/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class BoxFile;
class BoxFileSystem;
class BoxLock;
class BoxStore;

class KeyValueBox {
public:
    ~KeyValueBox();
    KeyValueBox(const KeyValueBox&) = delete;
    KeyValueBox& operator=(const KeyValueBox&) = delete;

    // The lower-case name.
    const QString& name() const { return _name; }
    bool isOpen() const { return _open; }

    // Reads, from memory. Every operation on a closed box throws BoxError
    // "Box has already been closed.".
    BoxValue get(const BoxKey& key) const; // null when absent
    std::optional<BoxValue> find(const BoxKey& key) const; // none when absent
    Json getJson(const BoxKey& key) const; // null when absent
    bool containsKey(const BoxKey& key) const;
    qsizetype length() const;
    // In key order: integer keys ascending, then text keys by UTF-16 units.
    QList<BoxKey> keys() const;
    QList<BoxValue> values() const;
    QList<Json> jsonValues() const;
    // The values' stored bytes in key order, shared with the box rather than
    // copied, for decoding on another thread with readJsonValue: later
    // writes to the box never change them.
    struct EncodedValue {
        QByteArray buffer;
        qsizetype start = 0;
        qsizetype end = 0;
        // The checksum of the value's frame (it follows the value in the
        // buffer); none when the buffer does not hold it.
        std::optional<quint32> frameChecksum() const;
    };
    QList<EncodedValue> encodedValues() const;
    static Json readJsonValue(const EncodedValue& value);

    // Writes.
    QCoro::Task<> put(BoxKey key, BoxValue value);
    QCoro::Task<> putJson(BoxKey key, Json value);
    QCoro::Task<> putAll(QList<std::pair<BoxKey, BoxValue>> entries);
    QCoro::Task<> putAllJson(QList<std::pair<BoxKey, Json>> entries);
    // Completes when every frame written so far is on the device, not only
    // in the operating system's cache (what survives a power cut).
    QCoro::Task<> flush();
    // Removes a key; an absent key writes nothing.
    QCoro::Task<> deleteKey(BoxKey key);
    // Removes the present keys among `keys` in one write.
    QCoro::Task<> deleteAll(QList<BoxKey> keys);
    // Stores under the integer key one above the highest ever stored (0 in a
    // box that never had one) and returns that key.
    QCoro::Task<quint32> add(BoxValue value);
    QCoro::Task<quint32> addJson(Json value);
    // Empties the box and its file; returns how many entries were removed.
    QCoro::Task<int> clear();
    // Closes the files, deletes the lock file and forgets the box. Closing a
    // closed box does nothing.
    QCoro::Task<> close();
    // Deletes the box's files under its lock (this box's own when open, which
    // closes it; otherwise one taken for the delete, so that a box open in
    // another process is refused with BoxError and keeps its files).
    QCoro::Task<> deleteFromDisk();

    // Changes whenever the box's contents may have changed (a write, a
    // write put back after a failure, a clear, a close); never repeats
    // within the process, also across boxes, so a value read earlier equals
    // the current one only when nothing changed in between.
    quint64 revision() const { return _revision; }
    // The keys written or deleted since the box was at `revision` (a value
    // revision() gave for this box), each once; none when the box no longer
    // knows (a clear, a write put back after a failure, the box reopened, or
    // more recent writes than it remembers): the caller then reads it whole.
    std::optional<QList<BoxKey>> changedSince(quint64 revision) const;

    // Takes back the box's last write when it is the write that left the box
    // at `revision` (revision() right after it) and nothing was written
    // since: its frames are cut off the end of the file and the values
    // stand as before it, with nothing written (so it holds on a full
    // disk). False, with nothing changed, when the box was written since.
    bool takeBackLastWrite(quint64 revision);

    // State of the file, for diagnosis and tests.
    int deadFrames() const { return _deadFrames; }
    qint64 autoIncrement() const { return _autoIncrement; }
    qint64 endOfFile() const { return _endOfFile; }
    QString dataPath() const { return _dataPath; }

private:
    friend class BoxStore;

    using Entry = BoxKeyIndex::Entry;
    // One frame of a write: a value frame, or a deletion when entry is empty.
    struct Change {
        BoxKey key;
        std::optional<Entry> entry;
    };

    KeyValueBox(BoxStore* store, QString name, QString folder, std::shared_ptr<BoxFileSystem> fs);

    // Opening is three steps: beginOpen takes the lock and opens the data
    // file on the caller's thread; readFrames reads and indexes the file's
    // bytes, touching nothing but the file and what it returns (so it may
    // run on a worker); endOpen takes what it read on the caller's thread,
    // repairing a damaged tail. A step that fails releases everything taken.
    struct ReadFrames {
        QByteArray data;
        BoxKeyIndex index;
        int deadFrames = 0;
        qint64 autoIncrement = -1;
        qsizetype bad = -1; // where a damaged tail starts
        std::exception_ptr error;
    };
    void beginOpen();
    static ReadFrames readFrames(BoxFile& file);
    void endOpen(ReadFrames frames);
    void abandonOpen();
    void checkOpen() const;
    static void encodeValueFrame(QByteArray& buffer, const BoxKey& key, const BoxValue& value,
                                 std::vector<Change>& changes);
    static void encodeJsonFrame(QByteArray& buffer, const BoxKey& key, const Json& value,
                                std::vector<Change>& changes);
    void write(QByteArray buffer, std::vector<Change> changes);
    void compactIfNeeded();
    void rememberKeys(const std::vector<Change>& changes);
    void keepCutTail(const QByteArray& data, qint64 from);
    void compact();
    void closeNow();
    BoxValue decode(const Entry& e) const;
    Json decodeJson(const Entry& e) const;

    BoxStore* _store;
    QString _name;
    QString _folder;
    QString _dataPath;
    std::shared_ptr<BoxFileSystem> _fs;
    std::unique_ptr<BoxLock> _lock;
    std::unique_ptr<BoxFile> _file;
    bool _open = false;
    bool _compacting = false;
    bool _renamedSinceFlush = false; // the folder is flushed with the next flush

    // The last write while it can be taken back: where its frames begin and
    // what it replaced.
    struct Undo {
        BoxKey key;
        std::optional<Entry> previous;
    };
    struct LastWrite {
        quint64 revision = 0;
        qint64 start = 0;
        std::vector<Undo> undo;
        int deadFrames = 0;
        qint64 autoIncrement = -1;
    };
    std::optional<LastWrite> _lastWrite;
    void putBack(const std::vector<Undo>& undo);

    BoxKeyIndex _index;
    int _deadFrames = 0;
    qint64 _nextCompactionAt = 0; // after a failed compaction
    qint64 _autoIncrement = -1;
    qint64 _endOfFile = 0;
    quint64 _revision = 0;
    // The keys of the latest writes with the revision each made; complete
    // for every revision after _recentFrom.
    std::vector<std::pair<quint64, BoxKey>> _recentKeys;
    quint64 _recentFrom = 0;
    // A new revision; the record of recent keys starts afresh unless the
    // caller records the keys of its write.
    void bumpRevision(bool recordingKeys = false);
};
