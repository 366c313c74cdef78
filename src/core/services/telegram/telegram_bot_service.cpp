/*
 * Runs the chat bot's link to the Telegram Bot API: it fetches updates by long polling, passes
 * those of allowed users in private chats to the handlers, and sends replies and notices. start()
 * reads the token and the allowed ids from the settings, then sets off the poll loop and the queue
 * worker. Each poll handles its updates one by one and schedules the next, until stop() clears
 * `_running` or a new start raises `_session`. Replies are posted directly, while notices wait in
 * `_queue` for a single worker that tries again after failures. Coroutines hold a weak reference
 * to `_alive` and check it after waiting, before they touch members of a service that may be gone.
 */
#include "core/services/telegram/telegram_bot_service.h"

#include "core/database/app_state_database.h"
#include "core/network/peer_http.h"
#include "core/services/telegram/telegram_bot_handlers.h"
#include "core/utils/async.h"
#include "core/utils/json.h"
#include "core/utils/timers.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

const QString kBotPublicApi = QStringLiteral("https://api.telegram.org");
const QString kBotTokenPlaceholder = QStringLiteral("<token>");
const QString kBotSource = QStringLiteral("telegram");

void botLog(const QString& line)
{
    qDebug().noquote() << QStringLiteral("TelegramBot: ") + line;
}

// True for an http(s) address whose host is this machine's loopback.
bool isLoopbackBotBase(const QString& text)
{
    const QUrl url(text);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    // No name is looked up: apart from "localhost", the host must be a literal loopback address
    // such as 127.0.0.1. Any other name makes a null QHostAddress and is refused.
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Ids are compared as text, so a number and a string with the same digits come out equal. A
// missing id or one of another type gives an empty text, which _isAllowed refuses.
QString botIdText(const Json* v)
{
    if (!v || v->is_null())
        return {};
    if (v->is_number_integer())
        return QString::number(v->get<qint64>());
    if (v->is_number_unsigned())
        return QString::number(v->get<quint64>());
    if (v->is_string())
        return json::fromUtf8(v->get<std::string>());
    return {};
}

// The object under `key` of `j`, or nullptr when `j` is no object or has
// no object there.
const Json* botObject(const Json& j, const char* key)
{
    if (!j.is_object())
        return nullptr;
    // The pointer leads into `j`, so it is valid only while `j` lives unchanged.
    auto it = j.find(key);
    return it != j.end() && it->is_object() ? &*it : nullptr;
}

bool botIsPrivateChat(const Json& chat)
{
    // `chat` must be an object, which callers make sure of through botObject. A chat without a
    // type counts as not private.
    auto it = chat.find("type");
    return it != chat.end() && it->is_string() && it->get<std::string>() == "private";
}

PeerTimeouts botTimeouts(int connectMs, int sendMs, int receiveMs)
{
    return PeerTimeouts{std::chrono::milliseconds(connectMs), std::chrono::milliseconds(sendMs),
                        std::chrono::milliseconds(receiveMs)};
}

// _poll treats these three as the normal end of a quiet long poll, not as errors.
bool botIsTimeout(const PeerHttpReply& r)
{
    using F = PeerHttpReply::Failure;
    return r.failure == F::connectionTimeout || r.failure == F::sendTimeout || r.failure == F::receiveTimeout;
}

// Request bodies, built outside the coroutines (the compiler mishandles
// braced JSON with text literals inside them).
Json botMessageBody(const QString& chatId, const QString& text)
{
    Json body = Json::object();
    body["chat_id"] = chatId;
    body["text"] = text;
    // Telegram parses the text as HTML, so callers must have escaped whatever is not meant as
    // markup.
    body["parse_mode"] = "HTML";
    return body;
}

Json botEditBody(const QString& chatId, qint64 messageId, const QString& text, Json markup)
{
    Json body = Json::object();
    body["chat_id"] = chatId;
    body["message_id"] = messageId;
    body["text"] = text;
    body["parse_mode"] = "HTML";
    body["reply_markup"] = std::move(markup);
    return body;
}

Json botDeleteBody(const QString& chatId, qint64 messageId)
{
    Json body = Json::object();
    body["chat_id"] = chatId;
    body["message_id"] = messageId;
    return body;
}

Json botAnswerBody(const QString& callbackQueryId)
{
    Json body = Json::object();
    body["callback_query_id"] = callbackQueryId;
    return body;
}

} // namespace

TelegramBotService& TelegramBotService::instance()
{
    static TelegramBotService holder;
    return holder;
}

TelegramBotService::TelegramBotService(Options options) : _options(std::move(options)) {}

TelegramBotService::~TelegramBotService()
{
    // Dropped first, so that a coroutine resumed from now on finds its weak reference expired and
    // returns before it reaches a member.
    _alive.reset();
    _pollTimer.reset();
}

QString TelegramBotService::apiBaseUrl(const Options& options)
{
    QString base = options.baseUrl;
    if (base.isEmpty()) {
        // The environment can replace the public address only with one on this machine. Every
        // request path holds the bot token, so another host named here would be given it.
        const QString fromEnv = qEnvironmentVariable("TILL_BOT_API_BASE").trimmed();
        if (!fromEnv.isEmpty() && isLoopbackBotBase(fromEnv))
            base = fromEnv;
        else
            base = kBotPublicApi;
    }
    // Callers add "/bot" themselves; a trailing slash kept here would double it.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString TelegramBotService::_baseUrl() const
{
    // The result contains the token, so error texts that may quote it go through redact() before
    // they are logged.
    return apiBaseUrl(_options) + QStringLiteral("/bot") + _token.value_or(QString());
}

QString TelegramBotService::_methodUrl(const QString& method) const
{
    return _baseUrl() + QLatin1Char('/') + method;
}

QString TelegramBotService::redact(QString text, const QString& token)
{
    if (token.isEmpty())
        return text;
    text.replace(token, kBotTokenPlaceholder);
    // In a URL the token may stand percent-encoded, with its ":" as "%3A", and the plain search
    // would miss that form.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(token));
    if (encoded != token)
        text.replace(encoded, kBotTokenPlaceholder);
    return text;
}

QString TelegramBotService::escapeHtml(const QString& text)
{
    return text.toHtmlEscaped();
}

QStringList TelegramBotService::splitMessage(const QString& text, int limit)
{
    QStringList pieces;
    QString rest = text;
    // Cuts at line ends where it can. With a limit of 10, "aaaa" and "bbbbbbbb" on two lines (13
    // characters) are cut at index 4 into those two lines. A line end exactly at the limit is
    // accepted too, as the piece before it is then just full.
    while (rest.size() > limit) {
        // Last line end that keeps the piece within the limit.
        qsizetype cut = rest.lastIndexOf(QLatin1Char('\n'), limit);
        // The line end at the cut is dropped, as the break between two messages takes its place.
        qsizetype skip = 1;
        // A line end at index 0 is treated like none, because cutting there would give an empty
        // piece.
        if (cut <= 0) {
            // One line longer than a message: cut it, but not inside a tag,
            // an entity or a surrogate pair.
            cut = limit;
            const qsizetype tag = rest.lastIndexOf(QLatin1Char('<'), cut - 1);
            // The cut lies inside a tag when the nearest "<" before it is closed at or after it,
            // so it moves back to that "<". The test for tag > 0 keeps the piece from becoming
            // empty, which would stop the loop from advancing.
            if (tag > 0 && rest.indexOf(QLatin1Char('>'), tag) >= cut)
                cut = tag;
            const qsizetype amp = rest.lastIndexOf(QLatin1Char('&'), cut - 1);
            // An entity such as "&quot;" is short, so an "&" more than 10 characters back is not
            // taken for the start of one that crosses the cut.
            if (amp > 0 && cut - amp <= 10 && rest.indexOf(QLatin1Char(';'), amp) >= cut)
                cut = amp;
            if (cut > 0 && rest.at(cut - 1).isHighSurrogate())
                --cut;
            // Nothing is dropped when a line is cut in the middle, since no line end stands there.
            skip = 0;
        }
        pieces << rest.left(cut);
        rest = rest.mid(cut + skip);
    }
    // At least one piece is returned even for an empty text; editMessage relies on that when it
    // takes the first.
    if (!rest.isEmpty() || pieces.isEmpty())
        pieces << rest;
    return pieces;
}

void TelegramBotService::setSink(Sink sink)
{
    _sink = std::move(sink);
}

TelegramBotService::Json TelegramBotService::mainKeyboard() const
{
    // These buttons have no callback data: pressing one sends its label as an ordinary message, so
    // a changed label must also be changed wherever message texts are matched.
    auto button = [](const char* text) { return Json{{"text", text}}; };
    Json keyboard = Json::array();
    keyboard.push_back(Json::array({button("📊 Hisobotlar"), button("📋 Buyurtmalar")}));
    keyboard.push_back(Json::array({button("👥 Xodimlar"), button("📦 Mahsulotlar")}));
    keyboard.push_back(Json::array({button("🏪 Omborxona"), button("📝 Faollik")}));
    return Json{{"keyboard", keyboard}, {"resize_keyboard", true}};
}

// --- start and stop -----------------------------------------------------------

QCoro::Task<> TelegramBotService::start()
{
    if (_running) {
        botLog(QStringLiteral("start() called while already running — ignored"));
        co_return;
    }
    std::weak_ptr<bool> alive = _alive;
    const AppModel settings = co_await AppStateDatabase().getApp();
    // Checked again because the settings were awaited: another start() may have finished
    // meanwhile, and going on would run two poll loops.
    if (alive.expired() || _running)
        co_return;
    const QString token = settings.telegramBotToken.value_or(QString()).trimmed();
    // Without a token the bot stays off, and `_running` remains false.
    if (token.isEmpty())
        co_return;
    _token = token;
    _allowedIds = settings.telegramUserIds;
    _handlers = std::make_shared<TelegramBotHandlers>(*this);
    _running = true;
    // Raised before the loop starts, since _poll compares its number with this one. A loop left
    // from before a restart holds the old number and ends at its next check.
    ++_session;
    _pollErrors = 0;
    botLog(QStringLiteral("starting long polling (session=%1)...").arg(_session));
    Async::unawaited(_poll(_session), kBotSource);
    // Notices left in the queue by an earlier stop() are sent now.
    _ensureWorker();
}

void TelegramBotService::stop()
{
    // A request already under way is not cancelled; when it ends, the loop sees the cleared flag
    // and schedules nothing more. The token stays, so replies in progress can still go out.
    _running = false;
    _pollTimer.reset();
    botLog(QStringLiteral("stopped"));
}

QCoro::Task<> TelegramBotService::restart()
{
    // stop() must come first, because start() ignores a call while the bot is running. The token
    // and allowed ids are then read anew.
    stop();
    co_await start();
}

// --- polling ------------------------------------------------------------------

QCoro::Task<> TelegramBotService::_poll(qint64 session)
{
    if (!_running || !_token || _session != session)
        co_return;
    std::weak_ptr<bool> alive = _alive;

    QUrl url(_methodUrl(QStringLiteral("getUpdates")));
    QUrlQuery query;
    // Asking from the id after the last one tells Telegram that the earlier updates are done, so
    // they are not delivered again.
    query.addQueryItem(QStringLiteral("offset"), QString::number(_lastUpdateId + 1));
    query.addQueryItem(QStringLiteral("timeout"), QString::number(_options.longPollSeconds));
    query.addQueryItem(QStringLiteral("allowed_updates"), QStringLiteral("[\"message\",\"callback_query\"]"));
    url.setQuery(query);

    // The receive limit has to be longer than the long poll's own time, or a quiet poll would be
    // cut off before Telegram answers it.
    const PeerHttp client(botTimeouts(_options.pollConnectMs, _options.pollConnectMs, _options.pollReceiveMs));
    const PeerHttpReply reply = co_await client.get(url);
    if (alive.expired())
        co_return;

    bool failed = false;
    if (reply.ok()) {
        const std::optional<Json> answer = reply.jsonBody();
        if (!answer || !answer->is_object()) {
            // A 200 that is not the API's answer (a captive portal's page) is
            // a failure like any other: the polls back off.
            botLog(QStringLiteral("poll error: ") + QStringLiteral("unreadable answer"));
            failed = true;
            ++_pollErrors;
        } else if (answer->value("ok", false) == true) {
            const auto result = answer->find("result");
            if (result != answer->end() && result->is_array()) {
                for (const Json& update : *result) {
                    if (update.is_object()) {
                        // The id is noted before the update is handled, so an update whose
                        // handling fails is not fetched again and cannot hold up those after it.
                        const auto id = update.find("update_id");
                        if (id != update.end() && id->is_number_integer())
                            _lastUpdateId = id->get<qint64>();
                    }
                    co_await _processUpdate(update);
                    if (alive.expired())
                        co_return;
                }
            }
            _pollErrors = 0;
        }
    } else if (!botIsTimeout(reply)) {
        // Timeouts do not come here: they are neither logged nor counted, and the next poll
        // follows after the usual 500 ms.
        botLog(QStringLiteral("poll error: ") + _redacted(reply.errorText()));
        failed = true;
        ++_pollErrors;
    }

    // Tested once more because the bot may have been stopped or restarted while the request or an
    // update was awaited.
    if (!_running || _session != session)
        co_return;
    int delayMs = 500;
    if (failed) {
        // The wait doubles with each failure in a row: 1000 ms after the first, 2000 after the
        // second, 16000 after the fifth. From the sixth on, 500 × 64 = 32000 is held to 30000.
        // Limiting the exponent to 6 also keeps the shift from overflowing in a long outage.
        const int e = std::clamp(_pollErrors, 0, 6);
        delayMs = std::clamp(500 * (1 << e), 500, 30000);
    }
    _schedulePoll(session, delayMs);
}

void TelegramBotService::_schedulePoll(qint64 session, int delayMs)
{
    // The new object replaces the one of the previous shot, so there is one context at a time, and
    // stop() can let go of the pending poll by resetting it.
    _pollTimer = std::make_unique<QObject>();
    std::weak_ptr<bool> alive = _alive;
    Timers::singleShot(delayMs, _pollTimer.get(), [this, alive, session] {
        if (alive.expired())
            return;
        Async::unawaited(_poll(session), kBotSource);
    });
}

bool TelegramBotService::_isAllowed(const QString& id) const
{
    // An empty id is refused even if the settings hold an empty entry, so an update without a
    // readable id never passes.
    return !id.isEmpty() && _allowedIds.contains(id);
}

QCoro::Task<> TelegramBotService::_processUpdate(Json update)
{
    // The handlers of this session: a restart while one update is handled
    // must not take them away under it.
    const std::shared_ptr<TelegramBotHandlers> handlers = _handlers;
    try {
        if (const Json* callback = botObject(update, "callback_query")) {
            const Json* from = botObject(*callback, "from");
            const QString sender = botIdText(from ? json::find(*from, "id") : nullptr);
            // A stranger's button press is dropped without a word, while a stranger's private
            // message gets a short refusal below.
            if (!_isAllowed(sender))
                co_return;
            // A button of a message in a chat other than the sender's private
            // chat is not answered either.
            if (const Json* message = botObject(*callback, "message")) {
                const Json* chat = botObject(*message, "chat");
                // In a private chat the chat's id equals the user's, so a differing id means the
                // button hangs in someone else's chat.
                if (!chat || !botIsPrivateChat(*chat) || botIdText(json::find(*chat, "id")) != sender)
                    co_return;
            }
            if (handlers)
                co_await handlers->handleCallback(*callback);
        } else if (const Json* message = botObject(update, "message")) {
            const Json* chat = botObject(*message, "chat");
            if (!chat || !botIsPrivateChat(*chat))
                co_return; // groups and channels get nothing
            const QString chatId = botIdText(json::find(*chat, "id"));
            if (chatId.isEmpty())
                co_return;
            // The chat's id can be checked against the list of users for the same reason, and the
            // private type was already tested above.
            if (!_isAllowed(chatId)) {
                co_await sendMessage(chatId, QStringLiteral("Sizga ruxsat berilmagan."));
                co_return;
            }
            if (handlers)
                co_await handlers->handleMessage(*message);
        }
    } catch (...) {
        // The failure ends here, so one bad update does not break the poll loop that awaits this
        // method.
        botLog(QStringLiteral("process error ") + _redacted(Async::describeCurrentException()));
    }
}

// --- replies ------------------------------------------------------------------

QCoro::Task<bool> TelegramBotService::_post(QString method, Json body, QString what)
{
    if (!_token)
        co_return false;
    const QString token = *_token;
    const PeerHttp client(botTimeouts(_options.sendConnectMs, _options.sendSendMs, _options.sendReceiveMs),
                          {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}});
    const PeerHttpReply reply = co_await client.post(QUrl(_methodUrl(method)), json::dump(body));
    // A failed request throws nothing but returns false: _send then leaves out the remaining
    // pieces, and the queue worker tries again.
    if (!reply.ok()) {
        // The token of the request, even if the service changed it meanwhile.
        botLog(what + redact(reply.errorText(), token));
        co_return false;
    }
    co_return true;
}

QCoro::Task<> TelegramBotService::_send(QString chatId, QString text, const Json* markup)
{
    if (!_token)
        co_return;
    std::optional<Json> keyboard;
    // Copied into this coroutine, so the keyboard no longer depends on the caller's pointer;
    // nullptr means no keyboard.
    if (markup)
        keyboard = *markup;
    std::weak_ptr<bool> alive = _alive;
    const QStringList pieces = splitMessage(text);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        Json body = botMessageBody(chatId, pieces[i]);
        // The keyboard goes under the last piece.
        if (keyboard && i == pieces.size() - 1)
            body["reply_markup"] = *keyboard;
        const bool ok = co_await _post(QStringLiteral("sendMessage"), std::move(body),
                                       QStringLiteral("sendMessage error: "));
        // Stops at the first piece that fails, so the chat never shows a later part without the
        // one before it.
        if (!ok || alive.expired())
            co_return;
    }
}

QCoro::Task<> TelegramBotService::sendMessage(QString chatId, QString text)
{
    co_await _send(std::move(chatId), std::move(text), nullptr);
}

QCoro::Task<> TelegramBotService::sendMessage(QString chatId, QString text, Json markup)
{
    // The pointer stays valid because this coroutine, which owns `markup`, waits until _send is
    // done.
    co_await _send(std::move(chatId), std::move(text), &markup);
}

QCoro::Task<> TelegramBotService::editMessage(QString chatId, qint64 messageId, QString text, Json markup)
{
    if (!_token)
        co_return;
    // An edit changes a single message, so just the first piece of a longer text is used.
    Json body = botEditBody(chatId, messageId, splitMessage(text).first(), std::move(markup));
    co_await _post(QStringLiteral("editMessageText"), std::move(body), QStringLiteral("editMessage error: "));
}

QCoro::Task<> TelegramBotService::deleteMessage(QString chatId, qint64 messageId)
{
    if (!_token)
        co_return;
    co_await _post(QStringLiteral("deleteMessage"), botDeleteBody(chatId, messageId),
                   QStringLiteral("deleteMessage error: "));
}

QCoro::Task<> TelegramBotService::answerCallbackQuery(QString callbackQueryId)
{
    if (!_token)
        co_return;
    // Telegram shows a pressed button as waiting until its query is answered.
    co_await _post(QStringLiteral("answerCallbackQuery"), botAnswerBody(callbackQueryId),
                   QStringLiteral("answerCallback error: "));
}

QCoro::Task<std::optional<QString>> TelegramBotService::testToken(QString token, Options options)
{
    // Works from its arguments alone and touches no state of a running service, so a token can be
    // tried before it is saved. The bot's user name is returned on success; a refused token, a
    // network failure and an odd answer all give nullopt.
    token = token.trimmed();
    if (token.isEmpty())
        co_return std::nullopt;
    const PeerHttp client(botTimeouts(options.testTokenConnectMs, options.sendSendMs, options.sendReceiveMs));
    const PeerHttpReply reply =
        co_await client.get(QUrl(apiBaseUrl(options) + QStringLiteral("/bot") + token + QStringLiteral("/getMe")));
    if (!reply.ok())
        co_return std::nullopt;
    const std::optional<Json> answer = reply.jsonBody();
    if (!answer || !answer->is_object() || answer->value("ok", false) != true)
        co_return std::nullopt;
    const Json* result = botObject(*answer, "result");
    if (!result)
        co_return std::nullopt;
    const auto name = result->find("username");
    if (name == result->end() || !name->is_string())
        co_return std::nullopt;
    co_return json::fromUtf8(name->get<std::string>());
}

// --- the notice queue -----------------------------------------------------------

void TelegramBotService::notify(const QString& html)
{
    // A sink takes the place of the queue entirely, even when the bot is stopped, and its
    // exceptions are reported instead of reaching the code that sent the notice.
    if (_sink) {
        try {
            _sink(html);
        } catch (...) {
            Async::reportError(kBotSource, Async::describeCurrentException());
        }
        return;
    }
    // Notices made while the bot is stopped, or when no user is allowed, are dropped and not kept
    // for later.
    if (!_token || !_running || _allowedIds.isEmpty())
        return;
    const QStringList pieces = splitMessage(html);
    // Each piece for each user is an entry of its own: 2 users and 3 pieces make 6. A failure
    // therefore repeats one piece for one user, and the pieces stay in order.
    for (const QString& id : _allowedIds)
        for (const QString& piece : pieces)
            _queue.append(OutboundMessage{id, piece, 0});
    _ensureWorker();
}

void TelegramBotService::_ensureWorker()
{
    if (_workerActive)
        return;
    // Set before the call, because the worker runs at once and may finish before returning;
    // setting it afterwards would leave it true with no worker.
    _workerActive = true;
    Async::unawaited(_sendWorker(), kBotSource);
}

QCoro::Task<> TelegramBotService::_sendWorker()
{
    std::weak_ptr<bool> alive = _alive;
    try {
        // After stop() the loop ends with the current message, and the rest stays queued for the
        // next start.
        while (_running && !_queue.isEmpty()) {
            OutboundMessage message = _queue.takeFirst();
            const bool sent = co_await _sendOnce(message);
            if (alive.expired())
                co_return;
            // Attempts 0, 1 and 2 are followed by waits of 1, 2 and 4 seconds; a message whose
            // fourth try fails is dropped.
            if (!sent && message.attempt < 3) {
                const int before = message.attempt;
                ++message.attempt;
                co_await Timers::wait(1000 << before);
                if (alive.expired())
                    co_return;
                // Put back at the front, so later pieces cannot overtake it.
                _queue.prepend(message);
            }
            // A short pause after each message keeps the rate below 20 a second.
            co_await Timers::wait(50);
            if (alive.expired())
                co_return;
        }
    } catch (...) {
        if (alive.expired())
            throw;
        // Cleared before the exception goes on, otherwise _ensureWorker would refuse to start a
        // worker ever again. A new one takes over what is still queued.
        _workerActive = false;
        if (_running && !_queue.isEmpty())
            _ensureWorker();
        throw;
    }
    _workerActive = false;
    if (_running && !_queue.isEmpty())
        _ensureWorker();
}

QCoro::Task<bool> TelegramBotService::_sendOnce(OutboundMessage message)
{
    if (!_token)
        co_return false;
    Json body = botMessageBody(message.chatId, message.text);
    // The log counts tries from 1 to 4, while `attempt` starts at 0. The current token is used, so
    // a notice queued before a restart goes out with the new one.
    co_return co_await _post(QStringLiteral("sendMessage"), std::move(body),
                             QStringLiteral("queued send error (attempt %1): ").arg(message.attempt + 1));
}
