// A sale ends the one order it sold: an order opened on the place while the
// sale's booking waits (a contended lock, a slow ingredient step) stays
// open; a deletion books its stock and outbox entry with the removal.

#include "order_store_fixture.h"

#include "core/model/order_models/pending_sale.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

using test::awaitTask;

namespace {

class OrderSaleScopeTest : public OrderStoreTest {};

TEST_F(OrderSaleScopeTest, AnOrderOpenedWhileTheSaleIsBookedStaysOpen)
{
    const Product tea = product("tea", "Tea", 5000, 20);
    const Product cake = product("cake", "Cake", 40000, 20);
    storeProducts({tea, cake});
    // The ingredient step waits until the test lets it go on.
    QTimer gate;
    gate.setSingleShot(true);
    bool booking = false;
    OrderDatabase::setIngredientDeduction([&](OrderDatabase::IngredientBooking b) -> QCoro::Task<> {
        booking = true;
        co_await qCoro(&gate, &QTimer::timeout);
        b.done({});
    });

    Order draft = newOrder(table(), {line(tea, 1)});
    draft.status = QStringLiteral("completed");
    OrderDatabase seller;
    QCoro::Task<> sale = seller.closePlaceOrder(draft, QStringLiteral("t1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return booking; }, 5000));

    // Another device opens the table meanwhile.
    Order next = newOrder(table(), {line(cake, 2)});
    awaitTask(OrderDatabase().setPlaceOrder(next, std::nullopt, QStringLiteral("t1"), {.disablePrint = true}));
    gate.start(0);
    awaitTask(std::move(sale));

    const std::optional<Order> open = awaitTask(store.getPlaceOrder(QStringLiteral("t1")));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->id, next.id);
    EXPECT_EQ(open->products.size(), 1);
    int closed = 0;
    for (const OrderIsar& o : allOrders())
        closed += o.closed ? 1 : 0;
    EXPECT_EQ(closed, 1);
}

TEST_F(OrderSaleScopeTest, ADeletionGivesTheStockBackAndRecordsItOnce)
{
    const Product tea = product("tea", "Tea", 5000, 20);
    storeProducts({tea});
    setSettings([](AppModel& m) { m.firstDecrease = true; });
    Order o = newOrder(table(), {line(tea, 3)});
    awaitTask(store.setPlaceOrder(o, std::nullopt, QStringLiteral("t1"), {.disablePrint = true}));
    settle();
    ASSERT_EQ(stockOf("tea"), 17);

    awaitTask(store.deletePlaceOrder(QStringLiteral("t1"), true));
    EXPECT_EQ(stockOf("tea"), 20);
    EXPECT_FALSE(awaitTask(store.getPlaceOrder(QStringLiteral("t1"))));
    int deletions = 0;
    for (const Change& c : outbox())
        deletions += c.entityId == o.id && c.eventType.name() == OrderEvent::ORDER_DELETED.name() ? 1 : 0;
    EXPECT_EQ(deletions, 1);
    // Nothing is left for the next start to book.
    EXPECT_EQ(IsarDatabase::instance().isar().collection<PendingSaleIsar>().count(), 0);
}

} // namespace
