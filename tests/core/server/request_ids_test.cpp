// A terminal's request id on the main till: looked at only behind a right
// PIN, kept with the write it answered (across a restart of the server),
// and never taken by a refused request.

#include "server_fixture.h"

#include "order_samples.h"

#include "core/database/request_answers.h"
#include "core/network/api.h"

class RequestIdsTest : public ServerTest {
protected:
    using OS = OrderSamples;

    void SetUp() override
    {
        ServerTest::SetUp();
        OrderPrinting::setInstance(&printing);
        TelegramBotService::instance().setSink([](const QString&) {});
        saveSettings([](AppModel& m) {
            m.canWaiterDecrease = false;
            m.canCahierDecrease = true;
        });
        waiter = addEmployee("Ali", "1234", "waiter");
        cashier = addEmployee("Karim", "5678", "Kassir");
        // The till's products: a counter sale's lines take them.
        for (const Product& p : {tea, cake})
            test::awaitTask(ProductDatabase().set(p));
        start();
    }

    void TearDown() override
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
        for (const auto& e : crashes.entries)
            ADD_FAILURE() << e.source.toStdString() << ": " << e.message.toStdString();
        TelegramBotService::instance().setSink({});
        OrderPrinting::setInstance(nullptr);
        ServerTest::TearDown();
    }

    HttpResult write(const QByteArray& method, const QString& path, const Json& body, const QByteArray& pin,
                     const QByteArray& requestId)
    {
        QList<QPair<QByteArray, QByteArray>> headers = withPin(pin);
        headers.append({ApiBase::kRequestIdHeader, requestId});
        return httpRequest(method, url(path), json::dump(body), headers);
    }
    // The server as a new start finds it: nothing of the last one in memory.
    void restart()
    {
        makeServer();
        start();
    }

    std::optional<Order> stored(const QString& placeId = QStringLiteral("t1"))
    {
        return test::awaitTask(OrderDatabase().getPlaceOrder(placeId));
    }
    QString linesAt(const QString& placeId = QStringLiteral("t1"))
    {
        const std::optional<Order> o = stored(placeId);
        if (!o)
            return QStringLiteral("-");
        QStringList out;
        for (const OrderItem& l : o->products)
            out << QStringLiteral("%1x%2").arg(l.product.name).arg(l.amount);
        return out.join(',');
    }
    int sales()
    {
        int n = 0;
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            n += o.closed ? 1 : 0;
        return n;
    }
    qint64 keptIds() { return IsarDatabase::instance().isar().collection<RequestAnswerIsar>().count(); }

    Order orderAt(QList<OrderItem> lines)
    {
        Order o = OS::newOrder(OS::table(), std::move(lines));
        o.employee = waiter;
        return o;
    }

    const Product tea = OS::product("tea", "Tea", 5000);
    const Product cake = OS::product("cake", "Cake", 40000);
    RecordingPrinting printing;
    Employee waiter;
    Employee cashier;
};

TEST_F(RequestIdsTest, ARepeatedIdIsAnsweredOnlyBehindARightPin)
{
    ASSERT_EQ(write("POST", "/api/v2/order/t1", orderAt({OS::line(tea, 1)}).toJson(), "1234", "open-1").status, 200);
    for (const QByteArray pin : {QByteArray(), QByteArray("0000")}) {
        const HttpResult r = write("POST", "/api/v2/order/t1", orderAt({OS::line(tea, 1)}).toJson(), pin, "open-1");
        EXPECT_EQ(r.status, 403) << pin.constData() << " " << r.body.constData();
        EXPECT_FALSE(r.body.contains("success")) << pin.constData();
    }
    // Behind the right PIN the first answer comes back and nothing is written.
    const HttpResult again = write("POST", "/api/v2/order/t1", orderAt({OS::line(tea, 1)}).toJson(), "1234", "open-1");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, R"({"message":"success"})");
    EXPECT_EQ(linesAt(), "Teax1");
    // The requests without a right PIN took no place among the ids.
    EXPECT_EQ(keptIds(), 1);
}

TEST_F(RequestIdsTest, ACloseOrUpdateRepeatedAfterARestartGetsItsFirstAnswer)
{
    ASSERT_EQ(write("POST", "/api/v2/order/t1", orderAt({OS::line(tea, 1)}).toJson(), "1234", "open-1").status, 200);
    Order update = *stored();
    update.expectedUpdatedDate = update.updatedDate;
    update.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    update.products.append(OS::line(cake, 1));
    ASSERT_EQ(write("PUT", "/api/v2/order/t1", update.toJson(), "1234", "update-1").status, 200);

    // A draft sold on another table.
    Order draft = OS::newOrder(OS::table(QStringLiteral("t2"), QStringLiteral("Terrace")), {OS::line(tea, 2, "t2")});
    draft.employee = cashier;
    draft.status = QStringLiteral("completed");
    draft.price = 10000;
    ASSERT_EQ(write("POST", "/api/v2/order-close/t2", draft.toJson(), "5678", "close-1").status, 200);
    ASSERT_EQ(sales(), 1);

    // Their answers were lost; the server restarts; the terminals retry.
    restart();
    const HttpResult updated = write("PUT", "/api/v2/order/t1", update.toJson(), "1234", "update-1");
    EXPECT_EQ(updated.status, 200) << updated.body.constData();
    const HttpResult closed = write("POST", "/api/v2/order-close/t2", draft.toJson(), "5678", "close-1");
    EXPECT_EQ(closed.status, 200) << closed.body.constData();
    EXPECT_EQ(sales(), 1);
    EXPECT_EQ(linesAt(), "Teax1,Cakex1");
}

TEST_F(RequestIdsTest, ARefusedRequestTakesNoPlaceAmongTheIds)
{
    ASSERT_EQ(write("POST", "/api/v2/order/t1", orderAt({OS::line(tea, 2)}).toJson(), "1234", "open-1").status, 200);
    Order lower = *stored();
    lower.expectedUpdatedDate = lower.updatedDate;
    lower.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    lower.products[0].amount = 1;
    // The waiter may not lower a line; the cashier then sends the same write.
    EXPECT_EQ(write("PUT", "/api/v2/order/t1", lower.toJson(), "1234", "lower-1").status, 403);
    const HttpResult byCashier = write("PUT", "/api/v2/order/t1", lower.toJson(), "5678", "lower-1");
    EXPECT_EQ(byCashier.status, 200) << byCashier.body.constData();
    EXPECT_EQ(linesAt(), "Teax1");
    // Another employee's PIN never gets a first answer that was not its own.
    EXPECT_EQ(write("PUT", "/api/v2/order/t1", lower.toJson(), "1234", "lower-1").status, 403);
}

// A draft's sale names the id it took at its first close. Resent under a
// new request id (the terminal restarted and lost the first one) it is the
// same sale, sold once; an order read at a version and gone since is still
// a conflict, never a new sale.
TEST_F(RequestIdsTest, ADraftSaleIsKnownByItsOwnIdWhateverRequestCarriesIt)
{
    Order draft = OS::newOrder(OS::table(QStringLiteral("t2"), QStringLiteral("Terrace")), {OS::line(tea, 2, "t2")});
    draft.id = QStringLiteral("draft-sale-1");
    draft.employee = cashier;
    draft.status = QStringLiteral("completed");
    draft.price = 10000;
    const HttpResult first = write("POST", "/api/v2/order-close/t2", draft.toJson(), "5678", "close-1");
    ASSERT_EQ(first.status, 200) << first.body.constData();
    ASSERT_EQ(sales(), 1);

    restart();
    const HttpResult again = write("POST", "/api/v2/order-close/t2", draft.toJson(), "5678", "close-2");
    EXPECT_EQ(again.status, 200) << again.body.constData();
    EXPECT_EQ(sales(), 1);
    const std::optional<Order> sold = OrderDatabase().getOrderById(draft.id);
    ASSERT_TRUE(sold);
    EXPECT_EQ(sold->status, "completed");

    Order gone = draft;
    gone.id = QStringLiteral("deleted-meanwhile");
    gone.expectedUpdatedDate = QStringLiteral("2024-05-01T10:00:00.000");
    EXPECT_EQ(write("POST", "/api/v2/order-close/t2", gone.toJson(), "5678", "close-3").status, 409);
    EXPECT_EQ(sales(), 1);
}
