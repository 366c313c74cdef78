#pragma once
// The chat bot against a Bot API played by the fake peer server, on real
// stores (StoreTest). Poll delays and send waits run on manual timers:
// settle() waits until the bot has nothing left but a timer, advance()
// moves time on.

#include "../database/stores/store_fixture.h"

#include "core/database/app_state_database.h"
#include "core/database/isar_converters.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/order_model.h"
#include "core/services/telegram/telegram_bot_service.h"
#include "core/utils/json.h"

#include "support/fake_peer_server.h"
#include "support/log_capture.h"
#include "support/manual_timers.h"

#include <QTest>

#include <memory>

class TelegramBotTest : public StoreTest {
protected:
    static inline const QString kToken = QStringLiteral("123456:SECRET-token_xyz");

    void SetUp() override
    {
        StoreTest::SetUp();
        api.setRouteAnswer("GET", path("getUpdates"), FakePeerServer::Answer::json(Json{{"ok", true}, {"result", Json::array()}}));
        api.setRouteAnswer("POST", path("sendMessage"), FakePeerServer::Answer::json(Json{{"ok", true}}));
        api.setRouteAnswer("POST", path("editMessageText"), FakePeerServer::Answer::json(Json{{"ok", true}}));
        api.setRouteAnswer("POST", path("deleteMessage"), FakePeerServer::Answer::json(Json{{"ok", true}}));
        api.setRouteAnswer("POST", path("answerCallbackQuery"), FakePeerServer::Answer::json(Json{{"ok", true}}));
        setSettings(kToken, {QStringLiteral("111")});
    }

    void TearDown() override
    {
        if (bot) {
            bot->stop();
            api.releaseStalled(FakePeerServer::Answer::json(Json{{"ok", true}, {"result", Json::array()}}));
            // The released poll ends on the loop (a busy machine needs a while).
            QTest::qWait(400);
            bot.reset();
        }
        StoreTest::TearDown();
    }

    static QString path(const QString& method) { return QStringLiteral("/bot") + kToken + QLatin1Char('/') + method; }

    void setSettings(const QString& token, const QStringList& allowed)
    {
        AppModel model = test::awaitTask(AppStateDatabase().getApp());
        model.telegramBotToken = token;
        model.telegramUserIds = allowed;
        test::awaitTask(AppStateDatabase().updateApp(model));
    }

    TelegramBotService::Options options()
    {
        TelegramBotService::Options o;
        o.baseUrl = api.baseUrl();
        o.pollConnectMs = 2000;
        o.pollReceiveMs = 2000;
        o.sendConnectMs = 2000;
        o.sendSendMs = 2000;
        o.sendReceiveMs = 2000;
        return o;
    }

    // Starts a bot whose first poll has ended.
    void startBot(TelegramBotService::Options o)
    {
        bot = std::make_unique<TelegramBotService>(o);
        test::awaitTask(bot->start());
        settle();
    }
    void startBot() { startBot(options()); }

    // Waits until a timer is pending (the bot waits for its next step).
    void settle()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return timers.pendingCount() > 0; }, 5000));
    }

    // Hands `updates` to the bot with its next poll and waits until it has
    // handled them.
    void deliver(const Json& updates)
    {
        api.enqueue("GET", path("getUpdates"), FakePeerServer::Answer::json(Json{{"ok", true}, {"result", updates}}));
        timers.advance(500);
        settle();
    }

    static Json privateMessage(qint64 updateId, qint64 chatId, const QString& text)
    {
        return Json{{"update_id", updateId},
                    {"message",
                     {{"message_id", updateId * 10},
                      {"from", {{"id", chatId}}},
                      {"chat", {{"id", chatId}, {"type", "private"}}},
                      {"text", text}}}};
    }
    static Json callback(qint64 updateId, qint64 fromId, const QString& data, qint64 messageId = 77,
                         const QString& chatType = QStringLiteral("private"), qint64 chatId = 0)
    {
        return Json{{"update_id", updateId},
                    {"callback_query",
                     {{"id", QStringLiteral("cb%1").arg(updateId)},
                      {"from", {{"id", fromId}}},
                      {"message",
                       {{"message_id", messageId}, {"chat", {{"id", chatId ? chatId : fromId}, {"type", chatType}}}}},
                      {"data", data}}}};
    }

    // The bodies posted to `method`, in order.
    QList<Json> posted(const QString& method) const
    {
        QList<Json> out;
        for (const auto& r : api.requestsTo("POST", path(method)))
            out << r.json();
        return out;
    }
    // "chat_id: text" of each message sent.
    QStringList sentLines() const
    {
        QStringList out;
        for (const Json& b : posted(QStringLiteral("sendMessage")))
            out << QStringLiteral("%1: %2").arg(json::asString(b["chat_id"]), json::asString(b["text"]));
        return out;
    }

    // Stores an order as the order store would.
    void putOrder(const Order& order)
    {
        Isar& isar = IsarDatabase::instance().isar();
        OrderIsar stored = OrderToIsar::toIsar(order);
        isar.writeTxn([&] { return isar.collection<OrderIsar>().put(stored); });
    }

    FakePeerServer api;
    ManualTimers timers;
    std::unique_ptr<TelegramBotService> bot;
};
