// The products page on a large catalogue: opening it over 20,000 products
// (the grid's model filled and its first screen painted), and filtering it
// by one keystroke in the search field until the grid has repainted.
// Baselines: a bare QListView of the same rows doing the same (a model reset
// of 20,000 rows painted; the rows whose text contains the key reset and
// painted). Each window waits until it is on screen first; the counters
// show that the rows really were painted.

#include "bench_screens.h"
#include "bench_widgets.h"
#include "ui/pages/product_pages/products_page.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/tile_grid_view.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

namespace {

constexpr int kCatalogue = 20000;

void fillStores()
{
    bench::openCatalogue(kCatalogue, 100);
}

QStringList allNames()
{
    QStringList rows;
    for (int i = 0; i < kCatalogue; ++i)
        rows << bench::catalogueName(i);
    return rows;
}

void BM_OpenProductsPage_Baseline(benchmark::State& state)
{
    const QStringList rows = allNames();
    qint64 painted = 0;
    for (auto _ : state) {
        bench::TextModel model;
        QListView view;
        bench::CountingDelegate delegate;
        view.setItemDelegate(&delegate);
        view.setViewMode(QListView::IconMode);
        view.setUniformItemSizes(true);
        view.setGridSize(QSize(300, 250));
        view.resize(1200, 900);
        view.setModel(&model);
        view.show();
        bench::waitExposed(view);
        model.reset(rows);
        view.doItemsLayout();
        QCoreApplication::processEvents();
        view.repaint();
        painted += delegate.painted;
    }
    state.counters["rows_painted"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
}

void BM_OpenProductsPage_Till(benchmark::State& state)
{
    fillStores();
    qint64 painted = 0;
    for (auto _ : state) {
        ProductsPage page;
        page.resize(1200, 900);
        page.show();
        bench::waitExposed(page);
        bench::spinUntil([&] { return page.grid() && page.model()->rowCount() == kCatalogue; });
        bench::PaintCounter paints;
        page.grid()->viewport()->installEventFilter(&paints);
        // The grid was laid out when it was shown full; a layout still
        // pending runs here, as the baseline's does.
        QCoreApplication::processEvents();
        page.repaint();
        // A grid whose tiles were not dirty is not painted again by the
        // page's repaint: its first screen is painted here, once.
        if (paints.paints == 0)
            page.grid()->viewport()->repaint();
        painted += paints.paints;
        if (page.model()->rowCount() != kCatalogue)
            state.SkipWithError("the products page did not fill");
    }
    state.counters["grid_paints"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
}

void BM_FilterOneKey_Baseline(benchmark::State& state)
{
    const QStringList rows = allNames();
    bench::TextModel model;
    QListView view;
    bench::CountingDelegate delegate;
    view.setItemDelegate(&delegate);
    view.setViewMode(QListView::IconMode);
    view.setUniformItemSizes(true);
    view.setGridSize(QSize(300, 250));
    view.resize(1200, 900);
    view.setModel(&model);
    view.show();
    bench::waitExposed(view);
    qint64 painted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        model.reset(rows);
        QCoreApplication::processEvents();
        delegate.painted = 0;
        state.ResumeTiming();
        QStringList kept;
        for (const QString& row : rows) {
            if (row.toLower().contains(QStringLiteral("9")))
                kept << row;
        }
        model.reset(kept);
        view.doItemsLayout();
        view.repaint();
        painted += delegate.painted;
    }
    state.counters["rows_painted"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
}

void BM_FilterOneKey_Till(benchmark::State& state)
{
    fillStores();
    ProductsPage page;
    page.resize(1200, 900);
    page.show();
    bench::waitExposed(page);
    bench::spinUntil([&] { return page.grid() && page.model()->rowCount() == kCatalogue; });
    auto* field = page.findChild<AppTextField*>(QStringLiteral("searchField"));
    auto* line = field ? qobject_cast<QLineEdit*>(field->editor()) : nullptr;
    if (!line) {
        state.SkipWithError("no search field");
        return;
    }
    bench::PaintCounter paints;
    page.grid()->viewport()->installEventFilter(&paints);
    qint64 painted = 0;
    int expected = 0;
    for (int i = 0; i < kCatalogue; ++i)
        expected += bench::catalogueName(i).contains(QLatin1Char('9')) ? 1 : 0;
    for (auto _ : state) {
        state.PauseTiming();
        line->clear();
        page.search()->clear();
        page.onSearchChanges(QString());
        QCoreApplication::processEvents();
        paints.paints = 0;
        state.ResumeTiming();
        QTest::keyClick(line, Qt::Key_9);
        page.grid()->doItemsLayout();
        page.grid()->viewport()->repaint();
        painted += paints.paints;
        if (page.model()->rowCount() != expected) {
            state.SkipWithError("the filter did not apply");
            break;
        }
    }
    state.counters["grid_paints"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_OpenProductsPage_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenProductsPage_Till)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterOneKey_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterOneKey_Till)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return bench::runScreenBenchmarks(argc, argv);
}
