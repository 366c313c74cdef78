// A fiscal refund gives the sale's money back in the books: a day of sales
// with one of them refunded, as the money page then shows it against what
// the drawer and the card terminal hold.

#include "ui/pages/staff_money_fixture.h"

#include "core/cloud/local_changes.h"
#include "core/database/order_database.h"
#include "core/extensions/double_formatter.h"
#include "core/tax/fiscal_values.h"
#include "core/utils/date_time.h"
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
        // Registered a moment ago, as the module writes its time (whole
        // seconds, local).
        refundTime = DateTime::fromMicrosecondsSinceEpoch((DateTime::now().microsecondsSinceEpoch() / 1000000 - 1)
                                                          * 1000000);
        receipt.dateTime = fiscal::formatTime(refundTime);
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

    // The time of the last refund receipt.
    DateTime refundTime;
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
// and so does each of its payment kind lines, for B's money is given back
// in the form its income took (one joined entry), on its way to the cloud.
// A second refund write of B gives nothing back again.
TEST_F(RefundMoneyTest, AFiscalRefundGivesItsMoneyBackOnTheMoneyPage)
{
    sell(QStringLiteral("A"), 100000, {Percent(QStringLiteral("cash"), 100000)});
    const Order b = sell(QStringLiteral("B"), 87999.89,
                         {Percent(QStringLiteral("cash"), 37999.89), Percent(QStringLiteral("uzcard"), 50000)});
    const int outboxBefore = moneyOutbox();
    refund(b);
    ASSERT_EQ(OrderDatabase().getOrderById(QStringLiteral("B"))->status, QStringLiteral("refunded"));
    EXPECT_EQ(entriesOf(QStringLiteral("B")), (QStringList{"cash, uzcard -87999.89", "cash, uzcard 87999.89"}));
    EXPECT_EQ(moneyOutbox() - outboxBefore, 1);
    // Dated the refund receipt.
    for (const Transaction& t : storedTransactions())
        if (t.order && t.order->id == QStringLiteral("B") && t.value < 0)
            EXPECT_EQ(DateTime::parse(t.createdDate).microsecondsSinceEpoch(), refundTime.microsecondsSinceEpoch())
                << t.createdDate.toStdString();

    // Stored again as refunded (the sheet's write repeated): nothing more.
    refund(*OrderDatabase().getOrderById(QStringLiteral("B")));
    EXPECT_EQ(entriesOf(QStringLiteral("B")).size(), 2);
    EXPECT_EQ(moneyOutbox() - outboxBefore, 1);

    const double drawer = 100000 + 37999.89 - 37999.89;
    const double cardTerminal = 50000 - 50000;
    TransactionsPage* page = show(new TransactionsPage);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    settleFor(30);
    EXPECT_EQ(find<QLabel>(QStringLiteral("incomeValue"))->text(), DoubleFormatter::priceUZS(187999.89));
    EXPECT_EQ(find<QLabel>(QStringLiteral("expenseValue"))->text(), DoubleFormatter::priceUZS(87999.89));
    EXPECT_EQ(find<QLabel>(QStringLiteral("netValue"))->text(), DoubleFormatter::priceUZS(drawer + cardTerminal));
    // The payment kind lines as the page shows them: the cash line is the
    // drawer, and no line holds money the drawer or the card terminal lacks.
    auto* kinds = find<QWidget>(QStringLiteral("paymentBreakdown"));
    ASSERT_NE(kinds, nullptr);
    const QList<QLabel*> names = kinds->findChildren<QLabel*>(QStringLiteral("breakdownName"));
    const QList<QLabel*> sums = kinds->findChildren<QLabel*>(QStringLiteral("breakdownSum"));
    ASSERT_EQ(names.size(), sums.size());
    QStringList shown;
    for (qsizetype i = 0; i < names.size(); ++i)
        shown << names[i]->text() + QStringLiteral(" ") + sums[i]->text();
    const QString cashLine = TransactionsPage::paymentText(QStringLiteral("cash"));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString expected = names[i]->text().compare(cashLine, Qt::CaseInsensitive) == 0
                                     ? DoubleFormatter::price(drawer) + QStringLiteral(" UZS")
                                     : DoubleFormatter::price(0) + QStringLiteral(" UZS");
        EXPECT_EQ(sums[i]->text(), expected) << shown.join(QStringLiteral(" | ")).toStdString();
    }
    std::printf("money page kind lines: %s\n", qPrintable(shown.join(QStringLiteral(" | "))));
    std::printf("money page: in %s, out %s, net %s; drawer %s, card terminal %s\n",
                qPrintable(find<QLabel>(QStringLiteral("incomeValue"))->text()),
                qPrintable(find<QLabel>(QStringLiteral("expenseValue"))->text()),
                qPrintable(find<QLabel>(QStringLiteral("netValue"))->text()),
                qPrintable(DoubleFormatter::priceUZS(drawer)), qPrintable(DoubleFormatter::priceUZS(cardTerminal)));
}
