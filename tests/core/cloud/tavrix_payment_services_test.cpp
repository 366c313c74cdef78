// The online payment client against a fake payment service on loopback.

#include "core/cloud/tavrix_payment_services.h"

#include "support/await_task.h"
#include "support/fake_peer_server.h"
#include "support/fake_sse_streamer.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using test::awaitTask;
using Answer = FakePeerServer::Answer;
using Plan = FakeSseStreamer::Plan;

namespace {

// The amount is passed as Json rather than as an integer, so that a test can put a fraction in its
// place. The card number ends in 3456, the digits the log check looks for.
Json invoiceJson(const QString& status, Json amount = 5000)
{
    return Json{{"id", "r1"}, {"branchId", "b1"}, {"orderId", "o1"}, {"invoiceUuid", "u-1"},
                {"invoiceId", "77"}, {"amount", amount}, {"status", status},
                {"checkoutUrl", "https://pay.example/u-1"}, {"cardPan", "860012******3456"}};
}

} // namespace

class TavrixPaymentServicesTest : public ::testing::Test {
protected:
    // Limits and pauses are cut to milliseconds so that stalled answers and retries end quickly.
    // The token function reads the fixture's member on each call, so a test that resets token also
    // changes what an already built client gets.
    TavrixPaymentServices::Options options(const QString& base)
    {
        TavrixPaymentServices::Options o;
        o.baseUrl = base;
        o.token = [this]() -> QCoro::Task<std::optional<QString>> { co_return token; };
        o.timeouts = {300ms, 300ms, 300ms};
        o.poll = {.attempts = 60, .interval = 1ms};
        o.sseRetry = 10ms;
        o.sseGiveUp = 150ms;
        return o;
    }
    std::optional<QString> token = QStringLiteral("access-1");
    FakePeerServer service;
};

// Follows one invoice through creation, status and refund, then through the ways in which these
// calls fail. The log capture is opened first, so the checks for secrets near the end cover all of
// these exchanges.
TEST_F(TavrixPaymentServicesTest, InvoiceStatusAndRefundOnTheWire)
{
    LogCapture log;
    TavrixPaymentServices payments(options(service.baseUrl()));
    service.enqueue("POST", "/payment/api/v1/pos/invoice", Answer::json(invoiceJson("draft")));
    const QList<OfdItem> items = {{.qty = 2, .price = 1000, .mxik = "M", .total = 2000, .packageCode = "P", .name = "Osh"}};
    const CloudResponse created = awaitTask(payments.createInvoice(2000, items, "o1"));
    ASSERT_TRUE(created.success);
    EXPECT_FALSE(created.unauthorized);
    EXPECT_EQ(created.invoice->invoiceUuid, "u-1");
    const auto& post = service.requests().last();
    EXPECT_EQ(post.header("Authorization"), "Bearer access-1");
    // Comparing the dumped text instead of the parsed value also pins the order of the fields and
    // the integer form of the numbers: 2000 must not turn into 2000.0.
    EXPECT_EQ(json::dumpString(post.json()),
              R"({"orderId":"o1","amount":2000,"ofdItems":[{"qty":2,"price":1000,"mxik":"M","total":2000,"packageCode":"P","name":"Osh"}],"lang":"uz"})");

    service.enqueue("GET", "/payment/api/v1/pos/u-1", Answer::json(invoiceJson("success")));
    EXPECT_EQ(awaitTask(payments.checkPaymentStatus("u-1")).invoice->status, "success");
    service.enqueue("POST", "/payment/api/v1/pos/u-1/refund", Answer::json(invoiceJson("revert")));
    EXPECT_TRUE(awaitTask(payments.refund("u-1")).invoice->isReverted());
    // A refund names its invoice in the path alone, so the POST has no body.
    EXPECT_TRUE(service.requests().last().body.isEmpty());

    // Refused: 401 says unauthorized with the body; 500 does not; no answer
    // has no error text.
    service.enqueue("POST", "/payment/api/v1/pos/invoice", Answer::json(Json{{"error", "expired"}}, 401));
    CloudResponse refused = awaitTask(payments.createInvoice(1, {}, "o1"));
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.unauthorized);
    // The error is the body as received, not the text inside its error field.
    EXPECT_EQ(refused.error, R"({"error":"expired"})");
    service.enqueue("POST", "/payment/api/v1/pos/u-1/refund", Answer::json(Json{{"error", "late"}}, 500));
    refused = awaitTask(payments.refund("u-1"));
    EXPECT_FALSE(refused.unauthorized);
    // Two refunds have run by now and only the second failed, so exactly one line is expected: a
    // successful refund must not log an error.
    EXPECT_EQ(log.matching("Payment: refund error").size(), 1);
    service.enqueue("GET", "/payment/api/v1/pos/u-1", Answer::stall());
    refused = awaitTask(payments.checkPaymentStatus("u-1"));
    EXPECT_FALSE(refused.success);
    EXPECT_FALSE(refused.error);

    // Neither the token nor the card number reaches the console.
    EXPECT_FALSE(log.text().contains("access-1"));
    EXPECT_FALSE(log.text().contains("3456"));

    // No token: nothing is sent.
    token.reset();
    // The count is taken after the token is removed and compared after the call, so the
    // unauthorized result has to come from the client itself and not from a 401.
    const int sent = service.requests().size();
    EXPECT_TRUE(awaitTask(payments.checkPaymentStatus("u-1")).unauthorized);
    EXPECT_EQ(service.requests().size(), sent);
}

// The type of the number decides, not its value: 2.0 is whole but arrives as a floating-point
// number, so it is refused just like 1.5. A single status call reports this by throwing
// JsonReadError, while a poll turns it into its error signal.
TEST_F(TavrixPaymentServicesTest, AnAmountThatIsNoIntegerIsUnreadableAndEndsPolling)
{
    TavrixPaymentServices payments(options(service.baseUrl()));
    for (const Json amount : {Json(1.5), Json(2.0)}) {
        service.enqueue("GET", "/payment/api/v1/pos/u-1", Answer::json(invoiceJson("draft", amount)));
        EXPECT_THROW(awaitTask(payments.checkPaymentStatus("u-1")), JsonReadError);
    }
    // The first answer reads well and its draft status keeps the poll going; the second one has
    // the bad amount. That gives one invoice signal, one error signal and then finished, long
    // before the 60 attempts are used up.
    service.enqueue("GET", "/payment/api/v1/pos/u-1", Answer::json(invoiceJson("draft")));
    service.enqueue("GET", "/payment/api/v1/pos/u-1", Answer::json(invoiceJson("draft", 1.5)));
    std::unique_ptr<PaymentStatusPoll> poll = payments.pollPaymentStatus("u-1");
    // The spies are attached before qWaitFor runs the event loop, so they are in place when the
    // answers arrive.
    QSignalSpy invoices(poll.get(), &PaymentStatusPoll::invoice);
    QSignalSpy errors(poll.get(), &PaymentStatusPoll::error);
    QSignalSpy finished(poll.get(), &PaymentStatusPoll::finished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, 30000));
    EXPECT_EQ(invoices.size(), 1);
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(TavrixPaymentServicesTest, EventStreamSignsItsRequestsAndANewChannelClosesTheOldOne)
{
    FakeSseStreamer events;
    // The default plan serves each connection the same event, so the second stream gets one too
    // without further setup.
    events.setDefaultPlan(Plan::stream({"data: {\"invoiceUuid\":\"u-1\",\"status\":\"progress\"}\n\n"}));
    TavrixPaymentServices payments(options(events.url(QString())));
    std::unique_ptr<PaymentEventStream> first = payments.connectSSE();
    QSignalSpy firstEvents(first.get(), &PaymentEventStream::event);
    QSignalSpy firstFinished(first.get(), &PaymentEventStream::finished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstEvents.size() == 1; }, 30000));
    // The first 34 characters end inside the name of the query parameter, which keeps its value
    // out of the comparison.
    EXPECT_EQ(events.requests()[0].target.left(34), "/payment/api/v1/pos/events?sseClie");
    EXPECT_EQ(events.requests()[0].header("authorization"), "Bearer access-1");

    // The caller owns both stream objects, while the client keeps a single current channel.
    // Opening the second must finish the first even though the first object is still alive.
    std::unique_ptr<PaymentEventStream> second = payments.connectSSE();
    QSignalSpy secondEvents(second.get(), &PaymentEventStream::event);
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstFinished.size() == 1; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondEvents.size() == 1; }, 30000));
    // The server sees the closed connection only some time after the client drops it, so the count
    // is waited for instead of being checked at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.openStreams() == 1; }, 30000));

    // The spy has to be there before disconnectSSE, or a finished signal sent during that call
    // would be missed.
    QSignalSpy secondFinished(second.get(), &PaymentEventStream::finished);
    payments.disconnectSSE();
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondFinished.size() == 1; }, 30000));
    EXPECT_FALSE(payments.hasChannel());

    // Without a token the stream ends at once and nothing connects.
    token.reset();
    const int asked = events.requests().size();
    std::unique_ptr<PaymentEventStream> none = payments.connectSSE();
    QSignalSpy noneFinished(none.get(), &PaymentEventStream::finished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return noneFinished.size() == 1; }, 30000));
    EXPECT_EQ(events.requests().size(), asked);
}
