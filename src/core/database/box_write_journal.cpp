/*
 * Keeps an undo record for a write that spans boxes and the object database, and plays it back
 * when the write did not finish. note() stores the old values before a box is written. The write
 * then ends in one of two ways: dropIn() removes the record within the last transaction, or
 * takenBack() removes it once the boxes hold their old values again. undoUnfinished() works
 * through the records still there at start-up and puts their keys back with putValuesBack(). Ids
 * whose removal failed wait in a process-wide list for the next note().
 */
#include "core/database/box_write_journal.h"

#include "core/database/box/box_codec.h"
#include "core/database/box/box_store.h"
#include "core/database/box/key_value_box.h"
#include "core/database/isar_database.h"
#include "core/database/object_db/isar.h"
#include "core/database/object_db/isar_schema.h"
#include "core/utils/async.h"
#include "core/utils/json.h"

#include <QDebug>

#include <algorithm>

const IsarSchema<BoxWriteJournalIsar>& BoxWriteJournalIsar::schema()
{
    using T = BoxWriteJournalIsar;
    // The name has to equal kJournalCollection: journalDatabase() looks the collection up by it,
    // and with a mismatch note() would keep no record.
    static const auto s = isarCollectionSchema<T>(QStringLiteral("BoxWriteJournalIsar"), QStringLiteral("isarId"),
                                                  &T::isarId,
                                                  {
                                                      isarProperty("entriesJson", &T::entriesJson),
                                                  });
    return s;
}

namespace RecordWrite {

namespace {

const QString kJournalCollection = QStringLiteral("BoxWriteJournalIsar");

// Records whose write was taken back but whose removal failed: the next
// record's transaction removes them.
QList<qint64>& recordsToDrop()
{
    static QList<qint64> ids;
    return ids;
}

// Null when the object database is closed or has no journal collection. note() then keeps no
// record, and takenBack() queues the id instead.
Isar* journalDatabase()
{
    IsarDatabase& database = IsarDatabase::instance();
    if (!database.isOpen())
        return nullptr;
    Isar& db = database.isar();
    return db.collectionByName(kJournalCollection) ? &db : nullptr;
}

Json journalEntry(const QString& boxName, const BoxKey& key, const std::optional<BoxValue>& value)
{
    Json entry = Json::object();
    entry["box"] = boxName;
    // The kind of the key survives in the JSON: integer key 7 is stored as 7 and text key "7" as
    // "7", so journalEntriesOf() rebuilds the same key.
    if (key.isInt())
        entry["key"] = qint64(key.toInt());
    else
        entry["key"] = key.text();
    if (value) {
        QByteArray bytes;
        BoxCodec::writeValue(bytes, *value);
        entry["before"] = QString::fromLatin1(bytes.toBase64());
    }
    return entry;
}

struct JournalEntry {
    QString box;
    BoxKey key;
    std::optional<BoxValue> before;
};

QList<JournalEntry> journalEntriesOf(const BoxWriteJournalIsar& record)
{
    QList<JournalEntry> out;
    const Json entries = Json::parse(record.entriesJson.toStdString());
    for (const Json& e : entries) {
        JournalEntry entry;
        entry.box = QString::fromStdString(e.at("box").get<std::string>());
        const Json& key = e.at("key");
        if (key.is_string())
            entry.key = BoxKey(QString::fromStdString(key.get<std::string>()));
        else
            entry.key = BoxKey(key.get<qint64>());
        if (e.contains("before")) {
            const QByteArray bytes =
                QByteArray::fromBase64(QByteArray::fromStdString(e.at("before").get<std::string>()));
            BoxCodec::skipValue(bytes.constData(), bytes.size()); // checks it whole
            entry.before = BoxCodec::readValue(bytes.constData(), bytes.size());
        }
        out.append(std::move(entry));
    }
    return out;
}

// Puts the keys of one record back, its last write first (so a key written
// twice ends as it stood before the first). Only keys that differ are
// written.
QCoro::Task<> putBackJournalled(const QList<JournalEntry>& entries)
{
    QList<QString> boxes;
    QHash<QString, KeyValues> wanted;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
        auto& keys = wanted[e->box];
        if (!boxes.contains(e->box))
            boxes.append(e->box);
        auto same = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == e->key; });
        if (same != keys.end())
            same->second = e->before;
        else
            keys.append({e->key, e->before});
    }
    for (const QString& name : boxes) {
        std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(name);
        KeyValues differing;
        for (const auto& [key, before] : wanted.value(name)) {
            // Skipping equal keys lets a put-back that was cut short run again: only what still
            // differs is written.
            if (box->find(key) != before)
                differing.append({key, before});
        }
        co_await putValuesBack(*box, differing);
    }
}

} // namespace

KeyValues valuesBefore(const KeyValueBox& box, const QList<BoxKey>& keys)
{
    KeyValues values;
    values.reserve(keys.size());
    for (const BoxKey& key : keys)
        values.append({key, box.find(key)});
    return values;
}

QCoro::Task<> putValuesBack(KeyValueBox& box, const KeyValues& values)
{
    QList<std::pair<BoxKey, BoxValue>> restore;
    QList<BoxKey> added;
    for (const auto& [key, value] : values) {
        if (value)
            restore.append({key, *value});
        else
            added.append(key);
    }
    // Puts and deletions are two separate box writes, and a throw from putAll skips the deletions.
    // In undoUnfinished() the record then stays, and the next run does the rest.
    if (!restore.isEmpty())
        co_await box.putAll(std::move(restore));
    if (!added.isEmpty())
        co_await box.deleteAll(std::move(added));
}

void BoxWriteJournal::note(const std::shared_ptr<KeyValueBox>& box, const Before& before)
{
    Isar* db = journalDatabase();
    if (!db)
        return;
    // The record holds every key noted so far, then these.
    Json entries = Json::array();
    for (const Noted& n : _noted)
        entries.push_back(journalEntry(n.box->name(), n.key, n.before));
    for (const auto& [key, value] : before)
        entries.push_back(journalEntry(box->name(), key, value));
    BoxWriteJournalIsar record;
    // With the id of an earlier call the put rewrites that record, so one write keeps one growing
    // row. The first call leaves isarAutoIncrement and takes the id the put gives.
    if (_id)
        record.isarId = *_id;
    record.entriesJson = QString::fromStdString(entries.dump());
    // A copy, so that the ids forgotten after the transaction are exactly those removed in it. If
    // the transaction throws, the shared list still holds them.
    const QList<qint64> drop = recordsToDrop();
    db->writeTxn([&] {
        IsarCollection<BoxWriteJournalIsar> journal = db->collection<BoxWriteJournalIsar>();
        if (!drop.isEmpty())
            journal.removeAll(drop);
        _id = journal.put(record);
    });
    for (qint64 id : drop)
        recordsToDrop().removeAll(id);
    // Added last, so that a throw above leaves _noted as it was before the call.
    for (const auto& [key, value] : before)
        _noted.append({box, key, value});
}

void BoxWriteJournal::dropIn(Isar& db)
{
    // Opens no transaction of its own. _id stays set, so if the caller's transaction rolls back,
    // takenBack() can still find the record.
    if (_id)
        db.collection<BoxWriteJournalIsar>().remove(*_id);
}

void BoxWriteJournal::takenBack()
{
    if (!_id)
        return;
    const qint64 id = *_id;
    _id.reset();
    const QList<Noted> noted = std::exchange(_noted, {});
    // A key written twice by the write was noted twice: its first note is
    // what it stood at before.
    for (qsizetype i = 0; i < noted.size(); ++i) {
        const Noted& n = noted[i];
        bool first = true;
        for (qsizetype j = 0; j < i && first; ++j)
            first = !(noted[j].box == n.box && noted[j].key == n.key);
        // With A noted as 1 and then as 2, a box taken back holds 1. The first note matches and
        // the second is skipped; comparing it too would keep the record for nothing.
        if (first && n.box->find(n.key) != n.before) {
            qWarning().noquote() << QStringLiteral("Box %1: a write not taken back whole is put back at the next start")
                                        .arg(n.box->name());
            return;
        }
    }
    Isar* db = journalDatabase();
    try {
        if (!db)
            throw std::runtime_error("the object database is closed");
        db->writeTxn([&] { db->collection<BoxWriteJournalIsar>().remove(id); });
    } catch (...) {
        qWarning().noquote() << QStringLiteral("The record of a write taken back stays until the next write: %1")
                                    .arg(Async::describeCurrentException());
        recordsToDrop().append(id);
    }
}

// ProcessEnds has no base class, so a handler for std::exception lets it pass.
void BoxWriteJournal::beforeLastStep() const
{
    if (endBeforeLastStep)
        throw ProcessEnds{};
}

QCoro::Task<int> BoxWriteJournal::undoUnfinished(Isar& db)
{
    if (!db.collectionByName(kJournalCollection))
        co_return 0;
    QList<BoxWriteJournalIsar> left = db.collection<BoxWriteJournalIsar>().filter().findAll();
    // If records 3 and 5 both hold key A, 5 is put back first and 3 after it, so A ends as it
    // stood before the older write.
    std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.isarId > b.isarId; });
    int undone = 0;
    for (const BoxWriteJournalIsar& record : left) {
        QString failure;
        try {
            co_await putBackJournalled(journalEntriesOf(record));
            // Removed only after the boxes are put back: a kill in between leaves the record, and
            // the next start finds no differing keys and just removes it.
            db.writeTxn([&] { db.collection<BoxWriteJournalIsar>().remove(record.isarId); });
        } catch (...) {
            failure = Async::describeCurrentException();
        }
        if (!failure.isEmpty()) {
            // The older records wait too: they are put back after this one.
            qWarning().noquote() << QStringLiteral("A write a kill left half done could not be put back yet: %1")
                                        .arg(failure);
            break;
        }
        qInfo().noquote() << QStringLiteral("A write a kill left half done was put back");
        ++undone;
    }
    co_return undone;
}

} // namespace RecordWrite
