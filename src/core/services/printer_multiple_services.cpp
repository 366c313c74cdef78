/*
 * Turns the lines of an order into kitchen tickets, or into one label per line when badges are
 * switched on, and prints them on the printers of their categories. All jobs of a call are planned
 * and registered as under way before the first is printed. Each job then builds its page, prints
 * it and is audited; a failure travels up as an exception to the job function, which lists it for
 * the cashier with a retry that runs the same function again. A ticket's journal note also carries
 * the JSON from which the ticket can be rebuilt later.
 */
#include "core/services/printer_multiple_services.h"

#include "core/services/printing/print_failures.h"

#include "core/config/app_text.h"
#include "core/config/asset_paths.h"
#include "core/config/font_utils.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"

#include <QBuffer>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QStandardPaths>

#include <memory>
#include <vector>

using namespace pdf;

namespace {

// A text entry of a printer map; none when absent, null or not a text.
std::optional<QString> entry(const Json& map, const char* key)
{
    // The order of the tests matters: reading a missing key from a const Json is undefined, so
    // contains has to come before the lookup.
    if (!map.is_object() || !map.contains(key) || !map[key].is_string())
        return std::nullopt;
    return QString::fromStdString(map[key].get<std::string>());
}

bool printHasText(const std::optional<QString>& text)
{
    // An empty text counts as absent; one made of spaces counts as text.
    return text && !text->isEmpty();
}

QString placeText(const Place& place)
{
    // Goes one level up only: table "Table 5" in "Hall 1" gives "Hall 1 Table 5", and a parent of
    // the hall is not shown.
    if (place.father)
        return place.father->name + QStringLiteral(" ") + place.name;
    return place.name;
}

QString plainNumber(const Order& order)
{
    // The first number present wins: isarId, then orderNumber, then the order's id, so there is a
    // value even for an order without any number. With isarId 12 and orderNumber "A7" the result
    // is "12".
    if (order.isarId)
        return QString::number(*order.isarId);
    if (order.orderNumber)
        return *order.orderNumber;
    return order.id;
}

BadgeTexts badgeTexts(const AppModel& settings, const OrderItem& line, const Order& order, const QString& place)
{
    // The fixed title replaces only an absent shop name; a name that is set but empty stays empty.
    // Number and item are finished texts here, so buildBadge needs neither the order nor the
    // settings.
    return {.title = settings.shopName.value_or(QStringLiteral("Tavrix")),
            .item = DoubleFormatter::toMeasure(line.amount) + QStringLiteral(" x ") + line.product.name,
            .number = PrinterMultipleServices::orderNumberText(order),
            .time = Printing::formatDate(order.updatedDate, QStringLiteral("HH:mm dd.MM")),
            .place = place,
            .employee = order.employee.fullname};
}

// Why a ticket or badge did not print, for its row. One that will not
// print reads as every settled print does: the till's reason first, the
// print server's own words after it, never an address. One that may still
// print has its note say so; beside it the printing system's own words, or
// ours where the print server gave none (it stopped answering, or ended the
// connection), else the printing service's whole account. No row goes
// without a reason.
QString failedPrintReason(const QString& said, const QString& failure, bool mayStillPrint)
{
    if (!mayStillPrint)
        return Printing::reasonInTillWords(failure, said);
    if (!said.trimmed().isEmpty())
        return said;
    // The choice hangs on the wording of the failure text: an error that should read as a silent
    // print server must contain "print service".
    if (failure.contains(QLatin1String("print service")))
        return appText(QStringLiteral("printServerGaveNoWords"));
    return failure;
}

// "Kitchen ticket of order #12, Hall 1 Table 5, on Kitchen".
QString ticketSubject(const Order& order, const QString& printerName)
{
    // A translation with %3 is expected to hold %1 and %2 too. The three values go into one arg
    // call, which replaces them in a single pass, so a place name that itself contains "%1" is
    // left as it is. A text without %3 gets the values appended instead.
    const QString text = appText(QStringLiteral("printKitchenTicketFor"));
    if (text.contains(QLatin1String("%3")))
        return text.arg(PrinterMultipleServices::orderNumberText(order), placeText(order.place), printerName);
    return text + QStringLiteral(" ") + PrinterMultipleServices::orderNumberText(order) + QStringLiteral(", ")
           + placeText(order.place) + QStringLiteral(", ") + printerName;
}

// Which badge: its order, the place it goes to and its printer, as a
// ticket's row says them.
QString badgeSubject(const Order& order, const QString& printerName)
{
    // Works like ticketSubject, except that values appended to a text without %3 are separated by
    // spaces, not commas.
    const QString text = appText(QStringLiteral("printBadgeOf"));
    if (text.contains(QLatin1String("%3")))
        return text.arg(PrinterMultipleServices::orderNumberText(order), placeText(order.place), printerName);
    return text + QStringLiteral(" ") + PrinterMultipleServices::orderNumberText(order) + QStringLiteral(" ")
           + placeText(order.place) + QStringLiteral(" ") + printerName;
}

BadgeTexts sampleBadgeTexts(const AppModel& settings)
{
    // Only the shop name and the time are live; the rest is fixed, so a preview needs no order.
    return {.title = settings.shopName.value_or(QStringLiteral("Tavrix")),
            .item = QStringLiteral("2 x Osh (test)"),
            .number = QStringLiteral("#1234"),
            .time = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm dd.MM")),
            .place = QStringLiteral("Zal 1 Stol 5"),
            .employee = QStringLiteral("Namuna Xodim")};
}

} // namespace

// Used for badges here and for the sales summary strip; kitchen tickets take their fonts from
// FontUtils instead. A failure to load can surface as an exception, which printBadges catches
// before it plans anything.
QFont loadDocumentFace()
{
    return loadFontFile(AssetPaths::file(QStringLiteral("fonts/DejaVuSans.ttf")), QFont::Normal);
}

// The form with "#" is for badges and for the rows of failed prints; the ticket itself shows the
// plain number beside a label.
QString PrinterMultipleServices::orderNumberText(const Order& order)
{
    return QStringLiteral("#") + plainNumber(order);
}

// Lowers everything after the first letter, names included: "Hall 1 Table 5" becomes "Hall 1 table
// 5".
QString PrinterMultipleServices::sentenceCase(const QString& text)
{
    if (text.size() < 2)
        return text.toUpper();
    const QString lower = text.toLower();
    return lower.left(1).toUpper() + lower.mid(1);
}

// Groups keep the order in which their categories first appear, and lines keep their order within
// a group. Lines of categories A, B, A give group A with the first and third line, then group B
// with the second. No group is ever empty, which printForBack relies on when it reads the first
// line.
QList<PrinterMultipleServices::Group> PrinterMultipleServices::groupByCategory(const QList<OrderItem>& lines)
{
    qInfo() << "kitchen print: lines handed in:" << lines.size();
    QList<Group> groups;
    QHash<QString, qsizetype> index;
    for (const OrderItem& line : lines) {
        // A line without a category id joins no group and so gets no category ticket; in ticket
        // printing it can still come out on the general printer, which receives all lines.
        if (!line.product.category || line.product.category->id.isEmpty())
            continue;
        const QString id = line.product.category->id;
        auto found = index.constFind(id);
        if (found == index.constEnd()) {
            // The size is read before the append, so it is the position of the new group.
            // Positions are stored rather than pointers because a growing list may move its
            // elements.
            index.insert(id, groups.size());
            groups.append({id, {line}});
        } else {
            groups[*found].second.append(line);
        }
    }
    return groups;
}

QCoro::Task<QList<PrinterInfo>> PrinterMultipleServices::printersList() const
{
    // Without a print service there is nothing to ask, so the answer is an empty list rather than
    // an error.
    if (!PrintingContext::current().service)
        co_return QList<PrinterInfo>();
    co_return co_await Printing::listPrintersWithLimit();
}

// Writes the facts of a print as flat ids and names, so that the entry can be read later without
// the order itself. Tickets and badges share this shape and differ in kind; a badge has one item
// and no message.
Json PrinterMultipleServices::auditEntry(const QString& kind, const std::optional<QString>& message, const Order& order,
                                         const QString& printerName, const QString& printerUrl,
                                         const QList<OrderItem>& lines)
{
    auto str = [](const QString& text) { return Json(text.toStdString()); };
    // A default Json is null, so an absent value still has its key in the entry.
    auto optional = [](const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(); };
    Json items = Json::array();
    for (const OrderItem& line : lines) {
        Json item = Json::object();
        item["productId"] = line.product.id.toStdString();
        item["productName"] = line.product.name.toStdString();
        item["amount"] = line.amount;
        item["comment"] = optional(line.comment);
        items.push_back(std::move(item));
    }
    Json j = Json::object();
    j["kind"] = str(kind);
    j["printerName"] = str(printerName);
    j["printerUrl"] = str(printerUrl);
    j["orderId"] = str(order.id);
    j["orderNumber"] = optional(order.orderNumber);
    j["placeId"] = str(order.place.id);
    // This is the place's own name, without the parent's name that placeText puts before it on
    // paper.
    j["placeName"] = str(order.place.name);
    j["orderOwnerEmployeeId"] = str(order.employee.id);
    j["orderOwnerEmployeeName"] = str(order.employee.fullname);
    j["message"] = optional(message);
    j["items"] = std::move(items);
    return j;
}

// ---- tickets ----------------------------------------------------------------

Document PrinterMultipleServices::buildTicket(const AppModel& settings, const QList<OrderItem>& lines,
                                              const Order& order, const std::optional<QString>& message,
                                              bool showCategoryName)
{
    // All sizes follow from two settings: the title is 2 above the bold size and the comments are
    // 1 below the normal size. With sizes 10 and 12 the title gets 14 and a comment 9.
    const double fs = settings.kitchenFontSize;
    const double bs = settings.kitchenBoldSize;
    FontUtils& fonts = FontUtils::instance();
    const QFont normal = sized(fonts.medium(), fs);
    const QFont bold = sized(fonts.bold(), bs);
    const QFont title = sized(fonts.bold(), bs + 2);
    const QFont note = sized(fonts.regular(), fs - 1);

    auto labelRow = [&](const QString& label, const QString& value) {
        return labelled(text(label + QStringLiteral(":"), normal, {.maxLines = 2, .fill = true}), 8, text(value, bold));
    };

    Nodes nodes{gap(4)};
    // The heading is read from the first line alone, so it fits a ticket whose lines share one
    // category. Tickets merged by printer address switch it off.
    if (showCategoryName && !lines.isEmpty() && lines.first().product.category)
        nodes << center(text(lines.first().product.category->name, title, {.align = Align::Center, .maxLines = 2}));
    nodes << gap(4);
    for (const OrderItem& line : lines) {
        Nodes block;
        // A negative amount is a line taken back, and the "revert" heading above it tells the
        // kitchen so.
        if (line.amount < 0)
            block << gap(4) << center(text(appText(QStringLiteral("revert")), bold)) << gap(2);
        QString label = DoubleFormatter::toMeasure(line.amount) + QStringLiteral(" ") +
                        line.product.measure.value_or(QString()) + QStringLiteral("  ") + line.product.name;
        // The price shown is that of the whole line: price 15000 with amount 2 gives 30000, and a
        // line taken back passes a negative sum.
        if (settings.kitchenShowPrice) {
            label += QStringLiteral(":");
            block << row({expanded(text(label, normal, {.maxLines = 2, .fill = true})), hgap(8),
                          text(DoubleFormatter::priceUZS(line.product.price * line.amount), bold)});
        } else {
            block << row({expanded(text(label, normal, {.maxLines = 2, .fill = true}))});
        }
        // An empty comment is skipped here, as it would otherwise print a lone star.
        if (printHasText(line.comment))
            block << padding(QMarginsF(4, 2, 0, 0),
                             text(QStringLiteral("* ") + *line.comment, note, {.fill = true, .italic = true}));
        nodes << padding(DoubleFormatter::tb(2), column(block, Align::Center));
    }
    nodes << gap(4) << rule(1) << gap(4);
    if (printHasText(message))
        nodes << center(text(*message, normal, {.align = Align::Center})) << gap(4) << rule(1) << gap(4);
    // The employee's role serves as the label and the full name as the value, so this label comes
    // from the data and not from appText.
    nodes << labelRow(order.employee.roleName, order.employee.fullname) << gap(4);
    nodes << labelRow(appText(QStringLiteral("orderNumber")), plainNumber(order)) << gap(4);
    nodes << labelRow(appText(QStringLiteral("place")), placeText(order.place)) << gap(4);
    // A date that cannot be read is left out rather than losing the ticket.
    const QString time = Printing::formatDate(order.updatedDate, QStringLiteral("yyyy.MM.dd HH:mm"));
    if (!time.isEmpty())
        nodes << labelRow(appText(QStringLiteral("time")), time);
    nodes << gap(6);

    const double mm = kPointsPerMm;
    // Computed in millimetres and then turned into points: a receipt 72 mm wide gets margins of 5
    // mm, which leaves 62 mm for the content.
    const double margin = 5 * settings.receiptWidth / 72 * mm;
    // The height only has to be large enough, since printCheck cuts the ticket to its content.
    // With font size 10 and 4 lines it is 2.5 * 10 * 4 + 80 * 10 = 900 mm.
    PageSpec page{.widthPt = settings.receiptWidth * mm,
                  .heightPt = (2.5 * fs * lines.size() + 80 * fs) * mm,
                  .margins = QMarginsF(margin, margin, margin, margin)};
    return Document::layOut(page, column(nodes, Align::Center));
}

// Looks the printer up by category id in the list of the printing context, not in the category
// copy that an order line carries. The first category with this id decides: if its parameters are
// absent or not an object, the search ends with no printer.
QCoro::Task<std::optional<Json>> PrinterMultipleServices::getPrinter(QString categoryId)
{
    const QList<Category> categories = co_await PrintingContext::current().categories();
    for (const Category& category : categories) {
        if (category.id == categoryId) {
            if (category.printerParams && category.printerParams->is_object())
                co_return std::optional<Json>(category.printerParams);
            co_return std::nullopt;
        }
    }
    co_return std::nullopt;
}

// The last step shared by tickets and badges: renders the page, sends it and logs a failure with
// the printer's url. The caller still gets the failure, so code after the await runs only when the
// print went through.
QCoro::Task<> PrinterMultipleServices::safeDirectPrint(Document document, PrinterInfo printer, QString kind, Cut cut,
                                                      Printing::PendingDocument pending)
{
    QString failure;
    std::exception_ptr error;
    try {
        const QByteArray bytes = document.toPdf(cut);
        // Height and PDF must use the same cut, or the page announced to the printer would differ
        // from the one sent.
        const DirectPrintOptions options{.usePrinterSettings = false,
                                         .pageSizePt = QSizeF(document.page().widthPt, document.heightPt(cut))};
        co_await Printing::directPrintWithLimit(printer, bytes, options, std::move(pending));
    } catch (...) {
        // Both calls look at the exception being handled, so they have to stay inside the handler;
        // the stored pointer lets it be logged and thrown again outside.
        failure = Async::describeCurrentException();
        error = std::current_exception();
    }
    if (!error)
        co_return;
    qWarning().noquote() << "printer[" + kind + "]: directPrintPdf failed url=" + printer.url << failure;
    // As it came: the caller tells a print that may still come out apart.
    std::rethrow_exception(error);
}

namespace {

// The audit entry a printed ticket or badge gets, as the journal keeps it.
Json printAudit(const std::optional<Employee>& employee, const QString& itemId, const Json& entry)
{
    // Stays null when no employee is known, so the entry still has its actor key.
    Json actor = nullptr;
    if (employee) {
        // The PIN fields are blanked rather than removed, and only where they exist, so the set of
        // keys stays as toJson wrote it.
        actor = employee->toJson();
        // The journal never keeps a PIN.
        for (const char* secret : {"pincode", "pin"})
            if (actor.contains(secret))
                actor[secret] = "";
    }
    // newValue holds the entry as JSON text, not as a nested object, so a reader has to parse it a
    // second time.
    return Json{{"actor", actor}, {"itemId", itemId}, {"newValue", QString::fromStdString(entry.dump())}};
}

// The audit of a printed document, whose failure is logged and never
// reaches the print.
QCoro::Task<> auditOnce(Printing::PendingDocument pending)
{
    // The document has already been printed here. An exception let through would reach the job
    // function, which would list a printed ticket as failed and offer to print it again.
    QString failure;
    try {
        co_await pending->auditPrinted();
    } catch (...) {
        failure = Async::describeCurrentException();
    }
    if (!failure.isEmpty())
        qWarning().noquote() << "kitchen print audit log failed: " + failure;
}

} // namespace

// Builds what the journal keeps of a ticket: the audit entry, and the remake data that
// remakeTicket turns back into a job. The two functions must agree on the keys. The settings are
// not saved, as remakeTicket reads them afresh.
JournalNote PrinterMultipleServices::ticketNote(const TicketJob& job)
{
    Json lines = Json::array();
    for (const OrderItem& line : job.lines)
        lines.push_back(line.toJson());
    // The employee passes through printAudit just for its actor part, which has the PIN blanked;
    // writing toJson here directly would put the PIN into the journal.
    Json remake{{"kind", "kitchen"},
                {"order", job.order.toJson()},
                {"lines", lines},
                {"url", job.url},
                {"name", job.name},
                {"employee", job.employee ? printAudit(job.employee, {}, Json())["actor"] : Json(nullptr)},
                {"message", job.message ? Json(*job.message) : Json(nullptr)},
                {"showCategoryName", job.showCategoryName}};
    return {.orderId = job.order.id,
            .audit = printAudit(job.employee, job.order.id,
                                auditEntry(QStringLiteral("kitchen"), job.message, job.order, job.name, job.url,
                                           job.lines)),
            .remake = std::move(remake)};
}

// A badge has no remake data, so it cannot be rebuilt from its journal note as a ticket can. Its
// audit entry uses the same item list as a ticket's, here with a single line.
JournalNote PrinterMultipleServices::badgeNote(const BadgeJob& job)
{
    QList<OrderItem> printed;
    printed.append(job.line);
    return {.orderId = job.order.id,
            .audit = printAudit(job.employee, job.order.id,
                                auditEntry(QStringLiteral("badge"), std::nullopt, job.order, job.name, job.url, printed)),
            .remake = std::nullopt};
}

// The reverse of ticketNote: rebuilds the job from the saved JSON and sends it down the same path
// as a new ticket, so a failure is listed and a success audited in the same way.
QCoro::Task<> PrinterMultipleServices::remakeTicket(Json remake)
{
    TicketJob job;
    job.order = Order::fromJson(remake.value("order", Json::object()));
    for (const Json& line : remake.value("lines", Json::array()))
        job.lines.append(OrderItem::fromJson(line));
    job.url = remake.value("url", QString());
    job.name = remake.value("name", QString());
    // ticketNote writes null for a missing employee or message, so the key alone proves nothing
    // and the type has to be tested as well.
    if (remake.contains("employee") && remake["employee"].is_object())
        job.employee = Employee::fromJson(remake["employee"]);
    if (remake.contains("message") && remake["message"].is_string())
        job.message = remake["message"].get<QString>();
    job.showCategoryName = remake.value("showCategoryName", true);
    // Fonts, width and price display follow the settings of now, so the paper may look different
    // from what was first planned.
    job.settings = co_await PrintingContext::current().settings();
    PrinterInfo printer;
    printer.url = job.url;
    printer.name = job.name;
    const QString subject = ticketSubject(job.order, job.name);
    // A new note is made from the rebuilt job, so this attempt is registered with its own audit
    // and remake data.
    const JournalNote note = ticketNote(job);
    co_await printTicketJob(job, Printing::underWay(QStringLiteral("kitchen"), subject, printer, note));
}

// Prints one ticket and then audits it. If the print fails, the exception leaves the function
// before the audit, so a ticket is audited as printed only after its print call has returned.
QCoro::Task<> PrinterMultipleServices::printCheck(QList<OrderItem> lines, Order order, QString url, QString name,
                                                  std::optional<Employee> employee, std::optional<QString> message,
                                                  bool showCategoryName, AppModel settings,
                                                  Printing::PendingDocument pending)
{
    for (const OrderItem& line : lines)
        qInfo().noquote() << line.product.name + " -> " + DoubleFormatter::shortestText(line.amount);
    PrinterInfo printer;
    printer.url = url;
    printer.name = name;
    // pending is copied here and moved only in the last call, because the audit needs it after the
    // print is done.
    co_await safeDirectPrint(buildTicket(settings, lines, order, message, showCategoryName), printer,
                             QStringLiteral("kitchen"), Cut::ToContent, pending);
    qInfo() << "print";
    // Audited once: with its journal entry's end in one write.
    co_await auditOnce(std::move(pending));
}

// Decides which tickets an order's lines become: one per category, or one per printer address when
// merging is on, plus one with all lines for the general printer if that is set. Printing starts
// only after the whole plan stands.
QCoro::Task<> PrinterMultipleServices::printForBack(Order order, QList<OrderItem> lines,
                                                    std::optional<Employee> employee, std::optional<QString> message)
{
    const AppModel settings = co_await PrintingContext::current().settings();
    // Badges replace tickets altogether: the general ticket is not printed either, and the message
    // is not passed on because a badge has no field for it.
    if (settings.badgePrint) {
        co_await printBadges(order, lines, settings, employee);
        co_return;
    }

    // Every ticket of this call is planned first and counts as under way
    // until it has printed or failed, so that a till closing meanwhile can
    // say which ones did not go out.
    QList<std::pair<TicketJob, Printing::PendingDocument>> tickets;
    auto plan = [&](QList<OrderItem> ticketLines, QString url, QString name, bool showCategoryName) {
        // The printer is filled in before url is moved into the job. The name is copied into the
        // job, not moved, because the subject of the pending entry still needs it.
        PrinterInfo printer;
        printer.url = url;
        printer.name = name;
        TicketJob job{.lines = std::move(ticketLines), .order = order, .url = std::move(url), .name = name,
                      .employee = employee, .message = message, .showCategoryName = showCategoryName,
                      .settings = settings};
        // The note has to be made before the job is moved into the list, as it reads the job's
        // lines and order.
        const JournalNote note = ticketNote(job);
        tickets.append({std::move(job), Printing::underWay(QStringLiteral("kitchen"), ticketSubject(order, name),
                                                           printer, note)});
    };

    // The list keeps the addresses in the order they first appear, since a QHash has no order of
    // its own; the two maps hold the lines and the name for each address.
    QList<QString> addresses;
    QHash<QString, QList<OrderItem>> linesByAddress;
    QHash<QString, QString> nameByAddress;
    // A named list: a temporary ranged over would not outlive the awaits.
    const QList<Group> groups = groupByCategory(lines);
    for (const Group& group : groups) {
        const Product& first = group.second.first().product;
        // Two steps: the category copy in the line has to carry some printer parameters at all,
        // and only then does getPrinter supply the url and name to use.
        if (!first.category || !first.category->printerParams || first.category->printerParams->is_null())
            continue;
        const std::optional<Json> map = co_await getPrinter(first.category->id);
        if (!map)
            continue;
        const std::optional<QString> url = entry(*map, "url");
        const std::optional<QString> name = entry(*map, "name");
        if (!url || !name)
            continue;
        // With this setting, categories that go to one address share a ticket and so a single cut.
        // Two categories on printer A and one on printer B give two tickets instead of three. If
        // the names differ for one address, the last one stays.
        if (settings.noCutCategoryPrint) {
            if (!linesByAddress.contains(*url))
                addresses.append(*url);
            linesByAddress[*url].append(group.second);
            nameByAddress[*url] = *name;
        } else {
            qInfo().noquote() << "kitchen printer:" << QString::fromStdString(map->dump());
            plan(group.second, *url, *name, true);
        }
    }
    for (const QString& url : addresses)
        plan(linesByAddress.value(url), url, nameByAddress.value(url), false);
    // An additional ticket, not a fallback: it carries every line handed in, including those
    // already planned for a category printer and those without a category.
    if (printHasText(settings.generalPrintUrl) && printHasText(settings.generalPrintName))
        plan(lines, *settings.generalPrintUrl, *settings.generalPrintName, true);

    // Each printer's tickets go one after another, and each printer on its
    // own: a printer that is off never holds back another's ticket. A failed
    // ticket is listed for the cashier and the next one printed.
    co_await printEachPrinterOnItsOwn<TicketJob>(std::move(tickets), &PrinterMultipleServices::printTicketJob);
}

// Runs one ticket to its end and turns a failure of the print into a row for the cashier, so that
// the next ticket of the printer can follow. Job and pending are taken by value because the
// coroutine may be suspended while its caller's variables change or end.
QCoro::Task<> PrinterMultipleServices::printTicketJob(TicketJob job, Printing::PendingDocument pending)
{
    QString failure;
    bool mayStillPrint = false;
    QString spooled;
    QString said;
    try {
        // The temporary service object lives until the awaited expression has finished, so it
        // outlasts the print.
        co_await PrinterMultipleServices().printCheck(job.lines, job.order, job.url, job.name, job.employee,
                                                      job.message, job.showCategoryName, job.settings, pending);
    } catch (...) {
        // All three calls ask about the exception being handled and would find none after the
        // handler. The last one also fills in spooled, which the row keeps as its job.
        failure = Async::describeCurrentException();
        said = Printing::currentSpoolerWords();
        mayStillPrint = Printing::currentMayStillPrint(&spooled);
    }
    // The empty failure text is the mark of success, so each handler path has to leave a text in
    // it.
    if (failure.isEmpty())
        co_return;
    qWarning().noquote() << "kitchen ticket dropped:" << failure;
    PrinterInfo printer;
    printer.url = job.url;
    printer.name = job.name;
    const QString subject = ticketSubject(job.order, job.name);
    const JournalNote note = ticketNote(job);
    // The row keeps the ticket's journal entry while it is listed.
    const qint64 journal = pending ? pending->handOverJournal() : 0;
    // The retry holds its own copies of job, printer and note, since it may run long after this
    // call has ended. It registers a new pending document and calls this function again, so a
    // second failure gets a row of its own.
    PrintFailures::instance().add({.what = QStringLiteral("kitchen"), .subject = subject, .printer = printer,
                                   .detail = failedPrintReason(said, failure, mayStillPrint),
                                   .mayStillPrint = mayStillPrint, .job = spooled, .journal = journal},
                                  [job, subject, printer, note]() {
                                      return printTicketJob(job, Printing::underWay(QStringLiteral("kitchen"),
                                                                                    subject, printer, note));
                                  },
                                  // It printed after all: audited as any ticket, once.
                                  [journal, audit = note.audit]() { return Printing::auditPrinted(journal, audit); });
}

// ---- badges -----------------------------------------------------------------

Document PrinterMultipleServices::buildBadge(const BadgeTexts& texts, double heightMm, double widthMm,
                                             const QFont& face)
{
    // Fonts, margin and padding grow with the label's height, 40 mm being scale 1. A label 60 mm
    // high has d = 1.5 and starts with a base font of 15 and a title of 18; the width has no
    // influence on the start sizes.
    const double d = heightMm / 40;
    const double mm = kPointsPerMm;
    const double margin = 2 * d * mm;
    const double inner = 4 * d;
    PageSpec page{.widthPt = widthMm * mm, .heightPt = heightMm * mm,
                  .margins = QMarginsF(margin, margin, margin, margin)};
    // margin is already in points, while inner is used as points without conversion. Both are
    // taken off on each side, and a label too small for them gives 0 instead of a negative size.
    const double width = std::max(0.0, page.widthPt - 2 * margin - 2 * inner);
    const double height = std::max(0.0, page.heightPt - 2 * margin - 2 * inner);

    // The label is the page: texts that do not fit at their size are drawn
    // smaller until they do (and cut at the label's edge past the smallest
    // size), never on a longer page.
    auto items = [&](double shrink) {
        // The fonts are fixed when the nodes are built, so every new shrink value needs a fresh
        // set of items.
        const QFont base = sized(face, 10 * d * shrink);
        const QFont title = sized(face, 12 * d * shrink);
        QFont bold = sized(face, 12 * d * shrink);
        bold.setWeight(QFont::Bold);
        auto line = [&](const QString& key, const QString& value) {
            return row({text(appText(key) + QStringLiteral(": "), base, {.maxLines = 1}),
                        expanded(text(value, base, {.align = Align::End, .maxLines = 2, .fill = true, .keepWords = true}))},
                       MainAlign::Start, Align::Start);
        };
        return Nodes{text(texts.title, title, {.align = Align::Center, .fill = true, .cut = true}),
                     line(QStringLiteral("time"), texts.time),
                     line(QStringLiteral("order"), texts.number),
                     line(QStringLiteral("employee"), sentenceCase(texts.employee)),
                     line(QStringLiteral("place"), sentenceCase(texts.place)),
                     text(sentenceCase(texts.item), bold,
                          {.align = Align::Center, .maxLines = 3, .fill = true, .keepWords = true})};
    };
    // The height the items take, and whether every text shows whole.
    auto measure = [&](const Nodes& nodes, bool& whole) {
        double sum = 0;
        whole = true;
        for (const NodePtr& node : nodes) {
            // The layout has to come first: size and overflow are asked for the width given here.
            node->layout(width);
            sum += node->size().height();
            whole = whole && !node->overflows();
        }
        return sum;
    };
    double shrink = 1;
    Nodes chosen = items(shrink);
    // Each round measures the current items and shrinks them if needed. Items 200 high in a space
    // of 100 give 0.5 * 0.98 = 0.49 as the next factor. When only a text is cut short, the factor
    // is 0.92, so twelve such rounds end near 0.37. No size goes below 0.35.
    for (int attempt = 0; attempt < 12; ++attempt) {
        bool whole = true;
        const double used = measure(chosen, whole);
        // Height alone is not enough: a text limited in its lines can fit the label and still be
        // cut short, so both must hold.
        if ((used <= height && whole) || shrink <= 0.35)
            break;
        const double byHeight = used > height ? height / used : 1.0;
        shrink = std::max(0.35, shrink * std::min(0.92, byHeight * 0.98));
        chosen = items(shrink);
    }
    return Document::layOut(page, padding(DoubleFormatter::all(inner), spreadColumn(chosen, height)));
}

QCoro::Task<> PrinterMultipleServices::printBadge(std::optional<Employee> employee, OrderItem line, Order order,
                                                  QString place, QString printerName, double heightMm, double widthMm,
                                                  QString printerUrl, QFont face, Printing::PendingDocument pending)
{
    // The settings are read here for the badge's title; the label's size and the font come from
    // the job, so they stay as they were when it was planned.
    const AppModel settings = co_await PrintingContext::current().settings();
    const BadgeTexts texts = badgeTexts(settings, line, order, place);
    PrinterInfo printer;
    printer.url = printerUrl;
    printer.name = printerName;
    // A badge is printed on its label as it is: the page is the label.
    co_await safeDirectPrint(buildBadge(texts, heightMm, widthMm, face), printer, QStringLiteral("badge"), Cut::None,
                             pending);
    qInfo().noquote() << "badge printed: " + line.product.name;
    co_await auditOnce(std::move(pending));
}

// Plans one badge per order line, whatever its amount: a line of 2 gives one label that reads "2
// x", not two labels.
QCoro::Task<> PrinterMultipleServices::printBadges(Order order, QList<OrderItem> lines, AppModel settings,
                                                   std::optional<Employee> employee)
{
    QFont face;
    // Without the font no badge can be drawn, so the call ends here, before anything is registered
    // as under way.
    try {
        face = loadDocumentFace();
    } catch (const std::exception& e) {
        qWarning() << "Badge print error: " << e.what();
        co_return;
    }
    const QString place = placeText(order.place);
    // The defaults make a label of 60 by 40 mm and apply only when a size is not set.
    const double width = settings.badgeWidth.value_or(60);
    const double height = settings.badgeHeight.value_or(40);
    // Every badge of this call is planned first and counts as under way
    // until it has printed or failed, as tickets do.
    QList<std::pair<BadgeJob, Printing::PendingDocument>> badges;
    for (const OrderItem& line : lines) {
        std::optional<QString> url;
        std::optional<QString> name;
        if (line.product.category && !line.product.category->id.isEmpty()) {
            const std::optional<Json> map = co_await getPrinter(line.product.category->id);
            if (map) {
                url = entry(*map, "url");
                name = entry(*map, "name");
            }
        }
        // Address and name fall back to the general printer separately, and only when absent. A
        // category text that is set but empty is kept, and the line is then skipped below.
        if (!url)
            url = settings.generalPrintUrl;
        if (!name)
            name = settings.generalPrintName;
        if (!printHasText(url) || !printHasText(name))
            continue;
        PrinterInfo printer;
        printer.url = *url;
        printer.name = *name;
        BadgeJob job{.employee = employee, .line = line, .order = order, .place = place, .name = *name,
                     .heightMm = height, .widthMm = width, .url = *url, .face = face};
        // As with tickets, the note reads the job and must be made before the job is moved.
        const JournalNote note = badgeNote(job);
        badges.append({std::move(job), Printing::underWay(QStringLiteral("badge"), badgeSubject(order, *name),
                                                          printer, note)});
    }
    // Each printer's badges in turn, each printer on its own, as tickets.
    co_await printEachPrinterOnItsOwn<BadgeJob>(std::move(badges), &PrinterMultipleServices::printBadgeJob);
}

// The badge's counterpart of printTicketJob, with the same rule: a failed print ends as a row and
// does not stop the badges behind it.
QCoro::Task<> PrinterMultipleServices::printBadgeJob(BadgeJob job, Printing::PendingDocument pending)
{
    QString failure;
    bool mayStillPrint = false;
    QString spooled;
    QString said;
    try {
        co_await PrinterMultipleServices().printBadge(job.employee, job.line, job.order, job.place, job.name,
                                                      job.heightMm, job.widthMm, job.url, job.face, pending);
    } catch (...) {
        // Text, spooler words and job are gathered while the exception is still being handled; the
        // row below is built from them afterwards.
        failure = Async::describeCurrentException();
        said = Printing::currentSpoolerWords();
        mayStillPrint = Printing::currentMayStillPrint(&spooled);
    }
    if (failure.isEmpty())
        co_return;
    qWarning().noquote() << "Badge print error: " + failure;
    PrinterInfo printer;
    printer.url = job.url;
    printer.name = job.name;
    const QString subject = badgeSubject(job.order, job.name);
    const JournalNote note = badgeNote(job);
    const qint64 journal = pending ? pending->handOverJournal() : 0;
    // The retry prints from the copied job, so it keeps the label size, font and printer of the
    // first attempt, even if the settings have changed since.
    PrintFailures::instance().add({.what = QStringLiteral("badge"), .subject = subject, .printer = printer,
                                   .detail = failedPrintReason(said, failure, mayStillPrint),
                                   .mayStillPrint = mayStillPrint, .job = spooled, .journal = journal},
                                  [job, subject, printer, note]() {
                                      return printBadgeJob(job, Printing::underWay(QStringLiteral("badge"), subject,
                                                                                  printer, note));
                                  },
                                  [journal, audit = note.audit]() { return Printing::auditPrinted(journal, audit); });
}

// Draws a sample label with the same buildBadge that real badges use, so size and shrinking can be
// judged without a printer. It saves the picture, opens it and returns its path, or an empty text
// when no picture could be made.
QCoro::Task<QString> PrinterMultipleServices::testBadgePreview()
{
    const AppModel settings = co_await PrintingContext::current().settings();
    const double width = settings.badgeWidth.value_or(60);
    const double height = settings.badgeHeight.value_or(40);
    const QFont face = loadDocumentFace();
    const BadgeTexts texts = sampleBadgeTexts(settings);
    const QImage picture = Printing::rasterise(buildBadge(texts, height, width, face).toPdf(), 300);
    QByteArray png;
    if (!picture.isNull()) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    if (png.isEmpty())
        co_return QString();

    // Where USERPROFILE is set, as on Windows, the picture goes to Documents inside that folder;
    // elsewhere Qt names the documents folder.
    const QString profile = qEnvironmentVariable("USERPROFILE");
    const QString folder = profile.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                             : QDir(profile).filePath(QStringLiteral("Documents"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("badge_test.png"));
    QFile file(path);
    // A short write counts as a failure too, so a half-written picture is never opened. The file
    // name is fixed and each preview replaces the one before.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(png) != png.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    file.close();
    qInfo().noquote() << "Badge test saved: " + path;
    // Opening is optional: if the printing context has no openFile, the path is returned all the
    // same. If there is one and it reports failure, the call throws although the file has been
    // written.
    const auto& open = PrintingContext::current().openFile;
    if (open && !open(path))
        throw std::runtime_error("cannot open " + path.toStdString());
    co_return path;
}
