// The warehouse's figures over a month of a busy till: 1,000,000 stock
// movements over 30 days (nine in ten of them sales deductions, over 300
// ingredients).
//
//  - BM_Abc30Days_Till: the ABC analysis of the 30 days.
//  - BM_MovementCell30Days_Till: the movement cell of the 30 days (every
//    movement of the range, newest first), read afresh each time.
//    BM_MovementCell30Days_Baseline: the same rows read from the same file
//    with bare SQLite on one thread, newest first, each one's date checked
//    against the range and its fields decoded from the stored bytes into a
//    plain struct.
//  - BM_WasteReport30Days_Till: the waste report's reads and figures (the
//    waste movements, the purchase movements, the summaries).
//  - BM_IncomeExpenseReport30Days_Till: the income and expense report as it
//    opens: the sums of every movement, their number and the first page.
//  - BM_ConsumptionReport30Days_Till: the consumption report's rows.
//  - BM_PurchaseReports30Days_Till: a month of 3,000 purchases of 10 lines
//    each, read once and worked into every purchase report's rows.
//
// The goal for each is under one second (the figures a screen waits for).

#include "bench_support.h"

#include "core/database/recipe_database.h"
#include "core/database/shopping_database.h"
#include "core/services/warehouse/warehouse_reports.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "core/services/warehouse/warehouse_analyses.h"
#include "providers/warehouse_providers.h"

#include "core/database/isar_database.h"
#include "core/isolate/order_file_reader.h"
#include "core/model/day_range.h"
#include "core/model/warehouse_models/warehouse_transaction_query.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <memory>

namespace {

// Fills one shared store with a made-up month of warehouse data and times the reports that read
// it. Each case first calls monthOfMovements or monthOfPurchases, outside its timed loop; the
// first call writes the data and later ones find it there. The loops then read the stores again on
// every pass and work the rows into figures, while the baseline goes to the same database file
// through plain SQLite. The data folder lives in monthData, which the cases share and main
// releases after the last of them.
const DateTime kMonthStart = DateTime::local(2024, 4, 1);
const DateTime kMonthEnd = DateTime::local(2024, 4, 30);

// The stores of every case, closed by main before the program ends: the
// object database's own bookkeeping is gone by the time statics die.
std::unique_ptr<bench::DataFolder> monthData;

// The month's movements, written once for both cases.
bench::DataFolder& monthOfMovements()
{
    // Later calls return here, so the million rows are written once, by whichever case runs first
    // and before its clock starts.
    if (monthData)
        return *monthData;
    monthData = std::make_unique<bench::DataFolder>();
    RecipeDatabase recipes;
    // The 300 ingredients fall into 12 categories of 25. Their ids are the ones the movements and
    // the purchase lines refer to by number.
    for (int k = 0; k < 300; ++k) {
        Ingredient ingredient;
        ingredient.id = QStringLiteral("ingredient-%1").arg(k);
        ingredient.name = QStringLiteral("Ingredient number %1").arg(k);
        ingredient.category = QStringLiteral("Category %1").arg(k % 12);
        ingredient.createdAt = kMonthStart;
        ingredient.updatedAt = kMonthStart;
        bench::run(recipes.saveIngredient(ingredient, std::nullopt, StockBooking::BookedByCaller));
    }
    Isar& isar = IsarDatabase::instance().isar();
    const qint64 total = 1'000'000;
    // 30 days in microseconds, 2,592,000,000,000; starting from qint64 keeps the product out of
    // 32-bit arithmetic.
    const qint64 span = qint64(30) * 24 * 3600 * 1'000'000;
    // Must divide the total evenly, as the inner loop always writes a whole batch: 1,000,000 /
    // 20,000 gives 50 transactions.
    const qint64 batch = 20'000;
    for (qint64 first = 0; first < total; first += batch) {
        QList<WarehouseTransaction> movements;
        movements.reserve(batch);
        for (qint64 i = first; i < first + batch; ++i) {
            // 7919 shares no factor with 300, so any 300 movements in a row touch every ingredient
            // once, in scattered order: 0, 119, 238, 57 and so on. The remainder is taken in 64
            // bits, since i * 7919 outgrows an int before the end.
            const int k = int((i * 7919) % 300);
            WarehouseTransaction m;
            // Holds the ingredient's id, not one of the movement's own, so over 3,000 movements
            // share each value. The database key tells the rows apart.
            m.id = QStringLiteral("ingredient-%1").arg(k);
            m.ingredientId = m.id.get();
            m.ingredientName = QStringLiteral("Ingredient number %1").arg(k);
            // Negative, as these movements take stock out: from -0.25 to -0.65 in five steps.
            m.amount = -0.25 - (i % 5) * 0.1;
            // Every tenth movement is waste. Because of how k is derived, these land on the 30
            // ingredients whose number ends in 1 (i = 9 gives k = 171), and the sales deductions
            // on the other 270.
            m.type = i % 10 == 9 ? WarehouseTransactionType::wasteAuto : WarehouseTransactionType::orderDeduction;
            // Movements lie 2.592 seconds apart and their dates rise with i. The product i * span
            // peaks near 2.6e18, within qint64's 9.2e18; a total beyond about 3.5 million would
            // overflow it.
            m.createdDate = DateTime::fromMicrosecondsSinceEpoch(kMonthStart.microsecondsSinceEpoch() + i * span / total)
                                .toIso8601();
            m.referenceId = QStringLiteral("product-%1").arg(i % 500);
            m.referenceName = QStringLiteral("Product number %1").arg(i % 500);
            m.unitPrice = 1000 + k;
            movements.append(m);
        }
        // One transaction for the whole batch, which spares a commit for every row.
        isar.writeTxn([&] { isar.collection<WarehouseTransaction>().putAll(movements); });
    }
    return *monthData;
}

void BM_Abc30Days_Till(benchmark::State& state)
{
    monthOfMovements();
    for (auto _ : state) {
        QList<ABCItem> rows;
        // The lambda captures rows by reference and lives until the end of this statement, so the
        // task has to be finished when run returns.
        bench::run([&]() -> QCoro::Task<> { rows = co_await ABCAnalysisService().analyze(kMonthStart, kMonthEnd); }());
        benchmark::DoNotOptimize(rows);
    }
}

void BM_MovementCell30Days_Till(benchmark::State& state)
{
    monthOfMovements();
    for (auto _ : state) {
        // A new container for each pass, so that no pass is handed the rows an earlier one has
        // read.
        ProviderContainer container;
        QList<WarehouseTransaction> rows;
        bench::run([&]() -> QCoro::Task<> {
            rows = co_await container.future(warehouseTransactionsProvider({kMonthStart, kMonthEnd}));
        }());
        benchmark::DoNotOptimize(rows);
    }
}

// A movement as the baseline reads it: the fields the cell shows.
struct PlainMovement {
    // The row's key in the database, read from the SQL id column; the id field below comes from
    // the stored object.
    qint64 key = 0;
    double amount = 0;
    QString createdDate;
    QString id;
    QString ingredientId;
    QString ingredientName;
    std::optional<QString> note;
    std::optional<QString> referenceId;
    std::optional<QString> referenceName;
    std::optional<QString> supplierId;
    QString type;
    std::optional<double> unitPrice;
};

// Opens the file, scans the table and closes the file in every pass, so the connection's cost is
// part of the figure. Field positions, date bounds and SQL text are worked out once beforehand.
void BM_MovementCell30Days_Baseline(benchmark::State& state)
{
    monthOfMovements();
    Isar& isar = IsarDatabase::instance().isar();
    auto collection = GetWarehouseTransactionCollection::warehouseTransactions(isar);
    const IsarOffsets own = collection.base().offsets();
    const auto& schema = WarehouseTransaction::schema();
    // Looks up a field's position by its name in the schema; done before the loop, so the scan
    // itself handles plain numbers.
    const auto at = [&](const char* name) { return scanSlotOf(own, schema, name); };
    const int amountAt = at("amount"), createdAt = at("createdDate"), idAt = at("id"),
              ingredientIdAt = at("ingredientId"), nameAt = at("ingredientName"), noteAt = at("note"),
              referenceIdAt = at("referenceId"), referenceNameAt = at("referenceName"),
              supplierAt = at("supplierId"), typeAt = at("type"), priceAt = at("unitPrice");
    const DayRange days = dayRange(kMonthStart, kMonthEnd);
    // These byte arrays must outlive the loop, as the string views passed to scanTextWithin point
    // into them.
    const QByteArray lower = days.lower.toUtf8(), upper = days.upper.toUtf8();
    const QByteArray path = isar.path().toUtf8();
    // There is no WHERE clause because the date sits inside the data blob, where SQL cannot see
    // it. Rows were written in date order, so descending keys give the newest first.
    const QByteArray sql = "SELECT id, data FROM c_" + collection.name().toUtf8() + " ORDER BY id DESC";
    for (auto _ : state) {
        sqlite3* db = nullptr;
        // A second, read-only connection beside the store's own. NOMUTEX drops SQLite's locking
        // within the connection, which is allowed because a single thread uses it.
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &q, nullptr);
        std::vector<PlainMovement> rows;
        while (sqlite3_step(q) == SQLITE_ROW) {
            // The blob's memory belongs to SQLite and holds only until the next sqlite3_step, so
            // the fields are decoded within this pass of the loop.
            const IsarObjectReader r(static_cast<const quint8*>(sqlite3_column_blob(q, 1)),
                                     sqlite3_column_bytes(q, 1));
            // The date is tested on the stored bytes first, so a row out of range costs no string
            // decoding.
            if (!scanTextWithin(r, createdAt, std::string_view(lower.constData(), size_t(lower.size())),
                                std::string_view(upper.constData(), size_t(upper.size()))))
                continue;
            PlainMovement m;
            m.key = sqlite3_column_int64(q, 0);
            m.amount = r.readDouble(amountAt);
            m.createdDate = r.readString(createdAt);
            m.id = r.readString(idAt);
            m.ingredientId = r.readString(ingredientIdAt);
            m.ingredientName = r.readString(nameAt);
            m.note = r.readStringOrNull(noteAt);
            m.referenceId = r.readStringOrNull(referenceIdAt);
            m.referenceName = r.readStringOrNull(referenceNameAt);
            m.supplierId = r.readStringOrNull(supplierAt);
            m.type = r.readString(typeAt);
            m.unitPrice = r.readDoubleOrNull(priceAt);
            rows.push_back(std::move(m));
        }
        // The statement goes before the connection: sqlite3_close refuses to close while a
        // statement is still open.
        sqlite3_finalize(q);
        sqlite3_close(db);
        benchmark::DoNotOptimize(rows.data());
        state.counters["rows"] = double(rows.size());
    }
}

void BM_WasteReport30Days_Till(benchmark::State& state)
{
    monthOfMovements();
    for (auto _ : state) {
        WarehouseTransactionDatabase store;
        // Of these two types the month's fill writes wasteAuto alone, 100,000 rows of it.
        const QList<WarehouseTransaction> waste = store.getByDateRangeMultiType(
            kMonthStart, kMonthEnd, {WarehouseTransactionType::waste, WarehouseTransactionType::wasteAuto});
        const QList<WarehouseTransaction> bought =
            store.getByDateRange(kMonthStart, kMonthEnd, WarehouseTransactionType::shoppingIncome);
        WarehouseReports::WasteFigures figures = WarehouseReports::wasteFigures(waste, bought);
        benchmark::DoNotOptimize(figures);
        state.counters["waste"] = double(waste.size());
    }
}

void BM_IncomeExpenseReport30Days_Till(benchmark::State& state)
{
    monthOfMovements();
    for (auto _ : state) {
        WarehouseTransactionDatabase store;
        auto sums = store.sumValuesInAndOut(kMonthStart, kMonthEnd);
        // Asked for separately, because the page read below is limited to 200 rows and cannot tell
        // the full number.
        const qint64 count = store.countByDateRange(kMonthStart, kMonthEnd);
        QList<WarehouseTransaction> first = store.pageByDateRange(kMonthStart, kMonthEnd, 0, 200);
        benchmark::DoNotOptimize(sums);
        benchmark::DoNotOptimize(first);
        state.counters["movements"] = double(count);
    }
}

void BM_ConsumptionReport30Days_Till(benchmark::State& state)
{
    monthOfMovements();
    for (auto _ : state) {
        // Built from the store's sums for orderDeduction alone; the fill spreads 900,000 such
        // movements over 270 ingredients.
        QList<WarehouseReports::ConsumptionItem> rows = WarehouseReports::consumptionItems(
            WarehouseTransactionDatabase().sumTakenByIngredient(kMonthStart, kMonthEnd,
                                                                WarehouseTransactionType::orderDeduction));
        benchmark::DoNotOptimize(rows);
    }
}

void monthOfPurchases()
{
    // A plain flag is enough, since the data folder stays in place until main releases it after
    // the last case.
    static bool written = false;
    if (written)
        return;
    written = true;
    // Comes first because it creates the data folder and the ingredients that the purchase lines
    // name.
    monthOfMovements();
    for (int p = 0; p < 3000; ++p) {
        Shopping s;
        s.id = QStringLiteral("purchase-%1").arg(p);
        // Spreads the purchases over 29 days, about 835 seconds apart; the last falls some 14
        // minutes short of kMonthEnd. The qint64 matters, as p * 29 * 24 * 3600 outgrows 32 bits.
        s.createdDate = kMonthStart.addSeconds(qint64(p) * 29 * 24 * 3600 / 3000);
        s.updatedDate = s.createdDate;
        s.supplierName = QStringLiteral("Supplier %1").arg(p % 40);
        for (int l = 0; l < 10; ++l) {
            RecipeItem line;
            // Ten neighbouring ingredients per purchase, never the same one twice. Purchase 30
            // starts again at ingredient 0, so each ingredient is bought 100 times.
            const int k = (p * 10 + l) % 300;
            line.ingredient.id = QStringLiteral("ingredient-%1").arg(k);
            line.ingredient.name = QStringLiteral("Ingredient number %1").arg(k);
            line.ingredient.category = QStringLiteral("Category %1").arg(k % 12);
            line.amount = 1 + l;
            line.price = 1000 + k;
            s.items.append(line);
            // Keeps the total equal to the sum of the lines; purchase 0 adds up to 55,330. The
            // price was set just above, so dereferencing it is valid.
            s.totalPrice += line.amount * *line.price;
        }
        bench::run(ShoppingDatabase().createShopping(s, QString()));
    }
}

void BM_PurchaseReports30Days_Till(benchmark::State& state)
{
    monthOfPurchases();
    namespace R = WarehouseReports;
    for (auto _ : state) {
        QList<Shopping> all;
        // One read serves all six reports of the pass.
        bench::run([&]() -> QCoro::Task<> { all = co_await ShoppingDatabase().get(); }());
        const QList<Shopping> days = R::purchasesInRange(all, kMonthStart, kMonthEnd, true);
        auto listed = R::newestFirst(days);
        auto groups = R::supplierGroups(days, QStringLiteral("-"));
        auto trend = R::purchaseDays(days);
        // Takes the full list, while the other reports work from the purchases cut to the range.
        auto months = R::purchaseMonths(all);
        auto categories = R::categoryPurchases(days, QStringLiteral("-"));
        auto ingredients = R::ingredientPurchases(days);
        benchmark::DoNotOptimize(listed);
        benchmark::DoNotOptimize(groups);
        benchmark::DoNotOptimize(trend);
        benchmark::DoNotOptimize(months);
        benchmark::DoNotOptimize(categories);
        benchmark::DoNotOptimize(ingredients);
        state.counters["purchases"] = double(days.size());
    }
}

} // namespace

// Three passes are fixed for every case instead of letting the library choose a number. Cases run
// in the order registered here, so those below the purchase case find its 3,000 purchases in the
// store too.
BENCHMARK(BM_WasteReport30Days_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IncomeExpenseReport30Days_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConsumptionReport30Days_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PurchaseReports30Days_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Abc30Days_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MovementCell30Days_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MovementCell30Days_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int result = bench::runAll(argc, argv);
    // Done while the application object still exists. If no case has filled the store, the pointer
    // is null and this does nothing.
    monthData.reset();
    return result;
}
