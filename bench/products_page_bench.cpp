// The products page on a large catalogue of 20,000 products:
//  - OpenProductsPage: the page's first open in a process (the product box
//    opened anew, nothing of it read or decoded before) until the grid's
//    model holds every product and its first screen is painted. Baseline: a
//    bare QListView doing the same work: the same box opened anew, its
//    20,000 stored records decoded and their names shown (a model reset of
//    20,000 rows painted).
//  - FilterOneKey: one keystroke ("9") in the search field until the grid
//    has repainted. Baseline: the rows whose text contains the key, reset
//    and painted.
//  - FilterBackSpace: a BackSpace that takes the search from "9" back to
//    nothing, until the whole catalogue is repainted. Baseline: all rows
//    reset and painted.
//  - OrderProductsPageFirstOpen: the administrator's order products page's
//    first open on the same catalogue (Till) against the products page's
//    (Baseline), with the process's memory after each ("rss_mb") and at its
//    peak ("peak_rss_mb"; run one of the pair alone to read its own).
// Each window waits until it is on screen first; the counters show that the
// rows really were painted. "max_gui_gap_ms" is the longest pause of the
// screen's loop (between two ticks of a 10 ms timer) in any iteration.

#include "bench_screens.h"
#include "bench_widgets.h"
#include "core/database/box/key_value_box.h"
#include "ui/pages/order_pages/order_set_page.h"
#include "ui/pages/product_pages/products_page.h"
#include "ui/screens/products_screens/product_card.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/tile_grid_view.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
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

// The product box (and every box) opened anew, as by a new process: the
// products are read and decoded again by the next open of the page.
void reopenBoxes()
{
    const QString folder = BoxStore::instance().folder();
    BoxStore::init(folder);
    globalContainer().invalidate(productsProvider);
    globalContainer().invalidate(categoryProvider);
    globalContainer().invalidate(minimalisticMenuProvider);
}

// A page's first open in a process, once an iteration: the boxes opened
// anew, a `Page` shown at `size` until `rows` counts every product (each
// read and decoded again, the cell done loading), then `paint` lays out and
// paints its first screen; "max_gui_gap_ms" is the longest pause of the loop
// meanwhile. `after` runs outside the timing once the page is painted.
template <typename Page, typename Rows, typename Paint, typename After>
void measureFirstOpens(benchmark::State& state, QSize size, Rows rows, Paint paint, After after, const char* unfilled)
{
    fillStores();
    for (auto _ : state) {
        state.PauseTiming();
        reopenBoxes();
        const qint64 decoded = ProductDatabase::productsDecoded();
        state.ResumeTiming();
        bench::GuiGapMeter meter;
        Page page;
        page.resize(size);
        page.show();
        bench::waitExposed(page);
        // The cell keeps its last list while it reads again: the page has
        // opened once the products read anew are shown.
        bench::spinUntil([&] {
            return rows(page) == kCatalogue && ProductDatabase::productsDecoded() - decoded >= kCatalogue
                   && !globalContainer().read(productsProvider).isLoading();
        });
        paint(page);
        bench::reportGuiGap(state, meter.stop());
        state.PauseTiming();
        after(page);
        state.ResumeTiming();
        if (rows(page) != kCatalogue) {
            state.SkipWithError(unfilled);
            break;
        }
        if (ProductDatabase::productsDecoded() - decoded < kCatalogue) {
            state.SkipWithError("the products were not decoded anew");
            break;
        }
    }
}

void BM_OpenProductsPage_Baseline(benchmark::State& state)
{
    fillStores();
    qint64 painted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reopenBoxes();
        state.ResumeTiming();
        bench::GuiGapMeter meter;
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
        std::shared_ptr<KeyValueBox> box;
        bench::awaitVoid([](std::shared_ptr<KeyValueBox>* out) -> QCoro::Task<> {
            *out = co_await BoxStore::instance().open(ProductDatabase::kBoxName);
        }(&box));
        QStringList rows;
        rows.reserve(box->length());
        for (const KeyValueBox::EncodedValue& value : box->encodedValues())
            rows << QString::fromStdString(KeyValueBox::readJsonValue(value).value("name", std::string()));
        model.reset(rows);
        view.doItemsLayout();
        QCoreApplication::processEvents();
        view.repaint();
        painted += delegate.painted;
        bench::reportGuiGap(state, meter.stop());
        if (rows.size() != kCatalogue) {
            state.SkipWithError("the box did not hold the catalogue");
            break;
        }
    }
    state.counters["rows_painted"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
}

void BM_OpenProductsPage_Till(benchmark::State& state)
{
    qint64 painted = 0;
    measureFirstOpens<ProductsPage>(
        state, QSize(1200, 900), [](ProductsPage& page) { return page.grid() ? page.model()->rowCount() : 0; },
        [&](ProductsPage& page) {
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
        },
        [](ProductsPage&) {}, "the products page did not fill");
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
        bench::GuiGapMeter meter;
        QTest::keyClick(line, Qt::Key_9);
        page.grid()->doItemsLayout();
        page.grid()->viewport()->repaint();
        bench::reportGuiGap(state, meter.stop());
        painted += paints.paints;
        if (page.model()->rowCount() != expected) {
            state.SkipWithError("the filter did not apply");
            break;
        }
    }
    state.counters["grid_paints"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
}

void BM_FilterBackSpace_Baseline(benchmark::State& state)
{
    const QStringList rows = allNames();
    QStringList nines;
    for (const QString& row : rows) {
        if (row.toLower().contains(QStringLiteral("9")))
            nines << row;
    }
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
        model.reset(nines);
        QCoreApplication::processEvents();
        delegate.painted = 0;
        state.ResumeTiming();
        // The empty text matches every row.
        QStringList kept;
        for (const QString& row : rows) {
            if (row.toLower().contains(QString()))
                kept << row;
        }
        model.reset(kept);
        view.doItemsLayout();
        view.repaint();
        painted += delegate.painted;
    }
    state.counters["rows_painted"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
}

void BM_FilterBackSpace_Till(benchmark::State& state)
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
    line->setFocus();
    bench::PaintCounter paints;
    page.grid()->viewport()->installEventFilter(&paints);
    qint64 painted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTest::keyClick(line, Qt::Key_9);
        page.grid()->doItemsLayout();
        QCoreApplication::processEvents();
        paints.paints = 0;
        state.ResumeTiming();
        bench::GuiGapMeter meter;
        QTest::keyClick(line, Qt::Key_Backspace);
        page.grid()->doItemsLayout();
        page.grid()->viewport()->repaint();
        bench::reportGuiGap(state, meter.stop());
        painted += paints.paints;
        if (page.model()->rowCount() != kCatalogue) {
            state.SkipWithError("the BackSpace did not show every product");
            break;
        }
    }
    state.counters["grid_paints"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
}

// The process's memory now and at its peak, in MB (Linux; 0 elsewhere).
std::pair<double, double> residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    double now = 0;
    double peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const auto kb = [&line] { return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble(); };
            if (line.startsWith("VmRSS:"))
                now = kb() / 1024;
            else if (line.startsWith("VmHWM:"))
                peak = kb() / 1024;
        }
    }
    return {now, peak};
}

void reportMemory(benchmark::State& state)
{
    const auto [now, peak] = residentMegabytes();
    state.counters["rss_mb"] = now;
    state.counters["peak_rss_mb"] = peak;
}

// The order products page's first open against the products page's, both
// on the catalogue read anew from a box opened anew: the products page
// (Baseline) until its grid holds and has painted every product, the order
// products page (Till) until its table holds and has painted every product.
void BM_OrderProductsPageFirstOpen_Baseline(benchmark::State& state)
{
    measureFirstOpens<ProductsPage>(
        state, QSize(1440, 1024), [](ProductsPage& page) { return page.grid() ? page.model()->rowCount() : 0; },
        [](ProductsPage& page) {
            QCoreApplication::processEvents();
            page.grid()->viewport()->repaint();
        },
        [&](ProductsPage&) { reportMemory(state); }, "the products page did not fill");
}

void BM_OrderProductsPageFirstOpen_Till(benchmark::State& state)
{
    measureFirstOpens<OrderSetPage>(
        state, QSize(1440, 1024),
        [](OrderSetPage& page) { return page.table() ? page.table()->productModel()->rowCount() : 0; },
        [](OrderSetPage& page) {
            QCoreApplication::processEvents();
            page.table()->viewport()->repaint();
        },
        [&](OrderSetPage&) { reportMemory(state); }, "the order products page did not fill");
}

} // namespace

BENCHMARK(BM_OrderProductsPageFirstOpen_Baseline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OrderProductsPageFirstOpen_Till)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenProductsPage_Baseline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenProductsPage_Till)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FilterOneKey_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterOneKey_Till)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterBackSpace_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterBackSpace_Till)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return bench::runScreenBenchmarks(argc, argv);
}
