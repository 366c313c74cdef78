// The order change notification: broadcast at once, one refresh 300 ms
// after the last call of a burst with every place named in it.

#include "core/services/order_sync_service.h"

#include "support/await_task.h"
#include "support/manual_timers.h"

#include <gtest/gtest.h>

using test::awaitTask;

TEST(OrderSyncServiceTest, BroadcastsEachChangeAndRefreshesOnceAfterABurst)
{
    ManualTimers timers;
    OrderSyncService& sync = OrderSyncService::instance();
    QStringList broadcast;
    QList<QStringList> refreshed;
    sync.setBroadcaster([&](const QString& id, const QString& event, const QString& place) {
        broadcast << event + " " + id + " " + place;
    });
    sync.setRefreshHook([&](QStringList places) -> QCoro::Task<> {
        refreshed << places;
        co_return;
    });

    // Places left waiting by earlier writes in this process go first.
    awaitTask(sync.notifyOrderChanged("o0", OrderSyncService::kOrderUpdated, QString()));
    timers.advance(300);
    refreshed.clear();
    broadcast.clear();

    awaitTask(sync.notifyOrderChanged("o1", OrderSyncService::kOrderCreated, "t1"));
    timers.advance(200);
    awaitTask(sync.notifyOrderChanged("o2", OrderSyncService::kOrderUpdated, "t2"));
    awaitTask(sync.notifyOrderChanged("o1", OrderSyncService::kOrderClosed, "t1"));
    EXPECT_EQ(broadcast, (QStringList{"order_created o1 t1", "order_updated o2 t2", "order_closed o1 t1"}));
    timers.advance(299);
    EXPECT_TRUE(refreshed.isEmpty());
    timers.advance(1);
    EXPECT_EQ(refreshed, (QList<QStringList>{{"t1", "t2"}}));

    // Without hooks nothing happens and nothing fails.
    sync.setBroadcaster({});
    sync.setRefreshHook({});
    awaitTask(sync.notifyOrderChanged("o3", OrderSyncService::kOrderDeleted, "t3"));
    timers.advance(300);
    EXPECT_EQ(refreshed.size(), 1);
}
