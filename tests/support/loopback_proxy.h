#pragma once
// A TCP proxy on loopback between a terminal and its main till, for tests
// of network faults: it passes every byte both ways, and on request drops
// the answer of chosen requests (the main till has handled them, the
// terminal sees its connection cut), or refuses connections (the main till
// looks switched off).

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace test {

class LoopbackProxy : public QObject {
    Q_OBJECT
public:
    explicit LoopbackProxy(quint16 targetPort, QObject* parent = nullptr);
    // On a chosen port (0: any free one): a terminal finds its main till's
    // event channel on the port after the till's, so the channel's proxy
    // listens on the port after the requests' one.
    LoopbackProxy(quint16 targetPort, quint16 listenPort, QObject* parent = nullptr);
    bool isListening() const { return _server.isListening(); }

    quint16 port() const { return _server.serverPort(); }
    void setTarget(quint16 targetPort) { _target = targetPort; }

    // Drops the answers of the next `count` requests whose request line
    // ("POST /api/v2/order/t1") starts with `prefix`.
    void dropAnswers(const QByteArray& prefix, int count = 1);
    // Cuts the next `count` requests whose request line starts with `prefix`
    // before the main till gets them: the link drops on the way there, and
    // nothing of them is handled.
    void cutRequests(const QByteArray& prefix, int count = 1);
    // Drops the answer of each request whose line starts with `prefix` with
    // the given chance (0..1), from the generator's seed.
    void dropAtRandom(const QByteArray& prefix, double chance, quint32 seed);
    // Cuts every new and open connection while on.
    void setRefusing(bool refusing);
    // Every answer (and the close after it) reaches the client this much
    // later: a slow peer that answers in the end.
    void setAnswerDelay(int ms) { _answerDelayMs = ms; }
    // What follows the header of each HTTP answer (its body) reaches the
    // client this much later than the header: an answer that comes in two
    // parts, as when a network holds back the packet after the header.
    void setBodyDelay(int ms) { _bodyDelayMs = ms; }

    // Holds back the requests whose request line is exactly `line` ("POST
    // /"), after letting the first `skip` of them through: their bytes reach
    // the peer only at releaseRequests(). A request kept waiting until the
    // test has seen what it needs (a printer that took its job).
    void holdRequests(const QByteArray& line, int skip = 0);
    void releaseRequests();
    // Holds no more requests; those held stay held until releaseRequests().
    void holdNoMore() { _holding = false; }
    // The peer stops answering: every request from now on, on any
    // connection, is held back (connections stay open) until
    // releaseRequests(). A request whose client gave up meanwhile still
    // reaches the peer then, as bytes a stalled server had not read yet.
    void stall() { _stalled = true; }
    // Requests held back now.
    int heldRequests() const { return int(_held.size()); }

    // Request lines seen, in order, and those whose answer was dropped.
    QList<QByteArray> seen;
    QList<QByteArray> dropped;
    QList<QByteArray> cutOff;

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray line;  // the request now on its way
        bool drop = false;
        // The answer's header read so far; the body has begun once it ended.
        QByteArray head;
        bool inBody = false;
        // When the last part handed on reaches the client (the proxy's
        // clock): parts never overtake one another.
        qint64 lastDueMs = 0;
        int pending = 0;
        // Bytes of a request held back, not yet sent to the peer.
        bool holding = false;
        QByteArray heldBytes;
        // The client left while its request was held.
        bool clientGone = false;
    };
    // Hands an answer's bytes on to the client, its body later than its
    // header when asked to.
    void pass(const std::shared_ptr<Pair>& pair, const QByteArray& data);
    // Does `step` for the pair `delayMs` from now, after every step before.
    void later(const std::shared_ptr<Pair>& pair, int delayMs, std::function<void()> step);
    void onConnection();
    bool shouldDrop(const QByteArray& line);
    static void cut(Pair& p);

    QTcpServer _server;
    quint16 _target;
    bool _refusing = false;
    int _answerDelayMs = 0;
    int _bodyDelayMs = 0;
    QElapsedTimer _clock;
    QList<std::pair<QByteArray, int>> _drops;
    QList<std::pair<QByteArray, int>> _cuts;
    QByteArray _randomPrefix;
    double _chance = 0;
    QRandomGenerator _random;
    QByteArray _holdLine;
    int _holdSkip = 0;
    bool _holding = false;
    bool _stalled = false;
    QList<std::shared_ptr<Pair>> _held;
};

} // namespace test
