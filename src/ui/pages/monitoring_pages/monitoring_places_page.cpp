/*
 * Lets the user pick a day or a span of days and shows that period's sales by place in a table
 * that can be printed or exported. A new period is stored, shown in the header chips and handed to
 * a load, whose answer fills the model unless a newer load has started meanwhile. The table, the
 * printout and the workbook all draw on the model, so after a failed load they still carry the
 * earlier rows. The coroutines hold the page through a QPointer, as it can close while they wait.
 */
#include "ui/pages/monitoring_pages/monitoring_places_page.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/services/crash_log_service.h"
#include "core/services/printing/print_service.h"
#include "core/utils/async.h"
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

#include <QHBoxLayout>
#include <QListView>
#include <QLocale>
#include <QPageSize>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Indexes into _stack: their order must match the order in which the constructor adds the three
// views.
enum PlaceReportView { placesLoading, placesList, placesEmpty };

// Shared by the table head, the printout and the workbook, so that all three name the column
// alike.
const QString kAverageHeader = QStringLiteral("O'rtacha");

} // namespace

MonitoringPlacesPage::MonitoringPlacesPage(const AppColors& colors, QWidget* parent)
    : QWidget(parent), _colors(colors), _day(QDate::currentDate())
{
    setObjectName(QStringLiteral("MonitoringPlacesPage"));
    setProperty("routeName", QStringLiteral("MonitoringPlacesPage"));
    ListPageParts::paintPageBackground(this, _colors);
    // The model answers just the title and key roles; the four visible cells come from the line
    // callback given to tableList below.
    _model = new RecordListModel<SalesBreakdown::PlaceSale>(
        [](const SalesBreakdown::PlaceSale& r, int, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return r.label();
            if (role == RecordRoles::Key)
                return r.id;
            return {};
        },
        {}, this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 16, 0, 0);
    col->setSpacing(12);
    QBoxLayout* head = SalesReportParts::topBar(this, _colors, appText(QStringLiteral("places")));
    _dayChip = SalesReportParts::chip(_colors, QStringLiteral("dayButton"), QString(), true, AppIcon::picker, [this] {
        QPointer<MonitoringPlacesPage> self(this);
        // The inner lambda captures nothing and takes the page as a parameter: parameters are
        // copied into the coroutine's frame, while captures would die with the temporary lambda
        // before the dialog answers. An empty answer leaves the period as it was.
        Async::unawaited(
            [](QPointer<MonitoringPlacesPage> self) -> QCoro::Task<> {
                const std::optional<QDate> picked = co_await showAppDatePicker(self, QDate(2025, 1, 1), QDate::currentDate());
                if (self && picked)
                    self->setDay(*picked);
            }(self),
            QStringLiteral("places report day"));
    });
    _rangeChip = SalesReportParts::chip(_colors, QStringLiteral("rangeButton"), QString(), false, AppIcon::picker, [this] {
        QPointer<MonitoringPlacesPage> self(this);
        Async::unawaited(
            [](QPointer<MonitoringPlacesPage> self) -> QCoro::Task<> {
                const auto days = co_await SalesReportParts::pickDays(self);
                if (self && days)
                    self->setRange(days->first, days->second);
            }(self),
            QStringLiteral("places report range"));
    });
    head->addWidget(_dayChip);
    head->addWidget(_rangeChip);
    head->addWidget(SalesReportParts::chip(_colors, QStringLiteral("printButton"), QString(), false, AppIcon::printer,
                                           [this] { printReport(); }));
    head->addWidget(SalesReportParts::chip(_colors, QStringLiteral("exportButton"), appText(QStringLiteral("export")),
                                           true, AppIcon::upload, [this] { exportExcel(); }));
    col->addLayout(head);

    // The shares 3, 2, 2, 2 are repeated in tableList below; both must change together, or the
    // titles no longer stand over their columns.
    col->addWidget(SalesReportParts::columnHeader(_colors, {{appText(QStringLiteral("place")), 3},
                                                            {appText(QStringLiteral("orders")), 2},
                                                            {appText(QStringLiteral("total")), 2},
                                                            {kAverageHeader, 2}}));

    auto* host = new QWidget;
    _stack = new QStackedLayout(host);
    _stack->addWidget(RefLoadingScreen());
    _list = SalesReportParts::tableList(
        QStringLiteral("placesReportList"), _model, _colors, {3, 2, 2, 2},
        [this](const QModelIndex& index) {
            const SalesBreakdown::PlaceSale& r = _model->record(index.row());
            return SalesReportParts::Line{{{r.label(), true, {}, false, Qt::AlignLeft},
                                           {QString::number(r.count)},
                                           {DoubleFormatter::priceUZS(r.sum)},
                                           {DoubleFormatter::priceUZS(r.average())}},
                                          index.row() % 2 ? _colors.scaffoldBgColor() : _colors.cardColor()};
        });
    _stack->addWidget(_list);
    _stack->addWidget(new AppEmptyWidget);
    col->addWidget(host, 1);

    // These come last because they use the chips, the stack and the model made above. The two
    // period chips were created with empty labels and get their first text here.
    showHeader();
    loadData();
}

QStringList MonitoringPlacesPage::headers() const
{
    return {appText(QStringLiteral("place")), appText(QStringLiteral("orders")), appText(QStringLiteral("total")),
            kAverageHeader};
}

// Whether _range is set decides which of the two chips is selected, so exactly one is. The day
// chip keeps showing _day while a range is in force; 5 March reads "5-March" in an English locale.
void MonitoringPlacesPage::showHeader()
{
    _dayChip->setLabel(QLocale().toString(_day, QStringLiteral("d-MMMM")));
    _dayChip->setSelected(!_range);
    _rangeChip->setSelected(_range.has_value());
    _rangeChip->setLabel(SalesReportParts::rangeLabel(_range));
}

// The range must go, since a stored one would keep its chip selected and still be passed to
// periodOf.
void MonitoringPlacesPage::setDay(QDate day)
{
    _day = day;
    _range.reset();
    showHeader();
    loadData();
}

// _day is kept, so the day chip still has a date to show.
void MonitoringPlacesPage::setRange(QDate first, QDate last)
{
    _range = std::pair{first, last};
    showHeader();
    loadData();
}

// Raising the generation outdates a load that is still waiting. If load 4 waits when a day is
// picked, the new load gets 5; load 4 then finds 5 in _generation and leaves the rows alone, and
// _loading stays true until 5 answers.
void MonitoringPlacesPage::loadData()
{
    _loading = true;
    _stack->setCurrentIndex(placesLoading);
    Async::unawaited(load(++_generation), QStringLiteral("places report"));
}

QCoro::Task<> MonitoringPlacesPage::load(quint64 generation)
{
    QPointer<MonitoringPlacesPage> self(this);
    // The period is fixed before the first suspension, so a later pick can't change what this load
    // asks for.
    const auto [from, to] = SalesReportParts::periodOf(_day, _range);
    std::optional<QList<SalesBreakdown::PlaceSale>> rows;
    QString failure;
    try {
        rows = co_await SalesBreakdown::placeSales(from, to);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // self is tested first because the generation is read through it; no member may be touched
    // after the wait until this test has passed.
    if (!self || generation != self->_generation)
        co_return; // a newer load has started: its answer wins
    _loading = false;
    if (!failure.isEmpty()) {
        // The rows stay as they were.
        CrashLogService::instance().report(QStringLiteral("places report: load failed"), failure);
        ShowToast::error(this, failure);
    } else {
        _model->setRecords(*rows);
    }
    // Chosen by the rows in the model, not by the outcome: after a failed load the earlier rows
    // come back into view, or the empty view if there were none.
    _stack->setCurrentIndex(_model->rowCount() ? placesList : placesEmpty);
    Q_EMIT rowsShown();
}

// Each row's cells must keep the order of the titles. Sums go in as values, without the priceUZS
// formatting of the table.
till::Workbook MonitoringPlacesPage::workbook(const QString& title, const QList<SalesBreakdown::PlaceSale>& rows)
{
    till::Workbook book;
    book.addSheet(QStringLiteral("Sheet1"));
    const int sheet = book.addSheet(title);
    book.appendRow(sheet, {appText(QStringLiteral("place")), appText(QStringLiteral("orders")),
                           appText(QStringLiteral("total")), kAverageHeader});
    for (const SalesBreakdown::PlaceSale& r : rows)
        book.appendRow(sheet, {r.label(), r.count, r.sum, r.average()});
    return book;
}

void MonitoringPlacesPage::exportExcel()
{
    QPointer<MonitoringPlacesPage> self(this);
    // The workbook is an argument, built before the coroutine starts, so a load that ends while
    // the dialog is open doesn't alter the file.
    Async::unawaited(
        [](QPointer<MonitoringPlacesPage> self, till::Workbook book) -> QCoro::Task<> {
            std::optional<QString> path = co_await SaveFileDialog::ask(self, QStringLiteral("places_report.xlsx"));
            if (!path)
                co_return;
            if (!path->endsWith(QStringLiteral(".xlsx")))
                *path += QStringLiteral(".xlsx");
            QString error;
            // The file is saved even if the page has closed meanwhile; self is needed just for the
            // toast.
            if (!book.save(*path, &error) && self)
                ShowToast::error(self, error);
        }(self, workbook(appText(QStringLiteral("places")), _model->records())),
        QStringLiteral("places report export"));
}

// The PDF is made from the current rows before the printing task starts. In points, A4 is 595 by
// 842.
void MonitoringPlacesPage::printReport()
{
    const QByteArray pdf = SalesBreakdown::placesReportPdf(appText(QStringLiteral("places")), headers(), _model->records());
    DirectPrintOptions options;
    options.pageSizePt = QPageSize(QPageSize::A4).size(QPageSize::Point);
    Async::unawaited(Printing::printThroughDialog(PrinterInfo{}, pdf, options, appText(QStringLiteral("places")),
                                                  QStringLiteral("places report")),
                     QStringLiteral("places report printout"));
}
