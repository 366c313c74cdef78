/*
 * Hands an order change to the broadcaster at once and merges the refreshes of a burst into one,
 * by a counter that each new call raises to outdate the timers before it.
 */
#include "core/services/order_sync_service.h"

#include "core/utils/async.h"
#include "core/utils/timers.h"

#include <QDebug>

OrderSyncService& OrderSyncService::instance()
{
    static OrderSyncService holder;
    return holder;
}

QCoro::Task<> OrderSyncService::notifyOrderChanged(QString orderId, QString event, QString placeId)
{
    qInfo().noquote() << QStringLiteral("OrderSync: notifyOrderChanged type=%1 entity=%2 place=%3").arg(event, orderId, placeId);
    if (_broadcaster) {
        // Caught here so that a failing broadcast still leads to the refresh.
        try {
            _broadcaster(orderId, event, placeId);
        } catch (...) {
            Async::reportError(QStringLiteral("order-sync"), Async::describeCurrentException());
        }
    }
    scheduleRefresh(placeId);
    co_return;
}

void OrderSyncService::scheduleRefresh(const QString& placeId)
{
    if (!placeId.isEmpty() && !_pendingPlaces.contains(placeId))
        _pendingPlaces.append(placeId);
    const quint64 generation = ++_generation;
    Timers::singleShot(_delayMs, &_context, [this, generation] {
        // Three quick first calls leave timers numbered 1, 2 and 3; the first two find 3 and
        // return.
        if (generation != _generation)
            return; // a later call restarted the wait
        QStringList places = std::exchange(_pendingPlaces, {});
        if (_refresh)
            Async::unawaited(_refresh(std::move(places)), QStringLiteral("order-sync"));
    });
}
