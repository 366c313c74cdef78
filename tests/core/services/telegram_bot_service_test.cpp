// The chat bot's polling, its notice queue, who it answers, and the token
// that never reaches a log line.

#include "telegram_bot_fixture.h"

namespace {

using Answer = FakePeerServer::Answer;

class TelegramBotServiceTest : public TelegramBotTest {
protected:
    // The next request to `method` comes exactly `ms` after the pending
    // timers started: not one millisecond earlier.
    void expectNextAfter(const QByteArray& verb, const QString& method, qint64 ms)
    {
        settle();
        const auto count = api.requestsTo(verb, path(method)).size();
        timers.advance(ms - 1);
        QTest::qWait(30);
        ASSERT_EQ(api.requestsTo(verb, path(method)).size(), count) << "came before " << ms << " ms";
        timers.advance(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return api.requestsTo(verb, path(method)).size() == count + 1; }, 5000))
            << "did not come after " << ms << " ms";
    }
    void expectPollAfter(qint64 ms) { expectNextAfter("GET", QStringLiteral("getUpdates"), ms); }
};

TEST_F(TelegramBotServiceTest, FailedPollsBackOffAndTimeoutsAreNotCounted)
{
    auto o = options();
    o.pollReceiveMs = 150; // a held request times out quickly
    api.setRouteAnswer("GET", path("getUpdates"), Answer::json(Json{{"ok", false}}, 500));
    startBot(o);

    // Failures in a row wait 1, 2, 4, 8 and 16 s, then 30 s each.
    for (qint64 wait : {1000, 2000, 4000, 8000, 16000, 30000, 30000})
        expectPollAfter(wait);

    // A success brings the delay back to 500 ms and the count to 0.
    api.setRouteAnswer("GET", path("getUpdates"), Answer::json(Json{{"ok", true}, {"result", Json::array()}}));
    expectPollAfter(30000); // the pending retry of the last failure
    expectPollAfter(500);

    // fail (1 s), fail (2 s), a time-out (500 ms, count kept at 2), an
    // answer with "ok" false (500 ms, count kept), then fail: 4 s.
    api.enqueue("GET", path("getUpdates"), Answer::empty(500));
    api.enqueue("GET", path("getUpdates"), Answer::empty(502));
    api.enqueue("GET", path("getUpdates"), Answer::stall());
    api.enqueue("GET", path("getUpdates"), Answer::json(Json{{"ok", false}}));
    api.enqueue("GET", path("getUpdates"), Answer::empty(500));
    expectPollAfter(500);   // -> 500
    expectPollAfter(1000);  // -> 502
    expectPollAfter(2000);  // -> held, times out
    expectPollAfter(500);   // -> ok false
    expectPollAfter(500);   // -> 500
    expectPollAfter(4000);

    // Every poll asks for the next update and waits up to 30 s.
    const auto polls = api.requestsTo("GET", path("getUpdates"));
    EXPECT_EQ(polls.last().query.queryItemValue("offset"), "1");
    EXPECT_EQ(polls.last().query.queryItemValue("timeout"), "30");
    EXPECT_EQ(polls.last().query.queryItemValue("allowed_updates", QUrl::FullyDecoded),
              "[\"message\",\"callback_query\"]");
}

TEST_F(TelegramBotServiceTest, APageThatIsNotTheApisAnswerBacksOffAsAFailure)
{
    // Behind a captive portal every poll gets 200 with a page of HTML.
    api.setRouteAnswer("GET", path("getUpdates"),
                       Answer::text("<html><body>Sign in to the guest network</body></html>", 200, "text/html"));
    startBot(options());
    for (qint64 wait : {1000, 2000, 4000, 8000, 16000, 30000, 30000})
        expectPollAfter(wait);
}

TEST_F(TelegramBotServiceTest, StopEndsPollingAndAStartWithoutTokenDoesNothing)
{
    startBot();
    bot->stop();
    const auto count = api.requests().size();
    timers.advance(60000);
    QTest::qWait(30);
    EXPECT_EQ(api.requests().size(), count);

    // A blank token leaves the bot stopped; nothing is asked of the API.
    setSettings(QStringLiteral("   "), {QStringLiteral("111")});
    TelegramBotService idle(options());
    test::awaitTask(idle.start());
    EXPECT_FALSE(idle.isRunning());
    idle.notify(QStringLiteral("x"));
    QTest::qWait(30);
    EXPECT_EQ(api.requests().size(), count);
}

TEST_F(TelegramBotServiceTest, ANoticeIsTriedFourTimesThenDroppedAndTheNextFollows)
{
    auto o = options();
    o.pollReceiveMs = 60000; // the long poll stays open: no poll timers
    api.setRouteAnswer("GET", path("getUpdates"), Answer::stall());
    api.setResponder([](const FakePeerServer::Request& r) -> std::optional<Answer> {
        if (r.path.endsWith("/sendMessage") && r.json()["text"] == "A & <b>a</b>")
            return Answer::json(Json{{"ok", false}, {"description", "Bad Gateway"}}, 502);
        return std::nullopt;
    });
    bot = std::make_unique<TelegramBotService>(o);
    test::awaitTask(bot->start());
    ASSERT_TRUE(api.waitForRequests(1));

    // Not running: nothing is queued.
    TelegramBotService stopped(o);
    stopped.notify(QStringLiteral("lost"));

    bot->notify(QStringLiteral("A & <b>a</b>"));
    bot->notify(QStringLiteral("B"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted("sendMessage").size() == 1; }, 5000));
    // Waits of 1, 2 and 4 s before the retries, 50 ms after each try.
    expectNextAfter("POST", QStringLiteral("sendMessage"), 1050);
    expectNextAfter("POST", QStringLiteral("sendMessage"), 2050);
    expectNextAfter("POST", QStringLiteral("sendMessage"), 4050);
    // Dropped after the fourth try; the next notice goes 50 ms later.
    expectNextAfter("POST", QStringLiteral("sendMessage"), 50);
    settle();
    timers.advance(50);
    QTest::qWait(30);

    EXPECT_EQ(sentLines(), QStringList({"111: A & <b>a</b>", "111: A & <b>a</b>", "111: A & <b>a</b>",
                                        "111: A & <b>a</b>", "111: B"}));
    const Json first = posted("sendMessage").first();
    EXPECT_EQ(first, (Json{{"chat_id", "111"}, {"text", "A & <b>a</b>"}, {"parse_mode", "HTML"}}));
}

TEST_F(TelegramBotServiceTest, StopKeepsQueuedNoticesForTheNextStart)
{
    auto o = options();
    o.pollReceiveMs = 60000;
    api.setRouteAnswer("GET", path("getUpdates"), Answer::stall());
    api.enqueue("POST", path("sendMessage"), Answer::empty(500));
    bot = std::make_unique<TelegramBotService>(o);
    test::awaitTask(bot->start());
    bot->notify(QStringLiteral("first"));
    bot->notify(QStringLiteral("second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted("sendMessage").size() == 1; }, 5000));
    settle();
    bot->stop(); // while the first waits for its retry
    timers.advance(1050);
    QTest::qWait(30);
    EXPECT_EQ(posted("sendMessage").size(), 1);

    test::awaitTask(bot->start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted("sendMessage").size() == 2; }, 5000));
    settle();
    timers.advance(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted("sendMessage").size() == 3; }, 5000));
    EXPECT_EQ(sentLines(), QStringList({"111: first", "111: first", "111: second"}));
    settle();
    timers.advance(50); // the worker ends
    QTest::qWait(20);
}

TEST_F(TelegramBotServiceTest, AnswersOnlyPrivateChatsOfAllowedIds)
{
    // " 222" with a blank is stored wrongly and matches nobody.
    setSettings(kToken, {QStringLiteral("111"), QStringLiteral(" 222")});
    startBot();
    const Json group{{"update_id", 3},
                     {"message",
                      {{"message_id", 5},
                       {"from", {{"id", 111}}},
                       {"chat", {{"id", -100500}, {"type", "group"}}},
                       {"text", "/start"}}}};
    const Json noChatType{{"update_id", 4},
                          {"message", {{"message_id", 6}, {"chat", {{"id", 111}}}, {"text", "hello"}}}};
    deliver(Json::array({privateMessage(1, 111, "hello"), privateMessage(2, 999, "/start"), group, noChatType,
                         privateMessage(5, 222, "hello"), callback(6, 999, "noop"),
                         callback(7, 111, "pick_date", 77, "group", -100500), callback(8, 111, "noop")}));

    EXPECT_EQ(sentLines(), QStringList({"111: Quyidagi tugmalardan birini tanlang:",
                                        "999: Sizga ruxsat berilmagan.", "222: Sizga ruxsat berilmagan."}));
    // Only the allowed user's own button press is acknowledged.
    ASSERT_EQ(posted("answerCallbackQuery").size(), 1);
    EXPECT_EQ(posted("answerCallbackQuery").first(), (Json{{"callback_query_id", "cb8"}}));
    // The menu reply carries the reply keyboard as an object.
    const Json menu = posted("sendMessage").first();
    EXPECT_EQ(menu["parse_mode"], "HTML");
    EXPECT_EQ(menu["reply_markup"]["keyboard"][0][0]["text"], "📊 Hisobotlar");
    EXPECT_EQ(menu["reply_markup"]["resize_keyboard"], true);

    // The next poll asks for the update after the last one seen.
    timers.advance(500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return api.requestsTo("GET", path("getUpdates")).size() == 3; }, 5000));
    EXPECT_EQ(api.requestsTo("GET", path("getUpdates")).last().query.queryItemValue("offset"), "9");
    settle();
}

TEST_F(TelegramBotServiceTest, TheTokenIsInNoLogLine)
{
    LogCapture logs;
    // Answers that quote the address they were sent to, and bare statuses.
    api.setResponder([](const FakePeerServer::Request& r) -> std::optional<Answer> {
        if (r.path.endsWith("/getMe"))
            return std::nullopt;
        static int n = 0;
        const int status = QList<int>{401, 404, 500}[n++ % 3];
        if (n % 2)
            return Answer::text("no such address: " + r.target, status);
        return Answer::empty(status);
    });
    startBot();
    for (int i = 0; i < 5; ++i) {
        timers.advance(30000);
        settle();
    }
    test::awaitTask(bot->sendMessage(QStringLiteral("111"), QStringLiteral("hi")));
    test::awaitTask(bot->editMessage(QStringLiteral("111"), 5, QStringLiteral("hi"), Json::object()));
    test::awaitTask(bot->deleteMessage(QStringLiteral("111"), 5));
    test::awaitTask(bot->answerCallbackQuery(QStringLiteral("q")));
    // An address nobody listens on.
    auto o = options();
    FakePeerServer closed;
    o.baseUrl = closed.baseUrl();
    closed.close();
    TelegramBotService unreachable(o);
    test::awaitTask(unreachable.start());
    test::awaitTask(unreachable.sendMessage(QStringLiteral("111"), QStringLiteral("hi")));
    unreachable.stop();

    EXPECT_GE(logs.matching("TelegramBot: poll error: ").size(), 5);
    EXPECT_EQ(logs.matching("TelegramBot: sendMessage error: ").size(), 2);
    EXPECT_EQ(logs.matching("TelegramBot: editMessage error: ").size(), 1);
    EXPECT_EQ(logs.matching("TelegramBot: deleteMessage error: ").size(), 1);
    EXPECT_EQ(logs.matching("TelegramBot: answerCallback error: ").size(), 1);
    EXPECT_FALSE(logs.text().contains(QStringLiteral("SECRET"))) << logs.text().toStdString();
    EXPECT_TRUE(logs.text().contains(QStringLiteral("/bot<token>/"))) << logs.text().toStdString();
}

TEST_F(TelegramBotServiceTest, TestTokenGivesTheBotsName)
{
    api.enqueue("GET", path("getMe"), Answer::json(Json{{"ok", true}, {"result", {{"username", "till_bot"}}}}));
    api.enqueue("GET", path("getMe"), Answer::json(Json{{"ok", false}, {"description", "Unauthorized"}}, 401));
    EXPECT_EQ(test::awaitTask(TelegramBotService::testToken(kToken, options())), QStringLiteral("till_bot"));
    EXPECT_EQ(test::awaitTask(TelegramBotService::testToken(kToken, options())), std::nullopt);
}

TEST(TelegramBotMessages, LongTextsAreSplitAtLineEndsWithinTheLimit)
{
    QStringList lines;
    for (int i = 0; i < 600; ++i)
        lines << QStringLiteral("<b>%1.</b> line &amp; more").arg(i, 3, 10, QLatin1Char('0'));
    const QString text = lines.join('\n');
    const QStringList pieces = TelegramBotService::splitMessage(text);
    ASSERT_GT(pieces.size(), 1);
    for (const QString& p : pieces) {
        EXPECT_LE(p.size(), TelegramBotService::kMessageLimit);
        EXPECT_TRUE(p.startsWith("<b>")) << p.left(20).toStdString();
    }
    EXPECT_EQ(pieces.join('\n'), text);

    // One line longer than a message is cut, but not inside a tag or an
    // entity.
    const struct {
        int xs;
        const char* firstEnd;
    } cuts[] = {{4090, "&amp;"}, {4093, ""}};
    for (const auto& c : cuts) {
        const QString line = QString(c.xs, 'x') + QStringLiteral("&amp;<b>y</b>") + QString(5000, 'z');
        const QStringList cut = TelegramBotService::splitMessage(line);
        EXPECT_EQ(cut.join(QString()), line);
        EXPECT_EQ(cut[0], QString(c.xs, 'x') + QString::fromLatin1(c.firstEnd));
        for (const QString& p : cut)
            EXPECT_LE(p.size(), TelegramBotService::kMessageLimit);
    }

    EXPECT_EQ(TelegramBotService::splitMessage(QStringLiteral("short")), QStringList({"short"}));
}

TEST(TelegramBotAddress, OnlyALoopbackAddressReplacesThePublicOne)
{
    const QByteArray saved = qgetenv("TILL_BOT_API_BASE");
    const struct {
        const char* env;
        const char* expected;
    } cases[] = {
        {"http://127.0.0.1:8081/", "http://127.0.0.1:8081"},
        {"http://localhost:9", "http://localhost:9"},
        {"http://[::1]:9", "http://[::1]:9"},
        {"http://10.0.0.5:8081", "https://api.telegram.org"},
        {"https://evil.example", "https://api.telegram.org"},
        {"file:///tmp/x", "https://api.telegram.org"},
        {"", "https://api.telegram.org"},
    };
    for (const auto& c : cases) {
        qputenv("TILL_BOT_API_BASE", c.env);
        EXPECT_EQ(TelegramBotService::apiBaseUrl({}), QString::fromLatin1(c.expected)) << c.env;
    }
    if (saved.isEmpty())
        qunsetenv("TILL_BOT_API_BASE");
    else
        qputenv("TILL_BOT_API_BASE", saved);
}

} // namespace
