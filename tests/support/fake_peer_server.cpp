/*
 * Runs a small HTTP/1.1 server on the event loop of the test's own thread. Each socket has a
 * Connection record that gathers bytes until processBuffer() can cut out a whole request, which is
 * recorded, announced by signal and then matched to an answer by answerFor(). The answer is
 * written at once, written late, held or replaced by a disconnect. While a connection is held its
 * further bytes only pile up, and whoever ends the hold must call processBuffer() again to serve
 * them. Slots and socket calls can remove a connection midway, so records are looked up by socket
 * instead of being kept.
 */
#include "fake_peer_server.h"

#include <algorithm>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

// A status not listed still gets a phrase, so the status line keeps its usual three parts.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

bool FakePeerServer::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Gives the first match when a header is repeated. An absent header and an empty one both give an
// empty value; hasHeader() tells them apart.
QByteArray FakePeerServer::Request::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

Json FakePeerServer::Request::json() const
{
    return json::parse(body);
}

QString FakePeerServer::Request::line() const
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

FakePeerServer::Answer FakePeerServer::Answer::json(const Json& body, int status)
{
    Answer a;
    a.status = status;
    a.headers = {{"Content-Type", "application/json"}};
    a.body = json::dump(body);
    return a;
}

FakePeerServer::Answer FakePeerServer::Answer::text(const QByteArray& body, int status,
                                                    const QByteArray& contentType)
{
    Answer a;
    a.status = status;
    a.headers = {{"Content-Type", contentType}};
    a.body = body;
    return a;
}

FakePeerServer::Answer FakePeerServer::Answer::empty(int status)
{
    Answer a;
    a.status = status;
    return a;
}

FakePeerServer::Answer FakePeerServer::Answer::stall()
{
    Answer a;
    a.kind = Kind::Stall;
    return a;
}

FakePeerServer::Answer FakePeerServer::Answer::drop()
{
    Answer a;
    a.kind = Kind::Drop;
    return a;
}

FakePeerServer::FakePeerServer(QObject* parent)
    : QObject(parent)
    , _server(new QTcpServer(this))
    , _defaultAnswer(Answer::json(Json{{"error", "not found"}}, 404))
{
    // Port 0 lets the system pick a free port, so several peers can run at once; the number is
    // known only after listen() succeeds.
    if (!_server->listen(QHostAddress::LocalHost, 0))
        qFatal("FakePeerServer: cannot listen on loopback: %s", qPrintable(_server->errorString()));
    _port = _server->serverPort();
    connect(_server, &QTcpServer::newConnection, this, &FakePeerServer::onNewConnection);
}

FakePeerServer::~FakePeerServer()
{
    close();
}

QString FakePeerServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

void FakePeerServer::enqueue(const QByteArray& method, const QString& path, Answer answer)
{
    _queues[{method, path}].push_back(std::move(answer));
}

void FakePeerServer::setRouteAnswer(const QByteArray& method, const QString& path, Answer answer)
{
    // Replaces an earlier fixed answer for the route, whereas enqueue() adds behind those already
    // waiting.
    _routeAnswers[{method, path}] = std::move(answer);
}

void FakePeerServer::clearRouteAnswer(const QByteArray& method, const QString& path)
{
    _routeAnswers.erase({method, path});
}

void FakePeerServer::setDefaultAnswer(Answer answer)
{
    _defaultAnswer = std::move(answer);
}

QList<FakePeerServer::Request> FakePeerServer::requestsTo(const QByteArray& method,
                                                          const QString& path) const
{
    QList<Request> out;
    for (const auto& r : _requests)
        if (r.method == method && r.path == path)
            out.append(r);
    return out;
}

int FakePeerServer::stalledCount() const
{
    int n = 0;
    // Entries are not removed when a client leaves, so deleted and disconnected sockets are
    // skipped here.
    for (const auto& s : _stalled)
        if (s && s->state() == QAbstractSocket::ConnectedState)
            ++n;
    return n;
}

void FakePeerServer::releaseStalled(const Answer& answer)
{
    releaseStalled([&answer](const Request&) { return answer; });
}

void FakePeerServer::releaseStalled(const std::function<Answer(const Request&)>& answer)
{
    // The list is taken out first because the loop adds to _stalled: a request may stay held, and
    // processBuffer() may stall the next one on the same connection. Those new entries wait for
    // the next release.
    auto stalled = std::move(_stalled);
    _stalled.clear();
    for (const auto& socket : stalled) {
        if (!socket)
            continue;
        auto it = _connections.find(socket.data());
        if (it == _connections.end())
            continue;
        Connection& c = *it->second;
        c.held = false;
        if (socket->state() == QAbstractSocket::ConnectedState) {
            // The answer is picked from the request saved when the hold began. Its delayMs has no
            // effect here, since only processBuffer() looks at it.
            const Answer a = answer(c.heldRequest);
            if (a.kind == Answer::Kind::Stall) {
                // Not yet: it stays held.
                c.held = true;
                _stalled.push_back(socket);
                continue;
            }
            if (a.kind == Answer::Kind::Drop) {
                // Clearing the buffer discards requests already sent behind the dropped one.
                c.buffer.clear();
                socket->disconnectFromHost();
                continue;
            }
            writeAnswer(c, a);
            // Serves requests that arrived on this connection during the hold; no new readyRead
            // would come for bytes already read.
            processBuffer(socket.data());
        }
    }
}

// Counts everything recorded since the last clearRequests(), not just new arrivals: with 2 already
// there, waiting for one more takes n = 3. The events must be run here because the server lives on
// the same thread as the waiting test.
bool FakePeerServer::waitForRequests(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (_requests.size() < n && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return _requests.size() >= n;
}

void FakePeerServer::close()
{
    _server->close();
    // The records are moved out and the sockets detached from this object before abort(), so its
    // disconnected signal cannot run the handler that erases from _connections. That handler would
    // also have deleted the socket, hence the deleteLater() here. Late answers still on a timer
    // then find no connection and do nothing.
    auto connections = std::move(_connections);
    _connections.clear();
    _stalled.clear();
    for (auto& [socket, c] : connections) {
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
        }
    }
}

void FakePeerServer::onNewConnection()
{
    // One signal may stand for several waiting clients, so all of them are taken.
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        auto c = std::make_unique<Connection>();
        c->socket = socket;
        _connections[socket] = std::move(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Destroys the Connection, so a reference to it is dead after any step that lets this
            // signal run. The socket itself is deleted later because it is still emitting.
            _connections.erase(socket);
            socket->deleteLater();
        });
    }
}

void FakePeerServer::onReadyRead(QTcpSocket* socket)
{
    auto it = _connections.find(socket);
    if (it == _connections.end())
        return;
    // Read even while the connection is held; processBuffer() then returns at once and the bytes
    // wait for the release.
    it->second->buffer += socket->readAll();
    processBuffer(socket);
}

void FakePeerServer::processBuffer(QTcpSocket* socket)
{
    // One request at a time per connection; a held request blocks the rest.
    // The connection may go away inside any step (a slot of requestReceived,
    // a synchronous disconnect), so it is looked up again each round.
    for (;;) {
        auto it = _connections.find(socket);
        if (it == _connections.end())
            return;
        Connection& c = *it->second;
        if (c.held || !c.socket || c.socket->state() != QAbstractSocket::ConnectedState)
            return;
        // Nothing leaves the buffer until the request is whole, so a body that comes in pieces has
        // its head parsed again on each arrival.
        const qsizetype headEnd = c.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = c.buffer.left(headEnd).split('\n');
        // Splitting at the line feed leaves a carriage return that trimmed() removes. value()
        // gives an empty string for a missing part, so a short request line does not read out of
        // range.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request r;
        r.method = requestLine.value(0);
        r.target = requestLine.value(1);
        const QByteArray version = requestLine.value(2);
        qint64 contentLength = 0;
        bool chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            r.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
            if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0
                && value.toLower().contains("chunked"))
                chunked = true;
        }
        const qsizetype bodyStart = headEnd + 4;
        // The client may hold its body back until it sees this interim reply. The flag stops it
        // from being sent again when the head is parsed a second time.
        if (!c.continued && r.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
            c.continued = true;
            c.socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (chunked) {
            // Chunks up to the last (empty) one and its blank line.
            QByteArray body;
            qsizetype at = bodyStart;
            bool whole = false;
            for (;;) {
                const qsizetype lineEnd = c.buffer.indexOf("\r\n", at);
                if (lineEnd < 0)
                    break;
                bool ok = false;
                // The size is hexadecimal and anything after a semicolon is ignored: "1a;x" means
                // 26 bytes.
                const qint64 size = c.buffer.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok)
                    break;
                if (size == 0) {
                    const qsizetype end = c.buffer.indexOf("\r\n", lineEnd + 2);
                    if (end < 0)
                        break;
                    at = end + 2;
                    whole = true;
                    break;
                }
                // The chunk counts only once its data and closing line break are both there. For
                // "4\r\nabcd\r\n0\r\n\r\n", counted from the body's start, lineEnd is 1 and 9
                // bytes are needed; `at` moves to 9, the zero chunk ends the body, and `at`
                // finishes at 14.
                if (c.buffer.size() < lineEnd + 2 + size + 2)
                    break;
                body += c.buffer.mid(lineEnd + 2, size);
                at = lineEnd + 2 + size + 2;
            }
            if (!whole)
                return; // the body is still arriving
            r.body = body;
            c.buffer.remove(0, at);
        } else {
            // Without a Content-Length header the length is 0, so a plain GET is complete as soon
            // as its head is.
            if (c.buffer.size() - bodyStart < contentLength)
                return; // the body is still arriving
            r.body = c.buffer.mid(bodyStart, contentLength);
            // Bytes beyond this request stay in the buffer and are the next one, taken up by the
            // next round of the loop.
            c.buffer.remove(0, bodyStart + contentLength);
        }
        c.continued = false;

        // The made-up host turns the target into a full URL that QUrl can split: "/a%20b?x=1"
        // gives path "/a b" and query x=1. Routes are matched on that decoded path.
        const QUrl url = QUrl::fromEncoded("http://peer" + r.target);
        r.path = url.path(QUrl::FullyDecoded);
        r.query = QUrlQuery(url);
        // Any version other than HTTP/1.1, a missing one included, closes the connection after its
        // answer.
        c.closeAfterAnswer = version != "HTTP/1.1"
            || r.header("connection").compare("close", Qt::CaseInsensitive) == 0;

        _requests.append(r);
        // The answer is chosen after this signal, so a slot can still set one for this very
        // request. A slot may also close the server, and the map is checked first because `c` is
        // no longer valid once its entry is gone.
        Q_EMIT requestReceived(r);
        if (!_connections.count(socket) || !c.socket)
            return;

        Answer answer = answerFor(r);
        switch (answer.kind) {
        case Answer::Kind::Reply:
            if (answer.delayMs > 0) {
                // Holding the connection keeps later requests from being answered first. The
                // socket is not put in _stalled, so releaseStalled() and stalledCount() do not see
                // it.
                c.held = true;
                writeLate(socket, answer);
                return;
            }
            writeAnswer(c, answer);
            break;
        case Answer::Kind::Stall:
            c.held = true;
            c.heldRequest = r;
            _stalled.push_back(c.socket);
            return;
        case Answer::Kind::Drop:
            c.buffer.clear();
            c.socket->disconnectFromHost();
            return;
        }
    }
}

FakePeerServer::Answer FakePeerServer::answerFor(const Request& r)
{
    // An answer from the responder leaves the route's queue untouched.
    if (_responder) {
        if (std::optional<Answer> computed = _responder(r))
            return *computed;
    }
    const RouteKey key{r.method, r.path};
    // With A and B enqueued and F fixed, four requests get A, B, F and F. A used-up queue stays in
    // the map, so it is also tested for being empty.
    if (auto q = _queues.find(key); q != _queues.end() && !q->second.empty()) {
        Answer a = std::move(q->second.front());
        q->second.pop_front();
        return a;
    }
    if (auto f = _routeAnswers.find(key); f != _routeAnswers.end())
        return f->second;
    return _defaultAnswer;
}

void FakePeerServer::writeLate(QTcpSocket* socket, const Answer& answer)
{
    // The socket may be deleted or the server closed before the timer fires; the guarded pointer
    // covers the first and the map lookup the second.
    QTimer::singleShot(answer.delayMs, this, [this, held = QPointer<QTcpSocket>(socket), answer] {
        if (!held)
            return;
        auto it = _connections.find(held.data());
        if (it == _connections.end())
            return;
        Connection& c = *it->second;
        c.held = false;
        if (held->state() != QAbstractSocket::ConnectedState)
            return;
        writeAnswer(c, answer);
        processBuffer(held.data());
    });
}

void FakePeerServer::writeAnswer(Connection& c, const Answer& answer)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status)
        + "\r\n";
    for (const auto& h : answer.headers)
        out += h.first + ": " + h.second + "\r\n";
    // Added for every answer from the full body size, so an answer's own headers should not carry
    // a Content-Length.
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    if (c.closeAfterAnswer)
        out += "Connection: close\r\n";
    // With a 10-byte body and cutAfter 4, the head announces 10 bytes, 4 follow and the connection
    // closes. A negative value sends the head alone. Returning here also skips the `written`
    // callback.
    if (answer.cutAfter) {
        out += "\r\n" + answer.body.left(std::max(0, *answer.cutAfter));
        c.socket->write(out);
        c.socket->disconnectFromHost();
        return;
    }
    out += "\r\n" + answer.body;
    c.socket->write(out);
    // disconnectFromHost() lets the pending bytes go out before it closes, so the reply is not cut
    // short.
    if (c.closeAfterAnswer)
        c.socket->disconnectFromHost();
    // Runs last, when the reply has been handed to the socket; that does not mean the client has
    // read it.
    if (answer.written)
        answer.written();
}
