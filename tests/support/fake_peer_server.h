#pragma once
// A scriptable HTTP peer on a free loopback port. It stands in for every
// service the till talks to over HTTP (fiscal modules, the cloud, the payment
// service, a main till for terminals, the chat-bot API): the client under
// test talks to it over a real socket.
//
// Answers for a route (method + path) come, in this order, from the route's
// queue (each used once), from the route's fixed answer (error injection),
// and from the server's default answer. An answer may be held back until the
// test releases it (for time-out tests) or may close the connection without
// any answer. Every request is recorded with its method, target, path,
// query, headers and body.
//
// A dropped connection makes Qt's client resend the request, so a route that
// should keep failing that way gets a fixed answer rather than a queued one.
//
// A responder, when set, is asked first and may compute an answer from the
// request (peers whose answers echo the request, like a print spooler's).
// Chunked request bodies are read whole; "Expect: 100-continue" is answered.

#include "core/utils/json.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrlQuery>

#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

class FakePeerServer : public QObject {
    Q_OBJECT
public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Request {
        QByteArray method; // "GET", "POST", ...
        QByteArray target; // the request target exactly as sent: "/api/v2/x?a=1"
        QString path;      // the target's path, percent-decoded
        QUrlQuery query;
        QList<Header> headers; // in the order sent, names as sent
        QByteArray body;

        // Header lookups ignore the case of the name.
        bool hasHeader(const QByteArray& name) const;
        QByteArray header(const QByteArray& name) const;
        // The body read as JSON; throws JsonReadError when it is not JSON.
        Json json() const;
        // "POST /api/v2/orders"
        QString line() const;
    };

    struct Answer {
        enum class Kind { Reply, Stall, Drop };
        Kind kind = Kind::Reply;
        int status = 200;
        QList<Header> headers;
        QByteArray body;
        // A reply written this many milliseconds late (the connection waits).
        int delayMs = 0;
        // When set, the head announces the whole body but only this many
        // bytes of it are written before the connection is closed (a
        // transfer cut off half-way).
        std::optional<int> cutAfter;
        // Called once the reply is written (never when the client left
        // before).
        std::function<void()> written;

        // A JSON body with Content-Type application/json.
        static Answer json(const Json& body, int status = 200);
        // A text body with the given content type.
        static Answer text(const QByteArray& body, int status = 200,
                           const QByteArray& contentType = "text/plain; charset=utf-8");
        // A status without body.
        static Answer empty(int status);
        // No answer until releaseStalled().
        static Answer stall();
        // The connection is closed without an answer.
        static Answer drop();
    };

    explicit FakePeerServer(QObject* parent = nullptr);
    ~FakePeerServer() override;

    // Listens on 127.0.0.1 at a free port; fails the process when it cannot.
    quint16 port() const { return _port; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // Next answer for the route; several queue up and are used in order.
    void enqueue(const QByteArray& method, const QString& path, Answer answer);
    // Answer for the route whenever its queue is empty.
    void setRouteAnswer(const QByteArray& method, const QString& path, Answer answer);
    void clearRouteAnswer(const QByteArray& method, const QString& path);
    // Answer of every request that no route answers; 404 {"error":"not found"}
    // at first.
    void setDefaultAnswer(Answer answer);
    // Asked before the routes; none lets the routes answer.
    using Responder = std::function<std::optional<Answer>(const Request&)>;
    void setResponder(Responder responder) { _responder = std::move(responder); }

    const QList<Request>& requests() const { return _requests; }
    QList<Request> requestsTo(const QByteArray& method, const QString& path) const;
    void clearRequests() { _requests.clear(); }

    // Requests held by a stall answer whose client is still connected.
    int stalledCount() const;
    // Answers every held request with `answer`, oldest first.
    void releaseStalled(const Answer& answer = Answer::empty(200));
    // Answers every held request with what `answer` gives for it, oldest
    // first; a request it answers with stall() stays held.
    void releaseStalled(const std::function<Answer(const Request&)>& answer);

    // Spins the event loop until `n` requests are recorded or the time is up.
    bool waitForRequests(int n, int timeoutMs = 5000);

    // Stops listening and closes every connection (a peer switched off).
    void close();

Q_SIGNALS:
    // Emitted for each request after it is recorded, before it is answered.
    void requestReceived(const FakePeerServer::Request& request);

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
        bool held = false; // a stalled request waits on this connection
        Request heldRequest;
        bool closeAfterAnswer = false;
        bool continued = false; // "100 Continue" sent for the request arriving
    };
    using RouteKey = std::pair<QByteArray, QString>;

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void processBuffer(QTcpSocket* socket);
    Answer answerFor(const Request& request);
    void writeAnswer(Connection& connection, const Answer& answer);
    void writeLate(QTcpSocket* socket, const Answer& answer);

    QTcpServer* _server = nullptr;
    quint16 _port = 0;
    std::map<QTcpSocket*, std::unique_ptr<Connection>> _connections;
    std::vector<QPointer<QTcpSocket>> _stalled;
    std::map<RouteKey, std::deque<Answer>> _queues;
    std::map<RouteKey, Answer> _routeAnswers;
    Answer _defaultAnswer;
    Responder _responder;
    QList<Request> _requests;
};
