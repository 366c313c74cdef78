// The terminal doors of the main till on loopback sell a counted product
// only while its stock holds it, as the till's own order screen does, in
// its words: the v2 open and update, the v1 open, a counter sale's close.

#include "order_route_fixture.h"

#include "core/config/app_text.h"

class RouteStockTest : public OrderRouteTest {
protected:
    void SetUp() override
    {
        OrderRouteTest::SetUp();
        holdModule = false;
        test::awaitTask(ProductDatabase().set(cola));
        test::awaitTask(ProductDatabase().set(water));
    }
    double stockOf(const QString& id)
    {
        return test::awaitTask(ProductDatabase().getProductById(id)).value_or(Product()).amount;
    }
    Json copyOf(const Place& place, QList<OrderItem> lines, bool atVersion)
    {
        Order o = orderAt(place, std::move(lines));
        if (atVersion) {
            const std::optional<Order> now = stored(place.id);
            o = now.value_or(o);
            o.expectedUpdatedDate = o.updatedDate;
        }
        return o.toJson();
    }
    Json withLines(const Place& place, QList<OrderItem> lines)
    {
        Order o = stored(place.id).value_or(orderAt(place, {}));
        o.expectedUpdatedDate = o.updatedDate;
        o.products = std::move(lines);
        return o.toJson();
    }
    Json counterSale(double amount)
    {
        Order o = orderAt(t2, {OS::line(cola, amount, "t2")});
        o.status = QStringLiteral("completed");
        Json body = o.toJson();
        body["skipFiscal"] = true;
        body["skipPrint"] = true;
        return body;
    }

    // Cola 0.5 is counted: 48 in stock. Water is not counted.
    const Product cola = OS::product("cola", "Cola 0.5", 8000, 48);
    const Product water = [this] {
        Product p = OS::product("water", "Water", 3000, 0);
        p.unlimited = true;
        return p;
    }();
};

// Each door in turn, on the main till's own stock (sold at close): what is
// past the stock is refused with the screen's words and nothing is stored;
// what it holds is taken; once sold out, nothing more of it is sold.
TEST_F(RouteStockTest, EveryTerminalDoorRefusesASalePastTheStock)
{
    // The order screen's own words ("Omborda yetarli mahsulot yo'q").
    const QString words = appText(QStringLiteral("productStockError"));
    const Json v1Twice{{"placeId", "t1"},
                       {"items", Json::array({Json{{"productId", "cola"}, {"amount", 30}},
                                              Json{{"productId", "cola"}, {"amount", 30}}})}};
    struct Case {
        const char* name;
        QByteArray method;
        const char* path;
        std::function<Json()> body;
        QByteArray pin;
        int status;
        const char* t1;  // the lines of table 1 after it
        double stock;    // Cola's stock after it
        int sales;       // sales made so far
    };
    const Case cases[] = {
        {"v2 open, 49 of 48", "POST", "/api/v2/order/t1", [&] { return copyOf(t1, {OS::line(cola, 49)}, false); },
         "1234", 400, "-", 48, 0},
        {"v2 open, two lines of 30", "POST", "/api/v2/order/t1",
         [&] { return copyOf(t1, {OS::line(cola, 30), OS::line(cola, 30)}, false); }, "1234", 400, "-", 48, 0},
        {"v1 open, two lines of 30", "POST", "/api/v1/orders", [&] { return v1Twice; }, "1234", 400, "-", 48, 0},
        {"counter sale, 49", "POST", "/api/v2/orders", [&] { return counterSale(49); }, "5678", 400, "-", 48, 0},
        {"v2 open, 40", "POST", "/api/v2/order/t1", [&] { return copyOf(t1, {OS::line(cola, 40)}, false); }, "1234",
         200, "Cola 0.5x40", 48, 0},
        {"v2 update to 49", "PUT", "/api/v2/order/t1", [&] { return withLines(t1, {OS::line(cola, 49)}); }, "1234",
         400, "Cola 0.5x40", 48, 0},
        {"v2 update to 48, water 1000", "PUT", "/api/v2/order/t1",
         [&] { return withLines(t1, {OS::line(cola, 48), OS::line(water, 1000)}); }, "1234", 200,
         "Cola 0.5x48,Waterx1000", 48, 0},
        {"v2 update, more of the uncounted water", "PUT", "/api/v2/order/t1",
         [&] { return withLines(t1, {OS::line(cola, 48), OS::line(water, 1001)}); }, "1234", 200,
         "Cola 0.5x48,Waterx1001", 48, 0},
        {"the close sells the 48", "POST", "/api/v2/order-close/t1",
         [&] {
             Order o = *stored("t1");
             o.expectedUpdatedDate = o.updatedDate;
             o.status = QStringLiteral("completed");
             return o.toJson();
         },
         "5678", 200, "-", 0, 1},
        {"sold out: v2 open of 1", "POST", "/api/v2/order/t1", [&] { return copyOf(t1, {OS::line(cola, 1)}, false); },
         "1234", 400, "-", 0, 1},
        {"sold out: counter sale of 1", "POST", "/api/v2/orders", [&] { return counterSale(1); }, "5678", 400, "-",
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult r = send(c.method, QString::fromLatin1(c.path), c.body(), c.pin);
        EXPECT_EQ(r.status, c.status) << r.body.constData();
        if (c.status == 400)
            EXPECT_EQ(r.json(), Json({{"error", words}}));
        ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
        EXPECT_EQ(linesAt("t1"), QString::fromLatin1(c.t1));
        EXPECT_EQ(stockOf("cola"), c.stock);
        EXPECT_EQ(sales().size(), c.sales);
        std::printf("%-40s %d  t1: %-24s cola stock %g, sales %lld\n", c.name, r.status, c.t1, stockOf("cola"),
                    static_cast<long long>(sales().size()));
    }
}

// Where an order's write takes its stock at once (firstDecrease), a raise
// needs only what it adds: 40 saved take 40 of 48, 5 more fit in the 8
// left, 9 more do not.
TEST_F(RouteStockTest, AWriteThatTakesItsStockAtOnceNeedsOnlyWhatItAdds)
{
    saveSettings([](AppModel& m) {
        m.useFiscal = true;
        m.firstDecrease = true;
    });
    ASSERT_EQ(send("POST", "/api/v2/order/t1", copyOf(t1, {OS::line(cola, 40)}, false), "1234").status, 200);
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    ASSERT_EQ(stockOf("cola"), 8);
    EXPECT_EQ(send("PUT", "/api/v2/order/t1", withLines(t1, {OS::line(cola, 49)}), "1234").status, 400);
    EXPECT_EQ(send("PUT", "/api/v2/order/t1", withLines(t1, {OS::line(cola, 45)}), "1234").status, 200);
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    EXPECT_EQ(linesAt("t1"), QStringLiteral("Cola 0.5x45"));
    EXPECT_EQ(stockOf("cola"), 3);
}
