#pragma once
// A real CUPS server for tests: the system's cupsd started as a process of
// the test, in the foreground, with its own configuration, spool, cache and
// logs in a temporary folder and listening on a free loopback port only. It
// never touches the system's CUPS (its folders, its port, its printers). Its
// queues are raw queues whose device is "socket://127.0.0.1:<port>", the
// way a network receipt printer is set up, each pointing at a fake network
// printer the test runs (FakeNetworkPrinter): CUPS's own socket backend
// connects to it and sends it the document.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QTcpServer;
class QTcpSocket;

namespace test {

// A network printer on a loopback port as the socket backend meets it. It
// takes a document as a printer does: the backend connects, sends the bytes
// and closes its side; the printer then closes too.
class FakeNetworkPrinter : public QObject {
    Q_OBJECT
public:
    FakeNetworkPrinter();
    ~FakeNetworkPrinter() override;

    quint16 port() const { return _port; }
    // Switched off: nothing listens at its port (connections are refused).
    void switchOff();
    void switchOn();
    bool isOn() const;
    // Out of paper: it takes connections and stops reading (the sender's
    // bytes wait in the connection); with paper back it reads them and
    // prints what it was sent.
    void runOutOfPaper();
    void paperBack();
    // Slow to answer: it takes each document of `documentBytes` whole and
    // prints it, but does not answer the sender's close until answer(): the
    // backend waits for the printer to finish, and the print server has the
    // job processing. (It leaves the document's last byte unread meanwhile,
    // so that the sender's close is not read either.)
    void holdAnswers(qsizetype documentBytes);
    void answer();

    // The documents that came out whole, in order.
    QList<QByteArray> printed;
    // Connections the backend made.
    int connections = 0;

Q_SIGNALS:
    void documentPrinted();

private:
    void onConnection();

    std::unique_ptr<QTcpServer> _server;
    quint16 _port = 0;
    bool _paperOut = false;
    qsizetype _holdAfter = 0;
};

class RealCupsd {
public:
    struct Queue {
        QString name;
        quint16 printerPort = 0;
        // False: the queue refuses new jobs ("Rejecting Jobs").
        bool accepting = true;
        // True: the queue is stopped (paused by its owner): it keeps jobs
        // and sends none to its printer.
        bool stopped = false;
    };

    // Starts cupsd with these queues; waits until it answers (at most
    // `startMs`). started() says whether it did, error() why not.
    explicit RealCupsd(QList<Queue> queues, int startMs = 20000);
    ~RealCupsd();
    RealCupsd(const RealCupsd&) = delete;
    RealCupsd& operator=(const RealCupsd&) = delete;

    bool started() const { return _started; }
    QString error() const { return _error; }
    // "127.0.0.1:<port>", for CupsPrintService::Config::server.
    QString server() const;
    quint16 port() const { return _port; }

    // The server ends (as a restarted print server does: jobs not ended
    // stay in its spool) and starts again on the same port with the same
    // folders; it goes on with those jobs.
    void stop();
    bool startAgain(int startMs = 20000);
    // The server dies at once (SIGKILL), as in a crash, and the processes
    // it ran for its jobs (backends, filters) with it: it writes nothing
    // down on its way out.
    void kill();
    // Starts it again having lost its jobs and its job counter (a spool
    // and cache left empty by the crash): it numbers jobs from 1 again.
    bool startAgainWithoutJobs(int startMs = 20000);

    // The jobs the server knows (all, ended ones too): id and IPP state.
    QList<QPair<int, int>> jobs() const;
    // How many of the jobs the server knows have their document.
    int jobsWithDocument() const;
    // Someone at the server cancels job `id` (as its owner); true when the
    // server took the cancel.
    bool cancelJob(int id) const;
    // The server's error log, to explain a failure.
    QByteArray log() const;

    // Where the cupsd program is; empty when it is not installed.
    static QString program();

private:
    bool start(const QList<Queue>& queues, int startMs);
    bool launch(int startMs);

    QList<Queue> _queues;
    QTemporaryDir _dir;
    QProcess _process;
    quint16 _port = 0;
    bool _started = false;
    QString _error;
};

} // namespace test
