/*
 * Pairs each accepted client socket with its own socket to the target port and copies bytes
 * between them, except where a fault is asked for. A request is recognised by its request line,
 * which decides whether the pair is cut, loses its answer or is held back. Answers go through
 * pass(), which splits header from body, and later(), which delays the parts in order. The socket
 * callbacks share the pair's state, and counted faults are used up as requests arrive. Everything
 * runs on the event loop, so a test must keep it turning.
 */
#include "support/loopback_proxy.h"

#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace test {

LoopbackProxy::LoopbackProxy(quint16 targetPort, QObject* parent) : LoopbackProxy(targetPort, 0, parent) {}

LoopbackProxy::LoopbackProxy(quint16 targetPort, quint16 listenPort, QObject* parent)
    : QObject(parent), _target(targetPort)
{
    _server.listen(QHostAddress::LocalHost, listenPort);
    _clock.start();
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackProxy::onConnection);
}

void LoopbackProxy::dropAnswers(const QByteArray& prefix, int count)
{
    // Rules add up: of those that match a request, the earliest with a count left is used.
    _drops.append({prefix, count});
}

void LoopbackProxy::cutRequests(const QByteArray& prefix, int count)
{
    _cuts.append({prefix, count});
}

void LoopbackProxy::dropAtRandom(const QByteArray& prefix, double chance, quint32 seed)
{
    _randomPrefix = prefix;
    _chance = chance;
    _random.seed(seed);
}

void LoopbackProxy::holdRequests(const QByteArray& line, int skip)
{
    _holdLine = line;
    _holdSkip = skip;
    _holding = true;
}

void LoopbackProxy::releaseRequests()
{
    // Ends a hold and a stall alike; later requests pass until holdRequests() or stall() is called
    // again.
    _holding = false;
    _stalled = false;
    const QList<std::shared_ptr<Pair>> held = std::exchange(_held, {});
    for (const std::shared_ptr<Pair>& pair : held) {
        pair->holding = false;
        if (pair->upstream)
            pair->upstream->write(std::exchange(pair->heldBytes, {}));
        // Its client has gone: the peer reads the request and the close.
        if (pair->clientGone && pair->upstream)
            pair->upstream->disconnectFromHost();
    }
}

void LoopbackProxy::setRefusing(bool refusing)
{
    _refusing = refusing;
    if (refusing) {
        // Both sockets of a pair are children of the proxy, so this reaches each open connection.
        // Their deletion waits for the event loop, which keeps the list valid during the aborts.
        for (QTcpSocket* s : findChildren<QTcpSocket*>())
            s->abort();
    }
}

// Counted drops go first and draw no random number, nor does a request without the random prefix,
// so one seed gives the same choices for the same sequence of requests. The number drawn is below
// 1: a chance of 0 drops none of the matching requests, a chance of 1 drops them all.
bool LoopbackProxy::shouldDrop(const QByteArray& line)
{
    for (auto& d : _drops) {
        if (d.second > 0 && line.startsWith(d.first)) {
            --d.second;
            return true;
        }
    }
    if (!_randomPrefix.isEmpty() && line.startsWith(_randomPrefix))
        return _random.generateDouble() < _chance;
    return false;
}

void LoopbackProxy::cut(Pair& p)
{
    // abort() closes at once and throws away unsent bytes, unlike the disconnectFromHost() of an
    // ordinary end.
    if (p.client)
        p.client->abort();
    if (p.upstream)
        p.upstream->abort();
}

void LoopbackProxy::later(const std::shared_ptr<Pair>& pair, int delayMs, std::function<void()> step)
{
    // Runs at once only when nothing is waiting; otherwise even a step without delay must queue
    // behind the earlier ones.
    if (delayMs <= 0 && pair->pending == 0) {
        step();
        return;
    }
    // A step is never due before the one ahead of it. With a body due at 1300, a close asked for
    // at 1010 without delay is also due at 1300, so its timer runs 290 ms.
    const qint64 due = std::max(_clock.elapsed() + delayMs, pair->lastDueMs);
    pair->lastDueMs = due;
    ++pair->pending;
    QTimer::singleShot(int(std::max<qint64>(0, due - _clock.elapsed())), Qt::PreciseTimer, this,
                       [pair, step = std::move(step)] {
                           --pair->pending;
                           step();
                       });
}

void LoopbackProxy::pass(const std::shared_ptr<Pair>& pair, const QByteArray& data)
{
    auto send = [this, pair](const QByteArray& part, int delayMs) {
        later(pair, delayMs, [pair, part] {
            if (pair->client)
                pair->client->write(part);
        });
    };
    if (_bodyDelayMs <= 0) {
        send(data, _answerDelayMs);
        return;
    }
    qsizetype at = 0;
    while (at < data.size()) {
        // Stays set across chunks until the next request line on this connection clears it, so a
        // body in many pieces is delayed throughout.
        if (pair->inBody) {
            send(data.mid(at), _answerDelayMs + _bodyDelayMs);
            return;
        }
        // Still in a header: it ends at its blank line.
        const qsizetype before = pair->head.size();
        pair->head.append(data.mid(at));
        const qsizetype end = pair->head.indexOf("\r\n\r\n");
        if (end < 0) {
            send(data.mid(at), _answerDelayMs);
            return;
        }
        // The blank line may be split between chunks, so it is searched for in the whole header
        // kept so far. With 30 bytes kept before and the blank line found at 48, 48 + 4 - 30 = 22
        // bytes of this chunk belong to the header.
        const qsizetype taken = end + 4 - before;
        send(data.mid(at, taken), _answerDelayMs);
        at += taken;
        // An interim answer ("100 Continue") is followed by the header of
        // the answer itself.
        const QByteArray status = pair->head.mid(pair->head.indexOf(' ') + 1, 1);
        // The first digit of the status decides: "HTTP/1.1 100" gives "1", so another header is
        // expected; "HTTP/1.1 200" gives "2", so the rest is body.
        pair->inBody = status != "1";
        pair->head.clear();
    }
}

void LoopbackProxy::onConnection()
{
    while (QTcpSocket* client = _server.nextPendingConnection()) {
        client->setParent(this);
        if (_refusing) {
            client->abort();
            client->deleteLater();
            continue;
        }
        auto pair = std::make_shared<Pair>();
        pair->client = client;
        auto* upstream = new QTcpSocket(this);
        pair->upstream = upstream;
        // Connecting goes on in the background; request bytes written meanwhile wait in the
        // socket's buffer.
        upstream->connectToHost(QHostAddress::LocalHost, _target);

        static const QRegularExpression requestLine(QStringLiteral("^(GET|POST|PUT|DELETE|OPTIONS) (\\S+) HTTP/1\\.1"));
        connect(client, &QTcpSocket::readyRead, this, [this, pair] {
            if (!pair->client || !pair->upstream)
                return;
            const QByteArray data = pair->client->readAll();
            // Looked for only at the start of a chunk. A chunk that begins otherwise counts as
            // more of the current request and keeps its line and flags.
            const QRegularExpressionMatch m = requestLine.match(QString::fromLatin1(data.left(400)));
            if (m.hasMatch()) {
                pair->line = (m.captured(1) + QLatin1Char(' ') + m.captured(2)).toLatin1();
                seen.append(pair->line);
                // Cuts come before drops and holds, so a cut request uses up neither a drop nor a
                // skip.
                for (auto& c : _cuts) {
                    if (c.second > 0 && pair->line.startsWith(c.first)) {
                        --c.second;
                        cutOff.append(pair->line);
                        cut(*pair);
                        return;
                    }
                }
                pair->drop = shouldDrop(pair->line);
                // Its answer begins with a header.
                pair->head.clear();
                pair->inBody = false;
                if (_holding && pair->line == _holdLine) {
                    if (_holdSkip > 0) {
                        --_holdSkip;
                    } else {
                        pair->holding = true;
                        _held.append(pair);
                    }
                }
            }
            // The check on holding keeps a pair just held by its line from being listed twice.
            if (_stalled && !pair->holding) {
                pair->holding = true;
                _held.append(pair);
            }
            // Later chunks of a held request land here too, so its header and body are released
            // together and in order.
            if (pair->holding) {
                pair->heldBytes.append(data);
                return;
            }
            pair->upstream->write(data);
        });
        connect(upstream, &QTcpSocket::readyRead, this, [this, pair] {
            if (!pair->client || !pair->upstream)
                return;
            const QByteArray data = pair->upstream->readAll();
            // Acts on the first bytes of the answer, so a request that the peer never answers is
            // not listed in dropped.
            if (pair->drop) {
                dropped.append(pair->line);
                pair->drop = false;
                cut(*pair);
                return;
            }
            pass(pair, data);
        });
        auto end = [pair] {
            if (pair->client && pair->client->state() != QAbstractSocket::UnconnectedState)
                pair->client->disconnectFromHost();
            if (pair->upstream && pair->upstream->state() != QAbstractSocket::UnconnectedState)
                pair->upstream->disconnectFromHost();
        };
        connect(client, &QTcpSocket::disconnected, this, [pair, end] {
            // A held request stays on its way to the peer.
            if (pair->holding) {
                pair->clientGone = true;
                return;
            }
            end();
        });
        // A late answer is not cut off by the close that follows it.
        connect(upstream, &QTcpSocket::disconnected, this, [this, pair, end] { later(pair, _answerDelayMs, end); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(upstream, &QTcpSocket::disconnected, upstream, &QObject::deleteLater);
    }
}

} // namespace test
