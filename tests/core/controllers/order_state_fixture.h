#pragma once
// The order store on real files (OrderStoreTest) with a recording screen
// context and its state container: the draft, the order cells and the
// logged-in employee live in `ctx->container`.

#include "../database/orders/order_store_fixture.h"
#include "recording_context.h"

#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "providers/order_set_provider.h"

class OrderStateTest : public OrderStoreTest {
protected:
    void SetUp() override
    {
        OrderStoreTest::SetUp();
        ctx = recordingContext();
        OrderSyncService::instance().setRefreshDelayMs(0);
    }

    void TearDown() override
    {
        settle();
        OrderSyncService::instance().setRefreshHook({});
        OrderSyncService::instance().setRefreshDelayMs(-1);
        ctx.reset();
        OrderStoreTest::TearDown();
    }

    ProviderContainer& container() { return ctx->container; }
    NotifierHandle<OrderSetNotifier> draft() { return container().notifier(orderSetProvider); }

    // Logs `employee` in and loads the permissions of the settings.
    void login(const Employee& employee)
    {
        container().setState(currentEmployeeProvider, employee);
        container().invalidate(canCloseWaiterProvider);
        test::awaitTask(container().future(canCloseWaiterProvider));
    }

    void allowDecrease(bool waiter, bool cashier)
    {
        setSettings([&](AppModel& m) {
            m.canWaiterDecrease = waiter;
            m.canCahierDecrease = cashier;
        });
        container().invalidate(canCloseWaiterProvider);
        test::awaitTask(container().future(canCloseWaiterProvider));
    }

    // "name×amount@place" of every draft line, in draft order.
    QStringList draftLines()
    {
        QStringList out;
        for (const OrderItem& l : container().read(orderSetProvider))
            out << QStringLiteral("%1x%2@%3%4")
                       .arg(l.product.name, QString::number(l.amount), l.placeId,
                            l.markingCode ? QStringLiteral("#") + *l.markingCode : QString());
        return out;
    }

    static OrderItem marked(const Product& p, const QString& code, const QString& placeId = "t1")
    {
        OrderItem i = line(p, 1, placeId);
        i.markingCode = code;
        return i;
    }

    // Stores the open order of `place` with `lines` as the order controller
    // does, and waits for its follow-ups.
    Order storeOpen(const Place& place, QList<OrderItem> lines)
    {
        Order o = newOrder(place, std::move(lines));
        test::awaitTask(store.setPlaceOrder(o, std::nullopt, place.id));
        settle();
        return o;
    }

    static Employee admin() { return person("a1", "Boss", "admin"); }
    static Employee waiter() { return person("w1", "Wally", "waiter"); }
    static Employee cashier() { return person("c1", "Cora", "kassir"); }

    std::shared_ptr<RecordingContext> ctx;
};
