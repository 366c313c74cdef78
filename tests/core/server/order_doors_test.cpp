// What a caller sends is a request, never the truth of a record's state: the
// main till's order and product routes on loopback, with the till's own
// fiscal step and a Qpos module on loopback that registers what it is sent.
// A copy's status never completes or cancels an order; a product's copy
// never sets its stock; a close sells what its caller shows or is refused;
// a receipt kept for another sum is never booked on a changed bill; the
// loser of two closes at once is shown the sale; a request id used again
// for another bill is refused.

#include "order_route_fixture.h"

#include "core/config/app_text.h"
#include "core/database/transactions_database.h"
#include "core/network/api.h"
#include "server/close_fiscal.h"

#include "support/fake_fiscal_module.h"

#include <sqlite3.h>

class OrderDoorsTest : public OrderRouteTest {
protected:
    void SetUp() override
    {
        // The till's own fiscal step, as production runs it.
        fiscalizer = paymentControllerFiscalizer();
        OrderRouteTest::SetUp();
        saveSettings([this](AppModel& m) {
            m.fiscalType = QStringLiteral("qpos");
            m.fiscalDriveUrl = module.baseUrl();
        });
    }

    QList<QPair<QByteArray, QByteArray>> closeHeaders(const QByteArray& requestId) const
    {
        QList<QPair<QByteArray, QByteArray>> headers = withPin("5678");
        if (!requestId.isEmpty())
            headers.append({ApiBase::kRequestIdHeader, requestId});
        return headers;
    }
    HttpResult close(const QString& path, const Json& body, const QByteArray& requestId = {})
    {
        return httpRequest("POST", url(path), json::dump(body), closeHeaders(requestId));
    }
    HttpResult close(const QString& path, const Order& order, const QByteArray& requestId = {})
    {
        return close(path, order.toJson(), requestId);
    }
    // The place's open order as a closer holds it: at its version, "completed".
    Order closing(const QString& placeId, QList<Percent> payments = {})
    {
        Order o = stored(placeId).value_or(Order());
        o.expectedUpdatedDate = o.updatedDate;
        o.status = QStringLiteral("completed");
        o.paymentTypes = std::move(payments);
        return o;
    }
    void settle() { ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000)); }

    // Every sold record: "id price sign".
    QStringList soldRecords()
    {
        QStringList out;
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (o.closed)
                out << QStringLiteral("%1 %2 %3").arg(*o.id).arg(*o.price).arg(o.fiscalSign.value_or("-"));
        return out;
    }
    std::string statusOf(const QString& id)
    {
        const std::optional<Order> o = OrderDatabase().getOrderById(id);
        return o ? o->status.value_or(QStringLiteral("null")).toStdString() : "-";
    }
    QList<double> incomes()
    {
        QList<double> out;
        for (const Transaction& t : TransactionsDatabase().getDayTransactions(DateTime::now()))
            out << t.value;
        std::sort(out.begin(), out.end());
        return out;
    }
    double stockOf(const QString& productId)
    {
        return test::awaitTask(ProductDatabase().getProductById(productId)).value_or(Product()).amount;
    }

    FakeFiscalModule module{FakeFiscalModule::Type::qpos};
};

// A waiter's copy of an open order carrying "completed" or "cancelled",
// through the update and open routes, at its version or without one: the
// order stays open on its table (readable, closable, no sale, income or
// receipt); a new order from such a copy is open. Only its close completes
// it.
TEST_F(OrderDoorsTest, ACopysStatusNeverCompletesOrCancelsAnOrder)
{
    const Order read = open(t1, {OS::line(tea, 3)});
    struct Case {
        const char* name;
        const char* method;
        const char* status;
        bool version;
    };
    const Case cases[] = {
        {"update at its version, completed", "PUT", "completed", true},
        {"update at its version, cancelled", "PUT", "cancelled", true},
        {"update naming no version, completed", "PUT", "completed", false},
        {"open route at its version, completed", "POST", "completed", true},
        {"open route at its version, cancelled", "POST", "cancelled", true},
    };
    int minute = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Order copy = *stored("t1");
        if (c.version)
            copy.expectedUpdatedDate = copy.updatedDate;
        else
            copy.expectedUpdatedDate.reset();
        copy.updatedDate = QStringLiteral("2024-05-01T10:%1:00.000").arg(minute++, 2, 10, QLatin1Char('0'));
        copy.status = QString::fromLatin1(c.status);
        const HttpResult r = send(c.method, "/api/v2/order/t1", copy.toJson(), "1234");
        EXPECT_EQ(r.status, 200) << r.body.constData();
        const HttpResult shown = get("/api/v2/order/t1", "1234");
        ASSERT_EQ(shown.status, 200) << "the table shows no open order";
        EXPECT_EQ(json::stringOr(shown.json(), "id").toStdString(), read.id.toStdString());
        EXPECT_EQ(statusOf(read.id), "opened");
        EXPECT_EQ(soldRecords(), QStringList());
    }

    // A new order on another table from a copy that says "completed".
    Order fresh = orderAt(t2, {OS::line(cake, 1, "t2")});
    fresh.status = QStringLiteral("completed");
    EXPECT_EQ(send("POST", "/api/v2/order/t2", fresh.toJson(), "1234").status, 200);
    const std::optional<Order> atT2 = stored("t2");
    ASSERT_TRUE(atT2) << "the new order is hidden";
    EXPECT_EQ(statusOf(atT2->id), "opened");

    // Its close completes it: one sale, its income and its receipt.
    const HttpResult sold = close("/api/v2/order-close/t1", closing("t1"));
    settle();
    ASSERT_EQ(sold.status, 200) << sold.body.constData();
    EXPECT_EQ(statusOf(read.id), "completed");
    EXPECT_EQ(incomes(), QList<double>({15000}));
    EXPECT_EQ(module.receiptsOf(read.id), 1);
    // The table takes a new order.
    Order next = orderAt(t1, {OS::line(tea, 1)});
    EXPECT_EQ(send("POST", "/api/v2/order/t1", next.toJson(), "1234").status, 200);
}

// Soup with stock 100 read by a terminal; two sold at the counter (98); the
// copy read before the sale written back with a new price: the price
// changes, the stock stays 98. A new product brings its first stock.
TEST_F(OrderDoorsTest, AProductsCopyNeverSetsItsStock)
{
    const Product soup = OS::product("soup", "Soup", 12000, 100);
    test::awaitTask(ProductDatabase().set(soup));
    Product copy;
    for (const Json& p : get("/api/v2/products", "1234").json())
        if (json::stringOr(p, "id") == QLatin1String("soup"))
            copy = Product::fromJson(p);
    ASSERT_EQ(copy.amount, 100);

    const Place counter = OS::table(QStringLiteral("c1"), QStringLiteral("Counter"));
    Order sale = orderAt(counter, {OS::line(soup, 2, "c1")});
    sale.id.clear();
    sale.status = QStringLiteral("completed");
    const HttpResult sold = close("/api/v2/orders", sale);
    settle();
    ASSERT_EQ(sold.status, 200) << sold.body.constData();
    ASSERT_EQ(stockOf("soup"), 98);

    copy.price = 13000;
    const HttpResult written = send("POST", "/api/v2/products", copy.toJson(), "9999");
    EXPECT_EQ(written.status, 200) << written.body.constData();
    const Product now = *test::awaitTask(ProductDatabase().getProductById("soup"));
    EXPECT_EQ(now.price, 13000);
    EXPECT_EQ(now.amount, 98);

    Product brandNew = OS::product("lagman", "Lagman", 25000, 7);
    EXPECT_EQ(send("POST", "/api/v2/products", brandNew.toJson(), "9999").status, 200);
    EXPECT_EQ(stockOf("lagman"), 7);
}

// Tea x1 stored. A close at its version whose body shows lines the stored
// order does not have (added, raised or other ones), with or without payment
// lines, is refused before any receipt as unsaved lines, with the stored
// order; nothing is sold. The close of what is stored sells it.
TEST_F(OrderDoorsTest, ACloseShowingUnsavedLinesIsRefusedSoItsCallerSavesFirst)
{
    const Order read = open(t1, {OS::line(tea, 1)});
    struct Case {
        const char* name;
        QList<OrderItem> lines;
        QList<Percent> payments;
    };
    const Case cases[] = {
        {"Cake x2 added, no payment lines", {OS::line(tea, 1), OS::line(cake, 2)}, {}},
        {"Cake x2 added, paid 85,000", {OS::line(tea, 1), OS::line(cake, 2)}, {Percent("cash", 85000)}},
        {"Tea raised to 2", {OS::line(tea, 2)}, {Percent("cash", 10000)}},
        {"another line only", {OS::line(cake, 1)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Order shown = closing("t1", c.payments);
        shown.products = c.lines;
        const HttpResult r = close("/api/v2/order-close/t1", shown);
        settle();
        EXPECT_EQ(r.status, 400) << r.body.constData();
        EXPECT_EQ(json::stringOr(r.json(), "error").toStdString(), appText("saveOrderFirst").toStdString());
        const Json state = r.json().value("currentState", Json());
        ASSERT_TRUE(state.is_object()) << r.body.constData();
        EXPECT_EQ(Order::fromJson(state).products.size(), 1);
        EXPECT_EQ(soldRecords(), QStringList());
        EXPECT_EQ(module.receipts.size(), 0);
        EXPECT_EQ(linesAt("t1").toStdString(), "Teax1");
    }
    const HttpResult sold = close("/api/v2/order-close/t1", closing("t1"));
    settle();
    EXPECT_EQ(sold.status, 200) << sold.body.constData();
    EXPECT_EQ(incomes(), QList<double>({5000}));
    EXPECT_EQ(statusOf(read.id), "completed");
}

// Tea x1's close got its receipt (5,000) but the closed record was refused:
// the open order keeps it. Cake x2 added (85,000); the close is asked the
// question; the cashier's "a new receipt" (the same request id, sent again
// with the answer) sells 85,000 with a new receipt of that sum, never the
// one kept for 5,000.
TEST_F(OrderDoorsTest, AReceiptKeptForAnotherSumIsNeverBookedOnAChangedBill)
{
    const Order read = open(t1, {OS::line(tea, 1)});
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath("default.sqlite").toUtf8().constData(), &raw), SQLITE_OK);
    const char* refuse = "CREATE TRIGGER refuse_close BEFORE UPDATE ON c_OrderIsar WHEN NEW.x_closed = 1 "
                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END;";
    ASSERT_EQ(sqlite3_exec(raw, refuse, nullptr, nullptr, nullptr), SQLITE_OK);
    const HttpResult failed = close("/api/v2/order-close/t1", closing("t1"), "close-1");
    settle();
    EXPECT_EQ(failed.status, 500) << failed.body.constData();
    ASSERT_EQ(sqlite3_exec(raw, "DROP TRIGGER refuse_close;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    ASSERT_EQ(module.receiptsOf(read.id), 1);
    const QString first = module.receipt(read.id)->sign;
    ASSERT_EQ(stored("t1")->fiscalSign.value_or(QString()), first);

    Order added = *stored("t1");
    added.expectedUpdatedDate = added.updatedDate;
    added.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    added.products.append(OS::line(cake, 2));
    ASSERT_EQ(send("PUT", "/api/v2/order/t1", added.toJson(), "5678").status, 200);

    const HttpResult asked = close("/api/v2/order-close/t1", closing("t1"), "close-2");
    settle();
    ASSERT_EQ(asked.status, 428) << asked.body.constData();
    EXPECT_TRUE(asked.json().value("receiptQuestion", false));
    EXPECT_EQ(module.receiptsOf(read.id), 1);
    EXPECT_EQ(soldRecords(), QStringList());

    Json answer = closing("t1").toJson();
    answer["sendNewReceipt"] = true;
    const HttpResult sold = close("/api/v2/order-close/t1", answer, "close-2");
    settle();
    ASSERT_EQ(sold.status, 200) << sold.body.constData();
    ASSERT_EQ(module.receiptsOf(read.id), 2);
    const FakeFiscalModule::Receipt& second = module.receipts.last();
    EXPECT_EQ(second.items, 85000);
    EXPECT_NE(second.sign, first);
    EXPECT_EQ(soldRecords(), QStringList{read.id + " 85000 " + second.sign});
    EXPECT_EQ(incomes(), QList<double>({85000}));
}

// Two closes of one order at once, paid differently: the first sells it;
// the second waits for it and is shown the sale (409 with "soldOrder"), and
// so is its repeat under its own request id. Nothing is sold twice.
TEST_F(OrderDoorsTest, TheLoserOfTwoClosesAtOnceIsShownTheSale)
{
    const Order read = open(t1, {OS::line(tea, 1)});
    module.holdUnregistered = true;
    const auto start = [this](const Order& order, const QByteArray& requestId) {
        QNetworkRequest request{QUrl(url("/api/v2/order-close/t1"))};
        for (const auto& h : closeHeaders(requestId))
            request.setRawHeader(h.first, h.second);
        request.setRawHeader("Content-Type", "application/json");
        return nam.sendCustomRequest(request, "POST", json::dump(order.toJson()));
    };
    QNetworkReply* winner = start(closing("t1", {Percent("cash", 5000)}), "close-a");
    ASSERT_TRUE(QTest::qWaitFor([this] { return module.heldCount() == 1; }, 5000));
    const Order byCard = closing("t1", {Percent("card", 5000)});
    QNetworkReply* loser = start(byCard, "close-b");
    // The loser is not told "a close runs" while the winner sells.
    QTest::qWait(100);
    EXPECT_FALSE(loser->isFinished());
    module.releaseHeld();
    EXPECT_EQ(finish(winner), 200);
    ASSERT_TRUE(QTest::qWaitFor([loser] { return loser->isFinished(); }, 5000));
    const QByteArray loserBody = loser->readAll();
    EXPECT_EQ(finish(loser), 409) << loserBody.constData();
    settle();

    const auto showsTheSale = [&](const QByteArray& body) {
        const Json sale = json::parse(body).value("soldOrder", Json());
        ASSERT_TRUE(sale.is_object()) << body.constData();
        const Order shown = Order::fromJson(sale);
        EXPECT_EQ(shown.id.toStdString(), read.id.toStdString());
        EXPECT_EQ(shown.status.value_or(QString()).toStdString(), "completed");
        ASSERT_EQ(shown.paymentTypes.size(), 1);
        EXPECT_EQ(shown.paymentTypes[0].name.toStdString(), "cash");
    };
    showsTheSale(loserBody);
    const HttpResult again = close("/api/v2/order-close/t1", byCard, "close-b");
    EXPECT_EQ(again.status, 409);
    showsTheSale(again.body);
    EXPECT_EQ(module.receiptsOf(read.id), 1);
    EXPECT_EQ(incomes(), QList<double>({5000}));
}

// A request id that sold Tea on Table 1 is used again for the next order on
// that table (Cake x2): refused as a reused id, and the order stays open to
// be sold under an id of its own. The same id for the same bill still gets
// its first answer and sells nothing again.
TEST_F(OrderDoorsTest, ARequestIdUsedAgainForAnotherBillIsRefused)
{
    const Order first = open(t1, {OS::line(tea, 1)});
    const Order firstClose = closing("t1");
    ASSERT_EQ(close("/api/v2/order-close/t1", firstClose, "close-1").status, 200);
    settle();
    EXPECT_EQ(close("/api/v2/order-close/t1", firstClose, "close-1").status, 200);

    const Order next = open(t1, {OS::line(cake, 2)});
    const HttpResult reused = close("/api/v2/order-close/t1", closing("t1"), "close-1");
    settle();
    EXPECT_EQ(reused.status, 409) << reused.body.constData();
    EXPECT_EQ(json::stringOr(reused.json(), "error").toStdString(), "request_id_reused");
    EXPECT_EQ(json::stringOr(reused.json(), "message").toStdString(), appText("requestIdReused").toStdString());
    EXPECT_EQ(statusOf(next.id), "opened");
    EXPECT_EQ(linesAt("t1").toStdString(), "Cakex2");

    const HttpResult sold = close("/api/v2/order-close/t1", closing("t1"), "close-2");
    settle();
    EXPECT_EQ(sold.status, 200) << sold.body.constData();
    EXPECT_EQ(statusOf(next.id), "completed");
    EXPECT_EQ(incomes(), QList<double>({5000, 80000}));
    EXPECT_EQ(module.receiptsOf(first.id), 1);
    EXPECT_EQ(module.receiptsOf(next.id), 1);
}
