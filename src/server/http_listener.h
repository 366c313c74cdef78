#pragma once
// The socket end of the local server: reads HTTP/1.1 requests off each
// connection, copies each into an HttpRequest, hands it to its handler (the
// request pipeline) without waiting, and writes the answer later. An answer
// whose client went away meanwhile is dropped.
//
// It reads requests itself, so that the limits hold before anything is kept
// in memory:
//  - a body larger than `maxBodyBytes` (Content-Length, or chunks adding up
//    past it) is answered 413 and the connection closed, without reading it;
//  - a request whose Content-Length headers disagree, or that names both a
//    length and a transfer coding, is answered 400 and the connection closed;
//  - a head larger than `maxHeadBytes` is answered 431 and the connection
//    closed; head lines may end in CRLF or in a bare LF;
//  - a head not complete `headTimeoutMs` after its first byte, or a body not
//    complete in its time (`bodyGraceMs` plus its length at
//    `minBodyBytesPerSecond`), is answered 408 and the connection closed,
//    however many bytes keep trickling in;
//  - a connection with no request under way for `idleTimeoutMs` is closed;
//  - a connection past the bound of its remote address or of the port is
//    closed at once; bodies that take more than their address's (or the
//    port's) share of memory while being received are answered 503. A body
//    counts with the bytes of it that have come, not with the length its
//    head announces;
//  - a share of the port's connections and of its body memory is kept for
//    known devices (addresses that showed a right PIN), so that addresses
//    that never did cannot lock the terminals out;
//  - a connection whose request carried a PIN its address showed right is
//    that device's own. When a known device's address is at its bound, a
//    new connection from it takes the place of the one of that address that
//    carried no such PIN and is the longest open with no request under
//    way: connections that never show a right PIN (silent ones, say, from
//    another program on the terminal's address) cannot take the terminal's
//    share, and the device's own connections are never closed for them;
//  - a client that does not read its answers gets no further request read
//    until it has taken them; while a request of a connection is answered
//    or its answers wait, nothing more is read of it (the kernel's receive
//    window holds the client back), and otherwise no more than one
//    read-ahead (`readAheadBytes`) beyond the request being received;
//  - the connections keep no buffers beside their own: bytes come off the kernel
//    into the connection's buffer as the parser needs them, and answers go
//    to the kernel as it takes them, what it does not take yet waiting as
//    the answers' own texts (never copied); a connection at rest holds
//    nothing;
//  - each socket's send and receive buffers in the kernel are
//    `kernelSendBytes` and `kernelReceiveBytes`, so what the kernel holds
//    for a client that does not read, or sends without end, stays small;
//  - a turn of the event loop reads the requests of a few connections only
//    (those of known devices first), and closes a few of those that end;
//    the others wait for later turns, so thousands of connections that are
//    ready (or gone) at once do not hold the loop;
//  - a client that is taking its answer is never cut off while it reads:
//    the idle time and a closing connection's grace count from the last
//    bytes it took (the kernel taking more of its answers, and the kernel's
//    own queue for the client). One that takes nothing for that long is cut off with
//    a reset, so the kernel drops what it still held for it.
// Requests on one connection are answered one after the other, in order;
// each turn of the event loop reads at most one request per connection.

#include "server/http_types.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHttpServerResponder;
class QTcpServer;
class QTcpSocket;

// How many connections one port of the local server keeps open: a bound per
// remote address, so that one client cannot take the connections every
// terminal needs, and a bound in total that stays below the process's
// descriptor limit, so that the till always has descriptors left for its
// own files and never fails to accept (a failing accept wakes the loop at
// once again and again).
//
// The process's descriptor limit is raised to what the system allows when
// the server starts (`raiseDescriptorLimit`); each of the two ports then
// takes a share of it (`connectionBudget`).
class ConnectionGate {
public:
    // Whether an address belongs to a known device (one that showed a right PIN).
    using KnownDevice = std::function<bool(const QHostAddress&)>;

    // `total` 0: connectionBudget(). A quarter of the total is kept for
    // known devices.
    ConnectionGate(int perAddress, int total);

    // Counts a new connection from `address`; false (and nothing counted)
    // when that address or the port is at its bound, or when only the share
    // kept for known devices is left and the address is none of them.
    bool admit(const QHostAddress& address);
    void setKnownDevice(KnownDevice known) { _known = std::move(known); }
    // The share of the total that only known devices may take.
    int kept() const { return _kept; }
    // The end of a connection that admit counted.
    void release(const QHostAddress& address);

    int open() const { return _open; }
    int openFrom(const QHostAddress& address) const { return _perAddressOpen.value(keyOf(address)); }
    int total() const { return _total; }
    int perAddress() const { return _perAddress; }

    // One key per client: an IPv4 client reached over IPv6 counts as its
    // IPv4 address.
    static QString keyOf(const QHostAddress& address);

private:
    int _perAddress;
    int _total;
    int _kept;
    int _open = 0;
    KnownDevice _known;
    QHash<QString, int> _perAddressOpen;
};

// Raises the soft limit of open descriptors up to the hard limit (at most
// `ceiling`); returns the soft limit in force afterwards.
long raiseDescriptorLimit(long ceiling = 65536);
// The connections one port may keep open: a share of the descriptor limit
// that leaves room for the other port and the till's own files.
int connectionBudget();

class HttpListener : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<HttpAnswer>(RequestPtr)>;

    using Limits = HttpLimits;

    explicit HttpListener(Handler handler, QObject* parent = nullptr) : HttpListener(std::move(handler), Limits{}, parent) {}
    HttpListener(Handler handler, Limits limits, QObject* parent = nullptr);
    ~HttpListener() override;

    // What a failed bind left: the operating system's error code and text.
    struct BindError {
        int code = -1;     // errno-like code, -1 when unknown
        QString message;
    };
    // Listens on `address` at `port`; none on success. The listening socket
    // stays open for the listener's life.
    std::optional<BindError> listenOn(const QHostAddress& address, quint16 port);
    // Tells the addresses of known devices, for the shares kept for them.
    void setKnownDevice(ConnectionGate::KnownDevice known);
    // Whether a request's "pin" is one its address showed right: marks the
    // connection as the known device's own.
    using ShowsRightPin = std::function<bool(const QHostAddress&, const QString& pin)>;
    void setShowsRightPin(ShowsRightPin shows) { _showsRightPin = std::move(shows); }
    quint16 port() const { return _port; }

    // Answers that were not written because their client went away.
    qint64 droppedAnswers() const { return _dropped; }
    // Connections open now.
    qsizetype connectionCount() const { return qsizetype(_connections.size()); }
    // Bytes of requests received and not yet taken, of all connections
    // (held in the till's memory; what waits in the kernel is not counted).
    qint64 heldRequestBytes() const;
    // Bytes of answers the kernel has not taken yet, of all connections.
    qint64 heldAnswerBytes() const;
    // The most requests one turn of the event loop takes, of all connections.
    static constexpr int kRequestsPerTurn = 32;
    // Connections closed at once because their address or the port was full.
    qint64 refusedConnections() const { return _refusedConnections; }
    // The longest queue of connections not yet accepted the system lets a
    // port keep (its listen backlog); each port listens with it, so a wave
    // of connections from strangers does not hold a known device's out.
    static int systemListenBacklog();

    // Writes an answer through Qt's responder (the event channel's plain
    // HTTP answer). Answers that name no content type and have a body get
    // the default text type.
    static void writeAnswer(QHttpServerResponder& responder, const HttpAnswer& answer);
    // The bytes of an answer on the wire: status line, headers and body.
    static QByteArray answerBytes(const HttpAnswer& answer, bool closeAfter, bool withBody = true);
    // Shuts the sending half of a connection (the client reads the end of
    // what was sent) while its receiving half stays open.
    static void endSending(QTcpSocket* socket);
    // Closes a connection at once with a reset, dropping what the kernel
    // still holds unsent for it (a client that takes nothing).
    static void resetConnection(QTcpSocket* socket);
    // Bytes the kernel holds for a socket that its peer has not taken (sent
    // and not acknowledged, or not sent yet); 0 where that cannot be known.
    static qint64 unsentInKernel(QTcpSocket* socket);

private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    void onNewConnection();
    void onReadable(const ConnectionPtr& c);
    // Asks for the connection's requests to be read in a coming turn.
    void wantRead(const ConnectionPtr& c);
    void readTurn();
    // Closes the connection in a coming turn: thousands that end at once
    // (their clients gone, or their time up) end a slice a turn.
    void dropSoon(const ConnectionPtr& c);
    void dropTurn();
    // Queues bytes of an answer and hands the kernel what it takes.
    void send(const ConnectionPtr& c, QByteArray bytes);
    void flush(const ConnectionPtr& c);
    // The client took some of its answers.
    void onTaken(const ConnectionPtr& c);
    void readRequests(const ConnectionPtr& c);
    // Reads what the socket holds (one read-ahead at most) into the buffer;
    // false when it holds nothing.
    bool pullBytes(const ConnectionPtr& c);
    // Parses one request off the front of the buffer; false when more bytes
    // are needed or the connection was refused and is closing.
    bool takeRequest(const ConnectionPtr& c);
    void refuse(const ConnectionPtr& c, int status, const QString& text);
    void closeConnection(const ConnectionPtr& c);
    void dropConnection(const ConnectionPtr& c);
    // Arms the connection's one timer for what it waits on now.
    void startTimer(const ConnectionPtr& c, qint64 ms);
    void armIdle(const ConnectionPtr& c);
    // Bytes of its answers its client has not taken: in Qt's buffer and in
    // the kernel's.
    static qint64 unsentOf(const Connection& c);
    void armDeadline(const ConnectionPtr& c, qint64 ms);
    void onTimeout(const ConnectionPtr& c);
    void releaseBody(const ConnectionPtr& c);
    QCoro::Task<> answer(ConnectionPtr c, RequestPtr request, bool closeAfter, bool head);

    Handler _handler;
    Limits _limits;
    QTcpServer* _server = nullptr;
    quint16 _port = 0;
    qint64 _dropped = 0;
    qint64 _refusedConnections = 0;
    qint64 _lastRefusalLogMs = -1;
    // By their own address: a connection that ends is found at once among
    // thousands.
    QHash<const Connection*, ConnectionPtr> _connections;
    std::unique_ptr<ConnectionGate> _gate;
    bool isKnown(const QHostAddress& address) const;
    // Counts the body bytes of `c` that came; false (refused) past a budget.
    bool countBody(const ConnectionPtr& c, qint64 arrived);

    ConnectionGate::KnownDevice _known;
    ShowsRightPin _showsRightPin;
    // A known device's address at its bound: closes the connection of that
    // address that showed no right PIN and is the longest open with no
    // request under way; false when it has none.
    bool makeRoomFor(const QHostAddress& address);
    quint64 _accepted = 0;
    static constexpr int kAcceptsPerTurn = 16;
    bool _acceptLater = false;
    // Descriptors accepted and not yet looked at.
    std::deque<qintptr> _incoming;
    // Connections whose requests wait to be read, known devices' first.
    std::deque<std::weak_ptr<Connection>> _readyKnown;
    std::deque<std::weak_ptr<Connection>> _ready;
    bool _turnAsked = false;
    std::deque<ConnectionPtr> _dropping;
    bool _dropTurnAsked = false;
    static constexpr int kDropsPerTurn = 64;
    // Body bytes that came of requests being received.
    qint64 _pendingBodyBytes = 0;
    QHash<QString, qint64> _pendingBodyBytesOf;
};
