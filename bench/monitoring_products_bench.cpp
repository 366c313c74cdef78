// The products, categories and places reports over a year of 1,000,000
// stored orders (year_of_orders.h), each page built offscreen and measured
// from the moment the year is chosen until its rows are shown. A timer on
// the screen's loop ticks every 10 ms; the longest gap between two ticks is
// the counter "max_gui_gap_ms".
//
// Baseline: raw SQL over the same file and index reading every row of the
// year with its stored bytes (BareDayScan), the floor of any reading of
// those rows; the figures live inside the stored bytes, so no SQL query can
// sum them without reading the rows.

#include "bench_screens.h"
#include "year_of_orders.h"

#include "core/database/box/box_store.h"
#include "core/database/product_database.h"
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
        state.counters["max_gui_gap_ms"] = double(meter.stop());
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

} // namespace

BENCHMARK(BM_ProductsYear_Till)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CategoriesYear_Till)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PlacesYear_Till)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// The same bare scan stands as the baseline of each page.
BENCHMARK(BM_YearRows_Baseline)->Name("BM_ProductsYear_Baseline")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_YearRows_Baseline)->Name("BM_CategoriesYear_Baseline")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_YearRows_Baseline)->Name("BM_PlacesYear_Baseline")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    return bench::runScreenBenchmarks(argc, argv);
}
