#include "ui/pages/warehouse_pages/reports/income_expense_report_page.h"

#include "core/config/app_text.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/extensions/double_formatter.h"
#include "core/services/warehouse/warehouse_reports.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

namespace R = WarehouseReports;

IncomeExpenseReportPage::IncomeExpenseReportPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("incomeExpenseReport")}, parent)
{
    setObjectName(QStringLiteral("IncomeExpenseReportPage"));
    _income = addCard(QStringLiteral("incomeCard"), QStringLiteral("income"), ReportCells::argb(R::kGreen), false);
    _expense = addCard(QStringLiteral("expenseCard"), QStringLiteral("outcome"), ReportCells::argb(R::kRed), false);
    _net = addCard(QStringLiteral("netCard"), QStringLiteral("netBalance"), ReportCells::argb(R::kBrand), false);
    _model = new WarehouseTableModel<WarehouseTransaction>(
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
        const QList<WarehouseTransaction> rows = _model->records();
        exportWorkbook(QStringLiteral("income_expense_report.xlsx"), [rows] { return R::incomeExpenseWorkbook(rows); });
    });
    reload();
}

void IncomeExpenseReportPage::reload()
{
    // Read afresh at every opening and range: stock moves while the till
    // runs.
    startLoad<QList<WarehouseTransaction>>(
        ReportCells::read([start = rangeStart(), end = rangeEnd()] {
            return WarehouseTransactionDatabase().getByDateRange(start, end);
        }),
        [this](QList<WarehouseTransaction> rows) {
            const R::IncomeExpense sums = R::incomeExpense(rows);
            _income->setFigure(DoubleFormatter::priceUZS(sums.income));
            _expense->setFigure(DoubleFormatter::priceUZS(sums.expense));
            _net->setFigure(DoubleFormatter::priceUZS(sums.net()));
            _model->setRecords(std::move(rows));
        });
    if (_income->figure().isEmpty()) {
        _income->setFigure(DoubleFormatter::priceUZS(0));
        _expense->setFigure(DoubleFormatter::priceUZS(0));
        _net->setFigure(DoubleFormatter::priceUZS(0));
    }
}
