/*
 * Sends one HTTP request over a socket of its own and parses the raw answer by hand. send
 * connects, writes and reads in turn, waiting in socketEvent with a limit for each stage, and
 * gives all bytes gathered so far to parseAnswer until that finds a whole answer. When the receive
 * limit passes, it can hand the open socket and those bytes to hearLate, which reads on and passes
 * the answer to the caller's callback.
 */
#include "core/network/one_shot_http.h"

#include "core/utils/async.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <qcoro/qcorosignal.h>

namespace {

// Waits until the socket connects, reads, writes, closes or fails, or
// `timeout` passes; false when nothing happened in time.
QCoro::Task<bool> socketEvent(QTcpSocket& socket, std::chrono::milliseconds timeout)
{
    // One timer serves as both time limit and wake-up. A socket signal restarts it with 0, so the
    // coroutine resumes from the event loop and not inside the socket's signal, where aborting or
    // deleting the socket would be dangerous. Several signals in a row give one wake-up.
    QTimer relay;
    relay.setSingleShot(true);
    bool happened = false;
    const auto wake = [&relay, &happened] {
        happened = true;
        relay.start(0);
    };
    // The relay is the context of these connections, so they end with it and no lambda runs on the
    // locals of a finished call. Signals sent before this point are missed, which is why callers
    // check the socket's state and buffer before waiting.
    QObject::connect(&socket, &QTcpSocket::connected, &relay, wake);
    QObject::connect(&socket, &QTcpSocket::readyRead, &relay, wake);
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &relay, wake);
    QObject::connect(&socket, &QTcpSocket::disconnected, &relay, wake);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &relay, wake);
    relay.start(timeout);
    co_await qCoro(&relay, &QTimer::timeout);
    co_return happened;
}

// The body of a chunked answer once its last chunk came, else none.
std::optional<QByteArray> dechunked(const QByteArray& raw)
{
    // "4\r\nWiki\r\n0\r\n\r\n" gives size 4 with data from 3 to 6; the next size line starts at 9,
    // reads 0 and ends the body as "Wiki".
    QByteArray out;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = raw.indexOf("\r\n", at);
        if (lineEnd < 0)
            return std::nullopt;
        bool ok = false;
        // Sizes are hexadecimal and may have an extension after ";": "1A;x=y" is 26 bytes.
        const qint64 size = raw.mid(at, lineEnd - at).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return std::nullopt;
        at = lineEnd + 2;
        if (size == 0)
            return out;
        // The 2 is the line break that closes a chunk; a chunk counts only when that has arrived
        // too.
        if (raw.size() < at + size + 2)
            return std::nullopt;
        out += raw.mid(at, size);
        at += size + 2;
    }
}

// The rest of an answer that did not come in time, on the connection its
// request left open: handed to `late` once whole, within `bound`. A
// connection that closes first, or a bound that passes, ends it silently.
QCoro::Task<> hearLate(std::unique_ptr<QTcpSocket> socket, QByteArray data, QString address,
                       std::chrono::milliseconds bound, PeerHttp::LateAnswer late)
{
    // Bounds the whole wait, however many pieces arrive, whereas the receive limit in send starts
    // again with each socket event.
    const QDeadlineTimer deadline(bound);
    for (;;) {
        data += socket->readAll();
        // Checked after reading, so bytes that came along with the close are still parsed.
        const bool closed = socket->state() != QAbstractSocket::ConnectedState;
        if (std::optional<PeerHttpReply> answer = OneShotHttp::parseAnswer(data, closed)) {
            socket->abort();
            if (!answer->ok())
                answer->errorMessage = QStringLiteral("Error transferring %1 - server replied: HTTP %2")
                                           .arg(address)
                                           .arg(answer->status);
            qInfo().noquote() << "HTTP: a late answer came from " + address;
            late(std::move(*answer));
            co_return;
        }
        if (closed || deadline.hasExpired()) {
            socket->abort();
            co_return;
        }
        if (socket->bytesAvailable() > 0)
            continue;
        // The result isn't needed, since the next pass checks the deadline itself.
        co_await socketEvent(*socket, std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    }
}

} // namespace

// None means "not whole yet", not an error. No state is kept between calls: the caller passes
// everything received from the first byte on, and closed must tell whether more can come.
std::optional<PeerHttpReply> OneShotHttp::parseAnswer(const QByteArray& data, bool closed)
{
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    PeerHttpReply reply;
    // "HTTP/1.1 200 OK" gives 200. A status that can't be read becomes 0 and is marked as a bad
    // response below.
    reply.status = statusLine.size() >= 2 ? statusLine[1].toInt() : 0;
    std::optional<qint64> length;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        // Header names are compared in lower case because HTTP ignores their case. Of a repeated
        // header the last one counts.
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length")
            length = value.toLongLong();
        else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
            chunked = true;
        else if (name == "content-type")
            reply.contentType = QString::fromLatin1(value);
    }
    const QByteArray raw = data.mid(headEnd + 4);
    // Chunked coding outranks a length. With a length, bytes beyond it are dropped; with neither,
    // only the close marks the end of the body. A chunked or measured body cut short by a close
    // stays none, which send reports as a connection error.
    if (chunked) {
        std::optional<QByteArray> body = dechunked(raw);
        if (!body)
            return std::nullopt;
        reply.body = *body;
    } else if (length) {
        if (raw.size() < *length)
            return std::nullopt;
        reply.body = raw.left(*length);
    } else {
        if (!closed)
            return std::nullopt;
        reply.body = raw;
    }
    // The status and body are kept, so the caller can still read what a failed answer said.
    if (reply.status < 200 || reply.status > 299)
        reply.failure = PeerHttpReply::Failure::badResponse;
    return reply;
}

QCoro::Task<PeerHttpReply> OneShotHttp::send(QByteArray method, QUrl url, std::optional<QByteArray> body,
                                             QList<QPair<QByteArray, QByteArray>> headers, PeerTimeouts timeouts,
                                             PeerHttp::LateAnswer late)
{
    PeerHttpReply out;
    const QString address = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString();
    // On the heap: a request that hears late answers hands it on.
    auto held = std::make_unique<QTcpSocket>();
    QTcpSocket& socket = *held;
    socket.connectToHost(url.host(), quint16(url.port(80)));
    // An event that leaves the socket unconnected is a failure such as a refusal; no event within
    // the limit is a time-out. Each event on the way starts the limit again.
    while (socket.state() != QAbstractSocket::ConnectedState) {
        const bool happened = co_await socketEvent(socket, timeouts.connect);
        if (happened && socket.state() != QAbstractSocket::UnconnectedState)
            continue; // still looking the host up or connecting
        // A connection made just as the limit ran out is still used.
        if (socket.state() == QAbstractSocket::ConnectedState)
            break;
        // Taken before abort resets the socket.
        const QString why = socket.errorString();
        socket.abort();
        const bool refused = happened;
        out.failure = refused ? PeerHttpReply::Failure::connectionError : PeerHttpReply::Failure::connectionTimeout;
        out.errorMessage = refused ? QStringLiteral("%1: %2").arg(address, why)
                                   : QStringLiteral("not connected within %1 ms").arg(timeouts.connect.count());
        co_return out;
    }

    // Percent-encoding leaves only ASCII, so Latin-1 loses nothing: path "/a b" with query "x=1"
    // becomes "/a%20b?x=1". The request line needs a target, hence "/" for an empty path.
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: " + url.host().toLatin1();
    if (url.port() > 0)
        request += ':' + QByteArray::number(url.port());
    // Asks the peer to close after answering, which is what ends an answer that states no length.
    request += "\r\nConnection: close\r\n";
    bool typed = false;
    for (const auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
        // A content type from the caller, in any letter case, replaces the JSON default.
        typed = typed || name.toLower() == "content-type";
    }
    if (body) {
        if (!typed)
            request += "Content-Type: application/json\r\n";
        request += "Content-Length: " + QByteArray::number(body->size()) + "\r\n";
    }
    request += "\r\n";
    if (body)
        request += *body;
    socket.write(request);
    // The limit is for each wait, not the whole body, so a large body may take longer while bytes
    // keep leaving. If the peer closes early the loop ends without an error, because an answer may
    // already be waiting to be read.
    while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState) {
        const auto ready = co_await socketEvent(socket, timeouts.send);
        if (!ready) {
            socket.abort();
            out.failure = PeerHttpReply::Failure::sendTimeout;
            out.errorMessage = QStringLiteral("not sent within %1 ms").arg(timeouts.send.count());
            co_return out;
        }
    }

    // The answer, until it is whole or the peer closes; never sent again.
    QByteArray data;
    for (;;) {
        data += socket.readAll();
        const bool closed = socket.state() != QAbstractSocket::ConnectedState;
        if (std::optional<PeerHttpReply> answer = parseAnswer(data, closed)) {
            socket.abort();
            if (!answer->ok())
                answer->errorMessage = QStringLiteral("Error transferring %1 - server replied: HTTP %2")
                                           .arg(address)
                                           .arg(answer->status);
            co_return std::move(*answer);
        }
        // Reached only when the bytes so far make no whole answer, and no more can come.
        if (closed) {
            out.failure = PeerHttpReply::Failure::connectionError;
            out.errorMessage = address + QStringLiteral(": the connection closed before the answer");
            co_return out;
        }
        if (socket.bytesAvailable() > 0)
            continue;
        const auto ready = co_await socketEvent(socket, timeouts.receive);
        if (!ready) {
            // Needs both a callback and a positive bound. Moving held keeps the connection open
            // past this call, and the bytes already read go along so the answer can be completed.
            // The socket reference must not be used after the move. The caller gets the time-out
            // at once and perhaps the answer later, so a time-out here doesn't prove that the peer
            // did nothing.
            if (late && timeouts.late.count() > 0)
                Async::unawaited(hearLate(std::move(held), std::move(data), address, timeouts.late, std::move(late)),
                                 QStringLiteral("late answer of ") + address);
            else
                socket.abort();
            out.failure = PeerHttpReply::Failure::receiveTimeout;
            out.errorMessage = QStringLiteral("no answer within %1 ms").arg(timeouts.receive.count());
            co_return out;
        }
    }
}
