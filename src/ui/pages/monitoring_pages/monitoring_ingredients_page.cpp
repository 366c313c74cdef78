/*
 * Lists the ingredients as cards with their usage, price and stock for a chosen period, and offers
 * charts, a workbook and a printed report. Each period gets a service object of its own:
 * setPeriod() creates it and starts load(), and refresh() joins its figures with the watched
 * ingredient list. refresh() runs both when a provider changes and around a load, and shows rows
 * only once both sources are there. Charts, export and print take hold of the current service when
 * they start, so picking another period meanwhile doesn't change what they work on.
 */
#include "ui/pages/monitoring_pages/monitoring_ingredients_page.h"

#include "core/config/app_text.h"
#include "core/database/isar_database.h"
#include "core/database/recipe_database.h"
#include "core/extensions/double_formatter.h"
#include "core/services/crash_log_service.h"
#include "core/utils/async.h"
#include "providers/app_state_provider.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/pages/monitoring_pages/monitoring_month_page.h"
#include "ui/screens/warehouse_charts/ingredient_charts_screen.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/app_state_wrapper.h"

#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// An ingredient without a measure shows the number followed by a bare space.
QString ingredientMeasureText(double value, const Ingredient& ingredient)
{
    return DoubleFormatter::toMeasure(value) + QStringLiteral(" ") + ingredient.measure.value_or(QString());
}

// Paints straight from the records instead of asking the model for roles, so the list must use the
// RecordListModel itself: with a proxy model in between, the unchecked cast in paint() would be
// undefined behaviour.
class IngredientCardDelegate : public QStyledItemDelegate {
public:
    IngredientCardDelegate(const AppColors& colors, QObject* parent) : QStyledItemDelegate(parent), _colors(colors) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The height is tied to paint(): an offset of 8 and two lines of 38 take 84 of the 92.
        // Change them together.
        return QSize(option.rect.width(), 92);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* model = static_cast<const RecordListModel<IngredientCard>*>(index.model());
        const IngredientCard& card = model->record(index.row());
        const Ingredient& i = card.ingredient;
        // A missing price counts as 0, so the total and the stock value become 0 as well.
        const double price = i.unitPrice.value_or(0.0);
        // The view hands the same painter to the next row, so the pen and font set below must not
        // leak out.
        p->save();
        const QRectF box = MonitoringParts::paintRowCard(p, option.rect, _colors.cardColor());
        QPainterPath path;
        path.addRoundedRect(box, 12, 12);
        const QColor stock = MonitoringIngredientsPage::stockColor(i.quantity);
        // The outline is the stock colour at half opacity and marks only a quantity of exactly 0;
        // low stock is shown by the text colour alone.
        if (i.quantity == 0) {
            QColor border = stock;
            border.setAlphaF(0.5);
            p->setPen(QPen(border, 1.5));
            p->drawPath(path);
        }
        const QRectF top(box.left() + 16, box.top() + 8, box.width() - 32, 38);
        const QRectF bottom(box.left() + 16, top.bottom(), box.width() - 32, 38);
        p->drawPixmap(QPointF(top.left(), top.center().y() - 11),
                      appIconPixmap(AppIcon::drink, 22, _colors.textColor(), p->device()->devicePixelRatioF()));
        // The first 30 are kept for the 22 wide icon and a gap; four equal columns share the rest.
        // With a top width of 1000, w is 242.5 and the columns start at 30, 272.5, 515 and 757.5,
        // each 8 narrower than w to keep texts apart.
        const double w = (top.width() - 30) / 4;
        auto col = [&](int c) { return QRectF(top.left() + 30 + c * w, top.top(), w - 8, top.height()); };
        p->setPen(_colors.textColor());
        // Only the name is elided, and elidedText() measures with the painter's font, so the font
        // has to be set before it.
        p->setFont(AppFonts::extraBold(15));
        p->drawText(col(0), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(p->font()).elidedText(i.name, Qt::ElideRight, int(w) - 8));
        p->setFont(AppFonts::regular(14));
        p->drawText(col(1), Qt::AlignLeft | Qt::AlignVCenter,
                    appText(QStringLiteral("usage")) + QStringLiteral(": ") + ingredientMeasureText(card.usage.amount, i));
        p->drawText(col(2), Qt::AlignLeft | Qt::AlignVCenter,
                    appText(QStringLiteral("unitPrice")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(price));
        p->setFont(AppFonts::extraBold(14));
        p->drawText(col(3), Qt::AlignRight | Qt::AlignVCenter,
                    appText(QStringLiteral("total")) + QStringLiteral(": ") +
                        DoubleFormatter::priceUZS(card.usage.amount * price));
        p->setPen(stock);
        p->setFont(AppFonts::medium(14));
        // Shifted by 30 to stand under the name; the stock value below moves by a further w and so
        // stands under the usage column.
        const QRectF stockLine = bottom.adjusted(30, 0, 0, 0);
        p->drawText(stockLine, Qt::AlignLeft | Qt::AlignVCenter,
                    appText(QStringLiteral("stock")) + QStringLiteral(": ") + ingredientMeasureText(i.quantity, i));
        p->drawText(stockLine.adjusted(w, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    DoubleFormatter::priceUZS(i.quantity * price));
        p->restore();
    }

private:
    AppColors _colors;
};

} // namespace

// Zero is tested first because it is also below 5. So 0 is red, 4.9 orange and 5 green.
QColor MonitoringIngredientsPage::stockColor(double quantity)
{
    if (quantity == 0)
        return QColor(Qt::red);
    if (quantity < 5)
        return QColor(0xFF, 0xA5, 0x00);
    return QColor::fromRgba(0xFF0BC266);
}

// Both bounds start at the beginning of today. The service doesn't exist until setPeriod() runs in
// the last line, and refresh() dereferences it, so nothing may call refresh() earlier.
MonitoringIngredientsPage::MonitoringIngredientsPage(QWidget* parent)
    : QWidget(parent)
    , _colors(AppStateSource::currentColors())
    , _from(DateTime::now().startOfDay())
    , _to(DateTime::now().startOfDay())
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("MonitoringIngredientsPage"));
    setProperty("routeName", QStringLiteral("MonitoringIngredientsPage"));
    ListPageParts::paintPageBackground(this, _colors);
    _model = new RecordListModel<IngredientCard>(
        [](const IngredientCard& c, int, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return c.ingredient.name;
            if (role == RecordRoles::Subtitle)
                return DoubleFormatter::toMeasure(c.usage.amount);
            if (role == RecordRoles::Key)
                return c.ingredient.id;
            return {};
        },
        {}, this);

    const MonitoringParts::PageFrame frame = MonitoringParts::pageFrame(this, _colors, QStringLiteral("ingredients"));
    QVBoxLayout* col = frame.column;
    QHBoxLayout* head = frame.header;
    const QColor neutral = MonitoringParts::neutralFill(_colors);
    auto* print = MonitoringParts::button(QStringLiteral("printButton"), appText(QStringLiteral("print")), neutral,
                                          _colors.textColor());
    print->setIcon(appIcon(AppIcon::printer, _colors.textColor()));
    connect(print, &QPushButton::clicked, this, &MonitoringIngredientsPage::printToCheck);
    head->addWidget(print);
    auto* range = MonitoringParts::button(QStringLiteral("rangeButton"), appText(QStringLiteral("dateRange")), neutral,
                                          _colors.textColor());
    range->setIcon(appIcon(AppIcon::picker, _colors.textColor()));
    connect(range, &QPushButton::clicked, this, &MonitoringIngredientsPage::pickRange);
    head->addWidget(range);
    auto* exportButton =
        MonitoringParts::button(QStringLiteral("exportButton"), appText(QStringLiteral("export")), AppColors::primary());
    exportButton->setIcon(appIcon(AppIcon::upload, Qt::white));
    connect(exportButton, &QPushButton::clicked, this, &MonitoringIngredientsPage::saveToExcel);
    head->addWidget(exportButton);

    auto* host = new QWidget;
    // refresh() picks layers by number, so the order of adding matters: 0 is the loading view, 1
    // the list, and the empty widget takes 2.
    _stack = new QStackedLayout(host);
    _stack->addWidget(RefLoadingScreen());
    _list = MonitoringParts::rowList(QStringLiteral("ingredientList"), _model, new IngredientCardDelegate(_colors, nullptr));
    connect(_list, &QListView::clicked, this,
            [this](const QModelIndex& index) { openCharts(_model->record(index.row())); });
    _stack->addWidget(_list);
    _stack->addWidget(new QWidget);
    col->addWidget(host, 1);

    connect(_watcher, &ProviderWatcher::changed, this, &MonitoringIngredientsPage::refresh);
    // Has to stay last: load() starts running at once and calls refresh(), which needs the stack
    // and the model.
    setPeriod(_from, _to);
}

void MonitoringIngredientsPage::setPeriod(DateTime from, DateTime to)
{
    _from = from;
    _to = to;
    // The service is replaced rather than changed, since running exports or prints may still share
    // the old one. It must be set before load(), which copies the pointer.
    _service = std::make_shared<IngredientTransactionsService>(IsarDatabase::instance().isar(), _from, _to);
    Async::unawaited(load(), QStringLiteral("ingredients report load"));
}

// Each call takes the next generation number and compares it after the wait. If load 1 is still
// running when a new period starts load 2, load 1 finds 1 against 2 and ends without touching the
// page or reporting its failure.
QCoro::Task<> MonitoringIngredientsPage::load()
{
    const int generation = ++_generation;
    _loadError.clear();
    // Clears away the previous period's rows or error: the new service isn't loaded yet, so the
    // loading view shows unless the ingredient list itself has failed.
    refresh();
    QPointer<MonitoringIngredientsPage> self(this);
    const std::shared_ptr<IngredientTransactionsService> service = _service;
    QString failure;
    try {
        co_await service->load();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // A period picked meanwhile has a load of its own: this one is dropped.
    if (!self || generation != _generation)
        co_return;
    if (!failure.isEmpty())
        CrashLogService::instance().report(QStringLiteral("ingredients report load"), failure);
    _loadError = failure;
    refresh();
}

// Errors are checked first, and one of the ingredient list goes before one of the load. Then both
// sources must be ready, otherwise the loading view stays and rowsShown is not emitted. The signal
// therefore follows an error view as well as a filled list.
void MonitoringIngredientsPage::refresh()
{
    const AsyncValue<QList<Ingredient>> ingredients = _watcher->watch(ingredientsProvider);
    if (ingredients.hasError() || !_loadError.isEmpty()) {
        _status = 2;
        MonitoringParts::showErrorView(_stack, _colors, ingredients.hasError() ? ingredients.errorText() : _loadError);
    } else if (!ingredients.hasValue() || !_service->loaded()) {
        _status = 0;
        _stack->setCurrentIndex(0);
        return;
    } else {
        // The cards are rebuilt from the whole ingredient list on every pass, so a changed price
        // or stock shows up without loading the transactions again.
        QList<IngredientCard> cards;
        for (const Ingredient& i : *ingredients.value())
            cards.append({i, _service->provider(i.id)});
        _model->setRecords(cards);
        _status = 1;
        _stack->setCurrentIndex(1);
    }
    Q_EMIT rowsShown();
}

void MonitoringIngredientsPage::openCharts(const IngredientCard& card)
{
    QPointer<MonitoringIngredientsPage> self(this);
    // The lambda captures nothing and gets everything as parameters: those are copied into the
    // coroutine, while captures would die with the temporary lambda at the first suspension. The
    // ingredient is passed by value because the card refers into the model, whose records
    // refresh() may replace during the wait.
    Async::unawaited(
        [](QPointer<MonitoringIngredientsPage> self, std::shared_ptr<IngredientTransactionsService> service,
           Ingredient ingredient, AppColors colors) -> QCoro::Task<> {
            QList<IngredientTransaction> records = co_await service->records(ingredient.id);
            if (!self)
                co_return;
            pushDesktopModal(new IngredientChartsScreen(ingredient, std::move(records), colors), self);
            Q_EMIT self->chartsShown();
        }(self, _service, card.ingredient, _colors),
        QStringLiteral("ingredient charts"));
}

// Asks for the start, then for the end, with the chosen start taking the place of the fixed first
// date in the second picker. Cancelling either one leaves the period and its rows as they are.
void MonitoringIngredientsPage::pickRange()
{
    QPointer<MonitoringIngredientsPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringIngredientsPage> self) -> QCoro::Task<> {
            const QDate first = QDate(2025, 1, 1);
            const std::optional<QDate> start = co_await showAppDatePicker(self, first, QDate::currentDate());
            if (!self || !start)
                co_return;
            const std::optional<QDate> end = co_await showAppDatePicker(self, *start, QDate::currentDate());
            if (!self || !end)
                co_return;
            self->setPeriod(DateTime::local(start->year(), start->month(), start->day()),
                            DateTime::local(end->year(), end->month(), end->day()));
        }(self),
        QStringLiteral("ingredients report range"));
}

// The workbook is built before the file dialog opens, so a failure in loading the data comes up
// before a path is asked for. Cancelling the dialog writes nothing but still ends the export
// normally.
void MonitoringIngredientsPage::saveToExcel()
{
    QPointer<MonitoringIngredientsPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringIngredientsPage> self, std::shared_ptr<IngredientTransactionsService> service)
            -> QCoro::Task<> {
            QPointer<Route> loading = showAppLoadingDialog(self);
            // Must run exactly once on each way out, or the loading dialog would stay open. The
            // page may be gone by then, hence the check before the signal.
            auto ended = [&] {
                MonitoringParts::closeLoading(self, loading.data());
                if (self)
                    Q_EMIT self->exportEnded();
            };
            try {
                if (!service->loaded())
                    co_await service->load();
                const till::Workbook book = service->workbook(co_await RecipeDatabase().getIngredients());
                std::optional<QString> path = co_await SaveFileDialog::ask(self, IngredientTransactionsService::excelFileName);
                if (path) {
                    // A name typed without the ending gets it: "usage" is saved as "usage.xlsx",
                    // while "usage.xlsx" stays as it is.
                    if (!path->endsWith(QStringLiteral(".xlsx")))
                        *path += QStringLiteral(".xlsx");
                    QString error;
                    // The user is told here; the throw then takes the failure through the common
                    // catch, which closes the loading dialog and passes it on to Async::unawaited.
                    if (!book.save(*path, &error)) {
                        SaveFileDialog::showWriteError(self, error);
                        throw std::runtime_error(error.toStdString());
                    }
                }
            } catch (...) {
                ended();
                throw;
            }
            ended();
        }(self, _service),
        QStringLiteral("ingredients report export"));
}

// Printing goes on even if the page is closed, since the coroutine shares ownership of the
// service; only the signal depends on the page. With no days to report nothing is printed, yet
// printEnded is still emitted.
void MonitoringIngredientsPage::printToCheck()
{
    QPointer<MonitoringIngredientsPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringIngredientsPage> self, std::shared_ptr<IngredientTransactionsService> service)
            -> QCoro::Task<> {
            try {
                if (!service->loaded())
                    co_await service->load();
                const QList<IngredientReportDay> days = service->reportDays(co_await RecipeDatabase().getIngredients());
                if (!days.isEmpty()) {
                    const AppModel model = co_await globalContainer().future(appStateProvider);
                    const DateTime from = service->from();
                    const DateTime to = service->to();
                    // The period comes from the service and not from the page, whose dates may
                    // have changed during the waits. The temporary printer object lives until the
                    // end of the whole co_await expression, so it outlasts the printing.
                    co_await PrinterRecipeServices(model, QDate(from.year(), from.month(), from.day()),
                                                   QDate(to.year(), to.month(), to.day()))
                        .printIngredientReport(days);
                }
            } catch (...) {
                if (self)
                    Q_EMIT self->printEnded();
                throw;
            }
            if (self)
                Q_EMIT self->printEnded();
        }(self, _service),
        QStringLiteral("ingredients report print"));
}
