#include "server/services/ws_server.h"

#include "core/utils/timers.h"
#include "server/http_listener.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

namespace {

void wsServerLog(const QString& line)
{
    qDebug().noquote() << line;
}

} // namespace

WsServer& WsServer::instance()
{
    static QPointer<WsServer> server;
    if (!server)
        server = new WsServer(EventLog::instance(), Options{}, QCoreApplication::instance());
    return *server;
}

WsServer::WsServer(EventLog& log, Options options, QObject* parent)
    : QAbstractHttpServer(parent), _log(log), _options(std::move(options))
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WsServer::onClientConnected);
}

WsServer::~WsServer()
{
    for (const ClientPtr& c : _clients) {
        if (c->socket)
            c->socket->disconnect(this);
    }
}

bool WsServer::start(quint16 port)
{
    if (_running)
        return true;
    auto* server = new QTcpServer(this);
    if (!server->listen(_options.address, port)) {
        wsServerLog(QStringLiteral("WsServer: failed to start: ") + server->errorString());
        delete server;
        return false;
    }
    connect(server, &QTcpServer::acceptError, this, [server](QAbstractSocket::SocketError) {
        wsServerLog(QStringLiteral("WsServer: server error: ") + server->errorString());
    });
    bind(server);
    _port = server->serverPort();
    _running = true;
    wsServerLog(QStringLiteral("WsServer: listening on %1:%2").arg(_options.address.toString()).arg(_port));
    scheduleHeartbeat();
    return true;
}

bool WsServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Upgrade requests are taken over by the WebSocket side.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    QHttpServerResponder responder = makeResponder(request, socket);
    HttpAnswer answer = HttpAnswer::text("WebSocket upgrade required", 400, "text/plain; charset=utf-8");
    answer.setHeader("Connection", "close");
    HttpListener::writeAnswer(responder, answer);
    socket->disconnectFromHost();
    return true;
}

void WsServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    handleRequest(request, socket);
}

QStringList WsServer::clientNames() const
{
    QStringList names;
    for (const ClientPtr& c : _clients)
        names.append(c->name);
    return names;
}

void WsServer::onClientConnected()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> owned = nextPendingWebSocketConnection();
        if (!owned)
            continue;
        QWebSocket* socket = owned.release();
        socket->setParent(this);
        // No message of the channel comes near a request body's limit.
        socket->setMaxAllowedIncomingMessageSize(quint64(HttpLimits{}.maxBodyBytes));
        auto client = std::make_shared<Client>();
        client->socket = socket;
        client->name = QStringLiteral("client_") + QString::number(++_counter);
        client->alive = true;
        _clients.push_back(client);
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
        connect(socket, &QWebSocket::binaryMessageReceived, this, [weak](const QByteArray&) {
            if (ClientPtr c = weak.lock())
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
    auto it = std::find(_clients.begin(), _clients.end(), client);
    const bool listed = it != _clients.end();
    if (listed)
        _clients.erase(it);
    if (QWebSocket* s = client->socket) {
        client->socket = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    } else if (!listed) {
        return; // closed before: nothing left to close or log
    }
    wsServerLog(QStringLiteral("WsServer: client disconnected: %1 (total: %2)").arg(client->name).arg(_clients.size()));
}

void WsServer::onMessage(const ClientPtr& client, const QString& text)
{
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
        sendMissedEvents(client, json::optionalInt(message, "lastSeq").value_or(0));
    } else if (type == QLatin1String("pong")) {
        client->alive = true;
    } else if (type == QLatin1String("queue")) {
        // Accepted and ignored.
    } else {
        wsServerLog(QStringLiteral("WsServer: unknown message type: ") + (json::has(message, "type") ? type : QStringLiteral("null"))
            + QStringLiteral(" from ") + client->name);
    }
}

void WsServer::sendMissedEvents(const ClientPtr& client, qint64 lastSeq)
{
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
    sendToClient(client, answer);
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
    static const QString ping = QStringLiteral("{\"type\":\"ping\"}");
    std::vector<ClientPtr> dead;
    for (const ClientPtr& c : _clients) {
        if (c->alive) {
            c->alive = false;
            sendTextToClient(c, ping);
        } else {
            dead.push_back(c);
        }
    }
    for (const ClientPtr& c : dead)
        onClientDisconnected(c);
}

void WsServer::sendToClient(const ClientPtr& client, const Json& message)
{
    sendTextToClient(client, json::dumpString(message));
}

void WsServer::sendTextToClient(const ClientPtr& client, const QString& text)
{
    QWebSocket* s = client->socket;
    if (!s || s->state() != QAbstractSocket::ConnectedState) {
        wsServerLog(QStringLiteral("WsServer: send error to ") + client->name + QStringLiteral(": socket is closed"));
        return;
    }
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
    const std::vector<ClientPtr> clients = _clients;
    for (const ClientPtr& c : clients)
        sendTextToClient(c, text);
}
