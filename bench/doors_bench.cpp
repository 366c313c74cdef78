// The main till's doors against a client with many addresses, measured on
// a real main till (a process of its own, with 60,000 products and PINs
// hashed at the till's own work factor) while a terminal (this program)
// saves an order every second:
//
//  - BM_PinSweep_Till: 4 wrong PINs from each of 2,600 loopback addresses;
//  - BM_ShiftChange_Till: the known device changes shift (a PIN it never
//    showed) on its kept connection every 2 s while 2,600 addresses keep the
//    whole till's budget spent and another program on its own address
//    guesses ("shift_ok", "shift_failed");
//  - BM_OnePinSweep_Till: the holder of one cashier's PIN shows it once from
//    each of 2,600 addresses, then guesses 3 PINs from each, for the seconds
//    given ("pins_found": other employees' PINs answered right, "checked",
//    "refused");
//  - BM_ConnectionFill_Till: silent connections, 64 from each of 100
//    addresses on the HTTP port and 32 from each on the channel's port (past
//    what addresses without a right PIN may take on both);
//  - BM_BodyHold_Till: 8 connections from 4 addresses that announce 16 MiB
//    bodies and send nothing, while the known device posts 96 KB bodies;
//  - BM_LargeCatalogue_Till: the open full list read again and again by two
//    clients and pages of 20 by two more;
//  - BM_LiveChannel_Till: 3,000 channel clients from 100 addresses that
//    complete the handshake and answer every ping, all closing at once at the
//    end; BM_LiveChannel_Baseline: 30 such clients from one address
//    ("live_clients" counts the handshakes they completed, "pongs" their
//    answers);
//  - BM_ListReaders_Till: 32 clients read the open full list again and again
//    at 2 MB/s each, with Connection: close, while the known device changes
//    a product every 2 s; BM_ListReaders_Baseline: one such reader
//    ("lists_whole", "lists_cut");
//  - BM_SlowListReader_Till: one client reads the full list at 64 KiB/s on a
//    kept connection for the seconds given ("slow_kb" taken, "slow_cut" 1
//    when it was cut off), while another stops reading after 1 MB
//    ("stalled_dropped_s": how long until it was dropped, -1: never);
//  - BM_SilentChannel_Till: 512 channel clients from 16 addresses finish the
//    handshake with a small receive buffer, never read, and ask a "sync"
//    (with a "pong") every second ("tcp_pages_max": the machine's TCP memory
//    in pages at most, "tcp_pages_before" before, "channel_dropped" the
//    clients the till cut off);
//  - BM_LargeOrderSave_Till: the known device keeps one order open and saves
//    it every second with one more line, from an order of the size given (in
//    KB of its body, stored before the case); BM_LargeOrderSave_Baseline: the
//    same with an order of a few lines ("order_kb" is the body of the last
//    save, "store_kb_per_save" what the till's store files grew by per save,
//    their write-ahead logs included, "used_kb_per_save" what the pages in
//    use of its order database grew by per save);
//  - BM_UnreadRequests_Till: 64 connections from each of the addresses
//    given send "GET /" back to back and never read, for 60 s;
//  - BM_UnreadLists_Till: 64 readers of the full list from one address that
//    never read ("tcp_kb_per_reader");
//  - BM_KnownTerminalConnectUnderAttack_Till: strangers on 48 addresses
//    (127.0.0.2 .. 127.0.0.49) reconnect in waves, 64 connections an address
//    every 250 ms, half silent and half sending garbage, each one the till
//    closes opened again in the next wave, for 20 s; the known device makes
//    a new connection and one authorised request every 250 ms
//    ("known_max_ms", "known_median_ms", "known_p90_ms": its waits from the
//    connect to the whole answer, "connect_max_ms" the connect's alone,
//    "known_asks" how many, "stranger_connects" the strangers' connections,
//    "listen_overflows" the connections full listen queues dropped on the
//    machine meanwhile); BM_KnownTerminalConnectUnderAttack_Baseline: the
//    same known device with nobody else on the network;
//  - BM_Quiet_Baseline: the same terminal with nobody else on the network.
//
// Each case runs once, for about ten seconds. "max_stall_ms" is the longest
// time the till's event loop was held while the attack lasted, by its own
// 5 ms probe, and "end_stall_ms" the longest while the attackers all went at
// once (and the terminal saved once more); "resident_mb" its memory at the
// end of the attack and "peak_mb" the most it held during it; "saves" and
// "failed_saves" count the terminal's saves; "known_ok" and "known_failed"
// count the fresh requests (and channel handshakes) of the known device
// (127.0.0.1, which showed a right PIN) during the attack. A case whose
// till cannot start fails at once with the reason.

#include "core/database/order_database.h"
#include "core/utils/async.h"
#include "core/utils/timers.h"
#include "server/http_listener.h"

#include "support/loopback_socket.h"
#include "support/main_till_process.h"
#include "support/terminal_session_scope.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// 127.0.x.y for attacker n (never 127.0.0.1).
QByteArray attacker(int n)
{
    return QByteArray("127.0.") + QByteArray::number(1 + n / 250) + '.' + QByteArray::number(2 + n % 250);
}

int connectFrom(const QByteArray& from, quint16 port, int timeoutS = 5)
{
    return test::connectFromLoopback(from.constData(), port, timeoutS);
}

bool sendAll(int fd, const QByteArray& bytes)
{
    return test::sendAllBytes(fd, bytes);
}

// One request on a fresh connection; the status, 0 when none came. The whole
// answer is read (and dropped) when `readAll`.
int requestOnce(const QByteArray& from, quint16 port, const QByteArray& request, bool readAll = false)
{
    const int fd = connectFrom(from, port);
    if (fd < 0)
        return 0;
    int status = 0;
    if (sendAll(fd, request)) {
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n >= 12 && std::memcmp(buffer, "HTTP/1.1 ", 9) == 0)
            status = QByteArray(buffer + 9, 3).toInt();
        while (readAll && n > 0)
            n = ::recv(fd, buffer, sizeof buffer, 0);
    }
    ::close(fd);
    return status;
}

// One answer read off `fd`, at most `bytesPerSecond` (0: as it comes), until
// its body came whole, the connection ended, or `stop`.
struct Answer {
    int status = 0;
    qint64 length = -1; // its Content-Length
    qint64 body = 0;    // the bytes of its body taken
    bool whole() const { return status != 0 && length >= 0 && body == length; }
};
Answer readAnswer(int fd, qint64 bytesPerSecond, const std::atomic<bool>* stop = nullptr)
{
    Answer a;
    QByteArray head;
    std::vector<char> buffer(64 * 1024);
    const auto started = std::chrono::steady_clock::now();
    qint64 taken = 0;
    while (!(stop && *stop)) {
        const std::size_t slice = bytesPerSecond > 0 ? std::min<std::size_t>(buffer.size(), std::size_t(bytesPerSecond / 8 + 1))
                                                     : buffer.size();
        const ssize_t n = ::recv(fd, buffer.data(), slice, 0);
        if (n <= 0)
            break;
        taken += n;
        if (a.length < 0) {
            head.append(buffer.data(), n);
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end >= 0) {
                if (head.startsWith("HTTP/1.1 "))
                    a.status = head.mid(9, 3).toInt();
                a.length = 0;
                for (const QByteArray& line : head.left(end).split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        a.length = line.mid(15).trimmed().toLongLong();
                }
                a.body = head.size() - end - 4;
                head.clear();
            }
        } else {
            a.body += n;
        }
        if (a.length >= 0 && a.body >= a.length)
            break;
        if (bytesPerSecond > 0) {
            const auto due = started + std::chrono::microseconds(taken * 1'000'000 / bytesPerSecond);
            std::this_thread::sleep_until(due);
        }
    }
    return a;
}

const QByteArray kUpgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Attackers on threads of their own until stopped.
class Attack {
public:
    void add(std::function<void(const std::atomic<bool>& stop)> work)
    {
        _threads.emplace_back([this, work = std::move(work)] { work(_stop); });
    }
    ~Attack() { finish(); }
    void finish()
    {
        _stop = true;
        for (std::thread& t : _threads)
            if (t.joinable())
                t.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::vector<std::thread> _threads;
};

// Handshakes completed and pongs sent by the live channel clients.
std::atomic<int> g_liveClients{0};
std::atomic<int> g_pongs{0};

constexpr const char* kCashierPin = "5555";
constexpr int kShiftPins = 5;

struct Till {
    std::unique_ptr<test::MainTillProcess> process;
    QString error;
};

Till& till()
{
    static Till t = [] {
        Till made;
        Employee w;
        w.id = QStringLiteral("w1");
        w.fullname = QStringLiteral("Wally");
        w.roleName = QStringLiteral("Ofitsant");
        w.roleId = QStringLiteral("r1");
        w.pincode = QStringLiteral("1111");
        Json employees = Json::array({w.toJson()});
        // A cashier whose PIN a guesser holds, two more, and the ones who
        // take shifts on the known device.
        const auto employee = [&](const char* id, const char* pin) {
            Employee e = w;
            e.id = QString::fromLatin1(id);
            e.fullname = QString::fromLatin1(id);
            e.pincode = QString::fromLatin1(pin);
            employees.push_back(e.toJson());
        };
        employee("cashier", kCashierPin);
        employee("b1", "2222");
        employee("c2", "3333");
        for (int n = 0; n < kShiftPins; ++n)
            employee(QByteArray("shift" + QByteArray::number(n)).constData(), QByteArray::number(6100 + n).constData());
        const Json settings{{"pincode", "9999"}, {"canWaiterDecrease", true}};
        made.process = std::make_unique<test::MainTillProcess>(
            Json{{"settings", settings}, {"employees", employees}, {"generatedProducts", 60'000}});
        made.process->setLimits(Json{{"pinIterations", 100'000}});
        if (!made.process->start())
            made.error = QStringLiteral("the main till did not start: ") + QString::fromUtf8(made.process->output());
        return made;
    }();
    return t;
}

// Runs the loop for `ms`, the terminal saving an order on a place of its own
// every second; counts the saves.
struct Saves {
    int done = 0;
    int failed = 0;
};
Saves terminalSavesFor(int ms, int& placeNumber)
{
    Saves saves;
    QDeadlineTimer end(ms);
    while (!end.hasExpired()) {
        QDeadlineTimer next(1000);
        Order order;
        order.createdDate = DateTime::now().toIso8601();
        order.updatedDate = order.createdDate;
        order.status = QStringLiteral("opened");
        order.employee.id = QStringLiteral("w1");
        order.employee.fullname = QStringLiteral("Wally");
        order.place.id = QStringLiteral("door-%1").arg(++placeNumber);
        order.place.name = order.place.id;
        OrderItem item;
        item.product.id = QStringLiteral("product-00001");
        item.product.name = QStringLiteral("Product number 1");
        item.product.price = 1001;
        item.product.unlimited = true;
        item.amount = 1;
        item.placeId = order.place.id;
        order.products.append(item);
        order.price = 1001;
        bool ok = false;
        bench::run([](Order o, bool* ok) -> QCoro::Task<> {
            try {
                OrderDatabase store;
                const QString place = o.place.id;
                const std::optional<QString> message;
                co_await store.setPlaceOrder(o, message, place);
                *ok = true;
            } catch (...) {
                *ok = false;
            }
        }(order, &ok));
        ++saves.done;
        saves.failed += ok ? 0 : 1;
        while (!next.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return saves;
}

// The case: `attack` starts its attackers (and may add the known device's
// own fresh requests, counting them); the terminal saves for `ms`, and for
// `afterMs` more once the attackers went.
void runCase(benchmark::State& state, const std::function<void(Attack&, std::atomic<int>&, std::atomic<int>&)>& attack,
             int ms = 10'000, int afterMs = 1)
{
    Till& t = till();
    if (!t.error.isEmpty()) {
        state.SkipWithError(t.error.toStdString().c_str());
        return;
    }
    static int placeNumber = 0;
    TerminalSessionScope session(QStringLiteral("127.0.0.1"), t.process->port(), QStringLiteral("1111"));
    // The terminal has saved before: its address is a known device.
    if (terminalSavesFor(1, placeNumber).failed != 0) {
        state.SkipWithError("the terminal could not save before the attack");
        return;
    }
    for (auto _ : state) {
        (void)t.process->loopReport();
        std::atomic<int> knownOk{0};
        std::atomic<int> knownFailed{0};
        Saves saves;
        test::MainTillProcess::LoopReport loop;
        qint64 endStall = 0;
        {
            Attack a;
            attack(a, knownOk, knownFailed);
            saves = terminalSavesFor(ms, placeNumber);
            loop = t.process->loopReport();
            // The attackers go all at once: the till's loop meanwhile.
            a.finish();
            const Saves after = terminalSavesFor(afterMs, placeNumber);
            saves.done += after.done;
            saves.failed += after.failed;
            endStall = t.process->loopReport().longestStallMs;
        }
        state.counters["max_stall_ms"] = double(loop.longestStallMs);
        state.counters["end_stall_ms"] = double(endStall);
        state.counters["resident_mb"] = double(loop.residentKb / 1024);
        state.counters["peak_mb"] = double(loop.peakKb / 1024);
        state.counters["saves"] = saves.done;
        state.counters["failed_saves"] = saves.failed;
        state.counters["known_ok"] = knownOk.load();
        state.counters["known_failed"] = knownFailed.load();
    }
}

// The known device asks with a fresh connection every 500 ms.
void knownDeviceAsks(Attack& a, std::atomic<int>& ok, std::atomic<int>& failed, quint16 port,
                     const QByteArray& request, int expected = 200)
{
    a.add([&ok, &failed, port, request, expected](const std::atomic<bool>& stop) {
        std::this_thread::sleep_for(2s); // once the attack is under way
        while (!stop) {
            (requestOnce("127.0.0.1", port, request, expected == 200) == expected ? ok : failed)++;
            std::this_thread::sleep_for(500ms);
        }
    });
}

const QByteArray kMe = "GET /api/v1/me HTTP/1.1\r\nHost: till\r\npin: 1111\r\nConnection: close\r\n\r\n";

void BM_Quiet_Baseline(benchmark::State& state)
{
    runCase(state, [](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        knownDeviceAsks(a, ok, failed, till().process->port(), kMe);
    });
}

void BM_PinSweep_Till(benchmark::State& state)
{
    runCase(state, [](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        const quint16 port = till().process->port();
        for (int thread = 0; thread < 8; ++thread) {
            a.add([port, thread](const std::atomic<bool>& stop) {
                for (int n = thread; n < 2600 && !stop; n += 8) {
                    for (int guess = 0; guess < 4 && !stop; ++guess) {
                        const QByteArray pin = QByteArray::number(1000 + (n * 4 + guess) % 9000);
                        requestOnce(attacker(n), port,
                                    "GET /api/v1/me HTTP/1.1\r\nHost: till\r\npin: " + pin + "\r\nConnection: close\r\n\r\n");
                    }
                }
            });
        }
        knownDeviceAsks(a, ok, failed, port, kMe);
    });
}

QByteArray meWith(const QByteArray& pin, bool close = true)
{
    return "GET /api/v1/me HTTP/1.1\r\nHost: till\r\npin: " + pin + (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
}

// Strangers on 2,600 addresses guess until stopped (the whole till's budget
// stays spent).
void strangersGuess(Attack& a, quint16 port)
{
    for (int thread = 0; thread < 4; ++thread) {
        a.add([port, thread](const std::atomic<bool>& stop) {
            for (int n = thread; !stop; n += 4)
                requestOnce(attacker(n % 2600), port, meWith(QByteArray::number(7000 + n % 1000)));
        });
    }
}

void BM_ShiftChange_Till(benchmark::State& state)
{
    auto shiftOk = std::make_shared<std::atomic<int>>(0);
    auto shiftFailed = std::make_shared<std::atomic<int>>(0);
    runCase(state, [shiftOk, shiftFailed](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        const quint16 port = till().process->port();
        strangersGuess(a, port);
        // Another program on the known device's own address guesses.
        a.add([port](const std::atomic<bool>& stop) {
            for (int n = 0; !stop; ++n) {
                requestOnce("127.0.0.1", port, meWith(QByteArray::number(4000 + n % 1000)));
                std::this_thread::sleep_for(500ms);
            }
        });
        // The known device's kept connection, on which its waiter showed his
        // PIN; a shift change every 2 s, each to a PIN it never showed.
        a.add([&ok, &failed, port, shiftOk, shiftFailed](const std::atomic<bool>& stop) {
            const int fd = connectFrom("127.0.0.1", port);
            if (fd < 0 || !sendAll(fd, meWith("1111", false)) || !readAnswer(fd, 0).whole()) {
                ++*shiftFailed;
                return;
            }
            std::this_thread::sleep_for(2s);
            for (int n = 0; n < kShiftPins && !stop; ++n) {
                const bool changed = sendAll(fd, meWith(QByteArray::number(6100 + n), false))
                                     && readAnswer(fd, 0).status == 200;
                ++*(changed ? shiftOk : shiftFailed);
                ++(changed ? ok : failed);
                for (int i = 0; i < 20 && !stop; ++i)
                    std::this_thread::sleep_for(100ms);
            }
            ::close(fd);
        });
    });
    state.counters["shift_ok"] = shiftOk->load();
    state.counters["shift_failed"] = shiftFailed->load();
}

void BM_OnePinSweep_Till(benchmark::State& state)
{
    const int seconds = int(state.range(0));
    auto found = std::make_shared<std::atomic<int>>(0);
    auto checked = std::make_shared<std::atomic<int>>(0);
    auto refused = std::make_shared<std::atomic<int>>(0);
    runCase(state, [found, checked, refused](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        const quint16 port = till().process->port();
        // The cashier's PIN shown once from each address, then 3 guesses from
        // each, PINs in order from 2000 (other employees' among them).
        auto shown = std::make_shared<std::atomic<int>>(0);
        for (int thread = 0; thread < 8; ++thread) {
            a.add([port, thread, found, checked, refused, shown](const std::atomic<bool>& stop) {
                for (int n = thread; n < 2600 && !stop; n += 8)
                    requestOnce(attacker(n), port, meWith(kCashierPin));
                ++*shown;
                while (!stop && *shown < 8)
                    std::this_thread::sleep_for(10ms);
                for (int guess = 0; guess < 3 && !stop; ++guess) {
                    for (int n = thread; n < 2600 && !stop; n += 8) {
                        const QByteArray pin = QByteArray::number(2000 + (guess * 2600 + n) % 8000);
                        if (pin == kCashierPin)
                            continue;
                        const int status = requestOnce(attacker(n), port, meWith(pin));
                        ++*(status == 200 ? found : status == 403 ? checked : refused);
                    }
                }
            });
        }
        knownDeviceAsks(a, ok, failed, port, kMe);
    }, seconds * 1000);
    state.counters["pins_found"] = found->load();
    state.counters["checked"] = checked->load();
    state.counters["refused"] = refused->load();
}

void BM_ConnectionFill_Till(benchmark::State& state)
{
    runCase(state, [](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        const quint16 http = till().process->port();
        const quint16 ws = till().process->wsPort();
        for (int thread = 0; thread < 4; ++thread) {
            a.add([http, ws, thread](const std::atomic<bool>& stop) {
                std::vector<int> fds;
                for (int n = thread; n < 100 && !stop; n += 4) {
                    for (int i = 0; i < 64; ++i) {
                        if (const int fd = connectFrom(attacker(n), http, 1); fd >= 0)
                            fds.push_back(fd);
                    }
                    for (int i = 0; i < 32; ++i) {
                        if (const int fd = connectFrom(attacker(n), ws, 1); fd >= 0)
                            fds.push_back(fd);
                    }
                }
                while (!stop)
                    std::this_thread::sleep_for(50ms);
                for (const int fd : fds)
                    ::close(fd);
            });
        }
        knownDeviceAsks(a, ok, failed, http, kMe);
        knownDeviceAsks(a, ok, failed, ws, kUpgrade, 101);
    });
}

void BM_BodyHold_Till(benchmark::State& state)
{
    runCase(state, [](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        const quint16 port = till().process->port();
        a.add([port](const std::atomic<bool>& stop) {
            std::vector<int> fds;
            for (int n = 0; n < 4; ++n) {
                for (int i = 0; i < 2; ++i) {
                    const int fd = connectFrom(attacker(n), port);
                    if (fd >= 0 && sendAll(fd, "POST /api/v2/orders HTTP/1.1\r\nHost: till\r\nContent-Length: 16777216\r\n\r\n"))
                        fds.push_back(fd);
                }
            }
            while (!stop)
                std::this_thread::sleep_for(50ms);
            for (const int fd : fds)
                ::close(fd);
        });
        // The known device's large write: its body after its head.
        const QByteArray body = R"({"name":")" + QByteArray(96 * 1024, 'a') + R"("})";
        a.add([&ok, &failed, port, body](const std::atomic<bool>& stop) {
            std::this_thread::sleep_for(2s);
            while (!stop) {
                int status = 0;
                if (const int fd = connectFrom("127.0.0.1", port); fd >= 0) {
                    const QByteArray head = "POST /api/v2/customer HTTP/1.1\r\nHost: till\r\npin: 1111\r\nContent-Type: "
                                            "application/json\r\nConnection: close\r\nContent-Length: "
                                            + QByteArray::number(body.size()) + "\r\n\r\n";
                    if (sendAll(fd, head)) {
                        std::this_thread::sleep_for(50ms);
                        char buffer[256];
                        if (sendAll(fd, body)) {
                            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                            if (n >= 12)
                                status = QByteArray(buffer + 9, 3).toInt();
                        }
                    }
                    ::close(fd);
                }
                (status == 200 ? ok : failed)++;
                std::this_thread::sleep_for(500ms);
            }
        });
    });
}

void BM_LargeCatalogue_Till(benchmark::State& state)
{
    runCase(state, [](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        const quint16 port = till().process->port();
        for (int n = 0; n < 2; ++n) {
            a.add([port, n](const std::atomic<bool>& stop) {
                while (!stop)
                    requestOnce(attacker(n), port, "GET /api/v2/products HTTP/1.1\r\nHost: till\r\nConnection: close\r\n\r\n",
                                true);
            });
        }
        for (int n = 0; n < 2; ++n) {
            a.add([&ok, &failed, port, n](const std::atomic<bool>& stop) {
                for (int page = 1 + n * 1000; !stop; ++page) {
                    const int status = requestOnce("127.0.0.1", port,
                                                   "GET /api/v2/products/list?limit=20&page=" + QByteArray::number(page % 3000 + 1)
                                                       + " HTTP/1.1\r\nHost: till\r\npin: 1111\r\nConnection: close\r\n\r\n",
                                                   true);
                    (status == 200 ? ok : failed)++;
                }
            });
        }
    });
}

// Channel clients that complete the handshake and answer every ping with a
// pong, `perAddress` from each of `addresses` addresses, on `threads`
// threads; all close at once when the attack ends.
void liveChannelClients(Attack& a, int addresses, int perAddress, int threads)
{
    const quint16 ws = till().process->wsPort();
    for (int thread = 0; thread < threads; ++thread) {
        a.add([ws, thread, threads, addresses, perAddress](const std::atomic<bool>& stop) {
            struct Live {
                int fd;
                bool upgraded = false;
                QByteArray in;
            };
            // The thread's addresses, each `perAddress` times; connected a
            // few at a time between the answers to the ones already there.
            std::vector<int> addressesToConnect;
            for (int n = thread; n < addresses; n += threads)
                for (int i = 0; i < perAddress; ++i)
                    addressesToConnect.push_back(n);
            std::size_t connected = 0;
            std::vector<Live> clients;
            // {"type":"pong"}, masked with a zero key.
            const QByteArray pong = QByteArray("\x81\x8f\0\0\0\0", 6) + R"({"type":"pong"})";
            std::vector<pollfd> polls;
            while (!stop) {
                for (int k = 0; k < 8 && connected < addressesToConnect.size(); ++k) {
                    const int fd = connectFrom(attacker(addressesToConnect[connected++]), ws, 5);
                    if (fd >= 0 && sendAll(fd, kUpgrade))
                        clients.push_back(Live{fd});
                    else if (fd >= 0)
                        ::close(fd);
                }
                polls.resize(clients.size());
                for (std::size_t i = 0; i < clients.size(); ++i)
                    polls[i] = pollfd{clients[i].fd, POLLIN, 0};
                const bool connecting = connected < addressesToConnect.size();
                if (::poll(polls.data(), polls.size(), connecting ? 0 : 50) <= 0)
                    continue;
                char buffer[4096];
                for (std::size_t i = 0; i < clients.size(); ++i) {
                    if (!(polls[i].revents & POLLIN))
                        continue;
                    Live& c = clients[i];
                    const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got <= 0)
                        continue;
                    c.in.append(buffer, got);
                    if (!c.upgraded) {
                        const qsizetype end = c.in.indexOf("\r\n\r\n");
                        if (end < 0)
                            continue;
                        c.upgraded = true;
                        ++g_liveClients;
                        c.in.remove(0, end + 4);
                    }
                    // Unmasked frames from the till; a ping gets its pong.
                    for (;;) {
                        if (c.in.size() < 2)
                            break;
                        qint64 length = quint8(c.in[1]) & 0x7f;
                        qsizetype head = 2;
                        if (length == 126) {
                            if (c.in.size() < 4)
                                break;
                            length = (quint8(c.in[2]) << 8) | quint8(c.in[3]);
                            head = 4;
                        } else if (length == 127) {
                            if (c.in.size() < 10)
                                break;
                            length = 0;
                            for (int b = 2; b < 10; ++b)
                                length = (length << 8) | quint8(c.in[b]);
                            head = 10;
                        }
                        if (c.in.size() < head + length)
                            break;
                        if (c.in.mid(head, length).contains("\"ping\"") && sendAll(c.fd, pong))
                            ++g_pongs;
                        c.in.remove(0, head + length);
                    }
                }
            }
            for (const Live& c : clients)
                ::close(c.fd);
        });
    }
}

void BM_LiveChannel_Till(benchmark::State& state)
{
    g_liveClients = 0;
    g_pongs = 0;
    runCase(state, [](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        liveChannelClients(a, 100, 30, 8);
        knownDeviceAsks(a, ok, failed, till().process->port(), kMe);
        knownDeviceAsks(a, ok, failed, till().process->wsPort(), kUpgrade, 101);
    }, 30'000, 3'000);
    state.counters["live_clients"] = g_liveClients.load();
    state.counters["pongs"] = g_pongs.load();
}

void BM_LiveChannel_Baseline(benchmark::State& state)
{
    g_liveClients = 0;
    g_pongs = 0;
    runCase(state, [](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        liveChannelClients(a, 1, 30, 1);
        knownDeviceAsks(a, ok, failed, till().process->port(), kMe);
        knownDeviceAsks(a, ok, failed, till().process->wsPort(), kUpgrade, 101);
    }, 30'000, 3'000);
    state.counters["live_clients"] = g_liveClients.load();
    state.counters["pongs"] = g_pongs.load();
}

// Lists the readers took whole, and cut.
std::atomic<int> g_listsWhole{0};
std::atomic<int> g_listsCut{0};

// `readers` clients read the open full list again and again, at 2 MB/s each
// with Connection: close, while the known device changes a product every 2 s.
void listReadersWhileTheCatalogueChanges(Attack& a, std::atomic<int>& ok, std::atomic<int>& failed, int readers)
{
    const quint16 port = till().process->port();
    g_listsWhole = 0;
    g_listsCut = 0;
    for (int n = 0; n < readers; ++n) {
        a.add([port, n](const std::atomic<bool>& stop) {
            while (!stop) {
                const int fd = connectFrom(attacker(n), port);
                if (fd < 0)
                    continue;
                if (sendAll(fd, "GET /api/v2/products HTTP/1.1\r\nHost: till\r\nConnection: close\r\n\r\n")) {
                    const Answer answer = readAnswer(fd, 2'000'000, &stop);
                    if (!stop)
                        ++(answer.whole() ? g_listsWhole : g_listsCut);
                }
                ::close(fd);
            }
        });
    }
    a.add([&ok, &failed, port](const std::atomic<bool>& stop) {
        for (int change = 0; !stop; ++change) {
            const QByteArray body = R"({"id":"product-00002","name":"Product number 2, change )"
                                    + QByteArray::number(change) + R"(","price":1002.0,"unlimited":true})";
            const int status = requestOnce("127.0.0.1", port,
                                           "POST /api/v2/products HTTP/1.1\r\nHost: till\r\npin: 1111\r\nContent-Type: "
                                           "application/json\r\nConnection: close\r\nContent-Length: "
                                               + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            (status == 200 ? ok : failed)++;
            for (int i = 0; i < 20 && !stop; ++i)
                std::this_thread::sleep_for(100ms);
        }
    });
}

void BM_ListReaders_Till(benchmark::State& state)
{
    runCase(state, [](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        listReadersWhileTheCatalogueChanges(a, ok, failed, 32);
    }, 35'000);
    state.counters["lists_whole"] = g_listsWhole.load();
    state.counters["lists_cut"] = g_listsCut.load();
}

void BM_ListReaders_Baseline(benchmark::State& state)
{
    runCase(state, [](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        listReadersWhileTheCatalogueChanges(a, ok, failed, 1);
    }, 35'000);
    state.counters["lists_whole"] = g_listsWhole.load();
    state.counters["lists_cut"] = g_listsCut.load();
}

void BM_SlowListReader_Till(benchmark::State& state)
{
    const int seconds = int(state.range(0));
    auto slowKb = std::make_shared<std::atomic<qint64>>(0);
    auto slowCut = std::make_shared<std::atomic<int>>(0);
    auto stalledDropped = std::make_shared<std::atomic<double>>(-1);
    runCase(state, [slowKb, slowCut, stalledDropped](Attack& a, std::atomic<int>&, std::atomic<int>&) {
        const quint16 port = till().process->port();
        const QByteArray request = "GET /api/v2/products HTTP/1.1\r\nHost: till\r\n\r\n";
        a.add([port, request, slowKb, slowCut](const std::atomic<bool>& stop) {
            const int fd = connectFrom(attacker(0), port, 30);
            if (fd < 0 || !sendAll(fd, request)) {
                *slowCut = 1;
                return;
            }
            const Answer answer = readAnswer(fd, 64 * 1024, &stop);
            *slowKb = (answer.body + 1023) / 1024;
            // Cut when it ended before its body came and before the case did.
            *slowCut = !stop && !answer.whole() ? 1 : 0;
            ::close(fd);
        });
        // Another takes 1 MB of it and then nothing: how long until it is cut off.
        a.add([port, stalledDropped](const std::atomic<bool>& stop) {
            const int fd = connectFrom(attacker(1), port, 1);
            if (fd < 0 || !sendAll(fd, "GET /api/v2/products HTTP/1.1\r\nHost: till\r\nConnection: close\r\n\r\n"))
                return;
            int receive = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
            std::vector<char> buffer(64 * 1024);
            qint64 taken = 0;
            while (taken < 1'000'000 && !stop) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    break;
                taken += n;
            }
            const auto stopped = std::chrono::steady_clock::now();
            while (!stop) {
                pollfd p{fd, POLLRDHUP, 0};
                if (::poll(&p, 1, 50) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP))) {
                    *stalledDropped = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
                    break;
                }
            }
            ::close(fd);
        });
    }, seconds * 1000);
    state.counters["slow_kb"] = double(slowKb->load());
    state.counters["slow_cut"] = slowCut->load();
    state.counters["stalled_dropped_s"] = stalledDropped->load();
}

// The machine's TCP memory in pages, from /proc/net/sockstat; -1 unknown.
qint64 tcpMemoryPages()
{
    QFile f(QStringLiteral("/proc/net/sockstat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("TCP:"))
            continue;
        const QList<QByteArray> words = line.simplified().split(' ');
        for (qsizetype i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == "mem")
                return words[i + 1].toLongLong();
        }
    }
    return -1;
}

void BM_SilentChannel_Till(benchmark::State& state)
{
    // 500 events more: a "sync" from 400 before the newest is answered with
    // 400 events while the terminal's saves add a few more.
    const qint64 from = till().process->addEvents(500) - 400;
    auto dropped = std::make_shared<std::atomic<int>>(0);
    auto tcpMax = std::make_shared<std::atomic<qint64>>(0);
    const qint64 tcpBefore = tcpMemoryPages();
    runCase(state, [dropped, tcpMax, from](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        const quint16 ws = till().process->wsPort();
        for (int thread = 0; thread < 4; ++thread) {
            a.add([ws, thread, dropped, from](const std::atomic<bool>& stop) {
                std::vector<int> fds;
                for (int n = thread; n < 512 && !stop; n += 4) {
                    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                    int receive = 4096;
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
                    sockaddr_in local{};
                    local.sin_family = AF_INET;
                    ::inet_pton(AF_INET, attacker(n % 16).constData(), &local.sin_addr);
                    sockaddr_in remote{};
                    remote.sin_family = AF_INET;
                    remote.sin_port = htons(ws);
                    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
                    timeval limit{5, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
                        || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 || !sendAll(fd, kUpgrade)) {
                        ::close(fd);
                        continue;
                    }
                    // The handshake's answer only, a byte at a time; then nothing.
                    QByteArray head;
                    char c = 0;
                    while (!head.endsWith("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1)
                        head.append(c);
                    if (head.startsWith("HTTP/1.1 101"))
                        fds.push_back(fd);
                    else
                        ::close(fd);
                }
                // {"type":"sync","lastSeq":...} and {"type":"pong"}, masked with a zero key.
                const QByteArray text = R"({"type":"sync","lastSeq":)" + QByteArray::number(from) + "}";
                const QByteArray sync = QByteArray("\x81", 1) + char(0x80 | text.size()) + QByteArray(4, '\0') + text;
                const QByteArray pong = QByteArray("\x81\x8f\0\0\0\0", 6) + R"({"type":"pong"})";
                std::vector<bool> gone(fds.size(), false);
                while (!stop) {
                    const auto next = std::chrono::steady_clock::now() + 1s;
                    for (std::size_t i = 0; i < fds.size(); ++i) {
                        if (gone[i])
                            continue;
                        pollfd p{fds[i], POLLRDHUP, 0};
                        if ((::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP)))
                            || ::send(fds[i], (sync + pong).constData(), size_t(sync.size() + pong.size()),
                                      MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                            gone[i] = true;
                            ++*dropped;
                        }
                    }
                    std::this_thread::sleep_until(next);
                }
                for (const int fd : fds)
                    ::close(fd);
            });
        }
        a.add([tcpMax](const std::atomic<bool>& stop) {
            while (!stop) {
                *tcpMax = std::max<qint64>(*tcpMax, tcpMemoryPages());
                std::this_thread::sleep_for(200ms);
            }
        });
        knownDeviceAsks(a, ok, failed, till().process->port(), kMe);
    }, 30'000);
    state.counters["tcp_pages_before"] = double(tcpBefore);
    state.counters["tcp_pages_max"] = double(tcpMax->load());
    state.counters["channel_dropped"] = dropped->load();
}

// Connections from `addresses` attackers, 64 each, that send requests of
// `request` back to back with a 4 KiB receive buffer and never read; one
// closed by the till is opened again at once.
void unreadRequests(Attack& a, int addresses, const QByteArray& request, int threads = 8)
{
    for (int thread = 0; thread < threads; ++thread) {
        a.add([addresses, request, thread, threads](const std::atomic<bool>& stop) {
            QByteArray burst;
            while (burst.size() < 16 * 1024)
                burst += request;
            struct Conn {
                QByteArray from;
                int fd = -1;
            };
            std::vector<Conn> conns;
            for (int n = thread; n < addresses * 64; n += threads)
                conns.push_back({attacker(n / 64), -1});
            const quint16 port = till().process->port();
            const auto open = [port](const QByteArray& from) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                const int receive = 4096;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
                // The attacker's own queue stays small: on the shop's network
                // it would be held by the attacker's device, not this machine.
                const int send = 16 * 1024;
                ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
                sockaddr_in local{};
                local.sin_family = AF_INET;
                ::inet_pton(AF_INET, from.constData(), &local.sin_addr);
                sockaddr_in remote{};
                remote.sin_family = AF_INET;
                remote.sin_port = htons(port);
                ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
                    || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
                    ::close(fd);
                    return -1;
                }
                return fd;
            };
            while (!stop) {
                for (Conn& c : conns) {
                    if (stop)
                        break;
                    if (c.fd < 0)
                        c.fd = open(c.from);
                    if (c.fd < 0)
                        continue;
                    pollfd p{c.fd, POLLRDHUP, 0};
                    if ((::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP)))
                        || (::send(c.fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL | MSG_DONTWAIT) < 0
                            && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        ::close(c.fd);
                        c.fd = -1;
                    }
                }
                std::this_thread::sleep_for(20ms);
            }
            for (const Conn& c : conns)
                if (c.fd >= 0)
                    ::close(c.fd);
        });
    }
}

// BM_UnreadRequests_Till: 64 connections from each of the addresses given
// send "GET /" back to back and never read, for 60 s ("tcp_pages_max": the
// machine's TCP memory in pages at most, "tcp_pages_before" before).
void BM_UnreadRequests_Till(benchmark::State& state)
{
    auto tcpMax = std::make_shared<std::atomic<qint64>>(0);
    const qint64 tcpBefore = tcpMemoryPages();
    const int addresses = int(state.range(0));
    runCase(state, [tcpMax, addresses](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        unreadRequests(a, addresses, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        a.add([tcpMax](const std::atomic<bool>& stop) {
            while (!stop) {
                *tcpMax = std::max<qint64>(*tcpMax, tcpMemoryPages());
                std::this_thread::sleep_for(200ms);
            }
        });
        knownDeviceAsks(a, ok, failed, till().process->port(), kMe);
    }, 60'000);
    state.counters["tcp_pages_before"] = double(tcpBefore);
    state.counters["tcp_pages_max"] = double(tcpMax->load());
}

// BM_UnreadLists_Till: 64 readers of the open full list from one address,
// each asking once and never reading ("tcp_kb_per_reader": what the
// machine's TCP memory grew by, per reader).
void BM_UnreadLists_Till(benchmark::State& state)
{
    auto tcpMax = std::make_shared<std::atomic<qint64>>(0);
    const qint64 tcpBefore = tcpMemoryPages();
    runCase(state, [tcpMax](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        a.add([](const std::atomic<bool>& stop) {
            std::vector<int> fds;
            const QByteArray ask = "GET /api/v2/products HTTP/1.1\r\nHost: x\r\n\r\n";
            for (int n = 0; n < 64 && !stop; ++n) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                const int receive = 4096;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
                sockaddr_in local{};
                local.sin_family = AF_INET;
                ::inet_pton(AF_INET, attacker(0).constData(), &local.sin_addr);
                sockaddr_in remote{};
                remote.sin_family = AF_INET;
                remote.sin_port = htons(till().process->port());
                ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 || !sendAll(fd, ask)) {
                    ::close(fd);
                    continue;
                }
                fds.push_back(fd);
            }
            while (!stop)
                std::this_thread::sleep_for(50ms);
            for (const int fd : fds)
                ::close(fd);
        });
        a.add([tcpMax](const std::atomic<bool>& stop) {
            while (!stop) {
                *tcpMax = std::max<qint64>(*tcpMax, tcpMemoryPages());
                std::this_thread::sleep_for(200ms);
            }
        });
        knownDeviceAsks(a, ok, failed, till().process->port(), kMe);
    }, 15'000);
    state.counters["tcp_pages_before"] = double(tcpBefore);
    state.counters["tcp_pages_max"] = double(tcpMax->load());
    state.counters["tcp_kb_per_reader"] = double(std::max<qint64>(0, tcpMax->load() - tcpBefore) * 4 / 64);
}

// The bytes of every file under `folder`.
qint64 folderBytes(const QString& folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

// The body of an order on `place` with `lines` lines (each of a product of
// its own) and its text's length.
QByteArray largeOrderBody(const QString& place, int lines)
{
    Order order;
    order.createdDate = QStringLiteral("2026-01-01T10:00:00.000");
    order.updatedDate = order.createdDate;
    order.status = QStringLiteral("opened");
    order.employee.id = QStringLiteral("w1");
    order.employee.fullname = QStringLiteral("Wally");
    order.place.id = place;
    order.place.name = place;
    double price = 0;
    for (int n = 0; n < lines; ++n) {
        OrderItem item;
        item.product.id = QStringLiteral("product-%1").arg(1 + n % 59'000, 5, 10, QLatin1Char('0'));
        item.product.name = QStringLiteral("Product number %1").arg(1 + n % 59'000);
        item.product.price = 1000 + n % 100;
        item.product.unlimited = true;
        item.product.cratedDate = order.createdDate;
        item.product.updatedDate = order.createdDate;
        item.amount = 1;
        item.placeId = place;
        order.products.append(item);
        price += item.product.price;
    }
    order.price = price;
    return json::dump(order.toJson());
}

// The bytes the pages in use of the till's order database take, as a reader
// sees them now (what its log holds included); -1 when it cannot be read.
qint64 usedDatabaseBytes()
{
    const QString file = QDir(till().process->dataFolder()).filePath(QStringLiteral("default.sqlite"));
    sqlite3* db = nullptr;
    qint64 bytes = -1;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        qint64 values[3] = {-1, -1, -1};
        const char* pragmas[3] = {"PRAGMA page_count", "PRAGMA freelist_count", "PRAGMA page_size"};
        for (int i = 0; i < 3; ++i) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, pragmas[i], -1, &statement, nullptr) == SQLITE_OK
                && sqlite3_step(statement) == SQLITE_ROW)
                values[i] = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
        }
        if (values[0] >= 0 && values[1] >= 0 && values[2] > 0)
            bytes = (values[0] - values[1]) * values[2];
    }
    sqlite3_close(db);
    return bytes;
}

QByteArray orderRequest(const char* method, const QString& place, const QByteArray& body)
{
    return QByteArray(method) + " /api/v2/order/" + place.toUtf8()
           + " HTTP/1.1\r\nHost: till\r\npin: 1111\r\nContent-Type: application/json\r\nConnection: close\r\n"
             "Content-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The known device saves one order of about `kb` KB every second, one more
// line each time; counts its saves.
void largeOrderSaves(benchmark::State& state, int kb)
{
    static int orderNumber = 0;
    const QString place = QStringLiteral("large-%1").arg(++orderNumber);
    // The lines that make the size asked (measured on a small order).
    const qsizetype perLine = (largeOrderBody(place, 101).size() - largeOrderBody(place, 1).size()) / 100;
    const int lines = std::max(1, int(qint64(kb) * 1024 / perLine));
    auto lastKb = std::make_shared<std::atomic<qint64>>(0);
    auto saved = std::make_shared<std::atomic<int>>(0);
    auto failed = std::make_shared<std::atomic<int>>(0);
    // The order is there before the case: it measures the saves that change
    // it, as a terminal adding a line at a time makes them.
    if (!till().error.isEmpty()
        || requestOnce("127.0.0.1", till().process->port(), orderRequest("POST", place, largeOrderBody(place, lines))) != 200) {
        state.SkipWithError("the large order could not be stored");
        return;
    }
    const qint64 storeBefore = folderBytes(till().process->dataFolder());
    const qint64 usedBefore = usedDatabaseBytes();
    runCase(state, [place, lines, lastKb, saved, failed](Attack& a, std::atomic<int>& ok, std::atomic<int>& bad) {
        const quint16 port = till().process->port();
        a.add([&ok, &bad, port, place, lines, lastKb, saved, failed](const std::atomic<bool>& stop) {
            for (int n = 0; !stop; ++n) {
                const auto next = std::chrono::steady_clock::now() + 1s;
                const QByteArray body = largeOrderBody(place, lines + 1 + n);
                *lastKb = body.size() / 1024;
                const int status = requestOnce("127.0.0.1", port, orderRequest("PUT", place, body));
                ++(status == 200 ? *saved : *failed);
                ++(status == 200 ? ok : bad);
                while (!stop && std::chrono::steady_clock::now() < next)
                    std::this_thread::sleep_for(20ms);
            }
        });
    }, 12'000);
    state.counters["order_kb"] = double(lastKb->load());
    state.counters["order_saves"] = saved->load();
    state.counters["order_saves_failed"] = failed->load();
    state.counters["store_kb_per_save"] =
        double(folderBytes(till().process->dataFolder()) - storeBefore) / 1024.0 / std::max(1, saved->load());
    state.counters["used_kb_per_save"] = double(usedDatabaseBytes() - usedBefore) / 1024.0 / std::max(1, saved->load());
}

void BM_LargeOrderSave_Till(benchmark::State& state)
{
    largeOrderSaves(state, int(state.range(0)));
}

void BM_LargeOrderSave_Baseline(benchmark::State& state)
{
    largeOrderSaves(state, 1);
}

// A counter of the kernel's TCP figures (/proc/net/netstat, "TcpExt:"
// lines), -1 when it cannot be read: ListenOverflows counts the
// connections a full listen queue dropped, on the whole machine.
qint64 tcpExtCounter(const QByteArray& name)
{
    QFile f(QStringLiteral("/proc/net/netstat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("TcpExt:") || !lines[i + 1].startsWith("TcpExt:"))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        const qsizetype at = names.indexOf(name);
        return at > 0 && at < values.size() ? values[at].toLongLong() : -1;
    }
    return -1;
}

// Strangers on 127.0.0.2 .. 127.0.0.<addresses + 1> that reconnect in waves:
// each address keeps `slots` connections, half of them silent and half that
// send a line of garbage once connected; every `waveMs` each address opens
// at once again every connection the till closed since (the silent ones
// past its bound per address are closed at once, the garbage ones once
// answered). Counts the connections opened.
void strangersInWaves(Attack& a, quint16 port, int addresses, int slots, int waveMs,
                      std::shared_ptr<std::atomic<qint64>> opened)
{
    constexpr int kThreads = 8;
    for (int thread = 0; thread < kThreads; ++thread) {
        a.add([=](const std::atomic<bool>& stop) {
            struct Slot {
                sockaddr_in from{};
                bool garbage = false;
                int fd = -1;
                bool connecting = false;
            };
            std::vector<Slot> all;
            for (int n = thread; n < addresses; n += kThreads) {
                for (int i = 0; i < slots; ++i) {
                    Slot s;
                    s.from.sin_family = AF_INET;
                    ::inet_pton(AF_INET, ("127.0.0." + QByteArray::number(2 + n)).constData(), &s.from.sin_addr);
                    s.garbage = i % 2 == 1;
                    all.push_back(s);
                }
            }
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
            const QByteArray garbage = "\x16\x03\x01 not a request at all\r\n\r\n";
            const auto closeSlot = [](Slot& s) {
                ::close(s.fd);
                s.fd = -1;
                s.connecting = false;
            };
            std::vector<pollfd> polled;
            std::vector<Slot*> owners;
            char sink[4096];
            while (!stop) {
                const auto nextWave = std::chrono::steady_clock::now() + std::chrono::milliseconds(waveMs);
                // The wave: every slot without a connection connects at once.
                for (Slot& s : all) {
                    if (s.fd >= 0)
                        continue;
                    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                    if (s.fd < 0)
                        continue;
                    const int one = 1;
                    // The port is picked at connect, for the whole address
                    // pair: thousands of reconnects do not run out of them.
                    ::setsockopt(s.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
                    if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&s.from), sizeof s.from) != 0
                        || (::connect(s.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0
                            && errno != EINPROGRESS)) {
                        closeSlot(s);
                        continue;
                    }
                    s.connecting = true;
                    ++*opened;
                }
                // Until the next wave: what connected sends its garbage, what
                // the till closed is closed here too.
                while (!stop && std::chrono::steady_clock::now() < nextWave) {
                    polled.clear();
                    owners.clear();
                    for (Slot& s : all) {
                        if (s.fd < 0)
                            continue;
                        polled.push_back(pollfd{s.fd, short(s.connecting ? POLLOUT : (POLLIN | POLLRDHUP)), 0});
                        owners.push_back(&s);
                    }
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        nextWave - std::chrono::steady_clock::now());
                    if (::poll(polled.data(), polled.size(), int(std::max<qint64>(1, left.count()))) <= 0)
                        continue;
                    for (std::size_t i = 0; i < polled.size(); ++i) {
                        Slot& s = *owners[i];
                        const short got = polled[i].revents;
                        if (!got)
                            continue;
                        if (s.connecting) {
                            int error = 0;
                            socklen_t size = sizeof error;
                            ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                            if (error != 0 || (got & (POLLERR | POLLHUP))) {
                                closeSlot(s);
                                continue;
                            }
                            s.connecting = false;
                            if (s.garbage)
                                ::send(s.fd, garbage.constData(), size_t(garbage.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                            continue;
                        }
                        const ssize_t n = ::recv(s.fd, sink, sizeof sink, MSG_DONTWAIT);
                        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || (got & (POLLERR | POLLHUP)))
                            closeSlot(s);
                    }
                }
            }
            for (Slot& s : all)
                if (s.fd >= 0)
                    ::close(s.fd);
        });
    }
}

// The known terminal's fresh connections: each wait from its connect to
// the whole answer of one authorised request, and of the connect alone.
struct KnownWaits {
    std::mutex lock;
    std::vector<double> whole;
    std::vector<double> connect;
};

// The known device (127.0.0.1) opens a new connection and asks who its PIN
// is, every 250 ms, once the attack is under way; a request not answered
// within 10 s counts as failed.
void knownTerminalConnects(Attack& a, std::atomic<int>& ok, std::atomic<int>& failed, quint16 port,
                           std::shared_ptr<KnownWaits> waits)
{
    a.add([&ok, &failed, port, waits](const std::atomic<bool>& stop) {
        std::this_thread::sleep_for(2s);
        while (!stop) {
            const auto started = std::chrono::steady_clock::now();
            const int fd = connectFrom("127.0.0.1", port, 10);
            const auto connected = std::chrono::steady_clock::now();
            const bool answered = fd >= 0 && sendAll(fd, kMe) && readAnswer(fd, 0).status == 200;
            const auto ended = std::chrono::steady_clock::now();
            if (fd >= 0)
                ::close(fd);
            ++(answered ? ok : failed);
            if (answered) {
                std::lock_guard guard(waits->lock);
                waits->whole.push_back(std::chrono::duration<double, std::milli>(ended - started).count());
                waits->connect.push_back(std::chrono::duration<double, std::milli>(connected - started).count());
            }
            std::this_thread::sleep_for(250ms);
        }
    });
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// The known terminal's new connections for 20 s, with strangers on
// `addresses` addresses (none: nobody else on the network).
void knownTerminalCase(benchmark::State& state, int addresses)
{
    auto waits = std::make_shared<KnownWaits>();
    auto opened = std::make_shared<std::atomic<qint64>>(0);
    const qint64 overflowsBefore = tcpExtCounter("ListenOverflows");
    runCase(state, [addresses, waits, opened](Attack& a, std::atomic<int>& ok, std::atomic<int>& failed) {
        const quint16 port = till().process->port();
        if (addresses > 0)
            strangersInWaves(a, port, addresses, 64, 250, opened);
        knownTerminalConnects(a, ok, failed, port, waits);
    }, 20'000);
    const qint64 overflowsAfter = tcpExtCounter("ListenOverflows");
    std::lock_guard guard(waits->lock);
    state.counters["known_max_ms"] = waits->whole.empty() ? -1 : *std::max_element(waits->whole.begin(), waits->whole.end());
    state.counters["known_median_ms"] = percentile(waits->whole, 0.5);
    state.counters["known_p90_ms"] = percentile(waits->whole, 0.9);
    state.counters["connect_max_ms"] =
        waits->connect.empty() ? -1 : *std::max_element(waits->connect.begin(), waits->connect.end());
    state.counters["known_asks"] = double(waits->whole.size());
    state.counters["stranger_connects"] = double(opened->load());
    state.counters["listen_overflows"] = overflowsBefore < 0 ? -1 : double(overflowsAfter - overflowsBefore);
}

// BM_KnownTerminalConnectUnderAttack_Till: strangers on 48 addresses
// reconnect in waves while the known terminal makes new connections.
void BM_KnownTerminalConnectUnderAttack_Till(benchmark::State& state)
{
    knownTerminalCase(state, 48);
}

// BM_KnownTerminalConnectUnderAttack_Baseline: the same terminal, nobody
// else on the network.
void BM_KnownTerminalConnectUnderAttack_Baseline(benchmark::State& state)
{
    knownTerminalCase(state, 0);
}

} // namespace

BENCHMARK(BM_Quiet_Baseline)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PinSweep_Till)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ShiftChange_Till)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_OnePinSweep_Till)->Arg(120)->Arg(600)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ConnectionFill_Till)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BodyHold_Till)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LargeCatalogue_Till)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LiveChannel_Till)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LiveChannel_Baseline)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ListReaders_Till)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ListReaders_Baseline)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SlowListReader_Till)->Arg(60)->Arg(460)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SilentChannel_Till)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LargeOrderSave_Till)->Arg(2150)->Arg(9200)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LargeOrderSave_Baseline)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_UnreadRequests_Till)->Arg(2)->Arg(48)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_UnreadLists_Till)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_KnownTerminalConnectUnderAttack_Till)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_KnownTerminalConnectUnderAttack_Baseline)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::DataFolder data; // the terminal's own stores
    raiseDescriptorLimit();
    const int code = bench::runAll(argc, argv);
    till().process.reset();
    return code;
}
