// Closing an order, against the least any store could do:
//
//  - BM_OrderClose_Till: OrderDatabase::saveOrder of a 10-line order on real
//    files, with every local step of the sale: the closed order written, the
//    stock of the ten products, the income transaction, the cloud change
//    record, the audit entry, and the notification. Printing and the bot are
//    the silent defaults (nothing installed).
//  - BM_OrderClose_Baseline: one bare SQLite transaction (WAL, synchronous
//    NORMAL) inserting the same order's JSON bytes into a table.
//
// The goal is the till within 10 times the baseline.
//
//  - BM_OrderCloseRecipes_Till: the same close with the warehouse deduction
//    installed, over a recipe book of 2,000 recipes of 5 lines each (400
//    ingredients): the ten dishes deduct 50 ingredients, each with its
//    movement, its log entry, its change record and the stock mirror of the
//    products tied to it. BM_OrderCloseRecipes_Baseline is the same bare
//    transaction as above; the goal is the same 10 times.

#include "bench_support.h"

#include "controllers/warehouse_monitoring_controller.h"
#include "core/database/order_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/product_models/recipe_model.h"

#include <QCoreApplication>

#include <sqlite3.h>

namespace {

Product productOf(int i)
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

// The waiter's order of table 1, paid in cash.
Order tenLineOrder()
{
    Order o = bench::tenLineOrder();
    o.paymentTypes = {Percent(QStringLiteral("cash"), o.price)};
    return o;
}

void BM_OrderClose_Till(benchmark::State& state)
{
    bench::DataFolder data;
    ProductDatabase products;
    for (int i = 0; i < 10; ++i)
        bench::run(products.set(productOf(i)));
    OrderDatabase store;
    SaveOrderOptions options;
    options.skipPrint = true;
    options.incomeNote = QStringLiteral("By order");
    for (auto _ : state) {
        Order order = tenLineOrder();
        bench::run(store.saveOrder(order, options));
        QCoreApplication::processEvents();
    }
}

// 2,000 recipes of 5 lines over 400 ingredients; recipe i is the recipe of
// "product-i", so the ten-line order sells the first ten.
void storeRecipeBook()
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
    for (int i = 0; i < 2000; ++i) {
        QList<RecipeItem> lines;
        for (int l = 0; l < 5; ++l) {
            RecipeItem line;
            line.ingredient = ingredients[(i * 5 + l) % ingredients.size()];
            line.amount = 0.05 * (l + 1);
            line.bruttoAmount = line.amount * 1.1;
            lines.append(line);
        }
        bench::run(recipes.saveRecipe(Recipe(lines, productOf(i), DateTime::now())));
    }
}

void BM_OrderCloseRecipes_Till(benchmark::State& state)
{
    bench::DataFolder data;
    ProductDatabase products;
    for (int i = 0; i < 10; ++i)
        bench::run(products.set(productOf(i)));
    storeRecipeBook();
    OrderDatabase::setIngredientDeduction(&WarehouseMonitoringController::bookSaleIngredients);
    OrderDatabase store;
    SaveOrderOptions options;
    options.skipPrint = true;
    options.incomeNote = QStringLiteral("By order");
    for (auto _ : state) {
        Order order = tenLineOrder();
        bench::run(store.saveOrder(order, options));
        QCoreApplication::processEvents();
    }
    OrderDatabase::setIngredientDeduction({});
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
    for (auto _ : state) {
        const QByteArray bytes = json::dump(tenLineOrder().toJson());
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_blob(insert, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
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
