#include "support/loopback_proxy.h"

#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace test {

LoopbackProxy::LoopbackProxy(quint16 targetPort, QObject* parent)
    : QObject(parent), _target(targetPort)
{
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackProxy::onConnection);
}

void LoopbackProxy::dropAnswers(const QByteArray& prefix, int count)
{
    _drops.append({prefix, count});
}

void LoopbackProxy::dropAtRandom(const QByteArray& prefix, double chance, quint32 seed)
{
    _randomPrefix = prefix;
    _chance = chance;
    _random.seed(seed);
}

void LoopbackProxy::setRefusing(bool refusing)
{
    _refusing = refusing;
    if (refusing) {
        for (QTcpSocket* s : findChildren<QTcpSocket*>())
            s->abort();
    }
}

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
    if (p.client)
        p.client->abort();
    if (p.upstream)
        p.upstream->abort();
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
        upstream->connectToHost(QHostAddress::LocalHost, _target);

        static const QRegularExpression requestLine(QStringLiteral("^(GET|POST|PUT|DELETE|OPTIONS) (\\S+) HTTP/1\\.1"));
        connect(client, &QTcpSocket::readyRead, this, [this, pair] {
            if (!pair->client || !pair->upstream)
                return;
            const QByteArray data = pair->client->readAll();
            const QRegularExpressionMatch m = requestLine.match(QString::fromLatin1(data.left(400)));
            if (m.hasMatch()) {
                pair->line = (m.captured(1) + QLatin1Char(' ') + m.captured(2)).toLatin1();
                pair->drop = shouldDrop(pair->line);
                seen.append(pair->line);
            }
            pair->upstream->write(data);
        });
        connect(upstream, &QTcpSocket::readyRead, this, [this, pair] {
            if (!pair->client || !pair->upstream)
                return;
            const QByteArray data = pair->upstream->readAll();
            if (pair->drop) {
                dropped.append(pair->line);
                pair->drop = false;
                cut(*pair);
                return;
            }
            if (_answerDelayMs > 0) {
                QTimer::singleShot(_answerDelayMs, this, [pair, data] {
                    if (pair->client)
                        pair->client->write(data);
                });
                return;
            }
            pair->client->write(data);
        });
        auto end = [pair] {
            if (pair->client && pair->client->state() != QAbstractSocket::UnconnectedState)
                pair->client->disconnectFromHost();
            if (pair->upstream && pair->upstream->state() != QAbstractSocket::UnconnectedState)
                pair->upstream->disconnectFromHost();
        };
        connect(client, &QTcpSocket::disconnected, this, end);
        // A late answer is not cut off by the close that follows it.
        connect(upstream, &QTcpSocket::disconnected, this, [this, end] {
            if (_answerDelayMs > 0)
                QTimer::singleShot(_answerDelayMs, this, end);
            else
                end();
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(upstream, &QTcpSocket::disconnected, upstream, &QObject::deleteLater);
    }
}

} // namespace test
