#pragma once
// The place store: box "places", each top-level place (a hall) under its
// `id`, its child places (tables) nested inside it. A child has no entry of
// its own: it is added, changed and removed by writing its father.
//
// The stored map of a place is its JSON form with every child written in
// full: with its `index` (the order of the tables), its `updatedDate` and
// its own children, so a reload keeps them. (The plain JSON form writes a
// child without these.)
//
// On a terminal `get` reads the main till's list; every write acts on this
// device's own box.

#include "core/database/app_database.h"
#include "core/database/order_database_repository.h"
#include "core/model/place_models/place_model.h"

#include <QList>
#include <QString>

#include <optional>

class PlaceDatabase : public AppDatabase, public OrderDatabaseRepository {
public:
    static inline const QString kBoxName = QStringLiteral("places");

    explicit PlaceDatabase(QString boxName = kBoxName, ApiBase api = ApiBase(),
                           OfflineQueueService* offlineQueue = nullptr);

    // "/api/v2/places"
    QString endpoint() const { return QStringLiteral("/api/v2/") + _boxName; }

    // Terminal: the main till's list (empty without an answer); otherwise
    // every stored top-level place, with its children, in key order.
    QCoro::Task<QList<Place>> get();
    // A top-level place; none when not stored or unreadable (a child is
    // never found).
    QCoro::Task<std::optional<Place>> getOne(QString id);

    // Gives the place a new id and `updatedDate` now. Without a father it
    // is stored and PLACE_CREATED recorded; with one it is appended to the
    // father's children and the father saved with update (PLACE_UPDATED of
    // the father). Gives the new place.
    QCoro::Task<Place> set(Place place);
    // Stamps `updatedDate`, stores the place under `id`, records
    // PLACE_UPDATED. Only a top-level place kept under `id` is saved: any
    // other is refused ("placeUnknown"), as a new one comes through set.
    // The tables it carries are its kept ones (taking from
    // the copy only what their editor changes) or new ones that bring no
    // tables and are no place kept elsewhere; otherwise refused
    // (SaleRefused in the till's words), nothing stored. A kept table the
    // copy lacks stays, after the carried ones: only delete_ removes one.
    QCoro::Task<Place> update(Place place, QString id);
    // When a top-level place is stored under `id`: records PLACE_DELETED and
    // removes it (its children go with it). With a father: removes the
    // child `id` from the father as stored and records PLACE_UPDATED of the
    // father (nothing when the father is not kept or lacks that child).
    QCoro::Task<> delete_(QString id, std::optional<Place> father = std::nullopt);
    // A new order of the list, in one write: each top-level place the till
    // keeps takes the copy's `index` and nothing else; a copy of a place it
    // does not keep is left out. Records nothing and leaves `updatedDate`
    // alone.
    QCoro::Task<> updateIndexes(QList<Place> places);
    // Empties the box; records nothing.
    QCoro::Task<> clear();

    // The stored map of a place (see above).
    static Json toStored(const Place& place);
};
