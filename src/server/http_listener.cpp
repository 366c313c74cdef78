#include "server/http_listener.h"

#include "core/utils/async.h"

#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#endif
#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <limits>

#include <cerrno>
#include <cstring>

namespace {

// An answer up to this size is written as one copy of head and body; a
// larger one hands its body's parts to the socket as they are.
constexpr qint64 kListenerCopiedAnswerBytes = 256 * 1024;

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
    enum class Phase { Idle, Head, Body };

    QPointer<QTcpSocket> socket;
    QPointer<QTimer> timer; // a child of the socket
    QHostAddress address;
    QByteArray buffer;
    qsizetype start = 0;        // where the bytes of the buffer not yet taken begin
    Phase phase = Phase::Idle;
    qsizetype headScanned = 0;  // where the search for the end of the head goes on
    qint64 pendingBody = 0;     // body bytes that came, counted against the budgets
    bool busy = false;          // a request of it is being answered
    bool closing = false;       // refused or answered last: reads are dropped
    bool continueSent = false;  // "100 Continue" written for the request being read
    bool waitingForDrain = false; // its answers wait to be read before the next request
    bool ownPin = false;        // a request of it carried a PIN its address showed right
    QString pinUnderWay;        // the PIN of the request being answered, not yet known right
    quint64 serial = 0;         // the order of acceptance
    // What its timer saw when armed: when, and the bytes of its answers the
    // client had not taken then; and when the client last took some.
    qint64 armedAtMs = 0;
    qint64 unsentAtArm = 0;
    qint64 tookAtMs = -1;
};

namespace {

// Where the head ends: the index just after the empty line that closes it,
// or -1 when it has not come yet. Lines may end in CRLF or in a bare LF.
// Searching resumes at `from`, which is moved on.
qsizetype listenerHeadEnd(const QByteArray& b, qsizetype& from)
{
    qsizetype i = std::max<qsizetype>(0, from);
    while (true) {
        const qsizetype nl = b.indexOf('\n', i);
        if (nl < 0) {
            from = std::max<qsizetype>(0, b.size() - 1);
            return -1;
        }
        const qsizetype next = nl + 1;
        if (next < b.size() && b[next] == '\n')
            return next + 1;
        if (next + 1 < b.size() && b[next] == '\r' && b[next + 1] == '\n')
            return next + 2;
        if (next >= b.size() || (next + 1 >= b.size() && b[next] == '\r')) {
            from = nl; // the empty line may still come
            return -1;
        }
        i = next;
    }
}

qint64 listenerNowMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

HttpListener::HttpListener(Handler handler, Limits limits, QObject* parent)
    : QObject(parent), _handler(std::move(handler)), _limits(limits),
      _gate(std::make_unique<ConnectionGate>(limits.maxConnectionsPerAddress, limits.maxConnections))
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
    // A few connections a turn of the loop: a burst of thousands (from many
    // addresses at once) is taken a slice at a time between other work.
    // Meanwhile the server keeps no more than its few pending ones.
    if (_acceptLater)
        return;
    for (int taken = 0; _server && _server->hasPendingConnections(); ++taken) {
        if (taken == kAcceptsPerTurn) {
            _acceptLater = true;
            QTimer::singleShot(0, this, [this] {
                _acceptLater = false;
                onNewConnection();
            });
            return;
        }
        QTcpSocket* socket = _server->nextPendingConnection();
        if (!socket)
            continue;
        const QHostAddress address = socket->peerAddress();
        if (!_gate->admit(address) && !(makeRoomFor(address) && _gate->admit(address))) {
            // Closed before anything is read: its descriptor is free at once.
            ++_refusedConnections;
            const qint64 now = listenerNowMs();
            if (_lastRefusalLogMs < 0 || now - _lastRefusalLogMs >= 10'000) {
                _lastRefusalLogMs = now;
                qWarning().noquote() << QStringLiteral("Server: too many connections (%1 from %2, %3 in all); new ones are closed")
                                            .arg(_gate->openFrom(address))
                                            .arg(ConnectionGate::keyOf(address))
                                            .arg(_gate->open());
            }
            socket->abort();
            delete socket;
            continue;
        }
        socket->setParent(this);
        // What is read ahead of the parser is small; the rest waits in the
        // kernel. What the kernel holds for a client that does not read is
        // small too, small answers and large alike.
        socket->setReadBufferSize(std::max<qint64>(1024, _limits.readAheadBytes));
        if (_limits.kernelSendBytes > 0)
            socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, _limits.kernelSendBytes);
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        c->address = address;
        c->serial = ++_accepted;
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        c->timer = timer;
        _connections.insert(c.get(), c);
        std::weak_ptr<Connection> weak = c;
        connect(timer, &QTimer::timeout, this, [this, weak] {
            if (ConnectionPtr conn = weak.lock())
                onTimeout(conn);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
            if (ConnectionPtr conn = weak.lock())
                onReadable(conn);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, weak] {
            ConnectionPtr conn = weak.lock();
            if (conn)
                conn->tookAtMs = listenerNowMs(); // the kernel made room: the client took some
            if (conn && conn->closing && conn->socket) {
                if (conn->socket->bytesToWrite() == 0)
                    endSending(conn->socket);
                return;
            }
            if (!conn || !conn->waitingForDrain || !conn->socket
                || conn->socket->bytesToWrite() > _limits.maxUnsentBytes / 2)
                return;
            conn->waitingForDrain = false;
            armIdle(conn);
            readRequests(conn);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, weak] {
            if (ConnectionPtr conn = weak.lock())
                dropConnection(conn);
        });
        armIdle(c);
        if (socket->bytesAvailable() > 0)
            onReadable(c);
    }
}

qint64 HttpListener::unsentInKernel(QTcpSocket* socket)
{
#ifdef Q_OS_LINUX
    const qintptr fd = socket ? socket->socketDescriptor() : -1;
    int queued = 0;
    if (fd >= 0 && ::ioctl(int(fd), SIOCOUTQ, &queued) == 0)
        return std::max(0, queued);
#else
    Q_UNUSED(socket);
#endif
    return 0;
}

qint64 HttpListener::unsentOf(const Connection& c)
{
    if (!c.socket || c.socket->state() != QAbstractSocket::ConnectedState)
        return 0;
    return c.socket->bytesToWrite() + unsentInKernel(c.socket);
}

void HttpListener::startTimer(const ConnectionPtr& c, qint64 ms)
{
    if (!c->timer)
        return;
    c->armedAtMs = listenerNowMs();
    c->unsentAtArm = unsentOf(*c);
    c->timer->start(int(std::clamp<qint64>(ms, 1, std::numeric_limits<int>::max())));
}

void HttpListener::armIdle(const ConnectionPtr& c)
{
    c->phase = Connection::Phase::Idle;
    if (_limits.idleTimeoutMs > 0)
        startTimer(c, _limits.idleTimeoutMs);
}

void HttpListener::armDeadline(const ConnectionPtr& c, qint64 ms)
{
    startTimer(c, ms);
}

void HttpListener::onTimeout(const ConnectionPtr& c)
{
    if (c->busy)
        return;
    // A client that is taking its answer is never cut off while it reads:
    // its time counts from the last bytes it took. (The kernel's queue tells
    // that at once; Qt's own writes tell it when the kernel makes room.)
    if (c->closing || c->phase == Connection::Phase::Idle || c->waitingForDrain) {
        const qint64 unsent = unsentOf(*c);
        // A client that has taken all its answers is idle from then on: its
        // time is not begun again (a silent kept-alive connection is closed
        // one idle time after its answer).
        const bool allTaken = unsent == 0 && !c->closing;
        if (!allTaken && (unsent < c->unsentAtArm || (unsent > 0 && c->tookAtMs > c->armedAtMs))) {
            startTimer(c, c->closing ? std::max(1, _limits.closeGraceMs) : _limits.idleTimeoutMs);
            return;
        }
    }
    if (c->closing) {
        // The client did not take its last answer: cut it off, with what the
        // kernel still holds for it.
        if (c->socket)
            resetConnection(c->socket);
        dropConnection(c);
        return;
    }
    if (c->phase == Connection::Phase::Idle || c->waitingForDrain) {
        closeConnection(c);
        return;
    }
    refuse(c, 408, c->phase == Connection::Phase::Head ? QStringLiteral("request head not complete in time")
                                                        : QStringLiteral("request body not complete in time"));
}

void HttpListener::releaseBody(const ConnectionPtr& c)
{
    if (c->pendingBody <= 0)
        return;
    _pendingBodyBytes -= c->pendingBody;
    const QString key = ConnectionGate::keyOf(c->address);
    if (auto it = _pendingBodyBytesOf.find(key); it != _pendingBodyBytesOf.end()) {
        *it -= c->pendingBody;
        if (*it <= 0)
            _pendingBodyBytesOf.erase(it);
    }
    c->pendingBody = 0;
}

void HttpListener::setKnownDevice(ConnectionGate::KnownDevice known)
{
    _known = known;
    _gate->setKnownDevice(std::move(known));
}

bool HttpListener::isKnown(const QHostAddress& address) const
{
    return _known && _known(address);
}

bool HttpListener::makeRoomFor(const QHostAddress& address)
{
    if (_gate->openFrom(address) < _gate->perAddress() || !isKnown(address))
        return false;
    const QString key = ConnectionGate::keyOf(address);
    ConnectionPtr oldest;
    for (const ConnectionPtr& c : std::as_const(_connections)) {
        if (c->ownPin || c->busy || c->closing || (oldest && c->serial > oldest->serial))
            continue;
        if (ConnectionGate::keyOf(c->address) == key)
            oldest = c;
    }
    if (!oldest)
        return false;
    if (oldest->socket)
        oldest->socket->abort();
    dropConnection(oldest);
    return true;
}

bool HttpListener::countBody(const ConnectionPtr& c, qint64 arrived)
{
    const qint64 more = arrived - c->pendingBody;
    if (more <= 0)
        return true;
    // A quarter of the port's body memory is kept for known devices.
    const qint64 total = isKnown(c->address) ? _limits.maxPendingBodyBytes
                                             : _limits.maxPendingBodyBytes - _limits.maxPendingBodyBytes / 4;
    const QString key = ConnectionGate::keyOf(c->address);
    if (_pendingBodyBytes + more > total || _pendingBodyBytesOf.value(key) + more > _limits.maxPendingBodyBytesPerAddress)
        return false;
    c->pendingBody = arrived;
    _pendingBodyBytes += more;
    _pendingBodyBytesOf[key] += more;
    return true;
}

void HttpListener::dropConnection(const ConnectionPtr& c)
{
    if (_connections.remove(c.get()) == 0)
        return;
    _gate->release(c->address);
    releaseBody(c);
    c->buffer = QByteArray();
    c->start = 0;
    c->closing = true;
    if (c->timer)
        c->timer->stop();
    if (c->socket) {
        c->socket->disconnect(this);
        c->socket->deleteLater();
    }
}

void HttpListener::closeConnection(const ConnectionPtr& c)
{
    c->closing = true;
    c->buffer = QByteArray();
    c->start = 0;
    releaseBody(c);
    if (!c->socket) {
        dropConnection(c);
        return;
    }
    if (c->socket->state() != QAbstractSocket::ConnectedState) {
        dropConnection(c);
        return;
    }
    // The last answer goes out, then this end is shut; what the client still
    // sends is read and dropped until it closes its end. (Closing with bytes
    // unread would reset the connection, and the reset can overtake the
    // answer.) A client that does not close is cut off after the grace.
    if (c->socket->bytesToWrite() == 0)
        endSending(c->socket);
    startTimer(c, std::max(1, _limits.closeGraceMs));
}

void HttpListener::refuse(const ConnectionPtr& c, int status, const QString& text)
{
    c->buffer = QByteArray();
    c->start = 0;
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
    if (c->closing) {
        c->socket->readAll(); // what follows a refusal is not read
        return;
    }
    // While a request of it is answered, or its answers wait for it to take
    // them, nothing more is read of it: what it sends meanwhile waits in the
    // kernel, whose receive window holds the client back.
    if (c->busy || c->waitingForDrain)
        return;
    readRequests(c);
}

bool HttpListener::pullBytes(const ConnectionPtr& c)
{
    if (!c->socket || c->socket->bytesAvailable() <= 0)
        return false;
    // What was taken is dropped from the front once it is half the buffer:
    // taking a request costs its own bytes, not those behind it.
    if (c->start > 0 && c->start * 2 >= c->buffer.size()) {
        c->buffer.remove(0, c->start);
        c->headScanned = std::max<qsizetype>(0, c->headScanned - c->start);
        c->start = 0;
    }
    c->buffer.append(c->socket->read(std::max<qint64>(1024, _limits.readAheadBytes)));
    return true;
}

qint64 HttpListener::heldRequestBytes() const
{
    qint64 held = 0;
    for (const ConnectionPtr& c : _connections)
        held += c->buffer.size() - c->start + (c->socket ? c->socket->bytesAvailable() : 0);
    return held;
}

void HttpListener::readRequests(const ConnectionPtr& c)
{
    if (c->busy || c->closing || c->waitingForDrain)
        return;
    if (c->socket && c->socket->bytesToWrite() > _limits.maxUnsentBytes) {
        // The client reads nothing of what it asked for: nothing more is read
        // for it until it does (or its idle time runs out).
        c->waitingForDrain = true;
        armIdle(c);
        return;
    }
    // Bytes come off the socket only while the buffer holds no whole
    // request: of a client that sends requests without taking the answers,
    // no more than one read-ahead is held here.
    bool pulled = c->buffer.size() == c->start && pullBytes(c);
    while (true) {
        if (c->phase == Connection::Phase::Idle && c->buffer.size() > c->start) {
            // The first byte of a head starts its clock; more bytes do not reset it.
            c->phase = Connection::Phase::Head;
            armDeadline(c, _limits.headTimeoutMs);
        }
        // One request per turn of the event loop: the answer of this one
        // comes back through the loop before the next is read.
        if (takeRequest(c) || c->closing || pulled || !pullBytes(c))
            return;
        pulled = true;
    }
}

bool HttpListener::takeRequest(const ConnectionPtr& c)
{
    if (c->buffer.size() == c->start)
        return false;
    c->headScanned = std::max(c->headScanned, c->start);
    const qsizetype headEnd = listenerHeadEnd(c->buffer, c->headScanned);
    if (headEnd < 0) {
        if (c->buffer.size() - c->start > _limits.maxHeadBytes)
            refuse(c, 431, QStringLiteral("request head too large"));
        return false;
    }
    if (headEnd - c->start > _limits.maxHeadBytes + 4) {
        refuse(c, 431, QStringLiteral("request head too large"));
        return false;
    }
    QList<QByteArray> lines = c->buffer.mid(c->start, headEnd - c->start).split('\n');
    // The empty line that ends the head, and what split leaves after it.
    while (!lines.isEmpty() && (lines.last().isEmpty() || lines.last() == "\r"))
        lines.removeLast();
    if (lines.isEmpty()) {
        refuse(c, 400, QStringLiteral("malformed request line"));
        return false;
    }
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

    // A request that carries a PIN its address showed right marks its
    // connection as that device's own; a PIN not known yet is looked at
    // again once the request is answered (its check may prove it).
    request->connection = c->serial;
    if (!c->ownPin && _showsRightPin && request->hasHeader("pin")) {
        const QString pin = request->headerText("pin");
        c->ownPin = _showsRightPin(c->address, pin);
        c->pinUnderWay = c->ownPin ? QString() : pin;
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
    const qsizetype bodyStart = headEnd;
    const qint64 bodyLength = std::max<qint64>(length, 0);
    if (c->buffer.size() - bodyStart < bodyLength) {
        if (c->phase != Connection::Phase::Body) {
            c->phase = Connection::Phase::Body;
            const qint64 rate = std::max<qint64>(1, _limits.minBodyBytesPerSecond);
            armDeadline(c, _limits.bodyGraceMs + bodyLength * 1000 / rate);
        }
        // The body's memory is counted as its bytes come, not as its head
        // announces them.
        if (!countBody(c, c->buffer.size() - bodyStart)) {
            refuse(c, 503, QStringLiteral("too many request bodies under way"));
            return false;
        }
        if (!c->continueSent && request->header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0
            && c->socket) {
            c->socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            c->continueSent = true;
        }
        return false;
    }
    releaseBody(c);
    request->body = c->buffer.mid(bodyStart, bodyLength);
    c->start = bodyStart + bodyLength;
    if (c->start == c->buffer.size()) {
        c->buffer = QByteArray(); // an idle connection holds nothing
        c->start = 0;
    }
    c->headScanned = c->start;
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
    request->remoteAddress = c->address;

    const QByteArray connection = request->header("Connection").toLower();
    const bool closeAfter = http10 ? !connection.contains("keep-alive") : connection.contains("close");
    const bool head = request->method == "HEAD";
    c->busy = true;
    c->phase = Connection::Phase::Idle;
    if (c->timer)
        c->timer->stop();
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
    if (!c->pinUnderWay.isEmpty()) {
        c->ownPin = _showsRightPin && _showsRightPin(c->address, c->pinUnderWay);
        c->pinUnderWay.clear();
    }
    if (c->closing || !c->socket || c->socket->state() != QAbstractSocket::ConnectedState) {
        ++_dropped;
        co_return;
    }
    if (head || result.bodySize() <= kListenerCopiedAnswerBytes) {
        c->socket->write(answerBytes(result, closeAfter, !head));
    } else {
        // A large body (the whole catalogue) goes to the socket as it is,
        // after its head, without a copy of it on the loop; the two writes
        // go out at once, not the second after the client's acknowledgement.
        // (The kernel takes a slice of it per turn of the loop, its send
        // buffer being small: many readers at once do not hold the loop
        // copying megabytes into their sockets.)
        c->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        c->socket->write(answerBytes(result, closeAfter, false));
        // Each part is shared with the socket's buffer, not copied: many
        // readers of one text hold it once.
        if (!result.body.isEmpty())
            c->socket->write(result.body);
        for (const QByteArray& part : std::as_const(result.bodyParts))
            c->socket->write(part);
    }
    if (closeAfter) {
        closeConnection(c);
        co_return;
    }
    armIdle(c);
    // The next request, if one is waiting, is read on a later turn of the loop.
    std::weak_ptr<Connection> weak = c;
    QTimer::singleShot(0, this, [this, weak] {
        if (ConnectionPtr conn = weak.lock())
            readRequests(conn);
    });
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
    if (!typed && answer.bodySize() > 0)
        out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Length: " + QByteArray::number(answer.bodySize()) + "\r\n";
    if (closeAfter)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (withBody) {
        out += answer.body;
        for (const QByteArray& part : answer.bodyParts)
            out += part;
    }
    return out;
}

void HttpListener::resetConnection(QTcpSocket* socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0) {
        // Closed with a reset: the kernel drops what is unsent at once
        // rather than keep it for a client that takes nothing.
        linger l{};
        l.l_onoff = 1;
        l.l_linger = 0;
#ifdef Q_OS_WIN
        ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
#else
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &l, sizeof l);
#endif
    }
    socket->abort();
}

void HttpListener::endSending(QTcpSocket* socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return;
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(fd), SD_SEND);
#else
    ::shutdown(int(fd), SHUT_WR);
#endif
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
    if (!typed && answer.bodySize() > 0)
        responder.writeHeader("Content-Type", "text/plain; charset=utf-8");
    responder.writeHeader("Content-Length", QByteArray::number(answer.bodySize()));
    responder.writeBody(answer.wholeBody());
}

// ---- connection bounds ------------------------------------------------------

namespace {


// Descriptors kept for the till's own files, databases, logs and printers.
constexpr long kListenerReservedDescriptors = 256;
constexpr int kListenerMaxBudget = 4096;
constexpr int kListenerMinBudget = 32;

long listenerDescriptorLimit()
{
#ifdef Q_OS_WIN
    return 8192; // sockets are not bound by a descriptor table there
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return long(limit.rlim_cur);
#endif
}

} // namespace

ConnectionGate::ConnectionGate(int perAddress, int total)
    : _perAddress(std::max(1, perAddress)), _total(total > 0 ? total : connectionBudget()), _kept(_total / 4)
{
}

QString ConnectionGate::keyOf(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

bool ConnectionGate::admit(const QHostAddress& address)
{
    if (_open >= _total)
        return false;
    if (_open >= _total - _kept && !(_known && _known(address)))
        return false;
    int& count = _perAddressOpen[keyOf(address)];
    if (count >= _perAddress)
        return false;
    ++count;
    ++_open;
    return true;
}

void ConnectionGate::release(const QHostAddress& address)
{
    const QString key = keyOf(address);
    auto it = _perAddressOpen.find(key);
    if (it == _perAddressOpen.end())
        return;
    if (--*it <= 0)
        _perAddressOpen.erase(it);
    _open = std::max(0, _open - 1);
}

long raiseDescriptorLimit(long ceiling)
{
#ifdef Q_OS_WIN
    Q_UNUSED(ceiling);
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? rlim_t(ceiling) : std::min<rlim_t>(limit.rlim_max, rlim_t(ceiling));
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &raised); // where the system refuses, the old limit stays
    }
#endif
    return listenerDescriptorLimit();
}

int connectionBudget()
{
    const long share = (listenerDescriptorLimit() - kListenerReservedDescriptors) / 2;
    return int(std::clamp<long>(share, kListenerMinBudget, kListenerMaxBudget));
}
