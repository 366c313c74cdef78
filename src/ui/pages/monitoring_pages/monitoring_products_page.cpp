/*
 * Joins the product catalogue with the amounts sold in a period and shows cost and profit for each
 * product sold. The amounts come from load(), which reload() starts after a change of period or of
 * the orders; the catalogue and the recipes come from watched providers. Both paths end in
 * refresh(), which picks the view and rebuilds the rows, so a change of basis needs no new read of
 * the sales. The export and the printed summary don't use these rows: they hand the period to a
 * ProductMonitoringService of their own.
 */
#include "ui/pages/monitoring_pages/monitoring_products_page.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/services/crash_log_service.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/monitoring_pages/sales_report_parts.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"

#include <QHBoxLayout>
#include <QListView>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// One share for each of the seven columns. The numbers are repeated in the column header, and the
// line callback must give its cells in the same order.
const QList<int> kProductColumnShares{3, 2, 2, 2, 2, 2, 2};

// Indexes into _stack, in the order the constructor adds the views. The error view is last, so
// replacing it shifts no other index.
enum ProductReportView { productsLoading, productsList, productsEmpty, productsError };

} // namespace

// Walks the catalogue and looks up the sales by product id, so a sold product that is no longer in
// the catalogue gets no row. With a price of 10000, an amount of 3 and a unit cost of 8000, a row
// yields a sales total of 30000, an expense of 24000 and a profit of 6000.
QList<ProductReportRow> MonitoringProductsPage::rowsOf(const QList<Product>& catalogue,
                                                       const SalesBreakdown::ProductSales& sales,
                                                       MonitoringFilterType basis, const QHash<QString, Recipe>& recipes)
{
    QList<ProductReportRow> rows;
    for (const Product& p : catalogue) {
        const double amount = sales.products.value(p.id).amount;
        // Written as a negation so that a NaN amount is skipped too, along with zero and negative
        // ones.
        if (!(amount > 0))
            continue;
        // Starts from the cost derived from the price, which stays in place on the recipe basis
        // when no recipe is found.
        ProductReportRow row{p, amount, ProductMonitoringService::priceCost(p), false};
        if (basis == MonitoringFilterType::byRecipe) {
            // A recipe carries the id of the product it makes, so the product's id is the key
            // here.
            const auto recipe = recipes.constFind(p.id);
            if (recipe != recipes.cend())
                row.unitCost = ProductMonitoringService::recipeCost(*recipe);
            else
                row.noRecipe = true;
        }
        rows.append(row);
    }
    return rows;
}

MonitoringProductsPage::MonitoringProductsPage(QWidget* parent)
    : QWidget(parent)
    , _colors(AppStateSource::currentColors())
    , _start(DateTime::now().toLocal().startOfDay())
    , _end(DateTime::now().toLocal().startOfNextDay())
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("MonitoringProductsPage"));
    setProperty("routeName", QStringLiteral("MonitoringProductsPage"));
    ListPageParts::paintPageBackground(this, _colors);
    _model = new RecordListModel<ProductReportRow>(
        [](const ProductReportRow& r, int, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return r.product.name;
            if (role == RecordRoles::Key)
                return r.product.id;
            return {};
        },
        {}, this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 16, 0, 0);
    col->setSpacing(12);
    QBoxLayout* head = SalesReportParts::topBar(this, _colors, appText(QStringLiteral("products")));
    // Created as selected to agree with the initial value of _basis; later setBasis keeps the two
    // chips and _basis in step.
    _byPrice = SalesReportParts::chip(_colors, QStringLiteral("byPriceOption"), appText(QStringLiteral("byPrice")), true,
                                      std::nullopt, [this] { setBasis(MonitoringFilterType::byPrice); });
    _byRecipe = SalesReportParts::chip(_colors, QStringLiteral("byRecipeOption"), appText(QStringLiteral("byRecipe")),
                                       false, std::nullopt, [this] { setBasis(MonitoringFilterType::byRecipe); });
    head->addWidget(_byPrice);
    head->addWidget(_byRecipe);
    head->addSpacing(12);
    head->addWidget(SalesReportParts::chip(_colors, QStringLiteral("periodButton"), appText(QStringLiteral("dateRange")),
                                           false, AppIcon::picker, [this] { pickPeriod(); }));
    FilterChip* exportButton = SalesReportParts::chip(_colors, QStringLiteral("exportButton"),
                                                      appText(QStringLiteral("export")), true, AppIcon::upload,
                                                      [this] { exportWorkbook(); });
    exportButton->setOnLongPress([this] { printSummary(); });
    head->addWidget(exportButton);
    col->addLayout(head);

    col->addWidget(SalesReportParts::columnHeader(
        _colors, {{appText(QStringLiteral("productName")), 3},
                  {appText(QStringLiteral("price")), 2},
                  {appText(QStringLiteral("costPrice")), 2},
                  {appText(QStringLiteral("salesAmount")), 2},
                  {appText(QStringLiteral("totalOrderSum")), 2},
                  {appText(QStringLiteral("expense")), 2},
                  {appText(QStringLiteral("profitLabel")), 2}}));

    auto* host = new QWidget;
    _stack = new QStackedLayout(host);
    _stack->addWidget(RefLoadingScreen());
    _list = SalesReportParts::tableList(
        QStringLiteral("productsReportList"), _model, _colors, kProductColumnShares,
        [this](const QModelIndex& index) {
            const ProductReportRow& r = _model->record(index.row());
            // Kept in a local because it supplies both the text and the colour of the last cell:
            // green from 0 upwards, red below.
            const double profit = r.profit();
            const QString measure = SalesReportParts::measureLabel(r.product.measure.value_or(QString()));
            return SalesReportParts::Line{
                {{r.product.name, false, {}, r.noRecipe, Qt::AlignLeft},
                 {DoubleFormatter::priceUZS(r.product.price)},
                 {DoubleFormatter::priceUZS(r.unitCost)},
                 {DoubleFormatter::toMeasure(r.amount) + QLatin1Char(' ') + measure},
                 {DoubleFormatter::priceUZS(r.salesTotal())},
                 {DoubleFormatter::priceUZS(r.expense())},
                 {DoubleFormatter::priceUZS(profit), true, QColor::fromRgb(profit >= 0 ? 0xFF388E3C : 0xFFD32F2F)}},
                index.row() % 2 ? QColor() : _colors.cardColor()};
        });
    // Added in the order of ProductReportView. The plain QWidget holds the error index until
    // refresh() puts a real error screen there. The loading screen, added first, is current until
    // the first refresh.
    _stack->addWidget(_list);
    _stack->addWidget(new AppEmptyWidget);
    _stack->addWidget(new QWidget);
    col->addWidget(host, 1);

    connect(_watcher, &ProviderWatcher::changed, this, &MonitoringProductsPage::refresh);
    // Every order change counts the amounts anew.
    SalesReportParts::followOrderChanges(this, [this] { reload(); });
    reload();
}

// The last day is included: 1 to 3 May becomes the span from 1 May 00:00 up to, but not including,
// 4 May 00:00. The old rows stay in view until the new amounts arrive, as reload() doesn't switch
// to the loading view.
void MonitoringProductsPage::setPeriod(QDate first, QDate last)
{
    _start = DateTime::local(first.year(), first.month(), first.day());
    _end = DateTime::local(last.year(), last.month(), last.day()).startOfNextDay();
    reload();
}

// The amounts sold don't depend on the basis, so rebuilding the rows from the stored _sales is
// enough.
void MonitoringProductsPage::setBasis(MonitoringFilterType basis)
{
    _basis = basis;
    _byPrice->setSelected(basis == MonitoringFilterType::byPrice);
    _byRecipe->setSelected(basis == MonitoringFilterType::byRecipe);
    refresh();
}

// Several order changes in a row each start a read; the raised generation makes the earlier ones
// drop their answers.
void MonitoringProductsPage::reload()
{
    const quint64 generation = ++_generation;
    Async::unawaited(load(generation), QStringLiteral("products report"));
}

QCoro::Task<> MonitoringProductsPage::load(quint64 generation)
{
    // Guards the time after the wait, when the page may already be destroyed.
    QPointer<MonitoringProductsPage> self(this);
    std::optional<SalesBreakdown::ProductSales> sales;
    QString failure;
    try {
        sales = co_await SalesBreakdown::productSales(_start, _end);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || generation != self->_generation)
        co_return; // a newer load has started: its answer wins
    // A failure keeps the previous amounts. _salesLoaded is set all the same, or the page would
    // stay on the loading view after a failed first read.
    if (!failure.isEmpty()) {
        CrashLogService::instance().report(QStringLiteral("products report: load failed"), failure);
        ShowToast::error(this, failure);
        _salesLoaded = true;
    } else {
        _sales = *sales;
        _salesLoaded = true;
    }
    refresh();
}

void MonitoringProductsPage::refresh()
{
    const AsyncValue<QList<Product>> catalogue = _watcher->watch(productsProvider);
    // Stays without a value on the price basis, where the recipes aren't needed and so aren't
    // watched from here.
    AsyncValue<QList<Recipe>> recipes;
    if (_basis == MonitoringFilterType::byRecipe)
        recipes = _watcher->watch(recipesProvider);
    // Tested before the loading check, so a catalogue error shows at once even while the sales are
    // still being read.
    if (catalogue.hasError()) {
        // The error text can differ each time, so the screen is built anew at the same index.
        // removeWidget only takes the old one out of the layout and doesn't delete it, hence
        // deleteLater.
        QWidget* old = _stack->widget(productsError);
        _stack->removeWidget(old);
        old->deleteLater();
        _stack->insertWidget(productsError, RefErrorScreen(_colors, catalogue.errorText()));
        _stack->setCurrentIndex(productsError);
        Q_EMIT rowsShown();
        return;
    }
    // Rows need both sources, and whichever arrives last gets past this point. rowsShown isn't
    // emitted while waiting.
    if (!catalogue.hasValue() || !_salesLoaded) {
        _stack->setCurrentIndex(productsLoading);
        return;
    }
    // The empty view stands for an empty catalogue; a catalogue with nothing sold in the period
    // shows the list without rows.
    if (catalogue.valueOr({}).isEmpty()) {
        _model->setRecords({});
        _stack->setCurrentIndex(productsEmpty);
        Q_EMIT rowsShown();
        return;
    }
    // Without its recipes at hand (loading or failed) a row falls back to the
    // markup and is marked.
    QHash<QString, Recipe> byId;
    // Should two recipes share an id, the later one replaces the earlier.
    for (const Recipe& r : recipes.valueOr({}))
        byId.insert(r.id, r);
    _model->setRecords(rowsOf(catalogue.valueOr({}), _sales, _basis, byId));
    _stack->setCurrentIndex(productsList);
    Q_EMIT rowsShown();
}

void MonitoringProductsPage::pickPeriod()
{
    QPointer<MonitoringProductsPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringProductsPage> self) -> QCoro::Task<> {
            const auto days = co_await SalesReportParts::pickDays(self);
            if (self && days)
                self->setPeriod(days->first, days->second);
        }(self),
        QStringLiteral("products report period"));
}

// The period and the basis are copied when the export starts, so changing them while the dialog is
// open doesn't affect the file. The page is checked after the workbook is ready because the dialog
// is opened on it; once a path is chosen, the save goes ahead without the page and just the error
// toast needs it.
void MonitoringProductsPage::exportWorkbook()
{
    QPointer<MonitoringProductsPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringProductsPage> self, ProductMonitoringService service, bool byRecipe) -> QCoro::Task<> {
            const till::Workbook book = co_await service.workbook(byRecipe);
            if (!self)
                co_return;
            std::optional<QString> path = co_await SaveFileDialog::ask(self, ProductMonitoringService::fileName());
            if (!path)
                co_return;
            if (!path->endsWith(QStringLiteral(".xlsx")))
                *path += QStringLiteral(".xlsx");
            QString error;
            if (!book.save(*path, &error) && self)
                ShowToast::error(self, error);
        }(self, ProductMonitoringService(_start, _end), _basis == MonitoringFilterType::byRecipe),
        QStringLiteral("products report export"));
}

// Takes no pointer to the page, so printing goes on if the page closes. The service is a by-value
// parameter and thus lives in the coroutine's frame until printToCheck() has finished.
void MonitoringProductsPage::printSummary()
{
    Async::unawaited(
        [](ProductMonitoringService service) -> QCoro::Task<> { co_await service.printToCheck(); }(
            ProductMonitoringService(_start, _end)),
        QStringLiteral("products report printout"));
}
