/*
 * Draws a set of sales figures as one tall receipt strip and sends it to the receipt printer.
 * Printing fetches the shop logo, has the strip laid out and prints it cut to its content; without
 * a date or period the layout gives nothing and printing stops there. The figures are taken over
 * at construction and only read afterwards. The page height is estimated from the same figures, so
 * a block added to the layout needs its share in that estimate too.
 */
#include "core/services/printer_monitoring_services.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/model/transaction_model/transaction_model.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printer_services.h"
#include "core/services/printing/print_service.h"

#include <QDebug>

using namespace pdf;

PrinterMonitoringServices::PrinterMonitoringServices(Figures figures) : _f(std::move(figures)) {}

// An estimate, not a measurement: each kind of entry has a fixed height, 250 covers the rest, and
// the sum is scaled by the receipt width. At width 72, 3 products, 2 employees and 1 payment give
// 135 + 70 + 20 + 250 = 475 mm.
double PrinterMonitoringServices::pageHeightMm() const
{
    // Entries are counted by the same nonzero tests the layout uses to skip them, so a negative
    // amount still counts.
    int products = 0;
    for (const auto& [id, item] : _f.productsMonitoring)
        if (item.amount != 0)
            ++products;
    int employees = 0;
    for (const auto& [id, em] : _f.employeesMonitoring)
        if (em.ordersCount != 0)
            ++employees;
    int payments = 0;
    for (const auto& [key, sum] : _f.paymentMonitoring)
        if (sum != 0)
            ++payments;
    const double s = _f.model.receiptWidth / 72.0;
    return (45.0 * products + 35.0 * employees + 20.0 * payments + 250) * s;
}

std::optional<Document> PrinterMonitoringServices::buildDocument(const QImage& logo) const
{
    // This check is what lets the code below read dateTime whenever range is unset.
    if (!_f.range && !_f.dateTime)
        return std::nullopt;
    // Width 72 is the base with scale 1; a width of 144 doubles the fonts, the margins and the
    // height estimate together.
    const double s = _f.model.receiptWidth / 72.0;
    const QFont face = loadDocumentFace();
    const QFont normal = sized(face, 8 * s);
    const QFont header = sized(face, 16 * s);
    auto dashed = [] { return dashes({.count = 15, .thickness = 1, .horizontalSpace = 0, .radius = 1, .dashWidth = 4}); };
    auto ruleBlock = [] { return Nodes{gap(8), rule(1), gap(8)}; };
    auto labelRow = [&](const QString& key, const QString& value) {
        return row({expanded(text(appText(key) + QStringLiteral(":"), normal, {.maxLines = 2, .fill = true})),
                    text(value, normal, {.maxLines = 2})});
    };
    auto money = [](double value) { return DoubleFormatter::priceUZS(value); };

    Nodes nodes;
    if (!logo.isNull())
        nodes << center(image(logo)) << gap(2);
    const QString pattern = QStringLiteral("yyyy.MM.dd");
    // The pattern has no time of day, so a period within one day shows the same date twice.
    const QString date = _f.range ? _f.range->first.toString(pattern) + QStringLiteral(" - ") +
                                        _f.range->second.toString(pattern)
                                  : _f.dateTime->toString(pattern);
    nodes << text(date, header, {.align = Align::Center});
    nodes << ruleBlock();
    // totalProfit is added up here from the three parts above it, while totalSumm is printed as it
    // was given.
    nodes << padding(DoubleFormatter::tb(2),
                     column({labelRow(QStringLiteral("orders"), QString::number(_f.ordersCount)), gap(4),
                             labelRow(QStringLiteral("profitFromPercents"), money(_f.orderPercentSumm)), gap(4),
                             labelRow(QStringLiteral("profitFromProducts"), money(_f.ordersTotalProductSumm)), gap(4),
                             labelRow(QStringLiteral("profitFromPlacePrice"), money(_f.placesTotalSumm)), gap(4),
                             labelRow(QStringLiteral("totalProfit"),
                                      money(_f.ordersTotalProductSumm + _f.orderPercentSumm + _f.placesTotalSumm)),
                             gap(4), labelRow(QStringLiteral("totalSumm"), money(_f.ordersTotalSumm))}));

    if (!_f.productsMonitoring.isEmpty()) {
        nodes << ruleBlock();
        // The outer loop sets the row order: payments come out in the order of
        // Transaction::values, not in that of the figures. A payment key that is not in that list
        // gets no row.
        for (const QString& key : Transaction::values) {
            for (const auto& [paymentKey, sum] : _f.paymentMonitoring) {
                if (paymentKey != key || sum == 0)
                    continue;
                QString word = appText(key);
                // Only the first letter changes; the rest of the word keeps its case, unlike in
                // sentenceCase. Empty and one-letter words take the first branch.
                word = word.size() < 2 ? word.toUpper() : word.left(1).toUpper() + word.mid(1);
                nodes << padding(DoubleFormatter::bottom(2),
                                 column({row({text(word + QStringLiteral(":"), normal),
                                              expanded(text(money(sum), normal,
                                                            {.align = Align::End, .maxLines = 2, .fill = true}))}),
                                         gap(4), dashed(), gap(4)}));
            }
        }
    }
    nodes << ruleBlock();

    for (const auto& [id, em] : _f.employeesMonitoring) {
        if (em.ordersCount == 0)
            continue;
        nodes << padding(DoubleFormatter::tb(2),
                         column({text(em.employee.fullname + QStringLiteral(", ") + em.employee.roleName, normal,
                                      {.maxLines = 2}),
                                 gap(4), labelRow(QStringLiteral("orders"), QString::number(em.ordersCount)), gap(4),
                                 labelRow(QStringLiteral("profitFromPercents"), money(em.earned)), gap(4),
                                 labelRow(QStringLiteral("totalSumm"), money(em.total))}));
    }

    if (!_f.productsMonitoring.isEmpty()) {
        nodes << ruleBlock();
        for (const auto& [id, item] : _f.productsMonitoring) {
            if (item.amount == 0)
                continue;
            const Product& product = item.product;
            const QString category = product.category ? product.category->name.trimmed() : QString();
            // The price is taken to include the markup, so price / ((percent + 100) / 100) is the
            // cost. With price 1000 and percent 100 the cost is 500, and an amount of 2 gives a
            // profit of 1000.
            const double profit = item.amount * (product.price - product.price / ((product.percent + 100) / 100));
            nodes << padding(
                DoubleFormatter::tb(2),
                column({text(product.name + QStringLiteral(" (") + category + QStringLiteral(")"), normal,
                             {.maxLines = 2}),
                        gap(4),
                        labelRow(QStringLiteral("amount"), DoubleFormatter::toMeasure(item.amount) + QStringLiteral(" ") +
                                                               product.measure.value_or(QString())),
                        gap(4), labelRow(QStringLiteral("totalSumm"), money(item.amount * product.price)), gap(4),
                        labelRow(QStringLiteral("totalProfit"), money(profit)), gap(4), dashed(), gap(4)}));
        }
    }
    nodes << gap(40);

    const double mm = kPointsPerMm;
    const double margin = 5 * s * mm;
    PageSpec page{.widthPt = _f.model.receiptWidth * mm,
                  .heightPt = pageHeightMm() * mm,
                  .margins = QMarginsF(margin, margin, margin, margin)};
    return Document::layOut(page, column(nodes, Align::Center));
}

QCoro::Task<> PrinterMonitoringServices::printOrderCheck()
{
    qInfo() << "printing started";
    const QImage logo = Printing::shopLogo(_f.model);
    const std::optional<Document> document = buildDocument(logo);
    if (!document) {
        qWarning() << "sales summary without date or period: nothing printed";
        co_return;
    }
    // The paper size must use the same cut as the PDF below; with the full estimated height the
    // printer would be told of a longer page than it gets.
    const DirectPrintOptions options{.usePrinterSettings = false,
                                     .pageSizePt = QSizeF(document->page().widthPt, document->heightPt(Cut::ToContent))};
    co_await Printing::printOrShowDialog(Printing::receiptPrinter(_f.model), document->toPdf(Cut::ToContent), options,
                                         QStringLiteral("monitoring"));
    qInfo() << "printing completed";
}
