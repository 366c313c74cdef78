// The port guard over a /proc tree of our own making, its Windows text
// readers, and the server's bind attempts with the guard between them.

#include "server_fixture.h"

#include "core/utils/timers.h"
#include "server/port_guard.h"

#include "support/log_capture.h"

#include <QFile>
#include <QTcpServer>

#include <unistd.h>

namespace {

// A /proc tree: the listener tables, and per process its fd links and exe.
class FakeProc {
public:
    // The net folder has to exist before table() opens a file in it. The tree is deleted together
    // with this object, so it must outlive every platform that reads root().
    FakeProc() { QDir(dir.path()).mkpath("net"); }

    // Opening for writing empties the file, so a second call with the same name replaces the
    // earlier rows; a table with several rows must be passed in one call.
    void table(const char* name, const QByteArray& rows)
    {
        QFile f(dir.filePath(QStringLiteral("net/") + name));
        f.open(QIODevice::WriteOnly);
        // A real table starts with this heading, so a reader that skips the first line loses no
        // row.
        f.write("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n");
        f.write(rows);
    }
    // The links point at nothing real: "socket:[111]" is no path and the exe need not exist. Only
    // the text of a link counts, as with the socket links of a real /proc.
    void process(qint64 pid, const QString& exe, const QList<quint64>& socketInodes)
    {
        const QString p = dir.filePath(QString::number(pid));
        QDir(p).mkpath("fd");
        ::symlink(exe.toUtf8().constData(), (p + "/exe").toUtf8().constData());
        // Numbers start after the three standard streams, and each socket gets the next one.
        int fd = 3;
        for (quint64 inode : socketInodes)
            ::symlink(QStringLiteral("socket:[%1]").arg(inode).toUtf8().constData(),
                      (p + QStringLiteral("/fd/%1").arg(fd++)).toUtf8().constData());
    }
    QString root() const { return dir.path(); }

    QTemporaryDir dir;
};

// Rows of /proc/net/tcp: local port 8080 (1F90) listening, with inodes.
QByteArray row(const char* local, const char* state, quint64 inode)
{
    // Split at blanks, a row has ten fields with the inode as the tenth. The heading shows more
    // names than that, because a row joins the two queue sizes with a colon, and the timer pair
    // too.
    return QByteArray("   0: ") + local + " 00000000:0000 " + state
           + " 00000000:00000000 00:00000000 00000000  1000        0 " + QByteArray::number(inode) + " 1 0\n";
}

} // namespace

TEST(PortGuardLinuxTest, EndsOnlyTheEarlierInstanceOfThisDataFolder)
{
    FakeProc proc;
    proc.table("tcp", row("00000000:1F90", "0A", 111) + row("0100007F:1F90", "0A", 222)
                          + row("00000000:1F91", "0A", 333)  // another port
                          + row("00000000:1F90", "01", 444)); // established, not listening
    proc.table("tcp6", row("00000000000000000000000000000000:1F90", "0A", 555));
    proc.process(10, "/opt/till/till", {111});          // this till's earlier instance
    proc.process(20, "/usr/bin/nginx", {222});          // someone else
    proc.process(30, "/opt/till/till", {555});          // another till (a terminal's data folder) over IPv6
    proc.process(40, "/opt/till/till", {333, 444});     // not on this port
    proc.process(77, "/opt/till/till", {111});          // ourselves
    QList<qint64> ended;
    // Stands in for ending a process: it notes the PID and reports success, so no real process
    // with such a number is touched.
    auto platform = std::make_unique<LinuxPortGuardPlatform>(proc.root(), "/opt/till/till", [&](qint64 pid) {
        ended << pid;
        return true;
    });
    // Listening rows for 8080 give inodes 111, 222 and 555, and the fd links lead from these to
    // the PIDs. Inode 111 is open in both 10 and 77, so both are listed. PID 40 is not, since 333
    // listens on 8081 and 444 is not listening. This call must come before the platform is moved
    // into the guard.
    EXPECT_EQ(test::awaitTask(platform->findPidsHoldingPort(8080)), QList<qint64>({10, 20, 30, 77}));
    QTemporaryDir data;
    const QString record = data.filePath(QStringLiteral("server.pid"));
    // A short-lived guard acting as PID 10 writes the record that the guard for PID 77 then reads.
    // PIDs 10 and 30 run the same exe, so the record is what tells the earlier instance from
    // another till.
    PortGuard(std::make_unique<LinuxPortGuardPlatform>(proc.root(), "/opt/till/till"), 10, record).recordThisInstance();
    PortGuard guard(std::move(platform), 77, record);
    EXPECT_EQ(guard.recordedInstance(), 10);
    LogCapture log;
    // The answer is ignored, because it depends on whether the real port 8080 of the test machine
    // is free.
    test::awaitTask(guard.ensurePortFree(8080));
    EXPECT_EQ(ended, QList<qint64>({10}));
    // The log names the reason for each PID left alone: 30 is another copy of the till, 20 is
    // another program and 77 is the guard's own process.
    EXPECT_EQ(log.matching("PortGuard: PID 30 — boshqa kassa nusxasi, tegilmaydi").size(), 1);
    EXPECT_EQ(log.matching("PortGuard: PID 20 — boshqa dastur, tegilmaydi").size(), 1);
    EXPECT_EQ(log.matching("PortGuard: PID 77 — o'zimiz, o'tkazib yuborildi").size(), 1);
    EXPECT_EQ(log.matching("PortGuard: 8080 portini ushlab turgan PID lar: {10, 20, 30, 77}").size(), 1);
}

TEST(PortGuardLinuxTest, AnswersWhetherTheTestBindSucceeds)
{
    FakeProc proc;
    // An empty table names no holder, so the answers below can only come from really trying the
    // port.
    proc.table("tcp", "");
    PortGuard guard(std::make_unique<LinuxPortGuardPlatform>(proc.root(), "/x", [](qint64) { return true; }), 1);
    QTcpServer holder;
    // Port 0 lets the system pick a free one, so the test depends on no fixed number.
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = holder.serverPort();
    EXPECT_FALSE(test::awaitTask(guard.ensurePortFree(port)));
    holder.close();
    EXPECT_TRUE(test::awaitTask(guard.ensurePortFree(port)));
}

TEST(PortGuardWindowsTest, ReadsNetstatAndExcludedRanges)
{
    const QString netstat = QStringLiteral(
        "Active Connections\r\n\r\n  Proto  Local Address          Foreign Address        State           PID\r\n"
        "  TCP    0.0.0.0:8080           0.0.0.0:0              LISTENING       4242\r\n"
        "  TCP    0.0.0.0:80801          0.0.0.0:0              LISTENING       1111\r\n"
        "  TCP    127.0.0.1:8080         127.0.0.1:5000         ESTABLISHED     2222\r\n"
        "  TCP    0.0.0.0:8080           0.0.0.0:0              ABHÖREN         3333\r\n"
        "  tcp    [::]:8080              [::]:0                 listening       5151\r\n"
        "  TCP    0.0.0.0:8080           0.0.0.0:0              LISTENING       4242\r\n");
    // 80801 must not match as a longer form of 8080. The ESTABLISHED row is dropped, and so is the
    // one whose state is a translated word. Lower case and an IPv6 address are accepted, and 4242,
    // listed twice, appears once.
    EXPECT_EQ(WindowsPortGuardPlatform::pidsFromNetstat(netstat, 8080), QList<qint64>({4242, 5151}));
    const QString ranges = QStringLiteral(
        "Protocol tcp Port Exclusion Ranges\r\n\r\nStart Port    End Port\r\n----------    --------\r\n"
        "      8000        8079\r\n      8081        8180\r\n      50000       50059     *\r\n\r\n"
        "* - Administered port exclusions.\r\n");
    // Both ends belong to a range: 8079 closes the first and 8081 opens the second, which leaves
    // 8080 free between them. 50001 lies within 50000 to 50059, but that row carries the star of
    // an administered exclusion and is not counted.
    EXPECT_TRUE(WindowsPortGuardPlatform::portInExcludedRanges(ranges, 8079));
    EXPECT_TRUE(WindowsPortGuardPlatform::portInExcludedRanges(ranges, 8081));
    EXPECT_FALSE(WindowsPortGuardPlatform::portInExcludedRanges(ranges, 8080));
    EXPECT_FALSE(WindowsPortGuardPlatform::portInExcludedRanges(ranges, 50001));
}

namespace {

// A guard that releases the port the test holds, or cannot.
class ReleasingPlatform : public PortGuardPlatform {
public:
    // The holder is borrowed and must outlive the guard; null makes a platform that can free
    // nothing.
    explicit ReleasingPlatform(QTcpServer* holder) : _holder(holder) {}
    // Names the same PID for any port and claims it as this program, so whether the guard may end
    // it is left to the record.
    QCoro::Task<QList<qint64>> findPidsHoldingPort(quint16) override { co_return QList<qint64>{4242}; }
    QCoro::Task<bool> isThisProgram(qint64) override { co_return true; }
    QCoro::Task<bool> killProcess(qint64) override
    {
        // Closing the test's listener has the effect that ending its process would have: the port
        // becomes free.
        if (_holder)
            _holder->close();
        co_return _holder != nullptr;
    }
    QCoro::Task<bool> isPortInExcludedRange(quint16) override { co_return false; }

private:
    QTcpServer* _holder;
};

// Runs every timer at once and records the waits asked for.
class RecordingTimers : public TimerSource {
public:
    // Replaces the timer source for the whole program while this object lives. The destructor sets
    // null and not the source found before, so two of these must not overlap.
    RecordingTimers() { Timers::setSource(this); }
    ~RecordingTimers() override { Timers::setSource(nullptr); }
    void singleShot(int ms, QObject* context, std::function<void()> fn) override
    {
        waits << ms;
        // A zero delay still goes through the event loop, so fn runs after the caller has
        // returned, as with a real timer, and is dropped if the context is destroyed first.
        QTimer::singleShot(0, context, std::move(fn));
    }
    QList<int> waits;
};

} // namespace

class ServeWithRetryTest : public ServerTest {};

TEST_F(ServeWithRetryTest, BindsOnTheSecondAttemptAfterThePortGuardReleasedThePort)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = holder.serverPort();
    // The holder stands for this data folder's earlier instance.
    QTemporaryDir data;
    const QString record = data.filePath(QStringLiteral("server.pid"));
    // The platform reports PID 4242 as the holder, so that number is recorded first. The guard
    // itself runs as PID 1, which keeps 4242 from being taken for its own process.
    PortGuard(std::make_unique<ReleasingPlatform>(nullptr), 4242, record).recordThisInstance();
    PortGuard guard(std::make_unique<ReleasingPlatform>(&holder), 1, record);
    ServerOptions options;
    options.address = QHostAddress::LocalHost;
    options.portGuard = &guard;
    options.wsServer = channel.get();
    LocalServer local(options);
    RecordingTimers timers;
    LogCapture log;
    test::awaitTask(local.serveWithRetry(port));
    EXPECT_TRUE(local.isServing());
    EXPECT_EQ(local.port(), port);
    // The last wait is the short one of 300 ms. The pauses that start at 1000 ms belong to
    // attempts where the port stayed busy, as in the next test.
    EXPECT_EQ(timers.waits.last(), 300);
    EXPECT_EQ(log.matching("(urinish 2)").size(), 1);
    EXPECT_EQ(log.matching(QStringLiteral("PortGuard %1 ni ozod qildi").arg(port)).size(), 1);
}

TEST_F(ServeWithRetryTest, APortHeldOnEveryAttemptEndsTheStartWithoutAChannel)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = holder.serverPort();
    // This platform cannot close the holder, which listens until the test ends, so every bind
    // attempt fails.
    PortGuard guard(std::make_unique<ReleasingPlatform>(nullptr), 1);
    ServerOptions options;
    options.address = QHostAddress::LocalHost;
    options.portGuard = &guard;
    options.wsServer = channel.get();
    // startImpl() takes no port, so it is given through the options here.
    options.port = port;
    LocalServer local(options);
    RecordingTimers timers;
    LogCapture log;
    EXPECT_THROW(test::awaitTask(local.startImpl()), std::runtime_error);
    EXPECT_FALSE(local.isServing());
    EXPECT_TRUE(local.gaveUpOnPort());
    EXPECT_FALSE(channel->isRunning());
    // Four failed attempts have three pauses between them, matching the three retry waits below.
    EXPECT_EQ(log.matching("Server bind xato (urinish").size(), 4);
    EXPECT_EQ(log.matching(QStringLiteral("XATO: %1 portini ozod qilib bo'lmadi").arg(port)).size(), 1);
    // Waits of 1, 2 and 3 seconds between the attempts.
    QList<int> retryWaits;
    // Shorter waits, such as the 300 ms one of the test before, are not pauses between attempts
    // and are left out.
    for (int w : timers.waits)
        if (w >= 1000)
            retryWaits << w;
    EXPECT_EQ(retryWaits, QList<int>({1000, 2000, 3000}));
}

TEST_F(ServeWithRetryTest, ATerminalBesideItsMainTillOpensNoPortOfItsOwn)
{
    // The main till of the same machine serves the port both settings name.
    QTcpServer mainTill;
    ASSERT_TRUE(mainTill.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = mainTill.serverPort();
    // The settings name this machine and the port that mainTill already holds, so the terminal's
    // main till runs beside it.
    saveSettings([port](AppModel& m) {
        m.apiUrl = QStringLiteral("127.0.0.1");
        m.localServerPort = port;
    });
    QTemporaryDir data;
    // This guard gets a record path so that the last check means something: 0 shows that nothing
    // was recorded for a terminal that opened no port.
    PortGuard guard(std::make_unique<ReleasingPlatform>(nullptr), 1, data.filePath(QStringLiteral("server.pid")));
    ServerOptions options;
    options.address = QHostAddress::AnyIPv4;
    options.portGuard = &guard;
    options.wsServer = channel.get();
    LocalServer terminal(options);
    LogCapture log;
    // The start ends normally and does not throw: not serving is the intended outcome here, unlike
    // the busy port above.
    test::awaitTask(terminal.startImpl());
    EXPECT_FALSE(terminal.isServing());
    EXPECT_FALSE(channel->isRunning());
    EXPECT_TRUE(mainTill.isListening());
    EXPECT_EQ(log.matching("Server bind xato").size(), 0);
    EXPECT_EQ(log.matching(QStringLiteral("asosiy kassa shu qurilmada (127.0.0.1:%1)").arg(port)).size(), 1);
    EXPECT_EQ(guard.recordedInstance(), 0);
}

// A settings record that cannot be read stops the start before any port is
// tried: that is no busy port, and the screens must not say it is.
TEST_F(ServeWithRetryTest, ASettingsRecordThatCannotBeReadIsNoBusyPort)
{
    const std::shared_ptr<KeyValueBox> app = test::awaitTask(BoxStore::instance().open(AppStateDatabase::kBoxName));
    // Writes the text directly into the box, under the key the settings are read from. The JSON
    // breaks off after a comma, so it cannot be parsed.
    test::awaitTask(app->put(AppStateDatabase::kKey, BoxValue(QStringLiteral("{\"shopName\": \"Kafe\", "))));
    PortGuard guard(std::make_unique<ReleasingPlatform>(nullptr), 1);
    ServerOptions options;
    options.address = QHostAddress::LocalHost;
    options.portGuard = &guard;
    options.wsServer = channel.get();
    LocalServer local(options);
    EXPECT_ANY_THROW(test::awaitTask(local.startImpl()));
    EXPECT_FALSE(local.isServing());
    // Both failures throw, so this flag is what separates an unreadable record from a port that
    // stayed busy.
    EXPECT_FALSE(local.gaveUpOnPort());
}
