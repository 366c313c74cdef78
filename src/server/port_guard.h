#pragma once
// Frees the local server's port when binding it failed: ends an earlier
// instance of this till on the same data folder that still listens on the
// port (an older copy left running), then tests whether the port can be
// bound. It never ends another program, nor another till's instance (a
// terminal or a second till on the same machine, with a data folder of its
// own), and never restarts an operating-system service; a port that stays
// held by someone else is reported, and the caller waits and retries.
//
// Which instance served the data folder last is recorded in a file of that
// folder ("server.pid"): only that process, when it runs this same program
// file, is ever ended.
//
// What the system offers differs per platform; each form sits behind
// PortGuardPlatform, chosen at run time:
//  - Linux: listeners from /proc/net/tcp and tcp6 (state LISTEN, the socket
//    inode), their processes from the "socket:[inode]" links in
//    /proc/<pid>/fd, and "this program" by /proc/<pid>/exe; SIGTERM ends one.
//  - Windows: `netstat -ano -p TCP` for listeners, the process image path
//    for "this program", `taskkill /F /PID <pid>`; `netsh` reports a port in
//    an excluded range (only logged). Commands run with argument lists.
//
// Every step logs a line starting "PortGuard: " and swallows its own
// failures; only the final test bind decides the answer.

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class PortGuardPlatform {
public:
    virtual ~PortGuardPlatform() = default;
    // Ids of the processes listening on the TCP port, each once, in the
    // order the system lists them; empty on any failure.
    virtual QCoro::Task<QList<qint64>> findPidsHoldingPort(quint16 port) = 0;
    // True when the process runs this same program file.
    virtual QCoro::Task<bool> isThisProgram(qint64 pid) = 0;
    // True when the process was ended.
    virtual QCoro::Task<bool> killProcess(qint64 pid) = 0;
    // True when the port lies in a range the system keeps excluded.
    virtual QCoro::Task<bool> isPortInExcludedRange(quint16 port) = 0;
};

// The Linux form over a /proc tree (another root for tests).
class LinuxPortGuardPlatform : public PortGuardPlatform {
public:
    using Signal = std::function<bool(qint64 pid)>;
    // `programPath`: the file of this program; `terminate` ends one process
    // (SIGTERM by default).
    explicit LinuxPortGuardPlatform(QString procRoot = QStringLiteral("/proc"), QString programPath = {},
                                    Signal terminate = {});
    QCoro::Task<QList<qint64>> findPidsHoldingPort(quint16 port) override;
    QCoro::Task<bool> isThisProgram(qint64 pid) override;
    QCoro::Task<bool> killProcess(qint64 pid) override;
    QCoro::Task<bool> isPortInExcludedRange(quint16 port) override;

    // Socket inodes listening on the port, from /proc/net/tcp-like text.
    static QList<quint64> listeningInodes(const QByteArray& table, quint16 port);

private:
    QString _root;
    QString _program;
    Signal _terminate;
};

// The Windows form over netstat, taskkill and netsh.
class WindowsPortGuardPlatform : public PortGuardPlatform {
public:
    QCoro::Task<QList<qint64>> findPidsHoldingPort(quint16 port) override;
    QCoro::Task<bool> isThisProgram(qint64 pid) override;
    QCoro::Task<bool> killProcess(qint64 pid) override;
    QCoro::Task<bool> isPortInExcludedRange(quint16 port) override;

    // Listening process ids of the port from `netstat -ano` text.
    static QList<qint64> pidsFromNetstat(const QString& output, quint16 port);
    // Whether `netsh ... excludedportrange` text holds a range with the port.
    static bool portInExcludedRanges(const QString& output, quint16 port);
};

class PortGuard {
public:
    // Waits between steps go through the injectable timers. `instanceRecord`:
    // the record file; empty: "server.pid" in the application-support folder.
    explicit PortGuard(std::unique_ptr<PortGuardPlatform> platform = {}, qint64 ownPid = 0,
                       QString instanceRecord = {});

    // The process-wide guard with the platform of this system.
    static PortGuard& instance();

    // Ends other copies of this program on the port, then answers whether a
    // test bind succeeds; false on any unexpected error.
    QCoro::Task<bool> ensurePortFree(quint16 port);
    // Whether a listening socket can be opened on all IPv4 interfaces.
    static bool canBind(quint16 port);

    PortGuardPlatform& platform() { return *_platform; }

    // Records this process as the instance serving the data folder.
    void recordThisInstance() const;
    // The process the record names, or 0.
    qint64 recordedInstance() const;

private:
    std::unique_ptr<PortGuardPlatform> _platform;
    qint64 _ownPid;
    QString _record;
};
