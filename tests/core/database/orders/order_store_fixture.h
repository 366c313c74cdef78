/*
 * Gives order tests a store that works on real files while its side effects end up in plain lists
 * a test can compare. A test writes through the store, calls settle(), then checks jobs, notices
 * and events, or reads the collections directly. SetUp() points process-wide instances at members
 * of the running test, so TearDown() has to detach them before the next test begins. The static
 * builders make orders, lines and products with fixed dates, which keeps expected values
 * independent of the time of the run.
 */
#pragma once
// The order store on real files (StoreTest), with recording fakes of what
// it starts without waiting: printing, the bot notices and the order change
// notifications. settle() waits until every follow-up has ended.

#include "../stores/store_fixture.h"

#include "core/database/app_state_database.h"
#include "core/database/isar_converters.h"
#include "core/database/order_database.h"
#include "core/database/product_database.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/services/logger_service.h"
#include "core/services/order_sync_service.h"
#include "core/services/printing/order_printing.h"
#include "core/services/telegram/telegram_bot_service.h"

#include <QTest>

// Records every print job as one line.
class RecordingPrinting : public OrderPrinting {
public:
    // A QCoro task runs at once up to its first suspension, and this one has none, so the job is
    // already recorded when the call returns.
    QCoro::Task<> printForBack(Order order, QList<OrderItem> items, std::optional<Employee> employee,
                               std::optional<QString> message) override
    {
        QStringList lines;
        // The sign is part of the text: 2 teas with the comment "hot" give "Tea+2*hot", one taken
        // back gives "Tea-1", and an amount of 0 counts as "+0".
        for (const OrderItem& i : items)
            lines << QStringLiteral("%1%2%3").arg(i.product.name,
                                                  i.amount >= 0 ? "+" + QString::number(i.amount)
                                                                : QString::number(i.amount),
                                                  i.comment && !i.comment->isEmpty() ? "*" + *i.comment : QString());
        // Receipts add nothing here, so once both kinds are printed an index in ticketNumbers no
        // longer matches the same index in jobs.
        ticketNumbers << order.orderNumber.value_or(QStringLiteral("-"));
        jobs << QStringLiteral("tickets %1 [%2] by %3 msg=%4")
                    .arg(order.id, lines.join(' '), employee ? employee->fullname : QStringLiteral("-"),
                         message.value_or(QStringLiteral("-")));
        co_return;
    }
    QCoro::Task<> printOrderCheck(AppModel, Order order, ReceiptPrintOptions options) override
    {
        jobs << QStringLiteral("receipt %1 price=%2 close=%3 type=%4")
                    .arg(order.id, QString::number(order.price), QString::number(options.useClosePrinter),
                         QString::number(options.receiptType));
        co_return;
    }
    QStringList jobs;
    // The order number each ticket run was given.
    QStringList ticketNumbers;
};

// A derived fixture that overrides SetUp() or TearDown() must call these versions too: first when
// setting up, last when tearing down, so that its own steps run while the store is usable.
class OrderStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The instance is a plain pointer to a member of this fixture, valid until the test object
        // is destroyed.
        OrderPrinting::setInstance(&printing);
        TelegramBotService::instance().setSink([this](const QString& html) { notices << html; });
        OrderSyncService::instance().setBroadcaster(
            [this](const QString& id, const QString& event, const QString& place) {
                // The text puts the event before the id, unlike the order of the parameters.
                events << QStringLiteral("%1 %2 %3").arg(event, id, place);
            });
    }

    void TearDown() override
    {
        // Has to come first: follow-ups still running may call the fakes, and those write into
        // this object.
        settle();
        OrderSyncService::instance().setBroadcaster({});
        TelegramBotService::instance().setSink({});
        OrderPrinting::setInstance(nullptr);
        // SetUp() installs no ingredient step. This drops the one a test may have set, whose
        // lambda can refer to locals of that test that are already gone.
        OrderDatabase::setIngredientDeduction({});
        StoreTest::TearDown();
    }

    // Stores `o` as it is (status, dates and payment lines untouched), as a
    // record of the order collection; without an id it gets a new one.
    static void storeRecord(Order o)
    {
        Isar& isar = IsarDatabase::instance().isar();
        // `o` is a copy, so the caller's order does not learn the new id.
        if (o.id.isEmpty())
            o.id = OrderDatabase::generateID();
        OrderIsar record = OrderToIsar::toIsar(o);
        // Derived from the status alone: anything but "opened", even an empty status, is stored as
        // closed.
        record.closed = o.status != "opened";
        isar.writeTxn([&] { isar.collection<OrderIsar>().put(record); });
    }

    // Waits until the follow-ups of earlier writes have ended.
    void settle()
    {
        // The wait keeps the event loop running, which the follow-ups need to finish. After 5
        // seconds it records a fatal failure, but that leaves only settle(): the calling test or
        // TearDown() goes on.
        ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
        QCoreApplication::processEvents();
    }

    void setSettings(const std::function<void(AppModel&)>& change)
    {
        // The whole record is read, changed and written back, so settings that `change` does not
        // touch keep their values.
        AppModel model = test::awaitTask(AppStateDatabase().getApp());
        change(model);
        test::awaitTask(AppStateDatabase().updateApp(model));
    }

    static Employee person(const QString& id, const QString& name, const QString& role = "waiter")
    {
        Employee e;
        e.id = id;
        e.fullname = name;
        e.roleName = role;
        return e;
    }

    static Place table(const QString& id = "t1", const QString& name = "Table 1")
    {
        Place p;
        p.id = id;
        p.name = name;
        return p;
    }

    static Product product(const QString& id, const QString& name, double price = 100, double stock = 10)
    {
        Product p;
        p.id = id;
        p.name = name;
        p.price = price;
        p.amount = stock;
        p.cratedDate = "2024-05-01T08:00:00.000";
        p.updatedDate = "2024-05-01T08:00:00.000";
        return p;
    }

    // The default place matches that of table(). For another place the id has to be given to both,
    // as a line does not take it from its order.
    static OrderItem line(const Product& p, double amount, const QString& placeId = "t1")
    {
        OrderItem i;
        i.product = p;
        i.amount = amount;
        i.placeId = placeId;
        return i;
    }

    // A new open order as the order controller makes it.
    static Order newOrder(const Place& place, QList<OrderItem> lines, const QString& updatedDate = "2024-05-01T10:00:00.000")
    {
        Order o;
        o.createdDate = updatedDate;
        o.updatedDate = updatedDate;
        o.place = place;
        o.employee = person("e1", "Ali");
        o.status = "opened";
        o.orderNumber = "1714543200000";
        o.products = std::move(lines);
        // Loops over o.products because `lines` has been moved from. One tea at 5000 and two cakes
        // at 20000 add 5000 + 40000 = 45000. Lines appended later do not change the price.
        for (const OrderItem& i : o.products)
            o.price += i.amount * i.product.price;
        return o;
    }

    void storeProducts(const QList<Product>& products)
    {
        for (const Product& p : products)
            test::awaitTask(ProductDatabase().set(p));
    }

    double stockOf(const QString& id)
    {
        // The product must be stored, since the result is dereferenced without a check.
        return test::awaitTask(ProductDatabase().getProductById(id))->amount;
    }

    QList<OrderIsar> allOrders()
    {
        // No condition is set, so closed orders are included; a test that wants open ones has to
        // look at `closed`.
        return IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll();
    }

    QList<OrderCancellationIsar> cancellations()
    {
        return IsarDatabase::instance().isar().collection<OrderCancellationIsar>().filter().findAll();
    }

    // "action subject itemId" of every audit entry, oldest first.
    QStringList auditLines()
    {
        // Entries are walked from the back to turn the order round. A missing field becomes empty
        // text but keeps its space, so the parts stay in position.
        QList<AuditLogIsar> logs = test::awaitTask(LoggerService::getLogs(0, {.limit = 1000}));
        QStringList out;
        for (auto it = logs.rbegin(); it != logs.rend(); ++it)
            out << QStringLiteral("%1 %2 %3").arg(it->actionType.value_or(""), it->logType.value_or(""),
                                                   it->itemId.value_or(""));
        return out;
    }

    OrderDatabase store;
    RecordingPrinting printing;
    QStringList notices;
    QStringList events;
};
