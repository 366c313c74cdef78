// Following an invoice: the status poll and the payment event stream.

#include "core/cloud/payment_streams.h"
#include "core/network/sse_channel.h"

#include "support/fake_sse_streamer.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Plan = FakeSseStreamer::Plan;

namespace {

PaymentInvoice invoiceWith(const QString& status)
{
    PaymentInvoice i;
    i.invoiceUuid = "u1";
    i.status = status;
    return i;
}

} // namespace

TEST(PaymentStatusPollTest, StopsOnlyOnAFinalStatusOrAfterItsAttempts)
{
    // The two counts differ only where the read yields no invoice: such a read uses up an attempt
    // but emits nothing.
    struct Case {
        const char* name;
        std::function<std::optional<PaymentInvoice>(int)> answer; // by attempt number
        int attempts;
        int emitted;
    };
    const QList<Case> cases = {
        {"success on the third read", [](int n) { return invoiceWith(n == 3 ? "success" : "draft"); }, 3, 3},
        {"revert is final", [](int) { return invoiceWith("revert"); }, 1, 1},
        {"SUCCESS in capitals is not final", [](int) { return invoiceWith("SUCCESS"); }, 60, 60},
        {"no status is not final", [](int) { return invoiceWith(""); }, 60, 60},
        {"failed reads emit nothing", [](int) { return std::optional<PaymentInvoice>(); }, 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        // The callback raises the count before it answers, so attempts are numbered from 1. In the
        // first row reads 1 and 2 give "draft" and read 3 gives "success", so three invoices are
        // emitted: the final one is reported too, not just the ones before it.
        PaymentStatusPoll poll(
            [&]() -> QCoro::Task<std::optional<PaymentInvoice>> { co_return c.answer(++calls); },
            {.attempts = 60, .interval = 1ms});
        QSignalSpy invoices(&poll, &PaymentStatusPoll::invoice);
        QSignalSpy finished(&poll, &PaymentStatusPoll::finished);
        poll.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, 5000));
        EXPECT_EQ(calls, c.attempts);
        EXPECT_EQ(invoices.size(), c.emitted);
    }
}

TEST(PaymentStatusPollTest, AnUnreadableAnswerEndsWithItsErrorAndCancelStopsRequests)
{
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
    // it the exception would leave the plain call instead of being carried by the task the poll
    // awaits.
    PaymentStatusPoll failing([]() -> QCoro::Task<std::optional<PaymentInvoice>> {
        throw JsonReadError("amount: not an integer");
        co_return std::nullopt;
    }, {.attempts = 60, .interval = 1ms});
    QSignalSpy errors(&failing, &PaymentStatusPoll::error);
    QSignalSpy finished(&failing, &PaymentStatusPoll::finished);
    failing.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, 30000));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0][0].toString().contains("amount"));
    // An exception ends the poll at once, with 59 attempts left, whereas an empty optional in the
    // test above lets it go on to the next attempt.
    EXPECT_EQ(failing.attemptsMade(), 1);

    int calls = 0;
    // Held by pointer so that it can be destroyed in mid-test. The statuses are "1", "2" and so
    // on, none of them final, so only cancel() can stop this poll early.
    auto poll = std::make_unique<PaymentStatusPoll>(
        [&]() -> QCoro::Task<std::optional<PaymentInvoice>> { co_return invoiceWith(QString::number(++calls)); },
        PaymentStatusPoll::Options{.attempts = 60, .interval = 20ms});
    poll->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls >= 2; }, 30000));
    poll->cancel();
    const int seen = calls;
    // Five intervals of 20 ms: a poll still running would have asked again by now.
    QTest::qWait(100);
    EXPECT_EQ(calls, seen);
    poll.reset(); // deleting a cancelled poll is safe too
    // Longer than one interval, so that anything still pending from the deleted poll would come
    // due inside the test.
    QTest::qWait(30);
}

class PaymentEventStreamTest : public ::testing::Test {
protected:
    // The channel belongs to the fixture's owner object, so a test never deletes it. A stream
    // declared in a test body is destroyed before the channel it is attached to.
    SseChannel* channel(const QString& url)
    {
        SseChannel::Options o;
        o.url = QUrl(url);
        o.retry = 10ms;
        o.giveUp = 100ms;
        return new SseChannel(o, &owner);
    }
    QObject owner;
    FakeSseStreamer streamer;
};

TEST_F(PaymentEventStreamTest, EventsAreReadUnreadableOnesDroppedAndTheStreamEndsWithTheChannel)
{
    LogCapture log;
    // Four events, each ended by a blank line: a good one, one whose amount is not an integer, one
    // that is not JSON and one without data. Two are emitted and two are logged. The one without
    // data comes last, so once it has arrived the bad ones have been dealt with.
    streamer.enqueue(Plan::stream({"data: {\"orderId\":\"o1\",\"status\":\"success\",\"amount\":5000}\n\n",
                                   "data: {\"amount\":1.5}\n\n", "data: not json\n\n", "event: payment\n\n"}));
    SseChannel* c = channel(streamer.url());
    PaymentEventStream stream;
    stream.attach(c);
    QSignalSpy events(&stream, &PaymentEventStream::event);
    QSignalSpy finished(&stream, &PaymentEventStream::finished);
    QSignalSpy errors(&stream, &PaymentEventStream::error);
    // Opened only after the stream is attached and the spies are connected, so that no early event
    // is missed.
    c->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, 30000));
    const PaymentEvent first = events[0][0].value<PaymentEvent>();
    EXPECT_EQ(first.orderId, "o1");
    EXPECT_EQ(first.amount, 5000);
    // No data: an event whose fields are all absent.
    const PaymentEvent empty = events[1][0].value<PaymentEvent>();
    EXPECT_FALSE(empty.orderId || empty.status || empty.amount);
    EXPECT_EQ(log.matching("Payment SSE: error").size(), 2);

    streamer.push("event: control\ndata: close\n\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, 30000));
    // Dropped events and a close sent by the server both leave the error signal silent.
    EXPECT_EQ(errors.size(), 0);
}

TEST_F(PaymentEventStreamTest, NoChannelEndsAtOnceAndANeverConnectedChannelEndsWithItsError)
{
    PaymentEventStream none;
    QSignalSpy noneFinished(&none, &PaymentEventStream::finished);
    none.attach(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return noneFinished.size() == 1; }, 30000));

    // A default plan, not a queued one, so that each further try of the channel meets the same
    // 401. However many tries there are, the stream reports one error.
    streamer.setDefaultPlan(Plan::answer(401));
    SseChannel* c = channel(streamer.url());
    PaymentEventStream stream;
    stream.attach(c);
    QSignalSpy finished(&stream, &PaymentEventStream::finished);
    QSignalSpy errors(&stream, &PaymentEventStream::error);
    c->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, 30000));
    EXPECT_EQ(errors.size(), 1);
}
