// The products page on a large catalogue: opening it over 20,000 products
// (the grid's model filled and its first screen painted), and filtering it
// by one keystroke in the search field until the grid has repainted.
// Baselines: a bare QListView of the same rows doing the same (a model reset
// of 20,000 rows painted; the rows whose text contains the key reset and
// painted). Each window waits until it is on screen first; the counters
// show that the rows really were painted.

#include "core/database/box/box_store.h"
#include "core/database/isar_database.h"
#include "core/database/product_database.h"
#include "providers/catalogue_providers.h"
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

QTemporaryDir* g_folder = nullptr;

template <typename F>
void spinFor(F done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QString productName(int i)
{
    return QStringLiteral("Product %1").arg(i);
}

void fillStores()
{
    if (g_folder)
        return;
    g_folder = new QTemporaryDir;
    BoxStore::init(g_folder->filePath(QStringLiteral("database")));
    IsarDatabase::instance().open(g_folder->path(), IsarDatabase::collectionSchemas());
    createGlobalContainer();
    QList<Product> products;
    for (int i = 0; i < kCatalogue; ++i) {
        Product p;
        p.id = QStringLiteral("p%1").arg(i);
        p.name = productName(i);
        p.price = 1000 + i;
        p.amount = 100;
        p.index = i;
        products << p;
    }
    bool done = false;
    auto write = [&]() -> QCoro::Task<> {
        co_await ProductDatabase().updateIndexes(products);
        done = true;
    };
    auto task = write();
    spinFor([&] { return done; });
    spinFor([&] { return globalContainer().read(productsProvider).hasValue(); });
}

class NameModel : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(rows.at(index.row())) : QVariant();
    }
    void reset(QStringList next)
    {
        beginResetModel();
        rows = std::move(next);
        endResetModel();
    }
    QStringList rows;
};

class PaintedRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++painted;
        QStyledItemDelegate::paint(painter, option, index);
    }
    mutable qint64 painted = 0;
};

class ViewportPaints : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    qint64 paints = 0;
};

void onScreen(QWidget& widget)
{
    spinFor([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); }, 5000);
}

QStringList allNames()
{
    QStringList rows;
    for (int i = 0; i < kCatalogue; ++i)
        rows << productName(i);
    return rows;
}

void BM_OpenProductsPage_Baseline(benchmark::State& state)
{
    const QStringList rows = allNames();
    qint64 painted = 0;
    for (auto _ : state) {
        NameModel model;
        QListView view;
        PaintedRows delegate;
        view.setItemDelegate(&delegate);
        view.setViewMode(QListView::IconMode);
        view.setUniformItemSizes(true);
        view.setGridSize(QSize(300, 250));
        view.resize(1200, 900);
        view.setModel(&model);
        view.show();
        onScreen(view);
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
        onScreen(page);
        spinFor([&] { return page.grid() && page.model()->rowCount() == kCatalogue; });
        ViewportPaints paints;
        page.grid()->viewport()->installEventFilter(&paints);
        page.grid()->doItemsLayout();
        QCoreApplication::processEvents();
        page.repaint();
        painted += paints.paints;
        if (page.model()->rowCount() != kCatalogue)
            state.SkipWithError("the products page did not fill");
    }
    state.counters["grid_paints"] = benchmark::Counter(double(painted), benchmark::Counter::kAvgIterations);
}

void BM_FilterOneKey_Baseline(benchmark::State& state)
{
    const QStringList rows = allNames();
    NameModel model;
    QListView view;
    PaintedRows delegate;
    view.setItemDelegate(&delegate);
    view.setViewMode(QListView::IconMode);
    view.setUniformItemSizes(true);
    view.setGridSize(QSize(300, 250));
    view.resize(1200, 900);
    view.setModel(&model);
    view.show();
    onScreen(view);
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
    onScreen(page);
    spinFor([&] { return page.grid() && page.model()->rowCount() == kCatalogue; });
    auto* field = page.findChild<AppTextField*>(QStringLiteral("searchField"));
    auto* line = field ? qobject_cast<QLineEdit*>(field->editor()) : nullptr;
    if (!line) {
        state.SkipWithError("no search field");
        return;
    }
    ViewportPaints paints;
    page.grid()->viewport()->installEventFilter(&paints);
    qint64 painted = 0;
    int expected = 0;
    for (int i = 0; i < kCatalogue; ++i)
        expected += productName(i).contains(QLatin1Char('9')) ? 1 : 0;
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StaticAppState appState;
    AppStateSource::setCurrent(&appState);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AppStateSource::setCurrent(nullptr);
    return 0;
}
