/*
 * Shows purchases summed per day, with a bar that compares each day with the busiest one, and
 * cards for the total, average and peak. A load filters the stored purchases by the range and
 * groups them by day. The peak is kept in a field because the cells need it when drawn, while the
 * other figures are worked out anew from the model.
 */
#include "ui/pages/shopping_pages/reports/purchase_trend_page.h"

#include "core/config/app_text.h"
#include "core/database/shopping_database.h"
#include "core/extensions/double_formatter.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QLabel>

namespace R = WarehouseReports;

PurchaseTrendPage::PurchaseTrendPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("purchaseTrend")}, parent)
{
    setObjectName(QStringLiteral("PurchaseTrendPage"));
    _chip = addChip(QStringLiteral("totalChip"), ReportCells::argb(R::kBrand));
    _total = addCard(QStringLiteral("totalCard"), QStringLiteral("total"), ReportCells::argb(R::kBlue), false);
    _average = addCard(QStringLiteral("averageCard"), QStringLiteral("avgPerDay"), ReportCells::argb(R::kOrange), false);
    _peak = addCard(QStringLiteral("peakCard"), QStringLiteral("peakDay"), ReportCells::argb(R::kRed), false);
    QColor bar = AppColors::primary();
    bar.setAlphaF(0.7);
    // Captures the page itself, not the peak, so that cells drawn after a later load use that
    // load's peak.
    _model = new WarehouseTableModel<R::DaySummary>(
        [this, bar](const R::DaySummary& d, int column) -> WarehouseCell {
            switch (column) {
            case 0: return ReportCells::left(d.label);
            case 1: return ReportCells::centred(QString::number(d.count));
            case 2: return ReportCells::centred(DoubleFormatter::priceUZS(d.total), true);
            default: {
                // The bar takes a fraction and the text a percentage: with a peak of 400, a day of
                // 100 gives 0.25 and 25. Without a positive peak both are 0, which avoids a
                // division by zero.
                WarehouseCell c = WarehouseCell::bar(_peakTotal > 0 ? d.total / _peakTotal : 0, bar);
                c.text = R::shareText(_peakTotal > 0 ? d.total / _peakTotal * 100 : 0);
                return c;
            }
            }
        },
        this);
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("date"), 2},
                                 {QStringLiteral("orderCount"), 1, Qt::AlignHCenter},
                                 {QStringLiteral("totalPrice"), 2, Qt::AlignHCenter},
                                 {QString(), 3}},
                                _model));
    setExport([this] {
        const QList<R::DaySummary> days = _model->records();
        exportWorkbook(QStringLiteral("purchase_trend.xlsx"), [days] { return R::trendWorkbook(days); });
    });
    showFigures();
    reload();
}

void PurchaseTrendPage::reload()
{
    startLoad<QList<R::DaySummary>>(
        [](DateTime start, DateTime end) -> QCoro::Task<QList<R::DaySummary>> {
            co_return R::purchaseDays(R::purchasesInRange(co_await ShoppingDatabase().get(), start, end, false));
        }(rangeStart(), rangeEnd()),
        [this](QList<R::DaySummary> days) {
            // Set before the records, since the table may ask for cells as soon as they change and
            // would otherwise scale them by the old peak. The list must also be read before it is
            // moved.
            _peakTotal = R::trendFigures(days).peakTotal;
            _model->setRecords(std::move(days));
            showFigures();
        });
}

// Called once on the empty model and again after each load; the chip and the first card show the
// same total.
void PurchaseTrendPage::showFigures()
{
    const R::TrendFigures f = R::trendFigures(_model->records());
    _chip->setText(appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(f.total));
    _total->setFigure(DoubleFormatter::priceUZS(f.total));
    _average->setFigure(DoubleFormatter::priceUZS(f.average));
    _peak->setFigure(f.peakLabel);
}
