#pragma once
// A TCP proxy on loopback between a terminal and its main till, for tests
// of network faults: it passes every byte both ways, and on request drops
// the answer of chosen requests (the main till has handled them, the
// terminal sees its connection cut), or refuses connections (the main till
// looks switched off).

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace test {

class LoopbackProxy : public QObject {
    Q_OBJECT
public:
    explicit LoopbackProxy(quint16 targetPort, QObject* parent = nullptr);

    quint16 port() const { return _server.serverPort(); }
    void setTarget(quint16 targetPort) { _target = targetPort; }

    // Drops the answers of the next `count` requests whose request line
    // ("POST /api/v2/order/t1") starts with `prefix`.
    void dropAnswers(const QByteArray& prefix, int count = 1);
    // Drops the answer of each request whose line starts with `prefix` with
    // the given chance (0..1), from the generator's seed.
    void dropAtRandom(const QByteArray& prefix, double chance, quint32 seed);
    // Cuts every new and open connection while on.
    void setRefusing(bool refusing);
    // Every answer (and the close after it) reaches the client this much
    // later: a slow peer that answers in the end.
    void setAnswerDelay(int ms) { _answerDelayMs = ms; }

    // Request lines seen, in order, and those whose answer was dropped.
    QList<QByteArray> seen;
    QList<QByteArray> dropped;

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray line;  // the request now on its way
        bool drop = false;
    };
    void onConnection();
    bool shouldDrop(const QByteArray& line);
    static void cut(Pair& p);

    QTcpServer _server;
    quint16 _target;
    bool _refusing = false;
    int _answerDelayMs = 0;
    QList<std::pair<QByteArray, int>> _drops;
    QByteArray _randomPrefix;
    double _chance = 0;
    QRandomGenerator _random;
};

} // namespace test
