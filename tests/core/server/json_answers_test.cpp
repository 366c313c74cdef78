// Every JSON answer of the main till's port says it is JSON: refusals in the
// till's words, successes, lists, records and a stored order's own text,
// from the v1 and v2 doors alike. Pages and plain texts keep their types.

#include "server_fixture.h"

#include "core/config/app_text.h"
#include "core/database/place_database.h"
#include "core/model/order_models/order_model.h"

#include "support/log_capture.h"

// Sends tables of requests to a running server and checks the status, Content-Type and body of
// each answer. The fixture stores the settings and one waiter before it starts the server, so the
// tests begin with that waiter known by PIN 1234. Both tests loop over rows of local Case structs;
// the rows of one test share a server and its stores, so a record written by one row is there for
// the next. The second test also reads the console log, the crash entries and the stores, to show
// where a failure's text went and that nothing was saved.
class JsonAnswersTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // With this off, the waiter's PUT to /api/v1/orders in the first test is expected to be a
        // 403.
        saveSettings([](AppModel& m) { m.allowCloseWaiter = false; });
        waiter = addEmployee("Ali", "1234", "waiter").withoutPin();
        start();
    }

    Employee waiter;
};

TEST_F(JsonAnswersTest, EveryJsonAnswerSaysApplicationJson)
{
    // Builds an order for t1 in which only the amount varies, so the 400 for orderWith(-1) can
    // come from nothing but the quantity: the same order with amount 2 is stored with a 200.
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
    // The type is compared with the whole header value, so a charset counts: the 404 row spells it
    // out and the status page's row has none.
    struct Case {
        const char* name;
        QByteArray method;
        const char* path;
        QByteArray body;
        QByteArray pin;
        int status;
        QByteArray type;
    };
    // Order matters here. The POST of orderWith(2) must come before the GET of /api/v2/order/t1,
    // which reads back what it stored.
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
        {"a plain success", "POST", "/api/v2/categories", R"({"name":"Drinks"})", "9999", 200, "application/json"},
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
        // EXPECT failures don't stop the loop, so the row's name is what tells which request
        // failed.
        SCOPED_TRACE(c.name);
        const HttpResult r = httpRequest(c.method, url(QString::fromLatin1(c.path)), c.body, withPin(c.pin));
        EXPECT_EQ(r.status, c.status) << r.body.constData();
        EXPECT_EQ(r.header("Content-Type"), c.type) << r.body.constData();
        // The header alone would not prove the body is JSON, so it is parsed as well; the HTML and
        // plain text rows skip this.
        if (c.type == "application/json")
            EXPECT_NO_THROW((void)json::parse(r.body)) << r.body.constData();
    }
}

// A create or delete that fails answers JSON in the till's words, whatever
// failed: a body or record that does not read, a PIN the staff rules refuse,
// or a store that could not write (a key no box holds). The store's own
// text (a database message) reaches the console and the crash log, never
// the client.
TEST_F(JsonAnswersTest, AWriteThatFailsIsAnsweredInTheTillsWordsNeverItsInternalText)
{
    // The record itself reads well; its 300-character id makes only the write fail, which takes
    // the request as far as the store.
    const QString longId(300, QLatin1Char('p'));
    // Every field but the PIN stays the same, so the PIN alone decides the error: "1234" is
    // already Ali's from SetUp, "12" is too short.
    const auto employeeWith = [](const char* pin) {
        return json::dump(Json{{"id", ""}, {"fullname", "Vali"}, {"createdDate", "2024-05-01T10:00:00.000"},
                               {"roleId", "waiter"}, {"roleName", "waiter"}, {"pincode", pin}});
    };
    struct Case {
        const char* name;
        QByteArray method;
        const char* path;
        QByteArray body;
        QString error;
        // A text only the store's own error holds (none: nothing internal).
        QString internal;
    };
    const Case cases[] = {
        {"a product whose id no box key holds", "POST", "/api/v2/products",
         json::dump(Json{{"id", longId}, {"name", "Tea"}, {"price", 5000}}),
         appText(QStringLiteral("mainTillWriteFailed")), QStringLiteral("255")},
        {"a body that is not JSON", "POST", "/api/v2/categories", "{not json",
         appText(QStringLiteral("requestValueInvalid")), {}},
        {"a record with a word for a number", "POST", "/api/v2/places", R"({"name":"T9","percent":"ten"})",
         appText(QStringLiteral("requestValueInvalid")), {}},
        {"a PIN another employee has", "POST", "/api/v2/employees", employeeWith("1234"),
         appText(QStringLiteral("pinInUseError")), {}},
        {"a PIN that is not four digits", "POST", "/api/v2/employees", employeeWith("12"),
         appText(QStringLiteral("pinFormatError")), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // The crash list belongs to the fixture and outlives a row; emptied here, the count of one
        // below covers this request only.
        crashes.entries.clear();
        const HttpResult r = httpRequest(c.method, url(QString::fromLatin1(c.path)), c.body, withPin("9999"));
        EXPECT_EQ(r.status, 400) << r.body.constData();
        EXPECT_EQ(r.header("Content-Type"), "application/json") << r.body.constData();
        // Comparing the whole body also catches an extra field beside the error.
        EXPECT_EQ(r.body, json::dump(Json{{"error", c.error}}));
        if (c.internal.isEmpty())
            continue;
        EXPECT_FALSE(QString::fromUtf8(r.body).contains(c.internal));
        // Shows that the store's error really held this text; otherwise its absence from the
        // answer would prove nothing.
        EXPECT_TRUE(log.text().contains(c.internal)) << log.text().toStdString();
        // ASSERT, because the next line reads entries[0], which must exist.
        ASSERT_EQ(crashes.entries.size(), 1);
        EXPECT_TRUE(crashes.entries[0].message.contains(c.internal));
    }
    EXPECT_TRUE(test::awaitTask(PlaceDatabase().get()).isEmpty());
    // Ali alone is left: neither employee with a refused PIN was stored.
    EXPECT_EQ(test::awaitTask(EmployeeDatabase().get()).size(), 1);
}
