// A child till sells products made of ingredients through the order
// controller, stored orders and counter sales from the draft in turn, with
// a fiscal module (the Rahmat fake of this test, which registers every
// receipt request it gets and answers a little late), and is killed at a
// random moment: mostly while the module answers. Each new start finishes
// the sales a kill left half booked and, as a cashier would, closes again
// every order and every draft sale a kill left open. In the end every sale
// is closed and booked once, as it was sold, and the module holds one sale
// receipt per sale: the one the order carries.
//
// The suite runs two dozen kills; TILL_ORDER_CRASH_KILLS=200 runs two
// hundred.

#include "controllers/kept_close.h"
#include "controllers/order_controller.h"
#include "controllers/payment_controller.h"
#include "core/config/app_text.h"
#include "controllers/warehouse_monitoring_controller.h"
#include "core/database/app_state_database.h"
#include "core/database/app_database.h"
#include "core/database/box/box_store.h"
#include "core/database/box/key_value_box.h"
#include "core/database/draft_sale_database.h"
#include "core/database/fiscal_request_database.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/database/pending_close_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/model/order_models/pending_sale.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/product_models/recipe_model.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "providers/catalogue_providers.h"
#include "providers/order_set_provider.h"

#include "order_state_fixture.h"
#include "recording_context.h"
#include "support/await_task.h"
#include "support/crash_child.h"
#include "support/fake_fiscal_module.h"
#include "support/main_till_process.h"
#include "support/terminal_session_scope.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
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
    const QList<Ingredient> ingredients = test::putStockIngredients(kCloseIngredients, kCloseStock);
    for (int i = 0; i < kCloseProducts; ++i) {
        Product p;
        p.id = closeProductId(i);
        p.name = QStringLiteral("Product %1").arg(i);
        p.price = 1000 * (i + 1);
        p.amount = kCloseStock;
        test::putRecipeProduct(p, ingredients, closeRecipeOf(p.id));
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

// The lines of sale i of a run on `place`.
QList<OrderItem> closeLinesOf(int i, const QString& placeId)
{
    QList<OrderItem> lines = closeOrderOf(QString(), i).products;
    for (OrderItem& line : lines) {
        line.placeId = placeId;
        line.product.amount = kCloseStock; // as the catalogue shows it
    }
    return lines;
}

// The index of a sale from its order id ("r<run>-<i>") or its draft place
// ("place-d-r<run>-<i>").
int closeIndexOf(const QString& key)
{
    return key.section(QLatin1Char('-'), -1).toInt();
}

// Sells the place's draft as the cashier's screen does; true when the sale
// is stored (the place's draft is then empty).
bool closeDraftThroughTheTill(const std::shared_ptr<RecordingContext>& ctx, const AppModel& settings, const Place& place)
{
    OrderController controller(ctx, closeCashier(), place, settings);
    awaitTask(controller.closeOrder(std::nullopt, false));
    return ctx->container.notifier(orderSetProvider)->getItemsByPlace(place.id).isEmpty();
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
    // The draft sales a kill left: the till shows each on its place again,
    // and the cashier closes it.
    const std::shared_ptr<KeyValueBox> kept = awaitTask(AppDatabase::openBox(DraftSaleDatabase::kBoxName));
    for (const BoxKey& key : kept->keys()) {
        const QString placeId = key.toString();
        const std::optional<Order> sale = awaitTask(DraftSaleDatabase().get(placeId));
        if (!sale)
            continue;
        awaitTask(ctx->container.notifier(orderSetProvider)->loadOrderForPlace(placeId));
        // A sale stored before the kill is not shown again: nothing to close.
        if (ctx->container.notifier(orderSetProvider)->getItemsByPlace(placeId).isEmpty())
            continue;
        if (closeDraftThroughTheTill(ctx, settings, sale->place))
            say("sold " + placeId.toUtf8());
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
        // Every other sale is a counter sale from the draft, stored only by
        // its close.
        if (i % 2 == 1) {
            const Place place = closePlace(QStringLiteral("d-r%1-%2").arg(run).arg(i));
            for (const OrderItem& line : closeLinesOf(i, place.id))
                ctx->container.notifier(orderSetProvider)->addItem(line, nullptr);
            say("drafted " + place.id.toUtf8());
            if (closeDraftThroughTheTill(ctx, settings, place))
                say("sold " + place.id.toUtf8());
            continue;
        }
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
    const int kills = test::crashKillsToRun(24);
    std::map<std::string, int> steps; // where each kill landed
    int asked = 0;
    QSet<QString> opened;   // stored orders, by id
    QSet<QString> drafted;  // counter sales, by place

    // Runs a child; `started` gets the module's receipt count at the moment
    // each sale (an order id or a draft's place) was begun.
    auto runChild = [&](int run, bool finish, qint64 killAfterMs, QHash<QString, qsizetype>* started) -> QByteArray {
        QProcess child;
        test::startCrashChild(child, closeChildEnvironment(dir.path(), run, module.baseUrl(), finish),
                              QStringLiteral("OrderCloseCrashChild"));
        if (!child.waitForStarted(5000))
            return {};
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        qint64 readyAt = -1;
        auto note = [&] {
            output += child.readAllStandardOutput();
            if (!started)
                return;
            for (const QByteArray& line : wholeLines(output)) {
                if (line.startsWith("opened ") || line.startsWith("drafted ")) {
                    const QString key = QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
                    if (!started->contains(key))
                        started->insert(key, module.receipts.size());
                }
            }
        };
        while (child.state() == QProcess::Running && clock.elapsed() < 60000) {
            QTest::qWait(2); // the module answers on this loop
            note();
            if (readyAt < 0 && output.contains("ready\n"))
                readyAt = clock.elapsed();
            if (!finish && readyAt >= 0 && clock.elapsed() >= readyAt + killAfterMs)
                break;
        }
        if (child.state() == QProcess::Running) {
            child.kill();
            child.waitForFinished(5000);
        }
        note();
        return output;
    };

    for (int run = 0; run < kills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        QHash<QString, qsizetype> started;
        const QByteArray output = runChild(run, false, std::uniform_int_distribution<int>(150, 900)(random), &started);
        ASSERT_TRUE(output.contains("ready\n")) << "the child never got ready";
        // Where the kill landed: the last sale the child began and did not
        // report done.
        QString last;
        QSet<QString> doneNow;
        for (const QByteArray& line : wholeLines(output)) {
            const QString key = QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
            if (line.startsWith("opened ")) {
                opened.insert(key);
                last = key;
            } else if (line.startsWith("drafted ")) {
                drafted.insert(key);
                last = key;
            } else if (line.startsWith("closed ") || line.startsWith("sold ")) {
                doneNow.insert(key);
            } else if (line == "asked") {
                ++asked;
            }
        }
        const qsizetype receiptsBefore = started.value(last, module.receipts.size());
        if (last.isEmpty() || doneNow.contains(last))
            ++steps["between closes"];
        else if (module.receipts.size() == receiptsBefore)
            ++steps["before the receipt request"];
        else if (!module.receipts.last().answered)
            ++steps["while the module answered"];
        else
            ++steps["after the receipt, before the close was stored"];
    }
    // The cashier's last start closes what is left.
    const QByteArray finished = runChild(kills, true, 0, nullptr);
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
    const qint64 pendingLeft = isar.collection<PendingSaleIsar>().count();
    EXPECT_EQ(pendingLeft, 0);
    EXPECT_TRUE(FiscalRequestDatabase(isar).unanswered().isEmpty());
    EXPECT_EQ(awaitTask(AppDatabase::openBox(DraftSaleDatabase::kBoxName))->length(), 0);

    QHash<QString, int> incomes;
    for (const TransactionIsar& t : isar.collection<TransactionIsar>().filter().findAll())
        ++incomes[t.orderId.value_or(QString())];
    QHash<QString, double> taken;
    QHash<QString, double> ingredientTaken;
    QSet<QString> closedIds;
    QSet<QString> closedKeys; // order ids and draft places
    QHash<QString, int> salesOfPlace;
    int halfBooked = int(pendingLeft);
    int rewritten = 0;
    int settledFromTheList = 0;
    for (const OrderIsar& record : isar.collection<OrderIsar>().filter().findAll()) {
        const Order o = Order::fromIsar(record);
        SCOPED_TRACE(o.id.toStdString());
        EXPECT_TRUE(record.closed);
        if (!record.closed)
            continue;
        closedIds.insert(o.id);
        const bool draft = o.place.id.startsWith(QStringLiteral("place-d-"));
        closedKeys.insert(draft ? o.place.id : o.id);
        ++salesOfPlace[o.place.id];
        halfBooked += incomes.value(o.id) == 1 ? 0 : 1;
        // One sale receipt at the module, and the order carries it.
        const FakeFiscalModule::Receipt* receipt = module.receipt(o.id);
        if (!receipt) {
            ++halfBooked;
            ADD_FAILURE() << "sold without a receipt";
            continue;
        }
        settledFromTheList += receipt->answered ? 0 : 1;
        // The sale as it was sold: its lines, its total and its receipt.
        QStringList sold;
        double sum = 0;
        for (const OrderItem& line : o.products) {
            sold << QStringLiteral("%1x%2").arg(line.product.id).arg(line.amount);
            sum += line.amount * line.product.price;
        }
        QStringList expected;
        for (const OrderItem& line : closeLinesOf(closeIndexOf(draft ? o.place.id : o.id), o.place.id))
            expected << QStringLiteral("%1x%2").arg(line.product.id).arg(line.amount);
        if (sold != expected || std::abs(o.price - sum) > 0.005 || o.fiscalSign.value_or(QString()) != receipt->sign) {
            ++rewritten;
            ADD_FAILURE() << "sold as " << sold.join(' ').toStdString() << " at " << o.price << ", receipt "
                          << o.fiscalSign.value_or(QString()).toStdString();
        }
        for (const OrderItem& line : o.products) {
            taken[line.product.id] += line.amount;
            for (const auto& [ingredientId, perUnit] : closeRecipeOf(line.product.id))
                ingredientTaken[ingredientId] += perUnit * line.amount;
        }
    }
    for (const QString& id : opened)
        EXPECT_TRUE(closedIds.contains(id)) << id.toStdString();
    for (auto it = salesOfPlace.cbegin(); it != salesOfPlace.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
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
    // No sale got a second receipt, and no receipt belongs to a sale that
    // was not booked.
    QHash<QString, int> perOrder;
    for (const FakeFiscalModule::Receipt& r : module.receipts)
        ++perOrder[r.orderId];
    int secondReceipts = 0;
    for (auto it = perOrder.cbegin(); it != perOrder.cend(); ++it) {
        secondReceipts += it.value() - 1;
        if (!closedIds.contains(it.key()))
            ++halfBooked;
        EXPECT_TRUE(closedIds.contains(it.key())) << "a receipt without its sale: " << it.key().toStdString();
    }
    EXPECT_EQ(secondReceipts, 0);
    EXPECT_EQ(halfBooked, 0);
    EXPECT_EQ(rewritten, 0);
    EXPECT_EQ(asked, 0);

    QStringList where;
    for (const auto& [step, count] : steps)
        where << QStringLiteral("%1 %2").arg(count).arg(QString::fromStdString(step));
    std::printf("%d kills (%s); %lld sales closed (%lld from the draft), %lld sale receipts, %d of them taken from "
                "the module's list after their answer was lost; %d second receipts, %d half-booked sales, "
                "%d rewritten sold orders, %d questions to the cashier\n",
                kills, qPrintable(where.join(QStringLiteral(", "))), static_cast<long long>(closedIds.size()),
                static_cast<long long>(std::count_if(closedKeys.cbegin(), closedKeys.cend(),
                                                     [](const QString& k) { return k.startsWith("place-d-"); })),
                static_cast<long long>(module.receipts.size()), settledFromTheList, secondReceipts, halfBooked,
                rewritten, asked);
}

// A terminal sells counter sales (drafts) through a main till whose fiscal
// module (the Rahmat fake, answering slowly) registers every request, and
// the main till is killed at a random moment of each close, mostly while
// the module answers. The terminal keeps the draft and closes it again
// after each error, as the cashier would, until it is sold. In the end
// every sale is stored once, booked whole, and carries the one receipt the
// module issued for it.
namespace {

class TerminalCloseCrashTest : public OrderStateTest {
protected:
    static Json seed(const QString& moduleUrl)
    {
        Employee cashier = person("c1", "Cora", "kassir");
        cashier.pincode = "1111";
        Json products = Json::array();
        for (int i = 0; i < kCloseProducts; ++i) {
            Product p = product(closeProductId(i), QStringLiteral("Product %1").arg(i), 1000 * (i + 1), kCloseStock);
            products.push_back(p.toJson());
        }
        const Json settings{{"pincode", "9999"},
                            {"useFiscal", true},
                            {"fiscalType", "rahmat"},
                            {"fiscalDriveUrl", moduleUrl.toStdString()},
                            {"firstDecrease", false}};
        return Json{{"settings", settings}, {"employees", Json::array({cashier.toJson()})}, {"products", products}};
    }

    void SetUp() override
    {
        OrderStateTest::SetUp();
        till = std::make_unique<test::MainTillProcess>(seed(module.baseUrl()));
        ASSERT_TRUE(till->start()) << till->output().constData();
        session.setAddress(QStringLiteral("127.0.0.1"), till->port());
        login(cashier());
    }

    void TearDown() override
    {
        till.reset();
        OrderStateTest::TearDown();
    }

    FakeFiscalModule module{FakeFiscalModule::Type::rahmat};
    std::unique_ptr<test::MainTillProcess> till;
    TerminalSessionScope session{QString(), 8080, QStringLiteral("1111")};
};

} // namespace

TEST_F(TerminalCloseCrashTest, EveryTerminalCloseToAKilledMainTillSellsOnceWithOneReceipt)
{
    std::mt19937 random(20251216);
    module.answerDelay = [&] { return std::uniform_int_distribution<int>(150, 450)(random); };
    AppModel terminal;
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    const int sales = test::crashKillsToRun(24);
    int kills = 0;
    int retries = 0;
    std::map<std::string, int> steps;

    for (int i = 0; i < sales; ++i) {
        SCOPED_TRACE("sale " + std::to_string(i));
        const Place place = table(QStringLiteral("k%1").arg(i), QStringLiteral("Counter %1").arg(i));
        for (const OrderItem& line : closeLinesOf(i, place.id))
            draft()->addItem(line, nullptr);
        const qsizetype receiptsBefore = module.receipts.size();
        QTimer killer;
        killer.setSingleShot(true);
        QObject::connect(&killer, &QTimer::timeout, [&] {
            if (!till->isRunning())
                return;
            if (module.receipts.size() == receiptsBefore)
                ++steps["before the receipt request"];
            else if (!module.receipts.last().answered)
                ++steps["while the module answered"];
            else
                ++steps["after the receipt, before the close was stored"];
            ++kills;
            till->kill();
        });
        killer.start(std::uniform_int_distribution<int>(0, 350)(random));
        for (int attempt = 0; attempt < 6 && !draft()->getItemsByPlace(place.id).isEmpty(); ++attempt) {
            if (!till->isRunning()) {
                ASSERT_TRUE(till->start()) << till->output().constData();
            }
            retries += attempt > 0 ? 1 : 0;
            awaitTask(OrderController(ctx, cashier(), place, terminal).closeOrder(std::nullopt, false));
        }
        killer.stop();
        EXPECT_TRUE(draft()->getItemsByPlace(place.id).isEmpty()) << ctx->events.join(" | ").toStdString();
        if (!till->isRunning()) {
            ASSERT_TRUE(till->start()) << till->output().constData();
        }
    }

    const Json dump = till->dump();
    ASSERT_TRUE(dump.is_object());
    QHash<QString, int> incomes;
    for (const Json& t : dump["incomes"])
        if (t["order"].is_object())
            ++incomes[json::stringOr(t["order"], "id")];
    QSet<QString> soldIds;
    QHash<QString, int> salesOfPlace;
    QHash<QString, double> taken;
    int halfBooked = dump["pendingSales"].get<int>();
    int rewritten = 0;
    for (const Json& j : dump["orders"]) {
        const Order o = Order::fromJson(j);
        SCOPED_TRACE(o.id.toStdString());
        EXPECT_TRUE(j["closed"].get<bool>());
        soldIds.insert(o.id);
        ++salesOfPlace[o.place.id];
        halfBooked += incomes.value(o.id) == 1 ? 0 : 1;
        const FakeFiscalModule::Receipt* receipt = module.receipt(o.id);
        QStringList sold;
        for (const OrderItem& line : o.products) {
            sold << QStringLiteral("%1x%2").arg(line.product.id).arg(line.amount);
            taken[line.product.id] += line.amount;
        }
        QStringList expected;
        for (const OrderItem& line : closeLinesOf(o.place.id.mid(1).toInt(), o.place.id))
            expected << QStringLiteral("%1x%2").arg(line.product.id).arg(line.amount);
        if (!receipt || sold != expected || o.fiscalSign.value_or(QString()) != receipt->sign) {
            ++rewritten;
            ADD_FAILURE() << "sold as " << sold.join(' ').toStdString() << ", receipt "
                          << o.fiscalSign.value_or(QString()).toStdString();
        }
    }
    EXPECT_EQ(salesOfPlace.size(), sales);
    for (auto it = salesOfPlace.cbegin(); it != salesOfPlace.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    for (int i = 0; i < kCloseProducts; ++i) {
        const QString id = closeProductId(i);
        EXPECT_NEAR(json::numberOr(dump["stock"], id.toUtf8().constData(), -1), kCloseStock - taken.value(id), 1e-6)
            << id.toStdString();
    }
    QHash<QString, int> perOrder;
    for (const FakeFiscalModule::Receipt& r : module.receipts)
        ++perOrder[r.orderId];
    int secondReceipts = 0;
    for (auto it = perOrder.cbegin(); it != perOrder.cend(); ++it) {
        secondReceipts += it.value() - 1;
        if (!soldIds.contains(it.key()))
            ++halfBooked;
    }
    EXPECT_EQ(secondReceipts, 0);
    EXPECT_EQ(halfBooked, 0);
    EXPECT_EQ(rewritten, 0);

    QStringList where;
    for (const auto& [step, count] : steps)
        where << QStringLiteral("%1 %2").arg(count).arg(QString::fromStdString(step));
    std::printf("%d sales from a terminal, %d kills of the main till (%s), %d closes again; %lld sale receipts, "
                "%d second receipts, %d half-booked sales, %d rewritten sold orders\n",
                sales, kills, qPrintable(where.join(QStringLiteral(", "))), retries,
                static_cast<long long>(module.receipts.size()), secondReceipts, halfBooked, rewritten);
}

// A terminal's counter sale whose close is cut off by a crash of the main
// till while a module that keeps a receipt counter and no receipt list (the
// Qpos kind) registers the receipt. Sent again after the restart, with the
// same sale id and request id, the main till cannot tell whether the
// module issued that receipt: it never answers "receipt not issued"; the
// terminal's cashier is asked, and the answer goes back with the same
// request. "No": nothing more is sent and the sale stays on the place;
// "yes": the sale is booked with the new receipt.
namespace {

class TerminalReceiptQuestionTest : public OrderStateTest {
protected:
    void SetUp() override
    {
        OrderStateTest::SetUp();
        Employee c = cashier();
        c.pincode = "1111";
        const Product tea = product("tea", "Choy", 5000, 100);
        const Json settings{{"pincode", "9999"},
                            {"useFiscal", true},
                            {"fiscalType", "qpos"},
                            {"fiscalDriveUrl", module.baseUrl().toStdString()},
                            {"firstDecrease", false}};
        till = std::make_unique<test::MainTillProcess>(Json{
            {"settings", settings}, {"employees", Json::array({c.toJson()})}, {"products", Json::array({tea.toJson()})}});
        ASSERT_TRUE(till->start()) << till->output().constData();
        session.setAddress(QStringLiteral("127.0.0.1"), till->port());
        login(cashier());
    }

    void TearDown() override
    {
        till.reset();
        OrderStateTest::TearDown();
    }

    FakeFiscalModule module{FakeFiscalModule::Type::qpos};
    std::unique_ptr<test::MainTillProcess> till;
    TerminalSessionScope session{QString(), 8080, QStringLiteral("1111")};
};

} // namespace

TEST_F(TerminalReceiptQuestionTest, ACounterSaleCutOffByACrashAsksTheTerminalsCashier)
{
    AppModel terminal;
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    int n = 0;
    for (const bool newReceipt : {false, true}) {
        SCOPED_TRACE(newReceipt ? "a new receipt" : "no new receipt");
        const Place place = table(QStringLiteral("k%1").arg(++n), QStringLiteral("Counter"));
        draft()->addItem(line(product("tea", "Choy", 5000, 100), 2, place.id), nullptr);
        const qsizetype before = module.receipts.size();

        // The module registers the receipt and the main till dies before
        // its answer.
        module.holdAnswers = true;
        QTimer killer;
        QObject::connect(&killer, &QTimer::timeout, [&] {
            if (module.receipts.size() > before && till->isRunning())
                till->kill();
        });
        killer.start(5);
        ctx->events.clear();
        awaitTask(OrderController(ctx, cashier(), place, terminal).closeOrder(std::nullopt, false));
        killer.stop();
        module.holdAnswers = false;
        ASSERT_EQ(module.receipts.size(), before + 1);
        const QString saleId = module.receipts.last().orderId;
        ASSERT_EQ(draft()->saleId(place.id), saleId);
        ASSERT_TRUE(till->start()) << till->output().constData();

        ctx->events.clear();
        ctx->confirmAnswer = newReceipt;
        awaitTask(OrderController(ctx, cashier(), place, terminal).closeOrder(std::nullopt, false));
        settle();
        const QString events = ctx->events.join(" | ");
        QStringList asked;
        for (const QString& e : ctx->events)
            if (e.startsWith("confirm:"))
                asked << e;
        ASSERT_EQ(asked.size(), 1) << events.toStdString();
        EXPECT_TRUE(asked.first().contains(PaymentController::mayHaveRegisteredText())) << events.toStdString();
        EXPECT_FALSE(events.contains("Fiskal chek chiqarilmadi")) << events.toStdString();

        std::optional<Order> sold;
        const Json dump = till->dump();
        for (const Json& j : dump["orders"])
            if (Order::fromJson(j).id == saleId)
                sold = Order::fromJson(j);
        if (newReceipt) {
            ASSERT_TRUE(sold) << events.toStdString();
            EXPECT_EQ(sold->status, "completed");
            EXPECT_EQ(module.receiptsOf(saleId), 2);
            EXPECT_EQ(sold->fiscalSign, module.receipts.last().sign);
            EXPECT_TRUE(draft()->getItemsByPlace(place.id).isEmpty());
            EXPECT_TRUE(ctx->events.contains("success:" + appText("orderClosedSuccessfully"))) << events.toStdString();
        } else {
            EXPECT_FALSE(sold);
            EXPECT_EQ(module.receiptsOf(saleId), 1);
            EXPECT_TRUE(ctx->events.contains("error:" + PaymentController::mayHaveRegisteredText()))
                << events.toStdString();
            // The sale stays on the place under its id.
            EXPECT_EQ(draft()->getItemsByPlace(place.id).size(), 1);
            EXPECT_EQ(draft()->saleId(place.id), saleId);
            // Asked again, the question names the sale as before: by the id
            // its receipt carries.
            ctx->events.clear();
            awaitTask(OrderController(ctx, cashier(), place, terminal).closeOrder(std::nullopt, false));
            settle();
            QStringList again;
            for (const QString& e : ctx->events)
                if (e.startsWith("confirm:"))
                    again << e;
            ASSERT_EQ(again.size(), 1) << ctx->events.join(" | ").toStdString();
            EXPECT_EQ(again.first(), asked.first());
            EXPECT_TRUE(asked.first().startsWith("confirm:#" + saleId + " (")) << asked.first().toStdString();
            EXPECT_EQ(module.receiptsOf(saleId), 1);
            draft()->clearPlaceItemsCloser(place.id);
        }
    }
}

// A counter sale whose close the main till never answered while its module
// registered the receipt; the cashier clears the bill while the main till
// is down, and it starts again. The next "Yopish" (on its own, or with the
// next guest rung) never asks about the cleared sale's receipt nor sells
// it: the main till lists its request for the owner (its bill cleared), the
// kept close is settled and dropped, and the next guest's bill sells under
// an id of its own with a receipt of its own.
TEST_F(TerminalReceiptQuestionTest, AClearedCounterSaleWhoseReceiptTheModuleMayHoldIsListedNeverSold)
{
    AppModel terminal;
    terminal.apiUrl = QStringLiteral("127.0.0.1");
    struct Case {
        const char* name;
        bool nextGuest;
    };
    const Case cases[] = {{"an empty bill", false}, {"the next guest rung", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Place place = table(QStringLiteral("r%1").arg(++n), QStringLiteral("Counter"));
        const OrderItem tea = line(product("tea", "Choy", 5000, 100), 2, place.id);
        draft()->addItem(tea, nullptr);
        const qsizetype before = module.receipts.size();
        module.holdAnswers = true;
        QTimer killer;
        QObject::connect(&killer, &QTimer::timeout, [&] {
            if (module.receipts.size() > before && till->isRunning())
                till->kill();
        });
        killer.start(5);
        ctx->events.clear();
        awaitTask(OrderController(ctx, cashier(), place, terminal).closeOrder(std::nullopt, false));
        killer.stop();
        module.holdAnswers = false;
        ASSERT_EQ(module.receipts.size(), before + 1);
        const QString saleId = module.receipts.last().orderId;
        ASSERT_TRUE(awaitTask(PendingCloseDatabase().get(place.id)));

        // The guest has left: the bill is cleared, and its kept close finds
        // no main till to settle it with.
        for (const OrderItem& l : draft()->getItemsByPlace(place.id)) {
            try {
                awaitTask(draft()->deleteItem(l, ctx, std::nullopt));
            } catch (...) {
            }
        }
        ASSERT_TRUE(draft()->getItemsByPlace(place.id).isEmpty());
        awaitTask(KeptClose(ctx, place, cashier()).settleClearedBill());
        ASSERT_TRUE(awaitTask(PendingCloseDatabase().get(place.id)));
        ASSERT_TRUE(till->start()) << till->output().constData();

        if (c.nextGuest)
            draft()->addItem(tea, nullptr);
        ctx->events.clear();
        ctx->confirmAnswer = true;
        awaitTask(OrderController(ctx, cashier(), place, terminal).closeOrder(std::nullopt, false));
        settle();
        const QString events = ctx->events.join(" | ");
        EXPECT_FALSE(events.contains(appText("keptCloseNotMade"))) << events.toStdString();
        for (const QString& e : ctx->events)
            EXPECT_FALSE(e.startsWith("confirm:")) << events.toStdString();
        EXPECT_FALSE(awaitTask(PendingCloseDatabase().get(place.id)));

        // The cleared sale: never sold, its receipt on the owner's list.
        QStringList sold;
        std::optional<Order> sale;
        const Json dump = till->dump();
        for (const Json& j : dump["orders"]) {
            const Order o = Order::fromJson(j);
            if (o.id == saleId || (j["closed"].get<bool>() && o.place.id == place.id)) {
                sold << o.id;
                sale = o;
            }
        }
        int listed = 0;
        for (const Json& r : dump["fiscalListed"])
            listed += r["orderId"] == saleId.toStdString() && r["billCleared"].get<bool>();
        EXPECT_EQ(listed, 1) << json::dump(dump["fiscalListed"]).toStdString();
        EXPECT_FALSE(sold.contains(saleId));
        EXPECT_EQ(module.receiptsOf(saleId), 1);
        if (c.nextGuest) {
            ASSERT_EQ(sold.size(), 1) << events.toStdString();
            EXPECT_EQ(module.receipts.size(), before + 2);
            EXPECT_EQ(sale->fiscalSign, module.receipts.last().sign);
            EXPECT_TRUE(draft()->getItemsByPlace(place.id).isEmpty());
        } else {
            EXPECT_TRUE(sold.isEmpty());
            EXPECT_EQ(module.receipts.size(), before + 1);
        }
    }
}
