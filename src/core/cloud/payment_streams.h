#pragma once
// The two ways the checkout follows an invoice: the payment service's event
// stream and repeated status reads. Each is an object whose signals are the
// stream; cancel() (or deleting it) is the listener going away: nothing is
// emitted afterwards and no further request goes out.

#include "core/cloud/models/payment_event.h"
#include "core/cloud/models/payment_invoice.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class SseChannel;
struct SseMessage;

// Payment events from an event channel. The stream ends (finished) when the
// channel closes; when the channel gives up before it ever connected, the
// stream ends with its error first. Messages that cannot be read, and
// channel errors after connecting, are dropped after a console line.
class PaymentEventStream : public QObject {
    Q_OBJECT
public:
    explicit PaymentEventStream(QObject* parent = nullptr);

    // The channel the events come from, once it is made. Null: there is
    // none (no token), and the stream ends on the next turn of the loop,
    // without events.
    void attach(SseChannel* channel);

    void cancel();
    bool isFinished() const { return _finished; }

Q_SIGNALS:
    void event(const PaymentEvent& event);
    void error(const QString& message);
    void finished();

private:
    void onMessage(const SseMessage& message);
    void onChannelError(const QString& message);
    void finish();

    QPointer<SseChannel> _channel;
    bool _connected = false;
    bool _finished = false;
};

// Reads the invoice up to `attempts` times, `interval` apart (after the last
// attempt too, before the stream ends). Each read that succeeded emits the
// invoice; a final status ("success", "error", "revert", exactly) ends the
// stream. A read that throws ends the stream with that error.
class PaymentStatusPoll : public QObject {
    Q_OBJECT
public:
    struct Options {
        int attempts = 60;
        std::chrono::milliseconds interval{4000};
    };
    // One read: the invoice, or none when the call did not succeed.
    using Check = std::function<QCoro::Task<std::optional<PaymentInvoice>>()>;

    PaymentStatusPoll(Check check, Options options, QObject* parent = nullptr);
    ~PaymentStatusPoll() override;

    void start();
    void cancel();
    int attemptsMade() const { return _attemptsMade; }

Q_SIGNALS:
    void invoice(const PaymentInvoice& invoice);
    void error(const QString& message);
    void finished();

private:
    QCoro::Task<> run();

    Check _check;
    Options _options;
    bool _started = false;
    bool _cancelled = false;
    int _attemptsMade = 0;
    QPointer<QTimer> _wait;
};

// "success", "error" and "revert": nothing follows them.
bool isFinalPaymentStatus(const QString& status);
