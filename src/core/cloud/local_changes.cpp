#include "core/cloud/local_changes.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "core/utils/async.h"
#include "core/utils/uuid.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <algorithm>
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

// The box key of a record's entry; a record whose key would not fit a box
// key keeps its entries under their change ids.
BoxKey outboxRecordKey(const Change& change)
{
    const QString key = entityName(change.entityType) + QLatin1Char('/') + change.entityId;
    if (key.toUtf8().size() > 255)
        return BoxKey(change.id);
    return BoxKey(key);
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
    for (const EntityEvent* e : allEvents()) {
        if (e->name() == name)
            return *e;
    }
    return Unknown::UNKNOWN;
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
    co_return co_await increment(kEntityVersionBox, entityId);
}

QCoro::Task<qint64> ChangeVersionsDB::getEventSeq()
{
    co_return co_await increment(kEventSeqBox, kValueKey);
}

QCoro::Task<QList<std::pair<qint64, qint64>>> ChangeVersionsDB::takeNumbers(QList<QString> entityIds,
                                                                            QList<bool> newSeq)
{
    QList<std::pair<qint64, qint64>> numbers;
    if (entityIds.isEmpty())
        co_return numbers;
    std::shared_ptr<KeyValueBox> versionBox = co_await AppDatabase::openBox(kEntityVersionBox);
    std::shared_ptr<KeyValueBox> seqBox = co_await AppDatabase::openBox(kEventSeqBox);
    const BoxValue lastSeq = seqBox->get(kValueKey);
    qint64 seq = lastSeq.isNull() ? 0 : lastSeq.toInt();
    // The last version of each id, and the ids in the order first met.
    QHash<QString, qint64> versions;
    QList<QString> touched;
    numbers.reserve(entityIds.size());
    for (qsizetype i = 0; i < entityIds.size(); ++i) {
        const QString& id = entityIds[i];
        auto found = versions.find(id);
        if (found == versions.end()) {
            const BoxValue stored = versionBox->get(id);
            found = versions.insert(id, stored.isNull() ? 0 : stored.toInt());
            touched.append(id);
        }
        const bool takesSeq = i >= newSeq.size() || newSeq[i];
        numbers.append({++*found, takesSeq ? ++seq : 0});
    }
    QList<std::pair<BoxKey, BoxValue>> versionEntries;
    versionEntries.reserve(touched.size());
    for (const QString& id : touched)
        versionEntries.append({BoxKey(id), BoxValue(versions.value(id))});
    co_await versionBox->putAll(std::move(versionEntries));
    co_await seqBox->put(kValueKey, BoxValue(seq));
    co_return numbers;
}

QCoro::Task<> ChangeVersionsDB::flush()
{
    for (const QString& name : {kEntityVersionBox, kEventSeqBox}) {
        std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(name);
        co_await box->flush();
    }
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

QCoro::Task<> LocalChanges::saveChange(Entity entity, EntityEvent event, QString entityId,
                                       std::optional<QString> imagePath)
{
    QList<ChangeRequest> one;
    ChangeRequest request{entity, event, entityId, imagePath};
    one.append(request);
    co_await saveChanges(std::move(one));
}

QCoro::Task<> LocalChanges::saveChanges(QList<ChangeRequest> requests)
{
    if (requests.isEmpty())
        co_return;
    QList<Change> changes;
    QList<BoxKey> keys;
    changes.reserve(requests.size());
    keys.reserve(requests.size());
    for (const ChangeRequest& r : requests) {
        Change change;
        change.id = r.changeId && !r.changeId->isEmpty() ? *r.changeId : Uuid::v8();
        change.deviceTimestamp = DateTime::now();
        change.entityType = r.entity;
        change.eventType = r.event;
        change.entityId = r.entityId;
        change.imagePath = r.imagePath;
        keys.append(outboxRecordKey(change));
        changes.append(std::move(change));
    }
    // The entry of each record as this call leaves it, and the records in
    // the order first met.
    QHash<BoxKey, Change> entryOf;
    QList<BoxKey> written;
    std::shared_ptr<KeyValueBox> box;
    {
        // Two calls in flight never share a version or a sequence number.
        auto lock = co_await _counterLock.lock();
        box = co_await AppDatabase::openBox(kBoxName);
        if (_recoveredBox.lock() != box) {
            co_await recoverCounters(*box);
            _recoveredBox = box;
            // What the outbox held before this opening may have been sent.
            std::shared_ptr<KeyValueBox> seqBox = co_await AppDatabase::openBox(ChangeVersionsDB::kEventSeqBox);
            const BoxValue seq = seqBox->get(ChangeVersionsDB::kValueKey);
            _handedOutUpTo = seq.isNull() ? 0 : seq.toInt();
        }
        // A change takes the place and the sequence number of its record's
        // entry when that entry was not handed out yet (one written earlier
        // in this call never was); otherwise it takes a new number.
        QList<bool> newSeq;
        newSeq.reserve(changes.size());
        QHash<BoxKey, Change> pendingOf;
        QSet<BoxKey> met;
        for (qsizetype i = 0; i < changes.size(); ++i) {
            const BoxKey& key = keys[i];
            bool replaces = met.contains(key);
            if (!replaces) {
                met.insert(key);
                written.append(key);
                if (key.toString() != changes[i].id && box->containsKey(key)) {
                    try {
                        Change pending = Change::fromJson(box->getJson(key));
                        if (pending.eventSeq > _handedOutUpTo) {
                            pendingOf.insert(key, std::move(pending));
                            replaces = true;
                        }
                    } catch (const std::exception&) {
                        // An unreadable entry is replaced by this change.
                    }
                }
            }
            newSeq.append(!replaces);
        }
        QList<QString> ids;
        ids.reserve(changes.size());
        for (const Change& change : changes)
            ids.append(change.entityId);
        const QList<std::pair<qint64, qint64>> numbers =
            co_await _versions.takeNumbers(std::move(ids), newSeq);
        for (qsizetype i = 0; i < changes.size(); ++i) {
            Change change = changes[i];
            change.entityVersion = numbers[i].first;
            if (newSeq[i]) {
                change.eventSeq = numbers[i].second;
            } else {
                const Change previous = entryOf.contains(keys[i]) ? entryOf.value(keys[i]) : pendingOf.value(keys[i]);
                change.eventSeq = previous.eventSeq;
                // A creation not sent yet stays a creation until a deletion.
                if (previous.eventType.order() == 0 && change.eventType.order() == 1)
                    change.eventType = previous.eventType;
                if (!change.imagePath)
                    change.imagePath = previous.imagePath;
            }
            entryOf.insert(keys[i], std::move(change));
        }
        // Not flushed here: getChanges flushes the counters before any
        // number leaves the till, and after a power cut the numbers of the
        // entries that survived are not given again (recoverCounters).
        _countersDirty = true;
    }
    QList<std::pair<BoxKey, Json>> entries;
    entries.reserve(written.size());
    for (const BoxKey& key : written)
        entries.append({key, entryOf.value(key).toJson()});
    co_await box->putAllJson(std::move(entries));
    for (const ChangeRequest& r : requests)
        qInfo().noquote() << "Saved change for: " + entityName(r.entity) + ", event: " + r.event.name();
}

QCoro::Task<QList<Change>> LocalChanges::getChanges()
{
    std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(kBoxName);
    QList<Change> changes;
    QHash<QString, QString> keyOfId;
    for (const BoxKey& key : box->keys()) {
        try {
            changes.append(Change::fromJson(box->getJson(key)));
            keyOfId.insert(changes.last().id, key.toString());
        } catch (const std::exception& e) {
            // One unreadable entry must not hold back every other change:
            // it is reported and passed over, and stays in the box.
            Async::reportError(QStringLiteral("LocalChanges"),
                               QStringLiteral("Unreadable outbox entry %1: %2")
                                   .arg(key.toString(), QString::fromUtf8(e.what())));
        }
    }
    // The batch is cut by sequence number, so that no change leaves before
    // one recorded earlier (a record's update before its creation).
    std::sort(changes.begin(), changes.end(),
              [](const Change& a, const Change& b) { return a.eventSeq < b.eventSeq; });
    if (changes.size() > kBatchLimit)
        changes.resize(kBatchLimit);
    // These may be sent now: a later change of their records takes a new
    // sequence number, and their deletion finds them under their records.
    _handedOutKeys.clear();
    for (const Change& change : changes) {
        _handedOutUpTo = std::max(_handedOutUpTo, change.eventSeq);
        _handedOutKeys.insert(change.id, keyOfId.value(change.id));
    }
    // Every number handed out so far reaches the device before any of these
    // entries can leave the till: after a power cut no number the cloud has
    // seen is given again.
    if (_countersDirty) {
        _countersDirty = false;
        try {
            co_await _versions.flush();
        } catch (...) {
            _countersDirty = true;
            throw;
        }
    }
    co_return sortForSending(std::move(changes));
}

QCoro::Task<> LocalChanges::recoverCounters(KeyValueBox& box)
{
    // Numbers of entries the outbox still holds: after a power cut the
    // counters' last frames may be lost while entries numbered with them
    // were kept.
    qint64 maxSeq = 0;
    QHash<QString, qint64> maxVersions;
    for (const BoxKey& key : box.keys()) {
        try {
            const Change change = Change::fromJson(box.getJson(key));
            maxSeq = std::max(maxSeq, change.eventSeq);
            qint64& version = maxVersions[change.entityId];
            version = std::max(version, change.entityVersion);
        } catch (const std::exception&) {
            // Reported where the entries are read for sending.
        }
    }
    std::shared_ptr<KeyValueBox> versionBox = co_await AppDatabase::openBox(ChangeVersionsDB::kEntityVersionBox);
    QList<std::pair<BoxKey, BoxValue>> raised;
    for (auto it = maxVersions.cbegin(); it != maxVersions.cend(); ++it) {
        const BoxValue stored = versionBox->get(it.key());
        if ((stored.isNull() ? 0 : stored.toInt()) < it.value())
            raised.append({BoxKey(it.key()), BoxValue(it.value())});
    }
    if (!raised.isEmpty())
        co_await versionBox->putAll(std::move(raised));
    std::shared_ptr<KeyValueBox> seqBox = co_await AppDatabase::openBox(ChangeVersionsDB::kEventSeqBox);
    const BoxValue storedSeq = seqBox->get(ChangeVersionsDB::kValueKey);
    if ((storedSeq.isNull() ? 0 : storedSeq.toInt()) < maxSeq)
        co_await seqBox->put(ChangeVersionsDB::kValueKey, BoxValue(maxSeq));
}

QList<Change> LocalChanges::sortForSending(QList<Change> changes)
{
    QList<Change> scratch = changes;
    mergeSort(changes, scratch, 0, changes.size());
    return changes;
}

QCoro::Task<> LocalChanges::deleteChange(QString changeId)
{
    std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(kBoxName);
    // An entry stored under its own id (written before entries were kept
    // per record, or a record key too long for a box key).
    if (box->containsKey(changeId)) {
        co_await box->deleteKey(changeId);
        co_return;
    }
    QString key = _handedOutKeys.take(changeId);
    if (key.isEmpty()) {
        for (const BoxKey& candidate : box->keys()) {
            const Json stored = box->getJson(candidate);
            if (stored.is_object() && json::stringOr(stored, "id") == changeId) {
                key = candidate.toString();
                break;
            }
        }
    }
    if (key.isEmpty() || !box->containsKey(key))
        co_return;
    // Only that change: a later change of the record that replaced it stays.
    const Json stored = box->getJson(key);
    if (stored.is_object() && json::stringOr(stored, "id") == changeId)
        co_await box->deleteKey(key);
}

QCoro::Task<QList<qint64>> LocalChanges::requeueBySeq(QList<qint64> seqs)
{
    if (seqs.isEmpty())
        co_return QList<qint64>();
    std::set<qint64> missing(seqs.begin(), seqs.end());
    std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(kBoxName);
    for (const BoxKey& key : box->keys()) {
        qint64 seq = 0;
        try {
            seq = Change::fromJson(box->getJson(key)).eventSeq;
        } catch (const std::exception&) {
            continue;
        }
        if (missing.erase(seq) > 0)
            qInfo().noquote() << QStringLiteral("Gap event still in outbox, will retry: seq=%1").arg(seq);
    }
    QList<qint64> lost(missing.begin(), missing.end());
    if (!lost.isEmpty()) {
        QStringList numbers;
        for (qint64 n : lost)
            numbers << QString::number(n);
        qInfo().noquote() << "Gap events lost (not in outbox): " + numbers.join(QStringLiteral(", "));
    }
    co_return lost;
}
