/*
 * Works out what was sold in a period, by product, category or place, and turns figures into a
 * PDF, a workbook or a printed receipt. Workers do the reading: runBreakdownParts splits a long
 * period and starts one per part, and productSales and categorySales merge the partial answers,
 * while placeSales needs a single worker. categorySales relies on the answers coming oldest part
 * first. ProductMonitoringService joins productSales with the products now stored and, for the
 * workbook, adds a cost to each one sold.
 */
#include "controllers/sales_breakdown_controller.h"

#include "core/database/app_state_database.h"
#include "core/database/isar_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/isolate/sales_breakdown_scan.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

#include <QVariantList>

#include <vector>

namespace {

QVariantMap breakdownMessage(const DateTime& from, const DateTime& to)
{
    QVariantMap message;
    SalesScanLayout::of(IsarDatabase::instance().isar()).addTo(message);
    message.insert(QStringLiteral("from"), from.toLocal().toIso8601());
    message.insert(QStringLiteral("to"), to.toLocal().toIso8601());
    return message;
}

// A long period is read in parallel parts, oldest first; a short one whole.
QList<std::pair<DateTime, DateTime>> breakdownParts(const DateTime& from, const DateTime& to)
{
    const qint64 span = to.microsecondsSinceEpoch() - from.microsecondsSinceEpoch();
    // More than 7 days are split into 4 parts; exactly 7 days, or a period that ends before it
    // starts, stay one part.
    const int parts = span > qint64(7) * 86400 * 1000000 ? 4 : 1;
    QList<std::pair<DateTime, DateTime>> out;
    DateTime start = from;
    for (int i = 1; i <= parts; ++i) {
        // 30 days give parts of 7.5 days. The division can drop up to 3 microseconds, so the last
        // part ends at `to` itself. Neighbouring parts share their border instant, so a scan has
        // to leave out one of its two ends for a sale on the border to count once.
        const DateTime end = i == parts ? to : from.addMicroseconds(span / parts * i);
        out.append({start, end});
        start = end;
    }
    return out;
}

// Starts one worker per part at once and answers their results in the
// parts' order.
QCoro::Task<QList<QVariantMap>> runBreakdownParts(Async::WorkerFn worker, const DateTime& from, const DateTime& to,
                                                  QVariantMap extra)
{
    std::vector<QCoro::Task<QVariantMap>> running;
    const QList<std::pair<DateTime, DateTime>> parts = breakdownParts(from, to);
    for (const std::pair<DateTime, DateTime>& part : parts) {
        QVariantMap message = breakdownMessage(part.first, part.second);
        message.insert(extra);
        running.push_back(Async::runWorker(worker, std::move(message)));
    }
    QList<QVariantMap> answers;
    // All workers are started by now, so the wait is about that of the slowest part, and awaiting
    // them in starting order keeps the parts' order whichever finishes first.
    for (auto& task : running)
        answers.append(co_await std::move(task));
    co_return answers;
}

} // namespace

namespace SalesBreakdown {

QCoro::Task<ProductSales> productSales(DateTime from, DateTime to)
{
    ProductSales out;
    const QList<QVariantMap> answers = co_await runBreakdownParts(scanProductSalesIsolate, from, to, QVariantMap());
    for (const QVariantMap& answer : answers) {
        const QVariantMap products = answer.value(QStringLiteral("products")).toMap();
        for (auto it = products.cbegin(); it != products.cend(); ++it) {
            const QVariantMap m = it.value().toMap();
            // The parts cover separate stretches of time, so a product's figures are simply added:
            // 3 sold in one part and 2 in the next make 5.
            ProductSale& sale = out.products[it.key()];
            sale.amount += m.value(QStringLiteral("amount")).toDouble();
            sale.count += m.value(QStringLiteral("count")).toLongLong();
        }
        out.ordersCount += answer.value(QStringLiteral("ordersCount")).toLongLong();
        out.ordersTotal += answer.value(QStringLiteral("ordersTotal")).toDouble();
    }
    co_return out;
}

QCoro::Task<QList<CategorySale>> categorySales(DateTime from, DateTime to, QString othersName)
{
    QVariantMap extra;
    extra.insert(QStringLiteral("othersName"), othersName);
    const QList<QVariantMap> answers = co_await runBreakdownParts(scanCategorySalesIsolate, from, to, extra);
    // Newest part first: what a single newest-first walk meets first comes
    // first, with the name and price of its newest sale.
    QList<CategorySale> out;
    QHash<QString, qsizetype> categoryAt;
    // Holds, per category, the index of each product in that category's list. It runs parallel to
    // `out`: both are appended to together, so `ci` fits both. Indexes stay right when an append
    // moves the elements, which pointers would not.
    QList<QHash<QString, qsizetype>> productAt;
    for (qsizetype a = answers.size() - 1; a >= 0; --a) {
        const QVariantList categories = answers.at(a).value(QStringLiteral("categories")).toList();
        for (const QVariant& c : categories) {
            const QVariantMap cm = c.toMap();
            const QString id = cm.value(QStringLiteral("id")).toString();
            qsizetype ci = categoryAt.value(id, -1);
            if (ci < 0) {
                ci = out.size();
                categoryAt.insert(id, ci);
                out.append({id, cm.value(QStringLiteral("name")).toString(), {}});
                productAt.append(QHash<QString, qsizetype>());
            }
            for (const QVariant& p : cm.value(QStringLiteral("products")).toList()) {
                const QVariantMap pm = p.toMap();
                const QString productId = pm.value(QStringLiteral("id")).toString();
                const qsizetype pi = productAt[ci].value(productId, -1);
                // A product already met in a newer part only gains amount: 2 at 5000 there and 3
                // at 4000 in this older part make 5 at 5000.
                if (pi >= 0) {
                    out[ci].products[pi].amount += pm.value(QStringLiteral("amount")).toDouble();
                    continue;
                }
                productAt[ci].insert(productId, out[ci].products.size());
                out[ci].products.append({productId, pm.value(QStringLiteral("name")).toString(),
                                         pm.value(QStringLiteral("measure")).toString(),
                                         pm.value(QStringLiteral("price")).toDouble(),
                                         pm.value(QStringLiteral("amount")).toDouble()});
            }
        }
    }
    co_return out;
}

QString PlaceSale::label() const
{
    return father ? *father + QStringLiteral(", ") + name : name;
}

double PlaceSale::average() const
{
    // No orders give 0 instead of a division by zero; a sum of 90000 over 3 gives 30000.
    return count < 1 ? 0 : sum / double(count);
}

QCoro::Task<QList<PlaceSale>> placeSales(DateTime from, DateTime to)
{
    const QVariantMap answer = co_await Async::runWorker(scanPlaceSalesIsolate, breakdownMessage(from, to));
    QList<PlaceSale> out;
    for (const QVariant& v : answer.value(QStringLiteral("places")).toList()) {
        const QVariantMap m = v.toMap();
        PlaceSale p{m.value(QStringLiteral("id")).toString(), m.value(QStringLiteral("name")).toString(), std::nullopt,
                    m.value(QStringLiteral("count")).toLongLong(), m.value(QStringLiteral("sum")).toDouble()};
        if (m.contains(QStringLiteral("father")))
            p.father = m.value(QStringLiteral("father")).toString();
        out.append(p);
    }
    co_return out;
}

QByteArray placesReportPdf(const QString& title, const QStringList& headers, const QList<PlaceSale>& rows)
{
    // Each text in the table is escaped here, so that a name with & or < in it is shown as written
    // and does not break the HTML.
    auto cell = [](const QString& text, bool bold) {
        const QString escaped = text.toHtmlEscaped();
        return QStringLiteral("<td>") + (bold ? QStringLiteral("<b>") + escaped + QStringLiteral("</b>") : escaped)
               + QStringLiteral("</td>");
    };
    QString html = QStringLiteral("<p style=\"font-size:16pt; font-weight:bold; margin-bottom:8pt\">%1</p>"
                                  "<table border=\"1\" cellspacing=\"0\" cellpadding=\"5\" "
                                  "style=\"border-collapse:collapse; border-color:black; font-size:10pt\"><tr>")
                       .arg(title.toHtmlEscaped());
    // The rows below write four cells: label, count, sum and average. The headers have to be given
    // in that order and number.
    for (const QString& h : headers)
        html += cell(h, true);
    html += QStringLiteral("</tr>");
    for (const PlaceSale& p : rows)
        html += QStringLiteral("<tr>") + cell(p.label(), false) + cell(QString::number(p.count), false)
                + cell(DoubleFormatter::priceUZS(p.sum), false) + cell(DoubleFormatter::priceUZS(p.average()), false)
                + QStringLiteral("</tr>");
    html += QStringLiteral("</table>");

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                     QPageLayout::Millimeter));
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("Noto Sans"), 10));
    document.setHtml(html);
    // The writer's page rectangle in its own device pixels, the document laid
    // out in points and scaled onto it.
    const QRectF page = writer.pageLayout().paintRectPixels(writer.resolution());
    // One point is 300 / 72, about 4.17, pixels. Margins of 20 mm leave 170 mm of the A4 width,
    // about 2008 pixels, which becomes about 482 points.
    const double scale = writer.resolution() / 72.0;
    document.setPageSize(QSizeF(page.width() / scale, page.height() / scale));
    QPainter painter(&writer);
    const int pages = document.pageCount();
    for (int i = 0; i < pages; ++i) {
        // The writer starts with its first page open, so a new one is asked for only from the
        // second on.
        if (i > 0)
            writer.newPage();
        painter.save();
        painter.scale(scale, scale);
        // Page i of the document starts i page heights down, so the drawing is moved up by as
        // much. The save and restore around it keep these moves from adding up.
        painter.translate(0, -i * document.pageSize().height());
        document.drawContents(&painter, QRectF(0, i * document.pageSize().height(), document.pageSize().width(),
                                               document.pageSize().height()));
        painter.restore();
    }
    // Ending the painter finishes the PDF in `bytes`; returned before this, it would be
    // incomplete.
    painter.end();
    return bytes;
}

} // namespace SalesBreakdown

double ProductMonitoringService::recipeCost(const Recipe& recipe)
{
    // The same rule as for a recipe-priced product in RecipeController: a line's own price already
    // covers its amount and is added as it is, and only a line without one is multiplied out.
    double cost = 0;
    for (const RecipeItem& item : recipe.items)
        cost += item.price ? *item.price : item.amount * item.ingredient.unitPrice.value_or(0);
    return cost;
}

double ProductMonitoringService::priceCost(const Product& product)
{
    // Takes the percentage back off: 10000 at 25 percent gives 8000. At 0 percent or less the
    // price itself is the cost, so the workbook shows no profit for such a product.
    return product.percent > 0 ? product.price / (product.percent / 100 + 1) : product.price;
}

QCoro::Task<till::Workbook> ProductMonitoringService::workbook(bool byRecipe) const
{
    const QList<Product> products = co_await ProductDatabase().get();
    // Stays empty unless costs are wanted by recipe; a product not found in it gets its cost from
    // priceCost.
    QHash<QString, Recipe> recipes;
    if (byRecipe)
        for (const Recipe& r : co_await RecipeDatabase().getRecipe())
            recipes.insert(r.id, r);
    const SalesBreakdown::ProductSales sales = co_await SalesBreakdown::productSales(_start, _end);
    till::Workbook book;
    const int sheet = book.addSheet(QStringLiteral("Sheet1"));
    book.appendRow(sheet, {QStringLiteral("Mahsulot nomi"), QStringLiteral("Sotuv narxi"), QStringLiteral("Tannarx"),
                           QStringLiteral("Miqdori"), QStringLiteral("Umumiy summa"), QStringLiteral("Xarajat"),
                           QStringLiteral("Foyda")});
    for (const Product& p : products) {
        const auto sold = sales.products.constFind(p.id);
        if (sold == sales.products.cend() || sold->count < 1)
            continue;
        const auto recipe = recipes.constFind(p.id);
        const double cost = recipe != recipes.cend() ? recipeCost(*recipe) : priceCost(p);
        const double amount = sold->amount;
        // The sums use the product's present price and cost: 3 at 10000 with a cost of 8000 give
        // 30000, 24000 and a profit of 6000. The cells have to keep the order of the header row.
        book.appendRow(sheet, {p.name, p.price, cost, amount, amount * p.price, amount * cost,
                               amount * p.price - amount * cost});
    }
    co_return book;
}

QCoro::Task<PrinterMonitoringServices::Figures> ProductMonitoringService::printFigures() const
{
    const QList<Product> products = co_await ProductDatabase().get();
    PrinterMonitoringServices::Figures f;
    f.model = co_await AppStateDatabase().getApp();
    const SalesBreakdown::ProductSales sales = co_await SalesBreakdown::productSales(_start, _end);
    f.dateTime = _start.toLocal().toQDateTime();
    // A period of more than one day is printed as that period, not as its
    // first day.
    if (_end.toLocal() > _start.toLocal().startOfNextDay())
        f.range = std::pair{_start.toLocal().toQDateTime(), _end.toLocal().addMicroseconds(-1).toQDateTime()};
    for (const Product& p : products) {
        const double amount = sales.products.value(p.id).amount;
        if (amount > 0)
            f.productsMonitoring.append({p.id, OrderItem{p, amount, QString(), std::nullopt, std::nullopt}});
    }
    // These come from the scan's own order figures and are not added up from the products listed
    // above.
    f.ordersCount = sales.ordersCount;
    f.ordersTotalSumm = sales.ordersTotal;
    co_return f;
}

QCoro::Task<> ProductMonitoringService::printToCheck() const
{
    PrinterMonitoringServices printer(co_await printFigures());
    co_await printer.printOrderCheck();
}
