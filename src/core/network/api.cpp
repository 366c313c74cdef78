/*
 * Sends requests to the main till and turns however they end into an outcome. The get, post, put
 * and delete_ calls shape the body and pass through send to request, which adds the headers, waits
 * under a timer with two limits, tells MainTillLink whether an answer came, and decodes or logs
 * it. The requests share one network manager. The log helpers cut query strings and blank PIN
 * values before text reaches a log line.
 */
#include "core/network/api.h"

#include "core/network/network_manager.h"
#include "core/network/peer_http.h"
#include "core/network/terminal_session.h"
#include "core/utils/uuid.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

namespace {

// One manager for the process: it lives on the one event loop and keeps
// connections to the main till open between requests.
QNetworkAccessManager& manager()
{
    // The pointer turns null when the manager is deleted with the application object, so a later
    // application object in the same process gets a new manager instead of a dangling one.
    static QPointer<QNetworkAccessManager> nam;
    if (!nam) {
        nam = newAppNetworkManager();
        // The main till is on the local network; a system proxy would only
        // stand in the way.
        nam->setProxy(QNetworkProxy::NoProxy);
    }
    return *nam;
}

// The two parts are joined as they stand, so between them they must supply the slash. A relative
// address has no scheme and is thrown as an error here, before a reply object exists; the message
// leaves out the query string.
QUrl requestUrl(const QString& baseUrl, const QString& path)
{
    const QString text = baseUrl + path;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        throw ApiError(("invalid request address: " + pathForLog(text)).toStdString());
    return url;
}

Json decodeBody(const QByteArray& body, const QString& contentType)
{
    // A substring test, so "application/json; charset=utf-8" counts as well. A body that claims
    // JSON but doesn't parse falls through to the text form below.
    if (contentType.contains(QLatin1String("json"), Qt::CaseInsensitive)) {
        if (body.trimmed().isEmpty())
            return nullptr;
        try {
            return json::parse(body);
        } catch (const JsonReadError&) {
            // Not what it claims to be: keep the text.
        }
    }
    return Json(QString::fromUtf8(body));
}

// Goes through objects and arrays at any depth: {"a":[{"pin":"12"}]} becomes {"a":[{"pin":""}]}.
// Key names must match exactly, and a null stays null, so the log still shows that no value was
// set.
void blankPins(Json& j)
{
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            if ((it.key() == "pincode" || it.key() == "pin") && !it.value().is_null())
                it.value() = "";
            else
                blankPins(it.value());
        }
    } else if (j.is_array()) {
        for (auto& e : j)
            blankPins(e);
    }
}

} // namespace

QString replyErrorForLog(const QNetworkReply& reply)
{
    QString text = reply.errorString();
    const QUrl url = reply.request().url();
    // The error text may quote the address in encoded or in readable form, so both spellings are
    // looked for.
    for (const auto format : {QUrl::FullyEncoded, QUrl::PrettyDecoded}) {
        const QString full = url.toString(format);
        if (!full.isEmpty())
            text.replace(full, pathForLog(full));
    }
    return text;
}

QString pathForLog(const QString& pathOrUrl)
{
    // Cuts at whichever mark comes first: in "/a#b?c" the "?" at 4 sets the cut to 4, then the "#"
    // at 2 lowers it to 2, leaving "/a". With neither mark the whole text stays.
    qsizetype cut = pathOrUrl.size();
    for (const QChar c : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype i = pathOrUrl.indexOf(c);
        if (i >= 0 && i < cut)
            cut = i;
    }
    return pathOrUrl.left(cut);
}

QString dataForLog(const Json& data)
{
    Json copy = data;
    if (copy.is_string()) {
        const QString text = copy.get<QString>();
        const QString trimmed = text.trimmed();
        // A string may itself hold JSON text, which has to be parsed before the keys inside can be
        // found. Other text is returned unchanged.
        if (!trimmed.startsWith(QLatin1Char('{')) && !trimmed.startsWith(QLatin1Char('[')))
            return text;
        try {
            copy = json::parse(text);
        } catch (const JsonReadError&) {
            return text;
        }
    }
    // Works on the copy; the answer handed to the caller keeps its values.
    blankPins(copy);
    return json::dumpString(copy);
}

ApiBase::ApiBase()
    : _timeouts(Timeouts{})
{
}

ApiBase::ApiBase(Timeouts timeouts)
    : _timeouts(timeouts)
{
}

QString ApiBase::newRequestId()
{
    return Uuid::v4();
}

QCoro::Task<std::optional<ApiResponse>> ApiBase::get(QString baseUrl, QString path) const
{
    const std::optional<QByteArray> none;
    co_return co_await send("GET", std::move(baseUrl), std::move(path), none, QString());
}

QCoro::Task<std::optional<ApiResponse>> ApiBase::post(QString baseUrl, Json body, QString path,
                                                      QString requestId) const
{
    // Always set, so a POST always carries a body and its content type.
    const std::optional<QByteArray> bytes = json::dump(body);
    co_return co_await send("POST", std::move(baseUrl), std::move(path), bytes, std::move(requestId));
}

QCoro::Task<std::optional<ApiResponse>> ApiBase::put(QString baseUrl, std::optional<QString> body, QString path,
                                                     QString requestId) const
{
    // No body and an empty body differ: an empty string still sends the content type header, none
    // sends neither.
    std::optional<QByteArray> bytes;
    if (body)
        bytes = body->toUtf8();
    co_return co_await send("PUT", std::move(baseUrl), std::move(path), std::move(bytes), std::move(requestId));
}

QCoro::Task<std::optional<ApiResponse>> ApiBase::delete_(QString baseUrl, std::optional<QString> body,
                                                         QString path, QString requestId) const
{
    std::optional<QByteArray> bytes;
    if (body)
        bytes = body->toUtf8();
    co_return co_await send("DELETE", std::move(baseUrl), std::move(path), std::move(bytes), std::move(requestId));
}

QCoro::Task<std::optional<ApiResponse>> ApiBase::send(QByteArray method, QString baseUrl, QString path,
                                                      std::optional<QByteArray> body, QString requestId) const
{
    // Drops nothingSent. A caller that must tell a refused connection from a lost answer has to
    // use request instead.
    ApiOutcome outcome = co_await request(std::move(method), std::move(baseUrl), std::move(path), std::move(body),
                                          std::move(requestId));
    co_return std::move(outcome.response);
}

// The parameters are taken by value because the coroutine goes on after its first wait, when a
// caller's temporaries may be gone.
QCoro::Task<ApiOutcome> ApiBase::request(QByteArray method, QString baseUrl, QString path,
                                         std::optional<QByteArray> body, QString requestId) const
{
    QNetworkRequest request(requestUrl(baseUrl, path));
    // Read at each call, so a change of login takes effect with the next request.
    const QString pin = TerminalSession::currentPin();
    if (!pin.isEmpty())
        request.setRawHeader("pin", pin.toUtf8());
    if (!requestId.isEmpty())
        request.setRawHeader(kRequestIdHeader, requestId.toUtf8());
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
    // Time-outs are ours (connect and receive apart), not the manager's.
    request.setTransferTimeout(0);

    QNetworkReply* reply = body ? manager().sendCustomRequest(request, method, *body)
                                : manager().sendCustomRequest(request, method);
    // The reply and its timer go when this call is done, not while a signal
    // of theirs is being delivered.
    struct Later {
        QNetworkReply* r;
        ~Later() { r->deleteLater(); }
    } later{reply};

    const Timeouts timeouts = _timeouts;
    // A child of the reply, so it is deleted together with it.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    // Chooses the limit in force: connect until the request is sent, receive afterwards. With the
    // default 5000 ms each, a request sent after 3 s still gets a full 5 s for the first piece of
    // its answer. Each later piece restarts the limit, so a long answer may take more than 10 s in
    // all.
    bool sent = false;
    QString timedOut;
    QObject::connect(timer, &QTimer::timeout, reply, [&, reply] {
        timedOut = sent ? QStringLiteral("no answer within %1 ms").arg(timeouts.receive.count())
                        : QStringLiteral("not connected within %1 ms").arg(timeouts.connect.count());
        // Aborting finishes the reply and so ends the wait below. timedOut is set first, which is
        // how the code after the wait tells our time-out from a network error.
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, timer, [&, timer] {
        sent = true;
        timer->start(timeouts.receive);
    });
    auto progress = [&, timer] {
        if (sent)
            timer->start(timeouts.receive);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, progress);
    QObject::connect(reply, &QNetworkReply::readyRead, timer, progress);
    timer->start(timeouts.connect);

    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    // The lambdas above point into this call; none may run after it.
    timer->stop();
    QObject::disconnect(reply, nullptr, timer, nullptr);
    QObject::disconnect(timer, nullptr, reply, nullptr);

    // The status exists only once an HTTP head has arrived, so a 404 or 500 counts as an answer
    // and the link as reachable. An answer that stalls after its head doesn't count, because
    // timedOut is set.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    MainTillLink::instance().report(timedOut.isEmpty() && status.isValid());
    ApiOutcome outcome;
    std::optional<ApiResponse>& response = outcome.response;
    if (timedOut.isEmpty() && status.isValid()) {
        response.emplace();
        response->statusCode = status.toInt();
        response->statusMessage = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        response->data = decodeBody(reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader).toString());
        // A success leaves without a log line; a failed answer goes on to be logged and is still
        // returned.
        if (response->isSuccess())
            co_return outcome;
    } else if (!sent) {
        // Refused at the connect, or no such host: nothing left the device.
        const QNetworkReply::NetworkError e = reply->error();
        // Only these two errors set the flag. A connect time-out ends as a cancelled operation and
        // leaves it false.
        outcome.nothingSent = e == QNetworkReply::ConnectionRefusedError || e == QNetworkReply::HostNotFoundError;
    }

    const QString error = timedOut.isEmpty() ? replyErrorForLog(*reply) : timedOut;
    // Both texts go in with one arg call: in chained calls, a "%20" in the path would be taken for
    // a placeholder.
    qWarning().noquote() << QStringLiteral("Error on %1:\n%2").arg(pathForLog(path),
                                                                   response ? dataForLog(response->data)
                                                                            : QStringLiteral("null"))
                         << error;
    co_return outcome;
}

Json ApiRequest::toJson() const
{
    return Json{
        {"name", name},
        {"path", path},
        {"params", params},
        {"headers", headers},
        {"method", method},
        {"body", body},
        {"contentType", contentType},
        {"response", response},
        {"errorResponse", errorResponse},
    };
}

MainTillLink& MainTillLink::instance()
{
    static QPointer<MainTillLink> link;
    if (!link)
        link = new MainTillLink;
    return *link;
}

void MainTillLink::report(bool answered)
{
    // Signals changes only. Starting from true, the reports true, false, false, true emit twice:
    // false, then true.
    if (answered == _reachable)
        return;
    // Stored before the signal, so a slot that calls reachable() sees the new value.
    _reachable = answered;
    Q_EMIT reachableChanged(_reachable);
}
