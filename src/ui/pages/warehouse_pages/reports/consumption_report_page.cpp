/*
 * Turns the ingredient quantities taken by order deductions in the chosen range into a table with
 * a total chip above it. The constructor builds the chip, model and table first and then calls
 * reload, whose result handler fills them. The cell callback reads _total whenever a cell is asked
 * for, so the total and the rows have to change together.
 */
#include "ui/pages/warehouse_pages/reports/consumption_report_page.h"

#include "core/config/app_text.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/extensions/double_formatter.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QLabel>

namespace R = WarehouseReports;

ConsumptionReportPage::ConsumptionReportPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("consumptionReport")}, parent)
{
    setObjectName(QStringLiteral("ConsumptionReportPage"));
    _chip = addChip(QStringLiteral("totalChip"), ReportCells::argb(R::kBrand));
    _model = new WarehouseTableModel<R::ConsumptionItem>(
        [this](const R::ConsumptionItem& i, int column) -> WarehouseCell {
            switch (column) {
            case 0: return ReportCells::left(i.name, true);
            case 1: return ReportCells::centred(DoubleFormatter::toMeasure(i.quantity));
            case 2: return ReportCells::centred(DoubleFormatter::priceUZS(i.value));
            case 3: return ReportCells::centred(R::shareText(R::shareOf(i.value, _total)));
            default: return ReportCells::centred(QString::number(i.count));
            }
        },
        this);
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("productName"), 3},
                                 {QStringLiteral("amount"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("totalPrice"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("%"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("orderCount"), 2, Qt::AlignHCenter}},
                                _model));
    setExport([this] {
        // The rows are copied out of the model on the click, so the workbook holds what the table
        // held then and a later reload cannot alter it.
        const QList<R::ConsumptionItem> rows = _model->records();
        exportWorkbook(QStringLiteral("consumption_report.xlsx"), [rows] { return R::consumptionWorkbook(rows); });
    });
    _chip->setText(appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(0));
    reload();
}

void ConsumptionReportPage::reload()
{
    // Summed as the movements are read: no movement record is built.
    startLoad<QList<R::ConsumptionItem>>(
        ReportCells::read([start = rangeStart(), end = rangeEnd()] {
            // The lambda carries its own copies of both range ends and creates its own database
            // object, so it uses no member of the page.
            return R::consumptionItems(
                WarehouseTransactionDatabase().sumTakenByIngredient(start, end, WarehouseTransactionType::orderDeduction));
        }),
        [this](QList<R::ConsumptionItem> rows) {
            // _total is set before setRecords because the share column is worked out against it:
            // rows worth 300 and 700 give 1000, and a stale total would show wrong shares.
            _total = 0;
            for (const R::ConsumptionItem& i : rows)
                _total += i.value;
            _chip->setText(appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(_total));
            _model->setRecords(std::move(rows));
        });
}
