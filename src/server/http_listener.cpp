#include "server/http_listener.h"

#include "core/utils/async.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>

namespace {

QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// errno for the socket errors a bind can meet.
int errnoOf(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::AddressInUseError: return EADDRINUSE;
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::SocketAddressNotAvailableError: return EADDRNOTAVAIL;
    case QAbstractSocket::SocketResourceError: return EMFILE;
    default: return -1;
    }
}

} // namespace

HttpListener::HttpListener(Handler handler, QObject* parent)
    : QAbstractHttpServer(parent), _handler(std::move(handler))
{
}

std::optional<HttpListener::BindError> HttpListener::listenOn(const QHostAddress& address, quint16 port)
{
    auto* server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        BindError error{errnoOf(server->serverError()), server->errorString()};
        delete server;
        return error;
    }
    _port = server->serverPort();
    bind(server);
    return std::nullopt;
}

HttpRequest HttpListener::copyRequest(const QHttpServerRequest& request)
{
    HttpRequest r;
    r.method = methodName(request.method());
    r.url = request.url();
    const QByteArray encodedPath = r.url.path(QUrl::FullyEncoded).toUtf8();
    r.segments = HttpRequest::splitPath(encodedPath);
    r.path = QStringLiteral("/") + r.segments.join(QLatin1Char('/'));
    r.query = QUrlQuery(r.url);
    r.headers = request.headers();
    r.body = request.body();
    r.remoteAddress = request.remoteAddress();
    return r;
}

void HttpListener::writeAnswer(QHttpServerResponder& responder, const HttpAnswer& answer)
{
    responder.writeStatusLine(QHttpServerResponder::StatusCode(answer.status));
    bool typed = false;
    for (const HttpHeader& h : answer.headers) {
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            continue;
        typed = typed || h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        responder.writeHeader(h.first, h.second);
    }
    if (!typed && !answer.body.isEmpty())
        responder.writeHeader("Content-Type", "text/plain; charset=utf-8");
    responder.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
    responder.writeBody(answer.body);
}

bool HttpListener::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    auto copied = std::make_shared<HttpRequest>(copyRequest(request));
    Async::unawaited(answer(std::move(copied), makeResponder(request, socket), QPointer<QTcpSocket>(socket)),
                     QStringLiteral("server"));
    return true;
}

void HttpListener::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // handleRequest takes every request.
    QHttpServerResponder responder = makeResponder(request, socket);
    writeAnswer(responder, HttpAnswer::text("Route not found", 404));
}

QCoro::Task<> HttpListener::answer(RequestPtr request, QHttpServerResponder responder, QPointer<QTcpSocket> socket)
{
    HttpAnswer result = co_await _handler(std::move(request));
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        ++_dropped;
        co_return;
    }
    writeAnswer(responder, result);
}
