#pragma once
// Tells terminals and open screens that a place's order changed.
//
//   Async::unawaited(OrderSyncService::instance().notifyOrderChanged(
//                        order.id, OrderSyncService::kOrderUpdated, placeId),
//                    "order-sync");
//
// Each call writes one console line, hands the event at once to the
// broadcaster (the local server sets it while it runs, to send an
// "order_event" to every connected terminal), and asks for one refresh of
// the order state: the refresh runs once, 300 ms after the last of a burst
// of calls, with every place named during the burst. The order state (its
// providers and per-place drafts) sets the refresh hook; until it does, the
// refresh does nothing. Failures of either hook are reported to the crash
// log, never passed to the caller.

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

class OrderSyncService {
public:
    static inline const QString kOrderCreated = QStringLiteral("order_created");
    static inline const QString kOrderUpdated = QStringLiteral("order_updated");
    static inline const QString kOrderClosed = QStringLiteral("order_closed");
    static inline const QString kOrderDeleted = QStringLiteral("order_deleted");
    static constexpr int kRefreshDelayMs = 300;

    static OrderSyncService& instance();

    QCoro::Task<> notifyOrderChanged(QString orderId, QString event, QString placeId);

    using Broadcaster = std::function<void(const QString& orderId, const QString& event, const QString& placeId)>;
    // Empty: no server runs and nothing is broadcast.
    void setBroadcaster(Broadcaster broadcaster) { _broadcaster = std::move(broadcaster); }

    // Gets the places changed since the last refresh, each once, in the order
    // first named.
    using RefreshHook = std::function<QCoro::Task<>(QStringList placeIds)>;
    void setRefreshHook(RefreshHook hook) { _refresh = std::move(hook); }
    // Tests shorten the wait; negative restores 300 ms.
    void setRefreshDelayMs(int ms) { _delayMs = ms < 0 ? kRefreshDelayMs : ms; }

private:
    OrderSyncService() = default;
    void scheduleRefresh(const QString& placeId);

    Broadcaster _broadcaster;
    RefreshHook _refresh;
    int _delayMs = kRefreshDelayMs;
    quint64 _generation = 0;
    QStringList _pendingPlaces;
    QObject _context;
};
