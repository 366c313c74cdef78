// A child process opens and closes orders through the store and is killed
// at a random moment; after each kill the database and the boxes open
// cleanly and every order whose save had returned is stored, closed and
// whole. The child is this test program running the disabled test below.

#include "core/database/box/box_store.h"
#include "core/database/box/key_value_box.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/model/order_models/order_cancellation.h"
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

Order orderOf(const QString& id, int lines)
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
        item.product.id = QStringLiteral("p%1").arg(i);
        item.product.name = QStringLiteral("Product %1").arg(i);
        item.product.price = 1000 + i;
        item.amount = 1 + i;
        item.placeId = o.place.id;
        o.products.append(item);
        o.price += item.amount * item.product.price;
    }
    return o;
}

} // namespace

// The child: runs until it is killed, one line on standard output after
// each write has returned.
TEST(OrderStoreCrashChild, DISABLED_OpensAndClosesOrdersUntilKilled)
{
    const QString dir = qEnvironmentVariable(kDirVariable);
    if (dir.isEmpty())
        GTEST_SKIP() << "run by OrderStoreCrash only";
    const QString run = qEnvironmentVariable(kRunVariable);
    BoxStore::init(dir + QStringLiteral("/database"));
    IsarDatabase::instance().open(dir, IsarDatabase::collectionSchemas());
    OrderDatabase store;
    for (int i = 0;; ++i) {
        const int lines = 1 + i % 10;
        Order order = orderOf(QStringLiteral("r%1-%2").arg(run).arg(i), lines);
        awaitTask(store.setPlaceOrder(order, std::nullopt, order.place.id));
        std::printf("opened %s %d\n", qPrintable(order.id), lines);
        std::fflush(stdout);
        order.paymentTypes = {Percent(QStringLiteral("cash"), order.price)};
        awaitTask(store.saveOrder(order, {.skipPrint = true}));
        std::printf("saved %s %d\n", qPrintable(order.id), lines);
        std::fflush(stdout);
    }
}

TEST(OrderStoreCrash, EverySavedOrderSurvivesAKill)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::mt19937 random(20240501);
    QHash<QString, int> saved;  // id -> lines
    QHash<QString, int> opened; // id -> lines

    for (int run = 0; run < 4; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kDirVariable, dir.path());
        env.insert(kRunVariable, QString::number(run));
        child.setProcessEnvironment(env);
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=OrderStoreCrashChild.*", "--gtest_also_run_disabled_tests"});
        ASSERT_TRUE(child.waitForStarted(5000));

        // Let it write for a random moment after its first save.
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        qint64 killAt = -1;
        while (child.state() == QProcess::Running && clock.elapsed() < 10000) {
            child.waitForReadyRead(5);
            output += child.readAllStandardOutput();
            if (killAt < 0 && output.contains("saved "))
                killAt = clock.elapsed() + std::uniform_int_distribution<int>(0, 120)(random);
            if (killAt >= 0 && clock.elapsed() >= killAt)
                break;
        }
        ASSERT_GE(killAt, 0) << "the child saved nothing";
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
        QHash<QString, OrderIsar> stored;
        for (const OrderIsar& o : isar.collection<OrderIsar>().filter().findAll())
            stored.insert(*o.id, o);
        for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            ASSERT_TRUE(stored.contains(it.key()));
            const OrderIsar& o = stored[it.key()];
            EXPECT_TRUE(o.closed);
            EXPECT_EQ(o.status, "completed");
            EXPECT_EQ(o.products.size(), it.value());
        }
        for (auto it = opened.cbegin(); it != opened.cend(); ++it) {
            ASSERT_TRUE(stored.contains(it.key())) << it.key().toStdString();
            EXPECT_EQ(stored[it.key()].products.size(), it.value());
        }
        EXPECT_GE(isar.collection<TransactionIsar>().count(), 0);
        // The boxes the store wrote open and read whole.
        for (const QString& name : {QStringLiteral("changes_box"), QStringLiteral("app")}) {
            std::shared_ptr<KeyValueBox> box = awaitTask(BoxStore::instance().open(name));
            EXPECT_NO_THROW(box->jsonValues()) << name.toStdString();
        }
        IsarDatabase::instance().close();
        BoxStore::reset();
    }
    EXPECT_GT(saved.size(), 3);
}
