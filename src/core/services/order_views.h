#pragma once
// What the order state shows of open orders, as far as a refresh after a
// change made elsewhere needs it: the cached order views to invalidate and
// the order set (the lines being taken per place). The order state installs
// its implementation at start-up; until it does, a refresh only re-reads.
//
// refreshPlaces is the one refresh of both ends: on the till after its own
// order changes (log prefix "OrderSync: "), on a terminal after events of
// its till ("WsClient: "). It invalidates the views, re-reads the open
// order of each named place and of each place in the order set, and brings
// the order set in line with what it read.

#include "core/model/order_models/order_model.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class OrderViews {
public:
    virtual ~OrderViews() = default;
    // Marks the order views stale: every place's orders, the employee,
    // today's and day lists, counts, products; on the till also the day
    // statistics, payments and ingredient views.
    virtual void invalidateViews(bool tillSide) = 0;
    // Marks the cached open order of one place stale.
    virtual void invalidatePlace(const QString& placeId) = 0;
    // Every distinct place id of the lines in the order set.
    virtual QStringList orderSetPlaces() const = 0;
    // The order set holds lines of a saved order of this place.
    virtual bool isPlaceSaved(const QString& placeId) const = 0;
    // Drops the place's lines from the order set.
    virtual void clearPlace(const QString& placeId) = 0;
    // Replaces the place's lines with the order's and makes them the place's
    // saved baseline.
    virtual void applyOrder(const QString& placeId, const Order& order) = 0;

    // The process's views; none until the order state installs them. A
    // refresh under way keeps the views it started with alive, so a new
    // install never pulls them from under it.
    static std::shared_ptr<OrderViews> process();
    static void setProcess(std::shared_ptr<OrderViews> views);
};

namespace OrderViewRefresh {

enum class Side { till, terminal };

// Reads a place's open order (on a terminal: from the main till).
using PlaceReader = std::function<QCoro::Task<std::optional<Order>>(QString placeId)>;
// OrderDatabase::getPlaceOrder.
PlaceReader defaultReader();

// The refresh described above; never throws (errors are logged).
QCoro::Task<> refreshPlaces(QStringList placeIds, Side side, std::shared_ptr<OrderViews> views, PlaceReader reader);

} // namespace OrderViewRefresh
