// The close hold on the main till's server: while a close of a place waits
// for its fiscal receipt, no other device puts, changes, moves or deletes an
// order on that place, and a close sells only what its closer saw (the
// version it names, at the place it names). The other device is a real
// terminal's order store over loopback, or an older client's plain request.

#include "order_route_fixture.h"

class CloseHoldTest : public OrderRouteTest {};

// A draft sold on an empty table: while its receipt is being registered, no
// order appears on the table for that sale to take, from any route.
TEST_F(CloseHoldTest, ADraftsCloseHoldsTheEmptyPlaceAgainstEveryWrite)
{
    open(t2, {OS::line(tea, 1, "t2")});
    Order draft = orderAt(t1, {OS::line(tea, 1)});
    draft.status = QStringLiteral("completed");
    draft.price = 5000;
    QNetworkReply* close = startClose("/api/v2/order-close/t1", draft.toJson());
    ASSERT_TRUE(QTest::qWaitFor([this] { return waiting; }, 5000));

    Order waitersOrder = orderAt(t1, {OS::line(cake, 1)});
    EXPECT_EQ(outcome(terminal->setPlaceOrder(waitersOrder, std::nullopt, "t1")), 409) << "open";
    EXPECT_EQ(outcome(moveVoid(t2, t1)), 409) << "move onto it";
    const Json firstVersionOpen{{"placeId", "t1"}, {"items", Json::array({Json{{"productId", "cake"}, {"amount", 1}}})}};
    EXPECT_EQ(send("POST", "/api/v1/orders", firstVersionOpen, "1234").status, 409) << "first-version open";
    EXPECT_EQ(linesAt("t1"), "-");

    gate.start(0);
    EXPECT_EQ(finish(close), 200);
    // The draft alone was sold; the terrace's order stayed where it was.
    EXPECT_EQ(sales(), QStringList({"t1 5000"}));
    EXPECT_EQ(linesAt("t1"), "-");
    EXPECT_EQ(linesAt("t2"), "Teax1");
}

// An open order being closed: nothing changes it, moves it, moves another
// onto it, deletes it or closes it a second way until the sale is stored.
TEST_F(CloseHoldTest, AnOrdersCloseHoldsItAgainstEveryWrite)
{
    // The waiter may take lines out: only the close's hold refuses.
    saveSettings([](AppModel& m) { m.canWaiterDecrease = true; });
    Order read = open(t1, {OS::line(tea, 1)});
    open(t2, {OS::line(cake, 1, "t2")});
    Order closing = read;
    closing.expectedUpdatedDate = read.updatedDate;
    closing.status = QStringLiteral("completed");
    QNetworkReply* close = startClose("/api/v2/order-close/t1", closing.toJson());
    ASSERT_TRUE(QTest::qWaitFor([this] { return waiting; }, 5000));

    Order added = read;
    added.expectedUpdatedDate = read.updatedDate;
    added.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    added.products.append(OS::line(cake, 1));
    EXPECT_EQ(outcome(terminal->updatePlaceOrder(added, std::nullopt, "t1")), 409) << "update";
    EXPECT_EQ(outcome(terminal->deletePlaceOrder("t1")), 409) << "delete";
    EXPECT_EQ(outcome(moveVoid(t1, t2)), 409) << "swap";
    EXPECT_EQ(send("PUT", "/api/v1/orders", Json{{"placeId", "t1"}}, "5678").status, 409) << "first-version close";
    EXPECT_EQ(linesAt("t1"), "Teax1");

    gate.start(0);
    EXPECT_EQ(finish(close), 200);
    EXPECT_EQ(sales(), QStringList({"t1 5000"}));
    EXPECT_EQ(receiptsAsked.size(), 1);
    EXPECT_EQ(linesAt("t1"), "-");
    EXPECT_EQ(linesAt("t2"), "Cakex1");
}

// A close that names no version of the open order, or that sells a draft
// while an order is open on the place, is a conflict on both close routes:
// the lines added since are never dropped from the bill.
TEST_F(CloseHoldTest, ACloseNamingNoVersionNeverSellsOverTheOpenOrder)
{
    holdModule = false;
    Order read = open(t1, {OS::line(tea, 1)});
    Order added = read;
    added.expectedUpdatedDate = read.updatedDate;
    added.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    added.products.append(OS::line(cake, 1));
    ASSERT_EQ(outcome(terminal->updatePlaceOrder(added, std::nullopt, "t1")), 200);

    Order unversioned = read; // no expectedUpdatedDate
    unversioned.status = QStringLiteral("completed");
    Order draft = orderAt(t1, {OS::line(tea, 1)});
    draft.status = QStringLiteral("completed");
    struct Case {
        const char* name;
        QString path;
        Order body;
    };
    const Case cases[] = {
        {"close without version", "/api/v2/order-close/t1", unversioned},
        {"older close without version", "/api/v2/orders", unversioned},
        {"older close of a draft", "/api/v2/orders", draft},
    };
    for (const Case& c : cases) {
        const HttpResult r = send("POST", c.path, c.body.toJson(), "5678");
        EXPECT_EQ(r.status, 409) << c.name << " " << r.body.constData();
        EXPECT_EQ(linesAt("t1"), "Teax1,Cakex1") << c.name;
    }
    EXPECT_EQ(sales(), QStringList());
    EXPECT_EQ(receiptsAsked, QStringList());

    // Named at the version stored, it sells every line.
    Order current = *stored("t1");
    current.expectedUpdatedDate = current.updatedDate;
    current.status = QStringLiteral("completed");
    current.price = 45000;
    EXPECT_EQ(send("POST", "/api/v2/order-close/t1", current.toJson(), "5678").status, 200);
    EXPECT_EQ(sales(), QStringList({"t1 45000"}));
}

// An order moved to another table since the closer read it is refused
// before any receipt: the copy names the old table, and the order there may
// hold lines the copy does not.
TEST_F(CloseHoldTest, ACloseOfAnOrderMovedAwayIsRefusedBeforeTheReceipt)
{
    holdModule = false;
    Order read = open(t1, {OS::line(tea, 1)});
    ASSERT_EQ(outcome(moveVoid(t1, t2)), 200);
    Order atTerrace = *stored("t2");
    Order added = atTerrace;
    added.expectedUpdatedDate = atTerrace.updatedDate;
    added.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    added.products.append(OS::line(cake, 1, "t2"));
    ASSERT_EQ(outcome(terminal->updatePlaceOrder(added, std::nullopt, "t2")), 200);

    Order closing = read;
    closing.expectedUpdatedDate = read.updatedDate;
    closing.status = QStringLiteral("completed");
    for (const QString path : {QStringLiteral("/api/v2/order-close/t1"), QStringLiteral("/api/v2/orders")}) {
        const HttpResult r = send("POST", path, closing.toJson(), "5678");
        EXPECT_EQ(r.status, 409) << path.toStdString() << " " << r.body.constData();
    }
    EXPECT_EQ(receiptsAsked, QStringList());
    EXPECT_EQ(sales(), QStringList());
    EXPECT_EQ(linesAt("t2"), "Teax1,Cakex1");
}
