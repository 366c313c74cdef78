#pragma once
// The main till's server with the order routes a terminal uses, a real
// terminal order store talking to it over loopback (the waiter logged in),
// and a fiscal module the test answers when it opens the gate.

#include "server_fixture.h"

#include "order_samples.h"

#include "core/database/place_database.h"
#include "core/services/offline_queue_service.h"
#include "core/services/remote_write_error.h"

#include "support/kept_records.h"
#include "support/terminal_session_scope.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

class OrderRouteTest : public ServerTest {
protected:
    using OS = OrderSamples;

    void SetUp() override
    {
        // The fiscal module answers when the test opens the gate (unless a
        // test chose the till's own way before).
        gate.setSingleShot(true);
        if (!fiscalizer)
            fiscalizer = [this](Order order, AppModel) -> QCoro::Task<FiscalOutcome> {
                receiptsAsked << order.id;
                receiptPrices << order.price;
                waiting = true;
                if (holdModule)
                    co_await qCoro(&gate, &QTimer::timeout);
                waiting = false;
                FiscalOutcome outcome;
                const QString n = QString::number(receiptsAsked.size());
                outcome.receipt = FiscalReceipt{"F" + n, "https://q/" + n, n, "UZ1", "2024-05-01T10:00:00", "1", n};
                co_return outcome;
            };
        ServerTest::SetUp();
        OrderPrinting::setInstance(&printing);
        TelegramBotService::instance().setSink([](const QString&) {});
        saveSettings([](AppModel& m) {
            m.useFiscal = true;
            m.firstDecrease = false;
        });
        waiter = addEmployee("Ali", "1234", "waiter");
        cashier = addEmployee("Karim", "5678", "Kassir");
        for (const Product& p : {tea, cake})
            test::awaitTask(ProductDatabase().set(p));
        test::awaitTask(seedPlaces({t1, t2}));
        nam.setProxy(QNetworkProxy::NoProxy);
        start();
        // A terminal's order store, the waiter logged in: it fixes the main
        // till's address on its first use; this process is the main till
        // again for the server's own stores.
        session = std::make_unique<TerminalSessionScope>(QStringLiteral("127.0.0.1"), server->port(),
                                                         QStringLiteral("1234"));
        terminal = std::make_unique<OrderDatabase>(api, &queue);
        ASSERT_TRUE(test::awaitTask(terminal->connectionStatus()));
        session->setAddress(QString(), 8080);
    }

    void TearDown() override
    {
        gate.start(0);
        ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
        for (const auto& e : crashes.entries)
            ADD_FAILURE() << e.source.toStdString() << ": " << e.message.toStdString();
        terminal.reset();
        session.reset();
        TelegramBotService::instance().setSink({});
        OrderPrinting::setInstance(nullptr);
        ServerTest::TearDown();
    }

    Order orderAt(const Place& place, QList<OrderItem> lines, const QString& updated = "2024-05-01T10:00:00.000")
    {
        Order o = OS::newOrder(place, std::move(lines), updated);
        o.employee = waiter;
        return o;
    }
    // Opens an order on the place through the main till's own store.
    Order open(const Place& place, QList<OrderItem> lines)
    {
        Order o = orderAt(place, std::move(lines));
        const OrderDatabase::SetOptions quiet{.disablePrint = true};
        test::awaitTask(OrderDatabase().setPlaceOrder(o, std::nullopt, place.id, quiet));
        return *stored(place.id);
    }
    std::optional<Order> stored(const QString& placeId)
    {
        return test::awaitTask(OrderDatabase().getPlaceOrder(placeId));
    }
    // "name×amount,..." of the place's open order, "-" without one.
    QString linesAt(const QString& placeId)
    {
        const std::optional<Order> o = stored(placeId);
        if (!o)
            return QStringLiteral("-");
        QStringList out;
        for (const OrderItem& l : o->products)
            out << QStringLiteral("%1x%2").arg(l.product.name).arg(l.amount);
        return out.join(',');
    }
    // Every closed order: "place price".
    QStringList sales()
    {
        QStringList out;
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (o.closed)
                out << QStringLiteral("%1 %2").arg(o.place->id).arg(*o.price);
        return out;
    }

    // A close sent without waiting for its answer.
    QNetworkReply* startClose(const QString& path, const Json& body, const QByteArray& pin = "5678")
    {
        QNetworkRequest request{QUrl(url(path))};
        request.setRawHeader("pin", pin);
        request.setRawHeader("Content-Type", "application/json");
        return nam.sendCustomRequest(request, "POST", json::dump(body));
    }
    static int finish(QNetworkReply* reply)
    {
        EXPECT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

    // What a terminal's write came back with: 200, 409 for a conflict, or
    // the failing status.
    static int outcome(QCoro::Task<> write)
    {
        try {
            test::awaitTask(std::move(write));
        } catch (const OrderVersionConflict&) {
            return 409;
        } catch (const RemoteWriteError& e) {
            return e.statusCode();
        }
        return 200;
    }
    QCoro::Task<> moveVoid(Place from, Place to)
    {
        co_await terminal->movePlaceOrders(from, to);
    }

    const Place t1 = OS::table();
    const Place t2 = OS::table(QStringLiteral("t2"), QStringLiteral("Terrace"));
    const Product tea = OS::product("tea", "Tea", 5000);
    const Product cake = OS::product("cake", "Cake", 40000);

    QTimer gate;
    bool holdModule = true;
    bool waiting = false;
    QStringList receiptsAsked;
    QList<double> receiptPrices;
    RecordingPrinting printing;
    Employee waiter;
    Employee cashier;
    QNetworkAccessManager nam;
    ApiBase api{ApiBase::Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)}};
    OfflineQueueService queue{api};
    std::unique_ptr<TerminalSessionScope> session;
    std::unique_ptr<OrderDatabase> terminal;
};

