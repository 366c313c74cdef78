/*
 * Serves scripted HTTP answers over raw sockets, driven by the event loop of the thread that owns
 * it. Bytes of a connection gather in a property of its socket until the header block is complete;
 * the request is then recorded and one plan decides the answer. Streams left open are kept in
 * _streams, where push() and endStreams() reach them later. A connection gets one answer, so a
 * client must reconnect to use the next plan.
 */
#include "fake_sse_streamer.h"

#include <QTimer>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

// Header names match in any letter case. With duplicates the first one wins, and a missing header
// gives an empty array, the same as an empty value.
QByteArray FakeSseStreamer::Request::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QString FakeSseStreamer::Request::query(const QString& key) const
{
    // The target is parsed as a relative URL and the value is percent-decoded:
    // "/events?after=a%2Fb" gives "a/b" for "after".
    return QUrlQuery(QUrl(QString::fromLatin1(target)).query()).queryItemValue(key, QUrl::FullyDecoded);
}

FakeSseStreamer::Plan FakeSseStreamer::Plan::stream(QList<QByteArray> pieces, bool keepOpen)
{
    Plan p;
    p.pieces = std::move(pieces);
    p.keepOpen = keepOpen;
    return p;
}

FakeSseStreamer::Plan FakeSseStreamer::Plan::answer(int status, QByteArray body, QByteArray contentType)
{
    Plan p;
    p.kind = Kind::Status;
    p.status = status;
    p.contentType = std::move(contentType);
    // The body travels as the single piece; an empty one leaves the list empty, which the Status
    // branch reads as no body.
    if (!body.isEmpty())
        p.pieces = {std::move(body)};
    return p;
}

FakeSseStreamer::Plan FakeSseStreamer::Plan::drop()
{
    Plan p;
    p.kind = Kind::Drop;
    return p;
}

FakeSseStreamer::FakeSseStreamer(QObject* parent) : QObject(parent), _server(new QTcpServer(this))
{
    if (!_server->listen(QHostAddress::LocalHost, 0))
        qFatal("FakeSseStreamer: cannot listen on loopback");
    _port = _server->serverPort();
    connect(_server, &QTcpServer::newConnection, this, &FakeSseStreamer::onNewConnection);
}

FakeSseStreamer::~FakeSseStreamer()
{
    // The entries are QPointers, so a socket already deleted after its disconnection reads as null
    // and is skipped.
    for (const auto& s : _streams)
        if (s)
            s->abort();
}

QString FakeSseStreamer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path);
}

QString FakeSseStreamer::deadUrl()
{
    // Binding to port 0 makes the system name a free port, which is given up again before the
    // address is returned.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/events").arg(port);
}

void FakeSseStreamer::onNewConnection()
{
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        socket->setParent(this);
        socket->setProperty("buffer", QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeSseStreamer::onReadyRead(QTcpSocket* socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    // An incomplete header block waits for more bytes. Once a request is answered, whatever else
    // arrives is only stored, so it cannot use up a second plan.
    if (end < 0 || socket->property("answered").toBool()) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("answered", true);
    Request request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    _requests.append(request);

    // The path's own queue comes first, then the common queue, then the default. Queued plans are
    // used once; the default is copied and serves any number of requests. For "/events?x=1" the
    // queue looked up is "/events".
    Plan plan = _default;
    const QString path = QString::fromLatin1(request.target).section(QLatin1Char('?'), 0, 0);
    auto forPath = _pathPlans.find(path);
    if (forPath != _pathPlans.end() && !forPath->second.empty()) {
        plan = std::move(forPath->second.front());
        forPath->second.pop_front();
    } else if (!_plans.empty()) {
        plan = std::move(_plans.front());
        _plans.pop_front();
    }
    switch (plan.kind) {
    case Plan::Kind::Drop:
        socket->abort();
        return;
    case Plan::Kind::Status: {
        const QByteArray body = plan.pieces.isEmpty() ? QByteArray() : plan.pieces.front();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(plan.status) + " Status\r\n";
        // HTTP gives 204 and 205 answers no content, so the type and length headers are left out
        // for them.
        if (plan.status != 204 && plan.status != 205)
            head += "Content-Type: " + plan.contentType + "\r\nContent-Length: " + QByteArray::number(body.size())
                + "\r\n";
        head += "Connection: close\r\n\r\n";
        auto answer = [socket, whole = head + body] {
            socket->write(whole);
            socket->flush();
            socket->disconnectFromHost();
        };
        // The socket is the timer's context: if the client leaves and the socket is deleted during
        // the delay, the answer is never run on a dead pointer.
        if (plan.delayMs > 0)
            QTimer::singleShot(plan.delayMs, socket, answer);
        else
            answer();
        return;
    }
    case Plan::Kind::Stream:
        // No Content-Length is sent, so the client takes the body as lasting until the connection
        // closes.
        socket->write("HTTP/1.1 " + QByteArray::number(plan.status) + " OK\r\nContent-Type: " + plan.contentType
                      + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
        socket->flush();
        for (const QByteArray& piece : plan.pieces) {
            socket->write(piece);
            socket->flush();
        }
        // A stream that ends at once never enters _streams; disconnectFromHost() still sends what
        // is waiting to be written before it closes.
        if (plan.keepOpen)
            _streams.append(socket);
        else
            socket->disconnectFromHost();
        return;
    }
}

void FakeSseStreamer::push(const QByteArray& piece)
{
    for (const auto& s : _streams)
        if (s && s->state() == QAbstractSocket::ConnectedState) {
            s->write(piece);
            s->flush();
        }
}

void FakeSseStreamer::endStreams()
{
    // The list is taken over first, so openStreams() gives 0 from here on, even while the sockets
    // are still closing.
    const auto streams = std::move(_streams);
    _streams.clear();
    for (const auto& s : streams)
        if (s)
            s->disconnectFromHost();
}

int FakeSseStreamer::openStreams() const
{
    int n = 0;
    for (const auto& s : _streams)
        if (s && s->state() == QAbstractSocket::ConnectedState)
            ++n;
    return n;
}

// Counts the requests since construction, not new ones: with two already recorded, waiting for 2
// returns true at once. It must run on the streamer's own thread, whose events it processes to let
// the requests in.
bool FakeSseStreamer::waitForRequests(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (_requests.size() < n && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return _requests.size() >= n;
}
