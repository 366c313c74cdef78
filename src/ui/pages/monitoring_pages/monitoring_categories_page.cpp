/*
 * Shows what was sold over one day or a span of days as a table grouped by category, and hands the
 * same data to the printer and to a workbook. Changing the day or range, or a change in orders,
 * goes through reload(), which starts an asynchronous read tagged with a generation number. When
 * the newest read finishes, load() stores its answer in _sales and flattens it into the model's
 * lines. Printing and exporting work from _sales, not from the flattened lines, so they need no
 * query of their own.
 */
#include "ui/pages/monitoring_pages/monitoring_categories_page.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/services/crash_log_service.h"
#include "core/services/warehouse_printer_services.h"
#include "core/utils/async.h"
#include "providers/order_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/monitoring_pages/sales_report_parts.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QListView>
#include <QLocale>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// These values are used as indexes into _stack, so their order must match the order in which the
// constructor adds the widgets.
enum CategoryReportView { categoriesLoading, categoriesList, categoriesError };

} // namespace

// Two products at 1000 x 2 and 500 x 3 give four lines: the title, products with totals 2000 and
// 1500, and a total line of 3500. A category without products still gets its title and a total of
// 0.
QList<CategoryReportLine> MonitoringCategoriesPage::linesOf(const QList<SalesBreakdown::CategorySale>& sales)
{
    QList<CategoryReportLine> lines;
    for (const SalesBreakdown::CategorySale& c : sales) {
        lines.append({CategoryReportLine::titleLine, c.name, {}, 0});
        double total = 0;
        for (const SalesBreakdown::CategoryLine& p : c.products) {
            lines.append({CategoryReportLine::productLine, c.name, p, p.price * p.amount});
            total += p.price * p.amount;
        }
        lines.append({CategoryReportLine::totalLine, c.name, {}, total});
    }
    return lines;
}

// The category name is repeated on every row, because the rows carry no title or total lines. A
// category without products therefore leaves no row here, unlike in linesOf().
QList<CategoriesExcelModel> MonitoringCategoriesPage::excelRowsOf(const QList<SalesBreakdown::CategorySale>& sales)
{
    QList<CategoriesExcelModel> rows;
    for (const SalesBreakdown::CategorySale& c : sales)
        for (const SalesBreakdown::CategoryLine& p : c.products)
            rows.append({c.name, p.name, p.price, p.amount, p.measure, p.price * p.amount});
    return rows;
}

MonitoringCategoriesPage::MonitoringCategoriesPage(QWidget* parent)
    : QWidget(parent)
    , _colors(AppStateSource::currentColors())
    , _day(QDate::currentDate())
{
    setObjectName(QStringLiteral("MonitoringCategoriesPage"));
    setProperty("routeName", QStringLiteral("MonitoringCategoriesPage"));
    ListPageParts::paintPageBackground(this, _colors);
    // The report's owner heads the printout; it is never stored.
    _owner.fullname = appText(QStringLiteral("Categories"));
    _owner.roleName = appText(QStringLiteral("reports"));
    // The Title role gives a product line its product name, while title and total lines answer
    // with their category. The table's cells don't use this role; they are built from the record
    // itself further down.
    _model = new RecordListModel<CategoryReportLine>(
        [](const CategoryReportLine& r, int, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return r.kind == CategoryReportLine::productLine ? r.line.name : r.categoryName;
            return {};
        },
        {}, this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 16, 0, 0);
    col->setSpacing(12);
    QBoxLayout* head = SalesReportParts::topBar(this, _colors, appText(QStringLiteral("Categories")));
    head->setSpacing(16);
    // Both date chips start with an empty label. showHeader() fills them in, and does so again
    // after every change of period.
    _dayChip = SalesReportParts::chip(_colors, QStringLiteral("dayButton"), QString(), false, AppIcon::picker,
                                      [this] { pickDay(); });
    _rangeChip = SalesReportParts::chip(_colors, QStringLiteral("rangeButton"), QString(), false, AppIcon::picker,
                                        [this] { pickRange(); });
    head->addWidget(_dayChip);
    head->addWidget(_rangeChip);
    head->addWidget(SalesReportParts::chip(_colors, QStringLiteral("printButton"), appText(QStringLiteral("print")),
                                           false, AppIcon::printer, [this] { printReport(); }));
    head->addWidget(SalesReportParts::chip(_colors, QStringLiteral("exportButton"), appText(QStringLiteral("export")),
                                           true, AppIcon::upload, [this] { exportWorkbook(); }));
    col->addLayout(head);

    col->addWidget(SalesReportParts::columnHeader(_colors, {{appText(QStringLiteral("productName")), 1},
                                                            {appText(QStringLiteral("price")), 1},
                                                            {appText(QStringLiteral("amount")), 1},
                                                            {appText(QStringLiteral("totalPrice")), 1}}));

    auto* host = new QWidget;
    _stack = new QStackedLayout(host);
    _stack->addWidget(RefLoadingScreen());
    // The four equal weights repeat those of the column header above, which keeps the cells under
    // their headings.
    _list = SalesReportParts::tableList(
        QStringLiteral("categoriesReportList"), _model, _colors, {1, 1, 1, 1},
        [this](const QModelIndex& index) {
            const CategoryReportLine& r = _model->record(index.row());
            if (r.kind == CategoryReportLine::titleLine)
                return SalesReportParts::Line{{{r.categoryName}}, {}, true};
            if (r.kind == CategoryReportLine::totalLine) {
                // A copy of the colour is made translucent for the row's background, so the
                // total's text keeps the full colour.
                QColor ground = AppColors::primary();
                ground.setAlphaF(0.12);
                return SalesReportParts::Line{
                    {{}, {}, {appText(QStringLiteral("total")), true}, {DoubleFormatter::priceUZS(r.total), true, AppColors::primary()}},
                    ground};
            }
            return SalesReportParts::Line{
                {{r.line.name},
                 {DoubleFormatter::priceUZS(r.line.price)},
                 {DoubleFormatter::toMeasure(r.line.amount) + QLatin1Char(' ') + SalesReportParts::measureLabel(r.line.measure), true},
                 {DoubleFormatter::priceUZS(r.total)}},
                {}};
        });
    _stack->addWidget(_list);
    // An empty placeholder holds the error position until load() swaps in a real error screen.
    _stack->addWidget(new QWidget);
    col->addWidget(host, 1);

    // Every order change groups the period anew.
    SalesReportParts::followOrderChanges(this, [this] { reload(); });
    // These come last because showHeader() needs the chips and reload() needs the stack to exist.
    showHeader();
    reload();
}

QString MonitoringCategoriesPage::periodText() const
{
    const QString pattern = QStringLiteral("dd-MM-yyyy");
    if (_range)
        return _range->first.toString(pattern) + QLatin1Char('_') + _range->second.toString(pattern);
    return _day.toString(pattern);
}

// Setting a graphics effect, or null, makes Qt delete the one installed before, so repeated calls
// don't pile up effects.
void MonitoringCategoriesPage::showHeader()
{
    _dayChip->setLabel(QLocale().toString(_day, QStringLiteral("dd-MMMM")));
    // Dimmed while a range decides the period.
    if (_range) {
        auto* dim = new QGraphicsOpacityEffect(_dayChip);
        dim->setOpacity(0.5);
        _dayChip->setGraphicsEffect(dim);
    } else {
        _dayChip->setGraphicsEffect(nullptr);
    }
    _dayChip->setSelected(false);
    _rangeChip->setSelected(_range.has_value());
    _rangeChip->setLabel(SalesReportParts::rangeLabel(_range));
}

void MonitoringCategoriesPage::setDay(QDate day)
{
    _day = day;
    // The range has to go before the next two calls, since both the header and the read prefer it
    // over the day.
    _range.reset();
    showHeader();
    reload();
}

void MonitoringCategoriesPage::setRange(QDate first, QDate last)
{
    // _day is left as it was, so its chip keeps showing that day, dimmed.
    _range = std::pair{first, last};
    showHeader();
    reload();
}

void MonitoringCategoriesPage::reload()
{
    _stack->setCurrentIndex(categoriesLoading);
    // The number is raised before the read begins. If reads 4 and 5 overlap, the answer of 4 finds
    // _generation at 5 and is dropped, whichever finishes first.
    Async::unawaited(load(++_generation), QStringLiteral("categories report"));
}

QCoro::Task<> MonitoringCategoriesPage::load(quint64 generation)
{
    // The page may be destroyed while the read is suspended, and this pointer then becomes null.
    QPointer<MonitoringCategoriesPage> self(this);
    const auto [from, to] = SalesReportParts::periodOf(_day, _range);
    std::optional<QList<SalesBreakdown::CategorySale>> sales;
    QString failure;
    try {
        sales = co_await SalesBreakdown::categorySales(from, to, appText(QStringLiteral("others")));
    } catch (const std::exception& e) {
        // The failure is only noted here, so that an outdated read's error passes the same check
        // below and is neither reported nor shown.
        failure = QString::fromUtf8(e.what());
    }
    // The null test must come first, and no member may be touched between the await and this line.
    if (!self || generation != self->_generation)
        co_return; // a newer load has started: its answer wins
    if (!failure.isEmpty()) {
        CrashLogService::instance().report(QStringLiteral("categories report: load failed"), failure);
        QWidget* old = _stack->widget(categoriesError);
        // Removing a widget from the layout doesn't delete it, hence the separate deleteLater().
        // The new screen goes in at the same index, which keeps the enum valid.
        _stack->removeWidget(old);
        old->deleteLater();
        _stack->insertWidget(categoriesError, RefErrorScreen(_colors, failure));
        _stack->setCurrentIndex(categoriesError);
        // Emitted after a failure too, so a listener learns that the newest load has ended either
        // way. A superseded load emits nothing.
        Q_EMIT rowsShown();
        co_return;
    }
    _sales = *sales;
    _model->setRecords(linesOf(_sales));
    _stack->setCurrentIndex(categoriesList);
    Q_EMIT rowsShown();
}

void MonitoringCategoriesPage::pickDay()
{
    QPointer<MonitoringCategoriesPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringCategoriesPage> self, QDate current) -> QCoro::Task<> {
            const std::optional<QDate> picked =
                co_await showAppDatePicker(self, QDate(2025, 1, 1), QDate::currentDate(), current);
            // A cancelled picker changes nothing. Picking a day clears the range, even if it is
            // the day already held.
            if (self && picked)
                self->setDay(*picked);
        }(self, _day),
        QStringLiteral("categories report day"));
}

void MonitoringCategoriesPage::pickRange()
{
    QPointer<MonitoringCategoriesPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringCategoriesPage> self, std::optional<std::pair<QDate, QDate>> current) -> QCoro::Task<> {
            const auto days = co_await SalesReportParts::pickDays(self, current);
            // The page is checked again because it can close while the picker is open.
            if (self && days)
                self->setRange(days->first, days->second);
        }(self, _range),
        QStringLiteral("categories report range"));
}

void MonitoringCategoriesPage::exportWorkbook()
{
    // Rows and period text are taken before the dialog opens, so a reload in the meantime can't
    // change what is exported.
    QPointer<MonitoringCategoriesPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringCategoriesPage> self, QList<CategoriesExcelModel> rows, QString period) -> QCoro::Task<> {
            const std::optional<QString> path = co_await SaveFileDialog::ask(self, CategoriesExcelModel::fileName(period));
            if (!path)
                co_return;
            QString error;
            // The save is evaluated before the page is tested, so a page closed during the dialog
            // still gets its file written; only the error toast needs the page.
            if (!CategoriesExcelModel::workbook(rows, period).save(*path, &error) && self)
                ShowToast::error(self, error);
        }(self, excelRowsOf(_sales), periodText()),
        QStringLiteral("categories report export"));
}

void MonitoringCategoriesPage::printReport()
{
    // The grouping is rebuilt in the printer's types, with each product paired with its amount
    // sold. Line totals are not passed on.
    QList<EmployeeFoodCategory> food;
    for (const SalesBreakdown::CategorySale& c : _sales) {
        EmployeeFoodCategory group;
        group.category.id = c.id;
        group.category.name = c.name;
        for (const SalesBreakdown::CategoryLine& p : c.products) {
            Product product;
            product.id = p.id;
            product.name = p.name;
            product.price = p.price;
            // An empty measure leaves the default of Product in place.
            if (!p.measure.isEmpty())
                product.measure = p.measure;
            group.products.append({product, p.amount});
        }
        food.append(group);
    }
    // A range prints under both its days; a day under that day.
    const QDate first = _range ? _range->first : _day;
    // For a single day the end stays a null date.
    const QDate last = _range ? _range->second : QDate();
    Async::unawaited(WarehousePrinterServices::printEmployeeFood(QLocale(), first, _owner, food, last),
                     QStringLiteral("categories report printout"));
}
