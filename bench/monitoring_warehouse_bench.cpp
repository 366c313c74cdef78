// The ingredients and purchases report pages over a year of a busy till:
// 1,000,000 ingredient movement records of 2025 (sales and purchases of 300
// ingredients) and 36,500 purchases of 10 lines each (100 a day). The data
// are built once through the till's own stores into
// <build>/bench-data/warehouse_year/ and reused (delete the folder to build
// them again).
//
//  - IngredientsYear: the ingredients page opened (it reads today first, as
//    it does when it opens) and the year 2025 picked, until its cards show
//    the year's usage. Baseline: a bare SQLite statement reading every
//    stored movement record's bytes and summing its amount by ingredient and
//    by day (the same sums), nothing else.
//  - PurchasesYear: the purchases page opened and stepped through the twelve
//    months of 2025, each shown once its days' figures are there. Baseline:
//    the stored purchases read from their box and summed by day (count and
//    total) with no purchase object built.
// The counter "max_gui_gap_ms" is the longest gap between two ticks of a
// 10 ms timer on the screen's loop meanwhile.

#include "bench_screens.h"
#include "bench_support.h"
#include "year_of_orders.h"

#include "core/database/box/box_store.h"
#include "core/database/box/key_value_box.h"
#include "core/database/recipe_database.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/shopping_model.h"
#include "providers/provider.h"
#include "providers/warehouse_providers.h"
#include "ui/pages/monitoring_pages/monitoring_ingredients_page.h"
#include "ui/pages/monitoring_pages/monitoring_shopping_page.h"
#include "ui/widgets/record_list.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>

namespace {

// Must stay a multiple of batchSize in buildWarehouseYear, which fills whole batches: 1,000,000 /
// 20,000 = 50. The count is also part of the marker's file name, so another value makes
// openWarehouseYear build the data again. The two counts below are not in that name, so after
// changing them the kept folder has to be deleted by hand.
constexpr qint64 kWarehouseYearMovements = 1'000'000;
constexpr int kWarehouseYearIngredients = 300;
constexpr int kWarehouseYearPurchases = 36'500;
const DateTime kWarehouseYearFirst = DateTime::local(2025, 1, 1);
const DateTime kWarehouseYearLast = DateTime::local(2025, 12, 31);

QString warehouseYearFolder()
{
    return bench::keptDataFolder(QStringLiteral("warehouse_year"));
}

// Ingredients, movements and purchase lines all take their id from here, so the three kinds of
// record refer to each other without a lookup.
QString warehouseIngredientId(int k)
{
    return QStringLiteral("ingredient-%1").arg(k);
}

// Fills empty stores: the ingredients first, then their movements, then the purchases. Every value
// follows from a loop index and nothing is random, so two builds hold the same figures. BoxStore
// must be initialised before the call, as the purchases go into one of its boxes.
void buildWarehouseYear(Isar& isar)
{
    RecipeDatabase recipes;
    for (int k = 0; k < kWarehouseYearIngredients; ++k) {
        Ingredient ingredient;
        ingredient.id = warehouseIngredientId(k);
        ingredient.name = QStringLiteral("Ingredient number %1").arg(k);
        ingredient.category = QStringLiteral("Category %1").arg(k % 12);
        ingredient.measure = QStringLiteral("kg");
        ingredient.quantity = 50 + k;
        ingredient.unitPrice = 1000 + k;
        ingredient.createdAt = kWarehouseYearFirst;
        ingredient.updatedAt = kWarehouseYearFirst;
        bench::run(recipes.saveIngredient(ingredient, std::nullopt, StockBooking::BookedByCaller));
    }
    const qint64 yearMicros = qint64(365) * 86400 * 1'000'000;
    constexpr qint64 batchSize = 20'000;
    auto log = isar.collection<IngredientTransaction>();
    // One transaction per batch, so no more than 20,000 records are held in memory at a time and
    // the log is not committed record by record.
    for (qint64 first = 0; first < kWarehouseYearMovements; first += batchSize) {
        QList<IngredientTransaction> batch;
        batch.reserve(batchSize);
        for (qint64 i = first; i < first + batchSize; ++i) {
            // 7919 and 300 share no factor, so any 300 movements in a row touch each ingredient
            // once, in scattered order: i = 0, 1, 2, 3 gives k = 0, 119, 238, 57. The product is
            // taken in 64 bits and only the remainder is narrowed to int.
            const int k = int((i * 7919) % kWarehouseYearIngredients);
            IngredientTransaction t;
            t.id = warehouseIngredientId(k);
            // Runs from 0.25 to 0.65 in steps of 0.1. As 5 divides 300, i % 5 is the same for all
            // movements of one ingredient, so each ingredient keeps a single amount:
            // ingredient-119 (i = 1, 301, ...) has 0.35.
            t.amount = 0.25 + double(i % 5) * 0.1;
            const QString at = DateTime::fromMicrosecondsSinceEpoch(kWarehouseYearFirst.microsecondsSinceEpoch()
                                                                    + i * yearMicros / kWarehouseYearMovements)
                                   .toIso8601();
            t.createdDate = at;
            t.updatedDate = at;
            ProductIsar p;
            p.id = QStringLiteral("product-%1").arg(i % 500);
            p.name = QStringLiteral("Product number %1").arg(i % 500);
            p.price = 25000;
            t.product = p;
            // One movement in twenty, 50,000 in all, is marked. As 20 divides 300, these are the
            // movements of the 15 ingredients whose k is a multiple of 20.
            t.fromShopping = i % 20 == 0;
            batch.append(t);
        }
        isar.writeTxn([&] { log.putAll(batch); });
    }
    std::shared_ptr<KeyValueBox> box;
    // The coroutine reaches `box` through the captures of a temporary lambda that dies at the end
    // of this statement, so this relies on run() returning only once the task has finished.
    bench::run([&]() -> QCoro::Task<> { box = co_await BoxStore::instance().open(QStringLiteral("shopping")); }());
    QList<std::pair<BoxKey, Json>> purchases;
    for (int p = 0; p < kWarehouseYearPurchases; ++p) {
        Shopping s;
        s.id = QStringLiteral("purchase-%1").arg(p);
        // Purchases lie 365 * 86400 / 36500 = 864 seconds apart, which puts 100 of them into
        // 86,400 seconds. Multiplying before dividing keeps the step exact if the count does not
        // divide the year evenly.
        s.createdDate = kWarehouseYearFirst.addSeconds(qint64(p) * 365 * 86400 / kWarehouseYearPurchases);
        s.updatedDate = s.createdDate;
        s.supplierName = QStringLiteral("Supplier %1").arg(p % 40);
        for (int l = 0; l < 10; ++l) {
            RecipeItem line;
            // Ten neighbouring ingredients per purchase, never the same one twice: purchase 0
            // takes 0 to 9, purchase 29 takes 290 to 299 and purchase 30 starts again at 0. Name,
            // category and price repeat the formulas used for the ingredients above and must
            // change with them.
            const int k = (p * 10 + l) % kWarehouseYearIngredients;
            line.ingredient.id = warehouseIngredientId(k);
            line.ingredient.name = QStringLiteral("Ingredient number %1").arg(k);
            line.ingredient.category = QStringLiteral("Category %1").arg(k % 12);
            line.amount = 1 + l;
            line.price = 1000 + k;
            s.items.append(line);
            // The price is optional and may be dereferenced here only because it was set just
            // above. The ten lines of purchase 0 add up to 55,330 (1 * 1000 + 2 * 1001 + ... + 10
            // * 1009).
            s.totalPrice += line.amount * *line.price;
        }
        purchases.append({BoxKey(s.id), s.toMap()});
    }
    bench::run(box->putAllJson(purchases));
}

// The kept year, opened as the process's object database and box store.
Isar& openWarehouseYear()
{
    static Isar* opened = nullptr;
    if (opened)
        return *opened;
    const QString folder = warehouseYearFolder();
    const QString marker = folder + QStringLiteral("/complete-%1").arg(kWarehouseYearMovements);
    const bool ready = QFile::exists(marker);
    // A folder without the marker may hold a half-finished build, so it is emptied rather than
    // continued. This has to happen before the database and the boxes, which live inside it, are
    // opened.
    if (!ready) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }
    Isar& isar = IsarDatabase::instance().open(folder, IsarDatabase::collectionSchemas());
    BoxStore::init(folder + QStringLiteral("/boxes"));
    createGlobalContainer();
    if (!ready) {
        std::fprintf(stderr, "building a year of ingredient movements and purchases into %s ...\n", qPrintable(folder));
        QElapsedTimer timer;
        timer.start();
        buildWarehouseYear(isar);
        // Created last, after both stores are filled: a build that is interrupted leaves no marker
        // and the next run starts over. The empty file's existence is all that is checked.
        QFile f(marker);
        f.open(QIODevice::WriteOnly);
        std::fprintf(stderr, "built in %.1f s\n", double(timer.elapsed()) / 1000);
    }
    opened = &isar;
    return isar;
}

void BM_IngredientsYear_Till(benchmark::State& state)
{
    openWarehouseYear();
    for (auto _ : state) {
        // Without this the second and third iterations could be served from the ingredients the
        // first one loaded.
        globalContainer().invalidate(ingredientsProvider);
        MonitoringIngredientsPage* page = nullptr;
        // The page is made inside the measured step, so its construction counts towards the gap. A
        // status of 1 alone could belong to the load of today, hence the wait also checks that the
        // period starts at the year's first day and that the service has loaded.
        const qint64 gap = bench::guiGap(
            [&] {
                page = new MonitoringIngredientsPage;
                page->resize(1440, 1024);
                page->show();
                page->setPeriod(kWarehouseYearFirst, kWarehouseYearLast);
            },
            [&] { return page->status() == 1 && page->from() == kWarehouseYearFirst && page->service()->loaded(); });
        bench::reportGuiGap(state, gap);
        double used = 0;
        for (const IngredientCard& card : page->model()->records())
            used += card.usage.amount;
        // Counters are assigned, not added up, so the report shows the figures of the last
        // iteration.
        state.counters["cards"] = double(page->model()->rowCount());
        state.counters["usage"] = used;
        delete page;
        bench::spinUntil([] { return false; }, 50);
    }
}

void BM_IngredientsYear_Baseline(benchmark::State& state)
{
    Isar& isar = openWarehouseYear();
    auto log = isar.collection<IngredientTransaction>();
    const IsarOffsets& own = log.base().offsets();
    const IsarSchemaBase& schema = IngredientTransaction::schema();
    // The offsets are indexed by property id. They are looked up once, outside the timed loop, so
    // that each row costs only the decoding.
    const int idAt = own[size_t(schema.propertyId(QStringLiteral("id")))];
    const int amountAt = own[size_t(schema.propertyId(QStringLiteral("amount")))];
    const int createdAt = own[size_t(schema.propertyId(QStringLiteral("createdDate")))];
    const QString from = kWarehouseYearFirst.toIso8601();
    // The upper bound is the start of the day after the last one and is itself excluded, so all of
    // 31 December counts. Dates are compared as ISO 8601 text, which sorts by time as long as both
    // sides have the same form.
    const QString to = kWarehouseYearLast.startOfNextDay().toIso8601();
    for (auto _ : state) {
        // Each iteration opens its own connection, so opening and preparing are part of the
        // measured time. SQLITE_OPEN_NOMUTEX suits it because the connection stays on this one
        // thread.
        sqlite3* db = nullptr;
        const QByteArray path = isar.path().toUtf8();
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT data FROM c_IngredientTransaction", -1, &stmt, nullptr);
        QHash<QString, double> usage;
        QHash<QString, QHash<QString, double>> days;
        qint64 rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // SQLite keeps the blob's memory only until the next step, so the reader is made
            // afresh for each row and must not outlive it.
            const IsarObjectReader r(static_cast<const quint8*>(sqlite3_column_blob(stmt, 0)),
                                     sqlite3_column_bytes(stmt, 0));
            const QString created = r.readString(createdAt);
            if (created < from || created >= to)
                continue;
            const QString id = r.readString(idAt);
            const double amount = r.readDouble(amountAt);
            usage[id] += amount;
            // The first ten characters of the stored text are the day, such as 2025-06-15.
            days[created.left(10)][id] += amount;
            ++rows;
        }
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // one.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        state.counters["rows"] = double(rows);
        state.counters["days"] = double(days.size());
    }
}

void BM_PurchasesYear_Till(benchmark::State& state)
{
    openWarehouseYear();
    for (auto _ : state) {
        MonitoringShoppingPage* page = nullptr;
        qint64 purchases = 0;
        const qint64 gap = bench::guiGap(
            [&] {
                page = new MonitoringShoppingPage;
                page->resize(1440, 1024);
                page->show();
                page->setMonth(2025, 1);
            },
            [&] { return page->status() != 0; });
        // Starts from the gap of opening the page, so the reported maximum covers the opening as
        // well as the twelve steps.
        qint64 maxGap = gap;
        // January was already chosen while opening and is chosen again here, so that its days are
        // counted like those of the other months. The wait relies on setMonth putting the status
        // back to 0 while a month is loading; otherwise the records of the month before would be
        // summed.
        for (int month = 1; month <= 12; ++month) {
            maxGap = std::max(maxGap, bench::guiGap([&] { page->setMonth(2025, month); },
                                                      [&] { return page->status() != 0; }));
            for (const MonitoringDayStat& d : page->model()->records())
                purchases += d.count;
        }
        bench::reportGuiGap(state, maxGap);
        state.counters["purchases"] = double(purchases);
        delete page;
        bench::spinUntil([] { return false; }, 50);
    }
}

void BM_PurchasesYear_Baseline(benchmark::State& state)
{
    openWarehouseYear();
    std::shared_ptr<KeyValueBox> box;
    // Opened once, outside the timing; the loop below measures reading the values and summing
    // them.
    bench::run([&]() -> QCoro::Task<> { box = co_await BoxStore::instance().open(QStringLiteral("shopping")); }());
    for (auto _ : state) {
        QHash<QString, std::pair<qint64, double>> days;
        for (const Json& value : box->jsonValues()) {
            // A missing field yields the given default instead of throwing: a purchase without a
            // date would be counted under an empty day, one without a total would add 0.
            const std::string created = value.value("createdDate", std::string());
            auto& day = days[QString::fromStdString(created.substr(0, 10))];
            ++day.first;
            day.second += value.value("totalPrice", 0.0);
        }
        state.counters["days"] = double(days.size());
    }
}

} // namespace

// The iteration count is fixed, so the library does not repeat these long cases to find one of its
// own.
BENCHMARK(BM_IngredientsYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IngredientsYear_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PurchasesYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PurchasesYear_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    return bench::runScreenBenchmarks(argc, argv);
}
