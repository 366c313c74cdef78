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
#include "controllers/payment_controller.h"
#include "core/database/fiscal_request_database.h"
#include "ui/pages/transactions_page/transactions_page.h"
#include "ui/pages/test_records.h"
#include "ui/screens/order_screens/orders_widgets/order_detail.h"

#include "support/fake_fiscal_module.h"
#include "support/log_capture.h"

#include <QLabel>
#include <QRegularExpression>

using namespace std::chrono_literals;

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
        sale.fiscalDateTime = QStringLiteral("2025-01-31 10:00:00");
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

    // The money page's totals and its payment kind lines ("name sum").
    struct MoneyPage {
        QString income, expense, net;
        QStringList kinds;
    };
    MoneyPage moneyPage()
    {
        MoneyPage out;
        TransactionsPage* page = show(new TransactionsPage);
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        settleFor(30);
        out.income = find<QLabel>(QStringLiteral("incomeValue"))->text();
        out.expense = find<QLabel>(QStringLiteral("expenseValue"))->text();
        out.net = find<QLabel>(QStringLiteral("netValue"))->text();
        auto* kinds = find<QWidget>(QStringLiteral("paymentBreakdown"));
        if (!kinds)
            return out;
        const QList<QLabel*> names = kinds->findChildren<QLabel*>(QStringLiteral("breakdownName"));
        const QList<QLabel*> sums = kinds->findChildren<QLabel*>(QStringLiteral("breakdownSum"));
        for (qsizetype i = 0; i < names.size() && i < sums.size(); ++i)
            out.kinds << names[i]->text() + QStringLiteral(" ") + sums[i]->text();
        return out;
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

// A fiscal refund whose module answer comes after the till gave up waiting,
// on each module: the answer, when it comes, books the refund as an answer in
// time does (refunded, its money given back dated the refund receipt, in one
// write), once, and the request leaves the cashier's list; a later settling,
// a second late answer or a repeated refund books nothing more. An answer
// that the module registered nothing books nothing and settles the request.
// Each answer is held past the client's limit, then released.
TEST_F(RefundMoneyTest, ALateRefundAnswerIsBookedWhenItComes)
{
    using Type = FakeFiscalModule::Type;
    struct Case {
        const char* name;
        Type type;
        bool refused;        // the module answers that it registered nothing
        bool askedFirst;     // the module is asked about the request before the answer comes
        bool secondRequest;  // the cashier sent the refund again before any answer came
        int refundReceipts;  // at the module in the end
    };
    const Case cases[] = {
        {"qpos", Type::qpos, false, false, false, 1},
        {"qpos, asked before the answer", Type::qpos, false, true, false, 1},
        {"qpos, two late answers", Type::qpos, false, false, true, 2},
        {"fds", Type::fds, false, false, false, 1},
        {"fds, asked before the answer", Type::fds, false, true, false, 1},
        {"rahmat", Type::rahmat, false, false, false, 1},
        {"qpos, registered nothing", Type::qpos, true, false, false, 0},
        {"rahmat, registered nothing", Type::rahmat, true, false, false, 0},
    };
    const double price = 99000;
    double sold = 0, refunded = 0;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        FakeFiscalModule module(c.type);
        refundTime = DateTime::fromMicrosecondsSinceEpoch((DateTime::now().microsecondsSinceEpoch() / 1000000 - 1)
                                                          * 1000000);
        module.receiptTime = fiscal::formatTime(refundTime).remove(QRegularExpression(QStringLiteral("[^0-9]")));
        auto model = std::make_shared<AppModel>();
        model->useFiscal = true;
        model->fiscalType = c.type == Type::qpos ? QStringLiteral("qpos")
                            : c.type == Type::fds ? QStringLiteral("fds")
                                                  : QStringLiteral("rahmat");
        model->fiscalDriveUrl = module.baseUrl();
        PaymentController::Services services = PaymentController::defaultServices();
        // The client gives up on an answer after a second.
        services.timeouts = PeerHttp::Timeouts{10s, 10s, 1s};
        const Order sale = sell(QStringLiteral("L%1").arg(++n), price, {Percent(QStringLiteral("cash"), price)});
        sold += price;
        // The refund from the order's sheet, by a controller that is gone
        // once it gave up.
        const auto refundWith = [&](std::optional<ReceiptAnswer> again = std::nullopt) {
            PaymentController pc(std::nullopt, model, services);
            if (again)
                pc.answerSendAgain(*again);
            return test::awaitTask(pc.fiscalRefundOrder(*OrderDatabase().getOrderById(sale.id)));
        };
        // The FDS drive files a refund under the sign of the sale it refunds.
        const QString filed = c.type == Type::fds ? *sale.fiscalSign : sale.id;
        const auto requestsOfSale = [&] {
            QList<FiscalRequestIsar> out;
            FiscalRequestDatabase requests;
            for (const FiscalRequestIsar& r : requests.listedForOwner() + requests.unanswered())
                if (*r.orderId == sale.id)
                    out << r;
            return out;
        };

        module.holdAnswers = true;
        module.refuseReceipts = c.refused;
        EXPECT_FALSE(refundWith());
        if (c.secondRequest)
            EXPECT_FALSE(refundWith(ReceiptAnswer::sendNew));
        const int answers = c.secondRequest ? 2 : 1;
        ASSERT_EQ(module.heldCount(), answers);
        EXPECT_EQ(module.receiptsOf(filed, 4), c.refundReceipts);
        EXPECT_EQ(OrderDatabase().getOrderById(sale.id)->status, QStringLiteral("completed"));
        EXPECT_EQ(entriesOf(sale.id), QStringList{"cash 99000.00"});
        if (c.askedFirst) {
            // Its counter moved on: the module may hold it, and the cashier is
            // told so.
            test::awaitTask(PaymentController(std::nullopt, model, services).startupSync());
            const QList<FiscalRequestIsar> listed = FiscalRequestDatabase().listedForOwner();
            ASSERT_EQ(listed.size(), 1);
            EXPECT_EQ(*listed[0].orderId, sale.id);
            EXPECT_EQ(*listed[0].state, FiscalRequestState::unknown);
        }

        module.releaseAnswers();
        const auto settled = [&] {
            return log.matching(QStringLiteral("late refund of order ") + sale.id + QStringLiteral(" ")).size()
                       + log.matching(sale.id + QStringLiteral(" (qaytarish): the module registered nothing")).size()
                   == answers;
        };
        ASSERT_TRUE(waitUntil(settled, 20000)) << log.text().toStdString();
        EXPECT_TRUE(waitUntil([] { return OrderDatabase::runningFollowUps() == 0; }));

        const Order now = *OrderDatabase().getOrderById(sale.id);
        EXPECT_EQ(module.receiptsOf(filed, 4), c.refundReceipts);
        if (c.refused) {
            EXPECT_EQ(now.status, QStringLiteral("completed"));
            EXPECT_EQ(now.fiscalSign, sale.fiscalSign);
            EXPECT_EQ(entriesOf(sale.id), QStringList{"cash 99000.00"});
        } else {
            refunded += price;
            EXPECT_EQ(now.status, QStringLiteral("refunded"));
            EXPECT_NE(now.fiscalSign, sale.fiscalSign);
            EXPECT_EQ(module.receipt(filed, 4)->answered, true);
            EXPECT_EQ(entriesOf(sale.id), (QStringList{"cash -99000.00", "cash 99000.00"}));
            for (const Transaction& t : storedTransactions())
                if (t.order && t.order->id == sale.id && t.value < 0)
                    EXPECT_EQ(DateTime::parse(t.createdDate).microsecondsSinceEpoch(), refundTime.microsecondsSinceEpoch())
                        << t.createdDate.toStdString();
        }
        EXPECT_TRUE(requestsOfSale().isEmpty());

        // Asked again, and refunded again: nothing more is booked or sent.
        test::awaitTask(PaymentController(std::nullopt, model, services).startupSync());
        if (!c.refused)
            EXPECT_FALSE(refundWith());
        EXPECT_EQ(module.receiptsOf(filed, 4), c.refundReceipts);
        EXPECT_EQ(entriesOf(sale.id).size(), c.refused ? 1 : 2);
        EXPECT_TRUE(requestsOfSale().isEmpty());
        std::printf("late refund (%s): module refund receipts %d, order %s, money entries %s\n", c.name,
                    module.receiptsOf(filed, 4), qPrintable(now.status.value_or(QString())),
                    qPrintable(entriesOf(sale.id).join(QStringLiteral(", "))));
    }

    // Every late refund gives its money back once: the page's cash line is
    // the drawer.
    const MoneyPage page = moneyPage();
    EXPECT_EQ(page.income, DoubleFormatter::priceUZS(sold));
    EXPECT_EQ(page.expense, DoubleFormatter::priceUZS(refunded));
    EXPECT_EQ(page.net, DoubleFormatter::priceUZS(sold - refunded));
    const QString cashLine = TransactionsPage::paymentText(QStringLiteral("cash")) + QStringLiteral(" ")
                             + DoubleFormatter::price(sold - refunded) + QStringLiteral(" UZS");
    EXPECT_TRUE(page.kinds.contains(cashLine, Qt::CaseInsensitive)) << page.kinds.join(QStringLiteral(" | ")).toStdString();
    std::printf("money page after the late refunds: in %s, out %s, net %s; kinds %s\n", qPrintable(page.income),
                qPrintable(page.expense), qPrintable(page.net), qPrintable(page.kinds.join(QStringLiteral(" | "))));
}
