#pragma once
// Sales of a period broken down by product, by category and by place, for
// the products, categories and places reports. Each is summed in a
// background worker over its own read-only connection to the order file,
// so a year of orders never holds the event loop. Periods are half-open:
// [from, to). Every order counts, whatever its status.
//
// ProductMonitoringService builds the products report's workbook and its
// receipt printout for one period.

#include "core/model/product_models/product_model.h"
#include "core/model/product_models/recipe_model.h"
#include "core/services/printer_monitoring_services.h"
#include "core/utils/date_time.h"
#include "core/utils/workbook.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace SalesBreakdown {

struct ProductSale {
    // Every line of the product summed.
    double amount = 0;
    // Orders holding it, each once.
    qint64 count = 0;
};
struct ProductSales {
    QHash<QString, ProductSale> products;
    qint64 ordersCount = 0;
    double ordersTotal = 0;
};
QCoro::Task<ProductSales> productSales(DateTime from, DateTime to);

struct CategoryLine {
    QString id;
    QString name;
    QString measure;
    double price = 0;
    double amount = 0;
};
struct CategorySale {
    QString id;
    QString name;
    QList<CategoryLine> products;
};
// Categories in the order first met, newest sale first; products sold
// without a category form the group "others" named `othersName`.
QCoro::Task<QList<CategorySale>> categorySales(DateTime from, DateTime to, QString othersName);

struct PlaceSale {
    QString id;
    QString name;
    std::optional<QString> father;
    qint64 count = 0;
    double sum = 0;
    // "father, name", or the name alone.
    QString label() const;
    // sum / count; 0 without orders.
    double average() const;
};
// Highest sum first.
QCoro::Task<QList<PlaceSale>> placeSales(DateTime from, DateTime to);

} // namespace SalesBreakdown

class ProductMonitoringService {
public:
    // [start, end): the period of the report.
    ProductMonitoringService(DateTime start, DateTime end) : _start(start), _end(end) {}

    // The cost of one unit by its recipe: each item's price, or its amount
    // times its ingredient's unit price (0 when it has none).
    static double recipeCost(const Recipe& recipe);
    // The cost of one unit by the markup: price / (percent / 100 + 1), the
    // price itself when the percent is not above 0.
    static double priceCost(const Product& product);

    // The workbook of every stored product sold in the period (in store
    // order), costed by recipe where `byRecipe` and a recipe exists.
    QCoro::Task<till::Workbook> workbook(bool byRecipe) const;
    // The sales summary of the period for the receipt printer.
    QCoro::Task<PrinterMonitoringServices::Figures> printFigures() const;
    // Prints printFigures() on the receipt printer.
    QCoro::Task<> printToCheck() const;

    // The workbook's default name.
    static QString fileName() { return QStringLiteral("products_monitoring.xlsx"); }

private:
    DateTime _start;
    DateTime _end;
};

namespace SalesBreakdown {
// The places report as an A4 portrait PDF with 2 cm margins: `title` in bold
// 16 pt, then a table of `headers` and one line per place (label, order
// count, sum and average as money), 10 pt, 1-pt black rules.
QByteArray placesReportPdf(const QString& title, const QStringList& headers, const QList<PlaceSale>& rows);
} // namespace SalesBreakdown
