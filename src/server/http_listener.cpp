#include "server/http_listener.h"

#include "core/utils/async.h"

#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace {

constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// How much the socket reads ahead of the parser.
constexpr qint64 kSocketReadAhead = 256 * 1024;

// errno for the socket errors a bind can meet.
int listenerErrnoOf(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::AddressInUseError: return EADDRINUSE;
    case QAbstractSocket::SocketAccessError: return EACCES;
    case QAbstractSocket::SocketAddressNotAvailableError: return EADDRNOTAVAIL;
    case QAbstractSocket::SocketResourceError: return EMFILE;
    default: return -1;
    }
}

QByteArray listenerReason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool listenerIsToken(const QByteArray& s)
{
    if (s.isEmpty())
        return false;
    for (const char c : s) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                        || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
        if (!ok)
            return false;
    }
    return true;
}

// A Host header fit to stand in the request's address (logs only).
QString listenerHostOf(const QByteArray& host)
{
    for (const char c : host) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                        || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok)
            return QStringLiteral("localhost");
    }
    return host.isEmpty() ? QStringLiteral("localhost") : QString::fromLatin1(host);
}

// The single length that the Content-Length headers agree on; -1 when there
// is none, -2 when they disagree or one is not a length.
qint64 listenerContentLength(const QList<HttpHeader>& headers)
{
    qint64 length = -1;
    for (const HttpHeader& h : headers) {
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& part : h.second.split(',')) {
            const QByteArray digits = part.trimmed();
            if (digits.isEmpty() || digits.size() > 18)
                return -2;
            for (const char c : digits) {
                if (c < '0' || c > '9')
                    return -2;
            }
            const qint64 value = digits.toLongLong();
            if (length >= 0 && value != length)
                return -2;
            length = value;
        }
    }
    return length;
}

} // namespace

struct HttpListener::Connection {
    QPointer<QTcpSocket> socket;
    QPointer<QTimer> idle; // a child of the socket
    QByteArray buffer;
    bool busy = false;    // a request of it is being answered
    bool closing = false; // refused or answered last: reads are dropped
    bool continueSent = false; // "100 Continue" written for the request being read
};

HttpListener::HttpListener(Handler handler, Limits limits, QObject* parent)
    : QObject(parent), _handler(std::move(handler)), _limits(limits)
{
}

HttpListener::~HttpListener()
{
    for (const ConnectionPtr& c : _connections) {
        if (c->socket)
            c->socket->disconnect(this);
    }
}

std::optional<HttpListener::BindError> HttpListener::listenOn(const QHostAddress& address, quint16 port)
{
    auto* server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        BindError error{listenerErrnoOf(server->serverError()), server->errorString()};
        delete server;
        return error;
    }
    _server = server;
    _port = server->serverPort();
    connect(server, &QTcpServer::newConnection, this, &HttpListener::onNewConnection);
    return std::nullopt;
}

void HttpListener::onNewConnection()
{
    while (_server && _server->hasPendingConnections()) {
        QTcpSocket* socket = _server->nextPendingConnection();
        if (!socket)
            continue;
        socket->setParent(this);
        socket->setReadBufferSize(kSocketReadAhead);
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        c->idle = idle;
        _connections.push_back(c);
        std::weak_ptr<Connection> weak = c;
        connect(idle, &QTimer::timeout, this, [this, weak] {
            if (ConnectionPtr conn = weak.lock(); conn && !conn->busy)
                closeConnection(conn);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
            if (ConnectionPtr conn = weak.lock())
                onReadable(conn);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, weak] {
            ConnectionPtr conn = weak.lock();
            if (!conn)
                return;
            std::erase(_connections, conn);
            if (conn->socket)
                conn->socket->deleteLater();
        });
        restartIdleTimer(c);
        if (socket->bytesAvailable() > 0)
            onReadable(c);
    }
}

void HttpListener::restartIdleTimer(const ConnectionPtr& c)
{
    if (c->idle && _limits.idleTimeoutMs > 0)
        c->idle->start(_limits.idleTimeoutMs);
}

void HttpListener::closeConnection(const ConnectionPtr& c)
{
    c->closing = true;
    if (c->idle)
        c->idle->stop();
    if (c->socket)
        c->socket->disconnectFromHost();
}

void HttpListener::refuse(const ConnectionPtr& c, int status, const QString& text)
{
    c->buffer.clear();
    if (c->socket) {
        HttpAnswer a = HttpAnswer::error(text, status);
        a.setHeader("Content-Type", "application/json");
        c->socket->write(answerBytes(a, true));
    }
    closeConnection(c);
}

void HttpListener::onReadable(const ConnectionPtr& c)
{
    if (!c->socket)
        return;
    const QByteArray bytes = c->socket->readAll();
    if (c->closing)
        return; // what follows a refusal is not read
    c->buffer.append(bytes);
    if (!c->busy)
        restartIdleTimer(c);
    // While a request is answered the next ones wait in the buffer, but no
    // more than one largest request.
    if (c->busy && c->buffer.size() > _limits.maxBodyBytes + kMaxHeadBytes) {
        c->buffer.clear();
        closeConnection(c);
        return;
    }
    readRequests(c);
}

void HttpListener::readRequests(const ConnectionPtr& c)
{
    while (!c->busy && !c->closing && takeRequest(c)) {
    }
}

bool HttpListener::takeRequest(const ConnectionPtr& c)
{
    const qsizetype headEnd = c->buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (c->buffer.size() > kMaxHeadBytes)
            refuse(c, 431, QStringLiteral("request head too large"));
        return false;
    }
    if (headEnd > kMaxHeadBytes) {
        refuse(c, 431, QStringLiteral("request head too large"));
        return false;
    }
    const QList<QByteArray> lines = c->buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !listenerIsToken(requestLine[0]) || !requestLine[2].startsWith("HTTP/1.")) {
        refuse(c, 400, QStringLiteral("malformed request line"));
        return false;
    }
    const QByteArray& target = requestLine[1];
    const bool http10 = requestLine[2] == "HTTP/1.0";

    auto request = std::make_shared<HttpRequest>();
    request->method = requestLine[0];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // A folded line (leading blank) or a name with blanks is refused.
        if (colon <= 0 || !listenerIsToken(line.left(colon))) {
            refuse(c, 400, QStringLiteral("malformed header"));
            return false;
        }
        request->headers.append(HttpHeader(line.left(colon), line.mid(colon + 1).trimmed()));
    }

    const qint64 length = listenerContentLength(request->headers);
    if (length == -2) {
        refuse(c, 400, QStringLiteral("conflicting Content-Length"));
        return false;
    }
    if (request->hasHeader("Transfer-Encoding")) {
        if (length >= 0)
            refuse(c, 400, QStringLiteral("both Content-Length and Transfer-Encoding"));
        else
            refuse(c, 411, QStringLiteral("a request body must give its Content-Length"));
        return false;
    }
    if (length > _limits.maxBodyBytes) {
        refuse(c, 413, QStringLiteral("request body too large"));
        return false;
    }
    const qsizetype bodyStart = headEnd + 4;
    const qint64 bodyLength = std::max<qint64>(length, 0);
    if (c->buffer.size() - bodyStart < bodyLength) {
        if (!c->continueSent && request->header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0
            && c->socket) {
            c->socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            c->continueSent = true;
        }
        return false;
    }
    request->body = c->buffer.mid(bodyStart, bodyLength);
    c->buffer.remove(0, bodyStart + bodyLength);
    c->continueSent = false;

    // Path and query come from the target itself; the address is for logs.
    QByteArray pathPart = target;
    QByteArray queryPart;
    if (const qsizetype q = target.indexOf('?'); q >= 0) {
        pathPart = target.left(q);
        queryPart = target.mid(q + 1);
    }
    if (pathPart.startsWith("http://") || pathPart.startsWith("https://")) {
        const qsizetype slash = pathPart.indexOf('/', pathPart.indexOf("//") + 2);
        pathPart = slash < 0 ? QByteArray("/") : pathPart.mid(slash);
    }
    request->url = QUrl(QStringLiteral("http://") + listenerHostOf(request->header("Host")));
    request->url.setPath(QString::fromLatin1(pathPart.isEmpty() ? QByteArray("/") : pathPart), QUrl::TolerantMode);
    if (!queryPart.isEmpty())
        request->url.setQuery(QString::fromLatin1(queryPart), QUrl::TolerantMode);
    request->segments = HttpRequest::splitPath(pathPart);
    request->path = QStringLiteral("/") + request->segments.join(QLatin1Char('/'));
    request->query = QUrlQuery(QString::fromLatin1(queryPart));
    if (c->socket)
        request->remoteAddress = c->socket->peerAddress();

    const QByteArray connection = request->header("Connection").toLower();
    const bool closeAfter = http10 ? !connection.contains("keep-alive") : connection.contains("close");
    const bool head = request->method == "HEAD";
    c->busy = true;
    if (c->idle)
        c->idle->stop();
    Async::unawaited(answer(c, std::move(request), closeAfter, head), QStringLiteral("server"));
    return true;
}

QCoro::Task<> HttpListener::answer(ConnectionPtr c, RequestPtr request, bool closeAfter, bool head)
{
    QPointer<HttpListener> self(this);
    HttpAnswer result = co_await _handler(std::move(request));
    if (!self)
        co_return;
    c->busy = false;
    if (!c->socket || c->socket->state() != QAbstractSocket::ConnectedState) {
        ++_dropped;
        co_return;
    }
    c->socket->write(answerBytes(result, closeAfter, !head));
    if (closeAfter) {
        closeConnection(c);
        co_return;
    }
    restartIdleTimer(c);
    readRequests(c);
}

QByteArray HttpListener::answerBytes(const HttpAnswer& answer, bool closeAfter, bool withBody)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + listenerReason(answer.status) + "\r\n";
    bool typed = false;
    for (const HttpHeader& h : answer.headers) {
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0
            || h.first.compare("Connection", Qt::CaseInsensitive) == 0)
            continue;
        typed = typed || h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        out += h.first + ": " + h.second + "\r\n";
    }
    if (!typed && !answer.body.isEmpty())
        out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    if (closeAfter)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (withBody)
        out += answer.body;
    return out;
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
