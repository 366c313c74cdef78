/*
 * Lists the purchase total of each month with its change, and shows the sum of the months in a
 * chip. The load reads the stored purchases without applying a range, and its result goes to the
 * chip and then the model. The export takes the months back from the model.
 */
#include "ui/pages/shopping_pages/reports/monthly_comparison_page.h"

#include "core/config/app_text.h"
#include "core/database/shopping_database.h"
#include "core/extensions/double_formatter.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QLabel>

#include <cmath>

namespace R = WarehouseReports;

MonthlyComparisonPage::MonthlyComparisonPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("monthlyComparisonReport"), true, false}, parent)
{
    setObjectName(QStringLiteral("MonthlyComparisonPage"));
    _chip = addChip(QStringLiteral("totalChip"), ReportCells::argb(R::kBrand));
    // Held by value, because the cell function runs long after the constructor's reference to the
    // colours has ended.
    const QColor secondary = colors.secondaryColor();
    _model = new WarehouseTableModel<R::MonthSummary>(
        [secondary](const R::MonthSummary& m, int column) -> WarehouseCell {
            switch (column) {
            case 0: return ReportCells::left(m.label);
            case 1: return ReportCells::centred(QString::number(m.count));
            case 2: return ReportCells::centred(DoubleFormatter::priceUZS(m.total), true);
            default:
                // A month without a change value gets a dash, which differs from a change of
                // exactly 0. A rise is red and a fall green, since these are expenses. The arrow
                // carries the sign, so a change of -25 is passed on as 25 behind a down arrow.
                if (!m.change)
                    return ReportCells::centred(QStringLiteral("-"), false, secondary);
                if (*m.change > 0)
                    return ReportCells::centred(QStringLiteral("↑ ") + R::shareText(*m.change), true, ReportCells::argb(R::kRed));
                if (*m.change < 0)
                    return ReportCells::centred(QStringLiteral("↓ ") + R::shareText(std::abs(*m.change)), true,
                                                ReportCells::argb(R::kGreen));
                return ReportCells::centred(R::shareText(0), true, secondary);
            }
        },
        this);
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("month"), 2},
                                 {QStringLiteral("orderCount"), 1, Qt::AlignHCenter},
                                 {QStringLiteral("totalPrice"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("change"), 2, Qt::AlignHCenter}},
                                _model));
    setExport([this] {
        const QList<R::MonthSummary> months = _model->records();
        exportWorkbook(QStringLiteral("monthly_comparison.xlsx"), [months] { return R::monthlyWorkbook(months); });
    });
    // Shows a zero total until the first load replaces it.
    _chip->setText(appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(0));
    reload();
}

void MonthlyComparisonPage::reload()
{
    startLoad<QList<R::MonthSummary>>(
        []() -> QCoro::Task<QList<R::MonthSummary>> { co_return R::purchaseMonths(co_await ShoppingDatabase().get()); }(),
        [this](QList<R::MonthSummary> months) {
            // The sum has to be taken before the list is moved into the model, as the moved-from
            // list can no longer be relied on.
            double total = 0;
            for (const R::MonthSummary& m : months)
                total += m.total;
            _chip->setText(appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(total));
            _model->setRecords(std::move(months));
        });
}
