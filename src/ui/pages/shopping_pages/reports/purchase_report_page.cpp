/*
 * Shows the purchases of the chosen range in a table, with cards for their total, number and
 * average. A load filters the stored purchases by the range, sorts them and puts them in the
 * model. The cards and the exported workbook are both worked out from the model's rows, so the
 * model must be filled before showFigures() is called.
 */
#include "ui/pages/shopping_pages/reports/purchase_report_page.h"

#include "core/config/app_text.h"
#include "core/database/shopping_database.h"
#include "core/extensions/double_formatter.h"
#include "core/services/warehouse/warehouse_reports.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

namespace R = WarehouseReports;

PurchaseReportPage::PurchaseReportPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("purchaseReport")}, parent)
{
    setObjectName(QStringLiteral("PurchaseReportPage"));
    _total = addCard(QStringLiteral("totalCard"), QStringLiteral("totalPurchases"), ReportCells::argb(R::kBlue));
    _count = addCard(QStringLiteral("countCard"), QStringLiteral("purchaseCount"), ReportCells::argb(R::kGreen));
    _average = addCard(QStringLiteral("averageCard"), QStringLiteral("averagePerPurchase"), ReportCells::argb(R::kOrange));
    // A purchase without a supplier or a note shows a dash in that column. The third column counts
    // the item lines of the purchase, not their quantities.
    _model = new WarehouseTableModel<Shopping>(
        [](const Shopping& s, int column) -> WarehouseCell {
            switch (column) {
            case 0: return ReportCells::left(R::minuteText(s.createdDate));
            case 1: return ReportCells::centred(s.supplierName.value_or(QStringLiteral("-")));
            case 2: return ReportCells::centred(QString::number(s.items.size()));
            case 3: return ReportCells::centred(DoubleFormatter::priceUZS(s.totalPrice), true, ReportCells::argb(R::kBlue));
            default: return ReportCells::centred(s.note.value_or(QStringLiteral("-")));
            }
        },
        this);
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("createdDate"), 2},
                                 {QStringLiteral("supplier"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("itemsCount"), 1, Qt::AlignHCenter},
                                 {QStringLiteral("summ"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("note"), 3, Qt::AlignHCenter}},
                                _model),
             QStringLiteral("dataNotFound"));
    setExport([this] {
        // The job gets a copy of the rows, so it needs neither the page nor its model while it
        // builds the workbook.
        const QList<Shopping> rows = _model->records();
        exportWorkbook(QStringLiteral("purchase_report.xlsx"),
                       [rows] { return R::purchaseWorkbook(rows, R::purchaseFigures(rows)); });
    });
    // The model is still empty here; the cards get their first text from it until the load
    // answers.
    showFigures();
    reload();
}

void PurchaseReportPage::reload()
{
    const DateTime start = rangeStart();
    const DateTime end = rangeEnd();
    // The range ends are passed as parameters, which the coroutine keeps in its own frame.
    // Captures of this temporary lambda would be gone by the time the database answers.
    startLoad<QList<Shopping>>(
        [](DateTime start, DateTime end) -> QCoro::Task<QList<Shopping>> {
            co_return R::newestFirst(R::purchasesInRange(co_await ShoppingDatabase().get(), start, end, true));
        }(start, end),
        [this](QList<Shopping> rows) {
            _model->setRecords(std::move(rows));
            showFigures();
        });
}

// Reads the rows from the model but the day count from the range, so days without purchases are
// counted too.
void PurchaseReportPage::showFigures()
{
    const R::PurchaseFigures f = R::purchaseFigures(_model->records());
    _total->setFigure(DoubleFormatter::priceUZS(f.total), QStringLiteral("%1 %2").arg(R::wholeDaysBetween(rangeStart(), rangeEnd())).arg(appText(QStringLiteral("days")).toLower()));
    _count->setFigure(QString::number(f.count), appText(QStringLiteral("transactions")).toLower());
    _average->setFigure(DoubleFormatter::priceUZS(f.average), appText(QStringLiteral("perTransaction")).toLower());
}
