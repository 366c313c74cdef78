#pragma once
// A server-sent event channel: keeps one GET stream of events open and
// reconnects it.
//
// What a user relies on:
//  - every attempt is a GET of the address with the query parameter
//    "sseClientId" (six Base64 characters, the same for all attempts of a
//    channel), the headers "accept: text/event-stream",
//    "cache-control: no-cache", the given headers, and from the second
//    attempt on "Last-Event-ID" with the id of the last event received;
//  - an answer 200 whose content type begins with "text/event-stream"
//    connects; 204 or 205 closes the channel; any other answer, a
//    transport failure, or a stream that stops (ends, or stays silent for
//    the receive time-out) leads to a new attempt after the retry delay
//    (the stream's "retry" field replaces it);
//  - when no attempt has connected `giveUp` after the first failure (since
//    the last connection), the channel reports an error and closes;
//  - an event named "control" is the service's own: data "close" closes the
//    channel, any other data is reported as an error and dropped; every
//    other event is given out as a message;
//  - closed() comes exactly once, whoever closes; nothing follows it.

#include "core/network/peer_http.h"
#include "core/network/sse_parser.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

class SseChannel : public QObject {
    Q_OBJECT
public:
    struct Options {
        QUrl url;
        QList<PeerHttp::Header> headers;
        std::chrono::milliseconds retry{3000};
        std::chrono::milliseconds giveUp{5000};
        // connect: until the request goes out; receive: longest silence of a
        // connected stream before it counts as stopped.
        PeerTimeouts timeouts{std::chrono::milliseconds{10000}, std::chrono::milliseconds{10000},
                              std::chrono::milliseconds{60000}};
        // Empty: a random one.
        QString clientId;
    };

    explicit SseChannel(Options options, QObject* parent = nullptr);
    ~SseChannel() override;

    // Starts the first attempt (once).
    void open();
    void close();

    bool isClosed() const { return _closed; }
    bool isConnected() const { return _connected; }
    const QString& clientId() const { return _options.clientId; }

    static QString randomClientId();

Q_SIGNALS:
    void connected();
    void message(const SseMessage& message);
    void error(const QString& message);
    void closed();

private:
    QCoro::Task<> run();
    // One attempt; true when the server ended the channel (204/205 or the
    // "close" control event).
    QCoro::Task<bool> attempt();
    void onPieces(const QByteArray& piece);
    void failed(const QString& why);

    Options _options;
    SseParser _parser;
    bool _started = false;
    bool _closed = false;
    bool _connected = false;
    bool _endedByServer = false;
    bool _gaveUp = false;
    QString _lastFailure;
    QTimer _giveUpTimer;
    std::shared_ptr<CancelToken> _attemptCancel;
    QPointer<QTimer> _wait;
};
