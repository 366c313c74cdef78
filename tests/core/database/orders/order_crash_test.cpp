// A child process opens and closes orders that sell stocked products
// (most of them made of ingredients by their recipes) through the store and
// is killed at a random moment; after each kill a new start opens the
// database and the boxes cleanly, finishes the sales the kill left half
// booked, and then every order is booked whole and once: closed with one
// income, its stock, its ingredient movements and its outbox entries, or
// open with only what its write books (its stock when `firstDecrease` is on,
// its outbox entry). The child is this test program running the disabled
// test below; odd runs work with `firstDecrease` on.
//
// The suite runs a few kills; TILL_ORDER_CRASH_KILLS=50 runs fifty. A second
// test kills the child at every step boundary of a sale's booking.

#include "controllers/warehouse_monitoring_controller.h"
#include "core/cloud/local_changes.h"
#include "core/database/app_state_database.h"
#include "core/database/box/box_file.h"
#include "core/database/box/box_store.h"
#include "core/database/box/key_value_box.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/model/order_models/pending_sale.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/product_models/recipe_model.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/model/warehouse_models/warehouse_transaction.h"

#include "support/await_task.h"
#include "support/crash_child.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using test::awaitTask;

namespace {

const char* kDirVariable = "TILL_ORDER_CRASH_DIR";
const char* kRunVariable = "TILL_ORDER_CRASH_RUN";
// Set: the child closes one order and ends itself at this step of its
// booking (see kBookingSteps).
const char* kKillAtVariable = "TILL_ORDER_CRASH_AT";
constexpr int kProducts = 10;
constexpr double kInitialStock = 1000000;
constexpr int kIngredients = 4;
constexpr double kInitialIngredient = 1000000;
// A product whose one-line recipe of amount 1 mirrors ingredient i0.
const QString kMirrorProductId = QStringLiteral("m0");

QString crashProductId(int i)
{
    return QStringLiteral("p%1").arg(i);
}

QString crashIngredientId(int i)
{
    return QStringLiteral("i%1").arg(i);
}

// Product k < 8 takes 0.5 of ingredient k % 4 and 0.25 of the next one per
// unit; products 8 and 9 have no recipe.
QList<std::pair<QString, double>> crashRecipeOf(const QString& productId)
{
    const int k = productId.mid(1).toInt();
    if (k >= 8)
        return {};
    return {{crashIngredientId(k % kIngredients), 0.5}, {crashIngredientId((k + 1) % kIngredients), 0.25}};
}

void putCrashStock()
{
    const QList<Ingredient> ingredients = test::putStockIngredients(kIngredients, kInitialIngredient);
    for (int i = 0; i < kProducts; ++i) {
        Product p;
        p.id = crashProductId(i);
        p.name = QStringLiteral("Product %1").arg(i);
        p.amount = kInitialStock;
        test::putRecipeProduct(p, ingredients, crashRecipeOf(p.id));
    }
    Product mirror;
    mirror.id = kMirrorProductId;
    mirror.name = QStringLiteral("Ingredient 0 by the piece");
    mirror.amount = kInitialIngredient;
    test::putRecipeProduct(mirror, ingredients, {{crashIngredientId(0), 1.0}});
}

// The step boundaries of a sale's booking, in order, where the child ends
// itself as a kill would (no clean-up, nothing flushed):
const char* const kBookingSteps[] = {
    // the closed order, its income and its pending record stored;
    "closed",
    // the products' new stock recorded, not written;
    "stockPlanned",
    // the products written, their mark waiting for the movements;
    "stockWritten",
    // inside the transaction of the movements, not yet stored;
    "record",
    // the movements stored, no ingredient written;
    "ingredientsWrite",
    // the ingredients written, the products that mirror them not;
    "mirrorsWrite",
    // the ingredients and their mirrors written, the step not marked;
    "done",
    // the ingredient step marked done;
    "returned",
    // the outbox entries stored, the pending record not yet removed.
    "recorded",
};

QString& crashKillPoint()
{
    static QString point;
    return point;
}

// Ends the child at its kill point, saying so first.
[[noreturn]] void dieAtTheKillPoint()
{
    std::printf("killed %s\n", qPrintable(crashKillPoint()));
    std::fflush(stdout);
    std::_Exit(0);
}

// Box files on the real disk; once armed, the first write to the box of that
// name ends the process before it is written.
class KillAtWriteFileSystem : public BoxFileSystem {
public:
    QString armedFor;

    std::unique_ptr<BoxFile> open(const QString& path) override
    {
        return std::make_unique<File>(this, _native->open(path), QFileInfo(path).fileName());
    }
    bool exists(const QString& path) override { return _native->exists(path); }
    void remove(const QString& path) override { _native->remove(path); }
    void rename(const QString& from, const QString& to) override { _native->rename(from, to); }
    void syncFolder(const QString& dir) override { _native->syncFolder(dir); }
    void makePath(const QString& dir) override { _native->makePath(dir); }
    std::unique_ptr<BoxLock> lock(const QString& path) override { return _native->lock(path); }

private:
    class File : public BoxFile {
    public:
        File(KillAtWriteFileSystem* fs, std::unique_ptr<BoxFile> inner, QString name)
            : _fs(fs), _inner(std::move(inner)), _name(std::move(name))
        {
        }
        qint64 size() override { return _inner->size(); }
        QByteArray readAll() override { return _inner->readAll(); }
        qint64 readAt(qint64 pos, char* buffer, qint64 n) override { return _inner->readAt(pos, buffer, n); }
        void writeAt(qint64 pos, const char* data, qint64 n) override
        {
            if (!_fs->armedFor.isEmpty() && _name.startsWith(_fs->armedFor + QLatin1Char('.')))
                dieAtTheKillPoint();
            _inner->writeAt(pos, data, n);
        }
        void truncate(qint64 size) override { _inner->truncate(size); }
        void sync() override { _inner->sync(); }

    private:
        KillAtWriteFileSystem* _fs;
        std::unique_ptr<BoxFile> _inner;
        QString _name;
    };

    std::shared_ptr<BoxFileSystem> _native = BoxFileSystem::native();
};

std::shared_ptr<KillAtWriteFileSystem>& crashDevice()
{
    static std::shared_ptr<KillAtWriteFileSystem> device = std::make_shared<KillAtWriteFileSystem>();
    return device;
}

// The warehouse deduction as start-up installs it, ending the child at the
// kill points inside it.
QCoro::Task<> deductAndDieAtTheKillPoint(OrderDatabase::IngredientBooking booking)
{
    const QString& point = crashKillPoint();
    if (point == QLatin1String("record")) {
        booking.record = [record = booking.record](const QString& plan, const QList<ChangeRequest>& changes,
                                                   const QList<ChangeRequest>& planned) {
            record(plan, changes, planned);
            dieAtTheKillPoint();
        };
    } else if (point == QLatin1String("ingredientsWrite") || point == QLatin1String("mirrorsWrite")) {
        // The next write of that box after the movements' transaction.
        booking.record = [record = booking.record, point](const QString& plan, const QList<ChangeRequest>& changes,
                                                          const QList<ChangeRequest>& planned) {
            record(plan, changes, planned);
            crashDevice()->armedFor = point == QLatin1String("ingredientsWrite") ? QStringLiteral("ingredients")
                                                                                  : ProductDatabase::kBoxName;
        };
    } else if (point == QLatin1String("done")) {
        booking.done = [](const QList<ChangeRequest>&) { dieAtTheKillPoint(); };
    }
    co_await WarehouseMonitoringController::bookSaleIngredients(std::move(booking));
    if (point == QLatin1String("returned"))
        dieAtTheKillPoint();
}

void installCrashDeduction()
{
    if (crashKillPoint().isEmpty()) {
        OrderDatabase::setIngredientDeduction(&WarehouseMonitoringController::bookSaleIngredients);
        OrderDatabase::setSaleStepHook({});
        return;
    }
    OrderDatabase::setIngredientDeduction(&deductAndDieAtTheKillPoint);
    OrderDatabase::setSaleStepHook([](QStringView step) {
        if (step == crashKillPoint())
            dieAtTheKillPoint();
    });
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

} // namespace

// The child: runs until it is killed, one line on standard output after
// each write has returned.
TEST(OrderStoreCrashChild, DISABLED_OpensAndClosesOrdersUntilKilled)
{
    const QString dir = qEnvironmentVariable(kDirVariable);
    if (dir.isEmpty()) {
        GTEST_SKIP() << "run by OrderStoreCrash only";
    }
    const int run = qEnvironmentVariableIntValue(kRunVariable);
    crashKillPoint() = qEnvironmentVariable(kKillAtVariable);
    BoxStore::init(dir + QStringLiteral("/database"), crashDevice());
    Isar& isar = IsarDatabase::instance().open(dir, IsarDatabase::collectionSchemas());
    // A start installs the deduction and finishes what the last kill left,
    // before anything else.
    installCrashDeduction();
    awaitTask(OrderDatabase(isar).finishPendingSales());
    AppModel settings = awaitTask(AppStateDatabase().getApp());
    settings.firstDecrease = run % 2 == 1;
    awaitTask(AppStateDatabase().updateApp(settings));
    if (run == 0)
        putCrashStock();
    std::printf("ready\n");
    std::fflush(stdout);
    OrderDatabase store;
    const bool once = !crashKillPoint().isEmpty();
    for (int i = 0;; ++i) {
        const int lines = once ? 3 : 1 + i % kProducts;
        Order order = crashOrderOf(QStringLiteral("r%1-%2").arg(run).arg(i), lines);
        awaitTask(store.setPlaceOrder(order, std::nullopt, order.place.id));
        std::printf("opened %s %d\n", qPrintable(order.id), lines);
        std::fflush(stdout);
        order.paymentTypes = {Percent(QStringLiteral("cash"), order.price)};
        order.status = QStringLiteral("completed");
        awaitTask(store.saveOrder(order, {.skipPrint = true}));
        std::printf("saved %s %d\n", qPrintable(order.id), lines);
        std::fflush(stdout);
        if (once)
            return; // past its kill point: the test fails on the missing line
    }
}

namespace {

QProcessEnvironment crashChildEnvironment(const QString& dir, int run, const QString& killAt = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kDirVariable, dir);
    env.insert(kRunVariable, QString::number(run));
    if (!killAt.isEmpty())
        env.insert(kKillAtVariable, killAt);
    return env;
}

// Only whole lines were acknowledged.
void readAcknowledged(const QByteArray& output, QHash<QString, int>& saved, QHash<QString, int>& opened)
{
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 3 || !output.contains(line + '\n'))
            continue;
        (parts[0] == "saved" ? saved : opened)[QString::fromUtf8(parts[1])] = parts[2].toInt();
    }
}

std::vector<std::string> sortedLines(QStringList lines)
{
    lines.sort();
    std::vector<std::string> out;
    for (const QString& line : lines)
        out.push_back(line.toStdString());
    return out;
}

QString movedText(const QString& productId, const QString& ingredientId, double amount)
{
    return productId + QLatin1Char(' ') + ingredientId + QLatin1Char(' ') + QString::number(amount, 'f', 6);
}

// Every outbox entry stored in the data folder: "<id> <entity> <event>
// <record> v<version> #<sequence>".
QStringList outboxEntriesIn(const QString& dir)
{
    BoxStore::init(dir + QStringLiteral("/database"));
    QStringList lines;
    for (const Change& c : awaitTask(LocalChanges::instance().entries()))
        lines << QStringLiteral("%1 %2 %3 %4 v%5 #%6")
                     .arg(c.id, entityName(c.entityType), c.eventType.name(), c.entityId)
                     .arg(c.entityVersion)
                     .arg(c.eventSeq);
    BoxStore::reset();
    return lines;
}

// A new start on what the kill left behind: it finishes the half-booked
// sales, and then every order is booked whole and once. Gives how many
// sales it finished.
int restartAndCheckEveryOrder(const QString& dir, const QHash<QString, int>& saved, const QHash<QString, int>& opened)
{
    BoxStore::init(dir + QStringLiteral("/database"));
    Isar& isar = IsarDatabase::instance().open(dir, IsarDatabase::collectionSchemas());
    crashKillPoint().clear();
    installCrashDeduction();
    const int recovered = awaitTask(OrderDatabase(isar).finishPendingSales());
    OrderDatabase::setIngredientDeduction({});
    const auto closeStores = qScopeGuard([] {
        IsarDatabase::instance().close();
        BoxStore::reset();
    });
    EXPECT_EQ(isar.collection<PendingSaleIsar>().count(), 0);

    QHash<QString, OrderIsar> stored;
    for (const OrderIsar& o : isar.collection<OrderIsar>().filter().findAll())
        stored.insert(*o.id, o);
    for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
        EXPECT_TRUE(stored.contains(it.key()) && stored[it.key()].closed) << it.key().toStdString();
    }
    for (auto it = opened.cbegin(); it != opened.cend(); ++it)
        EXPECT_TRUE(stored.contains(it.key())) << it.key().toStdString();

    // Income: one per closed order, none for an open one.
    QHash<QString, QList<QString>> incomes; // order id -> transaction ids
    for (const TransactionIsar& t : isar.collection<TransactionIsar>().filter().findAll())
        incomes[t.orderId.value_or(QString())].append(*t.id);

    // Outbox: one entry per record, its latest change: the order's (its
    // close recorded) and its income's.
    QHash<QString, QStringList> entries; // entity id -> events
    QHash<QString, qint64> versions;     // entity id -> version of its entry
    for (const Change& c : awaitTask(LocalChanges::instance().entries())) {
        entries[c.entityId].append(c.eventType.name());
        versions[c.entityId] = c.entityVersion;
    }
    for (QStringList& events : entries)
        events.sort();

    QHash<QString, double> taken;           // product id -> stock the orders took
    QHash<QString, double> ingredientTaken; // ingredient id -> what closed orders took
    QHash<QString, int> ingredientSales;    // ingredient id -> closed orders that took from it
    QStringList expectedMoves;              // "<product> <ingredient> <amount>" per deduction
    for (const OrderIsar& o : stored) {
        const QString id = *o.id;
        SCOPED_TRACE(id.toStdString());
        const bool firstDecrease = writtenWithFirstDecrease(id);
        if (o.closed) {
            EXPECT_EQ(incomes.value(id).size(), 1);
            if (incomes.value(id).size() == 1) {
                EXPECT_EQ(entries.value(incomes[id].first()), QStringList{"TRANSACTION_CREATED"});
            }
            // A creation not sent yet stays a creation; one the outbox may
            // have handed out before a kill is followed by the update.
            const QStringList events = entries.value(id);
            EXPECT_TRUE(events == QStringList{"ORDER_CREATED"} || events == QStringList{"ORDER_UPDATED"})
                << events.join(' ').toStdString();
            EXPECT_GE(versions.value(id), 2); // the close was recorded
        } else {
            EXPECT_TRUE(incomes.value(id).isEmpty());
            EXPECT_EQ(entries.value(id), QStringList{"ORDER_CREATED"});
        }
        QSet<QString> touched;
        for (const OrderItem& line : Order::fromIsar(o).products) {
            if (o.closed || firstDecrease)
                taken[line.product.id] += line.amount;
            if (!o.closed)
                continue;
            for (const auto& [ingredientId, perUnit] : crashRecipeOf(line.product.id)) {
                ingredientTaken[ingredientId] += perUnit * line.amount;
                expectedMoves << movedText(line.product.id, ingredientId, -perUnit * line.amount);
                touched.insert(ingredientId);
            }
        }
        for (const QString& ingredientId : touched)
            ++ingredientSales[ingredientId];
    }
    for (int i = 0; i < kProducts; ++i) {
        const std::optional<Product> p = awaitTask(ProductDatabase().getProductById(crashProductId(i)));
        EXPECT_TRUE(p && p->amount == kInitialStock - taken.value(crashProductId(i))) << crashProductId(i).toStdString();
    }

    // Ingredients: each closed order's movements and log entries once, the
    // stock lowered by what closed orders took, and the ingredient's
    // movements and stock each recorded in the outbox.
    QStringList moves;
    for (const WarehouseTransaction& m : isar.collection<WarehouseTransaction>().filter().findAll()) {
        EXPECT_EQ(*m.type, WarehouseTransactionType::orderDeduction);
        moves << movedText(m.referenceId.value_or(QString()), *m.ingredientId, *m.amount);
    }
    QStringList logged;
    for (const IngredientTransaction& t : isar.collection<IngredientTransaction>().filter().findAll())
        logged << movedText(t.product->id, *t.id, -*t.amount);
    EXPECT_EQ(sortedLines(moves), sortedLines(expectedMoves));
    EXPECT_EQ(sortedLines(logged), sortedLines(expectedMoves));
    for (int i = 0; i < kIngredients; ++i) {
        const QString id = crashIngredientId(i);
        SCOPED_TRACE(id.toStdString());
        const std::optional<Ingredient> ingredient = awaitTask(RecipeDatabase().getIngredient(id));
        if (!ingredient) {
            ADD_FAILURE() << "ingredient missing";
            continue;
        }
        EXPECT_NEAR(ingredient->quantity, kInitialIngredient - ingredientTaken.value(id), 1e-6);
        if (i == 0) {
            const std::optional<Product> mirror = awaitTask(ProductDatabase().getProductById(kMirrorProductId));
            EXPECT_TRUE(mirror && std::abs(mirror->amount - ingredient->quantity) < 1e-6);
        }
        const QStringList& events = entries[id];
        // The movements and the stock of one ingredient keep one entry each.
        EXPECT_EQ(events.count("INGREDIENT_TRANSACTION_CREATED"),
                  expectedMoves.filter(' ' + id + ' ').isEmpty() ? 0 : 1);
        if (ingredientSales.value(id) > 0) {
            EXPECT_EQ(events.count("INGREDIENT_UPDATED") + events.count("INGREDIENT_CREATED"), 1);
        }
    }

    // The boxes the store wrote open and read whole.
    for (const QString& name :
         {QStringLiteral("app"), ProductDatabase::kBoxName, QStringLiteral("ingredients")}) {
        std::shared_ptr<KeyValueBox> box = awaitTask(BoxStore::instance().open(name));
        EXPECT_NO_THROW(box->jsonValues()) << name.toStdString();
    }
    return recovered;
}

} // namespace

TEST(OrderStoreCrash, EverySaleIsBookedWholeAndOnceAfterAKill)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::mt19937 random(20240501);
    QHash<QString, int> saved;  // id -> lines
    QHash<QString, int> opened; // id -> lines
    const int kills = test::crashKillsToRun();
    int recovered = 0;

    for (int run = 0; run < kills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        QProcess child;
        test::startCrashChild(child, crashChildEnvironment(dir.path(), run), QStringLiteral("OrderStoreCrashChild"));
        ASSERT_TRUE(child.waitForStarted(5000));

        // Let it write for a random moment after its first order: sometimes
        // before its first save, mostly well into its work. On a slow machine
        // no save may come within that moment; the last run then counts its
        // moment from the first save, so a sale is always booked.
        const QByteArray startMark = run == kills - 1 && saved.isEmpty() ? "saved " : "opened ";
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        qint64 killAt = -1;
        while (child.state() == QProcess::Running && clock.elapsed() < 20000) {
            child.waitForReadyRead(2);
            output += child.readAllStandardOutput();
            if (killAt < 0 && output.contains(startMark))
                killAt = clock.elapsed() + std::uniform_int_distribution<int>(0, 400)(random);
            if (killAt >= 0 && clock.elapsed() >= killAt)
                break;
        }
        ASSERT_GE(killAt, 0) << "the child never got ready";
        child.kill();
        child.waitForFinished(5000);
        output += child.readAllStandardOutput();
        readAcknowledged(output, saved, opened);

        recovered += restartAndCheckEveryOrder(dir.path(), saved, opened);
        if (HasFailure())
            return;
    }
    EXPECT_GT(saved.size(), 0);
    std::printf("%d kills, %lld closed orders, %d half-booked finished at start\n", kills,
                static_cast<long long>(saved.size()), recovered);
}

// Killed at any step boundary of a sale's booking, the next start books the
// sale once: its stock, its ingredients and their mirrors, its outbox entries.
TEST(OrderStoreCrash, AKillAtAnyStepOfTheBookingBooksTheSaleOnce)
{
    for (const char* step : kBookingSteps) {
        const QString point = QString::fromLatin1(step);
        SCOPED_TRACE(step);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcess child;
        test::startCrashChild(child, crashChildEnvironment(dir.path(), 0, point), QStringLiteral("OrderStoreCrashChild"));
        ASSERT_TRUE(child.waitForStarted(5000));
        ASSERT_TRUE(child.waitForFinished(30000));
        const QByteArray output = child.readAllStandardOutput();
        ASSERT_TRUE(output.contains("opened r0-0 3\n")) << output.toStdString();
        EXPECT_TRUE(output.contains("killed " + point.toUtf8() + "\n")) << output.toStdString();

        QHash<QString, int> saved;
        QHash<QString, int> opened;
        readAcknowledged(output, saved, opened);
        // Killed once its entries were in the outbox: the next start finds
        // them stored and takes no numbers for them again.
        const QStringList storedBefore = outboxEntriesIn(dir.path());
        EXPECT_EQ(restartAndCheckEveryOrder(dir.path(), saved, opened), 1);
        if (point == QLatin1String("recorded")) {
            const QStringList storedAfter = outboxEntriesIn(dir.path());
            EXPECT_FALSE(storedBefore.isEmpty());
            EXPECT_EQ(sortedLines(storedAfter), sortedLines(storedBefore));
        }
        // The order closed and took its ingredients once: of i1, 0.25 for one
        // Product 0 and 1 for two of Product 1.
        BoxStore::init(dir.filePath("database"));
        const std::optional<Ingredient> i1 = awaitTask(RecipeDatabase().getIngredient(crashIngredientId(1)));
        BoxStore::reset();
        ASSERT_TRUE(i1);
        EXPECT_NEAR(i1->quantity, kInitialIngredient - 1.25, 1e-6);
    }
}
