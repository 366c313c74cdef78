// A child process opens and closes orders that sell stocked products
// through the store and is killed at a random moment; after each kill a new
// start opens the database and the boxes cleanly, finishes the sales the
// kill left half booked, and then every order is booked whole and once:
// closed with one income, its stock and its outbox entries, or open with
// only what its write books (its stock when `firstDecrease` is on, its
// outbox entry). The child is this test program running the disabled test
// below; odd runs work with `firstDecrease` on.
//
// The suite runs a few kills; TILL_ORDER_CRASH_KILLS=50 runs fifty.

#include "core/cloud/local_changes.h"
#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"
#include "core/database/box/key_value_box.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/product_database.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/model/order_models/pending_sale.h"
#include "core/model/transaction_model/transaction_isar.h"

#include "support/await_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using test::awaitTask;

namespace {

const char* kDirVariable = "TILL_ORDER_CRASH_DIR";
const char* kRunVariable = "TILL_ORDER_CRASH_RUN";
constexpr int kProducts = 10;
constexpr double kInitialStock = 1000000;

QString crashProductId(int i)
{
    return QStringLiteral("p%1").arg(i);
}

// Order i of a run: lines of products i % 10 .. (i % 10) + n, amount 1 + k.
Order crashOrderOf(const QString& id, int lines)
{
    Order o;
    o.id = id;
    o.createdDate = DateTime::now().toIso8601();
    o.updatedDate = o.createdDate;
    o.place.id = QStringLiteral("place-") + id;
    o.place.name = QStringLiteral("Table");
    o.employee.id = QStringLiteral("e1");
    o.employee.fullname = QStringLiteral("Ali");
    o.status = QStringLiteral("opened");
    for (int i = 0; i < lines; ++i) {
        OrderItem item;
        item.product.id = crashProductId(i);
        item.product.name = QStringLiteral("Product %1").arg(i);
        item.product.price = 1000 + i;
        item.amount = 1 + i;
        item.placeId = o.place.id;
        o.products.append(item);
        o.price += item.amount * item.product.price;
    }
    return o;
}

// Runs are numbered in the order id ("r<run>-<i>"); odd runs move stock
// when the order is written.
bool writtenWithFirstDecrease(const QString& orderId)
{
    const int run = orderId.mid(1, orderId.indexOf(QLatin1Char('-')) - 1).toInt();
    return run % 2 == 1;
}

int killsToRun()
{
    bool ok = false;
    const int kills = qEnvironmentVariableIntValue("TILL_ORDER_CRASH_KILLS", &ok);
    return ok && kills > 0 ? kills : 6;
}

} // namespace

// The child: runs until it is killed, one line on standard output after
// each write has returned.
TEST(OrderStoreCrashChild, DISABLED_OpensAndClosesOrdersUntilKilled)
{
    const QString dir = qEnvironmentVariable(kDirVariable);
    if (dir.isEmpty())
        GTEST_SKIP() << "run by OrderStoreCrash only";
    const int run = qEnvironmentVariableIntValue(kRunVariable);
    BoxStore::init(dir + QStringLiteral("/database"));
    Isar& isar = IsarDatabase::instance().open(dir, IsarDatabase::collectionSchemas());
    // A start finishes what the last kill left, before anything else.
    awaitTask(OrderDatabase(isar).finishPendingSales());
    AppModel settings = awaitTask(AppStateDatabase().getApp());
    settings.firstDecrease = run % 2 == 1;
    awaitTask(AppStateDatabase().updateApp(settings));
    if (run == 0) {
        for (int i = 0; i < kProducts; ++i) {
            Product p;
            p.id = crashProductId(i);
            p.name = QStringLiteral("Product %1").arg(i);
            p.amount = kInitialStock;
            awaitTask(ProductDatabase().set(p));
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    OrderDatabase store;
    for (int i = 0;; ++i) {
        const int lines = 1 + i % kProducts;
        Order order = crashOrderOf(QStringLiteral("r%1-%2").arg(run).arg(i), lines);
        awaitTask(store.setPlaceOrder(order, std::nullopt, order.place.id));
        std::printf("opened %s %d\n", qPrintable(order.id), lines);
        std::fflush(stdout);
        order.paymentTypes = {Percent(QStringLiteral("cash"), order.price)};
        order.status = QStringLiteral("completed");
        awaitTask(store.saveOrder(order, {.skipPrint = true}));
        std::printf("saved %s %d\n", qPrintable(order.id), lines);
        std::fflush(stdout);
    }
}

TEST(OrderStoreCrash, EverySaleIsBookedWholeAndOnceAfterAKill)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::mt19937 random(20240501);
    QHash<QString, int> saved;  // id -> lines
    QHash<QString, int> opened; // id -> lines
    const int kills = killsToRun();
    int recovered = 0;

    for (int run = 0; run < kills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kDirVariable, dir.path());
        env.insert(kRunVariable, QString::number(run));
        child.setProcessEnvironment(env);
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=OrderStoreCrashChild.*", "--gtest_also_run_disabled_tests"});
        ASSERT_TRUE(child.waitForStarted(5000));

        // Let it write for a random moment after its first order: sometimes
        // before its first save, mostly well into its work.
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        qint64 killAt = -1;
        while (child.state() == QProcess::Running && clock.elapsed() < 20000) {
            child.waitForReadyRead(2);
            output += child.readAllStandardOutput();
            if (killAt < 0 && output.contains("opened "))
                killAt = clock.elapsed() + std::uniform_int_distribution<int>(0, 400)(random);
            if (killAt >= 0 && clock.elapsed() >= killAt)
                break;
        }
        ASSERT_GE(killAt, 0) << "the child never got ready";
        child.kill();
        child.waitForFinished(5000);
        output += child.readAllStandardOutput();

        // Only whole lines were acknowledged.
        for (const QByteArray& line : output.split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3 || !output.contains(line + '\n'))
                continue;
            (parts[0] == "saved" ? saved : opened)[QString::fromUtf8(parts[1])] = parts[2].toInt();
        }

        // A new start on what the kill left behind.
        BoxStore::init(dir.filePath("database"));
        Isar& isar = IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
        recovered += awaitTask(OrderDatabase(isar).finishPendingSales());
        EXPECT_EQ(isar.collection<PendingSaleIsar>().count(), 0);

        QHash<QString, OrderIsar> stored;
        for (const OrderIsar& o : isar.collection<OrderIsar>().filter().findAll())
            stored.insert(*o.id, o);
        for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
            ASSERT_TRUE(stored.contains(it.key())) << it.key().toStdString();
            EXPECT_TRUE(stored[it.key()].closed) << it.key().toStdString();
        }
        for (auto it = opened.cbegin(); it != opened.cend(); ++it)
            ASSERT_TRUE(stored.contains(it.key())) << it.key().toStdString();

        // Income: one per closed order, none for an open one.
        QHash<QString, QList<QString>> incomes; // order id -> transaction ids
        for (const TransactionIsar& t : isar.collection<TransactionIsar>().filter().findAll())
            incomes[t.orderId.value_or(QString())].append(*t.id);

        // Outbox: the order's write and close entries and its income's, once each.
        std::shared_ptr<KeyValueBox> outbox = awaitTask(BoxStore::instance().open(LocalChanges::kBoxName));
        QHash<QString, QStringList> entries; // entity id -> events
        for (const Json& j : outbox->jsonValues()) {
            const Change c = Change::fromJson(j);
            entries[c.entityId].append(c.eventType.name());
        }
        for (QStringList& events : entries)
            events.sort();

        QHash<QString, double> taken; // product id -> stock the orders took
        for (const OrderIsar& o : stored) {
            const QString id = *o.id;
            SCOPED_TRACE(id.toStdString());
            const bool firstDecrease = writtenWithFirstDecrease(id);
            if (o.closed) {
                ASSERT_EQ(incomes.value(id).size(), 1);
                EXPECT_EQ(entries.value(incomes[id].first()), QStringList{"TRANSACTION_CREATED"});
                EXPECT_EQ(entries.value(id), (QStringList{"ORDER_CREATED", "ORDER_UPDATED"}));
            } else {
                EXPECT_TRUE(incomes.value(id).isEmpty());
                EXPECT_EQ(entries.value(id), QStringList{"ORDER_CREATED"});
            }
            if (o.closed || firstDecrease) {
                for (const OrderItem& line : Order::fromIsar(o).products)
                    taken[line.product.id] += line.amount;
            }
        }
        for (int i = 0; i < kProducts; ++i) {
            const std::optional<Product> p = awaitTask(ProductDatabase().getProductById(crashProductId(i)));
            ASSERT_TRUE(p);
            EXPECT_EQ(p->amount, kInitialStock - taken.value(crashProductId(i))) << crashProductId(i).toStdString();
        }
        // The boxes the store wrote open and read whole.
        for (const QString& name : {LocalChanges::kBoxName, QStringLiteral("app"), ProductDatabase::kBoxName}) {
            std::shared_ptr<KeyValueBox> box = awaitTask(BoxStore::instance().open(name));
            EXPECT_NO_THROW(box->jsonValues()) << name.toStdString();
        }
        IsarDatabase::instance().close();
        BoxStore::reset();
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(saved.size(), 0);
    std::printf("%d kills, %lld closed orders, %d half-booked finished at start\n", kills,
                static_cast<long long>(saved.size()), recovered);
}
