/*
 * Lays out the printed report of one fiscal day and sends it to the receipt printer. The layout
 * step turns an already computed summary into a single column of rows, adding only cash to card
 * and sales to refunds on the way. The printing step takes that finished document, renders it cut
 * to its content and tries the printer directly first. Whatever goes wrong there is kept as text,
 * and that text alone decides whether the print dialog follows. The two steps share no state.
 */
#include "ui/pages/shift_page/shift_report.h"

#include "core/config/app_text.h"
#include "core/config/font_utils.h"
#include "core/extensions/double_formatter.h"
#include "core/services/printing/print_service.h"
#include "core/utils/async.h"

#include <QDebug>

namespace ShiftReport {

using namespace pdf;

namespace {

// The VAT grouped in thousands like the sums beside it: whole when it has no
// hundredths, else with two decimals.
QString shiftReportVatText(qint64 tiyin)
{
    // Integer division drops the hundredths before formatting, and the remainder is appended
    // zero-padded: 1234505 tiyin gives 12345 to the formatter and ".05" after it.
    QString text = DoubleFormatter::price(double(tiyin / 100));
    if (const qint64 hundredths = tiyin % 100)
        text += QStringLiteral(".%1").arg(hundredths, 2, 10, QLatin1Char('0'));
    return text + QStringLiteral(" UZS");
}

} // namespace

pdf::Document build(const AppModel& settings, int shiftNumber, const ShiftSummary& summary, const DateTime& printedAt)
{
    // The width is in millimetres and sizes scale against a 72 mm receipt: s is 1 at 72 and 0.75
    // at 54, so fonts, spacing and margins shrink together.
    const double w = settings.receiptWidth;
    const double s = w / 72;
    const double c = settings.receiptRowSpacing * s;
    const double h = c / 2;
    const FontUtils& fonts = FontUtils::instance();
    const QFont header = sized(fonts.bold(), settings.receiptHeaderSize * s);
    const QFont normal = sized(fonts.medium(), settings.receiptFontSize * s);
    const QFont bold = sized(fonts.bold(), settings.receiptBoldSize * s);
    const QFont small = sized(fonts.regular(), settings.receiptSmallSize * s);

    const auto centred = [](const QString& t, const QFont& f) {
        return text(t, f, {.align = Align::Center, .fill = true});
    };
    // A quarter of the row spacing goes above and below each row, which puts neighbouring rows
    // half a spacing apart.
    const auto kv = [&](const QString& label, const QString& value, const QFont& f) {
        return padding(QMarginsF(0, c / 4, 0, c / 4), spread(text(label, f), text(value, f)));
    };
    const auto dashed = [&] { return dashes({.count = 40, .thickness = 0.5, .horizontalSpace = 1, .verticalSpace = h}); };
    const auto money = [](qint64 tiyin) { return DoubleFormatter::priceUZS(double(tiyin) / 100); };
    const auto count = [](int n) { return QString::number(n) + QStringLiteral(" ta"); };
    const auto at = [](const DateTime& t) { return ShiftFigures::fmtDate(t) + QLatin1Char(' ') + ShiftFigures::fmtTime(t); };
    // A missing or empty terminal id still gets its row, showing "-". For the serial the same
    // placeholder is the signal to leave the row out.
    const QString terminal = settings.rahmatTerminalId && !settings.rahmatTerminalId->isEmpty()
                                 ? *settings.rahmatTerminalId : QStringLiteral("-");
    const QString serial = settings.fiscalSerialNumber && !settings.fiscalSerialNumber->isEmpty()
                               ? *settings.fiscalSerialNumber : QStringLiteral("-");

    Nodes rows;
    const QString shop = settings.shopName && !settings.shopName->isEmpty() ? *settings.shopName : QStringLiteral("Tavrix");
    rows << centred(shop, header);
    if (settings.shopAddress && !settings.shopAddress->isEmpty())
        rows << gap(h) << centred(*settings.shopAddress, small);
    rows << gap(c) << centred(QStringLiteral("SMENA HISOBOTI"), header)
         << centred(summary.isOpen ? QStringLiteral("(OCHIQ)") : QStringLiteral("(YOPIQ)"), small) << gap(h) << dashed();
    rows << kv(QStringLiteral("Smena №:"), QString::number(shiftNumber), normal)
         << kv(QStringLiteral("Smena sanasi:"), ShiftFigures::fmtDate(summary.date), normal)
         << kv(QStringLiteral("Chop etildi:"), at(printedAt), normal);
    if (summary.firstReceiptAt)
        rows << kv(QStringLiteral("Birinchi chek:"), at(*summary.firstReceiptAt), normal);
    if (summary.lastReceiptAt)
        rows << kv(QStringLiteral("Oxirgi chek:"), at(*summary.lastReceiptAt), normal);
    rows << kv(QStringLiteral("FM Terminal:"), terminal, normal);
    if (serial != QLatin1String("-"))
        rows << kv(QStringLiteral("VK Serial:"), serial, normal);
    rows << dashed();

    // Appends straight to the shared rows, so the calls must stand in print order. The total is
    // added in whole tiyin before conversion: 150050 in cash and 49950 in card make 200000, shown
    // as 2000.
    const auto section = [&](const QString& title, int n, qint64 cash, qint64 card) {
        rows << padding(QMarginsF(0, c, 0, h), text(title, bold))
             << kv(QStringLiteral("  Soni:"), count(n), normal) << kv(QStringLiteral("  Naqd:"), money(cash), normal)
             << kv(QStringLiteral("  Karta:"), money(card), normal)
             << kv(QStringLiteral("  Jami:"), money(cash + card), normal);
    };
    section(QStringLiteral("SOTUVLAR"), summary.salesCount, summary.salesCashTiyin, summary.salesCardTiyin);
    // The VAT is summed from sales alone, so its row has to follow the sales block before the
    // refunds are appended. A day without VAT gets no row.
    if (summary.vatTiyin > 0)
        rows << kv(QStringLiteral("  QQS:"), shiftReportVatText(summary.vatTiyin), normal);
    section(QStringLiteral("QAYTARISHLAR"), summary.refundsCount, summary.refundsCashTiyin, summary.refundsCardTiyin);
    rows << dashed() << kv(QStringLiteral("Jami operatsiyalar:"), count(summary.salesCount + summary.refundsCount), normal);
    // Both ends of the range are set together when the day is summed up, so a day with one
    // numbered receipt shows that number twice.
    if (summary.firstReceiptSeq)
        rows << kv(QStringLiteral("Chek raqamlari:"),
                   *summary.firstReceiptSeq + QStringLiteral(" → ") + summary.lastReceiptSeq.value_or(QString()), normal);
    rows << gap(h) << dashed() << kv(QStringLiteral("SOF TUSHUM:"), DoubleFormatter::priceUZS(summary.netSumUzs()), bold)
         << gap(c) << dashed() << gap(h) << centred(QStringLiteral("Tavrix POS"), small);

    // The margins scale too: at 72 mm the sides take 2 mm each and leave 68 mm for the rows.
    const PageSpec page{.widthPt = w * kPointsPerMm,
                        .heightPt = kPageHeightMm * kPointsPerMm,
                        .margins = QMarginsF(2 * s * kPointsPerMm, 5 * s * kPointsPerMm, 2 * s * kPointsPerMm,
                                             5 * s * kPointsPerMm)};
    return Document::layOut(page, column(rows));
}

// Both arguments are taken by value because the coroutine can suspend while the printer works, and
// a reference might outlive the caller's object.
QCoro::Task<> print(AppModel settings, pdf::Document document)
{
    const QString what = QStringLiteral("shift report");
    const PrinterInfo printer = Printing::receiptPrinter(settings);
    const QByteArray bytes = document.toPdf(Cut::ToContent);
    // The page size given to the printer is the cut height, matching the rendered bytes, rather
    // than the full height of the layout page.
    const DirectPrintOptions options{.usePrinterSettings = false,
                                     .pageSizePt = QSizeF(document.page().widthPt, document.heightPt(Cut::ToContent))};
    // Stays empty only when the job was accepted; every other outcome fills it and leads to the
    // dialog.
    QString failure;
    if (printer.url.isEmpty()) {
        failure = QStringLiteral("no receipt printer is set");
    } else {
        try {
            // A printer that answers "not printed" is as good as a failed one:
            // the report is offered to another queue.
            const auto accepted = co_await Printing::directPrintWithLimit(printer, bytes, options);
            if (!accepted)
                failure = QStringLiteral("the printer did not accept the job");
        } catch (...) {
            // C++ does not allow co_await inside a catch handler, so only the reason is stored
            // here and the dialog is awaited after the block.
            failure = Async::describeCurrentException();
        }
    }
    if (failure.isEmpty())
        co_return;
    co_await Printing::printDialogFallback(printer, bytes, options, failure, what,
                                           appText(QStringLiteral("printShiftReport")));
}

} // namespace ShiftReport
