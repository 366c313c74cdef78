#pragma once
// A print spooler on a loopback port that speaks IPP as a CUPS server does,
// for the till's CUPS printing service: it lists its queues, answers a
// queue's state, takes jobs (Print-Job, or Create-Job then Send-Document) and refuses
// jobs for queues it does not have with CUPS's own words. Built on the
// scriptable fake peer server; `stall()` makes it never answer.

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
    };

    struct Job {
        QString queue;
        QString title;
        // The "media" the job asked for; empty when it named none.
        QString media;
        QByteArray document;
    };

    FakeIppSpooler();

    // "127.0.0.1:<port>", for CupsPrintService::Config::server.
    QString server() const;
    void addQueue(Queue queue) { _queues.append(std::move(queue)); }
    // From now on no request gets an answer.
    void stall();

    // Jobs whose document arrived whole, in order.
    QList<Job> jobs;
    FakePeerServer peer;

private:
    FakePeerServer::Answer answer(const FakePeerServer::Request& request);
    const Queue* queue(const QString& name) const;

    QList<Queue> _queues;
    QList<Job> _created;
};
