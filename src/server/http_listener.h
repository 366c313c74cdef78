#pragma once
// The socket end of the local server: a QAbstractHttpServer that copies
// each request into an HttpRequest, hands it to its handler (the request
// pipeline) without waiting, and writes the answer later through the moved
// responder. An answer whose client went away meanwhile is dropped.

#include "server/http_types.h"

#include <QAbstractHttpServer>
#include <QHostAddress>

#include <qcoro/qcorotask.h>

#include <functional>

class QTcpServer;

class HttpListener : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<HttpAnswer>(RequestPtr)>;

    explicit HttpListener(Handler handler, QObject* parent = nullptr);

    // What a failed bind left: the operating system's error code and text.
    struct BindError {
        int code = -1;     // errno-like code, -1 when unknown
        QString message;
    };
    // Listens on `address` at `port`; none on success. The listening socket
    // stays open for the listener's life.
    std::optional<BindError> listenOn(const QHostAddress& address, quint16 port);
    quint16 port() const { return _port; }

    // Counts answers written and dropped (clients that went away).
    qint64 droppedAnswers() const { return _dropped; }

    // Copies what the pipeline needs out of a Qt request.
    static HttpRequest copyRequest(const QHttpServerRequest& request);
    // Writes status line, headers and body. Answers that name no content
    // type and have a body get the default text type.
    static void writeAnswer(QHttpServerResponder& responder, const HttpAnswer& answer);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    QCoro::Task<> answer(RequestPtr request, QHttpServerResponder responder, QPointer<QTcpSocket> socket);

    Handler _handler;
    quint16 _port = 0;
    qint64 _dropped = 0;
};
