/*
 * Shows suppliers with their purchase count, total and share, and opens one of them at a time to
 * list its purchases. The loaded groups are the real data; the model holds only lines that point
 * into them by index. A load or a tap therefore ends in showLines(), which rebuilds the lines and
 * the chips from the groups and the name of the open supplier.
 */
#include "ui/pages/shopping_pages/reports/supplier_report_page.h"

#include "core/config/app_text.h"
#include "core/database/shopping_database.h"
#include "core/extensions/double_formatter.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QLabel>

namespace R = WarehouseReports;

SupplierReportPage::SupplierReportPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("supplierReport")}, parent)
{
    setObjectName(QStringLiteral("SupplierReportPage"));
    _countChip = addChip(QStringLiteral("suppliersChip"), ReportCells::argb(R::kBlue));
    _totalChip = addChip(QStringLiteral("totalChip"), ReportCells::argb(R::kBrand));
    const QColor secondary = colors.secondaryColor();
    QColor tint = AppColors::primary();
    tint.setAlphaF(0.05);
    _model = new WarehouseTableModel<Line>(
        [this, secondary, tint](const Line& line, int column) -> WarehouseCell {
            // A line is only a pair of indexes, so it is valid just for the groups it was built
            // from.
            const R::SupplierGroup& g = _groups.at(line.group);
            // The open supplier is known by name, not by index, so it stays open when a reload
            // changes the order of the groups.
            const bool open = _expanded && *_expanded == g.name;
            if (line.purchase >= 0) {
                const Shopping& s = g.purchases.at(line.purchase);
                switch (column) {
                case 0: return ReportCells::left(QStringLiteral("      ") + R::minuteText(s.createdDate), false, secondary);
                case 1: return ReportCells::centred(QStringLiteral("%1 %2").arg(s.items.size()).arg(appText(QStringLiteral("items"))));
                case 2: return ReportCells::centred(DoubleFormatter::priceUZS(s.totalPrice));
                case 3: return ReportCells::centred(s.invoiceNumber.value_or(QStringLiteral("-")), false, secondary);
                default: return ReportCells::centred(QString());
                }
            }
            WarehouseCell c;
            switch (column) {
            case 0: c = ReportCells::left(g.name, true); break;
            case 1: c = ReportCells::centred(QString::number(g.purchases.size())); break;
            case 2: c = ReportCells::centred(DoubleFormatter::priceUZS(g.total())); break;
            case 3: c = ReportCells::centred(R::shareText(R::shareOf(g.total(), grandTotal()))); break;
            default: c = ReportCells::centred(open ? QStringLiteral("▲") : QStringLiteral("▼")); break;
            }
            // Only the supplier's own line is tinted; lines of purchases have already returned
            // above.
            if (open)
                c.rowTint = tint;
            return c;
        },
        this);
    auto* table = new WarehouseTable(colors,
                                     {{QStringLiteral("supplier"), 3},
                                      {QStringLiteral("purchaseCount"), 2, Qt::AlignHCenter},
                                      {QStringLiteral("totalPrice"), 2, Qt::AlignHCenter},
                                      {QStringLiteral("%"), 2, Qt::AlignHCenter},
                                      {QString(), 1}},
                                     _model);
    connect(table, &WarehouseTable::rowTapped, this, &SupplierReportPage::toggle);
    setTable(table);
    setExport([this] {
        // Exports the groups and not the table's lines, so the purchases of closed suppliers are
        // passed on as well.
        const QList<R::SupplierGroup> groups = _groups;
        exportWorkbook(QStringLiteral("supplier_report.xlsx"), [groups] { return R::supplierWorkbook(groups); });
    });
    showLines();
    reload();
}

// Sums the groups anew on each call, so the shares and the chip follow the groups without a stored
// total to keep up to date.
double SupplierReportPage::grandTotal() const
{
    double sum = 0;
    for (const R::SupplierGroup& g : _groups)
        sum += g.total();
    return sum;
}

void SupplierReportPage::reload()
{
    // The text is looked up before the coroutine starts and handed to the grouping as a plain
    // value.
    const QString noSupplier = appText(QStringLiteral("noSupplier"));
    startLoad<QList<R::SupplierGroup>>(
        [](DateTime start, DateTime end, QString noSupplier) -> QCoro::Task<QList<R::SupplierGroup>> {
            co_return R::supplierGroups(R::purchasesInRange(co_await ShoppingDatabase().get(), start, end, true),
                                        noSupplier);
        }(rangeStart(), rangeEnd(), noSupplier),
        [this](QList<R::SupplierGroup> groups) {
            // showLines() has to follow at once, because until then the model's lines still point
            // into the previous groups.
            _groups = std::move(groups);
            showLines();
        });
}

// A tap on a purchase line or a row outside the table does nothing. With A open, a tap on B opens
// B and thereby closes A; a second tap on B closes it.
void SupplierReportPage::toggle(int row)
{
    if (row < 0 || row >= _model->rowCount())
        return;
    const Line line = _model->record(row);
    if (line.purchase >= 0)
        return;
    const QString name = _groups.at(line.group).name;
    if (_expanded && *_expanded == name)
        _expanded.reset();
    else
        _expanded = name;
    showLines();
}

// With two suppliers, the first open with two purchases, the lines are {0,-1}, {0,0}, {0,1},
// {1,-1}. An open name that no group has adds no lines but is kept, so that supplier is open again
// once a later range includes it.
void SupplierReportPage::showLines()
{
    QList<Line> lines;
    for (int g = 0; g < _groups.size(); ++g) {
        lines.append({g, -1});
        if (_expanded && *_expanded == _groups.at(g).name)
            for (int p = 0; p < _groups.at(g).purchases.size(); ++p)
                lines.append({g, p});
    }
    _model->setRecords(lines);
    _countChip->setText(appText(QStringLiteral("suppliers")) + QStringLiteral(": ") + QString::number(_groups.size()));
    _totalChip->setText(appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(grandTotal()));
}
