// A fiscal refund gives the sale's money back in the books: a day of sales
// with one of them refunded, as the money page then shows it against what
// the drawer and the card terminal hold.

#include "ui/pages/staff_money_fixture.h"

#include "core/cloud/local_changes.h"
#include "core/database/order_database.h"
#include "core/extensions/double_formatter.h"
#include "controllers/order_controller.h"
#include "ui/pages/transactions_page/transactions_page.h"
#include "ui/pages/test_records.h"
#include "ui/screens/order_screens/orders_widgets/order_detail.h"

#include <QLabel>

namespace {

class RefundMoneyTest : public StaffMoneyTest {
protected:
    // A sale closed at the counter, paid by `payments`, with its receipt.
    Order sell(const QString& id, double price, QList<Percent> payments)
    {
        Order sale;
        sale.id = id;
        sale.place.id = QStringLiteral("counter");
        sale.place.name = QStringLiteral("Counter");
        sale.status = QStringLiteral("completed");
        sale.employee = cashier;
        OrderItem line;
        line.product = testProduct(QStringLiteral("plov"), QStringLiteral("Osh"), price);
        line.product.unlimited = true;
        line.amount = 1;
        line.placeId = sale.place.id;
        sale.products = {line};
        sale.price = price;
        sale.paymentTypes = std::move(payments);
        sale.fiscalSign = QStringLiteral("SALE-") + id;
        sale.fiscalReceiptSeq = 40;
        sale.fiscalTerminalId = QStringLiteral("T-1");
        OrderDatabase::SaveOptions options;
        options.skipPrint = true;
        test::awaitTask(OrderDatabase().saveOrder(sale, options));
        EXPECT_TRUE(waitUntil([] { return OrderDatabase::runningFollowUps() == 0; }));
        return *OrderDatabase().getOrderById(id);
    }
    // The till's fiscal refund of a sale, stored as the order sheet stores
    // it once the module registered the refund receipt.
    void refund(const Order& sale)
    {
        QposReceiptInfo receipt;
        receipt.receiptSeq = QStringLiteral("41");
        receipt.fiscalSign = QStringLiteral("REFUND-") + sale.id;
        receipt.terminalId = QStringLiteral("T-1");
        receipt.dateTime = QStringLiteral("20261216130000");
        test::awaitTask(OrderController::onUpdateOrder(OrderDetail::refundedCopy(sale, receipt)));
        EXPECT_TRUE(waitUntil([] { return OrderDatabase::runningFollowUps() == 0; }));
    }
    // The money entries of the order: "paymentType value", stored order.
    QStringList entriesOf(const QString& orderId)
    {
        QStringList out;
        for (const Transaction& t : storedTransactions())
            if (t.order && t.order->id == orderId)
                out << QStringLiteral("%1 %2").arg(t.paymentType, QString::number(t.value, 'f', 2));
        out.sort();
        return out;
    }
    // Outbox entries of new money records.
    int moneyOutbox()
    {
        int n = 0;
        for (const Change& c : test::awaitTask(LocalChanges::instance().entries()))
            n += c.entityType == Entity::TRANSACTION && c.eventType == TransactionEvent::TRANSACTION_CREATED;
        return n;
    }

    Employee cashier = [] {
        Employee e;
        e.id = QStringLiteral("e-karim");
        e.fullname = QStringLiteral("Karim");
        e.roleName = QStringLiteral("Kassir");
        return e;
    }();
};

} // namespace

// Order A, 100,000 in cash; order B, 87,999.89 split 37,999.89 cash and
// 50,000 by Uzcard; B refunded in full by the fiscal refund. The drawer
// then holds 100,000 and the card terminal 0: the page's net says the same,
// with B's income and its money given back, one entry per payment kind,
// each on its way to the cloud. A second refund write of B gives nothing
// back again.
TEST_F(RefundMoneyTest, AFiscalRefundGivesItsMoneyBackOnTheMoneyPage)
{
    sell(QStringLiteral("A"), 100000, {Percent(QStringLiteral("cash"), 100000)});
    const Order b = sell(QStringLiteral("B"), 87999.89,
                         {Percent(QStringLiteral("cash"), 37999.89), Percent(QStringLiteral("uzcard"), 50000)});
    const int outboxBefore = moneyOutbox();
    refund(b);
    ASSERT_EQ(OrderDatabase().getOrderById(QStringLiteral("B"))->status, QStringLiteral("refunded"));
    EXPECT_EQ(entriesOf(QStringLiteral("B")),
              (QStringList{"cash -37999.89", "cash, uzcard 87999.89", "uzcard -50000.00"}));
    EXPECT_EQ(moneyOutbox() - outboxBefore, 2);

    // Stored again as refunded (the sheet's write repeated): nothing more.
    refund(*OrderDatabase().getOrderById(QStringLiteral("B")));
    EXPECT_EQ(entriesOf(QStringLiteral("B")).size(), 3);
    EXPECT_EQ(moneyOutbox() - outboxBefore, 2);

    const double drawer = 100000 + 37999.89 - 37999.89;
    const double cardTerminal = 50000 - 50000;
    TransactionsPage* page = show(new TransactionsPage);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    settleFor(30);
    EXPECT_EQ(find<QLabel>(QStringLiteral("incomeValue"))->text(), DoubleFormatter::priceUZS(187999.89));
    EXPECT_EQ(find<QLabel>(QStringLiteral("expenseValue"))->text(), DoubleFormatter::priceUZS(87999.89));
    EXPECT_EQ(find<QLabel>(QStringLiteral("netValue"))->text(), DoubleFormatter::priceUZS(drawer + cardTerminal));
    std::printf("money page: in %s, out %s, net %s; drawer %s, card terminal %s\n",
                qPrintable(find<QLabel>(QStringLiteral("incomeValue"))->text()),
                qPrintable(find<QLabel>(QStringLiteral("expenseValue"))->text()),
                qPrintable(find<QLabel>(QStringLiteral("netValue"))->text()),
                qPrintable(DoubleFormatter::priceUZS(drawer)), qPrintable(DoubleFormatter::priceUZS(cardTerminal)));
}
