/*
 * Brings the shown state of places in line with the stored orders. refreshPlaces first invalidates
 * the views, then gathers the named places and those in the order set, and reads each place's
 * order through the reader before it applies, clears or skips it. Errors are logged and not passed
 * on; one place's failure leaves the others to run.
 */
#include "core/services/order_views.h"

#include "core/database/order_database.h"
#include "core/utils/async.h"

#include <QDebug>

namespace {

// Returns a reference, so setProcess can replace the pointer; it is null until then.
std::shared_ptr<OrderViews>& processViews()
{
    static std::shared_ptr<OrderViews> views;
    return views;
}

void orderViewsLog(const QString& line)
{
    qInfo().noquote() << line;
}

} // namespace

std::shared_ptr<OrderViews> OrderViews::process()
{
    return processViews();
}

void OrderViews::setProcess(std::shared_ptr<OrderViews> views)
{
    processViews() = std::move(views);
}

OrderViewRefresh::PlaceReader OrderViewRefresh::defaultReader()
{
    return [](QString placeId) -> QCoro::Task<std::optional<Order>> {
        // The store lives in the coroutine's frame and so outlasts the awaited read.
        OrderDatabase store;
        co_return co_await store.getPlaceOrder(placeId);
    };
}

QCoro::Task<> OrderViewRefresh::refreshPlaces(QStringList placeIds, Side side, std::shared_ptr<OrderViews> views,
                                              PlaceReader reader)
{
    const bool till = side == Side::till;
    const QString prefix = till ? QStringLiteral("OrderSync: ") : QStringLiteral("WsClient: ");
    try {
        if (views)
            views->invalidateViews(till);
        // Empty and repeated names drop out and the first order is kept: A, B, A with C in the
        // order set gives A, B, C.
        QStringList places;
        for (const QString& p : placeIds)
            if (!p.isEmpty() && !places.contains(p))
                places << p;
        if (views)
            for (const QString& p : views->orderSetPlaces())
                if (!p.isEmpty() && !places.contains(p))
                    places << p;
        if (till)
            orderViewsLog(prefix + QStringLiteral("refreshing %1 places: ").arg(places.size()) + places.join(QStringLiteral(", ")));

        for (const QString& place : places) {
            std::optional<Order> order;
            try {
                if (views)
                    views->invalidatePlace(place);
                order = co_await reader(place);
            } catch (...) {
                // A failed read is no sign of a deleted order, so the place is left before the
                // clearing below.
                orderViewsLog(prefix + QStringLiteral("fetch error for ") + place + QStringLiteral(": ")
                    + Async::describeCurrentException());
                continue;
            }
            if (!views)
                continue;
            try {
                if (!order) {
                    // No stored order has two meanings: a saved place lost its order and is
                    // cleared, while an unsaved one holds a new order not yet stored, which
                    // clearing would throw away.
                    if (views->isPlaceSaved(place)) {
                        views->clearPlace(place);
                        orderViewsLog(till ? prefix + QStringLiteral("place %1 cleared (order deleted from DB)").arg(place)
                                 : prefix + QStringLiteral("place %1 → cleared (was saved in DB)").arg(place));
                    } else {
                        orderViewsLog(till ? prefix + QStringLiteral("place %1 skipped (unsaved new order)").arg(place)
                                 : prefix + QStringLiteral("place %1 → skipped (unsaved new order)").arg(place));
                    }
                } else {
                    views->applyOrder(place, *order);
                    orderViewsLog(till ? prefix + QStringLiteral("place %1 refreshed → %2 items").arg(place).arg(order->products.size())
                             : prefix + QStringLiteral("place %1 → %2 items").arg(place).arg(order->products.size()));
                }
            } catch (...) {
                orderViewsLog(prefix
                    + (till ? QStringLiteral("orderSet update error for ") : QStringLiteral("update error for "))
                    + place + QStringLiteral(": ") + Async::describeCurrentException());
            }
        }
    } catch (...) {
        // Reached, for example, when invalidating all views or listing the order set's places
        // throws; no place is read then.
        orderViewsLog(prefix + (till ? QStringLiteral("_refreshProviders error: ") : QStringLiteral("refresh error: "))
            + Async::describeCurrentException());
    }
}
