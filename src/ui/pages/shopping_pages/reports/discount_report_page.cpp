/*
 * Shows the discounted orders of a range of whole days as three figure cards above a table, and
 * saves them as a workbook or a CSV file. The constructor sets the range and builds the cards,
 * model and table before it calls showFigures() and reload(), which need them. Each finished load
 * puts its rows in the model. The cards, the workbook and the print file then read them back from
 * there, so they use the same rows as the table.
 */
#include "ui/pages/shopping_pages/reports/discount_report_page.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/services/warehouse/warehouse_reports.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/simple_button.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QSaveFile>

namespace R = WarehouseReports;

DiscountReportPage::DiscountReportPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("discountReport"), false, true, true}, parent)
{
    setObjectName(QStringLiteral("DiscountReportPage"));
    // Whole days: from 00:00 thirty days before today through today.
    const DateTime today = DateTime::now().startOfDay();
    // Both ends count as whole days, so this default range spans 31 days: the thirty before today
    // and today itself.
    setInitialRange(today.addSeconds(-qint64(30) * 24 * 3600), today);

    auto* printBox = new QWidget;
    printBox->setObjectName(QStringLiteral("printBox"));
    printBox->setAttribute(Qt::WA_StyledBackground);
    auto* printRow = new QHBoxLayout(printBox);
    printRow->setContentsMargins(14, 8, 14, 8);
    auto* icon = new QLabel;
    icon->setPixmap(appIconPixmap(AppIcon::printer, 18, colors.textColor(), devicePixelRatioF()));
    printRow->addWidget(icon);
    auto* printText = new QLabel(appText(QStringLiteral("print")));
    printText->setFont(AppFonts::extraBold(13));
    printRow->addWidget(printText);
    // Selecting by object name keeps the background and border off the icon and label inside,
    // which a rule without a selector would also reach.
    printBox->setStyleSheet(QStringLiteral("#printBox { background: %1; border: 1px solid %2; border-radius: 10px; }")
                                .arg(colors.cardColor().name(), colors.dividerColor().name()));
    printText->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textColor().name()));
    auto* print = new SimpleButton(printBox);
    print->setObjectName(QStringLiteral("reportPrintButton"));
    print->setCursor(Qt::PointingHandCursor);
    print->setOnTap([this] { printReport(); });
    headerTrailing()->insertWidget(1, print);

    _total = addCard(QStringLiteral("totalCard"), QStringLiteral("totalDiscount"), ReportCells::argb(R::kRed));
    _count = addCard(QStringLiteral("countCard"), QStringLiteral("ordersWithDiscount"), ReportCells::argb(R::kBlue));
    _average = addCard(QStringLiteral("averageCard"), QStringLiteral("discount"), ReportCells::argb(R::kOrange), true, true,
                       QStringLiteral(" (avg)"));
    _model = new WarehouseTableModel<Order>(
        [](const Order& o, int column) -> WarehouseCell {
            // The stored price is the one after the discount, so the price before it is the sum of
            // the two: a price of 90000 with a discount of 10000 shows 100000, 10000 and 90000. An
            // order without a discount amount counts as 0.
            const double discount = o.discountAmount.value_or(0);
            switch (column) {
            case 0: return ReportCells::left(R::minuteTextOf(o.createdDate));
            case 1: return ReportCells::centred(o.orderNumber.value_or(o.id));
            case 2: return ReportCells::centred(DoubleFormatter::priceUZS(o.price + discount));
            case 3: return ReportCells::centred(R::discountTypeText(o));
            case 4: return ReportCells::centred(DoubleFormatter::priceUZS(discount), true, ReportCells::argb(R::kRed));
            default: return ReportCells::centred(DoubleFormatter::priceUZS(o.price), true, ReportCells::argb(R::kBlue));
            }
        },
        this);
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("createdDate"), 2},
                                 {QStringLiteral("№"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("totalBeforeDiscount"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("discountType"), 1, Qt::AlignHCenter},
                                 {QStringLiteral("discountAmount"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("totalAfterDiscount"), 2, Qt::AlignHCenter}},
                                _model),
             QStringLiteral("dataNotFound"));
    setExport([this] {
        // The workbook job holds its own copy of the rows, so a reload that replaces the model's
        // rows does not change what is written.
        const QList<Order> rows = _model->records();
        exportWorkbook(QStringLiteral("discount_report.xlsx"),
                       [rows] { return R::discountWorkbook(rows, R::discountFigures(rows)); });
    });
    // Run on the still empty model, this gives the cards their text until the first load answers.
    showFigures();
    reload();
}

// Passes the 00:00 of the last day, not its end; showFigures() adds that day when it counts.
void DiscountReportPage::pickDays(const QDate& first, const QDate& last)
{
    setRange(DateTime::local(first.year(), first.month(), first.day()),
             DateTime::local(last.year(), last.month(), last.day()));
}

// The range is copied when the load starts, so a later change of it does not affect a read under
// way. The rows must reach the model before showFigures(), which takes its figures from there.
void DiscountReportPage::reload()
{
    startLoad<QList<Order>>(ReportCells::read([start = rangeStart(), end = rangeEnd()] {
                                return R::discountedOrders(start, end);
                            }),
                            [this](QList<Order> rows) {
                                _model->setRecords(std::move(rows));
                                showFigures();
                            });
}

void DiscountReportPage::showFigures()
{
    const R::DiscountFigures f = R::discountFigures(_model->records());
    // The range covers its days whole: [first day 00:00, the day after the last 00:00).
    const int days = qRound(double(rangeEnd().toLocal().startOfNextDay().microsecondsSinceEpoch() -
                                   rangeStart().toLocal().startOfDay().microsecondsSinceEpoch()) /
                            (24.0 * 3600 * 1000000));
    _total->setFigure(DoubleFormatter::priceUZS(f.totalDiscount),
                      QString::number(days) + QLatin1Char(' ') + appText(QStringLiteral("days")).toLower());
    _count->setFigure(QString::number(f.count), appText(QStringLiteral("transactions")).toLower());
    _average->setFigure(DoubleFormatter::priceUZS(f.average), appText(QStringLiteral("perTransaction")).toLower());
}

// The rows are taken before the dialog opens, so the file holds what the table had when printing
// was asked for. The page and rows are parameters of the coroutine, not captures, because captures
// would end with the temporary lambda while the coroutine is still waiting.
void DiscountReportPage::printReport()
{
    const QList<Order> rows = _model->records();
    QPointer<DiscountReportPage> self(this);
    Async::unawaited(
        [](QPointer<DiscountReportPage> self, QList<Order> rows) -> QCoro::Task<> {
            const std::optional<QString> path = co_await SaveFileDialog::ask(
                self, QStringLiteral("discount_report.csv"), QStringLiteral("Chop etish uchun saqlash (CSV)"),
                QStringLiteral("csv"));
            // No path means no file was chosen, and the task ends without a message.
            if (!path)
                co_return;
            QSaveFile file(*path);
            const QByteArray bytes = R::discountCsv(rows, R::discountFigures(rows));
            // The steps run in order and stop at the first failure; a short write counts as one.
            // QSaveFile replaces the target only at commit(), so a failed save leaves an earlier
            // file at that path as it was.
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
                SaveFileDialog::showWriteError(self, file.errorString());
                Async::reportError(QStringLiteral("discountPrintFile"), file.errorString(), {{QStringLiteral("path"), *path}});
            }
        }(self, rows),
        QStringLiteral("discountPrintFile"));
}
