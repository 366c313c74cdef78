/*
 * Shows what was spent per purchase category in a date range, with each category's share of the
 * total as a percentage and a coloured bar. A load groups the purchases, numbers the categories in
 * the order they arrive and stores the total on the page; the cells then derive shares from that
 * total and colours from the position. The export reuses the records in the table.
 */
#include "ui/pages/shopping_pages/reports/category_purchase_report_page.h"

#include "core/config/app_text.h"
#include "core/database/shopping_database.h"
#include "core/extensions/double_formatter.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QLabel>

namespace R = WarehouseReports;

// The position counts from 0 and must not be negative. Colours repeat after ten rows, so position
// 12 gets the same green as position 2.
QColor CategoryPurchaseReportPage::rowColour(int position)
{
    // blue, orange, green, red, purple, teal, indigo, amber, cyan, pink
    static const quint32 cycle[] = {0xFF2196F3, 0xFFFF9800, 0xFF4CAF50, 0xFFF44336, 0xFF9C27B0,
                                    0xFF009688, 0xFF3F51B5, 0xFFFFC107, 0xFF00BCD4, 0xFFE91E63};
    return QColor::fromRgba(cycle[position % 10]);
}

CategoryPurchaseReportPage::CategoryPurchaseReportPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("categoryPurchaseReport")}, parent)
{
    setObjectName(QStringLiteral("CategoryPurchaseReportPage"));
    _chip = addChip(QStringLiteral("totalChip"), ReportCells::argb(R::kBrand));
    // The position travels with the record, which gives the square and the bar of one row the same
    // colour. The page is captured for _total, read afresh for each cell.
    _model = new WarehouseTableModel<std::pair<int, R::CategorySummary>>(
        [this](const std::pair<int, R::CategorySummary>& ranked, int column) -> WarehouseCell {
            const int position = ranked.first;
            const R::CategorySummary& c = ranked.second;
            const double share = R::shareOf(c.cost, _total);
            switch (column) {
            case 0: {
                // The row's colour square, then the name.
                WarehouseCell cell = ReportCells::left(c.name, true);
                cell.square = rowColour(position);
                return cell;
            }
            case 1: return ReportCells::centred(DoubleFormatter::priceUZS(c.cost));
            case 2: return ReportCells::centred(R::shareText(share));
            case 3: return ReportCells::centred(QString::number(c.lines));
            default: {
                // The bar is the square's colour at 70% opacity, and its length is the share as a
                // fraction: 40% fills 0.4.
                QColor bar = rowColour(position);
                bar.setAlphaF(0.7);
                return WarehouseCell::bar(share > 0 ? share / 100 : 0, bar);
            }
            }
        },
        this);
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("category"), 3},
                                 {QStringLiteral("totalPrice"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("%"), 1, Qt::AlignHCenter},
                                 {QStringLiteral("orderCount"), 1, Qt::AlignHCenter},
                                 {QString(), 3}},
                                _model));
    setExport([this] {
        QList<R::CategorySummary> rows;
        for (const auto& ranked : _model->records())
            rows.append(ranked.second);
        exportWorkbook(QStringLiteral("category_purchase_report.xlsx"), [rows] { return R::categoryWorkbook(rows); });
    });
    _chip->setText(appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(0));
    // Started last, as the callback needs the chip and the model in place.
    reload();
}

void CategoryPurchaseReportPage::reload()
{
    const QString uncategorized = appText(QStringLiteral("uncategorized"));
    // The lambda is a coroutine and its closure object is gone once this statement ends, so
    // captures would dangle after a suspension. Dates and label are therefore passed as by-value
    // parameters, which are kept in the coroutine's own frame.
    startLoad<QList<R::CategorySummary>>(
        [](DateTime start, DateTime end, QString uncategorized) -> QCoro::Task<QList<R::CategorySummary>> {
            co_return R::categoryPurchases(R::purchasesInRange(co_await ShoppingDatabase().get(), start, end, false),
                                           uncategorized);
        }(rangeStart(), rangeEnd(), uncategorized),
        [this](QList<R::CategorySummary> rows) {
            // Reset on each load and completed before the records are set, so that the cells never
            // divide by the previous range's total.
            _total = 0;
            QList<std::pair<int, R::CategorySummary>> ranked;
            for (const R::CategorySummary& c : rows) {
                _total += c.cost;
                // The size before appending is the position, so the first category gets 0 and the
                // first colour of the cycle.
                ranked.append({int(ranked.size()), c});
            }
            _chip->setText(appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(_total));
            _model->setRecords(std::move(ranked));
        });
}
