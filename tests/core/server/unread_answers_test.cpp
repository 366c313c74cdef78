// Clients that send requests and do not read the answers: the till holds
// little of what they sent, in its memory and in the kernel's, what the
// kernel keeps for them stays small for small answers and large ones alike,
// many connections ready at once are read a few a turn of the loop, and a
// silent kept-alive connection is closed one idle time after its answer.
// Raw sockets with a small receive buffer on loopback; the server's idle
// time is made short for the test.

#include "server_fixture.h"

#include "core/database/product_database.h"
#include "server/http_listener.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define UNREAD_ANSWERS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNREAD_ANSWERS_ASAN 1
#endif
#endif
#ifdef UNREAD_ANSWERS_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace {

// Bytes of the process's heap in use now.
qint64 unreadHeapInUse()
{
#ifdef UNREAD_ANSWERS_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// A non-blocking socket from 127.0.0.1 to `port` whose receive and send
// buffers are small (set before it connects).
int unreadSocket(quint16 port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int sendBuffer = 16 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 5000) != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

quint16 localPortOf(int fd)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

// What the kernel holds unsent (or not acknowledged) on the server's end of
// the connection from `clientPort` to `serverPort`; -1 when not found.
qint64 serverSendQueue(quint16 serverPort, quint16 clientPort)
{
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5)
            continue;
        const QList<QByteArray> local = fields[1].split(':');
        const QList<QByteArray> remote = fields[2].split(':');
        if (local.size() != 2 || remote.size() != 2)
            continue;
        if (local[1].toUInt(nullptr, 16) != serverPort || remote[1].toUInt(nullptr, 16) != clientPort)
            continue;
        return fields[4].split(':').value(0).toLongLong(nullptr, 16);
    }
    return -1;
}

// Sends `request` again and again without reading, while the kernel takes
// them, the loop running between rounds, until nothing more is taken for a
// while (or `limitBytes` went). Returns the bytes sent.
qint64 sendUntilHeldBack(int fd, const QByteArray& request, qint64 limitBytes)
{
    QByteArray burst;
    while (burst.size() < 16 * 1024)
        burst += request;
    qint64 sent = 0;
    int stillRounds = 0;
    while (sent < limitBytes && stillRounds < 20) {
        const ssize_t n = ::send(fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            stillRounds = 0;
            if (n < burst.size())
                burst = burst.mid(n) + burst.left(n); // keep the requests whole on the wire
        } else {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            ++stillRounds;
        }
        QTest::qWait(5);
    }
    return sent;
}

// What the kernel holds received and not yet read on the server's end of
// the connection from `clientPort` to `serverPort`; -1 when not found.
qint64 serverReceiveQueue(quint16 serverPort, quint16 clientPort)
{
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5)
            continue;
        const QList<QByteArray> local = fields[1].split(':');
        const QList<QByteArray> remote = fields[2].split(':');
        if (local.size() != 2 || remote.size() != 2 || local[1].toUInt(nullptr, 16) != serverPort
            || remote[1].toUInt(nullptr, 16) != clientPort)
            continue;
        return fields[4].split(':').value(1).toLongLong(nullptr, 16);
    }
    return -1;
}

// Sends `request` again and again on every socket without reading, the loop
// running between rounds, until none of them takes more for a while.
void sendAllUntilHeldBack(const std::vector<int>& fds, const QByteArray& request)
{
    QByteArray burst;
    while (burst.size() < 16 * 1024)
        burst += request;
    std::vector<QByteArray> left(fds.size(), burst);
    for (int stillRounds = 0; stillRounds < 20;) {
        bool took = false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            const ssize_t n = ::send(fds[i], left[i].constData(), size_t(left[i].size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                continue;
            took = true;
            left[i] = left[i].mid(n) + left[i].left(n); // the requests stay whole on the wire
        }
        stillRounds = took ? 0 : stillRounds + 1;
        QTest::qWait(5);
    }
}

// Reads what the server sends on `fd` as it comes, the loop running
// meanwhile, until more than `answers` answers are in or `limitMs` went.
// The loop sleeps until the socket has something (or the server has work),
// as a reader that waits on its socket does.
QByteArray readAnswers(int fd, int answers, int limitMs)
{
    QByteArray read;
    QSocketNotifier readable(qintptr(fd), QSocketNotifier::Read);
    QTimer wake; // looks at the clock now and then
    wake.start(100);
    QElapsedTimer since;
    since.start();
    while (read.count("HTTP/1.1 200 OK") <= answers && since.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        char buffer[65536];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            read.append(buffer, n);
    }
    return read;
}

bool serverEnded(int fd)
{
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLERR | POLLHUP | POLLRDHUP))
        return true;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

class UnreadAnswersTest : public ServerTest {};

TEST_F(UnreadAnswersTest, AClientThatSendsRequestsWithoutReadingIsHeldBackByTheKernel)
{
    makeServer();
    start();
    ASSERT_NE(server->listener(), nullptr);
    const int fd = unreadSocket(server->port(), 4 * 1024);
    ASSERT_GE(fd, 0);
    // An open route, asked over and over on one kept-alive connection.
    const qint64 sent = sendUntilHeldBack(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 8 * 1024 * 1024);
    // The client is held back long before what the till would read of it
    // fills its memory: what it sent waits in the kernel, and the till keeps
    // one read-ahead of it.
    EXPECT_LT(sent, 4 * 1024 * 1024);
    EXPECT_LE(server->listener()->heldRequestBytes(), 2 * limits.readAheadBytes + 1024);
    // The answers it does not take wait in a small kernel buffer.
    const qint64 queued = serverSendQueue(server->port(), localPortOf(fd));
    ASSERT_GE(queued, 0);
    EXPECT_LE(queued, 2 * limits.kernelSendBytes + 8 * 1024);
    // Others are served meanwhile.
    EXPECT_EQ(get(QStringLiteral("/")).status, 200);
    ::close(fd);
}

TEST_F(UnreadAnswersTest, ALargeAnswerWaitsInASmallKernelBufferToo)
{
    QByteArray image(1024 * 1024, 'i');
    QFile f(imagesFolder() + QStringLiteral("/big.jpg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(image);
    f.close();
    Product p;
    p.id = QStringLiteral("big");
    p.name = QStringLiteral("Big");
    p.price = 5000;
    p.images = QStringList{imagesFolder() + QStringLiteral("/big.jpg")};
    test::awaitTask(ProductDatabase().set(p));
    makeServer();
    start();
    const int fd = unreadSocket(server->port(), 4 * 1024);
    ASSERT_GE(fd, 0);
    const QByteArray ask = "GET /api/v2/image/big HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, ask.constData(), size_t(ask.size()), MSG_NOSIGNAL), ask.size());
    // Wait until the till has handed the kernel what it takes.
    const quint16 clientPort = localPortOf(fd);
    qint64 queued = -1;
    for (int still = 0; still < 20;) {
        QTest::qWait(10);
        const qint64 now = serverSendQueue(server->port(), clientPort);
        still = now == queued && now > 0 ? still + 1 : 0;
        queued = now;
    }
    EXPECT_GT(queued, 0);
    EXPECT_LE(queued, 2 * limits.kernelSendBytes + 8 * 1024);
    ::close(fd);
}

TEST_F(UnreadAnswersTest, ASilentKeptAliveConnectionClosesOneIdleTimeAfterItsAnswer)
{
    // An idle time long beside what a busy machine takes to pass the answer
    // and the close on, so that a close at one idle time is told apart from
    // one at two.
    limits.idleTimeoutMs = 1500;
    makeServer();
    start();
    const int fd = unreadSocket(server->port(), 64 * 1024);
    ASSERT_GE(fd, 0);
    const QByteArray ask = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    // The idle time cannot start before the request is sent.
    QElapsedTimer sinceAsked;
    sinceAsked.start();
    ASSERT_EQ(::send(fd, ask.constData(), size_t(ask.size()), MSG_NOSIGNAL), ask.size());
    // The answer is taken whole.
    QByteArray answer;
    QElapsedTimer sinceAnswer;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                answer.append(buffer, n);
            const qsizetype end = answer.indexOf("\r\n\r\n");
            return end >= 0 && answer.contains("Content-Length");
        },
        60'000));
    sinceAnswer.start();
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
    // Closed one idle time after the answer: not before it, and well before
    // a second one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return serverEnded(fd); }, 60'000));
    EXPECT_GE(sinceAsked.elapsed(), limits.idleTimeoutMs - 100);
    EXPECT_LT(sinceAnswer.elapsed(), limits.idleTimeoutMs * 2) << "closed " << sinceAnswer.elapsed()
                                                               << " ms after its answer";
    ::close(fd);
}

TEST_F(UnreadAnswersTest, ConnectionsThatSendWithoutReadingHoldLittleOfTheTillsMemoryAndTheKernels)
{
    makeServer();
    start();
    ASSERT_NE(server->listener(), nullptr);
    // Whatever the first request makes once is made before counting.
    EXPECT_EQ(get(QStringLiteral("/")).status, 200);
    QTest::qWait(50);
    const qint64 heapBefore = unreadHeapInUse();
    constexpr int kConnections = 48;
    std::vector<int> fds;
    for (int n = 0; n < kConnections; ++n) {
        const int fd = unreadSocket(server->port(), 4 * 1024);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    sendAllUntilHeldBack(fds, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->listener()->connectionCount() >= kConnections; }, 10'000));
    // Each holds at most a read-ahead of requests and a few answers in the
    // till's memory; the sockets keep no buffers of their own beside them.
    const qint64 perConnection = (unreadHeapInUse() - heapBefore) / kConnections;
    EXPECT_LT(perConnection, 32 * 1024) << perConnection << " bytes of the heap per connection";
    EXPECT_LE(server->listener()->heldRequestBytes(), kConnections * (limits.readAheadBytes + 1024));
    EXPECT_LE(server->listener()->heldAnswerBytes(), kConnections * (limits.maxUnsentBytes + 4 * 1024));
    // What they sent beyond it waits in small kernel buffers.
    for (const int fd : fds) {
        const qint64 received = serverReceiveQueue(server->port(), localPortOf(fd));
        ASSERT_GE(received, 0);
        EXPECT_LE(received, 2 * limits.kernelReceiveBytes + 8 * 1024);
    }
    // A reader is served meanwhile, and each of them is still served once
    // it reads.
    EXPECT_EQ(get(QStringLiteral("/")).status, 200);
    const QByteArray answers = readAnswers(fds.front(), 100, 120'000);
    EXPECT_GT(answers.count("HTTP/1.1 200 OK"), 100) << "of the answers read";
    for (const int fd : fds)
        ::close(fd);
}

// Many connections with a request ready at once are read a few a turn of the
// loop, not all in one.
TEST(HttpListenerTurns, ManyReadyConnectionsAreReadAFewATurn)
{
    int answered = 0;
    HttpLimits limits;
    limits.maxConnectionsPerAddress = 200;
    HttpListener listener(
        [&answered](RequestPtr) -> QCoro::Task<HttpAnswer> {
            ++answered;
            co_return HttpAnswer::text("ok");
        },
        limits);
    ASSERT_FALSE(listener.listenOn(QHostAddress::LocalHost, 0).has_value());
    constexpr int kConnections = 3 * HttpListener::kRequestsPerTurn;
    std::vector<int> fds;
    for (int n = 0; n < kConnections; ++n) {
        const int fd = unreadSocket(listener.port(), 64 * 1024);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        // Taken off the port's queue as they come, so that it never fills.
        if (n % 16 == 15)
            ASSERT_TRUE(QTest::qWaitFor([&] { return listener.connectionCount() == n + 1; }, 10'000));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.connectionCount() == kConnections; }, 10'000));
    QTest::qWait(20);
    // Every request is in the server's sockets before the loop turns again.
    const QByteArray ask = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const int fd : fds)
        ASSERT_EQ(::send(fd, ask.constData(), size_t(ask.size()), MSG_NOSIGNAL), ask.size());
    int mostInATurn = 0;
    QElapsedTimer waited;
    waited.start();
    while (answered < kConnections && waited.elapsed() < 10'000) {
        const int before = answered;
        QCoreApplication::processEvents(QEventLoop::AllEvents); // one turn
        mostInATurn = std::max(mostInATurn, answered - before);
    }
    EXPECT_EQ(answered, kConnections);
    EXPECT_LE(mostInATurn, HttpListener::kRequestsPerTurn);
    for (const int fd : fds)
        ::close(fd);
}

// Many clients that go away at once, their answers still waiting, are
// closed a few a turn of the loop, not all in one.
TEST(HttpListenerTurns, ManyConnectionsThatEndAtOnceCloseAFewATurn)
{
    const QByteArray large(300 * 1024, 'x'); // more than the kernel holds for one client
    HttpLimits limits;
    limits.maxConnectionsPerAddress = 400;
    HttpListener listener(
        [&large](RequestPtr) -> QCoro::Task<HttpAnswer> {
            HttpAnswer a = HttpAnswer::text({});
            a.bodyParts.append(large);
            co_return a;
        },
        limits);
    ASSERT_FALSE(listener.listenOn(QHostAddress::LocalHost, 0).has_value());
    constexpr int kConnections = 192;
    std::vector<int> fds;
    const QByteArray ask = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int n = 0; n < kConnections; ++n) {
        const int fd = unreadSocket(listener.port(), 4 * 1024);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, ask.constData(), size_t(ask.size()), MSG_NOSIGNAL), ask.size());
        fds.push_back(fd);
        if (n % 16 == 15)
            ASSERT_TRUE(QTest::qWaitFor([&] { return listener.connectionCount() == n + 1; }, 10'000));
    }
    // Every answer is under way, most of it waiting for its client.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.heldAnswerBytes() > kConnections * 100 * 1024; }, 10'000));
    // Unread bytes: each ends with a reset, in the server's sockets before
    // the loop turns again.
    for (const int fd : fds)
        ::close(fd);
    qsizetype mostInATurn = 0;
    QElapsedTimer waited;
    waited.start();
    while (listener.connectionCount() > 0 && waited.elapsed() < 10'000) {
        const qsizetype before = listener.connectionCount();
        QCoreApplication::processEvents(QEventLoop::AllEvents); // one turn
        mostInATurn = std::max(mostInATurn, before - listener.connectionCount());
    }
    EXPECT_EQ(listener.connectionCount(), 0);
    EXPECT_LE(mostInATurn, 64);
}
