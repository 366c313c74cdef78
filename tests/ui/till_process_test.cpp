// The till program itself, started as a process the way a session or the
// start-up benchmark starts it: it shows its first screen and ends cleanly.

#include "core/model/app_model.h"
#include "core/utils/json.h"

#include "support/fake_peer_server.h"
#include "support/fresh_till.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

TEST(TillProcess, ShowsItsFirstScreenAndEndsCleanly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(test::prepareFreshTill(home.filePath(QStringLiteral("data"))));

    QProcess till;
    till.setProcessEnvironment(test::freshTillEnvironment(home.path()));
    till.setProcessChannelMode(QProcess::MergedChannels);
    till.start(QStringLiteral(TILL_PROGRAM), QStringList());
    ASSERT_TRUE(till.waitForFinished(60000));
    const QByteArray output = till.readAll();
    EXPECT_EQ(till.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(till.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[BOOT] first screen shown")) << output.constData();
    // Its document fonts are loaded before its first page, whichever it is:
    // a kitchen ticket may print before anyone logs in.
    EXPECT_LT(output.indexOf("[BOOT] step 9: document fonts loaded"), output.indexOf("[BOOT] step 15"))
        << output.constData();
    EXPECT_GE(output.indexOf("[BOOT] step 9: document fonts loaded"), 0) << output.constData();
    // It registered itself to start with the session.
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("config/autostart/till.desktop"))));
}

// The till started with its chat-bot API on a loopback stand-in answers the
// private chat of an allowed user from its own stores, refuses a stranger's
// private chat, and says nothing to a group.
TEST(TillProcess, ItsBotAnswersOnlyPrivateChatsOfAllowedUsers)
{
    const QString token = QStringLiteral("42:process-token");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(test::prepareFreshTill(home.filePath(QStringLiteral("data")), [&](AppModel& settings) {
        settings.telegramBotToken = token;
        settings.telegramUserIds = {QStringLiteral("111")};
    }));

    FakePeerServer api;
    const QString base = QStringLiteral("/bot") + token + QLatin1Char('/');
    auto message = [](qint64 update, qint64 chat, const char* type, const char* text) {
        return Json{{"update_id", update},
                    {"message",
                     {{"message_id", update}, {"from", {{"id", 111}}}, {"chat", {{"id", chat}, {"type", type}}},
                      {"text", text}}}};
    };
    api.enqueue("GET", base + "getUpdates",
                FakePeerServer::Answer::json(Json{
                    {"ok", true},
                    {"result", Json::array({message(1, -100200, "group", "📦 Mahsulotlar"),
                                            message(2, 111, "private", "📦 Mahsulotlar"),
                                            message(3, 999, "private", "📦 Mahsulotlar")})}}));
    api.setRouteAnswer("GET", base + "getUpdates",
                       FakePeerServer::Answer::json(Json{{"ok", true}, {"result", Json::array()}}));
    api.setRouteAnswer("POST", base + "sendMessage", FakePeerServer::Answer::json(Json{{"ok", true}}));

    QProcessEnvironment env = test::freshTillEnvironment(home.path());
    env.remove(QStringLiteral("TILL_EXIT_AFTER_FIRST_SHOW"));
    env.insert(QStringLiteral("TILL_BOT_API_BASE"), api.baseUrl());
    QProcess till;
    till.setProcessEnvironment(env);
    till.setProcessChannelMode(QProcess::MergedChannels);
    till.start(QStringLiteral(TILL_PROGRAM), QStringList());
    ASSERT_TRUE(till.waitForStarted(10000));

    const bool answered =
        QTest::qWaitFor([&] { return api.requestsTo("POST", base + "sendMessage").size() >= 2; }, 60000);
    // A little longer, for anything it should not have sent.
    QTest::qWait(300);
    till.kill();
    till.waitForFinished(10000);
    const QByteArray output = till.readAll();
    ASSERT_TRUE(answered) << output.constData();

    QStringList sent;
    for (const auto& r : api.requestsTo("POST", base + "sendMessage"))
        sent << json::asString(r.json()["chat_id"]) + ": " + json::asString(r.json()["text"]);
    EXPECT_EQ(sent, QStringList({"111: 📦 <b>Mahsulotlar</b> — 1/1\n\n", "999: Sizga ruxsat berilmagan."}));
    EXPECT_FALSE(output.contains(token.toUtf8())) << output.constData();
}

// A start that cannot go on (here: its data folder cannot be made) ends the
// program instead of leaving it running without a window.
TEST(TillProcess, AStartThatCannotGoOnEndsTheProgram)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QFile notAFolder(home.filePath(QStringLiteral("data")));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();

    QProcessEnvironment env = test::freshTillEnvironment(home.path());
    env.remove(QStringLiteral("TILL_EXIT_AFTER_FIRST_SHOW"));
    QProcess till;
    till.setProcessEnvironment(env);
    till.setProcessChannelMode(QProcess::MergedChannels);
    till.start(QStringLiteral(TILL_PROGRAM), QStringList());
    const bool ended = till.waitForFinished(30000);
    if (!ended) {
        till.kill();
        till.waitForFinished();
    }
    const QByteArray output = till.readAll();
    ASSERT_TRUE(ended) << output.constData();
    EXPECT_EQ(till.exitCode(), 1) << output.constData();
    EXPECT_TRUE(output.contains("!!! ZONE ERROR !!!")) << output.constData();
}
