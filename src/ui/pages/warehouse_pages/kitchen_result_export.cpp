/*
 * Turns one kitchen calculation into either a workbook file or a receipt. exportWorkbook() fills
 * the book through workbook() and saves it under a time-stamped name in documentsFolder(). print()
 * loads the stored settings, has printout() lay out the receipt from them, and hands the PDF to
 * the printing service. The only state kept between calls is the folder override; the mode merely
 * changes how the amount is labelled.
 */
#include "ui/pages/warehouse_pages/kitchen_result_export.h"

#include "core/config/app_text.h"
#include "core/config/font_utils.h"
#include "core/database/app_state_database.h"
#include "core/extensions/double_formatter.h"
#include "core/services/printing/print_service.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <limits>

#include <stdexcept>

using namespace pdf;

namespace {
// Holds the folder override for the whole process; getter and setter share this one string by
// reference, and while it is empty no override applies.
QString& kitchenDocumentsFolder()
{
    static QString folder;
    return folder;
}

// Picks regular for 0, bold for 1 and medium for any other number. Until FontUtils is ready a
// system font stands in, where only bold differs, so 0 and 2 then look alike.
QFont kitchenFont(int which)
{
    FontUtils& f = FontUtils::instance();
    if (f.isReady())
        return which == 0 ? f.regular() : which == 1 ? f.bold() : f.medium();
    QFont fallback(QStringLiteral("DejaVu Sans"));
    fallback.setBold(which == 1);
    return fallback;
}
} // namespace

QString KitchenResultExport::modeLabel(int mode)
{
    return appText(mode == 1 ? QStringLiteral("canProduce") : QStringLiteral("amount"));
}

// Rows are appended strictly from top to bottom, so the order of the calls is the layout of the
// sheet. Amounts go in as they are, without the text formatting that the printout applies.
till::Workbook KitchenResultExport::workbook(const Recipe& recipe, const KitchenCalcResult& result, int mode)
{
    till::Workbook book;
    const int sheet = book.addSheet(QStringLiteral("Kitchen"));
    book.appendRow(sheet, {recipe.product.name});
    book.appendRow(sheet, {modeLabel(mode), result.amount});
    book.appendRow(sheet, {QString()});
    book.appendRow(sheet, {appText(QStringLiteral("name")), appText(QStringLiteral("required")),
                           appText(QStringLiteral("measure"))});
    for (const KitchenIngredientLine& line : result.lines)
        book.appendRow(sheet, {line.ingredientName, line.required, line.measure.value_or(QString())});
    if (!result.remainders.isEmpty()) {
        book.appendRow(sheet, {QString()});
        book.appendRow(sheet, {appText(QStringLiteral("remainders"))});
        for (const KitchenRemainder& r : result.remainders)
            book.appendRow(sheet, {r.ingredientName, r.remaining, r.measure.value_or(QString())});
    }
    return book;
}

QString KitchenResultExport::documentsFolder()
{
    if (!kitchenDocumentsFolder().isEmpty())
        return kitchenDocumentsFolder();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void KitchenResultExport::setDocumentsFolder(const QString& folder)
{
    // Passing an empty string brings back the standard documents folder.
    kitchenDocumentsFolder() = folder;
}

QString KitchenResultExport::exportWorkbook(const Recipe& recipe, const KitchenCalcResult& result, int mode,
                                            const DateTime& now)
{
    // The name comes from the given time in milliseconds: 1700000000000 gives
    // "kitchen_1700000000000.xlsx". Calls with the same time share one path.
    const QString path = documentsFolder() + QStringLiteral("/kitchen_")
        + QString::number(now.toQDateTime().toMSecsSinceEpoch()) + QStringLiteral(".xlsx");
    QString error;
    if (!workbook(recipe, result, mode).save(path, &error))
        throw std::runtime_error(("kitchen workbook " + path + ": " + error).toStdString());
    return path;
}

Document KitchenResultExport::printout(const AppModel& settings, const Recipe& recipe, const KitchenCalcResult& result,
                                       int mode, const DateTime& now)
{
    // Sizes are designed for a width of 72, where the factor is 1; a width of 58 gives about 0.81,
    // so a font size of 10 becomes about 8.1.
    const double s = settings.receiptWidth / 72.0;
    const double b = settings.receiptRowSpacing * s;
    const QFont body = sized(kitchenFont(2), settings.receiptFontSize * s);
    const QFont bold = sized(kitchenFont(1), settings.receiptBoldSize * s);
    const QFont header = sized(kitchenFont(1), settings.receiptHeaderSize * s);
    const QFont small = sized(kitchenFont(0), settings.receiptSmallSize * s);
    const auto dashed = [&] { return dashes({.count = 40, .thickness = 0.5, .horizontalSpace = 1, .verticalSpace = b}); };
    const QString shop = settings.shopName && !settings.shopName->isEmpty() ? *settings.shopName : QStringLiteral("Tavrix");
    const QString measure = recipe.product.measure.value_or(QString());
    // An amount of 12 reads "<canProduce>: 12" in mode 1, without a measure, and "12 kg" in any
    // other mode when the product's measure is kg.
    const QString amountText = mode == 1
        ? appText(QStringLiteral("canProduce")) + QStringLiteral(": ") + DoubleFormatter::toMeasure(result.amount)
        : DoubleFormatter::toMeasure(result.amount) + QLatin1Char(' ') + measure;

    Nodes nodes{center(text(shop, header, {.align = Align::Center})),
                gap(b),
                center(text(appText(QStringLiteral("kitchen")).toUpper(), sized(kitchenFont(1), 10 * s),
                            {.align = Align::Center})),
                gap(b),
                dashed(),
                gap(b),
                spread(text(recipe.product.name, bold), text(amountText, bold))};
    if (result.bottleneck) {
        QFont red = sized(kitchenFont(2), settings.receiptSmallSize * s);
        nodes << gap(b / 2)
              << text(QStringLiteral("Bottleneck: ") + *result.bottleneck, red);
    }
    nodes << gap(b) << dashed() << gap(b / 2);
    // The measure column is as wide as its head and its widest value, so
    // that neither breaks; the name and the amount share the rest as 4 to 2.
    // Every row takes the same shares, so the columns line up.
    const double contentWidth = (settings.receiptWidth - 4 * s) * kPointsPerMm;
    const auto natural = [](const QString& content, const QFont& font) {
        NodePtr measured = text(content, font);
        // With no limit on the width the text stays on one line, so the size is what it needs to
        // avoid wrapping.
        measured->layout(std::numeric_limits<double>::infinity());
        return measured->size().width();
    };
    double measureWidth = natural(appText(QStringLiteral("measure")), small);
    for (const KitchenIngredientLine& line : result.lines)
        measureWidth = std::max(measureWidth, natural(line.measure.value_or(QString()), body));
    // Shares are counted in 600ths. A content width of 200 and a widest measure of 48 give (48 +
    // 2) / 200 = 0.25, so 150; the other 450 split into 300 for the name and 150 for the amount.
    // The 2 is slack, the cap of one half keeps room for the other columns, and the lower bound of
    // 1 prevents a division by zero.
    const int measureShare = int(std::ceil(std::min(0.5, (measureWidth + 2) / std::max(1.0, contentWidth)) * 600));
    const int nameShare = (600 - measureShare) * 2 / 3;
    // Taken as the rest rather than computed as a third, so integer rounding never makes the sum
    // miss 600: a measure share of 151 gives 299 and 150.
    const int requiredShare = 600 - measureShare - nameShare;
    const auto tableRow = [&](const QString& a, const QFont& fa, const QString& c, const QFont& fc, const QString& d,
                              const QFont& fd) {
        // Names wrap between words, never inside one.
        return padding(QMarginsF(0, b / 2, 0, b / 2),
                       row({expanded(text(a, fa, {.fill = true, .keepWords = true}), nameShare),
                            expanded(text(c, fc, {.align = Align::Center, .fill = true, .keepWords = true}),
                                     requiredShare),
                            expanded(text(d, fd, {.align = Align::End, .fill = true, .keepWords = true}),
                                     measureShare)}));
    };
    nodes << tableRow(appText(QStringLiteral("name")), small, appText(QStringLiteral("required")), small,
                      appText(QStringLiteral("measure")), small)
          << dashed();
    for (const KitchenIngredientLine& line : result.lines)
        nodes << tableRow(line.ingredientName, body, DoubleFormatter::toMeasure(line.required), bold,
                          line.measure.value_or(QString()), body);
    if (!result.remainders.isEmpty()) {
        nodes << gap(b) << dashed() << gap(b) << text(appText(QStringLiteral("remainders")), bold) << gap(b / 2);
        for (const KitchenRemainder& r : result.remainders)
            nodes << padding(QMarginsF(0, b / 2, 0, b / 2),
                             spread(text(r.ingredientName, body, {.keepWords = true}),
                                    text(DoubleFormatter::toMeasure(r.remaining) + QLatin1Char(' ')
                                             + r.measure.value_or(QString()),
                                         bold)));
    }
    nodes << gap(b) << dashed() << gap(b)
          << spread(text(appText(QStringLiteral("createdDate")) + QLatin1Char(':'), body),
                    text(now.toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd HH:mm")), bold))
          << gap(2 * b) << center(text(QStringLiteral("v2.8.210"), small, {.align = Align::Center})) << gap(2 * b);

    // A generous working height rather than the printed one: three lines and one remainder give 60
    // + 20 + 400 = 480 mm, and print() cuts the page to its content.
    const double heightMm = 20.0 * result.lines.size() + 20.0 * result.remainders.size() + 400;
    PageSpec page{.widthPt = settings.receiptWidth * kPointsPerMm,
                  .heightPt = heightMm * kPointsPerMm,
                  .margins = QMarginsF(2 * s * kPointsPerMm, 5 * s * kPointsPerMm, 2 * s * kPointsPerMm,
                                       5 * s * kPointsPerMm)};
    return Document::layOut(page, column(nodes));
}

// The recipe and the result are taken by value because the coroutine suspends: references could
// dangle before the settings arrive.
QCoro::Task<> KitchenResultExport::print(Recipe recipe, KitchenCalcResult result, int mode)
{
    const AppModel settings = co_await AppStateDatabase().getApp();
    const Document doc = printout(settings, recipe, result, mode, DateTime::now());
    // The job carries its page: a queue's own paper neither crops nor
    // shrinks it.
    const DirectPrintOptions options{.usePrinterSettings = false,
                                     .pageSizePt = QSizeF(doc.page().widthPt, doc.heightPt(Cut::ToContent))};
    // The PDF is cut the same way as the height in the options; with different cuts the job's page
    // size and the document would disagree.
    co_await Printing::printOrShowDialog(Printing::receiptPrinter(settings), doc.toPdf(Cut::ToContent), options,
                                         QStringLiteral("kitchen"));
}
