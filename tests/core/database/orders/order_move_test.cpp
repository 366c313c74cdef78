// Moving a place's open order to another place, or swapping two places'
// open orders: one store operation (one transaction) whose failure leaves
// both places as they were. A terminal's move is one request to the main
// till's route (tests/core/server/order_routes_test.cpp).

#include "order_store_fixture.h"

#include "core/database/place_database.h"

#include "support/kept_records.h"

using test::awaitTask;

namespace {

class OrderMoveTest : public OrderStoreTest {
protected:
    void SetUp() override
    {
        OrderStoreTest::SetUp();
        // Orders move only between places the till keeps.
        awaitTask(seedPlaces({a, b}));
    }
    void TearDown() override
    {
        OrderDatabase::setMoveWriteHook({});
        OrderStoreTest::TearDown();
    }

    // "<order id> <line place ids>" of the place's open order, or "-".
    QString openAt(const QString& placeId)
    {
        const std::optional<Order> o = awaitTask(store.getPlaceOrder(placeId));
        if (!o)
            return QStringLiteral("-");
        QStringList places;
        for (const OrderItem& i : o->products)
            places << i.placeId;
        return o->id + QLatin1Char(' ') + o->place.id + QLatin1Char(' ') + places.join(',');
    }

    Order open(const Place& place, const QString& id, const QList<OrderItem>& lines)
    {
        Order o = newOrder(place, lines);
        o.id = id;
        awaitTask(store.setPlaceOrder(o, std::nullopt, place.id, {.disablePrint = true}));
        return o;
    }

    const Product tea = product("tea", "Tea", 5000, 20);
    const Product plov = product("plov", "Plov", 30000, 20);
    const Place a = table("a", "5");
    const Place b = table("b", "Terrace 2");
};

} // namespace

TEST_F(OrderMoveTest, MovesSwapsOrDoesNothing)
{
    setSettings([](AppModel& m) { m.firstDecrease = true; });
    storeProducts({tea, plov});
    const Order first = open(a, "o-a", {line(tea, 2, "a")});
    settle();
    const double teaStock = stockOf("tea");

    // Only the source has an order: it moves with a new key and number.
    OrderDatabase::MoveResult r = awaitTask(store.movePlaceOrders(a, b));
    settle();
    EXPECT_EQ(openAt("a"), "-");
    EXPECT_EQ(openAt("b"), "o-a b b");
    ASSERT_TRUE(r.fromSource);
    EXPECT_FALSE(r.fromTarget);
    EXPECT_NE(r.fromSource->isarId, first.isarId) << "a key is never reused";
    EXPECT_EQ(r.fromSource->orderNumber, QString::number(*r.fromSource->isarId));
    EXPECT_EQ(stockOf("tea"), teaStock) << "nothing was sold or given back";
    EXPECT_TRUE(printing.jobs.isEmpty()) << "no kitchen ticket for a move";

    // Both have one: they swap.
    open(a, "o-new", {line(plov, 1, "a")});
    settle();
    r = awaitTask(store.movePlaceOrders(a, b));
    settle();
    EXPECT_EQ(openAt("a"), "o-a a a");
    EXPECT_EQ(openAt("b"), "o-new b b");
    EXPECT_EQ(allOrders().size(), 2);

    // Onto itself, and between two places without orders: nothing changes.
    const QList<OrderIsar> before = allOrders();
    r = awaitTask(store.movePlaceOrders(a, a));
    EXPECT_FALSE(r.fromSource || r.fromTarget);
    r = awaitTask(store.movePlaceOrders(table("x"), table("y")));
    EXPECT_FALSE(r.fromSource || r.fromTarget);
    EXPECT_EQ(allOrders().size(), before.size());
    EXPECT_EQ(openAt("a"), "o-a a a");
}

TEST_F(OrderMoveTest, AFailureAfterTheFirstWriteLeavesBothPlacesAsTheyWere)
{
    open(a, "o-a", {line(tea, 1, "a")});
    open(b, "o-b", {line(plov, 3, "b")});
    settle();
    OrderDatabase::setMoveWriteHook([] { throw std::runtime_error("disk full"); });

    EXPECT_THROW(awaitTask(store.movePlaceOrders(a, b)), std::runtime_error);
    EXPECT_EQ(openAt("a"), "o-a a a");
    EXPECT_EQ(openAt("b"), "o-b b b");
    EXPECT_EQ(allOrders().size(), 2);
}

TEST_F(OrderMoveTest, AStaleUpdateAfterASwapNeverPutsTwoOpenOrdersOnAPlace)
{
    const Order atA = open(a, "o-a", {line(tea, 1, "a")});
    const Order atB = open(b, "o-b", {line(plov, 1, "b")});
    settle();
    awaitTask(store.movePlaceOrders(a, b));
    settle();
    ASSERT_EQ(openAt("a"), "o-b a a");
    ASSERT_EQ(openAt("b"), "o-a b b");

    // A device that still holds the copy of "o-a" at place a adds a line.
    Order stale = atA;
    stale.products.append(line(plov, 1, "a"));
    stale.expectedUpdatedDate = atA.updatedDate;
    stale.updatedDate = QStringLiteral("2024-05-01T11:00:00.000");
    EXPECT_THROW(awaitTask(store.updatePlaceOrder(stale, std::nullopt, "a")), OrderVersionConflict);
    settle();
    for (const Place& p : {a, b}) {
        int open = 0;
        for (const OrderIsar& o : allOrders())
            open += !o.closed && o.place->id == p.id;
        EXPECT_EQ(open, 1) << p.id.toStdString();
    }
    EXPECT_EQ(openAt("a"), "o-b a a");
    EXPECT_EQ(openAt("b"), "o-a b b");
}
