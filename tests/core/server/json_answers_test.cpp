// Every JSON answer of the main till's port says it is JSON: refusals in the
// till's words, successes, lists, records and a stored order's own text,
// from the v1 and v2 doors alike. Pages and plain texts keep their types.

#include "server_fixture.h"

#include "core/model/order_models/order_model.h"

class JsonAnswersTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        saveSettings([](AppModel& m) { m.allowCloseWaiter = false; });
        waiter = addEmployee("Ali", "1234", "waiter").withoutPin();
        start();
    }

    Employee waiter;
};

TEST_F(JsonAnswersTest, EveryJsonAnswerSaysApplicationJson)
{
    const auto orderWith = [&](double amount) {
        Order o;
        o.place.id = QStringLiteral("t1");
        o.place.name = QStringLiteral("Table 1");
        o.employee = waiter;
        o.status = QStringLiteral("opened");
        o.createdDate = o.updatedDate = QStringLiteral("2024-05-01T10:00:00.000");
        OrderItem line;
        line.product.id = QStringLiteral("tea");
        line.product.name = QStringLiteral("Tea");
        line.product.price = 5000;
        line.product.unlimited = true;
        line.amount = amount;
        line.placeId = o.place.id;
        o.products = {line};
        return json::dump(o.toJson());
    };
    struct Case {
        const char* name;
        QByteArray method;
        const char* path;
        QByteArray body;
        QByteArray pin;
        int status;
        QByteArray type;
    };
    const Case cases[] = {
        {"the request check refuses a quantity", "POST", "/api/v2/order/t1", orderWith(-1), "1234", 400,
         "application/json"},
        {"a body that is not JSON at the v1 door", "POST", "/api/v1/orders", "{not json", "1234", 400,
         "application/json"},
        {"a waiter's close", "PUT", "/api/v1/orders", R"({"placeId":"t1"})", "1234", 403, "application/json"},
        {"a waiter at the staff door", "POST", "/api/v2/employees", R"({"fullname":"X","roleName":"admin"})", "1234",
         403, "application/json"},
        {"no PIN", "GET", "/api/v2/percents", {}, {}, 403, "application/json"},
        {"a page out of range", "GET", "/api/v2/orders/list?page=-5000000000", {}, "1234", 400,
         "application/json"},
        {"a plain success", "POST", "/api/v2/categories", R"({"name":"Drinks"})", "1234", 200, "application/json"},
        {"an order stored", "POST", "/api/v2/order/t1", orderWith(2), "1234", 200, "application/json"},
        {"the stored order's text", "GET", "/api/v2/order/t1", {}, "1234", 200, "application/json"},
        {"a list", "GET", "/api/v2/categories", {}, {}, 200, "application/json"},
        {"the product list in parts", "GET", "/api/v2/products", {}, {}, 200, "application/json"},
        {"the employee", "GET", "/api/v1/me", {}, "1234", 200, "application/json"},
        {"the place's state", "GET", "/api/v1/place/orders/t1", {}, "1234", 200, "application/json"},
        {"a page of the status site", "GET", "/", {}, {}, 200, "text/html"},
        {"no such route", "GET", "/api/v2/nothing-here", {}, "1234", 404, "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult r = httpRequest(c.method, url(QString::fromLatin1(c.path)), c.body, withPin(c.pin));
        EXPECT_EQ(r.status, c.status) << r.body.constData();
        EXPECT_EQ(r.header("Content-Type"), c.type) << r.body.constData();
        if (c.type == "application/json")
            EXPECT_NO_THROW((void)json::parse(r.body)) << r.body.constData();
    }
}
