#pragma once
// A print spooler on a loopback port that speaks IPP as a CUPS server does,
// for the till's CUPS printing service: it lists its queues, answers a
// queue's state, takes jobs (Print-Job, or Create-Job then Send-Document),
// answers a job's state, cancels jobs, and refuses jobs for queues it does
// not have with CUPS's own words. A job whose document arrived prints at
// once on a queue whose device is reachable; on one whose device is off it
// stays processing while the queue reports "connecting-to-device", as CUPS
// does for a switched-off network printer; on a stopped queue it waits.
// Built on the scriptable fake peer server; `stall()` makes it never
// answer, `freeze()` keeps every request unanswered until `thaw()`
// handles them in the order they came (as a stopped CUPS server does when
// it runs again, answered or not).

#include "support/fake_peer_server.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class FakeIppSpooler {
public:
    struct Queue {
        QString name;
        // 3 idle, 4 processing, 5 stopped.
        int state = 3;
        bool accepting = true;
        QString stateMessage;
        QStringList reasons{QStringLiteral("none")};
        // False: the printer behind the queue is switched off.
        bool deviceReachable = true;
    };

    struct Job {
        QString queue;
        QString title;
        // The "media" the job asked for; empty when it named none.
        QString media;
        QByteArray document;
        int id = 0;
        // An IPP job state: 3 pending, 5 processing, 7 cancelled, 9 completed.
        int state = 3;
    };

    FakeIppSpooler();

    // "127.0.0.1:<port>", for CupsPrintService::Config::server.
    QString server() const;
    void addQueue(Queue queue) { _queues.append(std::move(queue)); }
    // The queue is stopped (5) or runs again (3), saying `message`. Jobs
    // of a stopped queue wait in it, as CUPS keeps them.
    void setQueueState(const QString& name, int state, const QString& message = {});
    // From now on no request gets an answer.
    void stall();
    // From now on requests wait unanswered; thaw() handles them.
    void freeze();
    void thaw();
    // Every request is answered this much later (a slow print server).
    void setAnswerDelay(int ms) { _delayMs = ms; }
    // Requests of this IPP operation are read whole and their connection
    // is closed without an answer.
    void dropOperation(int operation) { _dropped.append(operation); }

    // Jobs whose document arrived whole, in order, in their current state.
    QList<Job> jobs;
    // The jobs that came out of a printer.
    QList<Job> printed() const;
    // Jobs made (with or without a document), in order.
    const QList<Job>& created() const { return _created; }
    FakePeerServer peer;

private:
    FakePeerServer::Answer answer(const FakePeerServer::Request& request);
    const Queue* queue(const QString& name) const;

    void setJobState(int id, int state);
    Queue* queue(const QString& name);

    QList<Queue> _queues;
    QList<Job> _created;
    QList<int> _dropped;
    bool _frozen = false;
    int _delayMs = 0;
    QList<FakePeerServer::Request> _backlog;
};
