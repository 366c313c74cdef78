// Many terminals on few tables at once: 20 clients, each with its own
// connections, read and extend the open orders of the same 5 places over
// the wire for a while (3 seconds here; set TILL_LOAD_SECONDS=60 for the
// full run). Every write that was answered 200 must have started from the
// version written before it, no acknowledged line may be missing at the
// end, and no place may ever hold two open orders.

#include "server_fixture.h"

#include "order_samples.h"

#include <QElapsedTimer>
#include <QTest>

#include <qcoro/qcoronetworkreply.h>

#include <iostream>
#include <map>
#include <set>

namespace {

constexpr int kClients = 20;
constexpr int kPlaces = 5;

int loadSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("TILL_LOAD_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 3;
}

struct Write {
    QString place;
    QString expected; // empty: the writer saw no open order
    QString updated;
    QString line;
};

struct Tally {
    std::vector<Write> accepted;
    int conflicts = 0;
    QStringList failures;
};

} // namespace

class OrderLoadTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        OrderPrinting::setInstance(&printing);
        TelegramBotService::instance().setSink([](const QString&) {});
        // The decrease rule would answer a stale write 403 before the version
        // check sees it; these terminals only add lines.
        saveSettings([](AppModel& m) { m.canWaiterDecrease = true; });
        addEmployee("Ali", "1234");
        start();
    }
    void TearDown() override
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 30000));
        TelegramBotService::instance().setSink({});
        OrderPrinting::setInstance(nullptr);
        ServerTest::TearDown();
    }

public:
    // One terminal: read the place's order, add one line of its own, write
    // it back with the version it read; a 409 sends it to read again.
    QCoro::Task<> terminal(int client, qint64 deadlineMs, QElapsedTimer* clock, Tally* tally)
    {
        QNetworkAccessManager nam;
        nam.setProxy(QNetworkProxy::NoProxy);
        int n = 0;
        while (clock->elapsed() < deadlineMs) {
            const QString place = QStringLiteral("t%1").arg((client + n) % kPlaces + 1);
            QNetworkRequest read{QUrl(url(QStringLiteral("/api/v2/order/") + place))};
            read.setRawHeader("pin", "1234");
            std::unique_ptr<QNetworkReply> got(nam.get(read));
            co_await qCoro(got.get()).waitForFinished();
            const int readStatus = got->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray readBody = got->readAll();

            Order order;
            QString expected;
            if (readStatus == 200) {
                order = Order::fromJson(json::parse(readBody));
                expected = order.updatedDate;
                order.expectedUpdatedDate = expected;
            } else if (readStatus == 404) {
                order = OrderSamples::newOrder(OrderSamples::table(place), {});
            } else {
                tally->failures << QStringLiteral("read %1: %2").arg(readStatus).arg(QString::fromUtf8(readBody));
                co_return;
            }
            const QString line = QStringLiteral("c%1-%2").arg(client).arg(n++);
            order.products.append(OrderSamples::line(OrderSamples::product(line, line, 1000), 1, place));
            order.updatedDate = DateTime::now().toIso8601();
            if (order.createdDate.isEmpty())
                order.createdDate = order.updatedDate;

            QNetworkRequest write{QUrl(url(QStringLiteral("/api/v2/order/") + place))};
            write.setRawHeader("pin", "1234");
            write.setRawHeader("Content-Type", "application/json");
            const QByteArray body = json::dump(order.toJson());
            std::unique_ptr<QNetworkReply> sent(
                readStatus == 200 ? nam.put(write, body) : nam.post(write, body));
            co_await qCoro(sent.get()).waitForFinished();
            const int status = sent->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 200)
                tally->accepted.push_back(Write{place, expected, order.updatedDate, line});
            else if (status == 409)
                ++tally->conflicts;
            else
                tally->failures << QStringLiteral("write %1: %2").arg(status).arg(QString::fromUtf8(sent->readAll()));
        }
    }

    // The open records of each place in the order collection.
    std::map<QString, int> openRecords()
    {
        std::map<QString, int> out;
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (!o.closed)
                ++out[o.place.get().id];
        return out;
    }

    RecordingPrinting printing;
};

TEST_F(OrderLoadTest, TwentyTerminalsOnFiveTablesLoseNothing)
{
    const qint64 deadlineMs = qint64(loadSeconds()) * 1000;
    QElapsedTimer clock;
    clock.start();
    Tally tally;
    int secondOpenSeen = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (const auto& [place, count] : openRecords())
            if (count > 1)
                ++secondOpenSeen;
    });
    watch.start(100);

    int finished = 0;
    std::vector<QCoro::Task<>> running;
    for (int c = 0; c < kClients; ++c)
        running.push_back([](OrderLoadTest* self, int c, qint64 deadline, QElapsedTimer* clock, Tally* tally,
                             int* finished) -> QCoro::Task<> {
            co_await self->terminal(c, deadline, clock, tally);
            ++*finished;
        }(this, c, deadlineMs, &clock, &tally, &finished));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == kClients; }, int(deadlineMs) + 60000));
    watch.stop();

    EXPECT_TRUE(tally.failures.isEmpty()) << tally.failures.join('\n').toStdString();
    EXPECT_EQ(secondOpenSeen, 0);
    ASSERT_GT(tally.accepted.size(), 0u);
    EXPECT_GT(tally.conflicts, 0);
    std::cout << "load: " << tally.accepted.size() << " writes accepted, " << tally.conflicts
              << " answered 409 in " << clock.elapsed() << " ms\n";

    // Per place the accepted writes form one chain: each started from the
    // version the one before it wrote, and no two started from the same one
    // (a stale write that was accepted would branch the chain).
    std::map<QString, std::map<QString, QString>> next; // place -> expected -> updated
    std::map<QString, std::set<QString>> lines;
    for (const Write& w : tally.accepted) {
        EXPECT_TRUE(next[w.place].emplace(w.expected, w.updated).second)
            << "two writes accepted from " << w.expected.toStdString() << " on " << w.place.toStdString();
        lines[w.place].insert(w.line);
    }
    for (const auto& [place, chain] : next) {
        QString version;
        std::size_t length = 0;
        for (auto it = chain.find(QString()); it != chain.end(); it = chain.find(version)) {
            version = it->second;
            ++length;
        }
        EXPECT_EQ(length, chain.size()) << place.toStdString();

        // Every acknowledged line is in the stored order, and nothing else.
        const std::optional<Order> stored = test::awaitTask(OrderDatabase().getPlaceOrder(place));
        ASSERT_TRUE(stored) << place.toStdString();
        EXPECT_EQ(stored->updatedDate, version);
        std::set<QString> storedLines;
        for (const OrderItem& i : stored->products)
            storedLines.insert(i.product.id);
        EXPECT_EQ(storedLines, lines[place]) << place.toStdString();
    }
    for (const auto& [place, count] : openRecords())
        EXPECT_EQ(count, 1) << place.toStdString();
}
