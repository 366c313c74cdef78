/*
 * Shows the stock movements of a range under three cards for income, expense and their difference.
 * One read gathers the sums, the row count and the first page, then hands them to the cards and to
 * a model that fetches further pages when the view asks. The model keeps the range it was started
 * with, so later pages belong to the same range as the first. The export bypasses the model and
 * queries the range again.
 */
#include "ui/pages/warehouse_pages/reports/income_expense_report_page.h"

#include "core/config/app_text.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/extensions/double_formatter.h"
#include "core/services/warehouse/warehouse_reports.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

namespace R = WarehouseReports;

namespace {

// The movements of a range, read a page at a time as the view asks.
class MovementPagesModel : public WarehouseTableModel<WarehouseTransaction> {
public:
    using WarehouseTableModel::WarehouseTableModel;
    // The range and count are set before setRecords, so a view that reacts to the new rows by
    // calling canFetchMore is answered from the new count.
    void start(DateTime start, DateTime end, qint64 total, QList<WarehouseTransaction> first)
    {
        _start = start;
        _end = end;
        _total = total;
        setRecords(std::move(first));
    }
    bool canFetchMore(const QModelIndex& parent) const override
    {
        // Rows have no children, so a valid parent has nothing to fetch. With 450 counted and 200
        // held this is true; it turns false once 450 are held.
        return !parent.isValid() && records().size() < _total;
    }
    void fetchMore(const QModelIndex& parent) override
    {
        if (!canFetchMore(parent))
            return;
        // The number of rows already held is the offset: with 200 rows in the model, the next page
        // is asked for from offset 200.
        const QList<WarehouseTransaction> page = WarehouseTransactionDatabase().pageByDateRange(
            _start, _end, records().size(), IncomeExpenseReportPage::pageSize);
        // Lowering _total to the held count makes canFetchMore false, so the view stops asking
        // instead of repeating an empty query.
        if (page.isEmpty())
            _total = records().size(); // fewer are stored than were counted
        appendRecords(page);
    }

private:
    DateTime _start;
    DateTime _end;
    qint64 _total = 0;
};

// The results of one load, carried as one value so that the cards and the table change in the same
// step.
struct MovementsOpened {
    WarehouseTransactionDatabase::InOut sums;
    qint64 total = 0;
    QList<WarehouseTransaction> first;
};

} // namespace

IncomeExpenseReportPage::IncomeExpenseReportPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("incomeExpenseReport")}, parent)
{
    setObjectName(QStringLiteral("IncomeExpenseReportPage"));
    _income = addCard(QStringLiteral("incomeCard"), QStringLiteral("income"), ReportCells::argb(R::kGreen), false);
    _expense = addCard(QStringLiteral("expenseCard"), QStringLiteral("outcome"), ReportCells::argb(R::kRed), false);
    _net = addCard(QStringLiteral("netCard"), QStringLiteral("netBalance"), ReportCells::argb(R::kBrand), false);
    _model = new MovementPagesModel(
        [](const WarehouseTransaction& m, int column) -> WarehouseCell {
            const double amount = m.amount.get();
            switch (column) {
            case 0: return ReportCells::left(R::minuteTextOf(m.createdDate.get()));
            case 1: return ReportCells::left(m.ingredientName.get(), true);
            case 2: return ReportCells::centred(appText(m.type.get()));
            case 3:
                return ReportCells::centred((amount > 0 ? QStringLiteral("+") : QString()) + DoubleFormatter::toMeasure(amount),
                                            true, ReportCells::argb(amount > 0 ? R::kGreen : R::kRed));
            case 4: return ReportCells::centred(DoubleFormatter::priceUZS(R::movementValue(m)));
            // A missing reference name falls back to the note, and a missing note to a dash.
            default: return ReportCells::left(m.referenceName.value_or(m.note.value_or(QStringLiteral("-"))));
            }
        },
        this);
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("createdDate"), 2},
                                 {QStringLiteral("productName"), 3},
                                 {QStringLiteral("type"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("amount"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("summ"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("note"), 2}},
                                _model));
    setExport([this] {
        // Every movement of the range, not only the pages read so far.
        exportWorkbook(QStringLiteral("income_expense_report.xlsx"), [start = rangeStart(), end = rangeEnd()] {
            return R::incomeExpenseWorkbook(WarehouseTransactionDatabase().getByDateRange(start, end));
        });
    });
    reload();
}

void IncomeExpenseReportPage::reload()
{
    // Read afresh at every opening and range: stock moves while the till
    // runs.
    startLoad<MovementsOpened>(
        ReportCells::read([start = rangeStart(), end = rangeEnd()] {
            WarehouseTransactionDatabase store;
            MovementsOpened opened;
            opened.sums = store.sumValuesInAndOut(start, end);
            opened.total = store.countByDateRange(start, end);
            opened.first = store.pageByDateRange(start, end, 0, pageSize);
            return opened;
        }),
        [this, start = rangeStart(), end = rangeEnd()](MovementsOpened opened) {
            _income->setFigure(DoubleFormatter::priceUZS(opened.sums.income));
            _expense->setFigure(DoubleFormatter::priceUZS(opened.sums.expense));
            _net->setFigure(DoubleFormatter::priceUZS(opened.sums.income - opened.sums.expense));
            // The constructor put a MovementPagesModel in _model, which makes this cast valid.
            // Both range ends were captured when reload was called, so paging follows the range
            // that was read.
            static_cast<MovementPagesModel*>(_model)->start(start, end, opened.total, std::move(opened.first));
        });
    // The figures are empty only before the first result; a later reload leaves the previous ones
    // on the cards until new ones arrive.
    if (_income->figure().isEmpty()) {
        _income->setFigure(DoubleFormatter::priceUZS(0));
        _expense->setFigure(DoubleFormatter::priceUZS(0));
        _net->setFigure(DoubleFormatter::priceUZS(0));
    }
}
