/*
 * Lays out receipt-width lists and sends them to the receipt printer: label and value lists for
 * stock and usage, and an employee's food grouped by category. The build functions turn the data
 * they are given into a Document and print nothing. The print coroutines first await the settings,
 * and for the stock list the ingredients, from the current PrintingContext, then build. All of
 * them end in send, which makes the PDF and picks the printer.
 */
#include "core/services/warehouse_printer_services.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/print_service.h"

#include <QDateTime>
#include <QDebug>

using namespace pdf;

namespace {

// The fonts of one document; build them through styles so that they share one face and one scale.
struct Styles {
    QFont normal;
    QFont title;
    QFont bold;
    QFont category;
};

// Font sizes follow the paper, with a receiptWidth of 72 as the base: 72 gives 8, 14, 8 and 10,
// while 48 gives about 5.3, 9.3, 5.3 and 6.7. Only bold gets a heavier weight; title and category
// stand out by size alone.
Styles styles(const AppModel& settings)
{
    const double s = settings.receiptWidth / 72.0;
    const QFont face = loadDocumentFace();
    Styles st{sized(face, 8 * s), sized(face, 14 * s), sized(face, 8 * s), sized(face, 10 * s)};
    st.bold.setWeight(QFont::Bold);
    return st;
}

// receiptWidth and heightMm are millimetres, turned into points here. The margin shrinks with the
// paper like the fonts do: 5 mm at width 72, about 3.3 mm at 48.
PageSpec listPage(const AppModel& settings, double heightMm)
{
    const double mm = kPointsPerMm;
    const double margin = 5 * settings.receiptWidth / 72.0 * mm;
    return {.widthPt = settings.receiptWidth * mm, .heightPt = heightMm * mm,
            .margins = QMarginsF(margin, margin, margin, margin)};
}

// The value with its unit; without a unit the value alone.
QString quantity(double value, const QString& unit)
{
    const QString number = DoubleFormatter::toMeasure(value);
    return unit.isEmpty() ? number : number + QStringLiteral(" ") + unit;
}

} // namespace

Document WarehousePrinterServices::buildList(const AppModel& settings, const QString& title,
                                             const QList<ChartData>& entries, const QString& unit,
                                             const std::optional<QString>& subtitle)
{
    const Styles st = styles(settings);
    Nodes nodes{center(text(title, st.title, {.align = Align::Center}))};
    if (subtitle)
        nodes << gap(4) << center(text(*subtitle, st.normal, {.align = Align::Center}));
    nodes << gap(4) << rule(1) << gap(4);
    for (const ChartData& entry : entries) {
        // A unit given for the whole list wins over the entry's own measure. With neither,
        // quantity prints the bare number.
        const QString entryUnit = !unit.isEmpty() ? unit : entry.measure.value_or(QString());
        nodes << padding(DoubleFormatter::tb(2),
                         row({expanded(text(entry.label + QStringLiteral(": "), st.normal, {.maxLines = 2, .fill = true})),
                              hgap(8), text(quantity(entry.value, entryUnit), st.bold)}));
    }
    nodes << gap(4);
    // The height is generous room, 20 mm an entry plus 1200 mm, so 10 entries get 1400 mm. It is
    // not the printed length: send asks for the page cut to its content.
    return Document::layOut(listPage(settings, 20.0 * entries.size() + 1200), column(nodes));
}

Document WarehousePrinterServices::buildEmployeeFood(const AppModel& settings, const QLocale& locale, QDate date,
                                                     const Employee& employee,
                                                     const QList<EmployeeFoodCategory>& food, QDate lastDay)
{
    const Styles st = styles(settings);
    const QString pattern = QStringLiteral("yyyy, dd-MMMM");
    QString period = locale.toString(date, pattern);
    // An invalid lastDay, or one not after date, leaves the heading as a single day.
    if (lastDay.isValid() && lastDay > date)
        period += QStringLiteral(" - ") + locale.toString(lastDay, pattern);
    Nodes nodes{center(text(employee.fullname, st.title, {.align = Align::Center})), gap(2),
                center(text(period, st.title, {.align = Align::Center})), gap(4)};
    for (const EmployeeFoodCategory& entry : food) {
        // The total stands above the product lines, so it is summed in a pass of its own before
        // the block is built.
        double sum = 0;
        for (const EmployeeFoodCategory::Line& line : entry.products)
            sum += line.product.price * line.amount;
        Nodes block{gap(8),
                    row({expanded(rule(1)),
                         box(text(entry.category.name, st.category),
                             {.borderWidth = 1, .radius = 16, .padding = QMarginsF(16, 8, 16, 8)}),
                         expanded(rule(1))}),
                    gap(4),
                    center(text(appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(sum),
                                st.category)),
                    gap(6)};
        for (const EmployeeFoodCategory::Line& line : entry.products) {
            block << row({expanded(text(line.product.name + QStringLiteral(": "), st.normal, {.maxLines = 2, .fill = true})),
                          hgap(8), text(quantity(line.amount, line.product.measure.value_or(QString())), st.bold)})
                  << gap(6) << dashes({.count = 20, .thickness = 0.4, .horizontalSpace = 2}) << gap(6);
        }
        nodes << column(block, Align::Center);
    }
    nodes << gap(4);
    // Each category entry counts with its two keys (category and products).
    const double k = food.size();
    // Three categories give (3 + 1 + 6) x 20 + 1200 = 1400 mm.
    return Document::layOut(listPage(settings, (k + 1 + 2 * k) * 20 + 1200), column(nodes));
}

// Parameters are taken by value because the coroutine keeps its own copies across co_await;
// references could dangle once the caller has gone on.
QCoro::Task<> WarehousePrinterServices::send(AppModel settings, Document document)
{
    // The page size must use the same Cut as toPdf below, or the size told to the printer would
    // differ from the page in the PDF.
    const DirectPrintOptions options{.usePrinterSettings = false,
                                     .pageSizePt = QSizeF(document.page().widthPt, document.heightPt(Cut::ToContent))};
    co_await Printing::printOrShowDialog(Printing::receiptPrinter(settings), document.toPdf(Cut::ToContent), options,
                                         QStringLiteral("warehouse"));
    qInfo() << "printing completed";
}

QCoro::Task<> WarehousePrinterServices::print(QString title, QList<ChartData> entries, QString unit,
                                              std::optional<QString> subtitle)
{
    const AppModel settings = co_await PrintingContext::current().settings();
    co_await send(settings, buildList(settings, title, entries, unit, subtitle));
}

// Passes an empty unit on purpose, so each row shows its own ingredient's measure; a common unit
// would override them all. The subtitle is the time of printing, taken after the ingredients have
// arrived.
QCoro::Task<> WarehousePrinterServices::ingredientWarehousePrint(QLocale locale)
{
    const QList<Ingredient> ingredients = co_await PrintingContext::current().ingredients();
    QList<ChartData> entries;
    for (const Ingredient& ingredient : ingredients)
        entries.append({ingredient.name, ingredient.quantity, ingredient.measure});
    co_await print(appText(QStringLiteral("warehouse")), entries, QString(),
                   locale.toString(QDateTime::currentDateTime(), QStringLiteral("yyyy, dd-MMMM, HH:mm")));
}

// The shopping flag changes only the word in the title; the caller must supply entries that match
// it. If the ingredient has no measure, the unit is empty and buildList falls back to each entry's
// own.
QCoro::Task<> WarehousePrinterServices::ingredientUsagePrint(QList<ChartData> entries, Ingredient ingredient,
                                                             bool shopping)
{
    const QString title = ingredient.name + QStringLiteral(" (") +
                          appText(shopping ? QStringLiteral("shopping") : QStringLiteral("usage")) + QStringLiteral(")");
    co_await print(title, entries, ingredient.measure.value_or(QString()));
}

QCoro::Task<> WarehousePrinterServices::ingredientForFoodPrint(QList<ChartData> entries, Ingredient ingredient)
{
    co_await print(ingredient.name, entries, ingredient.measure.value_or(QString()));
}

// Goes to send directly, since print can only build the plain label and value list.
QCoro::Task<> WarehousePrinterServices::printEmployeeFood(QLocale locale, QDate date, Employee employee,
                                                          QList<EmployeeFoodCategory> food, QDate lastDay)
{
    const AppModel settings = co_await PrintingContext::current().settings();
    co_await send(settings, buildEmployeeFood(settings, locale, date, employee, food, lastDay));
}
