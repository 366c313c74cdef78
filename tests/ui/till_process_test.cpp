// The till program itself, started as a process the way a session or the
// start-up benchmark starts it: it shows its first screen and ends cleanly.

#include "core/model/app_model.h"
#include "core/utils/json.h"

#include "support/fake_peer_server.h"
#include "support/fresh_till.h"

#include <QFile>
#include <QRect>
#include <QSize>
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

// A main till whose window starts as narrow as a phone's (a 390 x 844
// screen) shows its narrow first screen whole: every text and control it
// shows lies inside the window and inside what holds it, and every text has
// the room it needs. Its document fonts are loaded before that first screen
// as on a wide window: its kitchen tickets print before anyone logs in.
TEST(TillProcess, ANarrowFirstWindowShowsItsFirstScreenWhole)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(test::prepareFreshTill(home.filePath(QStringLiteral("data"))));
    const QSize screen(390, 844);
    QFile config(home.filePath(QStringLiteral("phone-screen.json")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(json::dump(Json{{"screens", Json::array({Json{{"name", "phone"}, {"x", 0}, {"y", 0},
                                                                {"width", screen.width()},
                                                                {"height", screen.height()},
                                                                {"logicalDpi", 96}}})}}));
    config.close();

    QProcessEnvironment env = test::freshTillEnvironment(home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config.fileName());
    env.insert(QStringLiteral("TILL_FIRST_SHOW_LAYOUT"), QStringLiteral("1"));
    QProcess till;
    till.setProcessEnvironment(env);
    till.setProcessChannelMode(QProcess::MergedChannels);
    till.start(QStringLiteral(TILL_PROGRAM), QStringList());
    ASSERT_TRUE(till.waitForFinished(60000));
    const QByteArray output = till.readAll();
    EXPECT_EQ(till.exitCode(), 0) << output.constData();
    EXPECT_GE(output.indexOf("[BOOT] step 9: document fonts loaded"), 0) << output.constData();
    EXPECT_LT(output.indexOf("[BOOT] step 9: document fonts loaded"), output.indexOf("[BOOT] step 15"))
        << output.constData();

    const QByteArray marker("[BOOT] first screen layout: ");
    const qsizetype at = output.indexOf(marker);
    ASSERT_GE(at, 0) << output.constData();
    const qsizetype end = output.indexOf('\n', at);
    const Json layout = json::parse(output.mid(at + marker.size(), end < 0 ? -1 : end - at - qsizetype(marker.size())));
    const QRect window(0, 0, layout["window"][0].get<int>(), layout["window"][1].get<int>());
    // As wide as the screen; as tall as the screen leaves it under its title bar.
    EXPECT_EQ(window.width(), screen.width());
    EXPECT_GT(window.height(), 600);
    EXPECT_LE(window.height(), screen.height());
    const auto rect = [](const Json& r) { return QRect(r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()); };
    QStringList holders;
    for (const Json& w : layout["widgets"]) {
        const QString name = w["name"].get<QString>();
        const QString text = w["text"].get<QString>();
        const std::string what = (w["in"].get<QString>() + QLatin1Char('/')
                                  + (name.isEmpty() ? QStringLiteral("\"%1\"").arg(text) : name))
                                     .toStdString();
        holders << w["in"].get<QString>().split(QLatin1Char('/'));
        const QRect shown = rect(w["rect"]);
        const QRect seen = rect(w["seen"]);
        // Below the fold of a scroll area is no cut: it is scrolled to.
        const bool belowTheFold = w["inScrollArea"].get<bool>() && seen.height() < shown.height();
        EXPECT_GE(shown.left(), 0) << what << " cut at the window's left";
        EXPECT_LE(shown.right(), window.right()) << what << " cut at the window's right";
        EXPECT_EQ(seen.width(), shown.width()) << what << " cut by what holds it";
        if (!belowTheFold) {
            EXPECT_TRUE(window.contains(shown)) << what << " outside the window";
            EXPECT_EQ(seen, shown) << what << " cut by what holds it";
        }
        if (w.contains("drawn")) {
            EXPECT_EQ(w["drawn"].get<QString>(), text) << what << " drawn cut";
        } else if (w.contains("needs")) {
            EXPECT_LE(w["needs"][0].get<int>(), w["room"][0].get<int>() + 1) << what << " too narrow for its text";
            EXPECT_LE(w["needs"][1].get<int>(), w["room"][1].get<int>() + 1) << what << " too low for its text";
        }
    }
    // The narrow first screen: the main till's address to reach, and the
    // button that goes there.
    for (const char* control : {"addressField", "portField", "connectButton"})
        EXPECT_TRUE(holders.contains(QLatin1String(control))) << control << " not shown: " << output.constData();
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
