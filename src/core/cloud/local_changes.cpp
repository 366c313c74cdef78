#include "core/cloud/local_changes.h"

#include "core/cloud/outbox_file.h"
#include "core/database/app_database.h"
#include "core/database/box/box_store.h"
#include "core/database/box/key_value_box.h"
#include "core/database/log_copier.h"
#include "core/database/sqlite_files.h"
#include "core/utils/async.h"
#include "core/utils/uuid.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <set>

namespace {

struct EntityInfo {
    Entity entity;
    const char* name;
    int priority;
};

constexpr EntityInfo kEntities[] = {
    {Entity::ORDER, "ORDER", 20},
    {Entity::TRANSACTION, "TRANSACTION", 21},
    {Entity::INGREDIENT_TRANSACTION, "INGREDIENT_TRANSACTION", 22},
    {Entity::PRODUCT, "PRODUCT", 8},
    {Entity::CATEGORY, "CATEGORY", 1},
    {Entity::EMPLOYEE, "EMPLOYEE", 3},
    {Entity::ROLE, "ROLE", 0},
    {Entity::CUSTOMER, "CUSTOMER", 4},
    {Entity::PLACE, "PLACE", 2},
    {Entity::INGREDIENT, "INGREDIENT", 6},
    {Entity::RECIPE, "RECIPE", 9},
    {Entity::SHOPPING, "SHOPPING", 7},
    {Entity::PERCENT, "PERCENT", 5},
    {Entity::PAYMENT, "PAYMENT", 23},
    {Entity::SYSTEM, "SYSTEM", 30},
};

const EntityInfo& info(Entity entity)
{
    for (const auto& e : kEntities) {
        if (e.entity == entity)
            return e;
    }
    return kEntities[std::size(kEntities) - 1];
}

// Every event in declaration order: the search order of byName.
const QList<const EntityEvent*>& allEvents()
{
    static const QList<const EntityEvent*> events = {
        &OrderEvent::ORDER_CREATED, &OrderEvent::ORDER_UPDATED, &OrderEvent::ORDER_DELETED,
        &OrderEvent::ORDER_CLOSED,
        &ProductEvent::PRODUCT_CREATED, &ProductEvent::PRODUCT_DELETED, &ProductEvent::PRODUCT_UPDATED,
        &CategoryEvent::CATEGORY_CREATED, &CategoryEvent::CATEGORY_DELETED,
        &CategoryEvent::CATEGORY_UPDATED,
        &EmployeeEvent::EMPLOYEE_CREATED, &EmployeeEvent::EMPLOYEE_DELETED,
        &EmployeeEvent::EMPLOYEE_UPDATED,
        &RoleEvent::ROLE_CREATED, &RoleEvent::ROLE_DELETED, &RoleEvent::ROLE_UPDATED,
        &CustomerEvent::CUSTOMER_CREATED, &CustomerEvent::CUSTOMER_DELETED,
        &CustomerEvent::CUSTOMER_UPDATED,
        &PlaceEvent::PLACE_CREATED, &PlaceEvent::PLACE_DELETED, &PlaceEvent::PLACE_UPDATED,
        &IngredientEvent::INGREDIENT_CREATED, &IngredientEvent::INGREDIENT_DELETED,
        &IngredientEvent::INGREDIENT_UPDATED,
        &RecipeEvent::RECIPE_CREATED, &RecipeEvent::RECIPE_DELETED, &RecipeEvent::RECIPE_UPDATED,
        &ShoppingEvent::SHOPPING_CREATED, &ShoppingEvent::SHOPPING_DELETED,
        &ShoppingEvent::SHOPPING_UPDATED,
        &PercentEvent::PERCENT_CREATED, &PercentEvent::PERCENT_DELETED,
        &PercentEvent::PERCENT_UPDATED,
        &TransactionEvent::TRANSACTION_CREATED, &TransactionEvent::TRANSACTION_UPDATED,
        &TransactionEvent::TRANSACTION_DELETED, &TransactionEvent::TRANSACTION_RECORDED,
        &IngredientTransactionEvent::INGREDIENT_TRANSACTION_CREATED,
        &IngredientTransactionEvent::INGREDIENT_TRANSACTION_UPDATED,
        &outbox::PaymentEvent::PAYMENT_CREATED, &outbox::PaymentEvent::PAYMENT_UPDATED,
        &outbox::PaymentEvent::PAYMENT_CONFIRMED,
        &SystemEvent::HEALTH_CHECK, &SystemEvent::TEST_EVENT,
        &Unknown::UNKNOWN,
    };
    return events;
}

// A < B in the send order. Not transitive when a record's creation was
// recorded after its other changes, so it is only used by a sort that
// terminates and keeps every element whatever the comparison says.
bool sendsBefore(const Change& a, const Change& b)
{
    const int pa = entitySendPriority(a.entityType);
    const int pb = entitySendPriority(b.entityType);
    if (pa != pb)
        return pa < pb;
    if (a.entityId == b.entityId && a.eventType.order() != b.eventType.order())
        return a.eventType.order() < b.eventType.order();
    return a.eventSeq < b.eventSeq;
}

void mergeSort(QList<Change>& items, QList<Change>& scratch, qsizetype from, qsizetype to)
{
    if (to - from < 2)
        return;
    const qsizetype mid = from + (to - from) / 2;
    mergeSort(items, scratch, from, mid);
    mergeSort(items, scratch, mid, to);
    qsizetype i = from, j = mid, k = from;
    while (i < mid && j < to)
        scratch[k++] = sendsBefore(items[j], items[i]) ? items[j++] : items[i++];
    while (i < mid)
        scratch[k++] = items[i++];
    while (j < to)
        scratch[k++] = items[j++];
    for (qsizetype n = from; n < to; ++n)
        items[n] = scratch[n];
}

// The key of a record's entry in the outbox.
QString outboxRecordKey(Entity entity, const QString& entityId)
{
    return entityName(entity) + QLatin1Char('/') + entityId;
}

} // namespace

QString entityName(Entity entity)
{
    return QString::fromLatin1(info(entity).name);
}

std::optional<Entity> entityByName(const QString& name)
{
    for (const auto& e : kEntities) {
        if (name == QLatin1String(e.name))
            return e.entity;
    }
    return std::nullopt;
}

int entitySendPriority(Entity entity)
{
    return info(entity).priority;
}

int EntityEvent::order() const
{
    if (_name.endsWith(QLatin1String("_CREATED")))
        return 0;
    if (_name.endsWith(QLatin1String("_DELETED")))
        return 2;
    return 1;
}

EntityEvent EntityEvent::byName(const QString& name)
{
    // The first of each name, looked up by name: every entry kept and read
    // back names its event.
    static const QHash<QString, const EntityEvent*> byName = [] {
        QHash<QString, const EntityEvent*> first;
        for (const EntityEvent* e : allEvents()) {
            if (!first.contains(e->name()))
                first.insert(e->name(), e);
        }
        return first;
    }();
    const auto found = byName.constFind(name);
    return found != byName.cend() ? **found : Unknown::UNKNOWN;
}

Change Change::fromJson(const Json& j)
{
    Change c;
    c.id = json::requireString(j, "id");
    const QString entity = json::requireString(j, "entityType");
    const auto type = entityByName(entity);
    if (!type)
        throw JsonReadError("\"entityType\": unknown entity " + entity.toStdString());
    c.entityType = *type;
    c.eventType = EntityEvent::byName(json::requireString(j, "eventType"));
    c.deviceTimestamp = DateTime::parse(json::requireString(j, "deviceTimestamp"));
    c.entityId = json::requireString(j, "entityId");
    c.entityVersion = json::requireInt(j, "entityVersion");
    c.eventSeq = json::requireInt(j, "eventSeq");
    c.imagePath = json::optionalString(j, "imagePath");
    return c;
}

Json Change::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["entityType"] = entityName(entityType);
    j["eventType"] = eventType.name();
    j["deviceTimestamp"] = deviceTimestamp.toLocal().toIso8601();
    j["entityId"] = entityId;
    j["entityVersion"] = entityVersion;
    j["eventSeq"] = eventSeq;
    j["imagePath"] = json::orNull(imagePath);
    return j;
}

QByteArray Change::toText() const
{
    QByteArray text;
    text.reserve(256);
    text += "{\"id\":";
    json::appendString(text, id);
    text += ",\"entityType\":";
    json::appendString(text, entityName(entityType));
    text += ",\"eventType\":";
    json::appendString(text, eventType.name());
    text += ",\"deviceTimestamp\":";
    json::appendString(text, deviceTimestamp.toLocal().toIso8601());
    text += ",\"entityId\":";
    json::appendString(text, entityId);
    const auto appendNumber = [&text](qint64 n) {
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
        text.append(digits, end - digits);
    };
    text += ",\"entityVersion\":";
    appendNumber(entityVersion);
    text += ",\"eventSeq\":";
    appendNumber(eventSeq);
    text += ",\"imagePath\":";
    if (imagePath)
        json::appendString(text, *imagePath);
    else
        text += "null";
    text += '}';
    return text;
}

QCoro::Task<qint64> ChangeVersionsDB::increment(QString boxName, QString key)
{
    std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(boxName);
    const BoxValue current = box->get(key);
    const qint64 next = (current.isNull() ? 0 : current.toInt()) + 1;
    co_await box->put(key, BoxValue(next));
    co_return next;
}

QCoro::Task<qint64> ChangeVersionsDB::getEntityVersion(QString entityId)
{
    LocalChanges& outbox = LocalChanges::instance();
    auto lock = co_await outbox._counterLock.lock();
    OutboxFile* file = co_await outbox.openFile();
    const qint64 next = file->versionOf(entityId) + 1;
    file->putAll({}, {{entityId, next}});
    outbox.keepVersions({{entityId, next}});
    co_return next;
}

QCoro::Task<qint64> ChangeVersionsDB::getEventSeq()
{
    co_return co_await increment(kEventSeqBox, kValueKey);
}

QCoro::Task<> ChangeVersionsDB::flush()
{
    std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(kEventSeqBox);
    co_await box->flush();
}

QCoro::Task<qint64> ChangeVersionsDB::readInt(QString key)
{
    std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(kEventSeqBox);
    const BoxValue v = box->get(key);
    co_return v.isNull() ? 0 : v.toInt();
}

QCoro::Task<qint64> ChangeVersionsDB::getLastAckedSeq()
{
    co_return co_await readInt(QStringLiteral("last_acked_seq"));
}

QCoro::Task<> ChangeVersionsDB::setLastAckedSeq(qint64 seq)
{
    std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(kEventSeqBox);
    co_await box->put(QStringLiteral("last_acked_seq"), BoxValue(seq));
}

QCoro::Task<qint64> ChangeVersionsDB::getLastReconciledSeq()
{
    co_return co_await readInt(QStringLiteral("last_reconciled_seq"));
}

QCoro::Task<> ChangeVersionsDB::setLastReconciledSeq(qint64 seq)
{
    std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(kEventSeqBox);
    co_await box->put(QStringLiteral("last_reconciled_seq"), BoxValue(seq));
}

QCoro::Task<std::optional<DateTime>> ChangeVersionsDB::getLastReconciledAt()
{
    std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(kEventSeqBox);
    const BoxValue v = box->get(QStringLiteral("last_reconciled_at"));
    if (v.isNull() || v.kind() != BoxValue::Kind::String)
        co_return std::nullopt;
    co_return DateTime::tryParse(v.toString());
}

QCoro::Task<> ChangeVersionsDB::setLastReconciledAt(DateTime at)
{
    std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(kEventSeqBox);
    co_await box->put(QStringLiteral("last_reconciled_at"), BoxValue(at.toLocal().toIso8601()));
}

LocalChanges& LocalChanges::instance()
{
    static LocalChanges changes;
    return changes;
}

LocalChanges::LocalChanges() = default;
LocalChanges::~LocalChanges() = default;

QCoro::Task<> LocalChanges::saveChange(Entity entity, EntityEvent event, QString entityId,
                                       std::optional<QString> imagePath)
{
    QList<ChangeRequest> one;
    ChangeRequest request{entity, event, entityId, imagePath};
    one.append(request);
    co_await saveChanges(std::move(one));
}

QCoro::Task<OutboxFile*> LocalChanges::openFile()
{
    auto lock = co_await _openLock.lock();
    std::shared_ptr<KeyValueBox> seqBox = co_await AppDatabase::openBox(ChangeVersionsDB::kEventSeqBox);
    if (_file && _openedWith.lock() == seqBox) {
        // A save in flight read the rows already: it takes them back itself.
        if (!_counterLock.isLocked())
            takeBackWaiting();
        co_return _file.get();
    }
    _file.reset();
    forgetKeptEntries();
    auto file = std::make_unique<OutboxFile>(BoxStore::instance().folder() + QLatin1Char('/') + kFileName);
    co_await moveBoxEntries(*file);
    // After a power cut the counter's last frames may be lost while entries
    // numbered with it were kept: its numbers are not given again. (The
    // version of an id is checked against the entries when it is taken.)
    const qint64 kept = file->maxSeq();
    const BoxValue stored = seqBox->get(ChangeVersionsDB::kValueKey);
    qint64 counter = stored.isNull() ? 0 : stored.toInt();
    if (counter < kept) {
        co_await seqBox->put(ChangeVersionsDB::kValueKey, BoxValue(kept));
        counter = kept;
    }
    // What the outbox held before this opening may have been sent.
    _handedOutUpTo = counter;
    _file = std::move(file);
    _openedWith = seqBox;
    if (!_counterLock.isLocked())
        takeBackWaiting();
    co_return _file.get();
}

QCoro::Task<> LocalChanges::takeBack(SavedChanges saved)
{
    if (saved.rows.isEmpty())
        co_return;
    // Handed out no more from now on; taken back after any save in flight.
    _toTakeBack.append(std::move(saved));
    auto lock = co_await _counterLock.lock();
    try {
        co_await openFile();
        takeBackWaiting();
    } catch (...) {
        // Taken back at the next use.
    }
    if (!_toTakeBack.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Outbox: the entries of a write not stored wait to be taken back "
                                               "(%1 writes)")
                                    .arg(_toTakeBack.size());
    }
    takeBackLater();
}

bool LocalChanges::takeBackWaitsHere() const
{
    if (_toTakeBack.isEmpty() || !BoxStore::isInitialised())
        return false;
    const QString path = BoxStore::instance().folder() + QLatin1Char('/') + kFileName;
    return std::any_of(_toTakeBack.cbegin(), _toTakeBack.cend(),
                       [&path](const SavedChanges& saved) { return saved.file == path; });
}

void LocalChanges::takeBackLater()
{
    if (_takeBackTimed || !takeBackWaitsHere())
        return;
    if (!_takeBackAtQuit && QCoreApplication::instance()) {
        // A last try as the till ends: a new start does not know them.
        _takeBackAtQuit = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [this] {
            if (!_counterLock.isLocked())
                takeBackWaiting();
        });
    }
    _takeBackTimed = true;
    QTimer::singleShot(kTakeBackRetryMs, [this] {
        _takeBackTimed = false;
        Async::unawaited(retryTakeBack(), QStringLiteral("LocalChanges"));
    });
}

QCoro::Task<> LocalChanges::retryTakeBack()
{
    if (!takeBackWaitsHere())
        co_return;
    {
        auto lock = co_await _counterLock.lock();
        try {
            co_await openFile();
            takeBackWaiting();
        } catch (...) {
            // Tried again later.
        }
    }
    takeBackLater();
}

void LocalChanges::takeBackWaiting()
{
    if (!_file)
        return;
    for (qsizetype i = 0; i < _toTakeBack.size();) {
        const SavedChanges& saved = _toTakeBack[i];
        if (saved.file != _file->path()) {
            ++i;
            continue;
        }
        QList<OutboxFile::Written> rows;
        rows.reserve(saved.rows.size());
        for (const SavedChanges::Row& row : saved.rows) {
            OutboxFile::Written w{row.key, row.id, std::nullopt};
            if (const std::optional<Change>& before = row.replaced)
                w.replaced = OutboxFile::Row{row.key, before->id, before->eventSeq, before->entityId,
                                             before->entityVersion, before->toText()};
            rows.append(std::move(w));
        }
        try {
            _file->takeBack(rows);
        } catch (const std::exception&) {
            // No room yet: every later one waits as well, in order.
            return;
        }
        _toTakeBack.removeAt(i);
        // What this process kept of those rows is stale.
        forgetKeptEntries();
    }
}

QSet<QString> LocalChanges::waitingTakeBack() const
{
    QSet<QString> ids;
    for (const SavedChanges& saved : _toTakeBack) {
        if (_file && saved.file == _file->path()) {
            for (const SavedChanges::Row& row : saved.rows)
                ids.insert(row.id);
        }
    }
    return ids;
}

QCoro::Task<> LocalChanges::moveBoxEntries(OutboxFile& file)
{
    BoxStore& store = BoxStore::instance();
    const auto held = [&store](const QString& name) {
        return store.isOpen(name) || QFile::exists(store.dataPath(name));
    };
    const QString versionBoxName = ChangeVersionsDB::kEntityVersionBox;
    if (!held(kBoxName) && !held(versionBoxName))
        co_return;
    // The version counters, and the box that kept every change under its
    // own id: each entry keeps that key, its numbers and its place in the
    // sending order, and no version an entry holds is given again.
    QHash<QString, qint64> versionOf;
    QList<OutboxFile::Row> rows;
    if (held(versionBoxName)) {
        std::shared_ptr<KeyValueBox> versionBox = co_await store.open(versionBoxName);
        for (const BoxKey& key : versionBox->keys()) {
            const BoxValue counter = versionBox->get(key);
            if (counter.kind() == BoxValue::Kind::Int)
                versionOf[key.toString()] = counter.toInt();
        }
    }
    if (held(kBoxName)) {
        std::shared_ptr<KeyValueBox> box = co_await store.open(kBoxName);
        rows.reserve(box->length());
        for (const BoxKey& key : box->keys()) {
            const Json stored = box->getJson(key);
            OutboxFile::Row row;
            row.key = key.toString();
            row.body = json::dumpString(stored).toUtf8();
            if (stored.is_object()) {
                row.id = json::stringOr(stored, "id");
                row.entityId = json::stringOr(stored, "entityId");
                const auto number = [&stored](const char* name) -> qint64 {
                    const auto it = stored.find(name);
                    return it != stored.end() && it->is_number_integer() ? it->get<qint64>() : 0;
                };
                row.seq = number("eventSeq");
                row.version = number("entityVersion");
                if (!row.entityId.isEmpty()) {
                    qint64& version = versionOf[row.entityId];
                    version = std::max(version, row.version);
                }
            }
            rows.append(std::move(row));
        }
    }
    QList<std::pair<QString, qint64>> versions;
    versions.reserve(versionOf.size());
    for (auto it = versionOf.cbegin(); it != versionOf.cend(); ++it)
        versions.append({it.key(), it.value()});
    file.putAll(rows, versions);
    qInfo().noquote() << QStringLiteral("Outbox entries moved to their file: %1, versions: %2")
                             .arg(rows.size())
                             .arg(versions.size());
    if (held(kBoxName))
        co_await store.deleteBoxFromDisk(kBoxName);
    if (held(versionBoxName))
        co_await store.deleteBoxFromDisk(versionBoxName);
}

QCoro::Task<> LocalChanges::saveChanges(QList<ChangeRequest> requests, SavedChanges* savedRows)
{
    if (requests.isEmpty())
        co_return;
    // Two calls in flight never share a version or a sequence number, nor
    // replace each other's entries unseen.
    auto lock = co_await _counterLock.lock();
    OutboxFile* file = co_await openFile();
    takeBackWaiting();

    // The stored entry of each record met, read once; a request whose change
    // the entry already holds was stored by an earlier run of its step. The
    // version counter of each record id is read with them: only this call
    // writes counters while it holds the lock. All in one read of the file,
    // over before anything is awaited.
    QHash<QString, std::optional<Change>> storedOf;
    QHash<QString, qint64> versionOf;
    QList<QString> versioned;
    QList<Change> changes;
    QList<QString> keys;
    changes.reserve(requests.size());
    keys.reserve(requests.size());
    // The id of each record's last request: the entry of a record changed
    // several times in one call holds the last one's id, so a call done
    // again (a sale's step after a kill, its requests under the same ids in
    // the same order) finds every request of that record stored already.
    QList<QString> requestKeys;
    QHash<QString, QString> lastIdOf;
    requestKeys.reserve(requests.size());
    for (const ChangeRequest& r : requests) {
        requestKeys.append(outboxRecordKey(r.entity, r.entityId));
        lastIdOf.insert(requestKeys.last(), r.changeId.value_or(QString()));
    }
    std::optional<OutboxFile::Reading> reading(std::in_place, *file);
    if (file->changedElsewhere())
        forgetKeptEntries();
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const ChangeRequest& r = requests[i];
        const QString& key = requestKeys[i];
        auto found = storedOf.find(key);
        if (found == storedOf.end()) {
            std::optional<Change> stored;
            if (const Change* kept = keptEntry(key)) {
                stored = *kept;
            } else if (const std::optional<QByteArray> body = file->bodyOf(key)) {
                try {
                    stored = Change::fromJson(json::parse(*body));
                } catch (const std::exception&) {
                    // An unreadable entry is replaced by this change.
                }
            }
            found = storedOf.insert(key, stored);
        }
        const bool hasId = r.changeId && !r.changeId->isEmpty();
        const QString& lastId = lastIdOf[key];
        if (*found && ((hasId && (*found)->id == *r.changeId) || (!lastId.isEmpty() && (*found)->id == lastId)))
            continue;
        Change change;
        change.id = hasId ? *r.changeId : Uuid::v8();
        change.deviceTimestamp = DateTime::now();
        change.entityType = r.entity;
        change.eventType = r.event;
        change.entityId = r.entityId;
        change.imagePath = r.imagePath;
        if (!versionOf.contains(r.entityId)) {
            const auto kept = _keptVersions.constFind(r.entityId);
            versionOf.insert(r.entityId, kept != _keptVersions.cend() ? *kept : file->versionOf(r.entityId));
            versioned.append(r.entityId);
        }
        keys.append(key);
        changes.append(std::move(change));
    }
    reading.reset();
    if (changes.isEmpty())
        co_return;

    // A change takes the place and the sequence number of its record's
    // entry when that entry was not handed out yet (one written earlier in
    // this call never was); otherwise it takes a new number.
    QList<bool> newSeq;
    newSeq.reserve(changes.size());
    QSet<QString> met;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const QString& key = keys[i];
        bool replaces = met.contains(key);
        if (!replaces) {
            met.insert(key);
            const std::optional<Change>& stored = storedOf.value(key);
            replaces = stored && stored->eventSeq > _handedOutUpTo;
        }
        newSeq.append(!replaces);
    }
    // The numbers: each change takes its record id's next version; a change
    // that does not replace an entry not yet handed out takes the next
    // sequence number. The versions are written with the entries.
    std::shared_ptr<KeyValueBox> seqBox = co_await AppDatabase::openBox(ChangeVersionsDB::kEventSeqBox);
    const BoxValue lastSeq = seqBox->get(ChangeVersionsDB::kValueKey);
    qint64 seq = lastSeq.isNull() ? 0 : lastSeq.toInt();
    QList<std::pair<qint64, qint64>> numbers;
    numbers.reserve(changes.size());
    for (qsizetype i = 0; i < changes.size(); ++i)
        numbers.append({++versionOf[changes[i].entityId], newSeq[i] ? ++seq : 0});
    if (std::find(newSeq.cbegin(), newSeq.cend(), true) != newSeq.cend())
        co_await seqBox->put(ChangeVersionsDB::kValueKey, BoxValue(seq));
    // Not flushed here: getChanges flushes the counter before any number
    // leaves the till, and after a power cut the numbers of the entries that
    // survived are not given again.
    _countersDirty = true;

    // The entry of each record as this call leaves it, in the order first met.
    QHash<QString, Change> entryOf;
    QList<QString> written;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        Change change = changes[i];
        change.entityVersion = numbers[i].first;
        if (newSeq[i]) {
            change.eventSeq = numbers[i].second;
        } else {
            const auto earlier = entryOf.constFind(keys[i]);
            const Change previous = earlier != entryOf.cend() ? *earlier : *storedOf.value(keys[i]);
            change.eventSeq = previous.eventSeq;
            // A creation not sent yet stays a creation until a deletion.
            if (previous.eventType.order() == 0 && change.eventType.order() == 1)
                change.eventType = previous.eventType;
            // The image still to upload, unless the record is gone.
            if (!change.imagePath && change.eventType.order() != 2)
                change.imagePath = previous.imagePath;
        }
        if (!entryOf.contains(keys[i]))
            written.append(keys[i]);
        entryOf.insert(keys[i], std::move(change));
    }
    QList<OutboxFile::Row> rows;
    rows.reserve(written.size());
    for (const QString& key : written) {
        const Change& change = entryOf[key];
        rows.append({key, change.id, change.eventSeq, change.entityId, change.entityVersion,
                     change.toText()});
    }
    QList<std::pair<QString, qint64>> versions;
    versions.reserve(versioned.size());
    for (const QString& id : versioned)
        versions.append({id, versionOf.value(id)});
    file->putAll(rows, versions);
    if (savedRows) {
        savedRows->file = file->path();
        for (const QString& key : written)
            savedRows->rows.append({key, entryOf[key].id, storedOf.value(key)});
    }
    for (const QString& key : written)
        keepEntry(key, entryOf[key]);
    keepVersions(versions);
    // One line for the call: a close saves about a hundred changes, and a
    // line each was a write to the log each.
    struct Kind {
        Entity entity;
        QString event;
        int count;
    };
    QList<Kind> kinds;
    for (const Change& change : changes) {
        const auto same = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) {
            return k.entity == change.entityType && k.event == change.eventType.name();
        });
        if (same == kinds.end())
            kinds.append({change.entityType, change.eventType.name(), 1});
        else
            ++same->count;
    }
    QStringList saved;
    for (const Kind& k : kinds) {
        const QString kind = entityName(k.entity) + QLatin1Char(' ') + k.event;
        saved.append(k.count == 1 ? kind : kind + QStringLiteral(" x") + QString::number(k.count));
    }
    qInfo().noquote() << "Saved changes for: " + saved.join(QStringLiteral(", "));
}

QCoro::Task<QList<Change>> LocalChanges::getChanges()
{
    OutboxFile* file = co_await openFile();
    // The batch is cut by sequence number, so that no change leaves before
    // one recorded earlier (a record's update before its creation).
    QList<Change> changes;
    // Entries of a write not stored, still in the file for want of room:
    // never sent.
    const QSet<QString> withdrawn = waitingTakeBack();
    for (const QByteArray& body : file->firstBySeq(kBatchLimit)) {
        try {
            Change change = Change::fromJson(json::parse(body));
            if (!withdrawn.contains(change.id))
                changes.append(std::move(change));
        } catch (const std::exception& e) {
            // One unreadable entry must not hold back every other change:
            // it is reported and passed over, and stays in the outbox.
            Async::reportError(QStringLiteral("LocalChanges"),
                               QStringLiteral("Unreadable outbox entry %1: %2")
                                   .arg(QString::fromUtf8(body.left(200)), QString::fromUtf8(e.what())));
        }
    }
    // These may be sent now: a later change of their records takes a new
    // sequence number.
    for (const Change& change : changes)
        _handedOutUpTo = std::max(_handedOutUpTo, change.eventSeq);
    // Every number handed out so far reaches the device before any of these
    // entries can leave the till: after a power cut no number the cloud has
    // seen is given again.
    if (_countersDirty) {
        _countersDirty = false;
        try {
            file->sync();
            co_await _versions.flush();
        } catch (...) {
            _countersDirty = true;
            throw;
        }
    }
    co_return sortForSending(std::move(changes));
}

QCoro::Task<QList<Change>> LocalChanges::entries()
{
    OutboxFile* file = co_await openFile();
    QList<Change> all;
    for (const QByteArray& body : file->firstBySeq(-1)) {
        try {
            all.append(Change::fromJson(json::parse(body)));
        } catch (const std::exception&) {
        }
    }
    co_return all;
}

QList<Change> LocalChanges::sortForSending(QList<Change> changes)
{
    QList<Change> scratch = changes;
    mergeSort(changes, scratch, 0, changes.size());
    return changes;
}

QCoro::Task<> LocalChanges::deleteChange(QString changeId)
{
    OutboxFile* file = co_await openFile();
    // Only that change: a later change of its record that replaced it has
    // an id of its own and stays.
    file->removeId(changeId);
    if (const auto key = _keptKeyOfId.constFind(changeId); key != _keptKeyOfId.cend()) {
        _kept.remove(*key);
        _keptKeyOfId.erase(key);
    }
}

const Change* LocalChanges::keptEntry(const QString& key) const
{
    const auto found = _kept.constFind(key);
    return found != _kept.cend() ? &*found : nullptr;
}

void LocalChanges::keepEntry(const QString& key, const Change& entry)
{
    // Kept as the stored body reads back: an event the program does not
    // name reads as UNKNOWN, an entity it does not name makes the body
    // unreadable (then it is read from the file, as before).
    if (!entityByName(entityName(entry.entityType)))
        return;
    // A bounded memory: an outbox that grows while the till stays offline
    // is read from the file again.
    constexpr qsizetype kKeptLimit = 20000;
    if (_kept.size() >= kKeptLimit)
        forgetKeptEntries();
    if (const auto earlier = _kept.constFind(key); earlier != _kept.cend())
        _keptKeyOfId.remove(earlier->id);
    Change kept = entry;
    kept.eventType = EntityEvent::byName(entry.eventType.name());
    _kept.insert(key, kept);
    _keptKeyOfId.insert(kept.id, key);
}

void LocalChanges::keepVersions(const QList<std::pair<QString, qint64>>& versions)
{
    constexpr qsizetype kKeptLimit = 20000;
    if (_keptVersions.size() + versions.size() > kKeptLimit)
        _keptVersions.clear();
    for (const auto& [id, version] : versions)
        _keptVersions.insert(id, version);
}

void LocalChanges::forgetKeptEntries()
{
    _kept.clear();
    _keptKeyOfId.clear();
    _keptVersions.clear();
}

QCoro::Task<QList<qint64>> LocalChanges::requeueBySeq(QList<qint64> seqs)
{
    if (seqs.isEmpty())
        co_return QList<qint64>();
    std::set<qint64> asked(seqs.begin(), seqs.end());
    OutboxFile* file = co_await openFile();
    QList<qint64> lost;
    for (qint64 seq : asked) {
        if (file->holdsSeq(seq))
            qInfo().noquote() << QStringLiteral("Gap event still in outbox, will retry: seq=%1").arg(seq);
        else
            lost.append(seq);
    }
    if (!lost.isEmpty()) {
        QStringList numbers;
        for (qint64 n : lost)
            numbers << QString::number(n);
        qInfo().noquote() << "Gap events lost (not in outbox): " + numbers.join(QStringLiteral(", "));
    }
    co_return lost;
}

// --- the outbox file ----------------------------------------------------------

namespace {

enum OutboxStatement {
    kOutboxBodyOf,
    kOutboxPut,
    kOutboxFirstBySeq,
    kOutboxRemoveId,
    kOutboxHoldsSeq,
    kOutboxMaxSeq,
    kOutboxVersionOf,
    kOutboxCount,
    kOutboxSetVersion,
    kOutboxDataVersion,
    kOutboxRemoveWritten,
    kOutboxPutBack,
};

constexpr const char* kOutboxSql[] = {
    "SELECT body FROM changes WHERE key = ?1",
    "INSERT OR REPLACE INTO changes (key, id, seq, entity_id, version, body) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
    "SELECT body FROM changes ORDER BY seq LIMIT ?1",
    "DELETE FROM changes WHERE id = ?1",
    "SELECT 1 FROM changes WHERE seq = ?1 LIMIT 1",
    "SELECT MAX(seq) FROM changes",
    "SELECT version FROM versions WHERE entity_id = ?1",
    "SELECT COUNT(*) FROM changes",
    "INSERT INTO versions (entity_id, version) VALUES (?1, ?2) "
    "ON CONFLICT (entity_id) DO UPDATE SET version = MAX(version, excluded.version)",
    "PRAGMA data_version",
    "DELETE FROM changes WHERE key = ?1 AND id = ?2",
    "UPDATE changes SET id = ?3, seq = ?4, entity_id = ?5, version = ?6, body = ?7 WHERE key = ?1 AND id = ?2",
};

// Resets the statement when the scope ends, so that it holds no read.
struct OutboxStatementUse {
    sqlite3_stmt* stmt;
    ~OutboxStatementUse() { sqlite3_reset(stmt), sqlite3_clear_bindings(stmt); }
};

void bindOutboxText(sqlite3_stmt* stmt, int at, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// A row's change id, sequence number, entity id, version and body, bound
// from parameter `at` on.
void bindOutboxRow(sqlite3_stmt* stmt, int at, const OutboxFile::Row& row)
{
    bindOutboxText(stmt, at, row.id);
    sqlite3_bind_int64(stmt, at + 1, row.seq);
    bindOutboxText(stmt, at + 2, row.entityId);
    sqlite3_bind_int64(stmt, at + 3, row.version);
    sqlite3_bind_text(stmt, at + 4, row.body.constData(), int(row.body.size()), SQLITE_TRANSIENT);
}

QByteArray outboxColumnBytes(sqlite3_stmt* stmt, int column)
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    return QByteArray(data, sqlite3_column_bytes(stmt, column));
}

} // namespace

OutboxFile::OutboxFile(const QString& path) : _path(path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray file = QFile::encodeName(path);
    if (sqlite3_open_v2(file.constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        sqliteFiles())
        != SQLITE_OK) {
        const QString message = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QStringLiteral("out of memory");
        const bool noRoom = _db && sqliteNoRoom(sqlite3_extended_errcode(_db), _db, path);
        sqlite3_close(_db);
        _db = nullptr;
        const std::string text = QStringLiteral("Opening the outbox %1: %2").arg(path, message).toStdString();
        if (noRoom)
            throw BoxDiskFullError(text);
        throw BoxError(text);
    }
    try {
        sqlite3_busy_timeout(_db, 5000);
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = NORMAL");
        // As the object database: the log is copied into the file while
        // the till is idle, not by a save.
        _copier = std::make_unique<LogCopier>(_db, LogCopier::Limits{});
        exec("CREATE TABLE IF NOT EXISTS changes (key TEXT PRIMARY KEY NOT NULL, id TEXT NOT NULL, "
             "seq INTEGER NOT NULL, entity_id TEXT NOT NULL, version INTEGER NOT NULL, body TEXT NOT NULL)");
        exec("CREATE INDEX IF NOT EXISTS changes_by_seq ON changes (seq)");
        exec("CREATE INDEX IF NOT EXISTS changes_by_id ON changes (id)");
        exec("CREATE TABLE IF NOT EXISTS versions (entity_id TEXT PRIMARY KEY NOT NULL, version INTEGER NOT NULL) "
             "WITHOUT ROWID");
    } catch (...) {
        _copier.reset();
        sqlite3_close(_db);
        _db = nullptr;
        throw;
    }
}

OutboxFile::~OutboxFile()
{
    _copier.reset();
    for (sqlite3_stmt* stmt : _statements)
        sqlite3_finalize(stmt);
    sqlite3_close(_db);
}

void OutboxFile::fail(const QString& what)
{
    const std::string text =
        QStringLiteral("Outbox %1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(_db))).toStdString();
    // A full disk is told apart: every door answers it as such.
    if (sqliteNoRoom(sqlite3_extended_errcode(_db), _db))
        throw BoxDiskFullError(text);
    throw BoxError(text);
}

void OutboxFile::exec(const char* sql)
{
    char* message = nullptr;
    const int rc = sqlite3_exec(_db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : "unknown error");
        sqlite3_free(message);
        const std::string what = QStringLiteral("Outbox %1: %2").arg(QString::fromUtf8(sql), text).toStdString();
        if (sqliteNoRoom(rc, _db))
            throw BoxDiskFullError(what);
        throw BoxError(what);
    }
}

sqlite3_stmt* OutboxFile::statement(int which)
{
    if (!_statements[which]) {
        if (sqlite3_prepare_v3(_db, kOutboxSql[which], -1, SQLITE_PREPARE_PERSISTENT, &_statements[which], nullptr)
            != SQLITE_OK)
            fail(QString::fromUtf8(kOutboxSql[which]));
    }
    return _statements[which];
}

std::optional<QByteArray> OutboxFile::bodyOf(const QString& key)
{
    OutboxStatementUse use{statement(kOutboxBodyOf)};
    bindOutboxText(use.stmt, 1, key);
    const int rc = sqlite3_step(use.stmt);
    if (rc == SQLITE_ROW)
        return outboxColumnBytes(use.stmt, 0);
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("reading %1").arg(key));
    return std::nullopt;
}

void OutboxFile::inTransaction(const std::function<void()>& writes)
{
    exec("BEGIN IMMEDIATE");
    try {
        writes();
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void OutboxFile::putAll(const QList<Row>& rows, const QList<std::pair<QString, qint64>>& versions)
{
    if (rows.isEmpty() && versions.isEmpty())
        return;
    inTransaction([&] {
        for (const auto& [entityId, version] : versions) {
            OutboxStatementUse use{statement(kOutboxSetVersion)};
            bindOutboxText(use.stmt, 1, entityId);
            sqlite3_bind_int64(use.stmt, 2, version);
            if (sqlite3_step(use.stmt) != SQLITE_DONE)
                fail(QStringLiteral("writing the version of %1").arg(entityId));
        }
        for (const Row& row : rows) {
            OutboxStatementUse use{statement(kOutboxPut)};
            bindOutboxText(use.stmt, 1, row.key);
            bindOutboxRow(use.stmt, 2, row);
            if (sqlite3_step(use.stmt) != SQLITE_DONE)
                fail(QStringLiteral("writing %1").arg(row.key));
        }
    });
}

QList<QByteArray> OutboxFile::firstBySeq(qint64 limit)
{
    QList<QByteArray> bodies;
    OutboxStatementUse use{statement(kOutboxFirstBySeq)};
    sqlite3_bind_int64(use.stmt, 1, limit);
    int rc;
    while ((rc = sqlite3_step(use.stmt)) == SQLITE_ROW)
        bodies.append(outboxColumnBytes(use.stmt, 0));
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("reading the next entries"));
    return bodies;
}

bool OutboxFile::removeId(const QString& changeId)
{
    OutboxStatementUse use{statement(kOutboxRemoveId)};
    bindOutboxText(use.stmt, 1, changeId);
    if (sqlite3_step(use.stmt) != SQLITE_DONE)
        fail(QStringLiteral("deleting %1").arg(changeId));
    return sqlite3_changes(_db) > 0;
}

void OutboxFile::takeBack(const QList<Written>& rows)
{
    if (rows.isEmpty())
        return;
    inTransaction([&] {
        for (const Written& row : rows) {
            OutboxStatementUse use{statement(row.replaced ? kOutboxPutBack : kOutboxRemoveWritten)};
            bindOutboxText(use.stmt, 1, row.key);
            bindOutboxText(use.stmt, 2, row.id);
            if (row.replaced)
                bindOutboxRow(use.stmt, 3, *row.replaced);
            if (sqlite3_step(use.stmt) != SQLITE_DONE)
                fail(QStringLiteral("taking back %1").arg(row.key));
        }
    });
}

bool OutboxFile::holdsSeq(qint64 seq)
{
    OutboxStatementUse use{statement(kOutboxHoldsSeq)};
    sqlite3_bind_int64(use.stmt, 1, seq);
    const int rc = sqlite3_step(use.stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(QStringLiteral("reading sequence number %1").arg(seq));
    return rc == SQLITE_ROW;
}

qint64 OutboxFile::maxSeq()
{
    OutboxStatementUse use{statement(kOutboxMaxSeq)};
    if (sqlite3_step(use.stmt) != SQLITE_ROW)
        fail(QStringLiteral("reading the last sequence number"));
    return sqlite3_column_int64(use.stmt, 0);
}

OutboxFile::Reading::Reading(OutboxFile& file) : _file(file)
{
    // Without it each read still runs, on its own.
    _open = sqlite3_exec(_file._db, "BEGIN DEFERRED", nullptr, nullptr, nullptr) == SQLITE_OK;
}

OutboxFile::Reading::~Reading()
{
    if (_open)
        sqlite3_exec(_file._db, "COMMIT", nullptr, nullptr, nullptr);
}

qint64 OutboxFile::versionOf(const QString& entityId)
{
    OutboxStatementUse use{statement(kOutboxVersionOf)};
    bindOutboxText(use.stmt, 1, entityId);
    const int rc = sqlite3_step(use.stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(QStringLiteral("reading the version of %1").arg(entityId));
    return rc == SQLITE_ROW ? sqlite3_column_int64(use.stmt, 0) : 0;
}

bool OutboxFile::changedElsewhere()
{
    OutboxStatementUse use{statement(kOutboxDataVersion)};
    if (sqlite3_step(use.stmt) != SQLITE_ROW)
        fail(QStringLiteral("reading the data version"));
    const qint64 version = sqlite3_column_int64(use.stmt, 0);
    const bool changed = _dataVersion != version;
    _dataVersion = version;
    return changed;
}

void OutboxFile::sync()
{
    // In write-ahead mode the log is synced before a checkpoint copies it,
    // and the file after. SQLite fails a checkpoint at once while another
    // runs: the copier's is waited for.
    const auto held = _copier->holdCopies();
    if (sqlite3_wal_checkpoint_v2(_db, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("syncing"));
}

qint64 OutboxFile::count()
{
    OutboxStatementUse use{statement(kOutboxCount)};
    if (sqlite3_step(use.stmt) != SQLITE_ROW)
        fail(QStringLiteral("counting"));
    return sqlite3_column_int64(use.stmt, 0);
}
