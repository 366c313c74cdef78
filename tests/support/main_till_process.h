#pragma once
// A main till run as a process of its own (tests/peers/main_till_peer.cpp)
// on a data folder of the test, for terminals in the test process to work
// against over loopback. Waits on nested loops (tests only).

#include "core/utils/json.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace test {

class MainTillProcess {
public:
    // `seed`: {"settings", "employees", "products", "places"} for the first
    // start of the folder.
    explicit MainTillProcess(Json seed);
    ~MainTillProcess();

    // Starts the till (again, on the same folder and port); false when it
    // did not serve within the limit.
    bool start();
    // Ends it (the terminal then gets no answer).
    void stop();
    // Kills it at once, wherever it is (SIGKILL): what a power cut leaves.
    void kill();
    bool isRunning() const;
    quint16 port() const { return _port; }
    // The port of its event channel.
    quint16 wsPort() const { return _wsPort; }
    // Limits the till runs with instead of its defaults (see the peer's
    // TILL_PEER_LIMITS); taken by the next start.
    void setLimits(Json limits) { _limits = std::move(limits); }
    // Broadcasts `n` order events on its channel; its event number after.
    qint64 addEvents(int n);
    // The longest time its event loop was held since the last call, in ms,
    // and its resident memory in kB; -1 when it does not answer.
    // The most resident memory it held since the last call (sampled every
    // 100 ms), in kB.
    struct LoopReport {
        qint64 longestStallMs = -1;
        qint64 residentKb = -1;
        qint64 peakKb = -1;
    };
    LoopReport loopReport();
    qint64 pid() const { return _process ? _process->processId() : 0; }
    // The folder its stores live in.
    QString dataFolder() const { return _dir.filePath(QStringLiteral("data")); }
    // Every stored order and income, and the stock of every product, as the
    // till holds them now.
    Json dump();
    // The output the till wrote so far (for failure messages).
    QByteArray output() const { return _output; }

private:
    QByteArray readLine(int limitMs);

    QTemporaryDir _dir;
    std::unique_ptr<QProcess> _process;
    quint16 _port = 0;
    quint16 _wsPort = 0;
    Json _limits;
    QByteArray _pending;
    QByteArray _output;
};

} // namespace test
