#include "server/http_listener.h"

#include "core/utils/async.h"

#include <QHttpServerResponder>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#endif
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <limits>

#include <cerrno>
#include <cstring>

namespace {

// An answer up to this size is written as one copy of head and body; a
// larger one hands its body's parts to the socket as they are.
constexpr qint64 kListenerCopiedAnswerBytes = 256 * 1024;

// The most a connection reads a turn of a body under way: its bytes are
// counted against the body budgets as they come.
constexpr qint64 kListenerBodySliceBytes = 256 * 1024;

// Hands each accepted connection's descriptor on as it is: the listener
// reads and writes it itself, so that no buffers are kept for it beside
// the kernel's.
class HttpListenerTcpServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    std::function<void(qintptr)> take;

protected:
    void incomingConnection(qintptr descriptor) override { take(descriptor); }
};

void listenerCloseDescriptor(qintptr fd)
{
#ifdef Q_OS_WIN
    ::closesocket(SOCKET(fd));
#else
    ::close(int(fd));
#endif
}

void listenerSetIntOption(qintptr fd, int level, int name, int value)
{
#ifdef Q_OS_WIN
    ::setsockopt(SOCKET(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
#else
    ::setsockopt(int(fd), level, name, &value, sizeof value);
#endif
}

void listenerSetNonBlocking(qintptr fd)
{
#ifdef Q_OS_WIN
    u_long on = 1;
    ::ioctlsocket(SOCKET(fd), FIONBIO, &on);
#else
    const int flags = ::fcntl(int(fd), F_GETFL);
    if (flags >= 0)
        ::fcntl(int(fd), F_SETFL, flags | O_NONBLOCK);
#endif
}

QHostAddress listenerPeerOf(qintptr fd)
{
    sockaddr_storage peer{};
#ifdef Q_OS_WIN
    int size = sizeof peer;
    if (::getpeername(SOCKET(fd), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return {};
#else
    socklen_t size = sizeof peer;
    if (::getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return {};
#endif
    return QHostAddress(reinterpret_cast<const sockaddr*>(&peer));
}

qint64 listenerQueuedToSend(qintptr fd)
{
#ifdef Q_OS_LINUX
    int queued = 0;
    if (fd >= 0 && ::ioctl(int(fd), SIOCOUTQ, &queued) == 0)
        return std::max(0, queued);
#else
    Q_UNUSED(fd);
#endif
    return 0;
}

void listenerShutSending(qintptr fd)
{
    if (fd < 0)
        return;
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(fd), SD_SEND);
#else
    ::shutdown(int(fd), SHUT_WR);
#endif
}

// Closing with a reset drops what the kernel still holds unsent at once.
void listenerSetResetOnClose(qintptr fd)
{
    if (fd < 0)
        return;
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
#ifdef Q_OS_WIN
    ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
#else
    ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &l, sizeof l);
#endif
}

// Reads what the kernel has, up to `size` bytes: their count, 0 when it has
// none now, -1 when the client closed its end or the connection failed.
qint64 listenerReceive(qintptr fd, char* data, qint64 size)
{
#ifdef Q_OS_WIN
    const int n = ::recv(SOCKET(fd), data, int(std::min<qint64>(size, std::numeric_limits<int>::max())), 0);
    if (n == SOCKET_ERROR)
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    return n == 0 ? -1 : n;
#else
    while (true) {
        const ssize_t n = ::recv(int(fd), data, size_t(size), MSG_DONTWAIT);
        if (n > 0)
            return n;
        if (n == 0)
            return -1;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
#endif
}

// Sends what the kernel takes of `size` bytes: their count, 0 when it takes
// none now, -1 when the connection is gone.
qint64 listenerSend(qintptr fd, const char* data, qint64 size)
{
#ifdef Q_OS_WIN
    const int n = ::send(SOCKET(fd), data, int(std::min<qint64>(size, std::numeric_limits<int>::max())), 0);
    if (n == SOCKET_ERROR)
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    return n;
#else
#ifdef MSG_NOSIGNAL
    constexpr int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
    constexpr int flags = MSG_DONTWAIT;
#endif
    while (true) {
        const ssize_t n = ::send(int(fd), data, size_t(size), flags);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
#endif
}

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

    qintptr fd = -1;            // its socket, -1 once closed
    QPointer<QObject> anchor;   // holds its timer and notifiers
    QPointer<QTimer> timer;
    QPointer<QSocketNotifier> readable;
    QPointer<QSocketNotifier> writable; // made once the kernel is full
    QHostAddress address;
    QByteArray buffer;
    qsizetype bodyEnd = -1;     // where the body being received ends in the buffer
    // Answers the kernel has not taken yet: the texts themselves, from
    // `sentOfFirst` bytes into the first.
    QList<QByteArray> unsent;
    qsizetype sentOfFirst = 0;
    qint64 unsentBytes = 0;
    bool readAsked = false;     // it waits in the queue of the reading turns
    bool dropAsked = false;     // it waits in the queue of the closing turns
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
    // When what it waits on is due (-1: nothing), and when its timer fires.
    qint64 deadlineMs = -1;
    qint64 timerDueMs = -1;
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
    for (const ConnectionPtr& c : std::as_const(_connections)) {
        if (c->anchor)
            delete c->anchor.data();
        if (c->fd >= 0)
            listenerCloseDescriptor(c->fd);
        c->fd = -1;
    }
    for (const qintptr fd : _incoming)
        listenerCloseDescriptor(fd);
}

int HttpListener::systemListenBacklog()
{
    static const int backlog = [] {
        int largest = SOMAXCONN;
#ifdef Q_OS_LINUX
        // The kernel's own bound, which an administrator may have raised
        // above the header's.
        QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
        if (file.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const int read = file.readAll().trimmed().toInt(&ok);
            if (ok && read > 0)
                largest = read;
        }
#endif
        return std::max(largest, 50);
    }();
    return backlog;
}

std::optional<HttpListener::BindError> HttpListener::listenOn(const QHostAddress& address, quint16 port)
{
    auto* server = new HttpListenerTcpServer(this);
    server->setListenBacklogSize(systemListenBacklog());
    if (!server->listen(address, port)) {
        BindError error{listenerErrnoOf(server->serverError()), server->errorString()};
        delete server;
        return error;
    }
    // The connections it accepts take its receive buffer from their first
    // byte (the window the client is offered is set at the handshake).
    if (_limits.kernelReceiveBytes > 0) {
        const int bytes = _limits.kernelReceiveBytes;
#ifdef Q_OS_WIN
        ::setsockopt(SOCKET(server->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                     sizeof bytes);
#else
        ::setsockopt(int(server->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
#endif
    }
    _server = server;
    _port = server->serverPort();
    server->take = [this](qintptr fd) {
        _incoming.push_back(fd);
        // A burst waits in the kernel's queue of the port, not here.
        if (_incoming.size() >= std::size_t(4 * kAcceptsPerTurn) && _server)
            _server->pauseAccepting();
    };
    connect(server, &QTcpServer::newConnection, this, &HttpListener::onNewConnection);
    return std::nullopt;
}

void HttpListener::onNewConnection()
{
    // A few connections a turn of the loop: a burst of thousands (from many
    // addresses at once) is taken a slice at a time between other work.
    // Those the gate refuses cost a close each and take no share of the
    // slice: the port keeps accepting while strangers are closed.
    if (_acceptLater)
        return;
    for (int taken = 0; !_incoming.empty();) {
        if (taken == kAcceptsPerTurn) {
            _acceptLater = true;
            QTimer::singleShot(0, this, [this] {
                _acceptLater = false;
                onNewConnection();
            });
            return;
        }
        const qintptr fd = _incoming.front();
        _incoming.pop_front();
        if (_incoming.size() < std::size_t(kAcceptsPerTurn) && _server && _server->isListening())
            _server->resumeAccepting();
        const QHostAddress address = listenerPeerOf(fd);
        if (address.isNull() || (!_gate->admit(address) && !(makeRoomFor(address) && _gate->admit(address)))) {
            // Closed before anything is read: its descriptor is free at once.
            ++_refusedConnections;
            const qint64 now = listenerNowMs();
            if (!address.isNull() && (_lastRefusalLogMs < 0 || now - _lastRefusalLogMs >= 10'000)) {
                _lastRefusalLogMs = now;
                qWarning().noquote() << QStringLiteral("Server: too many connections (%1 from %2, %3 in all); new ones are closed")
                                            .arg(_gate->openFrom(address))
                                            .arg(ConnectionGate::keyOf(address))
                                            .arg(_gate->open());
            }
            listenerCloseDescriptor(fd);
            continue;
        }
        ++taken;
        listenerSetNonBlocking(fd);
        // What the kernel holds for a client that does not read is small,
        // small answers and large alike.
        if (_limits.kernelSendBytes > 0)
            listenerSetIntOption(fd, SOL_SOCKET, SO_SNDBUF, _limits.kernelSendBytes);
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->address = address;
        c->serial = ++_accepted;
        c->anchor = new QObject(this);
        auto* timer = new QTimer(c->anchor);
        timer->setSingleShot(true);
        c->timer = timer;
        c->readable = new QSocketNotifier(fd, QSocketNotifier::Read, c->anchor);
        _connections.insert(c.get(), c);
        std::weak_ptr<Connection> weak = c;
        connect(timer, &QTimer::timeout, this, [this, weak] {
            if (ConnectionPtr conn = weak.lock())
                onTimeout(conn);
        });
        connect(c->readable, &QSocketNotifier::activated, this, [this, weak] {
            if (ConnectionPtr conn = weak.lock())
                onReadable(conn);
        });
        armIdle(c);
    }
}

qint64 HttpListener::unsentInKernel(QTcpSocket* socket)
{
    return listenerQueuedToSend(socket ? socket->socketDescriptor() : -1);
}

qint64 HttpListener::unsentOf(const Connection& c)
{
    if (c.fd < 0)
        return 0;
    return c.unsentBytes + listenerQueuedToSend(c.fd);
}

void HttpListener::startTimer(const ConnectionPtr& c, qint64 ms)
{
    if (!c->timer)
        return;
    const qint64 now = listenerNowMs();
    c->armedAtMs = now;
    c->unsentAtArm = unsentOf(*c);
    c->deadlineMs = now + std::clamp<qint64>(ms, 1, std::numeric_limits<int>::max());
    // The timer is moved only when it would fire too late: one that fires
    // early finds its deadline moved on and waits for the rest. (Moving a
    // timer costs in proportion to all the timers of the loop, and a
    // connection's deadline moves with each of its requests.)
    if (!c->timer->isActive() || c->timerDueMs > c->deadlineMs) {
        c->timer->start(int(c->deadlineMs - now));
        c->timerDueMs = c->deadlineMs;
    }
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
    if (c->dropAsked || c->deadlineMs < 0)
        return; // nothing waits on it now
    if (const qint64 now = listenerNowMs(); now < c->deadlineMs) {
        c->timer->start(int(c->deadlineMs - now));
        c->timerDueMs = c->deadlineMs;
        return;
    }
    c->deadlineMs = -1;
    if (c->busy)
        return;
    // A client that is taking its answer is never cut off while it reads:
    // its time counts from the last bytes it took. (The kernel's queue tells
    // that at once, and so does the kernel taking more of its answers.)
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
        listenerSetResetOnClose(c->fd);
        dropSoon(c);
        return;
    }
    if (c->phase == Connection::Phase::Idle || c->waitingForDrain) {
        // Nothing of it is under way: it is closed at once (thousands of
        // them end a slice a turn). One that took nothing of its answers
        // for all that time would not take a last one either: it is cut
        // off with what the kernel holds for it.
        if (unsentOf(*c) > 0)
            listenerSetResetOnClose(c->fd);
        dropSoon(c);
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
    c->unsent.clear();
    c->sentOfFirst = 0;
    c->unsentBytes = 0;
    c->closing = true;
    if (c->timer)
        c->timer->stop();
    // Its notifiers go before its descriptor is closed.
    if (c->readable)
        c->readable->setEnabled(false);
    if (c->writable)
        c->writable->setEnabled(false);
    if (c->anchor) {
        c->anchor->disconnect(this);
        for (QObject* child : c->anchor->children())
            child->disconnect(this);
        c->anchor->deleteLater();
    }
    if (c->fd >= 0)
        listenerCloseDescriptor(c->fd);
    c->fd = -1;
}

void HttpListener::closeConnection(const ConnectionPtr& c)
{
    c->closing = true;
    c->buffer = QByteArray();
    c->start = 0;
    releaseBody(c);
    if (c->fd < 0) {
        dropConnection(c);
        return;
    }
    // What the client still sends is read and dropped.
    if (c->readable)
        c->readable->setEnabled(true);
    // The last answer goes out, then this end is shut; what the client still
    // sends is read and dropped until it closes its end. (Closing with bytes
    // unread would reset the connection, and the reset can overtake the
    // answer.) A client that does not close is cut off after the grace.
    if (c->unsentBytes == 0)
        listenerShutSending(c->fd);
    startTimer(c, std::max(1, _limits.closeGraceMs));
}

void HttpListener::refuse(const ConnectionPtr& c, int status, const QString& text)
{
    c->buffer = QByteArray();
    c->start = 0;
    if (c->fd >= 0) {
        HttpAnswer a = HttpAnswer::error(text, status);
        a.setHeader("Content-Type", "application/json");
        send(c, answerBytes(a, true));
    }
    closeConnection(c);
}

void HttpListener::onReadable(const ConnectionPtr& c)
{
    if (c->fd < 0 || c->dropAsked)
        return;
    if (c->closing) {
        // What follows a refusal is read and dropped, until the client
        // closes its end.
        char dropped[16 * 1024];
        for (int n = 0; n < 4; ++n) {
            const qint64 got = listenerReceive(c->fd, dropped, sizeof dropped);
            if (got < 0) {
                dropSoon(c);
                return;
            }
            if (got == 0)
                return;
        }
        return;
    }
    // Until its requests are read again it is not watched: while a request
    // of it is answered, or its answers wait for it to take them, nothing
    // more is read of it, and what it sends meanwhile waits in the kernel,
    // whose receive window holds the client back.
    if (c->readable)
        c->readable->setEnabled(false);
    if (c->busy || c->waitingForDrain)
        return;
    wantRead(c);
}

void HttpListener::wantRead(const ConnectionPtr& c)
{
    if (c->readAsked || c->closing)
        return;
    c->readAsked = true;
    (c->ownPin || isKnown(c->address) ? _readyKnown : _ready).push_back(c);
    if (!_turnAsked) {
        // Queued: it runs in a later turn of the loop, after what is ready now.
        _turnAsked = true;
        QMetaObject::invokeMethod(this, &HttpListener::readTurn, Qt::QueuedConnection);
    }
}

void HttpListener::dropSoon(const ConnectionPtr& c)
{
    if (c->dropAsked || c->fd < 0)
        return;
    c->dropAsked = true;
    c->closing = true;
    _dropping.push_back(c);
    if (!_dropTurnAsked) {
        _dropTurnAsked = true;
        QMetaObject::invokeMethod(this, &HttpListener::dropTurn, Qt::QueuedConnection);
    }
}

void HttpListener::dropTurn()
{
    _dropTurnAsked = false;
    for (int n = 0; n < kDropsPerTurn && !_dropping.empty(); ++n) {
        const ConnectionPtr c = _dropping.front();
        _dropping.pop_front();
        dropConnection(c);
    }
    if (!_dropping.empty()) {
        _dropTurnAsked = true;
        QMetaObject::invokeMethod(this, &HttpListener::dropTurn, Qt::QueuedConnection);
    }
}

void HttpListener::readTurn()
{
    _turnAsked = false;
    for (int taken = 0; taken < kRequestsPerTurn && !(_readyKnown.empty() && _ready.empty());) {
        auto& queue = _readyKnown.empty() ? _ready : _readyKnown;
        ConnectionPtr c = queue.front().lock();
        queue.pop_front();
        if (!c)
            continue;
        c->readAsked = false;
        if (!_connections.contains(c.get()))
            continue;
        readRequests(c);
        ++taken;
    }
    if (!(_readyKnown.empty() && _ready.empty()) && !_turnAsked) {
        _turnAsked = true;
        QMetaObject::invokeMethod(this, &HttpListener::readTurn, Qt::QueuedConnection);
    }
}

void HttpListener::send(const ConnectionPtr& c, QByteArray bytes)
{
    if (bytes.isEmpty() || c->fd < 0)
        return;
    const bool waiting = !c->unsent.isEmpty();
    c->unsentBytes += bytes.size();
    c->unsent.append(std::move(bytes));
    if (!waiting)
        flush(c);
}

void HttpListener::flush(const ConnectionPtr& c)
{
    const qintptr fd = c->fd;
    if (fd < 0 || c->dropAsked)
        return;
    bool took = false;
    while (!c->unsent.isEmpty()) {
        const QByteArray& first = c->unsent.first();
        const qint64 n = listenerSend(fd, first.constData() + c->sentOfFirst, first.size() - c->sentOfFirst);
        if (n < 0) {
            // The client is gone: nothing more goes to it.
            dropSoon(c);
            return;
        }
        if (n == 0)
            break;
        took = true;
        c->sentOfFirst += n;
        c->unsentBytes -= n;
        if (c->sentOfFirst == first.size()) {
            c->unsent.removeFirst();
            c->sentOfFirst = 0;
        }
    }
    if (!c->unsent.isEmpty() && !c->writable) {
        c->writable = new QSocketNotifier(fd, QSocketNotifier::Write, c->anchor);
        std::weak_ptr<Connection> weak = c;
        connect(c->writable, &QSocketNotifier::activated, this, [this, weak] {
            if (ConnectionPtr conn = weak.lock())
                flush(conn);
        });
    }
    if (c->writable)
        c->writable->setEnabled(!c->unsent.isEmpty());
    if (took)
        onTaken(c);
}

void HttpListener::onTaken(const ConnectionPtr& c)
{
    c->tookAtMs = listenerNowMs(); // the kernel made room: the client took some
    if (c->closing) {
        if (c->unsentBytes == 0)
            listenerShutSending(c->fd);
        return;
    }
    if (!c->waitingForDrain || c->unsentBytes > _limits.maxUnsentBytes / 2)
        return;
    c->waitingForDrain = false;
    armIdle(c);
    wantRead(c);
}

bool HttpListener::pullBytes(const ConnectionPtr& c)
{
    if (c->fd < 0)
        return false;
    // What was taken is dropped from the front once it is half the buffer:
    // taking a request costs its own bytes, not those behind it.
    if (c->start > 0 && c->start * 2 >= c->buffer.size()) {
        c->buffer.remove(0, c->start);
        c->headScanned = std::max<qsizetype>(0, c->headScanned - c->start);
        if (c->bodyEnd >= 0)
            c->bodyEnd -= c->start;
        c->start = 0;
    }
    // Straight from the kernel into the buffer: one read-ahead, or a slice
    // of the body under way.
    qint64 want = std::max<qint64>(1024, _limits.readAheadBytes);
    if (c->phase == Connection::Phase::Body && c->bodyEnd > c->buffer.size())
        want = std::clamp<qint64>(c->bodyEnd - c->buffer.size(), want, std::max(want, kListenerBodySliceBytes));
    const qsizetype had = c->buffer.size();
    c->buffer.resize(had + qsizetype(want));
    const qint64 got = listenerReceive(c->fd, c->buffer.data() + had, want);
    c->buffer.resize(had + qsizetype(std::max<qint64>(0, got)));
    if (c->buffer.isEmpty())
        c->buffer = QByteArray(); // a connection at rest holds nothing
    if (got < 0) {
        // The client closed its end (or the connection failed): what was
        // answered goes out before the connection ends.
        if (c->unsentBytes == 0 && !c->busy)
            dropSoon(c);
        else
            closeConnection(c);
        return false;
    }
    return got > 0;
}

qint64 HttpListener::heldRequestBytes() const
{
    qint64 held = 0;
    for (const ConnectionPtr& c : _connections)
        held += c->buffer.size() - c->start;
    return held;
}

qint64 HttpListener::heldAnswerBytes() const
{
    qint64 held = 0;
    for (const ConnectionPtr& c : _connections)
        held += c->unsentBytes;
    return held;
}

void HttpListener::readRequests(const ConnectionPtr& c)
{
    if (c->busy || c->closing || c->waitingForDrain)
        return;
    if (c->unsentBytes > _limits.maxUnsentBytes) {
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
            break;
        pulled = true;
    }
    // Watched for more bytes only while a request is still to come: one
    // that is answered first takes the connection's turn.
    if (c->readable && !c->closing)
        c->readable->setEnabled(!c->busy && !c->waitingForDrain);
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
        c->bodyEnd = bodyStart + qsizetype(bodyLength);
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
            && c->fd >= 0) {
            send(c, QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"));
            c->continueSent = true;
        }
        return false;
    }
    releaseBody(c);
    c->bodyEnd = -1;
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
    c->deadlineMs = -1; // no time limit while it is answered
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
    if (c->closing || c->fd < 0) {
        ++_dropped;
        co_return;
    }
    if (head || result.bodySize() <= kListenerCopiedAnswerBytes) {
        send(c, answerBytes(result, closeAfter, !head));
    } else {
        // A large body (the whole catalogue) goes to the socket as it is,
        // after its head, without a copy of it on the loop; the two writes
        // go out at once, not the second after the client's acknowledgement.
        // (The kernel takes a slice of it per turn of the loop, its send
        // buffer being small: many readers at once do not hold the loop
        // copying megabytes into their sockets.)
        listenerSetIntOption(c->fd, IPPROTO_TCP, TCP_NODELAY, 1);
        send(c, answerBytes(result, closeAfter, false));
        // Each part waits as it is, not copied: many readers of one text
        // hold it once.
        send(c, result.body);
        for (const QByteArray& part : std::as_const(result.bodyParts))
            send(c, part);
    }
    if (!_connections.contains(c.get()))
        co_return; // the client went away meanwhile
    if (closeAfter) {
        closeConnection(c);
        co_return;
    }
    armIdle(c);
    // The next request, if one is waiting, is read on a later turn of the loop.
    wantRead(c);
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
    listenerSetResetOnClose(socket->socketDescriptor());
    socket->abort();
}

void HttpListener::endSending(QTcpSocket* socket)
{
    listenerShutSending(socket->socketDescriptor());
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
