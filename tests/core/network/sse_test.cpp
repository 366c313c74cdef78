// The server-sent event reader and channel, against a raw streamer on
// loopback.

#include "core/network/sse_channel.h"
#include "core/network/sse_parser.h"

#include "support/fake_sse_streamer.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Plan = FakeSseStreamer::Plan;

namespace {

QStringList describeMessages(const QList<SseMessage>& messages)
{
    QStringList out;
    for (const SseMessage& m : messages)
        out << QStringLiteral("%1|%2|%3").arg(m.event, m.data.value_or(QStringLiteral("<none>")), m.lastEventId);
    return out;
}

} // namespace

TEST(SseParserTest, ReadsFieldsLineEndsAndPiecesCutAnywhere)
{
    struct Case {
        const char* name;
        QByteArray stream;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"LF", "data: a\n\n", {"|a|"}},
        {"CR", "data: a\r\rdata: b\r\r", {"|a|", "|b|"}},
        {"CRLF", "event: pay\r\ndata: a\r\nid: 7\r\n\r\n", {"pay|a|7"}},
        {"multi-line data and comments", ": keep-alive\ndata: {\"a\":\ndata: 1}\n\n", {"|{\"a\":\n1}|"}},
        {"one space only is dropped", "data:  x\ndata:y\n\n", {"| x\ny|"}},
        {"event without data", "event: ping\n\n", {"ping|<none>|"}},
        {"no colon: empty value", "data\n\n", {"||"}},
        {"comment and retry only: nothing", ": hi\nretry: 50\n\n", {}},
        {"id kept for later messages", "id: 3\ndata: a\n\ndata: b\n\n", {"|a|3", "|b|3"}},
        {"id given with its message", "id: 3\ndata: a\n\nid: 4\ndata: b\n\n", {"|a|3", "|b|4"}},
        {"unfinished message waits", "data: a\n", {}},
        {"byte order mark", "\xEF\xBB\xBF" "data: a\n\n", {"|a|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and one byte at a time (a CR and its LF in two pieces).
        SseParser whole;
        EXPECT_EQ(describeMessages(whole.feed(c.stream)), c.expected);
        SseParser bytes;
        QList<SseMessage> got;
        for (char ch : c.stream)
            got += bytes.feed(QByteArray(1, ch));
        EXPECT_EQ(describeMessages(got), c.expected);
    }
    SseParser p;
    p.feed("retry: 1500\n\nretry: 2x\n\n");
    EXPECT_EQ(p.retry(), 1500);
}

class SseChannelTest : public ::testing::Test {
protected:
    SseChannel::Options options(const QString& url)
    {
        SseChannel::Options o;
        o.url = QUrl(url);
        o.headers = {{"Authorization", "Bearer t0k"}};
        o.retry = 20ms;
        // A reconnect on a busy machine never comes near it.
        o.giveUp = 3000ms;
        return o;
    }
    FakeSseStreamer streamer;
};

TEST_F(SseChannelTest, ReconnectsWithLastEventIdAndTheSameClientIdUntilTheServiceClosesIt)
{
    streamer.enqueue(Plan::stream({"id: e1\ndata: {\"n\"", ":1}\n\n", "event: control\ndata: pause\n\n"}, false));
    streamer.enqueue(Plan::stream({"data: 2\n\n"}));
    SseChannel channel(options(streamer.url()));
    QSignalSpy messages(&channel, &SseChannel::message);
    QSignalSpy errors(&channel, &SseChannel::error);
    QSignalSpy closed(&channel, &SseChannel::closed);
    channel.open();

    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.size() == 2; }, 30000));
    EXPECT_EQ(messages[0][0].value<SseMessage>().data, "{\"n\":1}");
    EXPECT_EQ(messages[1][0].value<SseMessage>().data, "2");
    ASSERT_EQ(errors.size(), 1); // the unknown control event
    EXPECT_TRUE(errors[0][0].toString().contains("pause"));

    const auto& r = streamer.requests();
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r[0].header("accept"), "text/event-stream");
    EXPECT_EQ(r[0].header("cache-control"), "no-cache");
    EXPECT_EQ(r[0].header("authorization"), "Bearer t0k");
    EXPECT_TRUE(r[0].header("last-event-id").isEmpty());
    EXPECT_EQ(r[1].header("last-event-id"), "e1");
    EXPECT_EQ(r[0].query("sseClientId").size(), 6);
    EXPECT_EQ(r[0].query("sseClientId"), r[1].query("sseClientId"));

    streamer.push("event: control\ndata: close\n\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.size() == 1; }, 30000));
    QTest::qWait(100);
    EXPECT_EQ(streamer.requests().size(), 2);
    EXPECT_EQ(closed.size(), 1);
}

TEST_F(SseChannelTest, AStreamCutInsideAnEventResumesBeforeIt)
{
    // The connection ends in the middle of the payment's "success" event:
    // its id must not be claimed, or the service never sends it again.
    streamer.enqueue(Plan::stream({"id: e1\nevent: progress\ndata: 1\n\n", "id: e2\nevent: success\ndata: {\"st"}, false));
    streamer.enqueue(Plan::stream({"id: e2\nevent: success\ndata: {\"status\":\"paid\"}\n\n"}));
    SseChannel channel(options(streamer.url()));
    QSignalSpy messages(&channel, &SseChannel::message);
    channel.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.size() == 2; }, 30000));
    const auto& r = streamer.requests();
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r[1].header("last-event-id"), "e1");
    const SseMessage success = messages[1][0].value<SseMessage>();
    EXPECT_EQ(success.event, "success");
    EXPECT_EQ(success.data, "{\"status\":\"paid\"}");
    EXPECT_EQ(success.lastEventId, "e2");
}

TEST_F(SseChannelTest, EndsOnNoContentAndGivesUpWhenNothingConnects)
{
    struct Case {
        const char* name;
        QList<Plan> plans;
        bool dead = false;
        bool expectError;
    };
    const QList<Case> cases = {
        {"204 closes at once", {Plan::answer(204)}, false, false},
        {"205 closes at once", {Plan::answer(205)}, false, false},
        {"401 every time", {}, false, true},
        {"dropped every time", {}, false, true},
        {"nothing listens", {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSseStreamer s;
        for (const Plan& p : c.plans)
            s.enqueue(p);
        s.setDefaultPlan(QString(c.name).startsWith("401") ? Plan::answer(401, "{\"error\":\"expired\"}")
                                                           : Plan::drop());
        SseChannel::Options o = options(c.dead ? FakeSseStreamer::deadUrl() : s.url());
        // Time for several tries before the channel gives up, many times
        // what three of them take on a quiet machine.
        o.giveUp = 1000ms;
        SseChannel channel(o);
        QSignalSpy errors(&channel, &SseChannel::error);
        QSignalSpy closed(&channel, &SseChannel::closed);
        QSignalSpy connected(&channel, &SseChannel::connected);
        channel.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return closed.size() == 1; }, 30000));
        EXPECT_EQ(errors.size(), c.expectError ? 1 : 0);
        EXPECT_EQ(connected.size(), 0);
        if (!c.expectError) {
            EXPECT_EQ(s.requests().size(), 1);
        } else if (!c.dead) {
            EXPECT_GT(s.requests().size(), 2); // retried until it gave up
        }
    }
}

TEST_F(SseChannelTest, StreamRetryFieldSetsTheDelay)
{
    // The channel's own delay would outlast the test; the stream's wins.
    SseChannel::Options o = options(streamer.url());
    o.retry = 60s;
    o.giveUp = 120s;
    streamer.enqueue(Plan::stream({"retry: 10\n\n"}, false));
    streamer.enqueue(Plan::stream({}));
    SseChannel channel(o);
    channel.open();
    EXPECT_TRUE(streamer.waitForRequests(2, 30000));
    channel.close();
}

TEST_F(SseChannelTest, ASilentStreamCountsAsStoppedAndAConnectionResetsTheGiveUp)
{
    SseChannel::Options o = options(streamer.url());
    o.timeouts.receive = 100ms;
    o.giveUp = 1000ms;
    streamer.setDefaultPlan(Plan::stream({": hello\n\n"}));
    SseChannel channel(o);
    QSignalSpy connected(&channel, &SseChannel::connected);
    QSignalSpy errors(&channel, &SseChannel::error);
    QSignalSpy closed(&channel, &SseChannel::closed);
    channel.open();
    // Each silent stream is cut after 100 ms and opened again; the channel
    // connects every time, so it never gives up. Twelve streams last longer
    // than the give-up time however fast the machine (each is held at least
    // its 100 ms of silence), so a give-up that a connection did not reset
    // ends the channel before them; the give-up itself leaves a reconnect
    // many times its quiet length.
    constexpr int kStreams = 12;
    static_assert((kStreams - 1) * 100ms > 1000ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.size() >= kStreams || !closed.isEmpty(); }, 60000))
        << connected.size() << " streams";
    EXPECT_GE(connected.size(), kStreams);
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_EQ(errors.size(), 0);
    EXPECT_FALSE(channel.isClosed());
    channel.close();
}
