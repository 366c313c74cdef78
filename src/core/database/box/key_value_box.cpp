#include "core/database/box/key_value_box.h"

#include "core/database/box/box_codec.h"
#include "core/database/box/box_file.h"
#include "core/database/box/box_store.h"
#include "core/utils/async.h"

#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

void boxLog(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

constexpr qint64 kCopyBufferSize = 64000;

} // namespace

KeyValueBox::KeyValueBox(BoxStore* store, QString name, QString folder, std::shared_ptr<BoxFileSystem> fs)
    : _store(store), _name(std::move(name)), _folder(std::move(folder)), _fs(std::move(fs))
{
    _dataPath = _folder + QLatin1Char('/') + _name + BoxStore::kDataExtension;
}

KeyValueBox::~KeyValueBox()
{
    closeNow();
}

void KeyValueBox::beginOpen()
{
    bumpRevision(); // a box opened anew is never taken for one read before
    _fs->makePath(_folder);
    // The lock comes first, so that a second process never repairs or cuts
    // the files of a box that is open elsewhere.
    _lock = _fs->lock(_folder + QLatin1Char('/') + _name + BoxStore::kLockExtension);
    try {
        const QString compactPath = _dataPath + BoxStore::kCompactionSuffix;
        if (_fs->exists(_dataPath)) {
            if (_fs->exists(compactPath))
                _fs->remove(compactPath);
        } else if (_fs->exists(compactPath)) {
            boxLog("Restoring compacted file.");
            _fs->rename(compactPath, _dataPath);
        }
        _file = _fs->open(_dataPath); // creates a missing data file empty
    } catch (...) {
        abandonOpen();
        throw;
    }
}

KeyValueBox::ReadFrames KeyValueBox::readFrames(BoxFile& file)
{
    ReadFrames out;
    try {
        out.data = file.readAll();
        const QByteArray& data = out.data;
        // The frame count bounds the key count: size the index once.
        qsizetype frames = 0;
        for (qsizetype at = 0; at + 4 <= data.size(); ++frames) {
            const quint32 length = BoxCodec::readU32(data.constData() + at);
            if (length < 8)
                break;
            at += length;
        }
        out.index.reserve(frames);
        // A large box's frames are checked on several threads at once.
        constexpr qsizetype kCheckedInPartsFrom = 1 << 20;
        const int parts = data.size() >= kCheckedInPartsFrom ? Async::partsForCores() : 1;
        out.bad = BoxCodec::parseFramesInParts(
            data.constData(), data.size(), parts, [&](const BoxCodec::Frame& f) {
                if (f.deletion) {
                    if (out.index.remove(f.key))
                        ++out.deadFrames;
                    return;
                }
                if (out.index.put(f.key, Entry{data, f.valueStart, f.offset + qsizetype(f.length) - 4, f.offset, f.length}))
                    ++out.deadFrames;
                if (f.key.isInt() && qint64(f.key.toInt()) > out.autoIncrement)
                    out.autoIncrement = f.key.toInt();
            });
    } catch (...) {
        out = ReadFrames{};
        out.error = std::current_exception();
    }
    return out;
}

void KeyValueBox::endOpen(ReadFrames frames)
{
    try {
        if (frames.error)
            std::rethrow_exception(frames.error);
        _index = std::move(frames.index);
        _deadFrames = frames.deadFrames;
        _autoIncrement = frames.autoIncrement;
        _endOfFile = frames.data.size();
        if (frames.bad >= 0) {
            boxLog("Recovering corrupted box.");
            keepCutTail(frames.data, frames.bad);
            _file->truncate(frames.bad);
            _endOfFile = frames.bad;
        }
    } catch (...) {
        abandonOpen();
        throw;
    }
    _open = true;
}

void KeyValueBox::abandonOpen()
{
    _index.clear();
    _file.reset();
    _lock.reset();
}

// Appends the bytes from `from` on to the side file beside the box, so that
// what a repair cuts off can still be looked at. A tail that cannot be kept
// is reported; the box is cut all the same, or it could take no more writes.
void KeyValueBox::keepCutTail(const QByteArray& data, qint64 from)
{
    const QString path = _dataPath + BoxStore::kCutExtension;
    try {
        std::unique_ptr<BoxFile> side = _fs->open(path);
        side->writeAt(side->size(), data.constData() + from, data.size() - from);
        side->sync();
    } catch (const std::exception& e) {
        Async::reportError(QStringLiteral("KeyValueBox"),
                           QStringLiteral("Keeping the cut end of box %1 in %2: %3")
                               .arg(_name, path, QString::fromUtf8(e.what())));
    }
}

void KeyValueBox::checkOpen() const
{
    if (!_open)
        throw BoxError("Box has already been closed.");
}

// --- reads -------------------------------------------------------------------

BoxValue KeyValueBox::decode(const Entry& e) const
{
    return BoxCodec::readValue(e.buffer.constData() + e.valueStart, e.valueEnd - e.valueStart);
}

Json KeyValueBox::decodeJson(const Entry& e) const
{
    return BoxCodec::readJson(e.buffer.constData() + e.valueStart, e.valueEnd - e.valueStart);
}

BoxValue KeyValueBox::get(const BoxKey& key) const
{
    checkOpen();
    const Entry* e = _index.find(key);
    return e ? decode(*e) : BoxValue();
}

std::optional<BoxValue> KeyValueBox::find(const BoxKey& key) const
{
    checkOpen();
    const Entry* e = _index.find(key);
    if (!e)
        return std::nullopt;
    return decode(*e);
}

Json KeyValueBox::getJson(const BoxKey& key) const
{
    checkOpen();
    const Entry* e = _index.find(key);
    return e ? decodeJson(*e) : Json(nullptr);
}

bool KeyValueBox::containsKey(const BoxKey& key) const
{
    checkOpen();
    return _index.contains(key);
}

qsizetype KeyValueBox::length() const
{
    checkOpen();
    return _index.size();
}

QList<BoxKey> KeyValueBox::keys() const
{
    checkOpen();
    QList<BoxKey> out;
    out.reserve(_index.size());
    _index.forEachInOrder([&](const BoxKey& key, const Entry&) { out.append(key); });
    return out;
}

QList<BoxValue> KeyValueBox::values() const
{
    checkOpen();
    QList<BoxValue> out;
    out.reserve(_index.size());
    _index.forEachInOrder([&](const BoxKey&, const Entry& e) { out.append(decode(e)); });
    return out;
}

QList<Json> KeyValueBox::jsonValues() const
{
    checkOpen();
    QList<Json> out;
    out.reserve(_index.size());
    _index.forEachInOrder([&](const BoxKey&, const Entry& e) { out.append(decodeJson(e)); });
    return out;
}

QList<KeyValueBox::EncodedValue> KeyValueBox::encodedValues() const
{
    checkOpen();
    QList<EncodedValue> out;
    out.reserve(_index.size());
    _index.forEachInOrder([&](const BoxKey&, const Entry& e) { out.append({e.buffer, e.valueStart, e.valueEnd}); });
    return out;
}

std::optional<quint32> KeyValueBox::EncodedValue::frameChecksum() const
{
    if (end < start || buffer.size() - end < 4)
        return std::nullopt;
    return BoxCodec::readU32(buffer.constData() + end);
}

Json KeyValueBox::readJsonValue(const EncodedValue& value)
{
    return BoxCodec::readJson(value.buffer.constData() + value.start, value.end - value.start);
}

// --- writes --------------------------------------------------------------------

void KeyValueBox::encodeValueFrame(QByteArray& buffer, const BoxKey& key, const BoxValue& value,
                           std::vector<Change>& changes)
{
    const qsizetype start = BoxCodec::beginFrame(buffer, key);
    const qsizetype valueStart = buffer.size();
    BoxCodec::writeValue(buffer, value);
    const qsizetype valueEnd = buffer.size();
    BoxCodec::endFrame(buffer, start);
    changes.push_back({key, Entry{{}, valueStart, valueEnd, start, quint32(buffer.size() - start)}});
}

void KeyValueBox::encodeJsonFrame(QByteArray& buffer, const BoxKey& key, const Json& value,
                          std::vector<Change>& changes)
{
    const qsizetype start = BoxCodec::beginFrame(buffer, key);
    const qsizetype valueStart = buffer.size();
    BoxCodec::writeJson(buffer, value);
    const qsizetype valueEnd = buffer.size();
    BoxCodec::endFrame(buffer, start);
    changes.push_back({key, Entry{{}, valueStart, valueEnd, start, quint32(buffer.size() - start)}});
}

void KeyValueBox::bumpRevision(bool recordingKeys)
{
    // One counter for every box of the process.
    static std::atomic<quint64> counter{0};
    _revision = ++counter;
    if (!recordingKeys) {
        _recentKeys.clear();
        _recentFrom = _revision;
    }
}

std::optional<QList<BoxKey>> KeyValueBox::changedSince(quint64 revision) const
{
    if (revision < _recentFrom || revision > _revision)
        return std::nullopt;
    QList<BoxKey> keys;
    QSet<BoxKey> seen;
    for (auto it = _recentKeys.crbegin(); it != _recentKeys.crend() && it->first > revision; ++it) {
        if (!seen.contains(it->second)) {
            seen.insert(it->second);
            keys.append(it->second);
        }
    }
    return keys;
}

void KeyValueBox::rememberKeys(const std::vector<Change>& changes)
{
    constexpr size_t kRemembered = 4096;
    for (const Change& c : changes)
        _recentKeys.emplace_back(_revision, c.key);
    if (_recentKeys.size() <= kRemembered)
        return;
    // The older half is forgotten, whole writes at a time.
    size_t drop = _recentKeys.size() / 2;
    while (drop < _recentKeys.size() && _recentKeys[drop].first == _recentKeys[drop - 1].first)
        ++drop;
    _recentFrom = _recentKeys[drop - 1].first;
    _recentKeys.erase(_recentKeys.begin(), _recentKeys.begin() + qsizetype(drop));
}

// Applies the frames to the index, appends them to the data file in one
// write, and on failure puts the index back as it was. While a change is
// pending its entry's offset holds the frame's place in `buffer`.
void KeyValueBox::write(QByteArray buffer, std::vector<Change> changes)
{
    if (changes.empty())
        return;
    buffer.squeeze(); // entries share this buffer for as long as they live
    _lastWrite.reset();

    std::vector<Undo> undo;
    QSet<BoxKey> touched;
    bumpRevision(true);
    const int oldDead = _deadFrames;
    const qint64 oldAutoIncrement = _autoIncrement;

    for (auto& c : changes) {
        const Entry* current = _index.find(c.key);
        const bool present = current != nullptr;
        if (!touched.contains(c.key)) {
            touched.insert(c.key);
            undo.push_back({c.key, present ? std::optional<Entry>(*current) : std::nullopt});
        }
        if (c.entry) {
            c.entry->buffer = buffer;
            if (present)
                ++_deadFrames;
            _index.put(c.key, *c.entry);
            if (c.key.isInt() && qint64(c.key.toInt()) > _autoIncrement)
                _autoIncrement = c.key.toInt();
        } else if (present) {
            ++_deadFrames;
            _index.remove(c.key);
        }
    }

    const qint64 start = _endOfFile;
    try {
        _file->writeAt(start, buffer.constData(), buffer.size());
    } catch (...) {
        // Nothing of this write may stay behind, neither in memory nor as a
        // stray frame at the end of the file.
        try {
            _file->truncate(start);
        } catch (...) {
        }
        putBack(undo);
        _deadFrames = oldDead;
        _autoIncrement = oldAutoIncrement;
        bumpRevision();
        throw;
    }

    for (const auto& c : changes) {
        if (!c.entry)
            continue;
        Entry* e = _index.find(c.key);
        if (e && e->buffer.constData() == buffer.constData() && e->valueStart == c.entry->valueStart)
            e->offset = start + c.entry->offset;
    }
    _endOfFile = start + buffer.size();
    rememberKeys(changes);
    _lastWrite = LastWrite{_revision, start, std::move(undo), oldDead, oldAutoIncrement};
    // The frames are on disk: the write is stored whatever the compaction
    // does. A failed compaction is reported and tried again only once the
    // dead frames have doubled, so that it does not run on every write.
    try {
        compactIfNeeded();
    } catch (const std::exception& e) {
        _nextCompactionAt = 2 * qint64(_deadFrames);
        Async::reportError(QStringLiteral("KeyValueBox"),
                           QStringLiteral("Compacting box %1 failed: %2").arg(_name, QString::fromUtf8(e.what())));
    }
}

void KeyValueBox::putBack(const std::vector<Undo>& undo)
{
    for (auto u = undo.rbegin(); u != undo.rend(); ++u) {
        if (u->previous)
            _index.put(u->key, *u->previous);
        else
            _index.remove(u->key);
    }
}

bool KeyValueBox::takeBackLastWrite(quint64 revision)
{
    if (!_open || !_lastWrite || _lastWrite->revision != revision || _revision != revision)
        return false;
    const LastWrite last = std::move(*_lastWrite);
    _lastWrite.reset();
    // Cutting the file only frees room; a cut that fails leaves whole frames
    // that the next open reads as written, so the write stands.
    _file->truncate(last.start);
    putBack(last.undo);
    _endOfFile = last.start;
    _deadFrames = last.deadFrames;
    _autoIncrement = last.autoIncrement;
    bumpRevision();
    return true;
}

QCoro::Task<> KeyValueBox::put(BoxKey key, BoxValue value)
{
    checkOpen();
    QByteArray buffer;
    std::vector<Change> changes;
    encodeValueFrame(buffer, key, value, changes);
    write(std::move(buffer), std::move(changes));
    co_return;
}

QCoro::Task<> KeyValueBox::putJson(BoxKey key, Json value)
{
    checkOpen();
    QByteArray buffer;
    std::vector<Change> changes;
    encodeJsonFrame(buffer, key, value, changes);
    write(std::move(buffer), std::move(changes));
    co_return;
}

QCoro::Task<> KeyValueBox::putAll(QList<std::pair<BoxKey, BoxValue>> entries)
{
    checkOpen();
    QByteArray buffer;
    std::vector<Change> changes;
    changes.reserve(size_t(entries.size()));
    for (const auto& [key, value] : entries)
        encodeValueFrame(buffer, key, value, changes);
    write(std::move(buffer), std::move(changes));
    co_return;
}

QCoro::Task<> KeyValueBox::putAllJson(QList<std::pair<BoxKey, Json>> entries)
{
    checkOpen();
    QByteArray buffer;
    std::vector<Change> changes;
    changes.reserve(size_t(entries.size()));
    for (const auto& [key, value] : entries)
        encodeJsonFrame(buffer, key, value, changes);
    write(std::move(buffer), std::move(changes));
    co_return;
}

QCoro::Task<> KeyValueBox::flush()
{
    checkOpen();
    _file->sync();
    // After a compaction the folder must name the new file too: otherwise a
    // power cut could bring back the old one without what was flushed since.
    if (_renamedSinceFlush) {
        _fs->syncFolder(_folder);
        _renamedSinceFlush = false;
    }
    co_return;
}

QCoro::Task<> KeyValueBox::deleteKey(BoxKey key)
{
    return deleteAll({std::move(key)});
}

QCoro::Task<> KeyValueBox::deleteAll(QList<BoxKey> keys)
{
    checkOpen();
    QByteArray buffer;
    std::vector<Change> changes;
    QSet<BoxKey> seen;
    for (const auto& key : keys) {
        if (!_index.contains(key) || seen.contains(key))
            continue;
        seen.insert(key);
        const qsizetype start = BoxCodec::beginFrame(buffer, key);
        BoxCodec::endFrame(buffer, start);
        changes.push_back({key, std::nullopt});
    }
    write(std::move(buffer), std::move(changes));
    co_return;
}

QCoro::Task<quint32> KeyValueBox::add(BoxValue value)
{
    checkOpen();
    const qint64 next = _autoIncrement + 1;
    const BoxKey key(next); // refuses a key beyond the 32-bit range
    QByteArray buffer;
    std::vector<Change> changes;
    encodeValueFrame(buffer, key, value, changes);
    write(std::move(buffer), std::move(changes));
    co_return key.toInt();
}

QCoro::Task<quint32> KeyValueBox::addJson(Json value)
{
    checkOpen();
    const qint64 next = _autoIncrement + 1;
    const BoxKey key(next);
    QByteArray buffer;
    std::vector<Change> changes;
    encodeJsonFrame(buffer, key, value, changes);
    write(std::move(buffer), std::move(changes));
    co_return key.toInt();
}

QCoro::Task<int> KeyValueBox::clear()
{
    checkOpen();
    _file->truncate(0);
    const int removed = int(_index.size());
    _index.clear();
    bumpRevision();
    _endOfFile = 0;
    _deadFrames = 0;
    _nextCompactionAt = 0;
    _autoIncrement = -1;
    co_return removed;
}

// --- compaction ------------------------------------------------------------------

void KeyValueBox::compactIfNeeded()
{
    if (_deadFrames <= 60 || _deadFrames < _nextCompactionAt)
        return;
    const qsizetype live = _index.size();
    if (live > 0 && double(_deadFrames) / double(live) <= 0.15)
        return;
    compact();
}

void KeyValueBox::compact()
{
    if (_compacting)
        return;
    _compacting = true;
    const auto done = qScopeGuard([this] { _compacting = false; });

    // The current frame of every written live key, in file order.
    std::vector<std::pair<qint64, BoxKey>> order;
    order.reserve(size_t(_index.size()));
    _index.forEach([&](const BoxKey& key, const Entry& e) {
        if (e.offset >= 0)
            order.emplace_back(e.offset, key);
    });
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const QString compactPath = _dataPath + BoxStore::kCompactionSuffix;
    std::vector<qint64> newOffsets;
    newOffsets.reserve(order.size());
    qint64 newEnd = 0;
    {
        std::unique_ptr<BoxFile> out = _fs->open(compactPath);
        try {
            out->truncate(0);
            QByteArray chunk(kCopyBufferSize, Qt::Uninitialized);
            qint64 fill = 0;
            qint64 outPos = 0;
            // The frames are copied from memory: every live entry holds its
            // whole frame, checked when it was read or written, so the copy
            // needs no read of the data file.
            for (const auto& [offset, key] : order) {
                const Entry& entry = *_index.find(key);
                const qint64 length = entry.length;
                const char* frame = entry.buffer.constData() + entry.valueEnd + 4 - length;
                newOffsets.push_back(newEnd);
                qint64 copied = 0;
                while (copied < length) {
                    const qint64 n = std::min(length - copied, kCopyBufferSize - fill);
                    std::memcpy(chunk.data() + fill, frame + copied, size_t(n));
                    fill += n;
                    copied += n;
                    if (fill == kCopyBufferSize) {
                        out->writeAt(outPos, chunk.constData(), fill);
                        outPos += fill;
                        fill = 0;
                    }
                }
                newEnd += length;
            }
            if (fill > 0)
                out->writeAt(outPos, chunk.constData(), fill);
            // On the device before it replaces the data file: a power cut
            // right after the rename must not leave an empty box.
            out->sync();
        } catch (...) {
            out.reset();
            try {
                _fs->remove(compactPath);
            } catch (...) {
            }
            throw;
        }
    }

    _file.reset();
    try {
        _fs->rename(compactPath, _dataPath);
        _renamedSinceFlush = true;
    } catch (...) {
        try {
            _fs->remove(compactPath);
            _file = _fs->open(_dataPath);
        } catch (...) {
            closeNow();
        }
        throw;
    }
    try {
        _file = _fs->open(_dataPath);
    } catch (...) {
        closeNow();
        throw;
    }

    for (size_t i = 0; i < order.size(); ++i)
        _index.find(order[i].second)->offset = newOffsets[i];
    _endOfFile = newEnd;
    _deadFrames = 0;
    _nextCompactionAt = 0;
    _lastWrite.reset();
}

// --- closing -----------------------------------------------------------------------

void KeyValueBox::closeNow()
{
    if (!_open && !_file && !_lock)
        return;
    _open = false;
    _file.reset();
    _lock.reset(); // deletes the lock file
    _index.clear();
    bumpRevision();
    if (_store) {
        BoxStore* store = _store;
        _store = nullptr;
        store->forget(this);
    }
}

QCoro::Task<> KeyValueBox::close()
{
    closeNow();
    co_return;
}

QCoro::Task<> KeyValueBox::deleteFromDisk()
{
    // The files go while the box's lock is held: this box's own lock when
    // it is open, else one taken for the delete (which fails while another
    // process has the box open).
    std::unique_ptr<BoxLock> lock = std::move(_lock);
    if (!lock)
        lock = _fs->lock(_folder + QLatin1Char('/') + _name + BoxStore::kLockExtension);
    _file.reset();
    closeNow();
    _fs->remove(_dataPath);
    _fs->remove(_dataPath + BoxStore::kCompactionSuffix);
    co_return; // the lock file goes with the lock
}
