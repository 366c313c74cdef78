#include "core/database/place_database.h"

#include "core/database/record_request_check.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/key_value_box.h"
#include "core/database/record_write.h"
#include "core/database/remote_list.h"
#include "core/utils/date_time.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <functional>

namespace {

void collectIds(const Place& place, QSet<QString>& ids)
{
    ids.insert(place.id);
    for (const Place& child : place.children.value_or(QList<Place>()))
        collectIds(child, ids);
}

// The ids of every place the store keeps: each top-level place and all the
// places nested in it.
QSet<QString> keptIds(const KeyValueBox& b)
{
    QSet<QString> ids;
    for (const Json& e : b.jsonValues()) {
        try {
            collectIds(Place::fromJson(e), ids);
        } catch (const std::exception&) {
        }
    }
    return ids;
}

// The top-level place stored under `id`; none when not stored or
// unreadable.
std::optional<Place> storedPlace(const KeyValueBox& b, const QString& id)
{
    const Json stored = b.getJson(id);
    if (!stored.is_object())
        return std::nullopt;
    try {
        return Place::fromJson(stored);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The tables a hall's write carries, as the till takes them: each is one of
// the hall's kept tables (`kept`, by id) or a new one. A new table brings no
// tables of its own and is no place the till keeps anywhere else
// (`elsewhere`); its figures passed the editor's checks with the hall's. A
// kept table takes from the caller only what its editor changes (name,
// charges, codes, colour, printers, order): its picture and its own tables
// stay as stored. Each hangs under `hall`, never under a copy sent along.
QList<Place> takeCarriedTables(QList<Place> children, const Place& hall, const QHash<QString, Place>& kept,
                               const QSet<QString>& elsewhere, const std::function<QString()>& newId)
{
    QSet<QString> seen;
    auto father = std::make_shared<Place>(hall);
    father->children.reset();
    for (Place& child : children) {
        if (child.id.isEmpty())
            child.id = newId();
        if (seen.contains(child.id) || child.id == hall.id)
            RecordRequestCheck::refuse("placeChildElsewhere");
        seen.insert(child.id);
        if (const auto it = kept.constFind(child.id); it != kept.constEnd()) {
            child.image = it->image;
            child.children = it->children;
        } else {
            if (elsewhere.contains(child.id))
                RecordRequestCheck::refuse("placeChildElsewhere");
            if (child.children && !child.children->isEmpty())
                RecordRequestCheck::refuse("placeChildUnknown");
        }
        if (child.father)
            child.father = father;
    }
    return children;
}

} // namespace

PlaceDatabase::PlaceDatabase(QString boxName, ApiBase api, OfflineQueueService* offlineQueue)
    : AppDatabase(std::move(boxName)), OrderDatabaseRepository(std::move(api), offlineQueue)
{
}

Json PlaceDatabase::toStored(const Place& place)
{
    Json j = place.toJson();
    // Children are values, never shared, so this ends at the leaves.
    Json children = Json::array();
    if (place.children) {
        for (const Place& child : *place.children)
            children.push_back(toStored(child));
    }
    j["children"] = std::move(children);
    return j;
}

QCoro::Task<QList<Place>> PlaceDatabase::get()
{
    QList<Place> out;
    const std::optional<QString> host = co_await connectionStatus();
    if (host) {
        const QList<Json> list = co_await fetchRemoteList(*this, QStringLiteral("places"));
        for (const Json& e : list)
            out.append(Place::fromJson(e));
        co_return out;
    }
    const std::shared_ptr<KeyValueBox> b = co_await box();
    for (const Json& e : b->jsonValues())
        out.append(Place::fromJson(e));
    co_return out;
}

QCoro::Task<std::optional<Place>> PlaceDatabase::getOne(QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    const Json value = b->getJson(id);
    if (value.is_null())
        co_return std::nullopt;
    try {
        co_return Place::fromJson(value);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<Place> PlaceDatabase::set(Place place)
{
    RecordRequestCheck::checkPlace(place);
    place.id = generateID();
    // A new hall may bring its tables, made in the same save (checked with
    // it above): all of them new, and a table brings none.
    if (place.children && !place.children->isEmpty()) {
        if (place.father)
            RecordRequestCheck::refuse("placeChildUnknown");
        const std::shared_ptr<KeyValueBox> b = co_await box();
        place.children = takeCarriedTables(*place.children, place, {}, keptIds(*b), [this] { return generateID(); });
    }
    place.updatedDate = DateTime::now().toIso8601();
    if (!place.father) {
        const std::shared_ptr<KeyValueBox> b = co_await box();
        ChangeRequest change{Entity::PLACE, PlaceEvent::PLACE_CREATED, place.id};
        co_await RecordWrite::put(b, place.id, toStored(place), std::move(change));
        co_return place;
    }
    // The new child joins the father as stored now, not the copy the caller
    // read: that copy may be older than a table another device added since.
    // Read and written with no wait in between, so two additions at once
    // both stay. The new child keeps its link to the father it was given,
    // and the father's children never point back at themselves.
    const std::shared_ptr<KeyValueBox> b = co_await box();
    const QString fatherId = place.father->id;
    // The father as the till keeps it; a copy of one it does not keep (or
    // cannot read) is never stored, nor are its charges lent to the table.
    std::optional<Place> kept;
    if (const Json stored = b->getJson(fatherId); stored.is_object()) {
        try {
            kept = Place::fromJson(stored);
        } catch (const std::exception&) {
        }
    }
    if (!kept)
        RecordRequestCheck::refuse("placeFatherUnknown");
    Place father = std::move(*kept);
    place.father = std::make_shared<Place>(father);
    place.father->children.reset();
    QList<Place> children = father.children.value_or(QList<Place>());
    children.append(place);
    father.children = std::move(children);
    father.updatedDate = DateTime::now().toIso8601();
    ChangeRequest change{Entity::PLACE, PlaceEvent::PLACE_UPDATED, fatherId};
    co_await RecordWrite::put(b, fatherId, toStored(father), std::move(change));
    co_return place;
}

QCoro::Task<Place> PlaceDatabase::update(Place place, QString id)
{
    RecordRequestCheck::checkPlace(place);
    const std::shared_ptr<KeyValueBox> b = co_await box();
    // Only a hall the till keeps is saved: a new one comes through set,
    // and a copy of one it does not keep (or of a table) is never stored.
    const std::optional<Place> stored = storedPlace(*b, id);
    if (!stored)
        RecordRequestCheck::refuse("placeUnknown");
    // The tables it carries are its kept ones or new ones, taken as their
    // editor would give them; a kept table the copy lacks (added since it
    // was read) stays after them: leaving a table out never removes it.
    // Read and written with no wait in between.
    const QList<Place> keptTables = stored->children.value_or(QList<Place>());
    QList<Place> tables;
    if (place.children && !place.children->isEmpty()) {
        QHash<QString, Place> kept;
        for (const Place& child : keptTables)
            kept.insert(child.id, child);
        Place hall = place;
        hall.id = id;
        tables = takeCarriedTables(*place.children, hall, kept, keptIds(*b), [this] { return generateID(); });
    }
    QSet<QString> carried;
    for (const Place& child : tables)
        carried.insert(child.id);
    for (const Place& child : keptTables) {
        if (!carried.contains(child.id))
            tables.append(child);
    }
    if (place.children || !tables.isEmpty())
        place.children = std::move(tables);
    place.updatedDate = DateTime::now().toIso8601();
    // Awaited: a failed disk write must not look like a saved change.
    ChangeRequest change{Entity::PLACE, PlaceEvent::PLACE_UPDATED, id};
    co_await RecordWrite::put(b, id, toStored(place), std::move(change));
    co_return place;
}

QCoro::Task<> PlaceDatabase::delete_(QString id, std::optional<Place> father)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    if (b->containsKey(id)) {
        ChangeRequest change{Entity::PLACE, PlaceEvent::PLACE_DELETED, id};
        co_await RecordWrite::remove(b, id, std::move(change));
    }
    if (!father)
        co_return;
    // Taken out of the father as stored now: the caller's copy may lack the
    // tables added since it was read. A father the till does not keep has
    // no table to remove, and the caller's copy of it is never stored.
    const std::optional<Place> kept = storedPlace(*b, father->id);
    if (!kept)
        co_return;
    Place hall = *kept;
    QList<Place> tables = hall.children.value_or(QList<Place>());
    const qsizetype before = tables.size();
    tables.removeIf([&](const Place& child) { return child.id == id; });
    if (tables.size() == before)
        co_return;
    hall.children = std::move(tables);
    hall.updatedDate = DateTime::now().toIso8601();
    // Awaited: the caller learns whether the father was saved.
    ChangeRequest change{Entity::PLACE, PlaceEvent::PLACE_UPDATED, hall.id};
    co_await RecordWrite::put(b, hall.id, toStored(hall), std::move(change));
    qDebug().noquote() << "deleted";
}

QCoro::Task<> PlaceDatabase::updateIndexes(QList<Place> places)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    // Only the order moves: each place as stored with the copy's index. A
    // copy of a place the till does not keep (or not at the top) is left
    // out, never stored. Read and written with no wait in between.
    QList<std::pair<BoxKey, Json>> entries;
    entries.reserve(places.size());
    for (const Place& p : places) {
        std::optional<Place> kept = storedPlace(*b, p.id);
        if (!kept)
            continue;
        kept->index = p.index;
        entries.append({BoxKey(p.id), toStored(*kept)});
    }
    if (entries.isEmpty())
        co_return;
    co_await b->putAllJson(std::move(entries));
}

QCoro::Task<> PlaceDatabase::clear()
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->clear();
}
