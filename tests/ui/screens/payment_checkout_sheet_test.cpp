// The online checkout sheet driven through its states against a fake
// payment service on loopback (events and status on one address).

#include "ui/support/screen_fixture.h"
#include "ui/support/widget_grab.h"

#include "support/fake_sse_streamer.h"
#include "ui/screens/payment/payment_checkout_sheet.h"

#include <QLabel>

using namespace std::chrono_literals;
using Plan = FakeSseStreamer::Plan;

namespace {

const QString kEvents = QStringLiteral("/payment/api/v1/pos/events");
const QString kStatus = QStringLiteral("/payment/api/v1/pos/u-1");

QByteArray invoiceText(const QString& status, const QString& receipt = {})
{
    Json j{{"id", "r1"}, {"branchId", "b1"}, {"orderId", "o1"}, {"invoiceUuid", "u-1"}, {"invoiceId", "77"},
           {"amount", 125000}, {"status", status}, {"checkoutUrl", "https://pay.example/c/u-1"}};
    if (!receipt.isEmpty())
        j["receiptUrl"] = receipt;
    return json::dump(j);
}

} // namespace

class PaymentCheckoutSheetTest : public ScreenTest {
protected:
    void open()
    {
        TavrixPaymentServices::Options o;
        o.baseUrl = streamer.url(QString());
        o.token = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t"); };
        o.poll = {.attempts = 60, .interval = 20ms};
        o.sseRetry = 10ms;
        o.sseGiveUp = 60ms;
        PaymentCheckoutSheet::Hooks hooks;
        hooks.storeOrder = [this](Order order) -> QCoro::Task<> {
            stored << (order.paymentInvoice ? order.paymentInvoice->status : QStringLiteral("none"));
            co_return;
        };
        hooks.printReceipt = [this](AppModel, Order order, std::optional<QString> link) -> QCoro::Task<> {
            printed << order.paymentInvoice.value_or(PaymentInvoice()).receiptUrl.value_or("-") + " "
                           + link.value_or("-");
            co_return;
        };
        hooks.autoClose = 300ms;
        Order order;
        order.id = "o1";
        order.price = 125000;
        PaymentInvoice invoice = PaymentInvoice::fromJson(json::parse(invoiceText("draft")));
        showPaymentCheckoutSheet(home, invoice, order, AppModel(), std::make_shared<TavrixPaymentServices>(o),
                                 hooks);
        settle();
        sheet = find<PaymentCheckoutSheet>("paymentCheckoutSheet");
        ASSERT_NE(sheet, nullptr);
    }
    QString badge() const { return find<PaymentStatusBadge>("paymentStatusBadge")->status(); }

    FakeSseStreamer streamer;
    QPointer<PaymentCheckoutSheet> sheet;
    QStringList stored;
    QStringList printed;
};

TEST_F(PaymentCheckoutSheetTest, FollowsTheEventStreamToPaidThenStoresPrintsAndCloses)
{
    // An event of another invoice changes nothing; then progress, then paid.
    streamer.enqueueFor(kEvents, Plan::stream({"data: {\"orderId\":\"o9\",\"invoiceUuid\":\"u-9\",\"status\":\"success\"}\n\n"}));
    streamer.enqueueFor(kStatus, FakeSseStreamer::json(invoiceText("success", "https://r.example/1")));
    open();
    EXPECT_EQ(find<QLabel>("checkoutAmount")->text(), "125000 UZS");
    ASSERT_TRUE(QTest::qWaitFor([&] { return streamer.openStreams() == 1; }, 3000));
    settle();
    EXPECT_EQ(badge(), "draft");
    EXPECT_EQ(sheet->state(), PaymentCheckoutSheet::State::listening);
    grabWidgetToPng(navigator, "checkout_1_waiting");

    streamer.push("data: {\"invoiceUuid\":\"u-1\",\"status\":\"progress\"}\n\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return badge() == QString("progress"); }, 3000));
    grabWidgetToPng(navigator, "checkout_2_progress");

    streamer.push("id: 5\ndata: {\"orderId\":\"o1\",\"status\":\"success\"}\n\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->state() == PaymentCheckoutSheet::State::paid; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("checkoutSuccess")->isVisible(); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return printed.size() == 1; }, 3000));
    grabWidgetToPng(navigator, "checkout_3_paid");
    EXPECT_EQ(printed[0], "https://r.example/1 -");
    EXPECT_EQ(stored, QStringList({"progress", "success", "success"}));
    // The event stream was closed when the payment was final.
    ASSERT_TRUE(QTest::qWaitFor([&] { return streamer.openStreams() == 0; }, 3000));

    // The sheet closes itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 3000));
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(PaymentCheckoutSheetTest, PollsWhenTheStreamNeverConnectsAndAnErrorStays)
{
    streamer.setDefaultPlan(Plan::answer(401));
    streamer.enqueueFor(kStatus, FakeSseStreamer::json(invoiceText("draft")));
    streamer.enqueueFor(kStatus, FakeSseStreamer::json(invoiceText("progress")));
    streamer.enqueueFor(kStatus, FakeSseStreamer::json(invoiceText("error")));
    open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->state() == PaymentCheckoutSheet::State::polling; }, 3000));
    grabWidgetToPng(navigator, "checkout_4_polling");
    ASSERT_TRUE(QTest::qWaitFor([&] { return badge() == QString("error"); }, 3000));
    EXPECT_EQ(sheet->state(), PaymentCheckoutSheet::State::failed);
    grabWidgetToPng(navigator, "checkout_5_failed");
    // Nothing follows the invoice any more, and the sheet stays open.
    const int asked = streamer.requests().size();
    QTest::qWait(400);
    EXPECT_EQ(streamer.requests().size(), asked);
    EXPECT_FALSE(sheet.isNull());
    EXPECT_EQ(stored, QStringList({"progress", "error"}));
    tap(find("checkoutPrintButton"));
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return printed.size() == 1; }, 1000));
    EXPECT_EQ(printed[0], "- https://pay.example/c/u-1");
}
