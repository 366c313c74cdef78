// Every door of the main till that sells or refunds a sale books it the
// till's way: the first-version close and the terminal's close both sell
// with the fiscal receipt (or refuse before anything is stored), and a
// terminal's fiscal refund, sent through the order update route, is booked
// as the till's own refund is: the refunded state with the refund receipt
// and the money given back. The main till's real server on loopback, its
// own fiscal step and a Qpos module on loopback that registers what it is
// sent; the terminal's own store and fiscal client speak to them.

#include "order_route_fixture.h"

#include "controllers/payment_controller.h"
#include "core/cloud/local_changes.h"
#include "core/config/app_text.h"
#include "core/database/transactions_database.h"
#include "server/close_fiscal.h"

#include "support/fake_fiscal_module.h"

class SaleDoorsTest : public OrderRouteTest {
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

    void settle() { ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000)); }

    // The place's open order as a terminal's close sends it: at its version.
    Json closing(const QString& placeId)
    {
        Order o = stored(placeId).value_or(Order());
        o.expectedUpdatedDate = o.updatedDate;
        o.status = QStringLiteral("completed");
        return o.toJson();
    }
    std::optional<Order> record(const QString& id) { return OrderDatabase().getOrderById(id); }
    // The money entries of an order, "paymentType value", sorted.
    QStringList moneyOf(const QString& orderId)
    {
        QStringList out;
        for (const Transaction& t : TransactionsDatabase().getDayTransactions(DateTime::now()))
            if (t.order && t.order->id == orderId)
                out << QStringLiteral("%1 %2").arg(t.paymentType, QString::number(t.value, 'f', 0));
        out.sort();
        return out;
    }
    double stockOf(const QString& productId)
    {
        return test::awaitTask(ProductDatabase().getProductById(productId)).value_or(Product()).amount;
    }

    FakeFiscalModule module{FakeFiscalModule::Type::qpos};
};

// Tea x3 (15,000) open on a table, closed by the cashier through either
// close door: the module registers one sale receipt of it, the stored sale
// carries that receipt, its income and its stock are booked once, and each
// door answers in its own words. A sale the fiscal rules refuse (a product
// that needs a marking code, none given) is refused at either door before
// anything is stored or sent: the order stays open.
TEST_F(SaleDoorsTest, TheFirstVersionCloseSellsWithItsReceiptAsTheTerminalsCloseDoes)
{
    struct Door {
        const char* name;
        QByteArray method;
        bool firstVersion;
        QByteArray sold;
    };
    const Door doors[] = {
        {"first-version close", "PUT", true, R"({"message":"orderClosed"})"},
        {"terminal close", "POST", false, R"({"message":"success"})"},
    };
    auto closeAt = [&](const Door& door, const QString& placeId) {
        if (door.firstVersion)
            return send(door.method, "/api/v1/orders", Json{{"placeId", placeId}}, "5678");
        return send(door.method, "/api/v2/order-close/" + placeId, closing(placeId), "5678");
    };

    double teaStock = stockOf("tea");
    for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        const Order read = open(t1, {OS::line(tea, 3)});
        const HttpResult sold = closeAt(door, "t1");
        settle();
        ASSERT_EQ(sold.status, 200) << sold.body.constData();
        EXPECT_EQ(sold.body, door.sold);
        EXPECT_EQ(module.receiptsOf(read.id), 1) << "receipts of the sale";
        const FakeFiscalModule::Receipt* receipt = module.receipt(read.id);
        ASSERT_NE(receipt, nullptr);
        EXPECT_EQ(receipt->items, 15000);
        const std::optional<Order> sale = record(read.id);
        ASSERT_TRUE(sale);
        EXPECT_EQ(sale->status, QStringLiteral("completed"));
        EXPECT_EQ(sale->fiscalSign.value_or("-"), receipt->sign);
        EXPECT_EQ(sale->fiscalReceiptSeq.value_or(-1), receipt->seq);
        EXPECT_EQ(moneyOf(read.id), QStringList({"cash 15000"}));
        teaStock -= 3;
        EXPECT_EQ(stockOf("tea"), teaStock);
        EXPECT_FALSE(stored("t1")) << "the table is free";
    }

    Product marked = cake;
    marked.requiresMarking = true;
    test::awaitTask(ProductDatabase().set(marked));
    const QByteArray refusal = json::dump(Json{{"error", "'Cake' uchun markirovka kodi kiritilishi shart."}});
    for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        const Order read = open(t2, {OS::line(cake, 1, "t2")});
        const HttpResult refused = closeAt(door, "t2");
        settle();
        EXPECT_EQ(refused.status, 400) << refused.body.constData();
        EXPECT_EQ(refused.body, refusal);
        EXPECT_EQ(module.receiptsOf(read.id), 0);
        EXPECT_EQ(record(read.id).value_or(Order()).status, QStringLiteral("opened"));
        EXPECT_EQ(moneyOf(read.id), QStringList());
        // The refused close leaves the place free for its next close.
        test::awaitTask(OrderDatabase().deletePlaceOrder("t2"));
    }
}
