/*
 * Runs the till as a child process and talks to it in lines: a command goes to its standard input,
 * and readLine() picks the reply from its standard output. start() waits for the line that names
 * the ports, and the other requests work only while the process runs. Replies carry no request
 * number, so requests must be made one at a time, also from callbacks that run during the nested
 * wait.
 */
#include "support/main_till_process.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace test {

MainTillProcess::MainTillProcess(Json seed)
{
    QFile f(_dir.filePath(QStringLiteral("seed.json")));
    if (f.open(QIODevice::WriteOnly))
        f.write(json::dump(seed));
}

MainTillProcess::~MainTillProcess()
{
    stop();
}

bool MainTillProcess::isRunning() const
{
    return _process && _process->state() == QProcess::Running;
}

// Gives an empty array on time-out, when the process has ended, or for a blank line; callers treat
// these alike, except that start() also checks for the exit first.
QByteArray MainTillProcess::readLine(int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        // Looked at before the process state, so complete lines already buffered are still
        // returned after it has ended.
        const qsizetype end = _pending.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = _pending.left(end);
            _pending.remove(0, end + 1);
            return line;
        }
        if (!isRunning())
            return {};
        // Ends on new output, on exit or at the deadline, whichever comes first; a partial line
        // stays in _pending for the next round.
        QEventLoop loop;
        QObject::connect(_process.get(), &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        QObject::connect(_process.get(), &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(qMax<qint64>(1, deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray more = _process->readAllStandardOutput();
        _pending += more;
        // Error output goes only into the log, so it cannot break up a reply line.
        _output += more + _process->readAllStandardError();
    }
    return {};
}

bool MainTillProcess::start()
{
    stop();
    _process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // 0 on the first start; afterwards the port the till reported, which is how a restart keeps
    // it.
    env.insert(QStringLiteral("TILL_PEER_PORT"), QString::number(_port));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (_limits.is_object())
        env.insert(QStringLiteral("TILL_PEER_LIMITS"), json::dumpString(_limits));
    _process->setProcessEnvironment(env);
    // Leftover lines of an earlier run, such as its READY, must not be taken for this one's.
    _pending.clear();
    _process->start(QStringLiteral(TILL_MAIN_TILL_PEER),
                    {_dir.filePath(QStringLiteral("data")), _dir.filePath(QStringLiteral("seed.json"))});
    if (!_process->waitForStarted(10000))
        return false;
    for (;;) {
        // The minute counts for each line, not for the whole start.
        const QByteArray line = readLine(60000);
        if (line.isEmpty() && !isRunning())
            return false;
        if (line.startsWith("READY ")) {
            // "READY 40001 40002" gives 40001 for requests and 40002 for events; a missing number
            // reads as 0, and only the first is required.
            const QList<QByteArray> ports = line.mid(6).trimmed().split(' ');
            _port = quint16(ports.value(0).toUInt());
            _wsPort = quint16(ports.value(1).toUInt());
            return _port != 0;
        }
        if (line.isEmpty())
            return false;
    }
}

void MainTillProcess::stop()
{
    if (!_process)
        return;
    if (_process->state() == QProcess::Running) {
        _process->write("quit\n");
        // An orderly end gets 10 seconds before the process is killed.
        if (!_process->waitForFinished(10000)) {
            _process->kill();
            _process->waitForFinished(5000);
        }
    }
    _output += _process->readAll();
    _process.reset();
}

void MainTillProcess::kill()
{
    if (!_process)
        return;
    if (_process->state() == QProcess::Running) {
        _process->kill();
        _process->waitForFinished(5000);
    }
    _output += _process->readAll();
    _process.reset();
}

Json MainTillProcess::dump()
{
    if (!isRunning())
        return nullptr;
    _process->write("dump\n");
    for (;;) {
        const QByteArray line = readLine(20000);
        if (line.isEmpty())
            return nullptr;
        // Other lines are skipped, and each one read starts the 20 seconds anew.
        if (line.startsWith('{'))
            return json::parse(line);
    }
}

qint64 MainTillProcess::addEvents(int n)
{
    if (!isRunning())
        return -1;
    _process->write("events " + QByteArray::number(n) + "\n");
    for (;;) {
        const QByteArray line = readLine(20000);
        if (line.isEmpty())
            return -1;
        if (line.startsWith("EVENTS "))
            return line.mid(7).trimmed().toLongLong();
    }
}

MainTillProcess::LoopReport MainTillProcess::loopReport()
{
    if (!isRunning())
        return {};
    _process->write("stall\n");
    for (;;) {
        const QByteArray line = readLine(20000);
        if (line.isEmpty())
            return {};
        if (line.startsWith("STALL ")) {
            const QList<QByteArray> parts = line.split(' ');
            // The numbers stand at places 1, 3 and 5 of the split line, counting STALL as 0. A
            // missing one reads as 0, while no answer at all leaves -1.
            return LoopReport{parts.value(1).toLongLong(), parts.value(3).toLongLong(), parts.value(5).toLongLong()};
        }
    }
}

} // namespace test
