#pragma once
// A raw server-sent-event streamer on a free loopback port, for the event
// channel's tests: each connection is answered by the next plan in the
// queue (else the default plan): a 200 event stream that writes its pieces
// and stays open or ends, any other status, or a dropped connection. Live
// pieces can be pushed to the open streams later. Every request is recorded
// with its target and headers.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <deque>
#include <map>

class QTcpServer;
class QTcpSocket;

class FakeSseStreamer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray& name) const;
        QString query(const QString& key) const;
    };

    struct Plan {
        enum class Kind { Stream, Status, Drop };
        Kind kind = Kind::Stream;
        int status = 200;
        QByteArray contentType = "text/event-stream";
        QList<QByteArray> pieces; // written one by one, each flushed
        bool keepOpen = true; // Stream: stay open after the pieces
        int delayMs = 0;      // Status: the answer is written this much later

        static Plan stream(QList<QByteArray> pieces, bool keepOpen = true);
        static Plan answer(int status, QByteArray body = {}, QByteArray contentType = "text/plain");
        static Plan drop();
    };

    explicit FakeSseStreamer(QObject* parent = nullptr);
    ~FakeSseStreamer() override;

    QString url(const QString& path = QStringLiteral("/events")) const;
    quint16 port() const { return _port; }

    void enqueue(Plan plan) { _plans.push_back(std::move(plan)); }
    // A plan for requests of one path only (the target without its query),
    // used before the common queue: lets one fake serve the events and the
    // plain JSON routes of a service.
    void enqueueFor(const QString& path, Plan plan) { _pathPlans[path].push_back(std::move(plan)); }
    // A JSON answer.
    static Plan json(const QByteArray& body, int status = 200) { return Plan::answer(status, body, "application/json"); }
    void setDefaultPlan(Plan plan) { _default = std::move(plan); }

    // Writes to every open stream.
    void push(const QByteArray& piece);
    // Ends every open stream (the server closes the connection).
    void endStreams();
    int openStreams() const;

    const QList<Request>& requests() const { return _requests; }
    bool waitForRequests(int n, int timeoutMs = 5000);

    // A loopback address where nothing listens: every connection is refused.
    static QString deadUrl();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);

    QTcpServer* _server = nullptr;
    quint16 _port = 0;
    std::deque<Plan> _plans;
    std::map<QString, std::deque<Plan>> _pathPlans;
    Plan _default = Plan::answer(404);
    QList<QPointer<QTcpSocket>> _streams;
    QList<Request> _requests;
};
