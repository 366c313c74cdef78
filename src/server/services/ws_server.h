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
//
// One client cannot hold the channel or the till:
//  - connections are bounded per remote address and in all, with a share
//    of the total kept for known devices (addresses that showed a right
//    PIN on the HTTP port);
//  - a handshake head is read only up to `maxHandshakeBytes` (past it:
//    431 and closed) and must be complete `handshakeTimeoutMs` after the
//    connection opened, however many bytes trickle in;
//  - each client may send `messagesPerSecond` messages (bursts of
//    `messageBurst`); what comes faster is dropped unread, and no message
//    may be larger than `maxMessageBytes`;
//  - an answer with missed events goes to one client at most once per
//    `fullAnswerIntervalMs`: a "sync" that comes sooner is answered when
//    the interval is over, once, for the oldest number asked;
//  - each socket's send buffer in the kernel is `kernelSendBytes` (the
//    system doubles it for its own book-keeping), so what the kernel holds
//    for a client that does not read stays small, as on the HTTP port's
//    large answers; a client with more than `maxUnsentBytes` of messages it
//    has not taken, in Qt's buffer and the kernel's together, is dropped
//    (it catches up by "sync" when it comes back);
//  - a client's socket reads at most `readAheadBytes` (or one largest
//    frame, when that is more) per turn of the event loop, so a flood is
//    handled a slice at a time between other work.
//
// Work for every client is spread over turns of the event loop, so that a
// channel full of live clients does not hold the loop: a heartbeat round
// pings `clientsPerTurn` clients a turn, `heartbeatSliceGapMs` apart (in
// connection order; a client that connects while a round is under way waits
// for the next), so that their answers come back spread too; an order event
// goes to `clientsPerTurn` clients a turn, to the clients connected when it
// was broadcast, each client getting the events in the order they came; and
// clients that go are taken off the list at once but their sockets are
// closed and freed `closesPerTurn` a turn, with one log line per turn for
// all that went in it. What the clients send (answers, closes) is taken from
// `socketsPerTurn` sockets a turn, each ready socket once a round, so that
// thousands answering or closing at once are read over many turns.

#include "server/services/event_log.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class ConnectionGate;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;
class WsSocketTurns;

class WsServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        QHostAddress address = QHostAddress::AnyIPv4;
        int heartbeatMs = 5000;
        int handshakeTimeoutMs = 10'000;
        qsizetype maxHandshakeBytes = 16 * 1024;
        int maxConnectionsPerAddress = 32;
        int maxConnections = 0; // 0: a share of the descriptor limit
        int messagesPerSecond = 20;
        int messageBurst = 40;
        // Terminals send only short messages; the bound keeps a client's
        // read-ahead (one whole frame) small.
        qint64 maxMessageBytes = 16 * 1024;
        int fullAnswerIntervalMs = 1000;
        qint64 maxUnsentBytes = 1024 * 1024;
        int kernelSendBytes = 32 * 1024;
        qint64 readAheadBytes = 16 * 1024;
        int clientsPerTurn = 128;
        // The pause between two slices of a heartbeat round.
        int heartbeatSliceGapMs = 10;
        int closesPerTurn = 64;
        // Sockets whose readiness (an answer, a close) is taken a turn.
        int socketsPerTurn = 64;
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
    // Tells the addresses of known devices (none: no device is known).
    void setKnownDevice(std::function<bool(const QHostAddress&)> known);
    quint16 port() const { return _port; }

    // Records the event and sends {"type":"order_event","event":...} to
    // every client connected now (a slice of them a turn).
    void broadcastOrderEvent(const QString& entityId, const QString& type, const std::optional<QString>& placeId);

    EventLog& eventLog() { return _log; }
    qsizetype clientCount() const { return qsizetype(_clients.size()); }
    QStringList clientNames() const;
    // Messages dropped for coming faster than a client's rate.
    qint64 droppedMessages() const { return _droppedMessages; }
    // Connections open now, handshakes included.
    int connectionCount() const;
    // Clients of the heartbeat round under way still to be pinged (or found
    // dead); 0 between rounds.
    qsizetype heartbeatPending() const;
    // Sends of order events still to be made.
    qsizetype broadcastPending() const;
    // Clients dropped for not taking what they were sent.
    qint64 droppedSlowClients() const { return _droppedSlow; }

private:
    struct Client {
        qint64 number = 0; // its place in connection order
        QPointer<QWebSocket> socket;
        QPointer<QTcpSocket> tcp; // the connection under it, freed after it
        QString name;
        bool alive = true;
        double tokens = 0;
        qint64 refilledAtMs = 0;
        qint64 nextFullAnswerAtMs = 0;
        std::optional<qint64> deferredSync; // the oldest number a deferred "sync" asked for
        qint64 droppedSinceLog = 0;
        qint64 lastDropLogMs = -1;
    };
    using ClientPtr = std::shared_ptr<Client>;

    void onTcpConnection();
    void checkHandshake(QTcpSocket* socket);
    void onClientConnected();
    void onClientDisconnected(const ClientPtr& client);
    void onMessage(const ClientPtr& client, const QString& text);
    bool takeToken(const ClientPtr& client);
    void sync(const ClientPtr& client, qint64 lastSeq);
    void sendMissedEvents(const ClientPtr& client, qint64 lastSeq);
    void sendHeartbeat();
    void continueHeartbeat();
    void scheduleHeartbeat();
    void closeSomeSockets();
    void sendSomeEvents();
    void logDisconnects();
    void sendToClient(const ClientPtr& client, const Json& message);
    // `frame`, when given, is the text as a frame, made once for many clients.
    void sendTextToClient(const ClientPtr& client, const QString& text, const QByteArray& frame = {});
    static qint64 nowMs();

    EventLog& _log;
    Options _options;
    QTcpServer* _tcp = nullptr;
    QWebSocketServer* _ws = nullptr;
    WsSocketTurns* _turns = nullptr;
    // Shared with the sockets, which give their place back when they go.
    std::shared_ptr<ConnectionGate> _gate;
    // By connection number: in connection order, and taken off in log time.
    std::map<qint64, ClientPtr> _clients;
    // The heartbeat round under way: the next number to visit, the last
    // number of the round, the clients found dead so far.
    struct HeartbeatRound {
        bool running = false;
        bool another = false; // a tick came while it ran
        qint64 next = 0;
        qint64 last = 0;
        std::vector<ClientPtr> dead;
    } _round;
    // Order events on their way: the text and the clients still to get it.
    struct Outgoing {
        QString text;
        QByteArray frame;
        std::vector<std::weak_ptr<Client>> to;
        std::size_t sent = 0;
    };
    std::deque<Outgoing> _outgoing;
    // Sockets of clients that went, still to be closed and freed.
    struct Closing {
        QPointer<QWebSocket> socket;
        QPointer<QTcpSocket> tcp;
    };
    std::deque<Closing> _closing;
    // Connections handed to the WebSocket server for their upgrade, by peer.
    QHash<quint64, QPointer<QTcpSocket>> _handedOver;
    bool _closingScheduled = false;
    // Names of the clients that went in this turn, for its one log line.
    QStringList _gone;
    qint64 _counter = 0;
    qint64 _droppedMessages = 0;
    qint64 _droppedSlow = 0;
    bool _running = false;
    quint16 _port = 0;
    static constexpr int kAcceptsPerTurn = 16;
    bool _acceptLater = false;
    // The last "missed_events" text, reused while the log has not moved.
    struct MissedAnswer {
        qint64 lastSeq = -1;
        qint64 currentSeq = -1;
        QString text;
        QByteArray frame; // the text as a frame, shared by the clients it goes to
    } _missedCache;
};
