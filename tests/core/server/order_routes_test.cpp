// The order routes over the real order store: a terminal's open, read,
// update (version check, decrease rule, discount texts), delete and close
// (fiscal rules against a fake fiscal module on loopback), the permission
// keys, and the first-version open, read and close.

#include "server_fixture.h"

#include "order_samples.h"

#include "core/database/order_percent_database.h"
#include "core/database/place_database.h"
#include "core/model/order_models/order_query.h"
#include "core/services/logger_service.h"
#include "core/services/offline_queue_service.h"
#include "core/services/remote_write_error.h"
#include "server/routes/orders_router.h"

#include "support/fake_peer_server.h"
#include "support/kept_records.h"
#include "support/log_capture.h"
#include "support/terminal_session_scope.h"

#include "core/utils/worker_pool.h"

#include <QSemaphore>
#include <QThreadPool>

#include <atomic>

namespace {

QStringList keysOf(const Json& object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

Json qposReceipt(int seq, const char* sign)
{
    return Json{{"result", {{"ReceiptSeq", seq}, {"FiscalSign", sign}, {"TerminalID", "UZ1"}, {"QRCodeURL", "https://q/1"}}}};
}

Json qposInfo(int count, int max)
{
    return Json{{"result", {{"TerminalID", "UZ1"}, {"ReceiptCount", count}, {"ReceiptMaxCount", max}}}};
}

Json qposOpenReport()
{
    return Json{{"result", {{"OpenTime", "2024-05-01T08:00:00"}, {"CloseTime", ""}}}};
}

} // namespace

class OrderRoutesTest : public ServerTest {
protected:
    using OS = OrderSamples;

    void SetUp() override
    {
        ServerTest::SetUp();
        OrderPrinting::setInstance(&printing);
        TelegramBotService::instance().setSink([](const QString&) {});
        saveSettings();
        waiter = addEmployee("Ali", "1234", "waiter");
        cashier = addEmployee("Karim", "5678", "Kassir");
        for (const Product& p : {OS::product("tea", "Tea", 5000), OS::product("cake", "Cake", 20000)})
            test::awaitTask(ProductDatabase().set(p));
        start();
    }

    void TearDown() override
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
        // Nothing escaped a handler or a follow-up.
        for (const auto& e : crashes.entries)
            ADD_FAILURE() << e.source.toStdString() << ": " << e.message.toStdString();
        OrderDatabase::setIngredientDeduction({});
        TelegramBotService::instance().setSink({});
        OrderPrinting::setInstance(nullptr);
        ServerTest::TearDown();
    }

    Order openOrder(QList<OrderItem> lines, const QString& updated = QStringLiteral("2024-05-01T10:00:00.000"))
    {
        Order o = OS::newOrder(OS::table(), std::move(lines), updated);
        o.employee = waiter;
        return o;
    }
    std::optional<Order> stored(const QString& placeId = QStringLiteral("t1"))
    {
        return test::awaitTask(OrderDatabase().getPlaceOrder(placeId));
    }
    // "type entityId placeId" of every event the channel numbered.
    QStringList events() const
    {
        QStringList out;
        for (const SyncEvent& e : eventLog.getEventsSince(0))
            out << QStringLiteral("%1 %2 %3").arg(e.type, e.entityId, e.placeId.value_or(QStringLiteral("-")));
        return out;
    }

    RecordingPrinting printing;
    Employee waiter;
    Employee cashier;
};

TEST_F(OrderRoutesTest, OpenReadUpdateAndDeleteAPlacesOrder)
{
    Order order = openOrder({OS::line(OS::product("tea", "Tea", 5000), 2)});
    Json body = order.toJson();
    body["message"] = "first";
    body["disablePrint"] = true;
    // A body sent as a JSON text holding the order is read the same.
    const HttpResult opened = send("POST", "/api/v2/order/t1", Json(json::dumpString(body)), "1234");
    ASSERT_EQ(opened.status, 200) << opened.body.constData();
    EXPECT_EQ(opened.body, R"({"message":"success"})");

    const HttpResult read = get("/api/v2/order/t1", "1234");
    ASSERT_EQ(read.status, 200);
    const Order current = Order::fromJson(read.json());
    EXPECT_FALSE(current.id.isEmpty());
    EXPECT_EQ(current.products.size(), 1);
    EXPECT_EQ(read.json()["employee"]["pincode"], "");
    const HttpResult none = get("/api/v2/order/t2", "1234");
    EXPECT_EQ(none.status, 404);
    EXPECT_TRUE(none.body.isEmpty());

    // A second open without the version it saw, and a stale update: 409 with
    // the stored state, keys in their order.
    Order stale = current;
    stale.expectedUpdatedDate = QStringLiteral("2024-05-01T09:00:00.000");
    stale.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    for (const auto& [method, sent] : {std::pair<QByteArray, Order>{"POST", openOrder({})}, {"PUT", stale}}) {
        const HttpResult conflict = send(method, "/api/v2/order/t1", sent.toJson(), "5678");
        ASSERT_EQ(conflict.status, 409) << method.constData();
        const Json j = conflict.json();
        EXPECT_EQ(keysOf(j), (QStringList{"error", "message", "currentUpdatedDate", "currentState"}));
        EXPECT_EQ(j["error"], "version_conflict");
        EXPECT_EQ(j["currentUpdatedDate"], "2024-05-01T10:00:00.000");
        EXPECT_EQ(j["currentState"]["id"].get<QString>(), current.id);
    }

    // The decrease rule: a waiter may not lower or drop a line while the
    // setting is off; a cashier may when the cashier setting is on; raising
    // and adding pass for everyone.
    saveSettings([](AppModel& m) {
        m.canWaiterDecrease = false;
        m.canCahierDecrease = true;
    });
    auto next = [&](QList<OrderItem> lines, const QString& updated) {
        Order o = *stored();
        o.expectedUpdatedDate = o.updatedDate;
        o.updatedDate = updated;
        o.products = std::move(lines);
        return o;
    };
    struct Case {
        const char* name;
        QByteArray pin;
        QList<OrderItem> lines;
        int status;
    };
    const Product tea = OS::product("tea", "Tea", 5000);
    const Product cake = OS::product("cake", "Cake", 20000);
    auto unit = [](const Product& p, const QString& code) {
        OrderItem l = OS::line(p, 1);
        l.markingCode = code;
        return l;
    };
    const Case cases[] = {
        {"waiter lowers", "1234", {OS::line(tea, 1)}, 403},
        {"waiter drops", "1234", {OS::line(cake, 1)}, 403},
        {"waiter raises and adds", "1234", {OS::line(tea, 3), OS::line(cake, 1)}, 200},
        {"cashier lowers", "5678", {OS::line(tea, 1), OS::line(cake, 1)}, 200},
        {"cashier adds a second marked unit", "5678", {OS::line(tea, 1), unit(cake, "m1"), unit(cake, "m2")}, 200},
        // Lines of one product count together: one of two units dropped.
        {"waiter drops one of two marked units", "1234", {OS::line(tea, 1), unit(cake, "m1")}, 403},
    };
    int minute = 10;
    for (const Case& c : cases) {
        const Order before = *stored();
        const QString updated = QStringLiteral("2024-05-01T11:%1:00.000").arg(++minute);
        const HttpResult r = send("PUT", "/api/v2/order/t1", next(c.lines, updated).toJson(), c.pin);
        EXPECT_EQ(r.status, c.status) << c.name << " " << r.body.constData();
        if (c.status == 403) {
            EXPECT_EQ(r.json()["error"], "Ofitsiant mahsulotni kamaytira olmaydi") << c.name;
            EXPECT_EQ(stored()->updatedDate, before.updatedDate) << c.name;
        } else {
            EXPECT_EQ(stored()->updatedDate, updated) << c.name;
        }
    }

    // Discount texts, the limit printed as the setting reads.
    for (const auto& [limit, text] : {std::pair{10.0, "Foiz chegirma ruxsat etilgan 10% dan yuqori"},
                                      std::pair{12.5, "Foiz chegirma ruxsat etilgan 12.5% dan yuqori"}}) {
        saveSettings([limit = limit](AppModel& m) { m.maxDiscountPercent = limit; });
        Order o = next(stored()->products, QStringLiteral("2024-05-01T12:00:00.000"));
        o.discountType = QStringLiteral("percent");
        o.discountValue = 15;
        const HttpResult r = send("PUT", "/api/v2/order/t1", o.toJson(), "9999");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json()["error"].get<QString>(), QString::fromUtf8(text));
    }

    // Deleting (it lowers the saved lines: the administrator), also a place
    // without an order.
    const QString id = stored()->id;
    EXPECT_EQ(httpRequest("DELETE", url("/api/v2/order/t1"), {}, withPin("9999")).status, 200);
    EXPECT_FALSE(stored());
    EXPECT_EQ(httpRequest("DELETE", url("/api/v2/order/t9"), {}, withPin("1234")).body, R"({"message":"success"})");
    const QStringList sent = events();
    ASSERT_GE(sent.size(), 5);
    EXPECT_EQ(sent.first(), "order_created " + current.id + " t1");
    EXPECT_TRUE(sent.contains("order_updated " + current.id + " t1"));
    EXPECT_EQ(sent.mid(sent.size() - 2), (QStringList{"order_deleted " + id + " t1", "order_deleted  t9"}));
    // One audit entry, for the order deleted; none for the empty place.
    const QList<AuditLogIsar> deletes =
        test::awaitTask(LoggerService::getLogs(0, {.logType = "order", .actionType = "delete"}));
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes[0].itemId, id);
}

// A terminal's place change is one request to the main till, which moves or
// swaps the orders in one transaction: a failure there leaves both places as
// they were, and nothing waits in the terminal's offline queue.
TEST_F(OrderRoutesTest, ATerminalMovesOrSwapsPlacesWithOneRequest)
{
    using namespace std::chrono_literals;
    const Place t1 = OS::table();
    const Place t2 = OS::table(QStringLiteral("t2"), QStringLiteral("Terrace"));
    // Orders move only between places the till keeps.
    test::awaitTask(seedPlaces({t1, t2}));
    const auto openAt = [&](const Place& place, const QString& id, const Product& product) {
        Order o = OS::newOrder(place, {OS::line(product, 1, place.id)});
        o.id = id;
        o.employee = waiter;
        const OrderDatabase::SetOptions quiet{.disablePrint = true};
        test::awaitTask(OrderDatabase().setPlaceOrder(o, std::nullopt, place.id, quiet));
    };
    // "<order id> <line place ids>" of the place's open order, or "-".
    const auto at = [&](const QString& placeId) {
        const std::optional<Order> o = stored(placeId);
        if (!o)
            return QStringLiteral("-");
        QStringList places;
        for (const OrderItem& i : o->products)
            places << i.placeId;
        return o->id + QLatin1Char(' ') + places.join(',');
    };
    openAt(t1, QStringLiteral("o-1"), OS::product("tea", "Tea", 5000));

    // The terminal's store fixes the main till's address on first use; this
    // process is the main till again for the server's own stores.
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), server->port(), QStringLiteral("1234"));
    ApiBase api{ApiBase::Timeouts{2000ms, 2000ms}};
    OfflineQueueService queue{api};
    OrderDatabase terminal(api, &queue);
    ASSERT_TRUE(test::awaitTask(terminal.connectionStatus()));
    session.setAddress(QString(), 8080);

    LogCapture log;
    OrderDatabase::MoveResult moved = test::awaitTask(terminal.movePlaceOrders(t1, t2));
    ASSERT_TRUE(moved.fromSource);
    EXPECT_FALSE(moved.fromTarget);
    EXPECT_EQ(moved.fromSource->id, "o-1");
    EXPECT_EQ(moved.fromSource->place.id, "t2");
    EXPECT_EQ(at("t1"), "-");
    EXPECT_EQ(at("t2"), "o-1 t2");

    openAt(t1, QStringLiteral("o-2"), OS::product("cake", "Cake", 20000));
    moved = test::awaitTask(terminal.movePlaceOrders(t1, t2));
    ASSERT_TRUE(moved.fromSource && moved.fromTarget);
    EXPECT_EQ(moved.fromSource->id, "o-2");
    EXPECT_EQ(moved.fromTarget->id, "o-1");
    EXPECT_EQ(at("t1"), "o-1 t1");
    EXPECT_EQ(at("t2"), "o-2 t2");
    // Each move was one request.
    EXPECT_EQ(log.matching("/api/v2/").size(), 2);
    EXPECT_EQ(log.matching("POST [200] /api/v2/order-move").size(), 2);

    // The main till fails after its first write: the terminal sees the
    // failure, both places are as they were, nothing is queued for later.
    OrderDatabase::setMoveWriteHook([] { throw std::runtime_error("disk full"); });
    EXPECT_THROW(test::awaitTask(terminal.movePlaceOrders(t1, t2)), RemoteWriteError);
    OrderDatabase::setMoveWriteHook({});
    EXPECT_EQ(at("t1"), "o-1 t1");
    EXPECT_EQ(at("t2"), "o-2 t2");
    EXPECT_EQ(queue.length(), 0);

    // Only an employee's PIN may move, and only two named places.
    const Json body = Json{{"source", t1.toJson()}, {"target", Json::object()}};
    EXPECT_NE(send("POST", "/api/v2/order-move", Json{{"source", t1.toJson()}, {"target", t2.toJson()}}).status, 200);
    EXPECT_EQ(send("POST", "/api/v2/order-move", body, "1234").status, 400);
    EXPECT_EQ(at("t1"), "o-1 t1");
}

// A line whose sum is too large for a number (an amount of 1e308 at 5,000)
// is refused where it comes in: nothing is stored, sold or taken from stock.
TEST_F(OrderRoutesTest, ALineWhoseSumIsNotAFiniteNumberIsRefused)
{
    test::awaitTask(seedPlaces({OS::table()}));
    Order order = openOrder({OS::line(OS::product("tea", "Tea", 5000), 1e308)});
    Order closing = order;
    closing.status = QStringLiteral("completed");
    struct Case {
        QByteArray method;
        QString path;
        Json body;
    };
    const QList<Case> cases{
        {"POST", "/api/v2/order/t1", order.toJson()},
        {"PUT", "/api/v2/order/t1", order.toJson()},
        {"POST", "/api/v2/orders", closing.toJson()},
        {"POST", "/api/v2/order-close/t1", closing.toJson()},
        {"POST", "/api/v1/orders",
         Json{{"placeId", "t1"}, {"items", Json::array({Json{{"productId", "tea"}, {"amount", 1e308}}})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.method + " " + c.path).toStdString());
        const HttpResult r = send(c.method, c.path, c.body, "5678");
        EXPECT_EQ(r.status, 400) << r.body.constData();
        EXPECT_FALSE(stored());
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    EXPECT_TRUE(IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll().isEmpty());
    EXPECT_EQ(test::awaitTask(ProductDatabase().getProductById("tea"))->amount, 10);
}

TEST_F(OrderRoutesTest, ListsPercentsAndPermissions)
{
    saveSettings([](AppModel& m) {
        m.allowCloseWaiter = true;
        m.canCahierDecrease = false;
        m.canWaiterDecrease = true;
    });
    const HttpResult permissions = get("/api/v2/permissions/order/can-close", "1234");
    EXPECT_EQ(permissions.body, R"({"canClose":true,"canCahierDecrease":false,"canWaiterDecrease":true})");

    Percent service(QStringLiteral("Uzcard"), 10);
    test::awaitTask(OrderPercentDatabase().set(service));
    const Json percents = get("/api/v2/percents", "1234").json();
    ASSERT_EQ(percents.size(), 1u);
    EXPECT_EQ(keysOf(percents[0]), (QStringList{"id", "name", "percent", "updatedDate"}));

    Order today = openOrder({OS::line(OS::product("tea", "Tea", 5000), 1)}, DateTime::now().toIso8601());
    ASSERT_EQ(send("POST", "/api/v2/order/t1", today.toJson(), "1234").status, 200);
    const Json day = get("/api/v2/orders", "1234").json();
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0]["employee"]["pincode"], "");
    // Only "start": today's orders of the employee.
    const Json mine =
        get("/api/v2/employee-orders/" + waiter.id + "?start=2020-01-01T00:00:00.000", "1234").json();
    EXPECT_EQ(mine.size(), 1u);
    EXPECT_EQ(get("/api/v2/employee-orders/" + cashier.id, "1234").json().size(), 0u);
}

TEST_F(OrderRoutesTest, CloseFollowsTheTillsFiscalRules)
{
    FakePeerServer module;
    saveSettings([&](AppModel& m) {
        m.useFiscal = true;
        m.fiscalDriveUrl = module.baseUrl();
        m.allowCloseWaiter = false;
    });
    auto openAndRead = [&](const QString& placeId, QList<OrderItem> lines) {
        Order o = openOrder(std::move(lines));
        o.place = OS::table(placeId);
        EXPECT_EQ(send("POST", "/api/v2/order/" + placeId, o.toJson(), "9999").status, 200);
        Order s = *stored(placeId);
        s.status = QStringLiteral("completed");
        // A terminal's close names the version it read.
        s.expectedUpdatedDate = s.updatedDate;
        return s;
    };
    auto answer = [&](const Json& j) { module.enqueue("POST", "/api", FakePeerServer::Answer::json(j)); };

    // A waiter may not close while the setting is off.
    const Order byWaiter = openAndRead("t1", {OS::line(OS::product("tea", "Tea", 5000), 1)});
    EXPECT_EQ(send("POST", "/api/v2/orders", byWaiter.toJson(), "1234").json()["error"],
              "Ofitsiant buyurtmani yopa olmaydi");

    // Registered: the receipt's fields are stored with the closed order.
    answer(qposInfo(10, 500));
    answer(qposOpenReport());
    answer(qposReceipt(17, "F17"));
    const HttpResult closed = send("POST", "/api/v2/orders", byWaiter.toJson(), "5678");
    ASSERT_EQ(closed.status, 200) << closed.body.constData();
    const Order saved = *OrderDatabase().getOrderById(byWaiter.id);
    EXPECT_EQ(saved.status, "completed");
    EXPECT_EQ(saved.fiscalSign, "F17");
    EXPECT_EQ(saved.fiscalReceiptSeq, 17);
    EXPECT_EQ(saved.fiscalQrUrl, "https://q/1");
    EXPECT_FALSE(stored("t1"));

    // Refusals (400) and a failing module (502) keep the order open.
    // The till's own product record decides whether a marking is needed.
    // (the terminal's copy says no marking is needed).
    const Product marked = OS::product("wine", "Wine", 90000);
    Product storedMarked = marked;
    storedMarked.requiresMarking = true;
    test::awaitTask(ProductDatabase().set(storedMarked));
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QList<OrderItem> lines;
        int status;
        QString error;
    };
    const Case cases[] = {
        {"memory full", [&] { answer(qposInfo(500, 500)); }, {OS::line(OS::product("tea", "Tea", 5000), 1)}, 400,
         "Fiskal modul xotirasi to'lgan. Yangi chek yozib bo'lmaydi."},
        {"no marking", [] {}, {OS::line(marked, 1)}, 400, "'Wine' uchun markirovka kodi kiritilishi shart."},
        {"module fails",
         [&] {
             answer(qposInfo(1, 0));
             answer(qposOpenReport());
             module.enqueue("POST", "/api", FakePeerServer::Answer::text("boom", 500));
         },
         {OS::line(OS::product("tea", "Tea", 5000), 1)}, 502, "Fiskal chek chiqarilmadi"},
        {"offline too long",
         [&] {
             saveSettings([](AppModel& m) { m.lastOfdSyncTime = QStringLiteral("2024-04-01T09:00:00.000"); });
         },
         {OS::line(OS::product("tea", "Tea", 5000), 1)}, 400,
         "48 soatdan ortiq OFD bilan aloqa yo'q. Sinxronlashni amalga oshiring."},
    };
    int place = 1;
    for (const Case& c : cases) {
        const QString placeId = QStringLiteral("p%1").arg(++place);
        const Order o = openAndRead(placeId, c.lines);
        c.prepare();
        const HttpResult r = send("POST", "/api/v2/orders", o.toJson(), "9999");
        EXPECT_EQ(r.status, c.status) << c.name << " " << r.body.constData();
        EXPECT_EQ(r.json()["error"].get<QString>(), c.error) << c.name;
        EXPECT_TRUE(stored(placeId)) << c.name;
    }

    // skipFiscal: nothing is asked of the module and no fiscal field stays.
    const auto asked = module.requests().size();
    Order skipped = openAndRead("p9", {OS::line(OS::product("tea", "Tea", 5000), 1)});
    skipped.fiscalSign = QStringLiteral("OLD");
    skipped.fiscalReceiptSeq = 3;
    Json body = skipped.toJson();
    body["skipFiscal"] = true;
    body["skipPrint"] = true;
    ASSERT_EQ(send("POST", "/api/v2/orders", body, "9999").status, 200);
    const Order plain = *OrderDatabase().getOrderById(skipped.id);
    EXPECT_FALSE(plain.fiscalSign);
    EXPECT_FALSE(plain.fiscalReceiptSeq);
    EXPECT_EQ(module.requests().size(), asked);
    EXPECT_TRUE(events().contains("order_closed " + skipped.id + " p9"));
}

TEST_F(OrderRoutesTest, ASignInTheCloseRequestProvesNoReceipt)
{
    FakePeerServer module;
    auto openAndRead = [&](const QString& placeId) {
        Order o = openOrder({OS::line(OS::product("tea", "Tea", 5000), 1)});
        o.place = OS::table(placeId);
        EXPECT_EQ(send("POST", "/api/v2/order/" + placeId, o.toJson(), "9999").status, 200);
        Order s = *stored(placeId);
        s.status = QStringLiteral("completed");
        // A terminal's close names the version it read.
        s.expectedUpdatedDate = s.updatedDate;
        return s;
    };

    // Fiscalisation off: the sign of the request is not stored.
    Order plain = openAndRead("p1");
    plain.fiscalSign = QStringLiteral("FAKE");
    plain.fiscalReceiptSeq = 9;
    ASSERT_EQ(send("POST", "/api/v2/orders", plain.toJson(), "9999").status, 200);
    EXPECT_FALSE(OrderDatabase().getOrderById(plain.id)->fiscalSign);
    EXPECT_FALSE(OrderDatabase().getOrderById(plain.id)->fiscalReceiptSeq);

    // Fiscalisation on: the module is asked even though the request brings
    // a sign, and a retried close with another sign keeps the real receipt.
    saveSettings([&](AppModel& m) {
        m.useFiscal = true;
        m.fiscalDriveUrl = module.baseUrl();
    });
    Order fiscal = openAndRead("p2");
    fiscal.fiscalSign = QStringLiteral("FAKE");
    module.enqueue("POST", "/api", FakePeerServer::Answer::json(qposInfo(1, 500)));
    module.enqueue("POST", "/api", FakePeerServer::Answer::json(qposOpenReport()));
    module.enqueue("POST", "/api", FakePeerServer::Answer::json(qposReceipt(21, "F21")));
    ASSERT_EQ(send("POST", "/api/v2/orders", fiscal.toJson(), "9999").status, 200);
    EXPECT_EQ(OrderDatabase().getOrderById(fiscal.id)->fiscalSign, "F21");
    const auto asked = module.requests().size();
    fiscal.fiscalSign = QStringLiteral("OTHER");
    fiscal.fiscalReceiptSeq = 99;
    ASSERT_EQ(send("POST", "/api/v2/orders", fiscal.toJson(), "9999").status, 200);
    const Order kept = *OrderDatabase().getOrderById(fiscal.id);
    EXPECT_EQ(kept.fiscalSign, "F21");
    EXPECT_EQ(kept.fiscalReceiptSeq, 21);
    // The module answered the status check at most; no second sale.
    for (auto i = asked; i < module.requests().size(); ++i)
        EXPECT_NE(module.requests()[i].json()["method"], "SaleReceipt");
}

TEST_F(OrderRoutesTest, FirstVersionOpenReadAndClose)
{
    Place hall = OS::table(QStringLiteral("hall"), QStringLiteral("Hall"));
    Place child = OS::table(QStringLiteral("h1"), QStringLiteral("Table h1"));
    hall.children = QList<Place>{child};
    Place terrace = OS::table(QStringLiteral("terrace"), QStringLiteral("Terrace"));
    terrace.price = 1000;
    terrace.percentNull = true;
    terrace.percent = 10;
    test::awaitTask(seedPlaces({hall, terrace}));
    Product unlimited = OS::product("water", "Water", 3000, 0);
    unlimited.unlimited = true;
    test::awaitTask(ProductDatabase().set(unlimited));
    Percent service(QStringLiteral("service"), 10);
    test::awaitTask(OrderPercentDatabase().set(service));

    auto post = [&](const Json& body) { return send("POST", "/api/v1/orders", body, "1234"); };
    auto items = [](std::initializer_list<std::pair<const char*, double>> lines) {
        Json list = Json::array();
        for (const auto& [id, amount] : lines)
            list.push_back(Json{{"productId", id}, {"amount", amount}});
        return list;
    };
    struct Case {
        const char* name;
        Json body;
        int status;
        QByteArray answer;
    };
    const Case refusals[] = {
        {"unknown father", Json{{"placeId", "h1"}, {"placeFatherId", "nowhere"}, {"items", items({})}}, 404,
         R"({"error":"fatherPlaceNotFound"})"},
        {"child without father", Json{{"placeId", "h1"}, {"items", items({})}}, 404, R"({"error":"placeNotFound"})"},
        {"over stock", Json{{"placeId", "terrace"}, {"items", items({{"tea", 11}})}}, 404,
         R"({"error":"productStockError"})"},
        {"unknown product", Json{{"placeId", "terrace"}, {"items", items({{"ghost", 1}})}}, 404,
         R"({"error":"productStockError"})"},
    };
    for (const Case& c : refusals) {
        const HttpResult r = post(c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.answer) << c.name;
    }
    EXPECT_EQ(get("/api/v1/place/orders/terrace", "1234").body, "null");

    // Two lines of one product that fit the stock together are taken; an
    // unlimited product passes whatever its stock. (Two lines that fit it
    // each but not together are refused: they would sell past it.)
    EXPECT_EQ(post(Json{{"placeId", "terrace"}, {"items", items({{"tea", 6}, {"tea", 6}})}}).status, 400);
    const HttpResult opened =
        post(Json{{"placeId", "terrace"}, {"items", items({{"tea", 6}, {"tea", 4}, {"water", 5}})}, {"note", "window"}});
    EXPECT_EQ(opened.status, 201);
    EXPECT_EQ(opened.body, R"({"message":"orderOpened"})");
    Json state = get("/api/v1/place/orders/terrace", "1234").json();
    EXPECT_EQ(state["products"].size(), 3u);
    // Goods 65 000 and the place's price 1 000: `percentNull` drops the
    // place's own percent as well as the service percents (the one total).
    EXPECT_DOUBLE_EQ(state["price"].get<double>(), 65000 + 1000);

    // Updating replaces the lines; an empty list leaves the place's price.
    // Taking saved lines out asks the decrease right.
    EXPECT_EQ(post(Json{{"placeId", "terrace"}, {"items", items({})}}).status, 403);
    saveSettings([](AppModel& m) { m.canWaiterDecrease = true; });
    const HttpResult updated = post(Json{{"placeId", "terrace"}, {"items", items({})}});
    EXPECT_EQ(updated.status, 200);
    EXPECT_EQ(updated.body, R"({"message":"orderUpdated"})");
    state = get("/api/v1/place/orders/terrace", "1234").json();
    EXPECT_EQ(state["products"].size(), 0u);
    EXPECT_DOUBLE_EQ(state["price"].get<double>(), 1000);
    EXPECT_EQ(state["note"], "window");

    // A child under its father takes the service percents and keeps its father.
    ASSERT_EQ(post(Json{{"placeId", "h1"}, {"placeFatherId", "hall"}, {"items", items({{"cake", 1}})}}).status, 201);
    state = get("/api/v1/place/orders/h1", "1234").json();
    EXPECT_DOUBLE_EQ(state["price"].get<double>(), 22000);
    EXPECT_EQ(state["place"]["father"]["id"], "hall");

    // Closing: the store books the stock once; the copy taken when the
    // order was opened is not written back over a later stock change.
    Product cake = *test::awaitTask(ProductDatabase().getProductById(QStringLiteral("cake")));
    cake.amount = 7;
    test::awaitTask(ProductDatabase().set(cake));
    for (const auto& [body, status, answer] :
         {std::tuple{Json::object(), 400, QByteArray(R"({"error":"placeIdRequired"})")},
          std::tuple{Json{{"placeId", nullptr}}, 400, QByteArray(R"({"error":"placeIdRequired"})")},
          std::tuple{Json{{"placeId", "nowhere"}}, 404, QByteArray(R"({"error":"Order not found"})")},
          std::tuple{Json{{"placeId", "h1"}}, 200, QByteArray(R"({"message":"orderClosed"})")}}) {
        const HttpResult r = send("PUT", "/api/v1/orders", body, "5678");
        EXPECT_EQ(r.status, status) << r.body.constData();
        EXPECT_EQ(r.body, answer);
    }
    EXPECT_EQ(get("/api/v1/place/orders/h1", "1234").body, "null");
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    EXPECT_DOUBLE_EQ(test::awaitTask(ProductDatabase().getProductById(QStringLiteral("cake")))->amount, 6);

    // Both writes tell terminals, with no order id and no place.
    const QStringList sent = events();
    EXPECT_TRUE(sent.contains("order_created  -"));
    EXPECT_TRUE(sent.contains("order_closed  -"));
    // The administrator PIN belongs to no employee: refused here.
    EXPECT_EQ(send("POST", "/api/v1/orders", Json{{"placeId", "terrace"}, {"items", items({})}}, "9999").status, 403);
}

TEST_F(OrderRoutesTest, FirstVersionOpenIsRefusedWhileThePlaceIsBeingWritten)
{
    const Place terrace = OS::table(QStringLiteral("terrace"), QStringLiteral("Terrace"));
    test::awaitTask(seedPlaces({terrace}));
    const Json body{{"placeId", "terrace"}, {"items", Json::array({Json{{"productId", "tea"}, {"amount", 1}}})}};
    {
        // Another POST for the place holds it, as while its order is stored.
        const OrdersRouter::PlaceLock held(QStringLiteral("terrace"));
        ASSERT_TRUE(held.taken());
        EXPECT_FALSE(OrdersRouter::PlaceLock(QStringLiteral("terrace")).taken());
        for (int i = 0; i < 2; ++i) {
            const HttpResult r = send("POST", "/api/v1/orders", body, "1234");
            EXPECT_EQ(r.status, 409);
            EXPECT_EQ(r.body, R"({"error":"Order is already being created for this place"})");
        }
        // A refusal leaves the holder's lock and the stores as they were.
        EXPECT_FALSE(OrdersRouter::PlaceLock(QStringLiteral("terrace")).taken());
        EXPECT_EQ(get("/api/v1/place/orders/terrace", "1234").body, "null");
        // Other places are not held.
        EXPECT_TRUE(OrdersRouter::PlaceLock(QStringLiteral("hall")).taken());
    }
    EXPECT_EQ(send("POST", "/api/v1/orders", body, "1234").status, 201);
    // The handler let the place go again once its order was stored.
    EXPECT_TRUE(OrdersRouter::PlaceLock(QStringLiteral("terrace")).taken());
    EXPECT_EQ(get("/api/v1/place/orders/terrace", "1234").json()["products"].size(), 1u);
}

namespace {

// Every worker thread held until released, so that nothing handed to a
// worker can run meanwhile.
class HeldWorkers {
public:
    HeldWorkers()
    {
        const int threads = Async::workerPool().maxThreadCount();
        for (int i = 0; i < threads; ++i)
            Async::startOnWorker([this] {
                ++_holding;
                _release.acquire();
            });
        EXPECT_TRUE(QTest::qWaitFor([&] { return _holding.load() == threads; }, 10'000));
        _threads = threads;
    }
    ~HeldWorkers() { release(); }
    void release()
    {
        _release.release(std::exchange(_threads, 0));
    }

private:
    std::atomic<int> _holding{0};
    int _threads = 0;
    QSemaphore _release;
};

// A line with a product whose record is long (a catalogue's text), as a
// line the terminal adds.
OrderItem longLine(int n)
{
    Product p = OrderSamples::product(QStringLiteral("p%1").arg(n), QStringLiteral("Product number %1").arg(n), 1000);
    p.description = QStringLiteral("A product of the catalogue, number %1. ").arg(n).repeated(4);
    return OrderSamples::line(p, 1);
}

} // namespace

TEST_F(OrderRoutesTest, ALargeOrderIsReadOnAWorkerWhileTheLoopServesOthers)
{
    Order order = openOrder({});
    for (int n = 0; n < 300; ++n)
        order.products.append(longLine(n));
    const QByteArray body = json::dump(order.toJson());
    ASSERT_GT(body.size(), 64 * 1024);
    const qint64 before = LocalServer::orderBodiesReadOnWorkers();
    // The PIN checked once already (its hash is made on a worker too).
    ASSERT_EQ(get("/api/v2/order/t1", "1234").status, 404);
    HeldWorkers held;
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url("/api/v2/order/t1"))};
    request.setRawHeader("pin", "1234");
    request.setRawHeader("Content-Type", "application/json");
    std::unique_ptr<QNetworkReply> save(nam.post(request, body));
    // The body went to a worker, which cannot run yet: the save waits while
    // the loop answers another client.
    ASSERT_TRUE(QTest::qWaitFor([&] { return LocalServer::orderBodiesReadOnWorkers() == before + 1; }, 10'000));
    EXPECT_EQ(get("/").status, 200);
    EXPECT_FALSE(save->isFinished());
    EXPECT_FALSE(stored());
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return save->isFinished(); }, 10'000));
    EXPECT_EQ(save->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << save->readAll().constData();
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->products.size(), 300);
}

TEST_F(OrderRoutesTest, AnOrderSavedAtEveryLineAddsToTheAuditLogOnlyWhatEachSaveChanged)
{
    // A terminal adds a line and saves, again and again: what the till keeps
    // of each save must not grow with the order.
    Order order = openOrder({});
    QString seen;
    QList<qint64> databaseSizes;
    for (int n = 0; n < 40; ++n) {
        order.products.append(longLine(n));
        order.updatedDate = DateTime::local(2024, 5, 1, 10, 0, n).toIso8601();
        order.expectedUpdatedDate = seen.isEmpty() ? std::nullopt : std::optional<QString>(seen);
        const HttpResult saved = send("POST", "/api/v2/order/t1", order.toJson(), "1234");
        ASSERT_EQ(saved.status, 200) << saved.body.constData();
        seen = order.updatedDate;
        order.id = stored()->id;
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 10'000));
    QList<AuditLogIsar> updates =
        test::awaitTask(LoggerService::getLogs(0, {.limit = 100, .logType = QString("order"), .actionType = QString("update")}));
    ASSERT_EQ(updates.size(), 39);
    const auto size = [](const AuditLogIsar& e) { return e.newValue.value_or("").size() + e.oldValue.value_or("").size(); };
    // Newest first: the last save's entry is no larger than the first update's
    // (one line each), while the order grew forty times.
    const qsizetype first = size(updates.last());
    const qsizetype last = size(updates.first());
    EXPECT_LE(last, first + first / 4) << first << " " << last;
    // It names the line that save added, and the order it was added to.
    const Json newest = json::parse(*updates.first().newValue);
    EXPECT_EQ(newest["id"], order.id.toStdString());
    ASSERT_EQ(newest["products"].size(), 1u);
    EXPECT_EQ(newest["products"][0]["product"]["id"], "p39");
    EXPECT_EQ(json::parse(*updates.first().oldValue)["products"].size(), 0u);
    // The order itself is stored whole.
    EXPECT_EQ(stored()->products.size(), 40);
}
