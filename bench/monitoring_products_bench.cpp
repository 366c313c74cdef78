// The products, categories and places reports over a year of 1,000,000
// stored orders (year_of_orders.h), each page built offscreen and measured
// from the moment the year is chosen until its rows are shown. A timer on
// the screen's loop ticks every 10 ms; the longest gap between two ticks is
// the counter "max_gui_gap_ms".
//
// Baselines: the same rows over the same file and index with bare SQLite on
// one thread (BareDayScan), each order's lines decoded from the stored bytes
// and summed as the page sums them: per product for the products page, per
// category and product for the categories page. The places page keeps the
// bare read of the rows alone.

#include "bench_screens.h"
#include "year_of_orders.h"

#include "core/database/box/box_store.h"
#include "core/database/product_database.h"
#include "core/isolate/order_file_reader.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/provider.h"
#include "ui/pages/monitoring_pages/monitoring_categories_page.h"
#include "ui/pages/monitoring_pages/monitoring_places_page.h"
#include "ui/pages/monitoring_pages/monitoring_products_page.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/record_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

using bench::spinUntil;

const QDate kFirst(2025, 1, 1);
const QDate kLast(2025, 12, 31);

QCoro::Task<> fillCatalogue(bool* stored)
{
    for (const ProductIsar& p : bench::makeYearProducts())
        co_await ProductDatabase().set(Product::fromIsar(p));
    *stored = true;
}

// The year's orders, and a box store whose catalogue holds the year's
// products.
void openYearWithCatalogue()
{
    bench::openYearOfOrders();
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    static QTemporaryDir boxes;
    BoxStore::init(boxes.filePath(QStringLiteral("database")));
    createGlobalContainer();
    bool stored = false;
    Async::unawaited(fillCatalogue(&stored), QStringLiteral("bench catalogue"));
    spinUntil([&] { return stored; }, 600000);
    globalContainer().invalidate(productsProvider);
}

// Builds a page, chooses the year and waits until `shown`; reports the time
// and the longest gap of the screen's loop.
template <typename Page, typename Make, typename Choose, typename Shown>
void pageYear(benchmark::State& state, Make make, Choose choose, Shown shown)
{
    openYearWithCatalogue();
    for (auto _ : state) {
        Page* page = make();
        page->resize(1440, 1024);
        page->show();
        spinUntil([] { return false; }, 200); // today's (empty) load settles
        QElapsedTimer took;
        took.start();
        bench::GuiGapMeter meter;
        choose(page);
        spinUntil([&] { return shown(page); }, 60000);
        state.SetIterationTime(took.nsecsElapsed() / 1e9);
        bench::reportGuiGap(state, meter.stop());
        state.counters["rows"] = double(page->model()->rowCount());
        delete page;
        spinUntil([] { return false; }, 50);
    }
}

void BM_ProductsYear_Till(benchmark::State& state)
{
    pageYear<MonitoringProductsPage>(
        state, [] { return new MonitoringProductsPage; }, [](auto* p) { p->setPeriod(kFirst, kLast); },
        [](auto* p) { return p->model()->rowCount() > 0; });
}

void BM_CategoriesYear_Till(benchmark::State& state)
{
    pageYear<MonitoringCategoriesPage>(
        state, [] { return new MonitoringCategoriesPage; }, [](auto* p) { p->setRange(kFirst, kLast); },
        [](auto* p) { return p->model()->rowCount() > 0; });
}

void BM_PlacesYear_Till(benchmark::State& state)
{
    pageYear<MonitoringPlacesPage>(
        state, [] { return new MonitoringPlacesPage(AppStateSource::currentColors()); },
        [](auto* p) { p->setRange(kFirst, kLast); }, [](auto* p) { return !p->isLoading() && p->model()->rowCount() > 0; });
}

void BM_YearRows_Baseline(benchmark::State& state)
{
    bench::openYearOfOrders();
    bench::BareDayScan bare;
    for (auto _ : state) {
        const auto [rows, bytes] = bare.scan(DateTime::local(2025, 1, 1), DateTime::local(2025, 12, 31));
        benchmark::DoNotOptimize(bytes);
        state.counters["rows"] = double(rows);
    }
}

// The fields of the stored orders the products and categories pages sum.
struct YearSlots {
    int price, products, lineAmount, lineProduct;
    int productId, productName, productPrice, productMeasure, productCategory;
    int categoryId, categoryName;

    explicit YearSlots(Isar& isar)
    {
        const IsarOffsets& own = isar.collection<OrderIsar>().base().offsets();
        const IsarOffsetTable& table = isar.offsetTable();
        const IsarOffsets& line = table.of(OrderItemIsar::schema());
        const IsarOffsets& product = table.of(ProductIsar::schema());
        const IsarOffsets& category = table.of(CategoryIsar::schema());
        price = scanSlotOf(own, OrderIsar::schema(), "price");
        products = scanSlotOf(own, OrderIsar::schema(), "products");
        lineAmount = scanSlotOf(line, OrderItemIsar::schema(), "amount");
        lineProduct = scanSlotOf(line, OrderItemIsar::schema(), "product");
        productId = scanSlotOf(product, ProductIsar::schema(), "id");
        productName = scanSlotOf(product, ProductIsar::schema(), "name");
        productPrice = scanSlotOf(product, ProductIsar::schema(), "price");
        productMeasure = scanSlotOf(product, ProductIsar::schema(), "measure");
        productCategory = scanSlotOf(product, ProductIsar::schema(), "category");
        categoryId = scanSlotOf(category, CategoryIsar::schema(), "id");
        categoryName = scanSlotOf(category, CategoryIsar::schema(), "name");
    }
};

double numberIn(const IsarObjectReader& r, int slot)
{
    return r.readDoubleOrNull(slot).value_or(0);
}

QByteArray bytesIn(const IsarObjectReader& r, int slot)
{
    const std::optional<IsarObjectReader::Span> b = r.stringBytes(slot);
    return b ? QByteArray(reinterpret_cast<const char*>(b->data), qsizetype(b->size)) : QByteArray();
}

// Every order of the year over the date index with bare SQLite, each
// handed to `visit` as its stored bytes.
template <typename Visit>
void bareYear(bench::BareDayScan& bare, Visit visit)
{
    const QByteArray lower = DateTime::local(2025, 1, 1).startOfDay().toIso8601().toUtf8();
    const QByteArray upper = DateTime::local(2026, 1, 1).startOfDay().toIso8601().toUtf8();
    sqlite3_bind_text(bare.range, 1, lower.constData(), int(lower.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(bare.range, 2, upper.constData(), int(upper.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(bare.range) == SQLITE_ROW)
        visit(IsarObjectReader(static_cast<const quint8*>(sqlite3_column_blob(bare.range, 1)),
                               sqlite3_column_bytes(bare.range, 1)));
    sqlite3_reset(bare.range);
}

// Each line of an order with a product snapshot.
template <typename Visit>
void eachLine(const YearSlots& at, const IsarObjectReader& order, Visit visit)
{
    order.forEachListElement(at.products, [&](qint64, const std::optional<IsarObjectReader::Span>& e) {
        if (!e)
            return true;
        const IsarObjectReader line = order.nested(*e);
        if (const std::optional<IsarObjectReader> product = line.objectAt(at.lineProduct))
            visit(line, *product);
        return true;
    });
}

// The products page's figures without the page: per product id the sum of
// its lines' amounts and the number of orders holding it, and the year's
// order count and total, decoded from the stored bytes of the same rows.
void BM_ProductsYear_Baseline(benchmark::State& state)
{
    Isar& isar = bench::openYearOfOrders();
    const YearSlots at(isar);
    bench::BareDayScan bare;
    for (auto _ : state) {
        struct Sold {
            double amount = 0;
            qint64 count = 0;
            qint64 lastOrder = -1;
        };
        QHash<QByteArray, Sold> sold;
        qint64 orders = 0;
        double total = 0;
        bareYear(bare, [&](const IsarObjectReader& order) {
            const qint64 n = orders++;
            total += numberIn(order, at.price);
            eachLine(at, order, [&](const IsarObjectReader& line, const IsarObjectReader& product) {
                const QByteArray id = bytesIn(product, at.productId);
                if (id.isEmpty())
                    return;
                Sold& s = sold[id];
                s.amount += numberIn(line, at.lineAmount);
                if (s.lastOrder != n) {
                    s.lastOrder = n;
                    ++s.count;
                }
            });
        });
        state.counters["rows"] = double(orders);
        state.counters["products"] = double(sold.size());
    }
}

// The categories page's figures without the page: per category (first met)
// its products (first met) with name, measure and price, and the sum of
// their lines' amounts, decoded from the stored bytes of the same rows.
void BM_CategoriesYear_Baseline(benchmark::State& state)
{
    Isar& isar = bench::openYearOfOrders();
    const YearSlots at(isar);
    bench::BareDayScan bare;
    for (auto _ : state) {
        struct ProductSold {
            QString id, name, measure;
            double price = 0;
            double amount = 0;
        };
        struct CategorySold {
            QString id, name;
            QList<ProductSold> products;
            QHash<QByteArray, qsizetype> index;
        };
        QList<CategorySold> categories;
        QHash<QByteArray, qsizetype> categoryIndex;
        qint64 orders = 0;
        bareYear(bare, [&](const IsarObjectReader& order) {
            ++orders;
            eachLine(at, order, [&](const IsarObjectReader& line, const IsarObjectReader& product) {
                const std::optional<IsarObjectReader> category = product.objectAt(at.productCategory);
                const QByteArray key = category ? bytesIn(*category, at.categoryId) : QByteArrayLiteral("others");
                qsizetype c = categoryIndex.value(key, -1);
                if (c < 0) {
                    c = categories.size();
                    categoryIndex.insert(key, c);
                    categories.append({QString::fromUtf8(key),
                                       category ? category->readStringOrNull(at.categoryName).value_or(QString())
                                                : QStringLiteral("others"),
                                       {},
                                       {}});
                }
                CategorySold& group = categories[c];
                const QByteArray id = bytesIn(product, at.productId);
                qsizetype p = group.index.value(id, -1);
                if (p < 0) {
                    p = group.products.size();
                    group.index.insert(id, p);
                    group.products.append({QString::fromUtf8(id), product.readStringOrNull(at.productName).value_or(QString()),
                                           product.readStringOrNull(at.productMeasure).value_or(QString()),
                                           numberIn(product, at.productPrice), 0});
                }
                group.products[p].amount += numberIn(line, at.lineAmount);
            });
        });
        state.counters["rows"] = double(orders);
        state.counters["categories"] = double(categories.size());
    }
}

} // namespace

BENCHMARK(BM_ProductsYear_Till)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CategoriesYear_Till)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PlacesYear_Till)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// The same bare scan stands as the baseline of each page.
BENCHMARK(BM_ProductsYear_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CategoriesYear_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_YearRows_Baseline)->Name("BM_PlacesYear_Baseline")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    return bench::runScreenBenchmarks(argc, argv);
}
