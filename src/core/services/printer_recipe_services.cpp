/*
 * Lays out the ingredient report as one receipt-wide page and hands it to the shop's receipt
 * printer. printIngredientReport loads the logo and passes it with the days to buildDocument,
 * which takes its page height from pageHeightMm and stacks the heading, a table per day and the
 * total of the period. The page is laid out taller than needed, and only the part with content
 * goes into the PDF and into the paper size of the job.
 */
#include "core/services/printer_recipe_services.h"

#include "core/config/app_text.h"
#include "core/config/font_utils.h"
#include "core/extensions/double_formatter.h"
#include "core/services/printing/print_service.h"

#include <QDebug>

#include <cmath>

using namespace pdf;

PrinterRecipeServices::PrinterRecipeServices(AppModel model, QDate from, QDate to)
    : _model(std::move(model)), _from(from), _to(to)
{
}

// An estimate of the height, not a measurement: 15 mm per item, 40 mm per day and 300 mm for the
// rest. Two days with ten items together give 150 + 80 + 300 = 530 mm. Rows that grow taller,
// through a larger font for instance, need larger figures here.
double PrinterRecipeServices::pageHeightMm(const QList<IngredientReportDay>& days)
{
    qsizetype items = 0;
    for (const IngredientReportDay& day : days)
        items += day.items.size();
    return 15.0 * items + 40.0 * days.size() + 300;
}

Document PrinterRecipeServices::buildDocument(const QList<IngredientReportDay>& days, const QImage& logo) const
{
    // Scale against a 72 mm wide strip: a receiptWidth of 72 gives 1, one of 54 gives 0.75, so a
    // 16 point heading becomes 12 points.
    const double s = _model.receiptWidth / 72.0;
    FontUtils& fonts = FontUtils::instance();
    const QFont body = sized(fonts.medium(), 9 * s);
    const QFont bold = sized(fonts.bold(), 9 * s);
    const QFont header = sized(fonts.medium(), 16 * s);
    const QFont small = sized(fonts.regular(), 7.5 * s);
    QFont reportTitle = sized(fonts.medium(), 12 * s);
    reportTitle.setWeight(QFont::Bold);
    const QFont totalLabel = sized(fonts.bold(), 12 * s);
    const QFont totalValue = sized(fonts.bold(), 14 * s);
    auto dotted = [&] {
        return dashes({.count = 40, .thickness = 0.5, .horizontalSpace = 1, .verticalSpace = 4 * s});
    };
    auto whole = [](double value) { return QString::number(std::llround(value)); };
    auto cell = [](const QString& content, const QFont& font, Align where, int flex) {
        return expanded(text(content, font, {.align = where, .maxLines = 1, .fill = true}), flex);
    };

    // Summed from the unrounded costs, while the rows print whole numbers. Three costs of 0.4 each
    // print as 0 but add 1.2 here, so the total can differ from the sum of the printed rows.
    double total = 0;
    for (const IngredientReportDay& day : days)
        for (const IngredientReportItem& item : day.items)
            total += item.total;

    Nodes nodes;
    if (!logo.isNull())
        nodes << center(image(logo)) << gap(2);
    const QString shop = _model.shopName && !_model.shopName->isEmpty() ? *_model.shopName : QStringLiteral("Tavrix");
    const QString pattern = QStringLiteral("yyyy.MM.dd");
    nodes << center(text(shop, header, {.align = Align::Center})) << gap(2)
          << center(text(_from.toString(pattern) + QStringLiteral(" - ") + _to.toString(pattern), body)) << gap(4)
          << center(text(appText(QStringLiteral("recipes")), reportTitle)) << gap(4) << dotted();

    for (const IngredientReportDay& day : days) {
        // The column shares 3, 1, 2, 2 must be the same here and in the item rows below, or the
        // headings no longer stand over their figures.
        Nodes block{padding(DoubleFormatter::tb(4), text(day.date, bold)),
                    row({cell(appText(QStringLiteral("ingredients")), small, Align::Start, 3),
                         cell(appText(QStringLiteral("amount")).left(3) + QStringLiteral("."), small, Align::Center, 1),
                         cell(appText(QStringLiteral("unitPrice")).left(3) + QStringLiteral("."), small, Align::Center, 2),
                         cell(appText(QStringLiteral("total")), small, Align::End, 2)}),
                    padding(DoubleFormatter::tb(0.25), rule(0.5))};
        for (const IngredientReportItem& item : day.items)
            block << padding(DoubleFormatter::tb(2),
                             row({cell(item.name, body, Align::Start, 3),
                                  cell(DoubleFormatter::shortestText(item.amount), body, Align::Center, 1),
                                  cell(whole(item.unitPrice), body, Align::Center, 2),
                                  cell(whole(item.total), body, Align::End, 2)}));
        block << gap(8);
        nodes << column(block);
    }
    nodes << dotted() << gap(4)
          << row({text(appText(QStringLiteral("total")) + QStringLiteral(":"), totalLabel),
                  text(DoubleFormatter::priceUZS(total), totalValue)},
                 MainAlign::SpaceBetween)
          << gap(20);

    const double mm = kPointsPerMm;
    PageSpec page{.widthPt = _model.receiptWidth * mm,
                  .heightPt = pageHeightMm(days) * mm,
                  .margins = QMarginsF(2 * s * mm, 5 * s * mm, 2 * s * mm, 5 * s * mm)};
    return Document::layOut(page, column(nodes, Align::Center));
}

QCoro::Task<> PrinterRecipeServices::printIngredientReport(QList<IngredientReportDay> days)
{
    const QImage logo = Printing::shopLogo(_model);
    const Document document = buildDocument(days, logo);
    // The paper size uses the same cut as the PDF below. With two different cuts the job would
    // announce a page of another length than the one it carries.
    const DirectPrintOptions options{.usePrinterSettings = false,
                                     .pageSizePt = QSizeF(document.page().widthPt, document.heightPt(Cut::ToContent))};
    co_await Printing::printOrShowDialog(Printing::receiptPrinter(_model), document.toPdf(Cut::ToContent), options,
                                         QStringLiteral("ingredients"));
}
