// The money ledger and today's ingredients report on three years of a busy
// café: 328,500 orders of 2025 to 2027 (300 a day), the income each closed
// one booked and three expenses a day (about 330,000 transactions), and
// 3,000,000 ingredient movements (2,740 a day) of 300 ingredients. The data
// are generated straight into the stores once, into
// <build>/bench-data/money_three_years/ (and a store of the last day alone
// into money_one_day/), and reused; delete a folder to build it again. The
// clock stands at the evening of the last day, 31 December 2027, so that
// "today" is the last day of the data whenever the bench runs.
//
//  - MoneyPageYear: the ledger opened (today, untimed) and the range of the
//    year 2027 chosen, until its first 30 rows are drawn. Baseline: bare
//    SQLite reading the same rows newest first through the date index,
//    making the same sums (income, expense, by category, by payment type)
//    and reading the first 30 rows whole.
//  - MoneyPageToday: the ledger opened on today until its first 30 rows are
//    drawn. Baseline: the same as above for today's rows. OneDayStore, for
//    reference: the same screen on a store of the last day alone.
//  - IngredientsToday: today's ingredients report on the three years.
//    Baseline: the same report on the store of the last day alone.
//  - MoneyWorkbookYear: the workbook of the year's ledger written (what the
//    export does once its path is chosen). Baseline: the same rows, made
//    beforehand, written bare with libxlsxwriter.
//  - PinToMainPage: the administrator's PIN typed on the PIN page of a
//    window until the main page is shown and its order cards are painted
//    by the window's own loop, on the store of the last
//    day. Baseline: the same window going from the PIN page to an empty page.
//  - Dashboard: the report dashboard opened until today's figures, the
//    purchases tile and its cards are shown, on the three years with four
//    purchases a day (4,380, of five lines each, in the box "shopping").
//    Baseline: the same dashboard on an empty store (no data at all).
//  - DashboardFirstOpen: the same, as the first open in a process: the
//    database opened anew (nothing of it in the process's own caches) and
//    every cell the dashboard reads never read before. DashboardFirstOpenCold:
//    the same with the database's files dropped from the system's page cache
//    beforehand (as after a reboot). Baselines: the empty store. Run one
//    case alone (--benchmark_filter) for a process's very first open.
// Counters: "max_gui_gap_ms", the longest gap between two ticks of a 10 ms
// timer on the screen's loop meanwhile; "peak_mib", how far the process's
// peak memory rose over what it held when the step began.

#include "bench_screens.h"
#include "bench_support.h"
#include "year_of_orders.h"

#include "core/database/box/box_store.h"
#include "core/database/recipe_database.h"
#include "core/database/transactions_database.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/order_models/order.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/services/transactions_excel_model.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/date_time.h"
#include "providers/provider.h"
#include "providers/warehouse_providers.h"
#include "core/database/app_state_database.h"
#include "core/model/product_models/shopping_model.h"
#include "providers/app_state_provider.h"
#include "ui/config/app_router.h"
#include "core/config/app_colors.h"
#include "ui/pages/login_page.h"
#include "ui/screens/order_screens/orders_widgets/orders_page.h"
#include "ui/widgets/provider_app_state.h"
#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "ui/pages/monitoring_pages/monitoring_ingredients_page.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"
#include "ui/screens/chart_screens/monitoring_chart_screen.h"
#include "ui/screens/monitoring_screen/monitoring_card_screen.h"
#include "ui/pages/transactions_page/transactions_page.h"
#include "ui/widgets/record_list.h"

#include <QKeyEvent>
#include <QListView>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <QDirIterator>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kMoneyDays = 1095; // 2025-01-01 .. 2027-12-31
constexpr int kMoneyOrdersADay = 300;
constexpr int kMoneyMovementsADay = 2740;
constexpr int kMoneyIngredients = 300;
constexpr int kMoneyProducts = 200;
const DateTime kMoneyFirstDay = DateTime::local(2025, 1, 1);
const DateTime kMoneyLastDay = DateTime::local(2027, 12, 31);

QString moneyIngredientId(int k)
{
    return QStringLiteral("ingredient-%1").arg(k);
}

QList<ProductIsar> moneyProducts()
{
    QList<ProductIsar> products;
    for (int i = 0; i < kMoneyProducts; ++i) {
        ProductIsar p;
        p.id = QStringLiteral("product-%1").arg(i);
        p.name = QStringLiteral("Product number %1").arg(i);
        p.measure = QStringLiteral("dona");
        p.price = 1000.0 * (5 + i % 40);
        CategoryIsar c;
        c.id = QStringLiteral("category-%1").arg(i % 12);
        c.name = QStringLiteral("Category %1").arg(i % 12);
        p.category = c;
        products.append(p);
    }
    return products;
}

// The ingredients of the report, through the till's own store.
void storeMoneyIngredients()
{
    RecipeDatabase recipes;
    for (int k = 0; k < kMoneyIngredients; ++k) {
        Ingredient ingredient;
        ingredient.id = moneyIngredientId(k);
        ingredient.name = QStringLiteral("Ingredient number %1").arg(k);
        ingredient.category = QStringLiteral("Category %1").arg(k % 12);
        ingredient.measure = QStringLiteral("kg");
        ingredient.quantity = 50 + k;
        ingredient.unitPrice = 1000 + k;
        ingredient.createdAt = kMoneyFirstDay;
        ingredient.updatedAt = kMoneyFirstDay;
        bench::run(recipes.saveIngredient(ingredient, std::nullopt, StockBooking::BookedByCaller));
    }
}

// The ingredient movements of day `d` (0: the first day).
QList<IngredientTransaction> moneyMovementsOf(int d)
{
    const qint64 dayStart = kMoneyFirstDay.addDays(d).microsecondsSinceEpoch();
    QList<IngredientTransaction> out;
    out.reserve(kMoneyMovementsADay);
    for (int i = 0; i < kMoneyMovementsADay; ++i) {
        const qint64 n = qint64(d) * kMoneyMovementsADay + i;
        IngredientTransaction t;
        t.id = moneyIngredientId(int((n * 7919) % kMoneyIngredients));
        t.amount = 0.25 + double(n % 5) * 0.1;
        const QString at =
            DateTime::fromMicrosecondsSinceEpoch(dayStart + qint64(i) * 86'400'000'000LL / kMoneyMovementsADay).toIso8601();
        t.createdDate = at;
        t.updatedDate = at;
        ProductIsar p;
        p.id = QStringLiteral("product-%1").arg(n % kMoneyProducts);
        p.name = QStringLiteral("Product number %1").arg(n % kMoneyProducts);
        p.price = 25000;
        t.product = p;
        t.fromShopping = n % 20 == 0;
        out.append(t);
    }
    return out;
}

// Day `d`'s orders, the incomes of the closed ones and three expenses.
void storeMoneyDay(Isar& isar, int d, const QList<ProductIsar>& products)
{
    const qint64 dayStart = kMoneyFirstDay.addDays(d).microsecondsSinceEpoch() + 8LL * 3600 * 1'000'000;
    QList<OrderIsar> orders;
    QList<TransactionIsar> money;
    orders.reserve(kMoneyOrdersADay);
    for (int i = 0; i < kMoneyOrdersADay; ++i) {
        const qint64 n = qint64(d) * kMoneyOrdersADay + i;
        // From 08:00, one every 2.8 minutes.
        const QString created =
            DateTime::fromMicrosecondsSinceEpoch(dayStart + qint64(i) * 168'000'000LL).toIso8601();
        OrderIsar o;
        o.id = QStringLiteral("order-%1").arg(n);
        o.orderNumber = QString::number(n + 1);
        o.createdDate = created;
        o.updatedDate = created;
        const int kind = int(n % 100);
        o.status = kind < 2 ? QStringLiteral("opened") : QStringLiteral("completed");
        o.closed = kind >= 2;
        EmployeeIsar e;
        e.id = QStringLiteral("employee-%1").arg(n % 8);
        e.fullname = QStringLiteral("Employee %1").arg(n % 8);
        e.roleName = QStringLiteral("waiter");
        o.employee = e;
        PlaceIsar place;
        place.id = QStringLiteral("table-%1").arg(n % 30);
        place.name = QStringLiteral("Table %1").arg(n % 30);
        o.place = place;
        double total = 0;
        const int lines = 1 + int((n * 7) % 4);
        for (int l = 0; l < lines; ++l) {
            OrderItemIsar line;
            line.product = products[int((n * 31 + l * 97) % kMoneyProducts)];
            line.amount = 1 + (n + l) % 3;
            line.placeId = place.id;
            total += line.amount * line.product->price;
            o.products.append(line);
        }
        o.price = total;
        o.paymentTypes = {PercentIsar{total, n % 3 ? QStringLiteral("cash") : QStringLiteral("card")}};
        orders.append(o);
        if (std::optional<TransactionIsar> income = bench::yearIncomeOf(o)) {
            income->paymentType = o.paymentTypes.first().name;
            money.append(*income);
        }
    }
    const char* categories[] = {"Xarid", "Kommunal", "Oylik maosh"};
    for (int x = 0; x < 3; ++x) {
        TransactionIsar t;
        t.id = QStringLiteral("expense-%1-%2").arg(d).arg(x);
        t.createdDate = DateTime::fromMicrosecondsSinceEpoch(dayStart + qint64(x + 1) * 3 * 3600 * 1'000'000LL).toIso8601();
        t.paymentType = x == 1 ? QStringLiteral("card") : QStringLiteral("cash");
        t.note = QStringLiteral("Expense %1").arg(x);
        t.value = -(100'000.0 + 5'000.0 * ((d + x) % 20));
        t.category = QString::fromLatin1(categories[x]);
        money.append(t);
    }
    auto orderCollection = isar.collection<OrderIsar>();
    auto moneyCollection = isar.collection<TransactionIsar>();
    auto log = isar.collection<IngredientTransaction>();
    QList<IngredientTransaction> movements = moneyMovementsOf(d);
    isar.writeTxn([&] {
        orderCollection.putAll(orders);
        moneyCollection.putAll(money);
        log.putAll(movements);
    });
}

enum class MoneyStore { none, threeYears, oneDay, empty };

// Opens the kept store as the process's object database and box store
// (closing the other), building it first when it is missing.
QString& openMoneyFolder()
{
    static QString folder;
    return folder;
}

void useMoneyStore(MoneyStore which)
{
    static MoneyStore open = MoneyStore::none;
    if (open == which)
        return;
    if (open != MoneyStore::none) {
        IsarDatabase::instance().close();
        BoxStore::reset();
    }
    if (which == MoneyStore::empty) {
        const QString folder = bench::keptDataFolder(QStringLiteral("money_empty"));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        IsarDatabase::instance().open(folder, IsarDatabase::collectionSchemas());
        BoxStore::init(folder + QStringLiteral("/boxes"));
        if (!hasGlobalContainer())
            createGlobalContainer();
        globalContainer().invalidate(ingredientsProvider);
        open = which;
        openMoneyFolder() = folder;
        return;
    }
    const bool three = which == MoneyStore::threeYears;
    const QString folder = bench::keptDataFolder(three ? QStringLiteral("money_three_years") : QStringLiteral("money_one_day"));
    // (The store of one day holds its orders and money since its second form.)
    const QString marker = folder + (three ? QStringLiteral("/complete") : QStringLiteral("/complete-2"));
    const bool ready = QFile::exists(marker);
    if (!ready) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }
    Isar& isar = IsarDatabase::instance().open(folder, IsarDatabase::collectionSchemas());
    BoxStore::init(folder + QStringLiteral("/boxes"));
    if (!hasGlobalContainer())
        createGlobalContainer();
    globalContainer().invalidate(ingredientsProvider);
    open = which;
    openMoneyFolder() = folder;
    if (ready)
        return;
    std::fprintf(stderr, "building %s into %s ...\n", three ? "three years" : "one day", qPrintable(folder));
    QElapsedTimer timer;
    timer.start();
    storeMoneyIngredients();
    if (three) {
        const QList<ProductIsar> products = moneyProducts();
        for (int d = 0; d < kMoneyDays; ++d)
            storeMoneyDay(isar, d, products);
    } else {
        storeMoneyDay(isar, kMoneyDays - 1, moneyProducts());
    }
    QFile f(marker);
    f.open(QIODevice::WriteOnly);
    std::fprintf(stderr, "built in %.1f s\n", double(timer.elapsed()) / 1000);
}

// How far the process's peak memory rises over what it holds now.
class PeakMemory {
public:
    PeakMemory()
    {
        // "5" starts the peak afresh from what is held now.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        _start = statusKib("VmRSS:");
    }
    double riseMib() const { return double(statusKib("VmHWM:") - _start) / 1024.0; }

private:
    static qint64 statusKib(const char* key)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
        return 0;
    }
    qint64 _start = 0;
};

void reportPeak(benchmark::State& state, double mib)
{
    benchmark::Counter& peak = state.counters["peak_mib"];
    peak = std::max(double(peak), mib);
}

// A ledger shown as the administrator's page is, loaded on today.
TransactionsPage* showLedger()
{
    auto* page = new TransactionsPage;
    page->resize(1440, 1024);
    page->show();
    return page;
}

bool ledgerShowsItsFirstPage(TransactionsPage* page)
{
    return !page->isLoading() && page->pageRows().size() == TransactionsPage::pageSize;
}

// Draws what the last step put on the screen, at once.
void letItDraw(QWidget* shown)
{
    QCoreApplication::sendPostedEvents();
    shown->repaint();
}

// The first ledger of the process pays for its fonts and styles: shown
// once, untimed.
void warmLedger()
{
    static bool warm = false;
    if (warm)
        return;
    warm = true;
    TransactionsPage* page = showLedger();
    bench::spinUntil([&] { return !page->isLoading(); });
    if (page->isLoading())
        qFatal("the ledger never loaded");
    letItDraw(page);
    delete page;
}

void BM_MoneyPageYear_Till(benchmark::State& state)
{
    useMoneyStore(MoneyStore::threeYears);
    warmLedger();
    for (auto _ : state) {
        state.PauseTiming();
        TransactionsPage* page = showLedger();
        bench::spinUntil([&] { return !page->isLoading(); });
        letItDraw(page);
        PeakMemory memory;
        state.ResumeTiming();
        const qint64 gap = bench::guiGap([&] { page->chooseRange(QDate(2027, 1, 1), QDate(2027, 12, 31)); },
                                         [&] { return ledgerShowsItsFirstPage(page); });
        letItDraw(page);
        state.PauseTiming();
        if (!ledgerShowsItsFirstPage(page)) {
            state.SkipWithError("the year's first page did not show");
            delete page;
            return;
        }
        bench::reportGuiGap(state, gap);
        reportPeak(state, memory.riseMib());
        state.counters["rows"] = double(page->narrowedCount());
        state.counters["income"] = page->figures().income;
        delete page;
        bench::spinUntil([] { return false; }, 50);
        state.ResumeTiming();
    }
}

// The ledger opened on today, on the open store, until its first 30 rows
// are drawn.
void ledgerToday(benchmark::State& state)
{
    warmLedger();
    for (auto _ : state) {
        PeakMemory memory;
        TransactionsPage* page = nullptr;
        const qint64 gap = bench::guiGap([&] { page = showLedger(); }, [&] { return ledgerShowsItsFirstPage(page); });
        letItDraw(page);
        state.PauseTiming();
        if (!ledgerShowsItsFirstPage(page)) {
            state.SkipWithError("today's first page did not show");
            delete page;
            return;
        }
        bench::reportGuiGap(state, gap);
        reportPeak(state, memory.riseMib());
        state.counters["rows"] = double(page->narrowedCount());
        state.counters["income"] = page->figures().income;
        delete page;
        bench::spinUntil([] { return false; }, 50);
        state.ResumeTiming();
    }
}

void BM_MoneyPageToday_Till(benchmark::State& state)
{
    useMoneyStore(MoneyStore::threeYears);
    ledgerToday(state);
}

// For reference: the same screen on a store of that day alone (what the
// screen itself costs, whatever the history).
void BM_MoneyPageToday_OneDayStore(benchmark::State& state)
{
    useMoneyStore(MoneyStore::oneDay);
    ledgerToday(state);
}

// Bare SQLite over the ledger's rows of [from, to): read newest first
// through the date index, summed as the page sums them, and the first 30
// rows read whole.
void bareLedgerPage(benchmark::State& state, const QString& from, const QString& to)
{
    Isar& isar = IsarDatabase::instance().isar();
    auto collection = isar.collection<TransactionIsar>();
    const IsarOffsets own = collection.base().offsets();
    const IsarOffsetTable& layout = isar.offsetTable();
    const IsarSchemaBase& schema = TransactionIsar::schema();
    const int valueAt = own[size_t(schema.propertyId(QStringLiteral("value")))];
    const int categoryAt = own[size_t(schema.propertyId(QStringLiteral("category")))];
    const int paymentAt = own[size_t(schema.propertyId(QStringLiteral("paymentType")))];
    const QByteArray path = isar.path().toUtf8();
    const QByteArray lower = from.toUtf8();
    const QByteArray upper = to.toUtf8();
    for (auto _ : state) {
        PeakMemory memory;
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT id, data FROM c_TransactionIsar WHERE x_createdDate >= ?1 AND x_createdDate < ?2 "
                               "ORDER BY x_createdDate DESC, id DESC",
                               -1, &stmt, nullptr)
            != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_close(db);
            return;
        }
        sqlite3_bind_text(stmt, 1, lower.constData(), int(lower.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, upper.constData(), int(upper.size()), SQLITE_TRANSIENT);
        double income = 0;
        double expense = 0;
        QHash<QString, double> categories;
        QHash<QString, double> payments;
        qint64 rows = 0;
        QList<TransactionIsar> page;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const IsarObjectReader r(static_cast<const quint8*>(sqlite3_column_blob(stmt, 1)), sqlite3_column_bytes(stmt, 1));
            const double value = r.readDouble(valueAt);
            (value >= 0 ? income : expense) += std::fabs(value);
            categories[r.readStringOrNull(categoryAt).value_or(QStringLiteral("-"))] += value;
            payments[r.readStringOrNull(paymentAt).value_or(QString())] += value;
            if (rows++ < TransactionsPage::pageSize)
                page.append(TransactionIsar::schema().deserialize(sqlite3_column_int64(stmt, 0), r, own, layout));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        reportPeak(state, memory.riseMib());
        state.counters["rows"] = double(rows);
        state.counters["income"] = income;
        benchmark::DoNotOptimize(page);
    }
}

void BM_MoneyPageYear_Baseline(benchmark::State& state)
{
    useMoneyStore(MoneyStore::threeYears);
    bareLedgerPage(state, DateTime::local(2027, 1, 1).toIso8601(), DateTime::local(2028, 1, 1).toIso8601());
}

void BM_MoneyPageToday_Baseline(benchmark::State& state)
{
    useMoneyStore(MoneyStore::threeYears);
    bareLedgerPage(state, kMoneyLastDay.toIso8601(), kMoneyLastDay.startOfNextDay().toIso8601());
}

// Today's ingredients report on the open store until its cards show.
void ingredientsToday(benchmark::State& state)
{
    for (auto _ : state) {
        globalContainer().invalidate(ingredientsProvider);
        MonitoringIngredientsPage* page = nullptr;
        const qint64 gap = bench::guiGap(
            [&] {
                page = new MonitoringIngredientsPage;
                page->resize(1440, 1024);
                page->show();
            },
            [&] { return page->status() == 1 && page->service()->loaded(); });
        letItDraw(page);
        state.PauseTiming();
        if (page->status() != 1) {
            state.SkipWithError("the report's cards did not show");
            delete page;
            return;
        }
        bench::reportGuiGap(state, gap);
        double used = 0;
        for (const IngredientCard& card : page->model()->records())
            used += card.usage.amount;
        state.counters["cards"] = double(page->model()->rowCount());
        state.counters["usage"] = used;
        delete page;
        bench::spinUntil([] { return false; }, 50);
        state.ResumeTiming();
    }
}

void BM_IngredientsToday_Till(benchmark::State& state)
{
    useMoneyStore(MoneyStore::threeYears);
    ingredientsToday(state);
}

void BM_IngredientsToday_Baseline(benchmark::State& state)
{
    useMoneyStore(MoneyStore::oneDay);
    ingredientsToday(state);
}

TransactionFilter moneyYearFilter()
{
    TransactionFilter filter;
    filter.rangeStart = DateTime::local(2027, 1, 1);
    filter.rangeEnd = DateTime::local(2027, 12, 31);
    return filter;
}

void BM_MoneyWorkbookYear_Till(benchmark::State& state)
{
    useMoneyStore(MoneyStore::threeYears);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("ledger.xlsx"));
    for (auto _ : state) {
        PeakMemory memory;
        bool done = false;
        QString failure;
        const qint64 gap = bench::guiGap(
            [&] {
                Async::unawaited(
                    [](bool* done, QString* failure, QString path) -> QCoro::Task<> {
                        try {
                            co_await TransactionsDatabase().writeLedgerWorkbook(moneyYearFilter(), path);
                        } catch (const std::exception& e) {
                            *failure = QString::fromUtf8(e.what());
                        }
                        *done = true;
                    }(&done, &failure, path),
                    QStringLiteral("bench"));
            },
            [&] { return done; });
        state.PauseTiming();
        if (!failure.isEmpty()) {
            state.SkipWithError(failure.toUtf8().constData());
            return;
        }
        bench::reportGuiGap(state, gap);
        reportPeak(state, memory.riseMib());
        state.counters["bytes"] = double(QFileInfo(path).size());
        state.ResumeTiming();
    }
}

void BM_MoneyWorkbookYear_Baseline(benchmark::State& state)
{
    useMoneyStore(MoneyStore::threeYears);
    // The year's rows, made beforehand (untimed) as the workbook holds them.
    struct Row {
        QByteArray date, paymentType, category, note, employee;
        double value = 0;
    };
    QList<Row> rows;
    for (const Transaction& t : TransactionsDatabase().query(moneyYearFilter())) {
        const QVariantList cells = TransactionsExcel::rowOf(t);
        rows.append({cells[0].toString().toUtf8(), cells[2].toString().toUtf8(), cells[3].toString().toUtf8(),
                     cells[4].toString().toUtf8(), cells[5].toString().toUtf8(), cells[1].toDouble()});
    }
    QTemporaryDir out;
    const QByteArray path = QFile::encodeName(out.filePath(QStringLiteral("bare.xlsx")));
    const QByteArray tmp = QFile::encodeName(out.path());
    for (auto _ : state) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = const_cast<char*>(tmp.constData());
        lxw_workbook* book = workbook_new_opt(path.constData(), &options);
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Sheet1");
        const char* header[] = {"Sana", "Summa", "To'lov turi", "Kategoriya", "Izoh", "Xodim"};
        for (int c = 0; c < 6; ++c)
            worksheet_write_string(sheet, 0, lxw_col_t(c), header[c], nullptr);
        lxw_row_t r = 1;
        for (const Row& row : rows) {
            worksheet_write_string(sheet, r, 0, row.date.constData(), nullptr);
            worksheet_write_number(sheet, r, 1, row.value, nullptr);
            worksheet_write_string(sheet, r, 2, row.paymentType.constData(), nullptr);
            worksheet_write_string(sheet, r, 3, row.category.constData(), nullptr);
            if (!row.note.isEmpty())
                worksheet_write_string(sheet, r, 4, row.note.constData(), nullptr);
            worksheet_write_string(sheet, r, 5, row.employee.constData(), nullptr);
            ++r;
        }
        workbook_close(book);
        state.counters["bytes"] = double(QFileInfo(QFile::decodeName(path)).size());
    }
}

constexpr int kMoneyPurchasesADay = 4;

// Four purchases a day of the three years, of five ingredient lines each,
// in the box "shopping" (once: the box keeps them).
void storeMoneyPurchases()
{
    std::shared_ptr<KeyValueBox> box;
    bench::run([](std::shared_ptr<KeyValueBox>* out) -> QCoro::Task<> {
        *out = co_await BoxStore::instance().open(QStringLiteral("shopping"));
    }(&box));
    if (box->length() > 0)
        return;
    std::fprintf(stderr, "storing the purchases of three years ...\n");
    for (int d = 0; d < kMoneyDays; ++d) {
        QList<std::pair<BoxKey, Json>> day;
        for (int p = 0; p < kMoneyPurchasesADay; ++p) {
            Shopping s;
            s.id = QStringLiteral("purchase-%1-%2").arg(d).arg(p);
            s.createdDate = kMoneyFirstDay.addDays(d).addMicroseconds(qint64(9 + p * 3) * 3600 * 1'000'000LL);
            s.updatedDate = s.createdDate;
            s.supplierName = QStringLiteral("Supplier %1").arg(p);
            double total = 0;
            for (int l = 0; l < 5; ++l) {
                RecipeItem line;
                line.ingredient.id = moneyIngredientId((d * 13 + p * 5 + l) % kMoneyIngredients);
                line.ingredient.name = QStringLiteral("Ingredient number %1").arg((d * 13 + p * 5 + l) % kMoneyIngredients);
                line.ingredient.measure = QStringLiteral("kg");
                line.ingredient.unitPrice = 1000 + l;
                line.amount = 2 + l;
                total += line.amount * *line.ingredient.unitPrice;
                s.items.append(line);
            }
            s.totalPrice = total;
            day.append({s.id, s.toMap()});
        }
        bench::run(box->putAllJson(day));
    }
}

// The dashboard as the main page shows it.
MonitoringPage* showDashboard()
{
    auto* page = new MonitoringPage;
    page->resize(1440, 1024);
    page->show();
    return page;
}

bool dashboardShown(MonitoringPage* page, qint64 purchases)
{
    // A cell read anew keeps its last value while it computes: only a
    // settled one is what this open read.
    ProviderContainer& c = globalContainer();
    const auto settled = [](const auto& value) { return value.hasValue() && !value.isLoading(); };
    return settled(c.read(shoppingCountProvider)) && page->card(8)->count() == purchases
           && settled(c.read(todayOrderStatsProvider)) && settled(c.read(orderLengthProvider))
           && settled(c.read(weeklySalesProvider)) && page->findChild<MonitoringChartScreen*>()->status() == 1;
}

// The dashboard opened on the open store, each time anew (its cells read
// again), until it shows its figures.
void dashboard(benchmark::State& state, qint64 purchases)
{
    for (auto _ : state) {
        state.PauseTiming();
        globalContainer().invalidate(shoppingCountProvider);
        globalContainer().invalidate(todayOrderStatsProvider);
        globalContainer().invalidate(orderLengthProvider);
        globalContainer().invalidate(weeklySalesProvider);
        PeakMemory memory;
        state.ResumeTiming();
        MonitoringPage* page = nullptr;
        const qint64 gap =
            bench::guiGap([&] { page = showDashboard(); }, [&] { return dashboardShown(page, purchases); });
        letItDraw(page);
        state.PauseTiming();
        if (!dashboardShown(page, purchases)) {
            state.SkipWithError("the dashboard did not show its figures");
            delete page;
            return;
        }
        bench::reportGuiGap(state, gap);
        reportPeak(state, memory.riseMib());
        state.counters["purchases"] = double(page->card(8)->count());
        delete page;
        bench::spinUntil([] { return false; }, 50);
        state.ResumeTiming();
    }
}

// Every file of `folder` written out and dropped from the page cache.
void dropFromPageCache(const QString& folder)
{
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QByteArray path = QFile::encodeName(files.next());
        const int fd = ::open(path.constData(), O_RDONLY);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The open store opened anew, its pages dropped from the page cache when
// `cold`, and every cell of the dashboard unread.
void reopenMoneyStore(bool cold)
{
    const QString folder = openMoneyFolder();
    IsarDatabase::instance().close();
    BoxStore::reset();
    if (cold)
        dropFromPageCache(folder);
    IsarDatabase::instance().open(folder, IsarDatabase::collectionSchemas());
    BoxStore::init(folder + QStringLiteral("/boxes"));
    if (cold)
        dropFromPageCache(folder); // what the open itself read
    ProviderContainer& c = globalContainer();
    c.invalidate(ingredientsProvider);
    c.invalidate(employeeProvider);
    c.invalidate(productsProvider);
    c.invalidate(placesProvider);
    c.invalidate(shoppingCountProvider);
    c.invalidate(todayOrderStatsProvider);
    c.invalidate(orderLengthProvider);
    c.invalidate(weeklySalesProvider);
}

// The dashboard opened as the first time in a process, until it shows its
// figures.
void dashboardFirstOpen(benchmark::State& state, qint64 purchases, bool cold)
{
    for (auto _ : state) {
        state.PauseTiming();
        reopenMoneyStore(cold);
        PeakMemory memory;
        state.ResumeTiming();
        MonitoringPage* page = nullptr;
        const qint64 gap =
            bench::guiGap([&] { page = showDashboard(); }, [&] { return dashboardShown(page, purchases); });
        letItDraw(page);
        state.PauseTiming();
        if (!dashboardShown(page, purchases)) {
            state.SkipWithError("the dashboard did not show its figures");
            delete page;
            return;
        }
        bench::reportGuiGap(state, gap);
        reportPeak(state, memory.riseMib());
        state.counters["orders"] = double(globalContainer().read(orderLengthProvider).valueOr(0));
        delete page;
        bench::spinUntil([] { return false; }, 50);
        state.ResumeTiming();
    }
}

void BM_DashboardFirstOpen_Till(benchmark::State& state)
{
    useMoneyStore(MoneyStore::threeYears);
    storeMoneyPurchases();
    dashboardFirstOpen(state, qint64(kMoneyDays) * kMoneyPurchasesADay, false);
}

void BM_DashboardFirstOpen_Baseline(benchmark::State& state)
{
    useMoneyStore(MoneyStore::empty);
    dashboardFirstOpen(state, 0, false);
}

void BM_DashboardFirstOpenCold_Till(benchmark::State& state)
{
    useMoneyStore(MoneyStore::threeYears);
    storeMoneyPurchases();
    dashboardFirstOpen(state, qint64(kMoneyDays) * kMoneyPurchasesADay, true);
}

void BM_DashboardFirstOpenCold_Baseline(benchmark::State& state)
{
    useMoneyStore(MoneyStore::empty);
    dashboardFirstOpen(state, 0, true);
}

void BM_Dashboard_Till(benchmark::State& state)
{
    useMoneyStore(MoneyStore::threeYears);
    storeMoneyPurchases();
    dashboard(state, qint64(kMoneyDays) * kMoneyPurchasesADay);
}

void BM_Dashboard_Baseline(benchmark::State& state)
{
    useMoneyStore(MoneyStore::empty);
    dashboard(state, 0);
}

// A window with the PIN page of an administrator whose PIN is 2580, the
// settings cell reading the stores.
struct PinWindow {
    AppNavigator* navigator = nullptr;
    ProviderAppState* appState = nullptr;
    AppModel model;

    PinWindow()
    {
        model.pincode = QStringLiteral("2580");
        bench::run(AppStateDatabase().updateApp(model));
        model = [] {
            AppModel stored;
            bench::run([](AppModel* out) -> QCoro::Task<> { *out = co_await AppStateDatabase().getApp(); }(&stored));
            return stored;
        }();
        globalContainer().invalidate(appStateProvider);
        appState = new ProviderAppState(globalContainer());
        AppStateSource::setCurrent(appState);
        navigator = new AppNavigator;
        AppNavigator::setRoot(navigator);
        navigator->resize(1440, 1024);
        navigator->show();
        bench::spinUntil([&] { return AppStateSource::current()->snapshot().model != nullptr; }, 5000);
    }
    ~PinWindow()
    {
        delete navigator;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppStateSource::setCurrent(nullptr);
        delete appState;
    }
    LoginPageHarom* openPinPage()
    {
        auto* page = new LoginPageHarom(model, AppColors(model.isDark), true);
        AppRouter::open(navigator, page);
        bench::spinUntil([] { return false; }, 200);
        return page;
    }
    static void type(QWidget* page, const QString& digits)
    {
        for (QChar d : digits) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + d.digitValue(), Qt::NoModifier, QString(d));
            QCoreApplication::sendEvent(page, &press);
        }
    }
    bool shows(const QString& route) const { return navigator->top() && navigator->top()->name() == route; }
    // The main page with its first page (the orders) loaded and made.
    bool showsMainPage() const
    {
        if (!shows(QStringLiteral("MainPage")))
            return false;
        const OrdersPage* orders = navigator->top()->content()->findChild<OrdersPage*>();
        return orders && !orders->isLoading();
    }
};

// Whether a widget of this object name has been painted since the last
// reset: the page is on screen, not only made.
struct PaintedSince : QObject {
    explicit PaintedSince(QString name) : name(std::move(name)) { qApp->installEventFilter(this); }
    ~PaintedSince() override { qApp->removeEventFilter(this); }
    QString name;
    bool seen = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->objectName() == name)
            seen = true;
        return false;
    }
};

void BM_PinToMainPage_Till(benchmark::State& state)
{
    useMoneyStore(MoneyStore::oneDay);
    PinWindow window;
    PaintedSince painted(QStringLiteral("orderCard"));
    // The first main page of the process pays for its fonts and styles:
    // once, untimed.
    PinWindow::type(window.openPinPage(), QStringLiteral("2580"));
    bench::spinUntil([&] { return window.showsMainPage(); });
    letItDraw(window.navigator);
    for (auto _ : state) {
        state.PauseTiming();
        LoginPageHarom* page = window.openPinPage();
        painted.seen = false;
        state.ResumeTiming();
        const qint64 gap = bench::guiGap([&] { PinWindow::type(page, QStringLiteral("2580")); },
                                         [&] { return window.showsMainPage() && painted.seen; });
        letItDraw(window.navigator);
        state.PauseTiming();
        if (!window.showsMainPage()) {
            state.SkipWithError("the main page did not open");
            return;
        }
        bench::reportGuiGap(state, gap);
        state.ResumeTiming();
    }
}

// The window's own part: a route from the PIN page to an empty page.
void BM_PinToMainPage_Baseline(benchmark::State& state)
{
    useMoneyStore(MoneyStore::oneDay);
    PinWindow window;
    PaintedSince painted(QStringLiteral("emptyPage"));
    for (auto _ : state) {
        state.PauseTiming();
        window.openPinPage();
        painted.seen = false;
        state.ResumeTiming();
        const qint64 gap = bench::guiGap(
            [&] {
                Route::Options route;
                route.name = QStringLiteral("Empty");
                auto* empty = new QWidget;
                empty->setObjectName(QStringLiteral("emptyPage"));
                window.navigator->replaceAll(empty, route);
            },
            [&] { return window.shows(QStringLiteral("Empty")) && painted.seen; });
        letItDraw(window.navigator);
        bench::reportGuiGap(state, gap);
    }
}

} // namespace

BENCHMARK(BM_PinToMainPage_Till)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PinToMainPage_Baseline)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Dashboard_Baseline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Dashboard_Till)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DashboardFirstOpen_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DashboardFirstOpen_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DashboardFirstOpenCold_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DashboardFirstOpenCold_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MoneyPageYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MoneyPageYear_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MoneyPageToday_Till)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MoneyPageToday_Baseline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MoneyPageToday_OneDayStore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MoneyWorkbookYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MoneyWorkbookYear_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IngredientsToday_Till)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IngredientsToday_Baseline)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    // The clock stands at the last day's evening and runs on from there.
    const qint64 start = DateTime::local(2027, 12, 31, 20, 0).microsecondsSinceEpoch();
    const auto since = std::chrono::steady_clock::now();
    Clock::setNowSource([start, since] {
        return start
               + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count();
    });
    return bench::runScreenBenchmarks(argc, argv);
}
