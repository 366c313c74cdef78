// A child till opens orders of products made of ingredients and closes them
// through the order controller, with a fiscal module (the Rahmat fake of
// this test, which registers every receipt request it gets and answers a
// little late), and is killed at a random moment: mostly while the module
// answers. Each new start finishes the sales a kill left half booked and,
// as a cashier would, closes again every order a kill left open. In the
// end every order is closed and booked once, and the module holds one sale
// receipt per order: the one the order carries.
//
// The suite runs a few kills; TILL_ORDER_CRASH_KILLS=50 runs fifty.

#include "controllers/order_controller.h"
#include "controllers/warehouse_monitoring_controller.h"
#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"
#include "core/database/fiscal_request_database.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/model/order_models/pending_sale.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/product_models/recipe_model.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "providers/catalogue_providers.h"

#include "recording_context.h"
#include "support/await_task.h"
#include "support/fake_fiscal_module.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>

using test::awaitTask;

namespace {

const char* kCloseDirVariable = "TILL_CLOSE_CRASH_DIR";
const char* kCloseRunVariable = "TILL_CLOSE_CRASH_RUN";
const char* kCloseModuleVariable = "TILL_CLOSE_CRASH_MODULE";
// Set: the child only closes what earlier runs left open, then ends.
const char* kCloseFinishVariable = "TILL_CLOSE_CRASH_FINISH";
constexpr int kCloseProducts = 6;
constexpr int kCloseIngredients = 3;
constexpr double kCloseStock = 100000;

QString closeProductId(int i)
{
    return QStringLiteral("p%1").arg(i);
}

QString closeIngredientId(int i)
{
    return QStringLiteral("i%1").arg(i);
}

// Product k takes 0.5 of ingredient k % 3 and 0.25 of the next one.
QList<std::pair<QString, double>> closeRecipeOf(const QString& productId)
{
    const int k = productId.mid(1).toInt();
    return {{closeIngredientId(k % kCloseIngredients), 0.5}, {closeIngredientId((k + 1) % kCloseIngredients), 0.25}};
}

void putCloseStock()
{
    RecipeDatabase recipes;
    QList<Ingredient> ingredients;
    for (int i = 0; i < kCloseIngredients; ++i) {
        Ingredient ingredient;
        ingredient.id = closeIngredientId(i);
        ingredient.name = QStringLiteral("Ingredient %1").arg(i);
        ingredient.quantity = kCloseStock;
        ingredient.createdAt = DateTime::now();
        ingredient.updatedAt = ingredient.createdAt;
        awaitTask(recipes.saveIngredient(ingredient, std::nullopt, StockBooking::BookedByCaller));
        ingredients.append(ingredient);
    }
    for (int i = 0; i < kCloseProducts; ++i) {
        Product p;
        p.id = closeProductId(i);
        p.name = QStringLiteral("Product %1").arg(i);
        p.price = 1000 * (i + 1);
        p.amount = kCloseStock;
        awaitTask(ProductDatabase().set(p));
        QList<RecipeItem> lines;
        for (const auto& [ingredientId, amount] : closeRecipeOf(p.id)) {
            RecipeItem line;
            line.ingredient = ingredients[ingredientId.mid(1).toInt()];
            line.amount = amount;
            lines.append(line);
        }
        awaitTask(recipes.saveRecipe(Recipe(lines, p, DateTime::now())));
    }
}

Employee closeCashier()
{
    Employee e;
    e.id = QStringLiteral("a1");
    e.fullname = QStringLiteral("Boss");
    e.roleName = QStringLiteral("admin");
    return e;
}

Place closePlace(const QString& orderId)
{
    Place p;
    p.id = QStringLiteral("place-") + orderId;
    p.name = QStringLiteral("Table ") + orderId;
    p.percentNull = true;
    return p;
}

// Order i of a run: lines of 1 + i % 3 products, amounts 1, 2, 3.
Order closeOrderOf(const QString& id, int i)
{
    Order o;
    o.id = id;
    o.createdDate = DateTime::now().toIso8601();
    o.updatedDate = o.createdDate;
    o.place = closePlace(id);
    o.employee = closeCashier();
    o.status = QStringLiteral("opened");
    for (int k = 0; k <= i % 3; ++k) {
        OrderItem item;
        item.product.id = closeProductId((i + k) % kCloseProducts);
        item.product.name = QStringLiteral("Product %1").arg((i + k) % kCloseProducts);
        item.product.price = 1000 * ((i + k) % kCloseProducts + 1);
        item.amount = 1 + k;
        item.placeId = o.place.id;
        o.products.append(item);
        o.price += item.amount * item.product.price;
    }
    return o;
}

void say(const QByteArray& line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// Closes the place's open order as the cashier's screen does; true when it
// is stored closed.
bool closeThroughTheTill(const std::shared_ptr<RecordingContext>& ctx, const AppModel& settings, const QString& orderId)
{
    OrderController controller(ctx, closeCashier(), closePlace(orderId), settings);
    awaitTask(controller.closeOrder(std::nullopt, false));
    const std::optional<Order> stored = OrderDatabase().getOrderById(orderId);
    return stored && stored->status == QStringLiteral("completed");
}

int closeKillsToRun()
{
    bool ok = false;
    const int kills = qEnvironmentVariableIntValue("TILL_ORDER_CRASH_KILLS", &ok);
    return ok && kills > 0 ? kills : 6;
}

} // namespace

// The child: a till that closes orders until it is killed.
TEST(OrderCloseCrashChild, DISABLED_ClosesOrdersWithReceiptsUntilKilled)
{
    const QString dir = qEnvironmentVariable(kCloseDirVariable);
    if (dir.isEmpty())
        GTEST_SKIP() << "run by OrderCloseCrash only";
    const int run = qEnvironmentVariableIntValue(kCloseRunVariable);
    BoxStore::init(dir + QStringLiteral("/database"));
    Isar& isar = IsarDatabase::instance().open(dir, IsarDatabase::collectionSchemas());
    OrderDatabase::setIngredientDeduction(&WarehouseMonitoringController::bookSaleIngredients);
    awaitTask(OrderDatabase(isar).finishPendingSales());
    AppModel settings = awaitTask(AppStateDatabase().getApp());
    settings.useFiscal = true;
    settings.fiscalType = QStringLiteral("rahmat");
    settings.fiscalDriveUrl = qEnvironmentVariable(kCloseModuleVariable);
    settings.firstDecrease = false;
    awaitTask(AppStateDatabase().updateApp(settings));
    if (run == 0)
        putCloseStock();

    auto ctx = recordingContext();
    // A question about a receipt the module may hold is answered "no": a
    // second receipt is never this test's choice.
    ctx->confirmAnswer = false;
    ctx->container.setState(currentEmployeeProvider, closeCashier());
    say("ready");

    // What earlier runs left open is closed first.
    QStringList left;
    for (const OrderIsar& o : isar.collection<OrderIsar>().filter().findAll()) {
        if (!o.closed)
            left << *o.id;
    }
    for (const QString& id : left) {
        if (closeThroughTheTill(ctx, settings, id))
            say("closed " + id.toUtf8());
    }
    for (const QString& event : ctx->events) {
        if (event.startsWith(QStringLiteral("confirm:")))
            say("asked");
    }
    if (!qEnvironmentVariableIsEmpty(kCloseFinishVariable)) {
        say("finished");
        return;
    }

    OrderDatabase store;
    for (int i = 0;; ++i) {
        Order order = closeOrderOf(QStringLiteral("r%1-%2").arg(run).arg(i), i);
        awaitTask(store.setPlaceOrder(order, std::nullopt, order.place.id));
        say("opened " + order.id.toUtf8());
        if (closeThroughTheTill(ctx, settings, order.id))
            say("closed " + order.id.toUtf8());
    }
}

namespace {

QProcessEnvironment closeChildEnvironment(const QString& dir, int run, const QString& module, bool finish)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kCloseDirVariable, dir);
    env.insert(kCloseRunVariable, QString::number(run));
    env.insert(kCloseModuleVariable, module);
    if (finish)
        env.insert(kCloseFinishVariable, QStringLiteral("1"));
    return env;
}

void startCloseChild(QProcess& child, const QProcessEnvironment& env)
{
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=OrderCloseCrashChild.*", "--gtest_also_run_disabled_tests"});
}

// Whole lines only.
QList<QByteArray> wholeLines(const QByteArray& output)
{
    QList<QByteArray> lines = output.split('\n');
    lines.removeLast(); // after the last '\n': cut or empty
    return lines;
}

} // namespace

TEST(OrderCloseCrash, EveryCloseKilledAnywhereSellsOnceWithOneReceipt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FakeFiscalModule module(FakeFiscalModule::Type::rahmat);
    std::mt19937 random(20241215);
    module.answerDelay = [&] { return std::uniform_int_distribution<int>(0, 400)(random); };
    const int kills = closeKillsToRun();
    std::map<std::string, int> steps; // where each kill landed
    int asked = 0;
    QSet<QString> opened;

    auto runChild = [&](int run, bool finish, qint64 killAfterMs) -> QByteArray {
        QProcess child;
        startCloseChild(child, closeChildEnvironment(dir.path(), run, module.baseUrl(), finish));
        if (!child.waitForStarted(5000))
            return {};
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        qint64 readyAt = -1;
        while (child.state() == QProcess::Running && clock.elapsed() < 60000) {
            QTest::qWait(2); // the module answers on this loop
            output += child.readAllStandardOutput();
            if (readyAt < 0 && output.contains("ready\n"))
                readyAt = clock.elapsed();
            if (!finish && readyAt >= 0 && clock.elapsed() >= readyAt + killAfterMs)
                break;
        }
        if (child.state() == QProcess::Running) {
            child.kill();
            child.waitForFinished(5000);
        }
        output += child.readAllStandardOutput();
        return output;
    };

    for (int run = 0; run < kills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int receiptsBefore = int(module.receipts.size());
        const QByteArray output = runChild(run, false, std::uniform_int_distribution<int>(150, 900)(random));
        ASSERT_TRUE(output.contains("ready\n")) << "the child never got ready";
        // Where the kill landed: the last order the child opened and did not
        // report closed.
        QString lastOpened;
        QSet<QString> closedNow;
        for (const QByteArray& line : wholeLines(output)) {
            if (line.startsWith("opened ")) {
                lastOpened = QString::fromUtf8(line.mid(7));
                opened.insert(lastOpened);
            } else if (line.startsWith("closed ")) {
                closedNow.insert(QString::fromUtf8(line.mid(7)));
            } else if (line == "asked") {
                ++asked;
            }
        }
        const FakeFiscalModule::Receipt* last =
            module.receipts.size() > receiptsBefore ? &module.receipts.last() : nullptr;
        if (lastOpened.isEmpty() || closedNow.contains(lastOpened))
            ++steps["between closes"];
        else if (!last || last->orderId != lastOpened)
            ++steps["before the receipt request"];
        else if (!last->answered)
            ++steps["while the module answered"];
        else
            ++steps["after the receipt, before the close was stored"];
    }
    // The cashier's last start closes what is left.
    const QByteArray finished = runChild(kills, true, 0);
    ASSERT_TRUE(finished.contains("finished\n")) << finished.toStdString();
    for (const QByteArray& line : wholeLines(finished))
        asked += line == "asked" ? 1 : 0;

    // The stores as the kills left them, after the last start.
    BoxStore::init(dir.filePath("database"));
    Isar& isar = IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
    const auto closeStores = qScopeGuard([] {
        IsarDatabase::instance().close();
        BoxStore::reset();
    });
    EXPECT_EQ(isar.collection<PendingSaleIsar>().count(), 0);
    EXPECT_TRUE(FiscalRequestDatabase(isar).unanswered().isEmpty());

    QHash<QString, int> incomes;
    for (const TransactionIsar& t : isar.collection<TransactionIsar>().filter().findAll())
        ++incomes[t.orderId.value_or(QString())];
    QHash<QString, double> taken;
    QHash<QString, double> ingredientTaken;
    int closed = 0;
    int settledFromTheList = 0;
    for (const OrderIsar& record : isar.collection<OrderIsar>().filter().findAll()) {
        const Order o = Order::fromIsar(record);
        SCOPED_TRACE(o.id.toStdString());
        EXPECT_TRUE(record.closed);
        if (!record.closed)
            continue;
        ++closed;
        EXPECT_EQ(incomes.value(o.id), 1);
        // One sale receipt at the module, and the order carries it.
        EXPECT_EQ(module.receiptsOf(o.id), 1);
        const FakeFiscalModule::Receipt* receipt = module.receipt(o.id);
        ASSERT_TRUE(receipt);
        EXPECT_EQ(o.fiscalSign.value_or(QString()), receipt->sign);
        settledFromTheList += receipt->answered ? 0 : 1;
        for (const OrderItem& line : o.products) {
            taken[line.product.id] += line.amount;
            for (const auto& [ingredientId, perUnit] : closeRecipeOf(line.product.id))
                ingredientTaken[ingredientId] += perUnit * line.amount;
        }
    }
    EXPECT_GE(closed, int(opened.size()));
    for (int i = 0; i < kCloseProducts; ++i) {
        const std::optional<Product> p = awaitTask(ProductDatabase().getProductById(closeProductId(i)));
        ASSERT_TRUE(p);
        EXPECT_NEAR(p->amount, kCloseStock - taken.value(closeProductId(i)), 1e-6) << closeProductId(i).toStdString();
    }
    for (int i = 0; i < kCloseIngredients; ++i) {
        const std::optional<Ingredient> ingredient = awaitTask(RecipeDatabase().getIngredient(closeIngredientId(i)));
        ASSERT_TRUE(ingredient);
        EXPECT_NEAR(ingredient->quantity, kCloseStock - ingredientTaken.value(closeIngredientId(i)), 1e-6);
    }
    // No order got a second receipt, whatever became of it.
    QHash<QString, int> perOrder;
    for (const FakeFiscalModule::Receipt& r : module.receipts)
        ++perOrder[r.orderId];
    for (auto it = perOrder.cbegin(); it != perOrder.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_EQ(asked, 0);

    QStringList where;
    for (const auto& [step, count] : steps)
        where << QStringLiteral("%1 %2").arg(count).arg(QString::fromStdString(step));
    std::printf("%d kills (%s); %d orders closed, %lld sale receipts, %d of them taken from the module's list "
                "after their answer was lost, %d questions to the cashier\n",
                kills, qPrintable(where.join(QStringLiteral(", "))), closed,
                static_cast<long long>(module.receipts.size()), settledFromTheList, asked);
}
