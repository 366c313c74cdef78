/*
 * Keeps an event stream alive by looping in run(): one attempt(), then a pause, then the next,
 * until the channel closes or gives up. attempt() reads through PeerHttp::stream, whose handlers
 * pass the body to onPieces(), where the parser's messages become signals. close(), the destructor
 * and the give-up timer never end the loop directly; they set a flag and wake whatever it waits
 * for. A receiver may delete the channel during a signal, so the code looks at a QPointer to
 * itself and at _closed after each wait and most signals.
 */
#include "core/network/sse_channel.h"

#include "core/utils/async.h"

#include <QRandomGenerator>
#include <QUrlQuery>

#include <qcoro/qcorosignal.h>

SseChannel::SseChannel(Options options, QObject* parent) : QObject(parent), _options(std::move(options))
{
    if (_options.clientId.isEmpty())
        _options.clientId = randomClientId();
    _giveUpTimer.setSingleShot(true);
    connect(&_giveUpTimer, &QTimer::timeout, this, [this] {
        _gaveUp = true;
        if (_attemptCancel)
            _attemptCancel->cancel();
        // Restarted with 0 rather than stopped: run() is waiting for this timer's timeout and
        // would never wake after a stop.
        if (_wait)
            _wait->start(0);
    });
}

SseChannel::~SseChannel()
{
    // Set first: cancel() can resume attempt() inside this destructor, while its QPointer is not
    // yet null, and _closed is what makes it leave. No closed() signal is sent from here.
    _closed = true;
    if (_attemptCancel)
        _attemptCancel->cancel();
    // The timer lives in run()'s frame, not in the channel, so it can still fire afterwards; run()
    // then finds its pointer null and returns.
    if (_wait)
        _wait->start(0);
}

QString SseChannel::randomClientId()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QString id;
    // bounded(64) gives 0..63, the 64 letters, and never the terminating zero at index 64.
    for (int i = 0; i < 6; ++i)
        id.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(64)]));
    return id;
}

void SseChannel::open()
{
    if (_started || _closed)
        return;
    _started = true;
    Async::unawaited(run(), QStringLiteral("sse"));
}

void SseChannel::close()
{
    if (_closed)
        return;
    // Set before the cancel, which may resume run() at once; run() then returns without closing
    // again.
    _closed = true;
    _connected = false;
    _giveUpTimer.stop();
    if (_attemptCancel)
        _attemptCancel->cancel();
    if (_wait)
        _wait->start(0);
    // Last, because a receiver may delete the channel.
    Q_EMIT closed();
}

void SseChannel::failed(const QString& why)
{
    _lastFailure = why;
    _connected = false;
    // Not restarted by later failures, so the time counts from the first one. With retry 3000 and
    // giveUp 5000, quick failures at 0 s and 3 s start a wait until 6 s, which the timer cuts at 5
    // s.
    if (!_giveUpTimer.isActive())
        _giveUpTimer.start(_options.giveUp);
}

QCoro::Task<> SseChannel::run()
{
    QPointer<SseChannel> self(this);
    while (self && !_closed) {
        const bool ended = co_await attempt();
        if (!self || _closed)
            co_return;
        if (ended) {
            close();
            co_return;
        }
        if (!_gaveUp) {
            const std::chrono::milliseconds delay =
                _parser.retry() ? std::chrono::milliseconds(*_parser.retry()) : _options.retry;
            QTimer wait;
            wait.setSingleShot(true);
            _wait = &wait;
            wait.start(delay);
            co_await qCoro(&wait, &QTimer::timeout);
            // Checked before _wait is touched, since the channel may be gone by now.
            if (!self || _closed)
                co_return;
            _wait = nullptr;
        }
        if (_gaveUp) {
            Q_EMIT error(QStringLiteral("SSE connection failed: ") + _lastFailure);
            if (self)
                close();
            co_return;
        }
    }
}

QCoro::Task<bool> SseChannel::attempt()
{
    QPointer<SseChannel> self(this);
    QUrl url = _options.url;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("sseClientId"), _options.clientId);
    url.setQuery(query);
    QList<PeerHttp::Header> headers = _options.headers;
    headers.append(PeerHttp::Header("accept", "text/event-stream"));
    headers.append(PeerHttp::Header("cache-control", "no-cache"));
    if (!_parser.lastEventId().isEmpty())
        headers.append(PeerHttp::Header("Last-Event-ID", _parser.lastEventId().toUtf8()));
    // A stream that connected starts reading afresh: a line cut by the old
    // connection is not continued.
    _parser.restart();
    const PeerHttp http(_options.timeouts, headers);
    // A new token for each attempt, as a cancelled one stays cancelled.
    _attemptCancel = CancelToken::create();
    const std::shared_ptr<CancelToken> cancel = _attemptCancel;
    _endedByServer = false;
    bool eventStream = false;

    PeerStream handlers;
    handlers.head = [this, self, &eventStream](int status, const QString& type, qint64) {
        if (!self || _closed)
            return false;
        if (status == 204 || status == 205) {
            _endedByServer = true;
            return false;
        }
        // Refusing the head stops the request but keeps its status, so a 200 of type text/html is
        // later reported as "HTTP 200".
        eventStream = status == 200 && type.startsWith(QLatin1String("text/event-stream"));
        if (!eventStream)
            return false;
        _connected = true;
        // A connection ends the give-up count; the next failure starts a full one.
        _giveUpTimer.stop();
        _gaveUp = false;
        Q_EMIT connected();
        return self && !_closed;
    };
    handlers.data = [this, self](const QByteArray& piece) {
        if (!self || _closed)
            return false;
        onPieces(piece);
        return self && !_closed && !_endedByServer;
    };
    const QByteArray method("GET");
    const PeerHttpReply reply = co_await http.stream(method, url, std::move(handlers), cancel);
    if (!self || _closed)
        co_return true;
    if (_endedByServer)
        co_return true;
    QString why;
    // When giving up cut the attempt short, its own text would only be "cancelled", so the earlier
    // reason is kept. A connected stream that fell silent falls through to errorText(), by default
    // "no answer within 60000 ms".
    if (_gaveUp && reply.isCancelled() && !_lastFailure.isEmpty())
        why = _lastFailure;
    else if (reply.hasAnswer() && !eventStream)
        why = QStringLiteral("HTTP %1").arg(reply.status);
    else if (reply.ok())
        why = QStringLiteral("the stream ended");
    else
        why = reply.errorText();
    failed(why);
    co_return false;
}

void SseChannel::onPieces(const QByteArray& piece)
{
    QPointer<SseChannel> self(this);
    const QList<SseMessage> messages = _parser.feed(piece);
    for (const SseMessage& m : messages) {
        // Tested for each message: after a "close" control event, or a receiver that closed or
        // deleted the channel, the rest of the same piece is dropped.
        if (!self || _closed || _endedByServer)
            return;
        if (m.event == QLatin1String("control")) {
            if (m.data.value_or(QString()) == QLatin1String("close"))
                _endedByServer = true;
            else
                Q_EMIT error(QStringLiteral("unexpected control event: ") + m.data.value_or(QString()));
            continue;
        }
        Q_EMIT message(m);
    }
}
