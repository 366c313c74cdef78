/*
 * Builds two report pages without a date range, one of stock values and one of food costs. Each
 * constructor makes a model, wraps it in a table, registers an export and finally calls its own
 * reload. The reload gives the frame a task, and once that answers, its callback puts the rows
 * into the model, which the table shows. The export reads the rows back from the model, so it
 * holds what the last finished load delivered.
 */
#include "ui/pages/warehouse_pages/reports/stock_report_page.h"

#include "core/config/app_text.h"
#include "core/database/recipe_database.h"
#include "core/extensions/double_formatter.h"
#include "core/services/warehouse/warehouse_reports.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QLabel>

namespace R = WarehouseReports;

// The options after the title key are positional: the info button is on and the range button off.
// The frame still has its default range, but nothing here reads it.
StockReportPage::StockReportPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("stockReport"), true, false}, parent)
{
    setObjectName(QStringLiteral("StockReportPage"));
    _chip = addChip(QStringLiteral("totalChip"), ReportCells::argb(R::kGreen));
    _model = new WarehouseTableModel<Ingredient>(
        [](const Ingredient& g, int column) -> WarehouseCell {
            // One flag drives both the red amount in column 2 and the badge in the last column, so
            // the two cannot disagree.
            const bool low = R::isLowStock(g);
            switch (column) {
            case 0: return ReportCells::left(g.name, true);
            case 1: return ReportCells::centred(g.category.value_or(QStringLiteral("-")));
            case 2:
                return ReportCells::centred(DoubleFormatter::toMeasure(g.quantity) + QLatin1Char(' ') + g.measure.value_or(QString()),
                                            false, low ? ReportCells::argb(R::kRed) : QColor());
            // An ingredient without a unit price shows "-" here, while the next column still
            // prints whatever `stockValue` returns for it.
            case 3: return ReportCells::centred(g.unitPrice ? DoubleFormatter::priceUZS(*g.unitPrice) : QStringLiteral("-"));
            case 4: return ReportCells::centred(DoubleFormatter::priceUZS(R::stockValue(g)));
            default:
                return ReportCells::badge(appText(low ? QStringLiteral("lowStock") : QStringLiteral("ok")),
                                          ReportCells::argb(low ? R::kRed : R::kGreen));
            }
        },
        this);
    // The order of the columns must follow the case numbers in the cell function above; the sixth
    // one, "stock", is served by its default branch.
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("productName"), 3},
                                 {QStringLiteral("category"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("amount"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("price"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("totalPrice"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("stock"), 2, Qt::AlignHCenter}},
                                _model));
    setExport([this] {
        // The rows are copied at the moment of export, so a load that finishes while the save
        // dialog is open does not change the workbook.
        const QList<Ingredient> rows = _model->records();
        exportWorkbook(QStringLiteral("stock_report.xlsx"), [rows] { return R::stockWorkbook(rows); });
    });
    // The chip reads zero until the first load answers, and keeps that text if the load fails.
    _chip->setText(appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(0));
    // This comes last because the load's callback uses both the chip and the model. Inside a
    // constructor the call reaches this class's own `reload`.
    reload();
}

void StockReportPage::reload()
{
    // The coroutine lambda is called on the spot and captures nothing, so it needs nothing from
    // the closure object, which is gone once this statement ends.
    startLoad<QList<Ingredient>>(
        []() -> QCoro::Task<QList<Ingredient>> { co_return R::stockOrder(co_await RecipeDatabase().getIngredients()); }(),
        [this](QList<Ingredient> rows) {
            // The total adds up the same `stockValue` that fills the total price column: rows
            // worth 1000 and 2500 give 3500. It is summed before the rows are moved into the
            // model.
            double total = 0;
            for (const Ingredient& g : rows)
                total += R::stockValue(g);
            _chip->setText(appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(total));
            _model->setRecords(std::move(rows));
        });
}

FoodCostReportPage::FoodCostReportPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("foodCostReport"), true, false}, parent)
{
    setObjectName(QStringLiteral("FoodCostReportPage"));
    _model = new WarehouseTableModel<FoodCostResult>(
        [](const FoodCostResult& r, int column) -> WarehouseCell {
            // A profit of exactly zero counts as green. A price of 20000 against a cost of 15000
            // gives 5000 in green; 10000 against 12000 gives -2000 in red.
            const double profit = r.price - r.cost;
            switch (column) {
            case 0: return ReportCells::left(r.product.name, true);
            case 1: return ReportCells::centred(DoubleFormatter::priceUZS(r.cost));
            case 2: return ReportCells::centred(DoubleFormatter::priceUZS(r.price));
            case 3: return ReportCells::badge(R::shareText(r.costPercent), ReportCells::argb(R::foodCostColor(r.costPercent)));
            default:
                return ReportCells::centred(DoubleFormatter::priceUZS(profit), false,
                                            ReportCells::argb(profit >= 0 ? R::kGreen : R::kRed));
            }
        },
        this);
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("productName"), 3},
                                 {QStringLiteral("costPrice"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("price"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("Food Cost %"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("profitLabel"), 2, Qt::AlignHCenter}},
                                _model));
    setExport([this] {
        const QList<FoodCostResult> rows = _model->records();
        exportWorkbook(QStringLiteral("food_cost_report.xlsx"), [rows] { return R::foodCostWorkbook(rows); });
    });
    reload();
}

void FoodCostReportPage::reload()
{
    // The calculated results go into the model as they come, without sorting or totals, and the
    // frame drops them if a newer load has started.
    startLoad<QList<FoodCostResult>>(FoodCostService().calculateAllFoodCosts(),
                                     [this](QList<FoodCostResult> rows) { _model->setRecords(std::move(rows)); });
}
