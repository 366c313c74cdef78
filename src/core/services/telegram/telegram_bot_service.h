#pragma once
// The owner's chat bot: long polling of the Bot API, the replies of the
// commands, and a queue of order notices sent one at a time with retries.
//
//   co_await TelegramBotService::instance().start();   // once, at start-up
//   TelegramBotService::instance().notify(
//       "🗑 <b>Buyurtma o'chirildi</b>\n\n#" + TelegramBotService::escapeHtml(number));
//
// Contract for callers:
//  - notify never fails to its caller and never waits for the sending. It
//    queues the notice for every allowed user while the bot runs, and does
//    nothing while it is stopped. Every value put into a notice is escaped
//    with escapeHtml: a product or place name must never become markup.
//  - Only private chats of the user ids in the settings are answered; a
//    private chat of anyone else gets one refusal text, every other chat
//    (groups, channels) and every button press from outside gets nothing.
//  - The bot token is a secret: it is in no log line and no error text
//    (every address and error text is logged with the token cut out).
//  - The send operations never throw; a failure is logged and dropped.
//  - Texts longer than the API's limit of one message are sent as several
//    messages, cut at line ends.
//
// The API's address is a configuration value: the public endpoint, or the
// loopback address in the environment variable TILL_BOT_API_BASE (tests
// from outside the program; any other address there is ignored). Tests
// inside the program set it and the time-outs through Options and make
// their own instance.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class TelegramBotHandlers;

// Time-outs of the bot's requests, in milliseconds, and where the API lives.
struct TelegramBotOptions {
    // Empty: TILL_BOT_API_BASE when it names a loopback address, else
    // the public endpoint.
    QString baseUrl;
    int pollConnectMs = 35000;
    int pollReceiveMs = 40000;
    int sendConnectMs = 8000;
    int sendSendMs = 8000;
    int sendReceiveMs = 10000;
    int testTokenConnectMs = 10000;
    // The "timeout" of getUpdates, in seconds.
    int longPollSeconds = 30;
};

class TelegramBotService {
public:
    using Json = nlohmann::ordered_json;
    using Options = TelegramBotOptions;

    // Most characters of one message the API accepts.
    static constexpr int kMessageLimit = 4096;

    static TelegramBotService& instance();

    explicit TelegramBotService(Options options = Options());
    ~TelegramBotService();
    TelegramBotService(const TelegramBotService&) = delete;
    TelegramBotService& operator=(const TelegramBotService&) = delete;

    // Starts polling with the stored token and allowed ids; does nothing
    // while running or when no token is stored.
    QCoro::Task<> start();
    // Ends polling and sending; queued notices stay for the next start.
    void stop();
    QCoro::Task<> restart();
    bool isRunning() const { return _running; }

    // Queues `html` for every allowed user (see above).
    void notify(const QString& html);

    // Replies, sent at once and tried once. `markup` is a keyboard object.
    QCoro::Task<> sendMessage(QString chatId, QString text);
    QCoro::Task<> sendMessage(QString chatId, QString text, Json markup);
    QCoro::Task<> editMessage(QString chatId, qint64 messageId, QString text, Json markup);
    QCoro::Task<> deleteMessage(QString chatId, qint64 messageId);
    QCoro::Task<> answerCallbackQuery(QString callbackQueryId);

    // The reply keyboard of the menu.
    Json mainKeyboard() const;

    // The bot's user name for `token`, or nothing when it is not accepted.
    static QCoro::Task<std::optional<QString>> testToken(QString token, Options options = Options());

    // The API's base address in force for `options` (no trailing "/").
    static QString apiBaseUrl(const Options& options);

    // Test hook of the order logic's tests: while set, notify hands the text
    // to `sink` instead of the queue. Exceptions of the sink are reported.
    using Sink = std::function<void(const QString& html)>;
    void setSink(Sink sink);
    bool hasSink() const { return static_cast<bool>(_sink); }

    // `text` with &, <, > and " written as HTML entities.
    static QString escapeHtml(const QString& text);
    // `text` cut into pieces of at most `limit` characters, at line ends
    // where it can, never inside a tag or an entity.
    static QStringList splitMessage(const QString& text, int limit = kMessageLimit);
    // `text` with every occurrence of `token` replaced by a placeholder.
    static QString redact(QString text, const QString& token);

private:
    struct OutboundMessage {
        QString chatId;
        QString text;
        int attempt = 0;
    };

    QString _baseUrl() const;
    QString _methodUrl(const QString& method) const;
    QString _redacted(const QString& text) const { return redact(text, _token.value_or(QString())); }
    QCoro::Task<> _poll(qint64 session);
    void _schedulePoll(qint64 session, int delayMs);
    QCoro::Task<> _processUpdate(Json update);
    bool _isAllowed(const QString& id) const;
    void _ensureWorker();
    QCoro::Task<> _sendWorker();
    QCoro::Task<bool> _sendOnce(OutboundMessage message);
    // POSTs `body` to `method`; true on a 2xx answer. Failures are logged
    // with `what` in front.
    QCoro::Task<bool> _post(QString method, Json body, QString what);
    QCoro::Task<> _send(QString chatId, QString text, const Json* markup);

    Options _options;
    std::optional<QString> _token;
    QStringList _allowedIds;
    bool _running = false;
    qint64 _session = 0;
    qint64 _lastUpdateId = 0;
    // Owns the pending poll timer: destroying it cancels the timer.
    std::unique_ptr<QObject> _pollTimer;
    std::shared_ptr<TelegramBotHandlers> _handlers;
    QList<OutboundMessage> _queue;
    bool _workerActive = false;
    int _pollErrors = 0;
    Sink _sink;
    // Coroutines that outlive the service end at their next step.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
