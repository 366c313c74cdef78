#pragma once
// The event channel: a WebSocket server on the port after the HTTP port.
// Every order change becomes a numbered event of the event log, sent at
// once to every connected terminal; a terminal that was away sends "sync"
// with the number of the last event it saw and gets the missed events, or
// is told to re-read everything when the log no longer reaches back far
// enough. A heartbeat pings every client; one that did not answer the
// previous ping with "pong" is dropped.
//
// A plain HTTP request on the port is answered 400 "WebSocket upgrade
// required"; an upgrade request on any path is accepted. There is no stop:
// once bound, the channel runs for the life of the process.

#include "server/services/event_log.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

class WsServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    struct Options {
        QHostAddress address = QHostAddress::AnyIPv4;
        int heartbeatMs = 5000;
    };

    // The process-wide channel, over EventLog::instance().
    static WsServer& instance();
    explicit WsServer(EventLog& log, Options options, QObject* parent = nullptr);
    ~WsServer() override;

    // Binds the port and starts the heartbeat; nothing when running. A
    // failed bind is logged and leaves the channel stopped (start may be
    // called again). True when running afterwards.
    bool start(quint16 port);
    bool isRunning() const { return _running; }
    quint16 port() const { return _port; }

    // Records the event and sends {"type":"order_event","event":...} to
    // every client connected now.
    void broadcastOrderEvent(const QString& entityId, const QString& type, const std::optional<QString>& placeId);

    EventLog& eventLog() { return _log; }
    qsizetype clientCount() const { return qsizetype(_clients.size()); }
    QStringList clientNames() const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Client {
        QPointer<QWebSocket> socket;
        QString name;
        bool alive = true;
    };
    using ClientPtr = std::shared_ptr<Client>;

    void onClientConnected();
    void onClientDisconnected(const ClientPtr& client);
    void onMessage(const ClientPtr& client, const QString& text);
    void sendMissedEvents(const ClientPtr& client, qint64 lastSeq);
    void sendHeartbeat();
    void scheduleHeartbeat();
    void sendToClient(const ClientPtr& client, const Json& message);
    void sendTextToClient(const ClientPtr& client, const QString& text);

    EventLog& _log;
    Options _options;
    std::vector<ClientPtr> _clients;
    qint64 _counter = 0;
    bool _running = false;
    quint16 _port = 0;
};
