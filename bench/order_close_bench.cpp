// Closing an order the way the cashier's screen closes it, against the least
// any store could do:
//
//  - BM_OrderClose_Till: OrderController::closeOrder of the open 10-line
//    order of table 1, on real files, with everything it does before the
//    cashier can take the next guest: the lookup of the place's open order,
//    the service percents and the total, the fiscal receipt (a fake module
//    that answers at once), the closed order written with its income and its
//    pending sale, the stock of the ten products, the recipe deduction of
//    the ten dishes (5 ingredients each), the cloud change records, the
//    store's and the controller's audit entries, the notifications and the
//    receipt handed to the printer (a printer that takes it at once). The
//    open order is stored before each close, outside the timing.
//  - BM_OrderClose_Baseline: one bare SQLite transaction (WAL, synchronous
//    NORMAL) inserting the closed order's JSON bytes, prepared once, into a
//    table.
//
// The goal is the till within 10 times the baseline.
//
//  - BM_OrderCloseRecipes_Till: the same close over a recipe book of 2,000
//    recipes of 5 lines each (400 ingredients): the ten dishes deduct 50
//    ingredients, each with its movement, its log entry, its change record
//    and the stock mirror of the products tied to it.
//    BM_OrderCloseRecipes_Baseline is the same bare transaction as above;
//    the goal is the same 10 times.

#include "bench_support.h"

#include "controllers/order_controller.h"
#include "controllers/payment_controller.h"
#include "controllers/warehouse_monitoring_controller.h"
#include "core/database/order_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/product_models/recipe_model.h"
#include "core/services/printing/order_printing.h"
#include "providers/controller_context.h"
#include "providers/provider.h"

#include <QCoreApplication>

#include <sqlite3.h>

namespace {

Product closeBenchProduct(int i)
{
    Product p;
    p.id = QStringLiteral("product-%1").arg(i);
    p.name = QStringLiteral("Product number %1").arg(i);
    p.price = 12000 + i * 500;
    p.amount = 1e9;
    p.cratedDate = QStringLiteral("2024-05-01T08:00:00.000");
    p.updatedDate = p.cratedDate;
    return p;
}

// A fiscal module that issues every receipt at once.
class InstantFiscal : public FiscalOperations {
public:
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeOrder(Order) override { co_return receipt(); }
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeAdvancePayment(Order, qint64) override
    {
        co_return receipt();
    }
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeCreditPayment(Order, qint64) override
    {
        co_return receipt();
    }
    QCoro::Task<std::optional<QposFiscalInfo>> checkFiscalStatus() override { co_return std::nullopt; }
    bool isOfflineTooLong() const override { return false; }

private:
    QposReceiptInfo receipt()
    {
        ++_issued;
        QposReceiptInfo r;
        r.fiscalSign = QStringLiteral("SIGN-%1").arg(_issued);
        r.qrCodeUrl = QStringLiteral("https://ofd/check/%1").arg(_issued);
        r.receiptSeq = QString::number(_issued);
        r.terminalId = QStringLiteral("TERM-1");
        r.dateTime = QStringLiteral("20240501100000");
        r.appletVersion = QStringLiteral("3.1");
        return r;
    }
    int _issued = 0;
};

// A printer that takes every job at once.
class InstantPrinting : public OrderPrinting {
public:
    QCoro::Task<> printForBack(Order, QList<OrderItem>, std::optional<Employee>, std::optional<QString>) override
    {
        co_return;
    }
    QCoro::Task<> printOrderCheck(AppModel, Order, ReceiptPrintOptions) override { co_return; }
};

// The cashier's screen, shown for the whole run.
class BenchScreen : public ControllerContext {
public:
    void showLoading() override {}
    void closeRoute() override {}
    void showError(const QString& message) override { lastError = message; }
    void showSuccess(const QString&) override {}
    QCoro::Task<bool> confirm(QString) override { co_return true; }
    ProviderContainer& providers() override { return container; }

    ProviderContainer container;
    QString lastError;
};

void settleFollowUps()
{
    while (OrderDatabase::runningFollowUps() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
}

// `recipes` recipes of 5 lines over 400 ingredients; recipe i is the recipe
// of "product-i", so the ten-line order sells the first ten.
void storeRecipeBook(int recipeCount)
{
    RecipeDatabase recipes;
    QList<Ingredient> ingredients;
    for (int k = 0; k < 400; ++k) {
        Ingredient ingredient;
        ingredient.id = QStringLiteral("ingredient-%1").arg(k);
        ingredient.name = QStringLiteral("Ingredient number %1").arg(k);
        ingredient.quantity = 1e9;
        ingredient.unitPrice = 1000 + k;
        ingredient.createdAt = DateTime::now();
        ingredient.updatedAt = ingredient.createdAt;
        bench::run(recipes.saveIngredient(ingredient, std::nullopt, StockBooking::BookedByCaller));
        ingredients.append(ingredient);
    }
    for (int i = 0; i < recipeCount; ++i) {
        QList<RecipeItem> lines;
        for (int l = 0; l < 5; ++l) {
            RecipeItem line;
            line.ingredient = ingredients[(i * 5 + l) % ingredients.size()];
            line.amount = 0.05 * (l + 1);
            line.bruttoAmount = line.amount * 1.1;
            lines.append(line);
        }
        bench::run(recipes.saveRecipe(Recipe(lines, closeBenchProduct(i), DateTime::now())));
    }
}

// The whole close as the cashier's screen runs it, over a recipe book of
// `recipeCount` recipes.
void closeThroughController(benchmark::State& state, int recipeCount)
{
    bench::DataFolder data;
    ProductDatabase products;
    for (int i = 0; i < 10; ++i)
        bench::run(products.set(closeBenchProduct(i)));
    storeRecipeBook(recipeCount);
    InstantPrinting printer;
    OrderPrinting::setInstance(&printer);
    auto fiscal = std::make_shared<InstantFiscal>();
    OrderController::setFiscalFactory([fiscal](ControllerContextPtr, AppModel) { return fiscal; });
    OrderDatabase::setIngredientDeduction(&WarehouseMonitoringController::bookSaleIngredients);

    auto screen = std::make_shared<BenchScreen>();
    const Order sample = bench::tenLineOrder();
    AppModel settings;
    settings.useFiscal = true;
    SetPlaceOrderOptions openOptions;
    openOptions.actor = sample.employee;
    openOptions.disablePrint = true;
    for (auto _ : state) {
        state.PauseTiming();
        Order open = bench::tenLineOrder();
        bench::run(OrderDatabase().setPlaceOrder(open, std::nullopt, open.place.id, openOptions));
        settleFollowUps();
        state.ResumeTiming();

        OrderController controller(screen, sample.employee, sample.place, settings);
        bench::run(controller.closeOrder(std::nullopt, true));
        settleFollowUps();
    }
    if (!screen->lastError.isEmpty())
        state.SkipWithError(screen->lastError.toStdString().c_str());

    OrderDatabase::setIngredientDeduction({});
    OrderController::setFiscalFactory({});
    OrderPrinting::setInstance(nullptr);
}

void BM_OrderClose_Till(benchmark::State& state)
{
    closeThroughController(state, 10);
}

void BM_OrderCloseRecipes_Till(benchmark::State& state)
{
    closeThroughController(state, 2000);
}

// The closed order's bytes as the store writes them.
QByteArray closedOrderBytes()
{
    Order o = bench::tenLineOrder();
    o.id = QStringLiteral("00000000-0000-4000-8000-000000000001");
    o.status = QStringLiteral("completed");
    o.paymentTypes = {Percent(QStringLiteral("cash"), o.price)};
    o.fiscalSign = QStringLiteral("SIGN-1");
    o.fiscalQrUrl = QStringLiteral("https://ofd/check/1");
    return json::dump(o.toJson());
}

void BM_OrderClose_Baseline(benchmark::State& state)
{
    QTemporaryDir dir;
    sqlite3* db = nullptr;
    sqlite3_open_v2(dir.filePath("bare.sqlite").toUtf8().constData(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                     "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO orders (data) VALUES (?)", -1, &insert, nullptr);
    const QByteArray bytes = closedOrderBytes();
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_blob(insert, 1, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

} // namespace

BENCHMARK(BM_OrderClose_Till)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderClose_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderCloseRecipes_Till)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderClose_Baseline)->Name("BM_OrderCloseRecipes_Baseline")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runAll(argc, argv);
}
