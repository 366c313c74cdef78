/*
 * Follows a payment in two ways: by events pushed over a server-sent event channel, and by
 * repeated status checks at an interval. Both report results through signals and end with one
 * finished signal, unless they are cancelled, which ends them silently.
 */
#include "core/cloud/payment_streams.h"

#include "core/network/sse_channel.h"
#include "core/utils/async.h"
#include "core/utils/json.h"

#include <QDebug>

#include <qcoro/qcorosignal.h>

// The match is exact; "draft", "progress" and any unknown text count as not final, so polling goes
// on.
bool isFinalPaymentStatus(const QString& status)
{
    return status == QLatin1String("success") || status == QLatin1String("error")
        || status == QLatin1String("revert");
}

// ---- event stream

PaymentEventStream::PaymentEventStream(QObject* parent) : QObject(parent) {}

void PaymentEventStream::attach(SseChannel* channel)
{
    if (_finished)
        return;
    _channel = channel;
    if (!channel) {
        // Deferred to the event loop, so that a caller who connects to finished right after attach
        // still receives it.
        QTimer::singleShot(0, this, [this] { finish(); });
        return;
    }
    // The channel may have connected before this call, and its connected signal would then not
    // come again.
    _connected = channel->isConnected();
    connect(channel, &SseChannel::connected, this, [this] { _connected = true; });
    connect(channel, &SseChannel::message, this, &PaymentEventStream::onMessage);
    connect(channel, &SseChannel::error, this, &PaymentEventStream::onChannelError);
    connect(channel, &SseChannel::closed, this, &PaymentEventStream::finish);
    connect(channel, &QObject::destroyed, this, &PaymentEventStream::finish);
    // A channel closed earlier will not signal it again, so the end is raised here.
    if (channel->isClosed())
        QTimer::singleShot(0, this, [this] { finish(); });
}

void PaymentEventStream::cancel()
{
    // No finished signal is emitted on this path; the flag below also stops a deferred finish that
    // is still queued.
    if (_channel)
        _channel->disconnect(this);
    _finished = true;
}

void PaymentEventStream::onMessage(const SseMessage& message)
{
    if (_finished)
        return;
    try {
        // A message without data reads as an empty object and gives an event with every field
        // absent.
        const QString data = message.data.value_or(QStringLiteral("{}"));
        const PaymentEvent e = PaymentEvent::fromJson(json::parse(data));
        Q_EMIT event(e);
    } catch (const std::exception&) {
        // One unreadable message is dropped and the stream goes on.
        qInfo().noquote() << "Payment SSE: error";
    }
}

void PaymentEventStream::onChannelError(const QString& message)
{
    if (_finished)
        return;
    if (!_connected) {
        // The channel gave up before it ever connected: the stream ends
        // with its error (the close that follows ends nothing more).
        Q_EMIT error(message);
        finish();
        return;
    }
    // After a first connection an error is only logged, and the stream stays open until the
    // channel closes or is destroyed.
    qInfo().noquote() << QStringLiteral("Payment SSE: ") + message;
}

void PaymentEventStream::finish()
{
    if (_finished)
        return;
    // Set before the signal, so a slot that leads back here cannot cause a second finished.
    _finished = true;
    if (_channel)
        _channel->disconnect(this);
    Q_EMIT finished();
}

// ---- polling

PaymentStatusPoll::PaymentStatusPoll(Check check, Options options, QObject* parent)
    : QObject(parent), _check(std::move(check)), _options(options)
{
}

PaymentStatusPoll::~PaymentStatusPoll()
{
    _cancelled = true;
    // Cuts the wait short so that the suspended run wakes, sees that its object is gone and ends.
    if (_wait)
        _wait->start(0);
}

void PaymentStatusPoll::start()
{
    if (_started || _cancelled)
        return;
    _started = true;
    Async::unawaited(run(), QStringLiteral("payment poll"));
}

void PaymentStatusPoll::cancel()
{
    _cancelled = true;
    if (_wait)
        _wait->start(0);
}

QCoro::Task<> PaymentStatusPoll::run()
{
    // The object may be deleted during any co_await or by a slot, so self is tested before a
    // member is touched.
    QPointer<PaymentStatusPoll> self(this);
    // Copies in the coroutine's frame outlive the object while a check is still pending.
    const Check check = _check;
    const Options options = _options;
    for (int i = 0; i < options.attempts; ++i) {
        std::optional<PaymentInvoice> found;
        QString failure;
        bool threw = false;
        try {
            found = co_await check();
        } catch (const std::exception& e) {
            threw = true;
            failure = QString::fromUtf8(e.what());
        }
        if (!self || _cancelled)
            co_return;
        ++_attemptsMade;
        if (threw) {
            Q_EMIT error(failure);
            // The slot of error may have cancelled or deleted the poll, hence the new test. A
            // failed check is not retried.
            if (self && !_cancelled)
                Q_EMIT finished();
            co_return;
        }
        if (found) {
            Q_EMIT invoice(*found);
            if (!self || _cancelled)
                co_return;
            if (isFinalPaymentStatus(found->status)) {
                Q_EMIT finished();
                co_return;
            }
        }
        // The wait follows every check without a final status, the last one included: 3 attempts
        // make 3 checks and 3 waits before finished.
        QTimer wait;
        wait.setSingleShot(true);
        _wait = &wait;
        wait.start(options.interval);
        co_await qCoro(&wait, &QTimer::timeout);
        if (!self || _cancelled)
            co_return;
    }
    // Attempts are used up without a final status; with 0 attempts this comes at once, with no
    // check made.
    Q_EMIT finished();
}
