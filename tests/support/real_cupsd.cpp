/*
 * Plays both ends of a print path on loopback: a TCP server that behaves as a raw network printer,
 * and a private cupsd process whose queues send to it. The printer half runs on socket signals, so
 * it needs an event loop; what belongs to one connection lives in buffers shared by the lambdas
 * and in the socket properties "cut" and "held". The server half writes its configuration into a
 * temporary folder, launches cupsd and polls its port until a connection succeeds. Restarts reuse
 * that folder and port, while job queries and cancels go over IPP in blocking calls.
 */
#include "support/real_cupsd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <cups/cups.h>

#include <signal.h>
#include <sys/types.h>

namespace test {

// ---- the fake network printer ----------------------------------------------

FakeNetworkPrinter::FakeNetworkPrinter()
{
    switchOn();
}

// Defined here because the header only declares QTcpServer, and destroying the unique_ptr needs
// the complete type.
FakeNetworkPrinter::~FakeNetworkPrinter() = default;

bool FakeNetworkPrinter::isOn() const
{
    return _server && _server->isListening();
}

void FakeNetworkPrinter::switchOff()
{
    if (_server)
        _server->close();
    // Connections under way are cut as the power goes.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        // Marked before abort(), so that if the read channel finishes as a result, its handler
        // does not take a half-sent document as printed.
        socket->setProperty("cut", true);
        socket->abort();
    }
}

void FakeNetworkPrinter::switchOn()
{
    if (!_server) {
        _server = std::make_unique<QTcpServer>();
        connect(_server.get(), &QTcpServer::newConnection, this, &FakeNetworkPrinter::onConnection);
    }
    // At first _port is 0 and the system picks a free port. The number kept below lets a later
    // switchOn() listen where the queues already point.
    if (!_server->isListening())
        _server->listen(QHostAddress::LocalHost, _port);
    _port = _server->serverPort();
}

void FakeNetworkPrinter::runOutOfPaper()
{
    _paperOut = true;
}

void FakeNetworkPrinter::paperBack()
{
    // Cleared before the loop, because the readyRead emitted there runs the handler at once, and
    // that handler reads nothing while the flag is set.
    _paperOut = false;
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        // Zero lifts the one-byte limit. The signal is emitted by hand because bytes already
        // buffered have had their readyRead and would not be announced again.
        socket->setReadBufferSize(0);
        Q_EMIT socket->readyRead();
    }
}

void FakeNetworkPrinter::holdAnswers(qsizetype documentBytes)
{
    // The length must match the document: a shorter one never reaches the hold and ends normally,
    // a longer one is recorded only up to this many bytes. Zero turns holding off.
    _holdAfter = documentBytes;
}

void FakeNetworkPrinter::answer()
{
    _holdAfter = 0;
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        // Only held connections are answered. Their document is already in `printed`, so the last
        // byte is just drained before this side closes.
        if (!socket->property("held").toBool())
            continue;
        socket->setReadBufferSize(0);
        Q_EMIT socket->readyRead();
        socket->disconnectFromHost();
    }
}

void FakeNetworkPrinter::onConnection()
{
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
        // Taken over from the server, so that findChildren() in the switches above finds it.
        socket->setParent(this);
        ++connections;
        // Shared by the handlers below and freed with them when the socket is deleted.
        auto received = std::make_shared<QByteArray>();
        // True once the document must not be recorded any more: after a connection error, or after
        // its end has been handled.
        auto cut = std::make_shared<bool>(false);
        // Out of paper it reads nothing: Qt stops taking bytes from the
        // connection once its one-byte buffer is full.
        if (_paperOut)
            socket->setReadBufferSize(1);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            if (_paperOut)
                return;
            if (_holdAfter <= 0 || socket->property("held").toBool()) {
                received->append(socket->readAll());
                return;
            }
            // Slow to answer: all but the last byte is read; once that is
            // here too, the document prints, and the connection is read no
            // further (the sender's close waits unread behind that byte).
            received->append(socket->read(std::max<qint64>(0, _holdAfter - 1 - received->size())));
            // For a length of 10, at most 9 bytes are read. When the tenth is available, peek()
            // copies it without consuming it, so `printed` gets 10 bytes while one stays in the
            // buffer.
            if (received->size() == _holdAfter - 1 && socket->bytesAvailable() > 0) {
                socket->setReadBufferSize(1);
                // Set before documentPrinted is emitted, so that a slot calling answer() directly
                // finds this connection among the held ones.
                socket->setProperty("held", true);
                printed.append(*received + socket->peek(1));
                Q_EMIT documentPrinted();
            }
        });
        // The sender closing its side is the normal end of a document; other errors mean that it
        // may be incomplete.
        connect(socket, &QAbstractSocket::errorOccurred, socket, [cut](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                *cut = true;
        });
        // The backend closed its side: the document is all here.
        connect(socket, &QTcpSocket::readChannelFinished, socket, [this, socket, received, cut] {
            if (*cut || socket->property("cut").toBool() || _paperOut)
                return;
            // Takes what is still buffered at the close, then marks the connection so that a
            // second signal cannot record the document twice.
            received->append(socket->readAll());
            *cut = true;
            if (socket->property("held").toBool())
                return;
            printed.append(*received);
            Q_EMIT documentPrinted();
            socket->disconnectFromHost();
        });
        // Deleted later rather than at once, since the signal can arrive inside one of the
        // socket's own handlers or during the loops over the sockets.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// ---- cupsd -------------------------------------------------------------------

QString RealCupsd::program()
{
    // The usual folders are tried by full path first, because sbin is often not in an ordinary
    // user's PATH, which is what findExecutable() searches.
    for (const QString& path : {QStringLiteral("/usr/sbin/cupsd"), QStringLiteral("/usr/local/sbin/cupsd")})
        if (QFileInfo(path).isExecutable())
            return path;
    return QStandardPaths::findExecutable(QStringLiteral("cupsd"));
}

// A failed attempt leaves its text in _error even when the next one succeeds, so error() means
// something only while started() is false.
RealCupsd::RealCupsd(QList<Queue> queues, int startMs)
{
    if (program().isEmpty()) {
        _error = QStringLiteral("cupsd is not installed (scripts/install-deps.sh installs it)");
        return;
    }
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return;
    }
    // The socket backend runs as the spooler's own user and reads the
    // spooled document from below this folder.
    QFile::setPermissions(_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                           | QFileDevice::ExeOther);
    // A port found free may be taken before cupsd binds it: try another.
    for (int attempt = 0; attempt < 3 && !_started; ++attempt)
        _started = start(queues, startMs);
}

// cupsd has to be gone before the members are destroyed, as _dir then removes the folder it works
// in.
RealCupsd::~RealCupsd()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
}

QString RealCupsd::server() const
{
    return QStringLiteral("127.0.0.1:%1").arg(_port);
}

QByteArray RealCupsd::log() const
{
    QFile file(QDir(_dir.path()).filePath(QStringLiteral("error_log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool RealCupsd::start(const QList<Queue>& queues, int startMs)
{
    {
        // Port 0 makes the system choose a free port. The inner scope closes the probe before
        // cupsd is launched, which could not bind the port otherwise.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            _error = QStringLiteral("no free loopback port");
            return false;
        }
        _port = probe.serverPort();
    }
    const QDir root(_dir.path());
    for (const char* folder : {"spool", "spool/tmp", "cache", "state", "ppd"})
        root.mkpath(QString::fromLatin1(folder));
    auto write = [&root](const char* name, const QString& text) {
        QFile file(root.filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.toUtf8());
    };
    // The policy allows each operation to everyone, so the IPP requests below need no login. The
    // debug level gives log() enough detail to explain a failure.
    write("cupsd.conf", QStringLiteral("Listen 127.0.0.1:%1\n"
                                       "LogLevel debug\n"
                                       "WebInterface No\n"
                                       "Browsing No\n"
                                       "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                       "<Policy default>\n<Limit All>\nOrder deny,allow\nAllow all\n</Limit>\n"
                                       "</Policy>\n")
                            .arg(_port));
    const QString r = _dir.path();
    // Spool, cache, state and logs go below the temporary folder, while ServerBin and DataDir
    // point at the installed CUPS, whose own backends are run. The single arg() fills every %1.
    write("cups-files.conf",
          QStringLiteral("ServerRoot %1\nRequestRoot %1/spool\nTempDir %1/spool/tmp\nCacheDir %1/cache\n"
                         "StateDir %1/state\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
                         "AccessLog %1/access_log\nErrorLog %1/error_log\nPageLog %1/page_log\n"
                         "Sandboxing Relaxed\n")
              .arg(r));
    QString printers;
    for (const Queue& q : queues)
        printers += QStringLiteral("<Printer %1>\nInfo %1\nDeviceURI socket://127.0.0.1:%2\nState %4\n"
                                   "Accepting %3\n</Printer>\n")
                        .arg(q.name)
                        .arg(q.printerPort)
                        .arg(q.accepting ? QStringLiteral("Yes") : QStringLiteral("No"))
                        .arg(q.stopped ? QStringLiteral("Stopped") : QStringLiteral("Idle"));
    write("printers.conf", printers);
    _queues = queues;
    return launch(startMs);
}

void RealCupsd::stop()
{
    // Lets the restart methods call stop() after kill() as well, when there is nothing left to
    // end.
    if (_process.state() == QProcess::NotRunning)
        return;
    // The polite signal gives cupsd time to save its job state; it is killed only if it has not
    // ended after ten seconds.
    _process.terminate();
    if (!_process.waitForFinished(10000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

namespace {

// The processes whose parent is `pid`, from /proc.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        // A process may end between the listing and this open; it is then skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks.
        const QByteArray text = stat.readAll();
        // The last bracket is the one that ends the name, since a name can contain brackets
        // itself. "4711 (a (b)) S 4700 1" leaves "S 4700 1", so fields[0] is the state and
        // fields[1] the parent, 4700.
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid)
            out.append(child);
    }
    return out;
}

} // namespace

void RealCupsd::kill()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    const qint64 pid = _process.processId();
    // Its children and theirs (a backend under a filter), gathered first:
    // once it is gone they belong to another parent.
    QList<qint64> family = childrenOf(pid);
    // The list grows while it is walked, which adds grandchildren and deeper levels too. It goes
    // by index with the size read anew, as append() would invalidate iterators.
    for (qsizetype i = 0; i < family.size(); ++i)
        family.append(childrenOf(family[i]));
    ::kill(pid_t(pid), SIGKILL);
    // The server was killed first, so it can neither react to the end of these processes nor start
    // others.
    for (const qint64 child : family)
        ::kill(pid_t(child), SIGKILL);
    // Collects the ended process, so that state() is NotRunning before the next launch.
    _process.waitForFinished(5000);
}

bool RealCupsd::startAgainWithoutJobs(int startMs)
{
    // Must come before the removal, because a cupsd that ends normally writes its job state on the
    // way out.
    stop();
    const QDir root(_dir.path());
    QDir spool(root.filePath(QStringLiteral("spool")));
    for (const QString& file : spool.entryList(QDir::Files))
        spool.remove(file);
    // This file also holds the next job number; if it stayed, numbering would go on despite the
    // empty spool.
    QFile::remove(root.filePath(QStringLiteral("cache/job.cache")));
    _started = launch(startMs);
    return _started;
}

bool RealCupsd::startAgain(int startMs)
{
    stop();
    // Calls launch() and not start(), which would choose another port and overwrite printers.conf.
    _started = launch(startMs);
    return _started;
}

bool RealCupsd::launch(int startMs)
{
    const QDir root(_dir.path());
    _process.setProgram(program());
    // With -f cupsd stays in the foreground, so _process is the server itself and terminate(),
    // kill() and processId() reach it.
    _process.setArguments({QStringLiteral("-f"), QStringLiteral("-c"), root.filePath(QStringLiteral("cupsd.conf")),
                           QStringLiteral("-s"), root.filePath(QStringLiteral("cups-files.conf"))});
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start();
    if (!_process.waitForStarted(startMs)) {
        _error = QStringLiteral("cupsd did not start: ") + _process.errorString();
        return false;
    }
    QDeadlineTimer until(startMs);
    while (!until.hasExpired()) {
        // A server that has already ended is reported at once with the end of its log, instead of
        // using up the whole wait.
        if (_process.state() == QProcess::NotRunning) {
            _error = QStringLiteral("cupsd ended at start: ") + QString::fromUtf8(log().right(2000));
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, _port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        // Runs the event loop while waiting, which also lets QProcess notice that cupsd has ended.
        QTest::qWait(50);
    }
    _error = QStringLiteral("cupsd does not answer on its port: ") + QString::fromUtf8(log().right(2000));
    // Leaves no process behind, so that the constructor can launch again in its next attempt.
    _process.kill();
    _process.waitForFinished(5000);
    return false;
}

QList<QPair<int, int>> RealCupsd::jobs() const
{
    QList<QPair<int, int>> out;
    http_t* http = httpConnect2("127.0.0.1", _port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    // A failed connection gives an empty list, just as a server without jobs does.
    if (!http)
        return out;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    // The URI names the server and not one queue, so the jobs of all queues are returned.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const wanted[] = {"job-id", "job-state"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    // cupsDoRequest() frees the request, so only the response is deleted here.
    if (ipp_t* response = cupsDoRequest(http, request, "/")) {
        int id = 0;
        int state = 0;
        for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
            const char* name = ippGetName(a);
            // A nameless attribute separates two groups. Job 1 in state 9, a separator, then job 2
            // in state 5 yields (1, 9) at the separator and (2, 5) after the loop, as no separator
            // follows the last job. The leading operation group has no job-id and adds nothing.
            if (!name) {
                if (id > 0)
                    out.append({id, state});
                id = state = 0;
                continue;
            }
            if (!strcmp(name, "job-id"))
                id = ippGetInteger(a, 0);
            else if (!strcmp(name, "job-state"))
                state = ippGetInteger(a, 0);
        }
        if (id > 0)
            out.append({id, state});
        ippDelete(response);
    }
    httpClose(http);
    return out;
}

int RealCupsd::jobsWithDocument() const
{
    int out = 0;
    http_t* http = httpConnect2("127.0.0.1", _port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (!http)
        return out;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const wanted[] = {"job-id", "number-of-documents"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    if (ipp_t* response = cupsDoRequest(http, request, "/")) {
        for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
            const char* name = ippGetName(a);
            // One such attribute comes with each job, so counting those above zero counts jobs
            // without having to group the attributes.
            if (name && !strcmp(name, "number-of-documents") && ippGetInteger(a, 0) > 0)
                ++out;
        }
        ippDelete(response);
    }
    httpClose(http);
    return out;
}

bool RealCupsd::cancelJob(int id) const
{
    http_t* http = httpConnect2("127.0.0.1", _port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (!http)
        return false;
    ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
    const QByteArray job = "ipp://localhost/jobs/" + QByteArray::number(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, job.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* response = cupsDoRequest(http, request, "/");
    // IPP success codes run from 0 up to this one and errors lie above it. No response at all
    // counts as not taken.
    const bool taken = response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
    ippDelete(response);
    httpClose(http);
    return taken;
}

} // namespace test
