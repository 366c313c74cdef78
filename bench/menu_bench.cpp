// The menu page on a large catalogue: opening the product menu on 20,000
// products in 40 categories (the category chips with their counts, the
// tiles' model filled and the grid's first screen painted),
// and one tile tap until the order panel has repainted with the new line
// while the draft holds 200 lines of the place. Baselines: a bare QListView
// doing the same (a model reset of 20,000 rows painted; one row appended to
// 200 and painted). Every window waits until it is on screen first, each
// grid is laid out once, and the counters show that the rows and the panel's
// line list really were painted.

#include "bench_screens.h"
#include "bench_widgets.h"
#include "ui/config/app_router.h"
#include "ui/screens/order_screens/order_item_card.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/tile_grid_view.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

namespace {

using bench::CountingDelegate;
using bench::PaintCounter;
using bench::spinUntil;
using bench::TextModel;
using bench::waitExposed;

constexpr int kProducts = 20000;
constexpr int kDraftLines = 200;
constexpr int kCategories = 40;

void setUpStores()
{
    bench::openCatalogue(kProducts, 1000000, kCategories);
}

void BM_OpenMenu_Baseline(benchmark::State& state)
{
    QStringList rows;
    for (int i = 0; i < kProducts; ++i)
        rows << QStringLiteral("Product %1").arg(i);
    qint64 painted = 0;
    for (auto _ : state) {
        TextModel model;
        QListView view;
        CountingDelegate delegate;
        view.setItemDelegate(&delegate);
        view.setViewMode(QListView::IconMode);
        view.setUniformItemSizes(true);
        view.setGridSize(QSize(300, 120));
        view.resize(1000, 900);
        view.setModel(&model);
        view.show();
        waitExposed(view);
        model.reset(rows);
        bench::settleLayout(view);
        QCoreApplication::processEvents();
        view.repaint();
        painted += delegate.painted;
    }
    state.counters["rows_painted"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
}

void BM_OpenMenu_Till(benchmark::State& state)
{
    setUpStores();
    Place place;
    place.id = QStringLiteral("bench-open");
    place.name = QStringLiteral("1");
    qint64 painted = 0;
    for (auto _ : state) {
        // Counted from the start: the grid is filled before it is shown, so
        // its first screen is painted as the window comes on screen.
        PaintCounter gridPaints;
        OrderHalfPage menu(place, false);
        menu.grid()->viewport()->installEventFilter(&gridPaints);
        menu.resize(1000, 900);
        menu.show();
        waitExposed(menu);
        spinUntil([&] { return menu.model()->rowCount() == kProducts; });
        bench::settleLayout(*menu.grid());
        QCoreApplication::processEvents();
        menu.repaint();
        painted += gridPaints.paints;
        if (menu.model()->rowCount() != kProducts)
            state.SkipWithError("the menu did not fill");
    }
    state.counters["grid_paints"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
}

void BM_TileTap_Baseline(benchmark::State& state)
{
    TextModel model;
    QStringList rows;
    for (int i = 0; i < kDraftLines; ++i)
        rows << QStringLiteral("Line %1").arg(i);
    model.reset(rows);
    QListView view;
    CountingDelegate delegate;
    view.setItemDelegate(&delegate);
    view.resize(440, 900);
    view.setModel(&model);
    view.show();
    waitExposed(view);
    qint64 painted = 0;
    for (auto _ : state) {
        delegate.painted = 0;
        model.append(QStringLiteral("New line"));
        // Laid out, then painted once.
        view.doItemsLayout();
        view.repaint();
        painted += delegate.painted;
        state.PauseTiming();
        model.reset(rows);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows_painted"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
}

void BM_TileTap_Till(benchmark::State& state)
{
    setUpStores();
    Place place;
    place.id = QStringLiteral("bench-tap");
    place.name = QStringLiteral("2");
    QList<OrderItem> lines;
    for (int i = 0; i < kDraftLines; ++i) {
        OrderItem line;
        line.product = bench::catalogueProduct(kProducts - 1 - i, 1000000);
        line.amount = 1;
        line.placeId = place.id;
        lines << line;
    }
    auto* navigator = new AppNavigator;
    AppNavigator::setRoot(navigator);
    navigator->resize(1440, 1024);
    auto* page = new MenuPage(place);
    AppRouter::open(navigator, page);
    navigator->show();
    waitExposed(*navigator);
    globalContainer().update(placeStatusProvider, [id = place.id](QHash<QString, bool> m) {
        m.insert(id, true);
        return m;
    });
    spinUntil([&] { return page->productMenu() && page->productMenu()->model()->rowCount() == kProducts; });
    auto* panel = navigator->findChild<OrderItemsPage*>();
    spinUntil([&] { return (panel = navigator->findChild<OrderItemsPage*>()) != nullptr; });
    if (!panel) {
        state.SkipWithError("no order panel");
        delete navigator;
        return;
    }
    // The order lines' list must really repaint in each tap.
    PaintCounter linePaints;
    panel->lines()->viewport()->installEventFilter(&linePaints);
    qint64 painted = 0;
    int tile = 0;
    for (auto _ : state) {
        state.PauseTiming();
        OrderTaking::clearPlaceItemsCloser(place.id);
        OrderTaking::addMultiple(lines, nullptr, true);
        spinUntil([&] { return panel->model()->rowCount() == kDraftLines; });
        const int before = panel->model()->rowCount();
        linePaints.paints = 0;
        state.ResumeTiming();
        page->productMenu()->tapTile(tile++ % 1000);
        spinUntil([&] { return panel->model()->rowCount() == before + 1; }, 5000);
        panel->repaint();
        painted += linePaints.paints;
        if (panel->model()->rowCount() != before + 1) {
            state.SkipWithError("the line did not reach the panel");
            break;
        }
    }
    state.counters["line_list_paints"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
    delete navigator;
}

} // namespace

BENCHMARK(BM_OpenMenu_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenMenu_Till)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileTap_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileTap_Till)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return bench::runScreenBenchmarks(argc, argv);
}
