// The open order of a place as JSON text: the same bytes as the order's own
// JSON, kept between reads and never older than the last write.

#include "order_store_fixture.h"

#include "core/database/isar_converters.h"

#include "support/manual_timers.h"

using test::awaitTask;

TEST_F(OrderStoreTest, OpenOrderTextIsTheOrdersOwnJsonAfterEveryWrite)
{
    ManualClock clock;
    Product undated = product("cake", "Cake", 20000);
    undated.cratedDate.reset();
    undated.updatedDate.reset();
    Order order = newOrder(table(), {line(product("tea", "Tea", 5000), 1), line(undated, 2)});
    awaitTask(store.setPlaceOrder(order, std::nullopt, "t1"));
    settle();

    auto fresh = [&](const QString& place) -> std::optional<QByteArray> {
        const std::optional<Order> o = awaitTask(store.getPlaceOrder(place));
        if (!o)
            return std::nullopt;
        return json::dump(o->toJson());
    };
    auto text = [&](const QString& place) { return awaitTask(OrderDatabase().getPlaceOrderJson(place)); };
    auto same = [&](const char* step) {
        const std::optional<QByteArray> expected = fresh("t1");
        EXPECT_EQ(text("t1"), expected) << step;
        // Once more, from what was kept.
        EXPECT_EQ(text("t1"), expected) << step;
    };

    same("opened");
    // The dates the stored product lacks are written as now, at each read.
    clock.advanceMs(1500);
    same("later");
    EXPECT_TRUE(text("t1")->contains('"' + DateTime::now().toIso8601().toUtf8() + '"'));
    EXPECT_EQ(text("t2"), std::nullopt);

    order.expectedUpdatedDate = order.updatedDate;
    order.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    order.products.append(line(product("juice", "Juice", 9000), 3));
    awaitTask(store.updatePlaceOrder(order, std::nullopt, "t1"));
    settle();
    same("updated by the store");
    ASSERT_NE(text("t1")->indexOf("Juice"), -1);

    // A write that bypasses the store's operations.
    auto& isar = IsarDatabase::instance().isar();
    OrderIsar stored = *store.getPlaceOrderIsar("t1");
    stored.note = QStringLiteral("by the window");
    isar.writeTxn([&] { isar.collection<OrderIsar>().put(stored); });
    same("written directly");
    ASSERT_NE(text("t1")->indexOf("by the window"), -1);

    // A place read while it had no order, then opened.
    Order second = newOrder(table("t2", "Table 2"), {line(undated, 1, "t2")});
    awaitTask(store.setPlaceOrder(second, std::nullopt, "t2"));
    settle();
    EXPECT_EQ(text("t2"), fresh("t2"));
    ASSERT_TRUE(text("t2"));

    awaitTask(store.closeOrder("t1"));
    settle();
    EXPECT_EQ(text("t1"), std::nullopt);
    awaitTask(store.deletePlaceOrder("t2"));
    settle();
    EXPECT_EQ(text("t2"), std::nullopt);
}
