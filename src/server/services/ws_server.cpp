#include "server/services/ws_server.h"

#include "core/utils/timers.h"
#include "server/http_listener.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/socket.h>

#include <cerrno>
#endif

namespace {

// How long a refused connection is kept to let its client read the answer.
constexpr int kRefusalLingerMs = 5000;

// How much a client's socket reads ahead. Qt takes a frame only once it is
// whole in the socket's buffer, so the buffer holds at least one frame of
// the largest size allowed (with its longest header).
qint64 wsReadAhead(const WsServer::Options& options)
{
    constexpr qint64 kLongestFrameHeader = 14;
    return std::max({qint64(1024), options.readAheadBytes, options.maxMessageBytes + kLongestFrameHeader});
}

void wsServerLog(const QString& line)
{
    qDebug().noquote() << line;
}

// The end of a handshake head in `bytes` (just after its empty line), or -1.
qsizetype wsHeadEnd(const QByteArray& bytes)
{
    const qsizetype crlf = bytes.indexOf("\r\n\r\n");
    const qsizetype lf = bytes.indexOf("\n\n");
    if (crlf < 0)
        return lf < 0 ? -1 : lf + 2;
    if (lf < 0 || crlf + 2 < lf)
        return crlf + 4;
    return lf + 2;
}

// Whether a head asks for the WebSocket upgrade.
bool wsAsksUpgrade(const QByteArray& head)
{
    for (QByteArray line : head.split('\n')) {
        line = line.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        if (line.left(colon).trimmed().compare("upgrade", Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed().compare("websocket", Qt::CaseInsensitive) == 0;
    }
    return false;
}

// Answers a refused connection and closes it. What the client still sends
// (the rest of a head too large, say) is read and dropped until it closes
// its end: a socket closed with unread bytes is reset, and the reset can
// reach the client before it has read the answer.
void wsRefuse(QTcpSocket* socket, int status, const QByteArray& text)
{
    HttpAnswer answer = HttpAnswer::text(text, status, "text/plain; charset=utf-8");
    answer.setHeader("Connection", "close");
    // The handshake's own deadline no longer applies; the linger's does.
    for (QTimer* t : socket->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        t->deleteLater();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { (void)socket->readAll(); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            HttpListener::endSending(socket);
    });
    socket->write(HttpListener::answerBytes(answer, true));
    (void)socket->readAll();
    // A client that neither takes the answer nor closes is cut off.
    QTimer::singleShot(kRefusalLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

// A text message as one WebSocket frame, final and unmasked (a server's
// frames are never masked).
QByteArray wsTextFrame(const QString& text)
{
    const QByteArray payload = text.toUtf8();
    const quint64 n = quint64(payload.size());
    QByteArray frame;
    frame.reserve(payload.size() + 10);
    frame.append(char(0x81));
    if (n < 126) {
        frame.append(char(n));
    } else if (n <= 0xffff) {
        frame.append(char(126));
        frame.append(char(n >> 8));
        frame.append(char(n & 0xff));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((n >> shift) & 0xff));
    }
    frame.append(payload);
    return frame;
}

// Writes a whole frame to the connection under a client's WebSocket, without
// Qt's write buffer when it holds nothing: a buffered write switches the
// socket's write watch on and off again once written, and with thousands of
// sockets each switch costs the loop a walk of all it watches. What the
// system does not take at once goes to Qt's buffer behind it, in order.
// Behind what a client has not taken yet, the frame goes to Qt's buffer as
// it is, shared with every other client it goes to rather than copied: many
// clients that read slowly, or not at all, hold one answer once.
// False: not written (the caller sends it the ordinary way).
bool wsWriteFrame(QTcpSocket* tcp, const QByteArray& frame)
{
#ifdef Q_OS_UNIX
    if (!tcp || tcp->state() != QAbstractSocket::ConnectedState)
        return false;
    if (tcp->bytesToWrite() > 0) {
        tcp->write(frame);
        return true;
    }
    const qintptr fd = tcp->socketDescriptor();
    if (fd < 0)
        return false;
    ssize_t sent = ::send(int(fd), frame.constData(), size_t(frame.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false; // Qt's own write finds the error and reports it
        sent = 0;
    }
    if (sent < frame.size())
        tcp->write(frame.constData() + sent, frame.size() - sent);
    return true;
#else
    Q_UNUSED(tcp);
    Q_UNUSED(frame);
    return false;
#endif
}

quint64 wsPeerKey(const QHostAddress& address, quint16 port)
{
    return (quint64(qHash(ConnectionGate::keyOf(address))) << 16) ^ port;
}

// Gives a connection's place back to the gate when its socket is freed.
class WsGateTicket : public QObject {
public:
    WsGateTicket(std::weak_ptr<ConnectionGate> gate, QHostAddress address, QObject* socket)
        : QObject(socket), _gate(std::move(gate)), _address(std::move(address))
    {
    }
    ~WsGateTicket() override
    {
        if (const std::shared_ptr<ConnectionGate> g = _gate.lock())
            g->release(_address);
    }

private:
    std::weak_ptr<ConnectionGate> _gate;
    QHostAddress _address;
};

} // namespace

// Spreads the readiness of the channel's sockets over turns of the event
// loop. The loop's dispatcher hands every socket that became ready in one
// wait to its socket in the same turn: when thousands of clients answer or
// close at once, Qt reads, closes and unregisters each of them there (the
// last costs in proportion to every socket the loop watches), and the turn
// holds the loop for as long as all of them take. This filter sits in front
// of each channel socket's notifiers and lets `perTurn` of them through a
// turn; the others are held back unread. A socket that is ready stays ready,
// so the loop comes back to them at once, after other work. Fair: a round
// lets each ready socket through once before any goes again, so a few that
// are always ready cannot keep the others waiting.
class WsSocketTurns : public QObject {
public:
    WsSocketTurns(int perTurn, QObject* parent) : QObject(parent), _perTurn(std::max(1, perTurn)), _left(_perTurn) {}

    void watch(QObject* socket)
    {
        for (QSocketNotifier* n : socket->findChildren<QSocketNotifier*>())
            n->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* notifier, QEvent* event) override
    {
        if (event->type() != QEvent::SockAct)
            return false;
        if (!_turnEnds) {
            // Queued: it runs in a later turn, once this one's sockets
            // have all been handed out.
            _turnEnds = true;
            QMetaObject::invokeMethod(this, &WsSocketTurns::endTurn, Qt::QueuedConnection);
        }
        if (_served.contains(notifier))
            return true; // it went in this round; the others first
        if (_left == 0) {
            _heldBack = true;
            return true;
        }
        --_left;
        _served.insert(notifier);
        return false;
    }

private:
    void endTurn()
    {
        _turnEnds = false;
        _left = _perTurn;
        // A round ends with the first turn in which no ready socket was held
        // back for want of room.
        if (!_heldBack)
            _served.clear();
        _heldBack = false;
    }

    const int _perTurn;
    int _left;
    bool _turnEnds = false;
    bool _heldBack = false;
    QSet<const QObject*> _served;
};

WsServer& WsServer::instance()
{
    static QPointer<WsServer> server;
    if (!server)
        server = new WsServer(EventLog::instance(), Options{}, QCoreApplication::instance());
    return *server;
}

WsServer::WsServer(EventLog& log, Options options, QObject* parent)
    : QObject(parent), _log(log), _options(std::move(options)),
      _gate(std::make_shared<ConnectionGate>(_options.maxConnectionsPerAddress, _options.maxConnections))
{
    _turns = new WsSocketTurns(_options.socketsPerTurn, this);
    _ws = new QWebSocketServer(QStringLiteral("till"), QWebSocketServer::NonSecureMode, this);
    _ws->setHandshakeTimeout(std::max(1, _options.handshakeTimeoutMs));
    connect(_ws, &QWebSocketServer::newConnection, this, &WsServer::onClientConnected);
}

qint64 WsServer::nowMs()
{
    // Rates and intervals count on the timers' own clock: a test that moves
    // the timers moves them too, and no busy machine stretches them.
    return Timers::elapsedMs();
}

WsServer::~WsServer()
{
    for (const auto& [number, c] : _clients) {
        if (c->socket)
            c->socket->disconnect(this);
    }
    for (const Closing& s : _closing) {
        if (s.socket)
            s.socket->disconnect(this);
    }
}

bool WsServer::start(quint16 port)
{
    if (_running)
        return true;
    auto* server = new QTcpServer(this);
    server->setListenBacklogSize(HttpListener::systemListenBacklog());
    if (!server->listen(_options.address, port)) {
        wsServerLog(QStringLiteral("WsServer: failed to start: ") + server->errorString());
        delete server;
        return false;
    }
    connect(server, &QTcpServer::acceptError, this, [server](QAbstractSocket::SocketError) {
        wsServerLog(QStringLiteral("WsServer: server error: ") + server->errorString());
    });
    connect(server, &QTcpServer::newConnection, this, &WsServer::onTcpConnection);
    _tcp = server;
    _port = server->serverPort();
    _running = true;
    wsServerLog(QStringLiteral("WsServer: listening on %1:%2").arg(_options.address.toString()).arg(_port));
    scheduleHeartbeat();
    return true;
}

void WsServer::setKnownDevice(std::function<bool(const QHostAddress&)> known)
{
    _gate->setKnownDevice(std::move(known));
}

int WsServer::connectionCount() const
{
    return _gate->open();
}

void WsServer::onTcpConnection()
{
    // A few connections a turn of the loop, as on the HTTP port.
    if (_acceptLater)
        return;
    for (int taken = 0; _tcp && _tcp->hasPendingConnections(); ++taken) {
        if (taken == kAcceptsPerTurn) {
            _acceptLater = true;
            QTimer::singleShot(0, this, [this] {
                _acceptLater = false;
                onTcpConnection();
            });
            return;
        }
        QTcpSocket* socket = _tcp->nextPendingConnection();
        if (!socket)
            continue;
        const QHostAddress address = socket->peerAddress();
        if (!_gate->admit(address)) {
            socket->abort();
            delete socket;
            continue;
        }
        // Counted until the socket is gone, whoever ends it: a child of the
        // socket gives the place back (the WebSocket that takes the socket
        // over drops every connection of its signals when it goes).
        new WsGateTicket(_gate, address, socket);
        socket->setParent(this);
        // What the kernel holds unsent for it stays small, whatever it reads.
        if (_options.kernelSendBytes > 0)
            socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, _options.kernelSendBytes);
        _turns->watch(socket);
        // Qt keeps no more of the head than may be read.
        socket->setReadBufferSize(_options.maxHandshakeBytes + 1);
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        QPointer<QTcpSocket> guarded(socket);
        connect(deadline, &QTimer::timeout, this, [guarded] {
            if (guarded) {
                guarded->abort();
                guarded->deleteLater();
            }
        });
        deadline->start(std::max(1, _options.handshakeTimeoutMs));
        connect(socket, &QTcpSocket::readyRead, this, [this, guarded] {
            if (guarded)
                checkHandshake(guarded);
        });
        // Until the head is whole; after it the socket is refused or Qt's.
        connect(socket, &QTcpSocket::disconnected, this, [guarded] {
            if (guarded)
                guarded->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            checkHandshake(socket);
    }
}

void WsServer::checkHandshake(QTcpSocket* socket)
{
    const QByteArray seen = socket->peek(_options.maxHandshakeBytes + 1);
    const qsizetype end = wsHeadEnd(seen);
    if (end < 0 || end > _options.maxHandshakeBytes) {
        if (seen.size() > _options.maxHandshakeBytes) {
            socket->disconnect(this);
            wsRefuse(socket, 431, "Request header fields too large");
        }
        return;
    }
    // The head is whole: from here on it is either refused or Qt's.
    socket->disconnect(this);
    if (!wsAsksUpgrade(seen.left(end))) {
        wsRefuse(socket, 400, "WebSocket upgrade required");
        return;
    }
    socket->setReadBufferSize(wsReadAhead(_options));
    // The upgrade reads the head again; its own time limit takes over.
    for (QTimer* t : socket->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        t->deleteLater();
    // Kept to be taken over once upgraded (see onClientConnected).
    if (_handedOver.size() > 2 * qsizetype(_clients.size()) + 256)
        _handedOver.removeIf([](const auto& it) { return it.value().isNull(); });
    _handedOver.insert(wsPeerKey(socket->peerAddress(), socket->peerPort()), socket);
    _ws->handleConnection(socket);
}

QStringList WsServer::clientNames() const
{
    QStringList names;
    for (const auto& [number, c] : _clients)
        names.append(c->name);
    return names;
}

qsizetype WsServer::heartbeatPending() const
{
    if (!_round.running)
        return 0;
    const auto from = _clients.lower_bound(_round.next);
    const auto to = _clients.upper_bound(_round.last);
    return from == _clients.end() || from->first > _round.last ? 0 : qsizetype(std::distance(from, to));
}

void WsServer::onClientConnected()
{
    while (_ws->hasPendingConnections()) {
        QWebSocket* socket = _ws->nextPendingConnection();
        if (!socket)
            continue;
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(quint64(_options.maxMessageBytes));
        socket->setMaxAllowedIncomingFrameSize(quint64(_options.maxMessageBytes));
        socket->setReadBufferSize(wsReadAhead(_options));
        auto client = std::make_shared<Client>();
        // Its socket is this server's from now on: the WebSocket server's own
        // slot for its end looks for its sender among every socket it ever
        // upgraded, which makes closing many at once cost the square of
        // their number.
        // The key is a hash: the connection is this client's only when its
        // peer is the client's own (frames are written straight to it).
        const QPointer<QTcpSocket> tcp = _handedOver.take(wsPeerKey(socket->peerAddress(), socket->peerPort()));
        if (tcp && tcp->peerAddress() == socket->peerAddress() && tcp->peerPort() == socket->peerPort()) {
            tcp->disconnect(_ws);
            client->tcp = tcp;
        }
        client->socket = socket;
        client->number = ++_counter;
        client->name = QStringLiteral("client_") + QString::number(client->number);
        client->alive = true;
        client->tokens = _options.messageBurst;
        client->refilledAtMs = nowMs();
        _clients.emplace(client->number, client);
        wsServerLog(QStringLiteral("WsServer: client connected: %1 (total: %2)").arg(client->name).arg(_clients.size()));
        Json hello = Json::object();
        hello["type"] = "connected";
        hello["seq"] = _log.currentSeq();
        sendToClient(client, hello);

        std::weak_ptr<Client> weak = client;
        connect(socket, &QWebSocket::textMessageReceived, this, [this, weak](const QString& text) {
            if (ClientPtr c = weak.lock())
                onMessage(c, text);
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, weak](const QByteArray&) {
            ClientPtr c = weak.lock();
            if (c && takeToken(c))
                wsServerLog(QStringLiteral("WsServer: message parse error from ") + c->name
                            + QStringLiteral(": not a text frame"));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, weak] {
            if (ClientPtr c = weak.lock())
                onClientDisconnected(c);
        });
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, weak](QAbstractSocket::SocketError) {
            ClientPtr c = weak.lock();
            if (!c || !c->socket)
                return;
            // The end of a stream also reports an error; that one only disconnects.
            if (c->socket->error() != QAbstractSocket::RemoteHostClosedError)
                wsServerLog(QStringLiteral("WsServer: client ") + c->name + QStringLiteral(" error: ")
                    + c->socket->errorString());
            onClientDisconnected(c);
        });
    }
}

void WsServer::onClientDisconnected(const ClientPtr& client)
{
    // Many clients may go in one turn (all at once, or the dead ones of a
    // heartbeat): each is only taken off the list here; its socket is closed
    // and freed a few a turn, and the turn logs them in one line.
    const bool listed = _clients.erase(client->number) > 0;
    if (QWebSocket* s = client->socket) {
        client->socket = nullptr;
        s->disconnect(this);
        _closing.push_back(Closing{s, client->tcp});
        if (!_closingScheduled) {
            _closingScheduled = true;
            QTimer::singleShot(0, this, &WsServer::closeSomeSockets);
        }
    } else if (!listed) {
        return; // closed before: nothing left to close or log
    }
    if (_gone.isEmpty())
        QTimer::singleShot(0, this, &WsServer::logDisconnects);
    _gone.append(client->name);
}

void WsServer::closeSomeSockets()
{
    for (int n = 0; n < std::max(1, _options.closesPerTurn) && !_closing.empty(); ++n) {
        const Closing s = _closing.front();
        _closing.pop_front();
        if (s.socket) {
            // Cut off at once: a client dropped for not answering may never
            // close its end.
            s.socket->abort();
            delete s.socket.data();
        }
        delete s.tcp.data();
    }
    _closingScheduled = !_closing.empty();
    if (_closingScheduled)
        QTimer::singleShot(0, this, &WsServer::closeSomeSockets);
}

void WsServer::logDisconnects()
{
    const QStringList gone = std::exchange(_gone, {});
    if (gone.size() == 1) {
        wsServerLog(QStringLiteral("WsServer: client disconnected: %1 (total: %2)").arg(gone.first()).arg(_clients.size()));
        return;
    }
    constexpr qsizetype kNamesShown = 5;
    QString names = gone.mid(0, kNamesShown).join(QStringLiteral(", "));
    if (gone.size() > kNamesShown)
        names += QStringLiteral(" and %1 more").arg(gone.size() - kNamesShown);
    wsServerLog(QStringLiteral("WsServer: %1 clients disconnected: %2 (total: %3)")
                    .arg(gone.size())
                    .arg(names)
                    .arg(_clients.size()));
}

bool WsServer::takeToken(const ClientPtr& client)
{
    const qint64 now = nowMs();
    const double rate = std::max(1, _options.messagesPerSecond) / 1000.0;
    client->tokens = std::min<double>(std::max(1, _options.messageBurst),
                                      client->tokens + double(now - client->refilledAtMs) * rate);
    client->refilledAtMs = now;
    if (client->tokens >= 1) {
        client->tokens -= 1;
        return true;
    }
    ++_droppedMessages;
    ++client->droppedSinceLog;
    if (client->lastDropLogMs < 0 || now - client->lastDropLogMs >= 10'000) {
        wsServerLog(QStringLiteral("WsServer: %1 sends too fast; %2 messages dropped")
                        .arg(client->name)
                        .arg(client->droppedSinceLog));
        client->lastDropLogMs = now;
        client->droppedSinceLog = 0;
    }
    return false;
}

void WsServer::onMessage(const ClientPtr& client, const QString& text)
{
    // Past its rate a message is dropped before it is even read.
    if (!takeToken(client))
        return;
    // The answer to every ping, from every client: known without parsing.
    static const QString pong = QStringLiteral("{\"type\":\"pong\"}");
    if (text == pong) {
        client->alive = true;
        return;
    }
    Json message;
    QString type;
    try {
        message = json::parse(text);
        if (!message.is_object())
            throw JsonReadError("not a JSON object");
        type = json::stringOr(message, "type");
        if (type == QLatin1String("sync"))
            (void)json::optionalInt(message, "lastSeq");
    } catch (const std::exception& e) {
        wsServerLog(QStringLiteral("WsServer: message parse error from ") + client->name + QStringLiteral(": ")
            + QString::fromUtf8(e.what()));
        return;
    }
    if (type == QLatin1String("sync")) {
        sync(client, json::optionalInt(message, "lastSeq").value_or(0));
    } else if (type == QLatin1String("pong")) {
        client->alive = true;
    } else if (type == QLatin1String("queue")) {
        // Accepted and ignored.
    } else {
        wsServerLog(QStringLiteral("WsServer: unknown message type: ") + (json::has(message, "type") ? type : QStringLiteral("null"))
            + QStringLiteral(" from ") + client->name);
    }
}

void WsServer::sync(const ClientPtr& client, qint64 lastSeq)
{
    const bool missesEvents = lastSeq < _log.currentSeq() && lastSeq >= _log.oldestSeq();
    if (!missesEvents) {
        sendMissedEvents(client, lastSeq); // a short answer
        return;
    }
    const qint64 now = nowMs();
    if (now >= client->nextFullAnswerAtMs && !client->deferredSync) {
        client->nextFullAnswerAtMs = now + _options.fullAnswerIntervalMs;
        sendMissedEvents(client, lastSeq);
        return;
    }
    // Too soon after the last long answer: one answer when the interval is
    // over, for the oldest number asked meanwhile.
    const bool scheduled = client->deferredSync.has_value();
    client->deferredSync = std::min(lastSeq, client->deferredSync.value_or(lastSeq));
    if (scheduled)
        return;
    std::weak_ptr<Client> weak = client;
    Timers::singleShot(int(std::max<qint64>(0, client->nextFullAnswerAtMs - now)), this, [this, weak] {
        ClientPtr c = weak.lock();
        if (!c || !c->deferredSync || !c->socket)
            return;
        const qint64 seq = *c->deferredSync;
        c->deferredSync.reset();
        c->nextFullAnswerAtMs = nowMs() + _options.fullAnswerIntervalMs;
        sendMissedEvents(c, seq);
    });
}

void WsServer::sendMissedEvents(const ClientPtr& client, qint64 lastSeq)
{
    if (_missedCache.lastSeq == lastSeq && _missedCache.currentSeq == _log.currentSeq()) {
        sendTextToClient(client, _missedCache.text, _missedCache.frame);
        return;
    }
    const QList<SyncEvent> missed = _log.getEventsSince(lastSeq);
    Json answer = Json::object();
    if (missed.isEmpty()) {
        answer["type"] = "sync_complete";
        answer["seq"] = _log.currentSeq();
        answer["missedCount"] = 0;
    } else if (lastSeq >= _log.oldestSeq()) {
        answer["type"] = "missed_events";
        answer["seq"] = _log.currentSeq();
        Json events = Json::array();
        for (const SyncEvent& e : missed)
            events.push_back(e.toJson());
        answer["events"] = std::move(events);
        wsServerLog(QStringLiteral("WsServer: sent %1 missed events to %2").arg(missed.size()).arg(client->name));
    } else {
        answer["type"] = "full_refresh_needed";
        answer["seq"] = _log.currentSeq();
        answer["reason"] = QStringLiteral("Client is too far behind. Oldest available: ")
                           + QString::number(_log.oldestSeq());
    }
    const QString text = json::dumpString(answer);
    _missedCache = MissedAnswer{lastSeq, _log.currentSeq(), text, wsTextFrame(text)};
    sendTextToClient(client, _missedCache.text, _missedCache.frame);
}

void WsServer::scheduleHeartbeat()
{
    Timers::singleShot(_options.heartbeatMs, this, [this] {
        sendHeartbeat();
        scheduleHeartbeat();
    });
}

void WsServer::sendHeartbeat()
{
    if (_round.running) {
        // The last round is still under way: the next starts after it.
        _round.another = true;
        return;
    }
    // The clients connected now, in connection order; one who connects
    // during the round is pinged at the next.
    _round = HeartbeatRound{true, false, 0, _counter, {}};
    continueHeartbeat();
}

void WsServer::continueHeartbeat()
{
    static const QString ping = QStringLiteral("{\"type\":\"ping\"}");
    static const QByteArray pingFrame = wsTextFrame(ping);
    // The slice is taken first: a send may drop a client from the list.
    std::vector<ClientPtr> slice;
    auto it = _clients.lower_bound(_round.next);
    for (; it != _clients.end() && it->first <= _round.last
           && qsizetype(slice.size()) < std::max(1, _options.clientsPerTurn);
         ++it)
        slice.push_back(it->second);
    _round.next = it == _clients.end() ? _round.last + 1 : it->first;
    for (const ClientPtr& c : slice) {
        if (c->alive) {
            c->alive = false;
            sendTextToClient(c, ping, pingFrame);
        } else {
            _round.dead.push_back(c);
        }
    }
    if (_round.next <= _round.last) {
        // A pause between slices spreads the answers too: the pongs of a
        // slice come back before the next slice is pinged.
        QTimer::singleShot(std::max(0, _options.heartbeatSliceGapMs), this, &WsServer::continueHeartbeat);
        return;
    }
    // The walk is over: the clients that did not answer go.
    const std::vector<ClientPtr> dead = std::exchange(_round.dead, {});
    const bool another = _round.another;
    _round = HeartbeatRound{};
    for (const ClientPtr& c : dead) {
        if (!c->alive) // a late answer during the walk still counts
            onClientDisconnected(c);
    }
    if (another)
        sendHeartbeat();
}

void WsServer::sendToClient(const ClientPtr& client, const Json& message)
{
    sendTextToClient(client, json::dumpString(message));
}

void WsServer::sendTextToClient(const ClientPtr& client, const QString& text, const QByteArray& frame)
{
    QWebSocket* s = client->socket;
    if (!s || s->state() != QAbstractSocket::ConnectedState) {
        wsServerLog(QStringLiteral("WsServer: send error to ") + client->name + QStringLiteral(": socket is closed"));
        return;
    }
    // What it has not taken: in Qt's buffer, and in the kernel's.
    if (s->bytesToWrite() + HttpListener::unsentInKernel(client->tcp) > _options.maxUnsentBytes) {
        // It takes nothing of what it is sent: it is dropped, and catches up
        // by "sync" when it connects again.
        wsServerLog(QStringLiteral("WsServer: %1 does not read its messages; dropped").arg(client->name));
        ++_droppedSlow;
        if (client->tcp)
            HttpListener::resetConnection(client->tcp);
        onClientDisconnected(client);
        return;
    }
    if (!frame.isEmpty() && wsWriteFrame(client->tcp, frame))
        return;
    if (s->sendTextMessage(text) != text.toUtf8().size())
        wsServerLog(QStringLiteral("WsServer: send error to ") + client->name + QStringLiteral(": ") + s->errorString());
}

void WsServer::broadcastOrderEvent(const QString& entityId, const QString& type, const std::optional<QString>& placeId)
{
    const SyncEvent event = _log.addEvent(entityId, placeId, type);
    Json message = Json::object();
    message["type"] = "order_event";
    message["event"] = event.toJson();
    const QString text = json::dumpString(message);
    // To the clients connected now, a slice a turn; events queued behind
    // each other keep their order for every client.
    Outgoing out{text, wsTextFrame(text), {}, 0};
    out.to.reserve(_clients.size());
    for (const auto& [number, c] : _clients)
        out.to.push_back(c);
    if (out.to.empty())
        return;
    const bool idle = _outgoing.empty();
    _outgoing.push_back(std::move(out));
    if (idle)
        sendSomeEvents();
}

void WsServer::sendSomeEvents()
{
    int budget = std::max(1, _options.clientsPerTurn);
    while (budget > 0 && !_outgoing.empty()) {
        Outgoing& out = _outgoing.front();
        while (budget > 0 && out.sent < out.to.size()) {
            const std::weak_ptr<Client> weak = out.to[out.sent++];
            --budget;
            if (const ClientPtr c = weak.lock(); c && c->socket)
                sendTextToClient(c, out.text, out.frame);
        }
        if (out.sent == out.to.size())
            _outgoing.pop_front();
    }
    if (!_outgoing.empty())
        QTimer::singleShot(0, this, &WsServer::sendSomeEvents);
}

qsizetype WsServer::broadcastPending() const
{
    qsizetype n = 0;
    for (const Outgoing& out : _outgoing)
        n += qsizetype(out.to.size() - out.sent);
    return n;
}
