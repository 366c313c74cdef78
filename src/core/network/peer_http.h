#pragma once
// HTTP client of the services outside the till (fiscal modules, the
// product classifier): one request, awaited, with its own connect, send and
// receive time-outs, and an optional cancel token.
//
// Contract for callers:
//  - nothing is thrown for a transport failure: the reply says what went
//    wrong (`failure`), keeps the answer when there was one (status, body),
//    and gives the error text a caller shows (`errorText`);
//  - a status outside 200..299 is a failure of kind BadResponse that keeps
//    the answer;
//  - `errorMessage` never holds a query string: the client's texts name the
//    address, and a query may carry a key;
//  - the connect time-out runs until the request starts to go out, the send
//    time-out while the body goes out, the receive time-out between two
//    pieces of the answer (so a slow but living answer is not cut).

#include "core/utils/json.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

// The reply's error text without the query string of its address.
QString replyErrorForLog(const QNetworkReply& reply);

// Ends every request it was given to; a cancelled request gives a reply of
// kind Cancelled.
class CancelToken : public QObject {
    Q_OBJECT
public:
    static std::shared_ptr<CancelToken> create() { return std::make_shared<CancelToken>(); }
    void cancel();
    bool isCancelled() const { return _cancelled; }

Q_SIGNALS:
    void cancelled();

private:
    bool _cancelled = false;
};

struct PeerHttpReply {
    enum class Failure {
        none,
        connectionTimeout,
        sendTimeout,
        receiveTimeout,
        badResponse, // an answer outside 200..299
        cancelled,
        connectionError,
        other,
    };

    // Why no answer came, finer than `failure`, for telling a person.
    enum class Cause {
        none,
        hostNotFound,
        refused,
        secureConnection, // the TLS handshake failed
        noNetwork,
    };

    Failure failure = Failure::none;
    Cause cause = Cause::none;
    int status = 0; // 0 when no answer came
    QByteArray body;
    QString contentType;
    QString errorMessage; // the client's text, without any query string

    bool ok() const { return failure == Failure::none; }
    bool hasAnswer() const { return status != 0; }
    bool isCancelled() const { return failure == Failure::cancelled; }
    // The answer's body as text when there is an answer with a body; else
    // the client's message; else the name of the failure kind.
    QString errorText() const;
    QString bodyText() const { return QString::fromUtf8(body); }
    // The body read as JSON, or nothing when it is empty or not JSON.
    std::optional<Json> jsonBody() const;
    static QString failureName(Failure failure);
    // What went wrong in the screens' language: the failure's kind (a host
    // not found, a refused connection, no answer in time, an error status,
    // ...), with the host of `address` where it helps.
    QString userText(const QUrl& address = QUrl()) const;
};

// Time-outs of one request: until the request starts to go out, while its
// body goes out, and between two pieces of the answer. `late`: how long a
// request that hears late answers (PeerHttp::postHearingLate) still listens
// after its receive time-out.
struct PeerTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds send{10000};
    std::chrono::milliseconds receive{30000};
    std::chrono::milliseconds late{std::chrono::minutes(10)};
};

// What a streamed request hands its caller while the answer arrives.
struct PeerStream {
    // The status and headers came; false stops the request (the reply is
    // then of kind Cancelled, with the status kept).
    std::function<bool(int status, const QString& contentType, qint64 contentLength)> head;
    // A piece of a 2xx answer's body; false stops the request as above.
    std::function<bool(const QByteArray& piece)> data;
};

class PeerHttp {
public:
    using Timeouts = PeerTimeouts;
    using Header = QPair<QByteArray, QByteArray>;
    // An answer that came after its request gave up waiting.
    using LateAnswer = std::function<void(PeerHttpReply)>;

    explicit PeerHttp(Timeouts timeouts = Timeouts{}, QList<Header> headers = {});

    const Timeouts& timeouts() const { return _timeouts; }
    // Every request of this client ("http" addresses) goes out once on a
    // connection of its own (OneShotHttp): a connection that drops before the
    // answer is a failure, never a second copy of the request. For peers on
    // which a request books something (the fiscal modules).
    void setSendOnce(bool once) { _sendOnce = once; }

    QCoro::Task<PeerHttpReply> send(QByteArray method, QUrl url, std::optional<QByteArray> body = std::nullopt,
                                    std::shared_ptr<CancelToken> cancel = {}) const;
    // As send, with headers of this one request after the client's own.
    QCoro::Task<PeerHttpReply> sendWithHeaders(QByteArray method, QUrl url, std::optional<QByteArray> body,
                                               QList<Header> headers,
                                               std::shared_ptr<CancelToken> cancel = {}) const;
    QCoro::Task<PeerHttpReply> get(QUrl url, std::shared_ptr<CancelToken> cancel = {}) const
    {
        return send("GET", std::move(url), std::nullopt, std::move(cancel));
    }
    QCoro::Task<PeerHttpReply> post(QUrl url, std::optional<QByteArray> body = std::nullopt,
                                    std::shared_ptr<CancelToken> cancel = {}) const
    {
        return send("POST", std::move(url), std::move(body), std::move(cancel));
    }

    // As post, for a request sent once (setSendOnce, "http"): when no answer
    // came within the receive time-out, the reply says so at once, and the
    // connection stays open for `timeouts().late` more; an answer whole in
    // that time goes to `late` (on this loop). A connection that closes
    // first, or any other client, hears nothing late.
    QCoro::Task<PeerHttpReply> postHearingLate(QUrl url, std::optional<QByteArray> body, LateAnswer late) const;

    // As send, but a 2xx answer's body goes piece by piece to `handlers`
    // instead of into the reply (an answer outside 200..299 keeps its body
    // in the reply as usual). The receive time-out runs between pieces.
    QCoro::Task<PeerHttpReply> stream(QByteArray method, QUrl url, PeerStream handlers,
                                      std::shared_ptr<CancelToken> cancel = {}) const;

private:
    QCoro::Task<PeerHttpReply> exchange(QByteArray method, QUrl url, std::optional<QByteArray> body,
                                        QList<Header> headers, std::shared_ptr<CancelToken> cancel,
                                        PeerStream* handlers, LateAnswer late = {}) const;

    Timeouts _timeouts;
    QList<Header> _headers;
    bool _sendOnce = false;
};
