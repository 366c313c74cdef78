/*
 * Sends single HTTP requests through Qt's network manager and turns each outcome into a
 * PeerHttpReply instead of an exception. The public send variants all end in exchange(), which
 * either hands the request to OneShotHttp or runs it here with one timer that serves the connect,
 * send and receive phases in turn. Signal handlers only note why they stop a request and then
 * abort it; the result is put together in one place after the wait. The rest turns a finished
 * reply into log text, JSON or a message for the screen.
 */
#include "core/network/peer_http.h"

#include "core/config/app_text.h"
#include "core/network/api.h"
#include "core/network/network_manager.h"
#include "core/network/one_shot_http.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace {

QNetworkAccessManager& peerManager()
{
    // QPointer becomes null when the manager is destroyed, so the next request makes a new one
    // instead of using a dangling pointer.
    static QPointer<QNetworkAccessManager> nam;
    if (!nam)
        nam = newAppNetworkManager();
    return *nam;
}

// Used only when no status came and exchange() did not stop the request itself; its own time-outs
// and cancels never pass through here.
PeerHttpReply::Failure failureOf(QNetworkReply::NetworkError error)
{
    using F = PeerHttpReply::Failure;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return F::connectionError;
    case QNetworkReply::TimeoutError:
        return F::connectionTimeout;
    case QNetworkReply::OperationCanceledError:
        return F::cancelled;
    default:
        return F::other;
    }
}

// Finer than failureOf(), which folds all of these into connectionError. An error without a case
// here, such as RemoteHostClosedError, gives none, and userText() then goes by the failure kind.
PeerHttpReply::Cause causeOf(QNetworkReply::NetworkError error)
{
    using C = PeerHttpReply::Cause;
    switch (error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return C::hostNotFound;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return C::refused;
    case QNetworkReply::SslHandshakeFailedError:
        return C::secureConnection;
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return C::noNetwork;
    default:
        return C::none;
    }
}

} // namespace

QString PeerHttpReply::userText(const QUrl& address) const
{
    const QString host = address.host();
    const auto withHost = [&host](const QString& text) {
        return host.isEmpty() ? text : text + QStringLiteral(": ") + host;
    };
    // The cause goes first because it is more exact: a refused connection to host "till" reads as
    // the refusal text plus ": till", while the failure alone would give only the general
    // connection text.
    switch (cause) {
    case Cause::hostNotFound:
        return withHost(appText(QStringLiteral("hostNotFound")));
    case Cause::refused:
        return withHost(appText(QStringLiteral("connectionRefused")));
    case Cause::secureConnection:
        return withHost(appText(QStringLiteral("secureConnectionFailed")));
    case Cause::noNetwork:
        return appText(QStringLiteral("noNetwork"));
    case Cause::none:
        break;
    }
    switch (failure) {
    case Failure::connectionTimeout:
    case Failure::sendTimeout:
    case Failure::receiveTimeout:
        return withHost(appText(QStringLiteral("serverDidNotAnswer")));
    case Failure::badResponse:
        return appText(QStringLiteral("serverAnsweredError")) + QStringLiteral(" (HTTP %1)").arg(status);
    default:
        return appText(QStringLiteral("internetConnectionError"));
    }
}

void CancelToken::cancel()
{
    if (_cancelled)
        return;
    // Set before the signal so that a slot asking isCancelled() already gets true. The signal goes
    // out once per token; a request started later has to look at the flag.
    _cancelled = true;
    Q_EMIT cancelled();
}

QString PeerHttpReply::failureName(Failure failure)
{
    // There is no default case, so a compiler can warn when a new Failure has no name here; the
    // return below serves values outside the enum.
    switch (failure) {
    case Failure::none: return QStringLiteral("none");
    case Failure::connectionTimeout: return QStringLiteral("connection timeout");
    case Failure::sendTimeout: return QStringLiteral("send timeout");
    case Failure::receiveTimeout: return QStringLiteral("receive timeout");
    case Failure::badResponse: return QStringLiteral("bad response");
    case Failure::cancelled: return QStringLiteral("cancelled");
    case Failure::connectionError: return QStringLiteral("connection error");
    case Failure::other: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

QString PeerHttpReply::errorText() const
{
    // The peer's own words come first. A 500 with a body gives that body, a 500 without one gives
    // errorMessage, and a cancelled request, which has no message, gives "cancelled".
    if (hasAnswer() && !body.isEmpty())
        return bodyText();
    if (!errorMessage.isEmpty())
        return errorMessage;
    return failureName(failure);
}

std::optional<Json> PeerHttpReply::jsonBody() const
{
    if (body.trimmed().isEmpty())
        return std::nullopt;
    // Only JsonReadError is turned into "no JSON"; any other exception still reaches the caller.
    try {
        return json::parse(body);
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

PeerHttp::PeerHttp(Timeouts timeouts, QList<Header> headers)
    : _timeouts(timeouts), _headers(std::move(headers))
{
}

QCoro::Task<PeerHttpReply> PeerHttp::send(QByteArray method, QUrl url, std::optional<QByteArray> body,
                                          std::shared_ptr<CancelToken> cancel) const
{
    return exchange(std::move(method), std::move(url), std::move(body), {}, std::move(cancel), nullptr);
}

QCoro::Task<PeerHttpReply> PeerHttp::sendWithHeaders(QByteArray method, QUrl url, std::optional<QByteArray> body,
                                                     QList<Header> headers,
                                                     std::shared_ptr<CancelToken> cancel) const
{
    return exchange(std::move(method), std::move(url), std::move(body), std::move(headers), std::move(cancel),
                    nullptr);
}

QCoro::Task<PeerHttpReply> PeerHttp::postHearingLate(QUrl url, std::optional<QByteArray> body, LateAnswer late) const
{
    return exchange("POST", std::move(url), std::move(body), {}, {}, nullptr, std::move(late));
}

QCoro::Task<PeerHttpReply> PeerHttp::stream(QByteArray method, QUrl url, PeerStream handlers,
                                            std::shared_ptr<CancelToken> cancel) const
{
    // Awaited here rather than returned as in send(): exchange() gets a pointer to `handlers`,
    // which lives in this coroutine's frame and must stay there until the exchange is over.
    co_return co_await exchange(std::move(method), std::move(url), std::nullopt, QList<Header>(), std::move(cancel), &handlers);
}

QCoro::Task<PeerHttpReply> PeerHttp::exchange(QByteArray method, QUrl url, std::optional<QByteArray> body,
                                              QList<Header> headers, std::shared_ptr<CancelToken> cancel,
                                              PeerStream* handlers, LateAnswer late) const
{
    PeerHttpReply out;
    // A token cancelled earlier will not signal again, so without this check the request would go
    // out and run to its end.
    if (cancel && cancel->isCancelled()) {
        out.failure = PeerHttpReply::Failure::cancelled;
        co_return out;
    }
    // Streams and addresses other than "http" take the way through Qt below even when _sendOnce is
    // set. `late` is used on this branch alone.
    if (_sendOnce && !handlers && url.scheme() == QLatin1String("http")) {
        QList<Header> all = _headers;
        all.append(headers);
        co_return co_await OneShotHttp::send(std::move(method), std::move(url), std::move(body), std::move(all),
                                             _timeouts, std::move(late));
    }
    QNetworkRequest request(url);
    for (const auto& [name, value] : _headers)
        request.setRawHeader(name, value);
    // Set after the client's headers because setRawHeader replaces a header of the same name, so
    // the value for this one request wins.
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    request.setTransferTimeout(0); // ours, below
    QNetworkReply* reply = body ? peerManager().sendCustomRequest(request, method, *body)
                                : peerManager().sendCustomRequest(request, method);
    // Deletes the reply on every way out of the coroutine. It is deferred because the coroutine
    // may be resumed from inside one of the reply's own signals; the timer is the reply's child
    // and goes with it.
    struct Later {
        QNetworkReply* r;
        ~Later() { r->deleteLater(); }
    } later{reply};

    // Says which time-out the single timer is counting. It only moves forward, and a request
    // without a body can go from connecting straight to receiving.
    enum class Phase { connecting, sending, receiving };
    Phase phase = Phase::connecting;
    // Why we ended the request ourselves. Handlers must set it before abort(), since abort() can
    // emit finished at once and resume the coroutine, which reads it; after abort() they must not
    // touch locals.
    std::optional<PeerHttpReply::Failure> stoppedBy;
    // A copy, so that nothing after the wait reads the PeerHttp object.
    const Timeouts timeouts = _timeouts;
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [&, reply] {
        switch (phase) {
        case Phase::connecting:
            stoppedBy = PeerHttpReply::Failure::connectionTimeout;
            break;
        case Phase::sending:
            stoppedBy = PeerHttpReply::Failure::sendTimeout;
            break;
        case Phase::receiving:
            stoppedBy = PeerHttpReply::Failure::receiveTimeout;
            break;
        }
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, [&, timer](qint64 sent, qint64) {
        // Progress of 0 bytes does not prove that sending began. The phase check keeps a late
        // progress signal from taking the request back from receiving to sending.
        if (phase != Phase::receiving && sent > 0) {
            phase = Phase::sending;
            // Restarted at each step, so it limits a stall and not the whole upload: with 10000 ms
            // and progress every 6 s, an upload of a minute goes through.
            timer->start(timeouts.send);
        }
    });
    QObject::connect(reply, &QNetworkReply::requestSent, timer, [&, timer] {
        phase = Phase::receiving;
        timer->start(timeouts.receive);
    });
    // Each sign of life gives the peer a full receive time-out again: with 30000 ms, pieces 20 s
    // apart never run out of time.
    auto progress = [&, timer] {
        if (phase == Phase::receiving)
            timer->start(timeouts.receive);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, progress);
    QObject::connect(reply, &QNetworkReply::readyRead, timer, progress);
    // Streamed: the head once, then every piece of a 2xx body as it comes.
    bool headSeen = false;
    bool streaming = false;
    auto stopByHandler = [&, reply] {
        stoppedBy = PeerHttpReply::Failure::cancelled;
        reply->abort();
    };
    // Called from several places, as either signal may be the first to show the status. Returns
    // false only when the head handler refuses; without a status it returns true and leaves the
    // work to a later call.
    auto onHead = [&, reply] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (headSeen || !status.isValid())
            return true;
        headSeen = true;
        const int code = status.toInt();
        streaming = code >= 200 && code <= 299;
        if (handlers->head) {
            const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
            // Gives 0 when the answer has no Content-Length, so a handler cannot tell that from an
            // empty body.
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (!handlers->head(code, type, length))
                return false;
        }
        return true;
    };
    if (handlers) {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, [&, stopByHandler] {
            if (!stoppedBy && !onHead())
                stopByHandler();
        });
        QObject::connect(reply, &QNetworkReply::readyRead, timer, [&, reply, stopByHandler] {
            // Needed because onHead() returns true once the head was seen, even if the handler had
            // refused it.
            if (stoppedBy)
                return;
            if (!onHead()) {
                stopByHandler();
                return;
            }
            // An answer outside 200..299 stays unread in the reply, and its body is collected
            // after the wait.
            if (!streaming)
                return;
            const QByteArray piece = reply->readAll();
            if (!piece.isEmpty() && handlers->data && !handlers->data(piece))
                stopByHandler();
        });
    }
    if (cancel) {
        QObject::connect(cancel.get(), &CancelToken::cancelled, reply, [&, reply] {
            stoppedBy = PeerHttpReply::Failure::cancelled;
            reply->abort();
        });
    }
    timer->start(timeouts.connect);

    // A reply that is already finished does not signal again.
    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    timer->stop();
    // The handlers hold references to this coroutine's locals, while the reply lives on until its
    // deferred deletion, so they must be cut off before the frame goes. For the token only this
    // reply's connections are removed; other requests may share it.
    QObject::disconnect(reply, nullptr, timer, nullptr);
    QObject::disconnect(timer, nullptr, reply, nullptr);
    if (cancel)
        QObject::disconnect(cancel.get(), nullptr, reply, nullptr);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Catches what the signals did not deliver: a head not yet reported and the last bytes of the
    // body. Reading them here also leaves out.body empty for a streamed 2xx answer.
    if (handlers && !stoppedBy && status.isValid()) {
        if (!onHead()) {
            stoppedBy = PeerHttpReply::Failure::cancelled;
        } else if (streaming) {
            const QByteArray rest = reply->readAll();
            if (!rest.isEmpty() && handlers->data && !handlers->data(rest))
                stoppedBy = PeerHttpReply::Failure::cancelled;
        }
    }
    // The status is looked at before reply->error(), because Qt reports 4xx and 5xx answers as
    // errors too: a 404 becomes badResponse with its body, not a connection failure.
    if (!stoppedBy && status.isValid()) {
        out.status = status.toInt();
        out.body = reply->readAll();
        out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        if (out.status >= 200 && out.status <= 299)
            co_return out;
        out.failure = PeerHttpReply::Failure::badResponse;
    } else if (stoppedBy) {
        // The status is kept but the body is not, so a request cut in the middle of a 200 answer
        // has status 200 and is still a failure.
        out.failure = *stoppedBy;
        if (status.isValid())
            out.status = status.toInt();
    } else {
        out.failure = failureOf(reply->error());
        out.cause = causeOf(reply->error());
    }
    if (out.failure == PeerHttpReply::Failure::connectionTimeout)
        out.errorMessage = QStringLiteral("not connected within %1 ms").arg(timeouts.connect.count());
    else if (out.failure == PeerHttpReply::Failure::sendTimeout)
        out.errorMessage = QStringLiteral("not sent within %1 ms").arg(timeouts.send.count());
    else if (out.failure == PeerHttpReply::Failure::receiveTimeout)
        out.errorMessage = QStringLiteral("no answer within %1 ms").arg(timeouts.receive.count());
    else if (out.failure != PeerHttpReply::Failure::cancelled)
        out.errorMessage = replyErrorForLog(*reply);
    co_return out;
}
