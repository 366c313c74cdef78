// Clients that take their answers slowly, or stop taking them: a reader is
// never cut off while it reads (its time counts from the last bytes it
// took), one that stops is still dropped, and what the kernel holds for a
// channel client that never reads stays within the channel's own bound.
// The readers are raw sockets with a small receive buffer that read a
// slice at a time; the server's limits are made short for the test.

#include "server_fixture.h"

#include "core/database/product_database.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace {

// A non-blocking socket from 127.0.0.1 to `port` whose receive buffer is
// `receiveBuffer` bytes (set before it connects, so the window stays small).
int slowSocket(quint16 port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendBytes(int fd, const QByteArray& bytes)
{
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// What a reader took, and how its connection ended.
struct Taken {
    QByteArray bytes;
    bool cleanEnd = false; // the server ended the connection after what it sent
    bool reset = false;    // the connection was cut off
};

// Reads at most `slice` bytes every `everyMs` (the loop runs meanwhile),
// until the connection ends or `until` says enough came.
Taken readSlowly(int fd, qsizetype slice, int everyMs, const std::function<bool(const QByteArray&)>& until, int limitMs = 30'000)
{
    Taken t;
    QByteArray buffer(slice, '\0');
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limitMs) {
        const ssize_t n = ::recv(fd, buffer.data(), size_t(slice), MSG_DONTWAIT);
        if (n > 0) {
            t.bytes.append(buffer.constData(), n);
            if (until && until(t.bytes))
                return t;
        } else if (n == 0) {
            t.cleanEnd = true;
            return t;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            t.reset = true;
            return t;
        }
        QTest::qWait(everyMs);
    }
    return t;
}

// Whether the server ended the connection (cut off, or closed).
bool ended(int fd)
{
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP));
}

qint64 contentLength(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            return line.mid(15).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

class SlowReadersTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A large answer: a product's image of 1 MiB.
        image = QByteArray(1024 * 1024, 'i');
        for (qsizetype i = 0; i < image.size(); i += 4096)
            image[i] = char('a' + (i / 4096) % 26);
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
    }

    QByteArray image;
};

TEST_F(SlowReadersTest, AReaderTakingItsAnswerIsNeverCutOffAndOneThatStopsIsDropped)
{
    // A client that takes nothing for 150 ms is cut off; the whole answer
    // takes a reader several times that.
    limits.closeGraceMs = 150;
    limits.idleTimeoutMs = 150;
    makeServer();
    start();
    struct Case {
        const char* name;
        QByteArray request;
        bool closes; // the server ends the connection after the answer
    };
    const Case cases[] = {
        {"Connection: close", "GET /api/v2/image/big HTTP/1.1\r\nHost: till\r\nConnection: close\r\n\r\n", true},
        {"HTTP/1.0", "GET /api/v2/image/big HTTP/1.0\r\nHost: till\r\n\r\n", true},
        {"kept alive", "GET /api/v2/image/big HTTP/1.1\r\nHost: till\r\n\r\n", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int fd = slowSocket(server->port(), 8 * 1024);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendBytes(fd, k.request));
        // What the small receive buffer holds every 4 ms: the 1 MiB take
        // well over the 150 ms.
        QElapsedTimer took;
        took.start();
        const Taken t = readSlowly(fd, 32 * 1024, 4, [&](const QByteArray& b) {
            const qsizetype end = b.indexOf("\r\n\r\n");
            return !k.closes && end >= 0 && b.size() - end - 4 >= contentLength(b.left(end));
        });
        const qsizetype headEnd = t.bytes.indexOf("\r\n\r\n");
        ASSERT_GE(headEnd, 0);
        EXPECT_TRUE(t.bytes.startsWith("HTTP/1.1 200")) << t.bytes.left(40).constData();
        EXPECT_EQ(contentLength(t.bytes.left(headEnd)), image.size());
        EXPECT_EQ(t.bytes.size() - headEnd - 4, image.size()) << "of the answer taken, in " << took.elapsed() << " ms";
        EXPECT_TRUE(t.bytes.mid(headEnd + 4) == image);
        EXPECT_GT(took.elapsed(), 2 * limits.closeGraceMs);
        EXPECT_FALSE(t.reset);
        EXPECT_EQ(t.cleanEnd, k.closes);
        ::close(fd);
    }

    // A reader that stops taking its answer is still dropped.
    for (const QByteArray& request : {cases[0].request, cases[2].request}) {
        const int fd = slowSocket(server->port(), 8 * 1024);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendBytes(fd, request));
        const Taken t = readSlowly(fd, 32 * 1024, 10, [](const QByteArray& b) { return b.size() >= 256 * 1024; });
        ASSERT_GE(t.bytes.size(), 256 * 1024);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended(fd); }, 10'000)) << request.left(40).constData();
        ::close(fd);
    }
}

TEST_F(SlowReadersTest, AChannelClientThatNeverReadsHoldsLittleInTheKernelAndIsDropped)
{
    channelOptions.maxUnsentBytes = 256 * 1024;
    channelOptions.fullAnswerIntervalMs = 0;
    channelOptions.messagesPerSecond = 1000;
    channelOptions.messageBurst = 1000;
    makeServer();
    start();
    // 500 events kept: a "sync" from 1 is answered with all of them but one.
    for (int n = 0; n < 500; ++n)
        channel->broadcastOrderEvent(QStringLiteral("order-%1").arg(n), QStringLiteral("order_updated"),
                                     QStringLiteral("place-%1").arg(n));

    // A client that finishes the handshake with a small receive buffer, then
    // never reads and asks for the missed events again and again.
    const int fd = slowSocket(channel->port(), 4 * 1024);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendBytes(fd, "GET / HTTP/1.1\r\nHost: till\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    const Taken hello = readSlowly(fd, 1, 1, [](const QByteArray& b) { return b.contains("\r\n\r\n"); }, 10'000);
    ASSERT_TRUE(hello.bytes.startsWith("HTTP/1.1 101")) << hello.bytes.constData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->clientCount() == 1; }, 10'000));

    const QByteArray text = R"({"type":"sync","lastSeq":1})";
    const QByteArray sync = QByteArray("\x81", 1) + char(0x80 | text.size()) + QByteArray(4, '\0') + text;
    int asked = 0;
    // Each answer is some 60 KB; the kernel alone would take megabytes of
    // them (some sixty) without a bound of its own.
    while (channel->clientCount() == 1 && asked < 60) {
        ASSERT_TRUE(sendBytes(fd, sync));
        ++asked;
        QTest::qWait(10);
    }
    EXPECT_EQ(channel->clientCount(), 0) << "still served after " << asked << " answers";
    EXPECT_EQ(channel->droppedSlowClients(), 1);
    // Dropped once about its bound was unsent: a few answers (some asked
    // for may wait unread when it goes), not dozens.
    EXPECT_LE(asked, 25);
    // Cut off with what was still unsent.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended(fd); }, 10'000));
    ::close(fd);
}
