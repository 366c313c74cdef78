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
//  - a head larger than 64 KiB is answered 431 and the connection closed;
//  - a connection on which nothing arrives for `idleTimeoutMs` while no
//    request of it is being answered is closed.
// Requests on one connection are answered one after the other, in order.

#include "server/http_types.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHttpServerResponder;
class QTcpServer;
class QTcpSocket;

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
    quint16 port() const { return _port; }

    // Answers that were not written because their client went away.
    qint64 droppedAnswers() const { return _dropped; }
    // Connections open now.
    qsizetype connectionCount() const { return qsizetype(_connections.size()); }

    // Writes an answer through Qt's responder (the event channel's plain
    // HTTP answer). Answers that name no content type and have a body get
    // the default text type.
    static void writeAnswer(QHttpServerResponder& responder, const HttpAnswer& answer);
    // The bytes of an answer on the wire: status line, headers and body.
    static QByteArray answerBytes(const HttpAnswer& answer, bool closeAfter, bool withBody = true);

private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    void onNewConnection();
    void onReadable(const ConnectionPtr& c);
    void readRequests(const ConnectionPtr& c);
    // Parses one request off the front of the buffer; false when more bytes
    // are needed or the connection was refused and is closing.
    bool takeRequest(const ConnectionPtr& c);
    void refuse(const ConnectionPtr& c, int status, const QString& text);
    void closeConnection(const ConnectionPtr& c);
    void restartIdleTimer(const ConnectionPtr& c);
    QCoro::Task<> answer(ConnectionPtr c, RequestPtr request, bool closeAfter, bool head);

    Handler _handler;
    Limits _limits;
    QTcpServer* _server = nullptr;
    quint16 _port = 0;
    qint64 _dropped = 0;
    std::vector<ConnectionPtr> _connections;
};
