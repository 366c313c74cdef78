// Every door that writes an order on the main till meets one set of rules:
// a sold order is never rewritten by a write meant for an open order, a
// write that names no version never drops what it did not see, and a sale
// is charged the till's own total whatever price its request names. The
// doors are the real routes on loopback and a real terminal's order store.

#include "order_route_fixture.h"

#include "controllers/order_controller.h"
#include "core/database/transactions_database.h"

#include <QScopeGuard>

class OrderWriteGateTest : public OrderRouteTest {
protected:
    void SetUp() override
    {
        OrderRouteTest::SetUp();
        holdModule = false;
        test::awaitTask(ProductDatabase().set(osh));
    }

    // The sold record of `id` as a text that any rewrite changes.
    std::string soldRecord(const QString& id)
    {
        const std::optional<OrderIsar> r = OrderDatabase().getOrderIsar(id);
        if (!r)
            return "-";
        QStringList lines;
        for (const OrderItemIsar& l : r->products)
            lines << QStringLiteral("%1x%2").arg(l.product ? l.product->name : QString()).arg(l.amount);
        return QStringLiteral("%1 %2 %3 %4 sign=%5")
            .arg(r->closed ? "closed" : "open", r->status.value_or("-"), lines.join(','))
            .arg(*r->price)
            .arg(r->fiscalSign.value_or("-"))
            .toStdString();
    }
    QList<double> incomes()
    {
        QList<double> out;
        for (const Transaction& t : TransactionsDatabase().getDayTransactions(DateTime::now()))
            out << t.value;
        return out;
    }
    double stock(const QString& productId)
    {
        return test::awaitTask(ProductDatabase().getProductById(productId))->amount;
    }
    // Sells the place's open order through the one-request close.
    void sell(const QString& placeId)
    {
        Order current = *stored(placeId);
        current.expectedUpdatedDate = current.updatedDate;
        current.status = QStringLiteral("completed");
        const HttpResult r = send("POST", "/api/v2/order-close/" + placeId, current.toJson(), "5678");
        ASSERT_EQ(r.status, 200) << r.body.constData();
    }

    const Product osh = OS::product("osh", "Osh", 30000, 50);
};

// A waiter's copy read before the cashier sold the table reaches the sale
// by every door a terminal or an older client has: each is a conflict, and
// the sale stays as it was sold (lines, price, status, fiscal sign, income,
// stock). The same sale closed again with its own lines sells nothing twice.
TEST_F(OrderWriteGateTest, ASoldOrderIsNeverRewrittenByAWriteMeantForAnOpenOrder)
{
    // The copy as the waiter holds it, a cake added, at the version it names.
    enum class Version { none, beforeSale, sold };
    const auto copy = [this](const Order& beforeSale, const QString& version, bool closing) {
        Order o = beforeSale;
        o.products.append(OS::line(cake, 1));
        o.price = 45000;
        o.updatedDate = QStringLiteral("2024-05-01T10:09:00.000");
        if (!version.isEmpty())
            o.expectedUpdatedDate = version;
        if (closing)
            o.status = QStringLiteral("completed");
        return o;
    };
    struct Case {
        const char* name;
        QByteArray method; // empty: the terminal's own order store
        QString path;
        Version version;
    };
    const Case cases[] = {
        {"update without version", "PUT", "/api/v2/order/t1", Version::none},
        {"update at the version before the sale", "PUT", "/api/v2/order/t1", Version::beforeSale},
        {"update at the sold record's version", "PUT", "/api/v2/order/t1", Version::sold},
        {"terminal store's update without version", "", "", Version::none},
        {"open with the sold order's id", "POST", "/api/v2/order/t1", Version::none},
        {"older close without version", "POST", "/api/v2/orders", Version::none},
        {"older close at the version before the sale", "POST", "/api/v2/orders", Version::beforeSale},
        {"older close at the sold record's version", "POST", "/api/v2/orders", Version::sold},
        {"close at the version before the sale", "POST", "/api/v2/order-close/t1", Version::beforeSale},
    };
    int rewritten = 0;
    QList<double> sold;
    for (const Case& c : cases) {
        const Order beforeSale = open(t1, {OS::line(tea, 1)});
        sell("t1");
        sold << 5000;
        const std::string asSold = soldRecord(beforeSale.id);
        ASSERT_EQ(asSold, "closed completed Teax1 5000 sign=F" + std::to_string(sold.size())) << c.name;
        const QString soldVersion = OrderDatabase().getOrderIsar(beforeSale.id)->updatedDate.value_or(QString());
        const QString version = c.version == Version::none         ? QString()
                                : c.version == Version::beforeSale ? beforeSale.updatedDate
                                                                   : soldVersion;
        const bool closing = c.path.contains("orders") || c.path.contains("order-close");
        Order body = copy(beforeSale, version, closing);
        if (c.method.isEmpty()) {
            EXPECT_EQ(outcome(terminal->updatePlaceOrder(body, std::nullopt, "t1")), 409) << c.name;
        } else {
            const HttpResult r = send(c.method, c.path, body.toJson(), "5678");
            EXPECT_EQ(r.status, 409) << c.name << " " << r.body.constData();
        }
        if (soldRecord(beforeSale.id) != asSold)
            ++rewritten;
        EXPECT_EQ(soldRecord(beforeSale.id), asSold) << c.name;
        EXPECT_EQ(linesAt("t1"), "-") << c.name;
    }
    EXPECT_EQ(rewritten, 0) << "of " << std::size(cases);

    // The same sale closed again (an older client's retry): nothing is
    // registered, sold or written a second time.
    const double teaStock = stock("tea");
    const Order beforeSale = open(t1, {OS::line(tea, 1)});
    sell("t1");
    sold << 5000;
    const std::string asSold = soldRecord(beforeSale.id);
    Order again = beforeSale;
    again.status = QStringLiteral("completed");
    EXPECT_EQ(send("POST", "/api/v2/orders", again.toJson(), "5678").status, 200);
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    EXPECT_EQ(soldRecord(beforeSale.id), asSold);
    EXPECT_EQ(incomes(), sold);
    EXPECT_EQ(receiptsAsked.size(), sold.size());
    EXPECT_EQ(stock("tea"), teaStock - 1);
}

// A write about the sale itself still changes what a sale may change: its
// payment lines (a terminal's administrator), never its lines or price. The
// order sheet's payment lines from its copy of the open order come too late.
TEST_F(OrderWriteGateTest, ASoldOrderTakesItsPaymentLinesAndNothingElse)
{
    const Order beforeSale = open(t1, {OS::line(tea, 1)});
    sell("t1");
    Percent card;
    card.name = QStringLiteral("card");
    card.percent = 5000;
    Order fromTheSheet = beforeSale;
    fromTheSheet.paymentTypes = {card};
    EXPECT_EQ(outcome(terminal->amendOrder(fromTheSheet, OrderPart::payments)), 409);
    // Sold with no payment lines named: the whole total in cash.
    const QList<Percent> asSold = OrderDatabase().getOrderById(beforeSale.id)->paymentTypes;
    ASSERT_EQ(asSold.size(), 1);
    EXPECT_EQ(asSold[0].name, "cash");
    EXPECT_EQ(asSold[0].percent, 5000);

    Order amended = *OrderDatabase().getOrderById(beforeSale.id);
    amended.paymentTypes = {card};
    amended.products.append(OS::line(cake, 3));
    amended.price = 125000;
    EXPECT_EQ(outcome(terminal->updatePlaceOrder(amended, std::nullopt, "t1")), 200);
    EXPECT_EQ(soldRecord(beforeSale.id), "closed completed Teax1 5000 sign=F1");
    const Order now = *OrderDatabase().getOrderById(beforeSale.id);
    ASSERT_EQ(now.paymentTypes.size(), 1);
    EXPECT_EQ(now.paymentTypes[0].name, "card");
}

// A terminal's update that names no version (its writer saw nothing stored)
// may add to the order, never take out what another device put there.
TEST_F(OrderWriteGateTest, AnUpdateNamingNoVersionNeverDropsWhatItDidNotSee)
{
    const Order read = open(t1, {OS::line(tea, 1)});
    Order added = read;
    added.expectedUpdatedDate = read.updatedDate;
    added.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    added.products.append(OS::line(cake, 1));
    ASSERT_EQ(outcome(terminal->updatePlaceOrder(added, std::nullopt, "t1")), 200);

    Order fromTheOldCopy = read; // no version, no cake
    fromTheOldCopy.products[0].amount = 2;
    fromTheOldCopy.updatedDate = QStringLiteral("2024-05-01T10:06:00.000");
    EXPECT_EQ(outcome(terminal->updatePlaceOrder(fromTheOldCopy, std::nullopt, "t1")), 409);
    EXPECT_EQ(linesAt("t1"), "Teax1,Cakex1");

    Order onTop = *stored("t1"); // no version, adds only
    onTop.expectedUpdatedDate.reset();
    onTop.products[0].amount = 2;
    onTop.updatedDate = QStringLiteral("2024-05-01T10:07:00.000");
    EXPECT_EQ(outcome(terminal->updatePlaceOrder(onTop, std::nullopt, "t1")), 200);
    EXPECT_EQ(linesAt("t1"), "Teax2,Cakex1");
}

// Osh x3 is 90,000 whatever price the close's body names, on the
// one-request close and the older close alike: the fiscal receipt, the
// stored sale and its income all carry the till's total.
TEST_F(OrderWriteGateTest, ACloseIsChargedTheTillsTotalNotThePriceItsBodyNames)
{
    struct Case {
        const char* name;
        QString path;
        double price;
    };
    const Case cases[] = {
        {"one-request close at 1", "/api/v2/order-close/t1", 1},
        {"one-request close at 0", "/api/v2/order-close/t1", 0},
        {"older close at 1", "/api/v2/orders", 1},
        {"one-request close of a draft at 1", "/api/v2/order-close/t1", 1},
    };
    QList<double> expected;
    for (const Case& c : cases) {
        Order closing;
        if (QByteArray(c.name).contains("draft")) {
            closing = orderAt(t1, {OS::line(osh, 3)});
        } else {
            closing = open(t1, {OS::line(osh, 3)});
            closing.expectedUpdatedDate = closing.updatedDate;
        }
        closing.status = QStringLiteral("completed");
        closing.price = c.price;
        const HttpResult r = send("POST", c.path, closing.toJson(), "5678");
        EXPECT_EQ(r.status, 200) << c.name << " " << r.body.constData();
        expected << 90000;
        EXPECT_EQ(receiptPrices, expected) << c.name;
        EXPECT_EQ(incomes().size(), expected.size()) << c.name;
    }
    QStringList prices;
    for (const QString& s : sales())
        prices << s.section(' ', 1);
    EXPECT_EQ(prices, QStringList({"90000", "90000", "90000", "90000"}));
    EXPECT_EQ(incomes(), QList<double>({90000, 90000, 90000, 90000}));
}

// A terminal's order page stores its discount on top of the order as the
// main till has it: the cake another device added since stays on the bill.
// While a close of the table waits for its receipt, the discount is a
// conflict and the sale is what the closer saw.
TEST_F(OrderWriteGateTest, ATerminalsDiscountGoesOnTopOfTheStoredOrderAndWaitsForAClose)
{
    const Order pageCopy = open(t1, {OS::line(tea, 1)});
    Order added = pageCopy;
    added.expectedUpdatedDate = pageCopy.updatedDate;
    added.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    added.products.append(OS::line(cake, 1));
    ASSERT_EQ(outcome(terminal->updatePlaceOrder(added, std::nullopt, "t1")), 200);

    Order discounted = pageCopy;
    discounted.discountValue = 10;
    discounted.discountType = QStringLiteral("percent");
    discounted.updatedDate = QStringLiteral("2024-05-01T10:06:00.000");
    EXPECT_EQ(outcome(terminal->amendOrder(discounted, OrderPart::discount)), 200);
    EXPECT_EQ(linesAt("t1"), "Teax1,Cakex1");
    EXPECT_EQ(stored("t1")->discountValue, 10.0);

    holdModule = true;
    Order closing = *stored("t1");
    closing.expectedUpdatedDate = closing.updatedDate;
    closing.status = QStringLiteral("completed");
    QNetworkReply* close = startClose("/api/v2/order-close/t1", closing.toJson());
    ASSERT_TRUE(QTest::qWaitFor([this] { return waiting; }, 5000));
    Order more = pageCopy;
    more.discountValue = 30;
    more.discountType = QStringLiteral("percent");
    EXPECT_EQ(outcome(terminal->amendOrder(more, OrderPart::discount)), 409);
    gate.start(0);
    EXPECT_EQ(finish(close), 200);
    // 45,000 less 10 %.
    EXPECT_EQ(sales(), QStringList({"t1 40500"}));
}

// The store's close of a place's open records and the administrator's
// delete of an order wait for a close that holds the place: the order being
// sold is neither closed without its sale nor deleted with its stock given
// back, and the sale is stored whole once. A sale whose booking a failed
// step left pending is not deleted either; once booked it is, its stock
// given back.
TEST_F(OrderWriteGateTest, ThePlacesCloseAndTheAdministratorsDeleteWaitForTheSale)
{
    holdModule = true;
    const double teaStock = stock("tea");
    const Order beingSold = open(t1, {OS::line(tea, 2)});
    Order closing = beingSold;
    closing.expectedUpdatedDate = closing.updatedDate;
    closing.status = QStringLiteral("completed");
    QNetworkReply* close = startClose("/api/v2/order-close/t1", closing.toJson());
    ASSERT_TRUE(QTest::qWaitFor([this] { return waiting; }, 5000));

    EXPECT_THROW(test::awaitTask(OrderDatabase().closeOrder("t1")), OrderVersionConflict);
    EXPECT_THROW(test::awaitTask(OrderController::onDeleteOrder(beingSold.id)), OrderVersionConflict);
    EXPECT_EQ(linesAt("t1"), "Teax2");
    EXPECT_EQ(soldRecord(beingSold.id), "open opened Teax2 10000 sign=-");

    gate.start(0);
    EXPECT_EQ(finish(close), 200);
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    EXPECT_EQ(sales(), QStringList({"t1 10000"}));
    EXPECT_EQ(soldRecord(beingSold.id), "closed completed Teax2 10000 sign=F1");
    EXPECT_EQ(incomes(), QList<double>({10000}));
    EXPECT_EQ(stock("tea"), teaStock - 2);
    // Nothing is left open on the place for the store's close to take, and
    // it leaves the sale as sold.
    test::awaitTask(OrderDatabase().closeOrder("t1"));
    EXPECT_EQ(soldRecord(beingSold.id), "closed completed Teax2 10000 sign=F1");

    // A sale whose ingredient step failed stays pending until it is booked.
    holdModule = false;
    const Order pendingSale = open(t2, {OS::line(tea, 1)});
    OrderDatabase::setIngredientDeduction([](OrderDatabase::IngredientBooking) -> QCoro::Task<> {
        throw std::runtime_error("the warehouse box refused the write");
        co_return;
    });
    const auto restore = qScopeGuard([] { OrderDatabase::setIngredientDeduction({}); });
    Order closingT2 = pendingSale;
    closingT2.expectedUpdatedDate = closingT2.updatedDate;
    closingT2.status = QStringLiteral("completed");
    EXPECT_EQ(send("POST", "/api/v2/order-close/t2", closingT2.toJson(), "5678").status, 200);
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    ASSERT_EQ(soldRecord(pendingSale.id), "closed completed Teax1 5000 sign=F2");
    EXPECT_THROW(test::awaitTask(OrderController::onDeleteOrder(pendingSale.id)), OrderVersionConflict);
    EXPECT_EQ(soldRecord(pendingSale.id), "closed completed Teax1 5000 sign=F2");
    OrderDatabase::setIngredientDeduction({});
    test::awaitTask(OrderDatabase().finishPendingSales());
    crashes.entries.clear(); // the failed step, as reported

    // Booked whole: the administrator's delete removes it and gives its
    // stock back.
    const double beforeDelete = stock("tea");
    test::awaitTask(OrderController::onDeleteOrder(pendingSale.id));
    EXPECT_EQ(soldRecord(pendingSale.id), "-");
    EXPECT_EQ(stock("tea"), beforeDelete + 1);
    EXPECT_EQ(soldRecord(beingSold.id), "closed completed Teax2 10000 sign=F1");
}

// A close of an order with no lines sells nothing: by every close route,
// for a draft and for a stored order without lines, it is refused with 400
// and the till's text before any fiscal request; no sale, income or receipt
// follows, and the stored order stays open.
TEST_F(OrderWriteGateTest, ACloseOfAnOrderWithoutLinesIsRefusedBeforeAnyReceipt)
{
    holdModule = false;
    const QByteArray text = OrderWithoutLines::text().toUtf8();
    ASSERT_FALSE(text.isEmpty());

    Order draft = orderAt(t1, {});
    draft.id.clear();
    draft.status = QStringLiteral("completed");
    draft.price = 0;
    for (const QString& path : {QStringLiteral("/api/v2/order-close/t1"), QStringLiteral("/api/v2/orders")}) {
        const HttpResult r = send("POST", path, draft.toJson(), "5678");
        EXPECT_EQ(r.status, 400) << path.toStdString() << " " << r.body.constData();
        EXPECT_TRUE(r.body.contains(text)) << path.toStdString() << " " << r.body.constData();
    }

    const Order empty = open(t2, {});
    Order closing = empty;
    closing.expectedUpdatedDate = closing.updatedDate;
    closing.status = QStringLiteral("completed");
    for (const QString& path : {QStringLiteral("/api/v2/order-close/t2"), QStringLiteral("/api/v2/orders")}) {
        const HttpResult r = send("POST", path, closing.toJson(), "5678");
        EXPECT_EQ(r.status, 400) << path.toStdString() << " " << r.body.constData();
    }
    Json firstVersion = Json::object();
    firstVersion["placeId"] = "t2";
    const HttpResult v1 = send("PUT", "/api/v1/orders", firstVersion, "5678");
    EXPECT_EQ(v1.status, 400) << v1.body.constData();

    EXPECT_TRUE(receiptsAsked.isEmpty());
    EXPECT_TRUE(sales().isEmpty());
    EXPECT_TRUE(incomes().isEmpty());
    EXPECT_EQ(soldRecord(empty.id), "open opened  0 sign=-");
    // The place is not left held: a line added now is sold as usual.
    Order added = *stored("t2");
    added.expectedUpdatedDate = added.updatedDate;
    added.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    added.products.append(OS::line(tea, 1));
    ASSERT_EQ(outcome(terminal->updatePlaceOrder(added, std::nullopt, "t2")), 200);
    sell("t2");
    EXPECT_EQ(sales(), QStringList({"t2 5000"}));
}
