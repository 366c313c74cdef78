// The largest lists the till's doors take, against a second client that
// asks who its PIN is meanwhile, on a till served on loopback in this
// program (its server on this program's main thread, as on the window's
// thread of the till):
//
//  - BM_SecondClientWaitWhileLargestListGoesIn_Till/list:K: one client sends
//    the largest list a door takes with the PIN that may send it, on a
//    connection of its own: K=0 1,000 markings (POST /api/v2/markings, the
//    keeper's PIN), K=1 a purchase of 500 lines (POST /api/v2/shopping, the
//    keeper's), K=2 an order open of 1,000 lines (POST /api/v2/order/<place>,
//    the waiter's). A second client (the cashier's PIN, another address, a
//    kept connection) asks GET /api/v1/me one request after another from
//    before the list goes in until its answer came. The time is the list's
//    own, from its connection to its whole answer.
//  - BM_SecondClientWaitWhileLargestListGoesIn_Baseline: the same second
//    client asking for a second while the till is idle; the time is its
//    median wait.
//
// Counters: "wait_max_ms" the second client's longest wait (of the asks
// answered while the list was under way), "wait_median_ms" their median,
// "asks" how many; "loop_max_ms" the longest the main thread was held past
// the interval of a 5 ms probe on it, and "loop_cpu_max_ms" the most
// processor time it spent between two of the probe's ticks (the work itself:
// on a busy machine a hold is longer than its work); "list_kb" the list's
// body. A case whose till cannot be set up, or whose list is not taken (an
// answer other than 200), fails at once with the reason; no request waits
// for more than 30 s.

#include "bench_support.h"

#include "core/database/employee_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/database/record_request_check.h"
#include "core/model/product_models/shopping_model.h"

#include "support/loopback_socket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using bench::run;
using bench::spinUntil;
using Clock = std::chrono::steady_clock;

constexpr const char* kWaiter = "1234";
constexpr const char* kCashier = "5678";
constexpr const char* kKeeper = "3434";
constexpr int kLimitS = 30;
constexpr int kPlaces = 64;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// One answer read whole off a blocking socket (its Content-Length); status
// 0 when the connection ended or timed out first.
int readAnswer(int fd, QByteArray* body = nullptr)
{
    QByteArray bytes;
    char buffer[65536];
    qsizetype headEnd = -1;
    qint64 length = -1;
    int status = 0;
    for (;;) {
        if (headEnd >= 0 && bytes.size() - headEnd - 4 >= length)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return 0;
        bytes.append(buffer, n);
        if (headEnd < 0 && (headEnd = bytes.indexOf("\r\n\r\n")) >= 0) {
            if (bytes.startsWith("HTTP/1.1 "))
                status = bytes.mid(9, 3).toInt();
            length = 0;
            for (const QByteArray& line : bytes.left(headEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
        }
    }
    if (body)
        *body = bytes.mid(headEnd + 4, length);
    return status;
}

QByteArray request(const QByteArray& method, const QByteArray& path, const char* pin, const QByteArray& body = {},
                   bool close = true)
{
    QByteArray r = method + ' ' + path + " HTTP/1.1\r\nHost: till\r\npin: " + pin + "\r\n";
    if (close)
        r += "Connection: close\r\n";
    if (!body.isEmpty())
        r += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// One request on a fresh connection from `from`; its status (0: none).
int askOnce(const char* from, quint16 port, const QByteArray& bytes, QByteArray* body = nullptr)
{
    const int fd = test::connectFromLoopback(from, port, kLimitS);
    if (fd < 0)
        return 0;
    const int status = test::sendAllBytes(fd, bytes) ? readAnswer(fd, body) : 0;
    ::close(fd);
    return status;
}

// Runs `work` on a thread of its own while this thread's loop serves;
// false when it did not end within the limit.
template <typename F>
bool aside(F work)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    const bool inTime = spinUntil([&] { return done.load(); }, (kLimitS + 5) * 1000);
    // The sockets' own time-outs end the work in any case; the loop serves
    // until then.
    while (!done)
        spinUntil([&] { return done.load(); }, 1000);
    t.join();
    return inTime;
}

// The longest the main thread's loop was held: a 5 ms timer's longest gap
// past its interval, and the most processor time the thread spent in one
// gap (the work itself, without the time a busy machine kept it waiting).
class LoopProbe {
public:
    LoopProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            _longestNs = std::max(_longestNs, now - _last - 5'000'000);
            _mostCpuNs = std::max(_mostCpuNs, cpu - _lastCpu);
            _last = now;
            _lastCpu = cpu;
        });
        _clock.start();
        _last = _clock.nsecsElapsed();
        _lastCpu = threadCpuNs();
        _timer.start();
    }
    double longestMs() const { return double(_longestNs) / 1e6; }
    double mostCpuMs() const { return double(_mostCpuNs) / 1e6; }

private:
    static qint64 threadCpuNs()
    {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _lastCpu = 0;
    qint64 _longestNs = 0;
    qint64 _mostCpuNs = 0;
};

// The till with the staff who send the lists, a product kept in stock for
// the order's lines, tables for the orders and an ingredient for the
// purchases.
struct ListTill : bench::ServedTill {
    QString error;

    explicit ListTill(int)
    {
        run([]() -> QCoro::Task<> {
            co_await setTillPin(QStringLiteral("9999"));
            const auto employee = [](const char* name, const char* pin, const char* role) {
                Employee e;
                e.fullname = QString::fromLatin1(name);
                e.pincode = QString::fromLatin1(pin);
                e.roleName = QString::fromLatin1(role);
                e.roleId = e.roleName;
                return e;
            };
            co_await EmployeeDatabase().set(employee("Ali", kWaiter, "waiter"));
            co_await EmployeeDatabase().set(employee("Karim", kCashier, "Kassir"));
            co_await EmployeeDatabase().set(employee("Olim", kKeeper, "Omborchi"));
            for (const auto& [id, name] : {std::pair{"tea", "Tea"}, std::pair{"water", "Water"}}) {
                Product p;
                p.id = QString::fromLatin1(id);
                p.name = QString::fromLatin1(name);
                p.price = 5000;
                p.amount = 100'000;
                p.cratedDate = QStringLiteral("2024-05-01T08:00:00.000");
                p.updatedDate = p.cratedDate;
                co_await ProductDatabase().set(p);
            }
            for (int n = 0; n < kPlaces; ++n) {
                Place p;
                p.id = QStringLiteral("t-%1").arg(n);
                p.name = QStringLiteral("Table %1").arg(n);
                co_await PlaceDatabase().update(p, p.id);
            }
        }());
        serve();
        Ingredient rice;
        rice.id = QStringLiteral("rice");
        rice.name = QStringLiteral("Rice");
        rice.quantity = 100;
        rice.unitPrice = 1000;
        rice.createdAt = DateTime::now();
        rice.updatedAt = rice.createdAt;
        int status = 0;
        const quint16 p = port();
        aside([&] {
            status = askOnce("127.0.0.2", p, request("POST", "/api/v2/ingredients", kKeeper, json::dump(rice.toMap())));
            // Each PIN is checked once by its hash from each address, then
            // remembered: the lists are measured, not the first checks.
            for (const char* pin : {kWaiter, kKeeper})
                askOnce("127.0.0.2", p, request("GET", "/api/v1/me", pin));
            askOnce("127.0.0.3", p, request("GET", "/api/v1/me", kCashier));
        });
        if (status != 200)
            error = QStringLiteral("the ingredient could not be stored (%1)").arg(status);
    }

    quint16 port() const { return server->port(); }
};

ListTill& listTill()
{
    return bench::fixtureOfSize<ListTill>(0);
}

// The largest list of kind `kind`, the `n`-th sent: its method, path, PIN
// and body.
struct List {
    QByteArray method;
    QByteArray path;
    const char* pin;
    QByteArray body;
};
List largestList(int kind, int n)
{
    if (kind == 0) {
        Json markings = Json::array();
        for (qsizetype i = 0; i < RecordRequestCheck::kMaxMarkingsPerRequest; ++i)
            markings.push_back(Json{{"productId", "tea"},
                                    {"productName", "Tea"},
                                    {"barcode", "478"},
                                    {"markingCode", QStringLiteral("code-%1-%2").arg(n).arg(i).toStdString()}});
        return {"POST", "/api/v2/markings", kKeeper, json::dump(markings)};
    }
    if (kind == 1) {
        // The ingredient as stored now: a purchase carries its current copy.
        std::optional<Ingredient> rice;
        run([](std::optional<Ingredient>* out) -> QCoro::Task<> {
            *out = co_await RecipeDatabase().getIngredient(QStringLiteral("rice"));
        }(&rice));
        Shopping purchase;
        purchase.id = QStringLiteral("purchase-%1").arg(n);
        purchase.createdDate = DateTime::now();
        purchase.updatedDate = purchase.createdDate;
        for (qsizetype i = 0; i < RecordRequestCheck::kMaxPurchaseLines; ++i) {
            RecipeItem line;
            line.ingredient = rice.value_or(Ingredient{});
            line.amount = 1;
            line.price = 1000;
            purchase.items.append(line);
        }
        purchase.totalPrice = Shopping::linesTotal(purchase.items);
        return {"POST", "/api/v2/shopping", kKeeper, json::dump(purchase.toMap())};
    }
    const QString place = QStringLiteral("t-%1").arg(n % kPlaces);
    Order order;
    order.createdDate = DateTime::now().toIso8601();
    order.updatedDate = order.createdDate;
    order.status = QStringLiteral("opened");
    order.place.id = place;
    order.place.name = QStringLiteral("Table %1").arg(n % kPlaces);
    order.employee.fullname = QStringLiteral("Ali");
    for (qsizetype i = 0; i < RecordRequestCheck::kMaxOrderLines; ++i) {
        OrderItem line;
        line.product.id = QStringLiteral("water");
        line.product.name = QStringLiteral("Water");
        line.product.price = 5000;
        line.product.cratedDate = QStringLiteral("2024-05-01T08:00:00.000");
        line.product.updatedDate = line.product.cratedDate;
        line.amount = 1;
        line.placeId = place;
        order.products.append(line);
        order.price += line.product.price;
    }
    return {"POST", "/api/v2/order/" + place.toUtf8(), kWaiter, json::dump(order.toJson())};
}

// The second client's asks, each one's wait and its end.
struct Asks {
    std::mutex lock;
    std::vector<std::pair<Clock::time_point, double>> waits;
    std::atomic<int> count{0};
    std::atomic<int> failed{0};
    std::atomic<bool> done{false};
};

// Serves until the second client's thread ended, then joins it.
void joinServing(std::thread& t, const Asks& asks)
{
    while (!asks.done)
        spinUntil([&] { return asks.done.load(); }, 1000);
    t.join();
}

// The second client: asks GET /api/v1/me on a kept connection, one request
// after another, until `stop`.
void secondClientAsks(quint16 port, Asks& asks, const std::atomic<bool>& stop)
{
    struct Done {
        Asks& asks;
        ~Done() { asks.done = true; }
    } done{asks};
    int fd = -1;
    const QByteArray me = request("GET", "/api/v1/me", kCashier, {}, false);
    while (!stop) {
        const Clock::time_point started = Clock::now();
        if (fd < 0)
            fd = test::connectFromLoopback("127.0.0.3", port, kLimitS);
        const int status = fd >= 0 && test::sendAllBytes(fd, me) ? readAnswer(fd) : 0;
        const Clock::time_point ended = Clock::now();
        if (status != 200) {
            ++asks.failed;
            if (fd >= 0)
                ::close(fd);
            fd = -1;
            continue;
        }
        std::lock_guard guard(asks.lock);
        asks.waits.emplace_back(ended, msBetween(started, ended));
        ++asks.count;
    }
    if (fd >= 0)
        ::close(fd);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SecondClientWaitWhileLargestListGoesIn_Till(benchmark::State& state)
{
    ListTill& till = listTill();
    if (!till.error.isEmpty()) {
        state.SkipWithError(till.error.toStdString().c_str());
        return;
    }
    const int kind = int(state.range(0));
    static int sent = 0;
    std::vector<double> waits;
    double loopMax = 0;
    double loopCpu = 0;
    qsizetype listBytes = 0;
    for (auto _ : state) {
        const List list = largestList(kind, sent++);
        listBytes = list.body.size();
        const QByteArray bytes = request(list.method, list.path, list.pin, list.body);
        Asks asks;
        std::atomic<bool> stop{false};
        std::atomic<bool> listDone{false};
        int status = 0;
        QByteArray answer;
        Clock::time_point listStart;
        Clock::time_point listEnd;
        LoopProbe probe;
        std::thread second([&] { secondClientAsks(till.port(), asks, stop); });
        // The second client is under way before the list goes in.
        spinUntil([&] { return asks.count >= 3 || asks.failed > 0; }, kLimitS * 1000);
        std::thread sender([&] {
            listStart = Clock::now();
            status = askOnce("127.0.0.2", till.port(), bytes, &answer);
            listEnd = Clock::now();
            listDone = true;
        });
        const bool inTime = spinUntil([&] { return listDone.load(); }, (kLimitS + 5) * 1000);
        // The ask under way when the list's answer came is counted too.
        const int before = asks.count;
        spinUntil([&] { return asks.count > before || asks.failed > 0; }, (kLimitS + 5) * 1000);
        stop = true;
        while (!listDone)
            spinUntil([&] { return listDone.load(); }, 1000);
        sender.join();
        joinServing(second, asks);
        if (!inTime || status != 200 || asks.failed > 0) {
            state.SkipWithError(QStringLiteral("the list was answered %1 (%2), the second client failed %3 times")
                                    .arg(status)
                                    .arg(QString::fromUtf8(answer.left(200)))
                                    .arg(asks.failed.load())
                                    .toStdString()
                                    .c_str());
            return;
        }
        for (const auto& [ended, wait] : asks.waits)
            if (ended >= listStart && ended - std::chrono::microseconds(qint64(wait * 1000)) <= listEnd)
                waits.push_back(wait);
        loopMax = std::max(loopMax, probe.longestMs());
        loopCpu = std::max(loopCpu, probe.mostCpuMs());
        state.SetIterationTime(msBetween(listStart, listEnd) / 1000.0);
        // What the order took is put back, so the next opens a new bill.
        if (kind == 2) {
            aside([&] { askOnce("127.0.0.2", till.port(), request("DELETE", list.path, "9999")); });
        }
    }
    state.counters["wait_max_ms"] = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
    state.counters["wait_median_ms"] = median(waits);
    state.counters["asks"] = double(waits.size());
    state.counters["loop_max_ms"] = loopMax;
    state.counters["loop_cpu_max_ms"] = loopCpu;
    state.counters["list_kb"] = double(listBytes) / 1024.0;
}

void BM_SecondClientWaitWhileLargestListGoesIn_Baseline(benchmark::State& state)
{
    ListTill& till = listTill();
    if (!till.error.isEmpty()) {
        state.SkipWithError(till.error.toStdString().c_str());
        return;
    }
    std::vector<double> waits;
    double loopMax = 0;
    double loopCpu = 0;
    for (auto _ : state) {
        Asks asks;
        std::atomic<bool> stop{false};
        LoopProbe probe;
        std::thread second([&] { secondClientAsks(till.port(), asks, stop); });
        spinUntil([] { return false; }, 1000);
        stop = true;
        joinServing(second, asks);
        if (asks.failed > 0 || asks.waits.empty()) {
            state.SkipWithError("the second client was not answered");
            return;
        }
        std::vector<double> these;
        for (const auto& w : asks.waits)
            these.push_back(w.second);
        waits.insert(waits.end(), these.begin(), these.end());
        loopMax = std::max(loopMax, probe.longestMs());
        loopCpu = std::max(loopCpu, probe.mostCpuMs());
        state.SetIterationTime(median(these) / 1000.0);
    }
    state.counters["wait_max_ms"] = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
    state.counters["wait_median_ms"] = median(waits);
    state.counters["asks"] = double(waits.size());
    state.counters["loop_max_ms"] = loopMax;
    state.counters["loop_cpu_max_ms"] = loopCpu;
}

} // namespace

BENCHMARK(BM_SecondClientWaitWhileLargestListGoesIn_Till)
    ->ArgName("list")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondClientWaitWhileLargestListGoesIn_Baseline)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runAll(argc, argv);
}
