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
    bool isRunning() const;
    quint16 port() const { return _port; }
    // Every stored order and income, as the till holds them now.
    Json dump();
    // The output the till wrote so far (for failure messages).
    QByteArray output() const { return _output; }

private:
    QByteArray readLine(int limitMs);

    QTemporaryDir _dir;
    std::unique_ptr<QProcess> _process;
    quint16 _port = 0;
    QByteArray _pending;
    QByteArray _output;
};

} // namespace test
