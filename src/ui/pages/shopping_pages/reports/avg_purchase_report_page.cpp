/*
 * Fills two report pages from the same data, the purchases of a date range summed per ingredient:
 * one shows average prices, the other ranks the ingredients and draws each one's share of the
 * spending. Each page builds its chip, model, table and export first and then starts a load. When
 * the rows arrive, the load callback adds up the total, updates the chip and hands the rows to the
 * model. Exports are made from the model's records, so they hold what the table shows and do not
 * query the database again.
 */
#include "ui/pages/shopping_pages/reports/avg_purchase_report_page.h"

#include "core/config/app_text.h"
#include "core/database/shopping_database.h"
#include "core/extensions/double_formatter.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QLabel>

namespace R = WarehouseReports;

namespace {

// A missing measure leaves the amount followed by a bare space.
QString amountWithMeasure(const R::IngredientPurchase& r)
{
    return DoubleFormatter::toMeasure(r.amount) + QLatin1Char(' ') + r.measure.value_or(QString());
}

QString purchaseTotalChip(double total)
{
    return appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(total);
}

} // namespace

// The dates are taken by value so that they survive the wait for the database. The temporary
// database object also lives until the whole co_return expression is done, so it is still there
// when the read resumes.
QCoro::Task<QList<R::IngredientPurchase>> ingredientPurchasesOfRange(DateTime start, DateTime end)
{
    co_return R::ingredientPurchases(R::purchasesInRange(co_await ShoppingDatabase().get(), start, end, false));
}

AvgPurchaseReportPage::AvgPurchaseReportPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("avgPurchaseReport")}, parent)
{
    setObjectName(QStringLiteral("AvgPurchaseReportPage"));
    _chip = addChip(QStringLiteral("totalChip"), ReportCells::argb(R::kBrand));
    // The column numbers here follow the order of the headers given to the table below, so the two
    // must be changed together. The default case is the last column, the number of purchase lines.
    _model = new WarehouseTableModel<R::IngredientPurchase>(
        [](const R::IngredientPurchase& r, int column) -> WarehouseCell {
            switch (column) {
            case 0: return ReportCells::left(r.name, true);
            case 1: return ReportCells::centred(amountWithMeasure(r));
            case 2: return ReportCells::centred(DoubleFormatter::priceUZS(r.cost));
            case 3: return ReportCells::centred(DoubleFormatter::priceUZS(r.averagePrice()));
            default: return ReportCells::centred(QString::number(r.lines));
            }
        },
        this);
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("productName"), 3},
                                 {QStringLiteral("amount"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("totalPrice"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("avgPrice"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("orderCount"), 1, Qt::AlignHCenter}},
                                _model));
    setExport([this] {
        // The records are copied into the workbook function, so it needs neither the model nor the
        // page when it runs.
        const QList<R::IngredientPurchase> rows = _model->records();
        exportWorkbook(QStringLiteral("avg_purchase_report.xlsx"), [rows] { return R::averagePriceWorkbook(rows); });
    });
    _chip->setText(purchaseTotalChip(0));
    // Comes last because the load callback uses both the chip and the model. Called from a
    // constructor, this runs this class's own reload, even if a subclass overrides it.
    reload();
}

void AvgPurchaseReportPage::reload()
{
    startLoad<QList<R::IngredientPurchase>>(ingredientPurchasesOfRange(rangeStart(), rangeEnd()),
                                            [this](QList<R::IngredientPurchase> rows) {
                                                // The total is summed before the rows are moved into
                                                // the model, since the list must not be read after
                                                // the move.
                                                double total = 0;
                                                for (const R::IngredientPurchase& r : rows)
                                                    total += r.cost;
                                                _chip->setText(purchaseTotalChip(total));
                                                _model->setRecords(std::move(rows));
                                            });
}

TopProductsReportPage::TopProductsReportPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("topProductsReport")}, parent)
{
    setObjectName(QStringLiteral("TopProductsReportPage"));
    _chip = addChip(QStringLiteral("totalChip"), ReportCells::argb(R::kBrand));
    // The text colour is chosen once, when the page is built, and copied into the cell function.
    const QColor plain = colors.isDark() ? QColor(Qt::white) : QColor(Qt::black);
    QColor bar = AppColors::primary();
    bar.setAlphaF(0.7);
    // The cell function captures the page because shares depend on the current _total, which
    // changes with each load; the colours are plain copies. Each record carries its rank, so a
    // cell can show it without knowing its row.
    _model = new WarehouseTableModel<std::pair<int, R::IngredientPurchase>>(
        [this, plain, bar](const std::pair<int, R::IngredientPurchase>& ranked, int column) -> WarehouseCell {
            const R::IngredientPurchase& r = ranked.second;
            const double share = R::shareOf(r.cost, _total);
            switch (column) {
            case 0:
                return ReportCells::centred(QString::number(ranked.first), true,
                                            ranked.first <= 3 ? ReportCells::argb(R::kBrand) : plain);
            case 1: return ReportCells::left(r.name, true);
            case 2: return ReportCells::centred(amountWithMeasure(r));
            case 3: return ReportCells::centred(DoubleFormatter::priceUZS(r.cost));
            case 4: return ReportCells::centred(R::shareText(share));
            // The share is a percentage while the bar takes a fraction, so 25 becomes 0.25. A
            // share of zero or less draws an empty bar.
            default: return WarehouseCell::bar(share > 0 ? share / 100 : 0, bar);
            }
        },
        this);
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("#"), 1, Qt::AlignHCenter},
                                 {QStringLiteral("productName"), 3},
                                 {QStringLiteral("amount"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("totalPrice"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("%"), 1, Qt::AlignHCenter},
                                 {QString(), 3}},
                                _model));
    setExport([this] {
        // The workbook takes plain purchases, so the ranks are stripped and only the order of the
        // rows carries over.
        QList<R::IngredientPurchase> rows;
        for (const auto& ranked : _model->records())
            rows.append(ranked.second);
        exportWorkbook(QStringLiteral("top_products_report.xlsx"), [rows] { return R::topIngredientsWorkbook(rows); });
    });
    _chip->setText(purchaseTotalChip(0));
    reload();
}

void TopProductsReportPage::reload()
{
    startLoad<QList<R::IngredientPurchase>>(ingredientPurchasesOfRange(rangeStart(), rangeEnd()),
                                            [this](QList<R::IngredientPurchase> rows) {
                                                // The total must be complete before the records are
                                                // set, because the cells divide by it when they work
                                                // out their shares.
                                                _total = 0;
                                                QList<std::pair<int, R::IngredientPurchase>> ranked;
                                                for (const R::IngredientPurchase& r : rows) {
                                                    _total += r.cost;
                                                    // The size before appending, plus one, gives the
                                                    // rank: the first row gets 1, the second 2. Nothing
                                                    // is sorted here, so the ranks follow the order in
                                                    // which the rows arrive.
                                                    ranked.append({int(ranked.size()) + 1, r});
                                                }
                                                _chip->setText(purchaseTotalChip(_total));
                                                _model->setRecords(std::move(ranked));
                                            });
}
