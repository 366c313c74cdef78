/*
 * Tells whether a TCP port can be bound, after first trying to end an earlier instance of this
 * program that still holds it. PortGuard::ensurePortFree drives the work: a platform object finds
 * the holders, identifies them and ends them, then a real trial bind gives the answer. On Linux
 * the platform reads the proc tree; on Windows it runs system tools and parses their text. The
 * record file links one start to the next: recordThisInstance overwrites it, so it has to run
 * after ensurePortFree, or the earlier pid is lost and its process is left alone.
 */
#include "server/port_guard.h"

#include "core/utils/timers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSet>
#include <QTcpServer>

#include <qcoro/qcoroprocess.h>

#include <csignal>
#include <unistd.h>

namespace {

void portGuardLog(const QString& line)
{
    qDebug().noquote() << line;
}

// readlink writes no end mark, so its count cuts the buffer. An unreadable link, or one whose
// process has just ended, gives an empty string, which callers must not take for a match.
QString linkTarget(const QString& path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    return n < 0 ? QString() : QFile::decodeName(buffer.left(n));
}

QString pidList(const QList<qint64>& pids)
{
    QStringList parts;
    for (qint64 p : pids)
        parts << QString::number(p);
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

struct CommandResult {
    // Callers take 0 alone as success, so the initial -1 reads as a failure.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program with an argument list (never through a shell).
QCoro::Task<CommandResult> run(QString program, QStringList arguments)
{
    QProcess process;
    co_await qCoro(process).start(program, arguments);
    co_await qCoro(process).waitForFinished(30'000);
    CommandResult r;
    // A crashed program has no usable exit code; -1 keeps its partial output from being parsed as
    // a result.
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(process.readAllStandardError());
    co_return r;
}

} // namespace

// ---- Linux ---------------------------------------------------------------

LinuxPortGuardPlatform::LinuxPortGuardPlatform(QString procRoot, QString programPath, Signal terminate)
    : _root(std::move(procRoot)), _program(std::move(programPath)), _terminate(std::move(terminate))
{
    // Resolved through symlinks because the exe link in proc names the real file, and
    // isThisProgram compares the two texts exactly.
    if (_program.isEmpty())
        _program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // True means only that the signal was sent: the process may still be closing, and holding the
    // port, when this returns.
    if (!_terminate)
        _terminate = [](qint64 pid) { return ::kill(pid_t(pid), SIGTERM) == 0; };
}

// Picks the socket inodes listening on the port out of one proc table. In a row whose local
// address is 0100007F:1F90 with state 0A, the port 1F90 is hexadecimal for 8080, and the tenth
// field is the inode.
QList<quint64> LinuxPortGuardPlatform::listeningInodes(const QByteArray& table, quint16 port)
{
    QList<quint64> inodes;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line is the heading
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 10 || f[3] != "0A") // 0A: LISTEN
            continue;
        const qsizetype colon = f[1].lastIndexOf(':');
        bool ok = false;
        const uint localPort = f[1].mid(colon + 1).toUInt(&ok, 16);
        if (colon < 0 || !ok || localPort != port)
            continue;
        // A row with inode 0 has no socket that a process's descriptor could point to, so it
        // cannot lead to a pid.
        const quint64 inode = f[9].toULongLong(&ok);
        if (ok && inode != 0 && !inodes.contains(inode))
            inodes.append(inode);
    }
    return inodes;
}

// Goes from port to pid in two steps, as the proc tables name sockets but not their processes:
// first the listening inodes, then a search of the processes' open descriptors for links to them.
QCoro::Task<QList<qint64>> LinuxPortGuardPlatform::findPidsHoldingPort(quint16 port)
{
    QList<quint64> inodes;
    // Both tables are needed: a listener on the IPv6 wildcard can occupy the IPv4 port too, yet
    // appears only in tcp6. A table that cannot be opened is passed over.
    for (const char* table : {"net/tcp", "net/tcp6"}) {
        QFile f(_root + QLatin1Char('/') + QLatin1String(table));
        if (f.open(QIODevice::ReadOnly))
            for (quint64 i : listeningInodes(f.readAll(), port))
                if (!inodes.contains(i))
                    inodes.append(i);
    }
    QList<qint64> pids;
    // Without a listener the costly walk over the processes is spared.
    if (inodes.isEmpty())
        co_return pids;
    QSet<QString> wanted;
    for (quint64 i : inodes)
        wanted.insert(QStringLiteral("socket:[%1]").arg(i));
    QDir root(_root);
    QStringList entries = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Sorted by number, so pid 900 comes before 1000. Names that are not numbers count as 0 here
    // and are dropped in the loop below.
    std::sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
        return a.toLongLong() < b.toLongLong();
    });
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QString fdDir = root.filePath(entry + QStringLiteral("/fd"));
        // Folders of other users' processes cannot be read: they are skipped.
        for (const QString& fd : QDir(fdDir).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            // A socket descriptor is a link with a text such as socket:[12345], not a path to a
            // file, so the link text itself is compared.
            if (wanted.contains(linkTarget(fdDir + QLatin1Char('/') + fd))) {
                if (!pids.contains(pid))
                    pids.append(pid);
                break;
            }
        }
    }
    co_return pids;
}

// Linux adds " (deleted)" to the link once the program file is removed or replaced; such a process
// no longer matches and counts as another program. The emptiness checks keep two unknown paths
// from being equal.
QCoro::Task<bool> LinuxPortGuardPlatform::isThisProgram(qint64 pid)
{
    const QString exe = linkTarget(_root + QStringLiteral("/%1/exe").arg(pid));
    co_return !exe.isEmpty() && !_program.isEmpty() && exe == _program;
}

QCoro::Task<bool> LinuxPortGuardPlatform::killProcess(qint64 pid)
{
    const bool ok = _terminate(pid);
    portGuardLog(QStringLiteral("PortGuard: kill PID=%1 → %2").arg(pid).arg(ok ? QStringLiteral("ok") : QStringLiteral("xato")));
    co_return ok;
}

QCoro::Task<bool> LinuxPortGuardPlatform::isPortInExcludedRange(quint16)
{
    co_return false; // Linux keeps no excluded ranges of this kind
}

// ---- Windows -------------------------------------------------------------

QList<qint64> WindowsPortGuardPlatform::pidsFromNetstat(const QString& output, quint16 port)
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*TCP\s+\S+:(\d+)\s+\S+\s+LISTENING\s+(\d+))"),
                                       QRegularExpression::CaseInsensitiveOption);
    QList<qint64> pids;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = re.match(line);
        if (!m.hasMatch())
            continue;
        bool okPort = false, okPid = false;
        const int p = m.captured(1).toInt(&okPort);
        const qint64 pid = m.captured(2).toLongLong(&okPid);
        if (okPort && okPid && p == port && !pids.contains(pid))
            pids.append(pid);
    }
    return pids;
}

bool WindowsPortGuardPlatform::portInExcludedRanges(const QString& output, quint16 port)
{
    // Only lines of exactly two numbers count, which leaves out headings and rulers. Both ends
    // belong to the range: "8000 8099" covers 8000, 8080 and 8099.
    static const QRegularExpression re(QStringLiteral(R"(^\s*(\d+)\s+(\d+)\s*$)"));
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = re.match(QString(line).remove(QLatin1Char('\r')));
        if (!m.hasMatch())
            continue;
        const int start = m.captured(1).toInt();
        const int end = m.captured(2).toInt();
        if (start <= port && port <= end) {
            portGuardLog(QStringLiteral("PortGuard: %1 [%2-%3] istisnosida topildi").arg(port).arg(start).arg(end));
            return true;
        }
    }
    return false;
}

QCoro::Task<QList<qint64>> WindowsPortGuardPlatform::findPidsHoldingPort(quint16 port)
{
    const QStringList args = {QStringLiteral("-ano"), QStringLiteral("-p"), QStringLiteral("TCP")};
    const CommandResult r = co_await run(QStringLiteral("netstat"), args);
    // A failed netstat looks like a port without holders: nothing is ended, and the trial bind
    // still decides.
    if (r.exitCode != 0)
        co_return QList<qint64>();
    co_return pidsFromNetstat(r.out, port);
}

QCoro::Task<bool> WindowsPortGuardPlatform::isThisProgram(qint64 pid)
{
    const QStringList args = {QStringLiteral("/FI"), QStringLiteral("PID eq %1").arg(pid), QStringLiteral("/FO"),
                              QStringLiteral("CSV"), QStringLiteral("/NH")};
    const CommandResult r = co_await run(QStringLiteral("tasklist"), args);
    if (r.exitCode != 0)
        co_return false;
    // The row starts with the quoted file name, as in "app.exe","1234". The text must be checked
    // because tasklist also exits with 0 when no process has the pid. Only the name is compared,
    // not the folder.
    const QString image = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    co_return r.out.startsWith(QLatin1Char('"') + image + QLatin1Char('"'), Qt::CaseInsensitive);
}

QCoro::Task<bool> WindowsPortGuardPlatform::killProcess(qint64 pid)
{
    // /F ends the process by force, without the chance to close down that SIGTERM gives on Linux.
    const QStringList args = {QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(pid)};
    const CommandResult r = co_await run(QStringLiteral("taskkill"), args);
    const bool ok = r.exitCode == 0;
    portGuardLog(QStringLiteral("PortGuard: taskkill PID=%1 → %2").arg(pid).arg(ok ? QStringLiteral("ok") : QStringLiteral("xato (") + r.err + QStringLiteral(")")));
    co_return ok;
}

QCoro::Task<bool> WindowsPortGuardPlatform::isPortInExcludedRange(quint16 port)
{
    const QStringList args = {QStringLiteral("int"), QStringLiteral("ipv4"), QStringLiteral("show"),
                              QStringLiteral("excludedportrange"), QStringLiteral("protocol=tcp")};
    const CommandResult r = co_await run(QStringLiteral("netsh"), args);
    if (r.exitCode != 0)
        co_return false;
    co_return portInExcludedRanges(r.out, port);
}

// ---- the guard -------------------------------------------------------------

PortGuard::PortGuard(std::unique_ptr<PortGuardPlatform> platform, qint64 ownPid, QString instanceRecord)
    : _platform(std::move(platform)), _ownPid(ownPid ? ownPid : QCoreApplication::applicationPid()),
      _record(std::move(instanceRecord))
{
    // The default record lies in the application's data folder, so tills with separate data
    // folders do not see each other's pid.
    if (_record.isEmpty())
        _record = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                      .filePath(QStringLiteral("server.pid"));
    if (!_platform) {
#ifdef Q_OS_WIN
        _platform = std::make_unique<WindowsPortGuardPlatform>();
#else
        _platform = std::make_unique<LinuxPortGuardPlatform>();
#endif
    }
}

// Built on the first call, which is when default paths are worked out; the application object and
// its name must be set by then.
PortGuard& PortGuard::instance()
{
    static PortGuard guard;
    return guard;
}

// QSaveFile replaces the old record only on commit, so a reader never meets a half-written pid. A
// failure is just logged; the next start will then not recognise this process and will leave it
// running.
void PortGuard::recordThisInstance() const
{
    QDir().mkpath(QFileInfo(_record).absolutePath());
    QSaveFile f(_record);
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::number(_ownPid) + '\n') < 0 || !f.commit())
        portGuardLog(QStringLiteral("PortGuard: instance record could not be written: ") + f.errorString());
}

// 0 stands for no usable record: a missing file, text that is not a number, or a value below 1. It
// matches no real holder, so nothing is ended on its account.
qint64 PortGuard::recordedInstance() const
{
    QFile f(_record);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = f.read(32).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// The answer holds for this moment only: the probe gives the port back at once, and another
// program may take it before the server listens.
bool PortGuard::canBind(quint16 port)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, port)) {
        portGuardLog(QStringLiteral("PortGuard: %1 bind sinovi xato: ").arg(port) + probe.errorString());
        return false;
    }
    probe.close();
    return true;
}

QCoro::Task<bool> PortGuard::ensurePortFree(quint16 port)
{
    try {
        portGuardLog(QStringLiteral("PortGuard: %1 portini tekshirish boshlandi").arg(port));
        // Each stage catches its own errors, so a failed process search still leads to the range
        // check and the trial bind.
        try {
            const QList<qint64> pids = co_await _platform->findPidsHoldingPort(port);
            bool ended = false;
            if (!pids.isEmpty()) {
                portGuardLog(QStringLiteral("PortGuard: %1 portini ushlab turgan PID lar: ").arg(port) + pidList(pids));
                for (qint64 pid : pids) {
                    // Tested first because this process would pass the program check, and the
                    // record may already name it.
                    if (pid == _ownPid) {
                        portGuardLog(QStringLiteral("PortGuard: PID %1 — o'zimiz, o'tkazib yuborildi").arg(pid));
                        continue;
                    }
                    // Program and recorded pid must both match. The pid alone could have been
                    // reused by a stranger since the record was written; the program alone could
                    // be another till.
                    const auto ours = co_await _platform->isThisProgram(pid);
                    if (!ours) {
                        portGuardLog(QStringLiteral("PortGuard: PID %1 — boshqa dastur, tegilmaydi").arg(pid));
                        continue;
                    }
                    // Another till on this machine (a terminal beside its
                    // main till) has a data folder of its own: never ended.
                    if (pid != recordedInstance()) {
                        portGuardLog(QStringLiteral("PortGuard: PID %1 — boshqa kassa nusxasi, tegilmaydi").arg(pid));
                        continue;
                    }
                    // The kill stands left of the || so that it runs for each holder that
                    // qualifies, even after an earlier one succeeded.
                    ended = (co_await _platform->killProcess(pid)) || ended;
                }
            }
            // Gives an ended process half a second to release the port before the trial bind.
            if (ended)
                co_await Timers::wait(500);
        } catch (const std::exception& e) {
            portGuardLog(QStringLiteral("PortGuard: process tekshiruv bosqichida xato ") + QString::fromUtf8(e.what()));
        }
        try {
            // An excluded range only adds an explanation to the log; it does not change the
            // result.
            const auto excluded = co_await _platform->isPortInExcludedRange(port);
            if (excluded)
                portGuardLog(QStringLiteral("PortGuard: %1 excludedportrange ichida — tizim xizmatini administrator "
                                   "qayta ishga tushirishi kerak")
                        .arg(port));
        } catch (const std::exception& e) {
            portGuardLog(QStringLiteral("PortGuard: excludedportrange tekshiruv bosqichida xato ") + QString::fromUtf8(e.what()));
        }
        co_return canBind(port);
    } catch (const std::exception& e) {
        portGuardLog(QStringLiteral("PortGuard: ensurePortFree top-level xato ") + QString::fromUtf8(e.what()));
        co_return false;
    }
}
