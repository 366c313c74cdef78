/*
 * Turns one order into a receipt and sends it to a printer, or to the dialog fallback when
 * choosing the printer fails. printOrderCheck drives the work: buildCheck fetches the service
 * percents and the logo, buildDocument picks one of three layouts and joins its sections, and
 * choosePrinter finds the target. The section methods only read the settings and the order kept by
 * the constructor, and return lists of nodes to be appended in print order. The final total is the
 * price stored in the order; the charge lines above it are worked out here for display and do not
 * feed into it.
 */
#include "core/services/printer_services.h"

#include "core/config/app_text.h"
#include "core/config/font_utils.h"
#include "core/database/order_database.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QCoreApplication>
#include <QDebug>

#include <cmath>

using namespace pdf;

namespace Printing {

QString versionText()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("2.8.210") : version;
}

// Changes the first character only and keeps the rest as typed, so "cola ZERO" becomes "Cola
// ZERO".
QString capitalized(const QString& text)
{
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1);
}

// Keeps digits only before taking the last four, so spaces and mask characters in the input do not
// count: "8600 12** **** 3456" gives "**** 3456". Input without a digit gives the stars alone.
QString maskedCardNumber(const QString& pan)
{
    QString digits;
    for (QChar c : pan)
        if (c.isDigit())
            digits.append(c);
    if (digits.isEmpty())
        return QStringLiteral("****");
    return QStringLiteral("**** ") + digits.right(4);
}

} // namespace Printing

namespace {

const QString kDateFormat = QStringLiteral("yyyy.MM.dd HH:mm");

// Absent and empty texts count as the same thing: not set. Callers rely on this before they
// dereference the optional.
bool isSetText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// Compares the stored name of the payment line, not its translated label, and is exact about upper
// and lower case.
bool hasOnlineLine(const Order& order)
{
    for (const Percent& line : order.paymentTypes)
        if (line.name == QLatin1String("online"))
            return true;
    return false;
}

// A text entry of a printer map: none when absent or null. Throws when the
// entry is there but is not a text.
std::optional<QString> mapText(const Json& map, const char* key)
{
    if (!map.is_object() || !map.contains(key) || map[key].is_null())
        return std::nullopt;
    // The exception passes through choosePrinter and is caught in printOrderCheck, which then
    // opens the dialog fallback with this text as the reason.
    if (!map[key].is_string())
        throw std::runtime_error(std::string("printer map entry '") + key + "' is not a text");
    return QString::fromStdString(map[key].get<std::string>());
}

// The invoice as the receipt log shows it: status, amount and the card
// number reduced to its last digits, nothing else (links and ids stay out).
QString invoiceLogText(const std::optional<PaymentInvoice>& invoice)
{
    if (!invoice)
        return QStringLiteral("null");
    QString text = QStringLiteral("status=%1 amount=%2").arg(invoice->status).arg(invoice->amount);
    if (isSetText(invoice->cardPan))
        text += QStringLiteral(" card=") + Printing::maskedCardNumber(*invoice->cardPan);
    return text;
}

} // namespace

PrinterServices::PrinterServices(AppModel settings, Order order)
    : _settings(std::move(settings)), _order(std::move(order))
{
}

// ---- scale, styles and small pieces ---------------------------------------

double PrinterServices::s() const
{
    // Scale of the whole receipt against a 72 mm strip: a receiptWidth of 72 gives 1, one of 54
    // gives 0.75. Font sizes and page margins are multiplied by it, so the design keeps its
    // proportions on a narrower roll.
    return _settings.receiptWidth / 72.0;
}

// The unit of vertical spacing. It already contains s(), so a row spacing of 4 on a 54 mm strip
// gives 3; multiplying a gap by s() again would shrink it twice.
double PrinterServices::u() const
{
    return _settings.receiptRowSpacing * s();
}

QFont PrinterServices::face(const QFont& base, double points) const
{
    return sized(base, points);
}

QFont PrinterServices::body() const
{
    return face(FontUtils::instance().medium(), _settings.receiptFontSize * s());
}

QFont PrinterServices::boldStyle() const
{
    return face(FontUtils::instance().bold(), _settings.receiptBoldSize * s());
}

QFont PrinterServices::header() const
{
    return face(FontUtils::instance().medium(), _settings.receiptHeaderSize * s());
}

QFont PrinterServices::small() const
{
    return face(FontUtils::instance().regular(), _settings.receiptSmallSize * s());
}

// One point larger than body() before scaling, so the sum line stays a step above the item rows
// whatever font size is set.
QFont PrinterServices::sumStyle() const
{
    return face(FontUtils::instance().medium(), (_settings.receiptFontSize + 1) * s());
}

QFont PrinterServices::totalStyle() const
{
    return face(FontUtils::instance().bold(), _settings.receiptTotalSize * s());
}

NodePtr PrinterServices::dottedLine() const
{
    return dashes({.count = 40, .thickness = 0.5, .horizontalSpace = 1, .verticalSpace = u()});
}

// The rules on both sides share the width the box leaves free, which keeps the box in the middle.
// The box is held to 120 points times s(), so a long farewell text cannot push the rules out of
// the row.
NodePtr PrinterServices::footerMessage() const
{
    const QString bye = isSetText(_settings.byeText) ? *_settings.byeText : appText(QStringLiteral("thanksForOrder"));
    NodePtr inner = text(bye, body(), {.align = Align::Center});
    return row({expanded(rule(1)),
                box(inner, {.maxWidth = 120 * s(), .borderWidth = 1, .radius = 12, .padding = QMarginsF(8, u(), 8, u())}),
                expanded(rule(1))});
}

Nodes PrinterServices::versionLine() const
{
    return {gap(u()), center(text(QStringLiteral("v") + Printing::versionText(), small())), gap(2 * u())};
}

// Without a logo the gap is left out as well, so the shop name moves up to the top of the page.
Nodes PrinterServices::logoBlock(const QImage& logo) const
{
    if (logo.isNull())
        return {};
    return {center(image(logo)), gap(u() / 2)};
}

NodePtr PrinterServices::spreadRow(const QString& label, const QFont& labelFont, const QString& value,
                                   const QFont& valueFont, Align cross) const
{
    return spread(text(label, labelFont), text(value, valueFont), cross);
}

// Unlike spreadRow, the label here fills the width left by the value and is held to two lines.
// This suits labels with a name and a percent in them, which can be long.
NodePtr PrinterServices::labelValueRow(const QString& label, const QFont& labelFont, const QString& value,
                                       const QFont& valueFont) const
{
    return labelled(text(label, labelFont, {.maxLines = 2, .fill = true}), 8, text(value, valueFont));
}

// ---- figures ----------------------------------------------------------------

double PrinterServices::vatFromTotal(double amount, double rate)
{
    // Takes out the tax already contained in an amount rather than adding it on top: amount × rate
    // / (100 + rate). The amount is first turned into whole hundredths and the result is rounded
    // to hundredths again. For 11200 at 12 percent: 1120000 × 12 / 112 = 120000, which gives 1200.
    // A rate of zero or less means no tax.
    if (rate <= 0)
        return 0;
    return std::round(std::round(amount * 100) * rate / (rate + 100)) / 100;
}

// Whole values print without decimals, others with two: 1200 gives "1200" and 1200.5 gives
// "1200.50".
QString PrinterServices::formatVat(double value)
{
    if (value == std::floor(value))
        return QString::number(qint64(value));
    return QString::number(value, 'f', 2);
}

QString PrinterServices::vatLabel(double rate)
{
    const QString number = rate == std::floor(rate) ? QString::number(qint64(rate)) : QString::number(rate, 'f', 1);
    return QStringLiteral("QQS (") + number + QStringLiteral("%)");
}

// Types 1 and 2 decide the word whatever the status is. With any other type the status decides,
// and an order without a status compares unequal to both texts and so prints as a sale.
QString PrinterServices::receiptTypeWord(int receiptType, const std::optional<QString>& status)
{
    if (receiptType == 1)
        return QStringLiteral("Bo'nak");
    if (receiptType == 2)
        return QStringLiteral("Bo'lib to'lash");
    if (status == QStringLiteral("cancelled") || status == QStringLiteral("refunded"))
        return QStringLiteral("Qaytarish");
    return QStringLiteral("Sotuv");
}

// The goods alone, before place charges, service percents, fee and discount. The place percent and
// the additional percents start from this figure, so adding a charge here would charge it again in
// them.
double PrinterServices::linesSum() const
{
    double sum = 0;
    for (const OrderItem& item : _order.products)
        sum += item.amount * item.product.price;
    return sum;
}

// The first number present wins: isarId, then orderNumber, then the id, which is the last resort.
// The receipt and the subject of its print dialog both use this, so they show the same number.
QString PrinterServices::orderNumberText() const
{
    if (_order.isarId)
        return QString::number(*_order.isarId);
    if (_order.orderNumber)
        return *_order.orderNumber;
    return _order.id;
}

// Decides between the fiscal and the plain layout when no receipt type of 1 or 2 is asked for. All
// the conditions must hold: an order still open prints plain even if it already has a fiscal sign
// and QR link. pageHeightMm asks the same question, so the height follows the layout.
bool PrinterServices::isFiscalReceipt() const
{
    const QString status = _order.status.value_or(QString());
    const bool closed = status == QLatin1String("completed") || status == QLatin1String("cancelled") ||
                        status == QLatin1String("refunded");
    return _settings.useFiscal && closed && _order.fiscalSign && isSetText(_order.fiscalQrUrl);
}

// Serves the height estimate only and draws nothing. It can answer yes where the chosen layout
// shows no QR code, for example for an open order with a fiscal link, which merely makes the page
// taller. A new QR section in buildDocument needs its condition added here.
bool PrinterServices::printsQr(const CheckOptions& options) const
{
    if (isSetText(options.checkoutUrl))
        return true;
    const std::optional<PaymentInvoice>& invoice = _order.paymentInvoice;
    if (_settings.useTax && hasOnlineLine(_order) && invoice && invoice->isSuccess() && invoice->receiptUrl)
        return true;
    return _settings.useFiscal && isSetText(_order.fiscalQrUrl);
}

// A generous estimate in millimetres, since the surplus is cut off before printing. Ten lines on a
// plain receipt without MXIK and QR give 300 + 100 + 2800 = 3200. A fiscal receipt of ten lines
// with MXIK on gives 300 + 100 + 280 + 300 + 2800 = 3780; the 300 for a QR code applies because
// isFiscalReceipt requires the link.
double PrinterServices::pageHeightMm(const CheckOptions& options) const
{
    const double n = _order.products.size();
    double height = 30 * n;
    if (_settings.printMxik)
        height += 10 * n;
    if (isFiscalReceipt())
        height += 20 * n + 80;
    height += printsQr(options) ? 300 : 100;
    return height + 2800;
}

// ---- plain layout -----------------------------------------------------------

Nodes PrinterServices::header(const QImage& logo) const
{
    const QString orderLine = appText(QStringLiteral("order")) + QStringLiteral(": ") + orderNumberText();
    Nodes nodes;
    // Only a completed order carries the shop's logo, name and address. An order in any other
    // state starts directly with its number, in a size that does not depend on the configured
    // header size.
    if (_order.status == QStringLiteral("completed")) {
        nodes << logoBlock(logo);
        const QString shop = isSetText(_settings.shopName) ? *_settings.shopName : QStringLiteral("Tavrix");
        nodes << center(text(shop, header(), {.align = Align::Center})) << gap(u() / 2);
        if (_settings.shopAddress)
            nodes << center(text(*_settings.shopAddress, body(), {.align = Align::Center})) << gap(0.75 * u());
        nodes << center(text(orderLine, body(), {.maxLines = 1}));
    } else {
        nodes << center(text(orderLine, face(FontUtils::instance().medium(), 12 * s()), {.maxLines = 1}));
    }
    nodes << gap(u()) << dottedLine();
    return nodes;
}

// The shares 3, 1, 2, 2 match those in lineColumns, and both must change together to keep headings
// above their figures. The narrow columns get shortened words: three letters and a dot for amount
// and price, four letters without a dot for the total.
NodePtr PrinterServices::productsTableHeader() const
{
    auto cut = [](const QString& word, int count) { return word.left(count); };
    const QFont font = small();
    return padding(DoubleFormatter::tb(u() / 2),
                   row({expanded(text(appText(QStringLiteral("products")), font, {.maxLines = 1, .fill = true}), 3),
                        expanded(text(cut(appText(QStringLiteral("amount")), 3) + QStringLiteral("."), font,
                                      {.align = Align::Center, .maxLines = 1, .fill = true}),
                                 1),
                        expanded(text(cut(appText(QStringLiteral("price")), 3) + QStringLiteral("."), font,
                                      {.align = Align::Center, .maxLines = 1, .fill = true}),
                                 2),
                        expanded(text(cut(appText(QStringLiteral("total")), 4), font,
                                      {.align = Align::End, .maxLines = 1, .fill = true}),
                                 2)},
                       MainAlign::Start, Align::Center, 4));
}

// The row shared by the plain and the fiscal layout, so a change here shows in both. The line
// total is multiplied from the unrounded amount and price, not from the texts printed beside it.
NodePtr PrinterServices::lineColumns(const OrderItem& item, const QFont& font) const
{
    return padding(
        DoubleFormatter::tb(u() / 2),
        row({expanded(text(Printing::capitalized(item.product.name), font, {.fill = true, .cut = true}), 3),
             expanded(text(DoubleFormatter::toMeasure(item.amount), font,
                           {.align = Align::Center, .maxLines = 1, .fill = true}),
                      1),
             expanded(text(DoubleFormatter::price(item.product.price), font,
                           {.align = Align::Center, .maxLines = 1, .fill = true}),
                      2),
             expanded(text(DoubleFormatter::price(item.product.price * item.amount), font,
                           {.align = Align::End, .maxLines = 1, .fill = true}),
                      2)},
            MainAlign::Start, Align::Center, 2));
}

// The MXIK line needs fiscal mode, the print switch and a code that is not empty.
// fiscalProductItem has no such switch and prints the code whenever there is one.
Nodes PrinterServices::productItem(const OrderItem& item) const
{
    Nodes nodes{lineColumns(item, body())};
    if (_settings.useFiscal && _settings.printMxik && isSetText(item.product.mxik))
        nodes << padding(QMarginsF(u(), 0, 0, u() / 2), text(QStringLiteral("MXIK: ") + *item.product.mxik, small()));
    return nodes;
}

// The small lines under a charge such as the place price or the service fee, which has no product
// of its own to take a code from. The caller therefore passes the code along with the amount of
// that charge. With fiscal mode off the list is empty and nothing is added below the charge.
Nodes PrinterServices::fiscalSubLines(const std::optional<QString>& mxik, double amount) const
{
    Nodes nodes;
    const QMarginsF insets(u(), 0, 0, u() / 4);
    if (_settings.useFiscal && _settings.printMxik && isSetText(mxik))
        nodes << padding(insets, text(QStringLiteral("MXIK: ") + *mxik, small()));
    if (_settings.useFiscal && _settings.vatValue > 0)
        nodes << padding(insets, text(vatLabel(_settings.vatValue) + QStringLiteral(": ") + formatVat(vat(amount)),
                                      small()));
    return nodes;
}

Nodes PrinterServices::totalSection(const QList<Percent>& percents) const
{
    // Computed once and handed to the sections that take a percent of it, so the printed sum and
    // the charges below it start from the same figure.
    const double sum = linesSum();
    Nodes nodes{dottedLine()};
    nodes << padding(DoubleFormatter::tb(u() / 2),
                     row({expanded(text(appText(QStringLiteral("total")) + QStringLiteral(": "), sumStyle(),
                                        {.maxLines = 2, .fill = true})),
                          hgap(4), text(DoubleFormatter::priceUZS(sum), sumStyle())}));
    const Place& place = _order.place;
    // A missing percent or price counts as zero, so a place without charges adds no section and no
    // dotted line.
    if (place.percent.value_or(0) > 0 || place.price.value_or(0) > 0)
        nodes << placePercentSection(sum);
    // percentNull on the place switches the service percents off for this receipt even when some
    // are configured. fiscalTotals repeats this chain of conditions, so a change to one belongs in
    // the other.
    if (!percents.isEmpty() && !place.percentNull)
        nodes << additionalPercentsSection(sum, percents);
    if (_order.feePercent.value_or(0) > 0)
        nodes << feePercentSection(percents);
    if (_order.discountAmount.value_or(0) > 0)
        nodes << discountSection();
    return nodes;
}

Nodes PrinterServices::placePercentSection(double sum) const
{
    const Place& place = _order.place;
    Nodes nodes{dottedLine()};
    if (place.price) {
        nodes << padding(QMarginsF(0, u(), 0, u() / 2),
                         labelValueRow(appText(QStringLiteral("placePrice")) + QStringLiteral(": "), body(),
                                       DoubleFormatter::priceUZS(*place.price), boldStyle()));
        nodes << fiscalSubLines(place.priceMxik, *place.price);
    }
    if (place.percent.value_or(0) > 0) {
        // Taken from the goods only; the fixed place price is not part of the base. Goods of
        // 200000 at 10 percent give 20000, whether or not a place price is charged as well.
        const double amount = sum * *place.percent * 0.01;
        nodes << padding(DoubleFormatter::tb(u() / 2),
                         labelValueRow(appText(QStringLiteral("placePercent")) + QStringLiteral(" (") +
                                           DoubleFormatter::shortestText(*place.percent) + QStringLiteral("%): "),
                                       body(), DoubleFormatter::priceUZS(amount), boldStyle()));
        nodes << fiscalSubLines(place.percentMxik, amount);
    }
    return nodes;
}

Nodes PrinterServices::additionalPercentsSection(double sum, const QList<Percent>& percents) const
{
    Nodes nodes{gap(u()), dottedLine(), gap(u())};
    // The base is the goods plus the fixed place price, without the place percent. Goods of 200000
    // and a place price of 50000 make 250000, so 5 percent is 12500. Each percent uses this same
    // base, so they do not build on one another and their order does not change the amounts.
    const double base = sum + _order.place.price.value_or(0);
    for (const Percent& percent : percents) {
        const double amount = base * percent.percent * 0.01;
        nodes << padding(DoubleFormatter::tb(u() / 2),
                         labelValueRow(percent.name + QStringLiteral(": ") + DoubleFormatter::shortestText(percent.percent) +
                                           QStringLiteral(" %"),
                                       body(), DoubleFormatter::price(amount) + QStringLiteral(" UZS"), boldStyle()));
        nodes << fiscalSubLines(_settings.feeMxik, amount);
    }
    return nodes;
}

double PrinterServices::serviceFee(const QList<Percent>& percents) const
{
    // The fee as the one total charges it: what the fee adds to the order
    // before its discount. Taken out of the discounted total it would be
    // short by the discount's share of it.
    double percentSum = 0;
    // The total takes the service percents as one sum. The same sum goes into both calls below, so
    // its own share cancels out in the difference.
    for (const Percent& percent : percents)
        percentSum += percent.percent;
    // Works on copies, so the order being printed keeps its discount for the sections that still
    // need it.
    Order withFee = _order;
    withFee.discountValue.reset();
    withFee.discountType.reset();
    // Copied after the discount is removed, so the two orders differ in the fee percent alone and
    // the difference of their totals is the fee.
    Order withoutFee = withFee;
    withoutFee.feePercent.reset();
    return OrderDatabase::orderTotal(withFee, percentSum).price - OrderDatabase::orderTotal(withoutFee, percentSum).price;
}

Nodes PrinterServices::feePercentSection(const QList<Percent>& percents) const
{
    const double feePercent = _order.feePercent.value_or(0);
    // Asked of serviceFee rather than computed as a percent of the goods here, so the line agrees
    // with the way the order total charges the fee.
    const double fee = serviceFee(percents);
    Nodes nodes{gap(u()), dottedLine(), gap(u())};
    nodes << padding(DoubleFormatter::tb(u() / 2),
                     labelValueRow(appText(QStringLiteral("serviceFeePercent")) + QStringLiteral(": ") +
                                       DoubleFormatter::shortestText(feePercent) + QStringLiteral(" %"),
                                   body(), DoubleFormatter::priceUZS(fee), boldStyle()));
    nodes << fiscalSubLines(_settings.feeMxik, fee);
    return nodes;
}

// The amount is the one stored in the order and is not recalculated. The discount value joins the
// label only for the type "percent": a value of 10 then adds ": 10 %". For other types the label
// stands alone.
Nodes PrinterServices::discountSection() const
{
    QString label = appText(QStringLiteral("discount"));
    if (_order.discountType == QStringLiteral("percent"))
        label += QStringLiteral(": ") + DoubleFormatter::shortestText(_order.discountValue.value_or(0)) +
                 QStringLiteral(" %");
    return {gap(u()), dottedLine(),
            padding(DoubleFormatter::tb(u() / 2),
                    labelValueRow(label, body(),
                                  QStringLiteral("- ") + DoubleFormatter::priceUZS(_order.discountAmount.value_or(0)),
                                  boldStyle()))};
}

Nodes PrinterServices::customerInfo() const
{
    if (!_order.customer)
        return {};
    const Customer& customer = *_order.customer;
    // With neither name nor phone there is nothing to show, so the section is dropped together
    // with its dotted line and heading.
    if (customer.name.isEmpty() && customer.phone.isEmpty())
        return {};
    // A customer without an id is treated as a delivery entry: the heading changes to delivery and
    // the name field is printed under the address label.
    const bool known = !customer.id.isEmpty();
    Nodes nodes{dottedLine(), gap(u())};
    nodes << center(text(appText(known ? QStringLiteral("customer") : QStringLiteral("delivery")),
                         face(FontUtils::instance().medium(), 10 * s()), {.maxLines = 1}));
    nodes << gap(u());
    if (!customer.name.isEmpty())
        nodes << row({text(appText(known ? QStringLiteral("customer") : QStringLiteral("address")) + QStringLiteral(":"),
                           body()),
                      expanded(text(Printing::capitalized(customer.name), boldStyle(),
                                    {.align = Align::End, .fill = true}))});
    if (!customer.phone.isEmpty())
        nodes << gap(u())
              << row({text(appText(QStringLiteral("phone")) + QStringLiteral(":"), body()),
                      expanded(text(customer.phone, boldStyle(), {.align = Align::End, .fill = true}))});
    return nodes;
}

Nodes PrinterServices::orderDetails() const
{
    Nodes nodes{gap(u()), dottedLine()};
    if (isSetText(_order.note)) {
        nodes << gap(u())
              << row({text(appText(QStringLiteral("note")) + QStringLiteral(": "), boldStyle()), hgap(8),
                      expanded(text(*_order.note, body(), {.align = Align::End, .fill = true}))})
              << gap(u()) << dottedLine();
    }
    // Appends to the list above through a reference, so the order of the calls below is the order
    // on paper.
    auto detail = [&](const QString& label, const QString& value) {
        nodes << gap(u()) << labelValueRow(label, body(), value, boldStyle());
    };
    detail(Printing::capitalized(_order.employee.roleName) + QStringLiteral(":"), _order.employee.fullname);
    QString placeText = _order.place.name;
    // A place inside another one is printed with its parent after a comma, such as "Table 4,
    // Terrace".
    if (_order.place.father)
        placeText += QStringLiteral(", ") + _order.place.father->name;
    detail(appText(QStringLiteral("placeNameLabel")) + QStringLiteral(":"), placeText);
    if (_settings.printPhone)
        detail(appText(QStringLiteral("contact")) + QStringLiteral(":"), *_settings.printPhone);
    // A date that cannot be read is left out rather than stopping the receipt.
    const QString date = Printing::formatDate(_order.updatedDate, kDateFormat);
    if (!date.isEmpty())
        detail(appText(QStringLiteral("createdDate")) + QStringLiteral(":"), date);
    // An order without a status is shown as opened. The status text itself is the key of the
    // translation.
    detail(appText(QStringLiteral("status")) + QStringLiteral(":"),
           appText(_order.status.value_or(QStringLiteral("opened"))));
    return nodes;
}

// Prints the price stored in the order, which is what counts for payment, rather than adding up
// the sections above. The label has 0.7 of the size of the figure, so a total size of 20 gives a
// label of 14, and both are aligned at the end of the row's height.
Nodes PrinterServices::finalTotals() const
{
    const QFont totalFont = totalStyle();
    const QFont labelFont = face(FontUtils::instance().bold(), 0.7 * _settings.receiptTotalSize * s());
    return {gap(3 * u()),
            spreadRow(appText(QStringLiteral("total")) + QStringLiteral(":"), labelFont,
                      DoubleFormatter::price(_order.price) + QStringLiteral(" UZS"), totalFont, Align::End),
            gap(4 * u())};
}

// In these entries the field percent holds the money paid, not a share: a line named "cash" with
// 50000 prints as 50000 UZS. The name is used as a translation key.
Nodes PrinterServices::paymentTypes() const
{
    Nodes nodes{dottedLine(), gap(u())};
    for (const Percent& line : _order.paymentTypes)
        nodes << padding(DoubleFormatter::tb(u() / 2),
                         spreadRow(Printing::capitalized(appText(line.name)), body(),
                                   DoubleFormatter::price(line.percent) + QStringLiteral(" UZS"), body(), Align::End));
    return nodes;
}

Nodes PrinterServices::onlinePaymentSection() const
{
    const std::optional<PaymentInvoice>& invoice = _order.paymentInvoice;
    // Without a receipt link the whole section is left out, heading included, even for a
    // successful payment. The check also makes the dereference of receiptUrl further down valid.
    if (!invoice || !isSetText(invoice->receiptUrl))
        return {};
    Nodes nodes{dottedLine(), gap(2 * u()),
                center(text(appText(QStringLiteral("paymentSuccess")), face(FontUtils::instance().bold(), 11 * s()))),
                gap(u())};
    auto line = [&](const QString& key, const QString& value) {
        nodes << padding(DoubleFormatter::tb(u() / 2), spreadRow(appText(key), body(), value, boldStyle()));
    };
    if (isSetText(invoice->ps))
        line(QStringLiteral("paymentType"), *invoice->ps);
    if (isSetText(invoice->cardPan))
        line(QStringLiteral("total"), QString::number(invoice->amount) + QStringLiteral(" UZS"));
    // The stored time is converted to the computer's local time before it is printed.
    if (invoice->paymentTime)
        line(QStringLiteral("createdDate"), invoice->paymentTime->toQDateTime().toLocalTime().toString(kDateFormat));
    // The QR code leads to the ofdReceiptUrl when there is one, otherwise to the receiptUrl
    // checked at the top.
    const QString link = isSetText(invoice->ofdReceiptUrl) ? *invoice->ofdReceiptUrl : *invoice->receiptUrl;
    nodes << gap(2 * u()) << center(qr(link, 130)) << gap(3 * u());
    return nodes;
}

// The link decides whether the section appears. The sign below the code is an extra: a sign
// without a link prints nothing here, while a link without a sign still prints its code.
Nodes PrinterServices::qposFiscalSection() const
{
    if (!isSetText(_order.fiscalQrUrl))
        return {};
    Nodes nodes{dottedLine(), gap(u()), center(text(QStringLiteral("QR-kod"), body())), gap(u()),
                center(qr(*_order.fiscalQrUrl, 90)), gap(u())};
    if (_order.fiscalSign)
        nodes << center(text(QStringLiteral("FS: ") + *_order.fiscalSign, small()));
    nodes << gap(u());
    return nodes;
}

// ---- fiscal layouts ---------------------------------------------------------

Nodes PrinterServices::fiscalHeader(const QImage& logo) const
{
    QString date;
    // The fiscal time takes precedence. If it is missing or formatDate gives back an empty text,
    // the order's update time is used, and if that gives nothing either the date row is dropped.
    if (_order.fiscalDateTime)
        date = Printing::formatDate(*_order.fiscalDateTime, kDateFormat);
    if (date.isEmpty())
        date = Printing::formatDate(_order.updatedDate, kDateFormat);

    Nodes nodes = logoBlock(logo);
    const QString shop = isSetText(_settings.shopName) ? *_settings.shopName : QStringLiteral("Tavrix");
    nodes << center(text(shop, header(), {.align = Align::Center})) << gap(u() / 2);
    if (isSetText(_settings.shopAddress))
        nodes << center(text(*_settings.shopAddress, body(), {.align = Align::Center}));
    if (isSetText(_settings.shopInn))
        nodes << gap(u() / 2) << center(text(QStringLiteral("STIR: ") + *_settings.shopInn, body()));
    nodes << gap(u()) << dottedLine() << gap(u());

    // The fiscal sequence number replaces the order number on the receipt when there is one, so
    // the two layouts can show different numbers for the same order.
    QString number = orderNumberText();
    if (_order.fiscalReceiptSeq)
        number = QString::number(*_order.fiscalReceiptSeq);
    nodes << spreadRow(QStringLiteral("Chek:"), body(), QStringLiteral("#") + number, body()) << gap(u() / 4);
    nodes << row({text(QStringLiteral("Kassir:"), body()),
                  expanded(text(_order.employee.fullname, body(), {.align = Align::End, .fill = true}))})
          << gap(u() / 4);
    // A date that cannot be read is left out.
    if (!date.isEmpty())
        nodes << spreadRow(QStringLiteral("Sana:"), body(), date, body());
    nodes << gap(u()) << dottedLine();
    return nodes;
}

// Each code is printed when it has a value, regardless of the printMxik setting that governs the
// plain layout. The marking code belongs to the order line and the other details to the product.
Nodes PrinterServices::fiscalProductItem(const OrderItem& item) const
{
    Nodes nodes{lineColumns(item, body())};
    const QMarginsF insets(u(), 0, 0, u() / 4);
    auto detail = [&](const QString& label, const std::optional<QString>& value) {
        if (isSetText(value))
            nodes << padding(insets, text(label + *value, small()));
    };
    detail(QStringLiteral("MXIK: "), item.product.mxik);
    detail(QStringLiteral("Shtrix-kod: "), item.product.barcode);
    detail(QStringLiteral("O'lch. birligi: "), item.product.measure);
    detail(QStringLiteral("Markirovka: "), item.markingCode);
    if (_settings.vatValue > 0)
        nodes << padding(QMarginsF(u(), 0, 0, u() / 2),
                         text(vatLabel(_settings.vatValue) + QStringLiteral(": ") +
                                  formatVat(vat(item.amount * item.product.price)),
                              small()));
    return nodes;
}

Nodes PrinterServices::fiscalTotals(const QList<Percent>& percents) const
{
    const double sum = linesSum();
    double cash = 0;
    double card = 0;
    // Everything not named "cash" counts as card, online payments included. Lines of 30000 cash,
    // 50000 card and 20000 online give 30000 under cash and 70000 under card.
    for (const Percent& line : _order.paymentTypes) {
        if (line.name == QLatin1String("cash"))
            cash += line.percent;
        else
            card += line.percent;
    }
    // Without any payment line the whole price counts as cash, so the receipt still shows how the
    // amount was paid.
    if (_order.paymentTypes.isEmpty())
        cash = _order.price;

    Nodes nodes{dottedLine(), gap(u()),
                spreadRow(QStringLiteral("Jami:"), sumStyle(), DoubleFormatter::priceUZS(sum), sumStyle())};
    const Place& place = _order.place;
    // The same charge sections under the same conditions as in totalSection. Both places need the
    // change when a charge is added, or the two layouts will list different charges.
    if (place.percent.value_or(0) > 0 || place.price.value_or(0) > 0)
        nodes << placePercentSection(sum);
    if (!percents.isEmpty() && !place.percentNull)
        nodes << additionalPercentsSection(sum, percents);
    if (_order.feePercent.value_or(0) > 0)
        nodes << feePercentSection(percents);
    if (_order.discountAmount.value_or(0) > 0)
        nodes << discountSection();
    nodes << gap(u()) << dottedLine() << gap(u());
    // Worked out from the final price of the order, not by adding the tax printed under each line.
    // Charges, discount and rounding can therefore make it differ from the sum of those lines.
    if (_settings.vatValue > 0)
        nodes << spreadRow(vatLabel(_settings.vatValue) + QStringLiteral(":"), body(),
                           formatVat(vat(_order.price)) + QStringLiteral(" UZS"), body());
    nodes << gap(u()) << dottedLine() << gap(u());
    if (cash > 0)
        nodes << padding(DoubleFormatter::tb(u() / 4),
                         spreadRow(QStringLiteral("Naqd:"), body(), DoubleFormatter::priceUZS(cash), body()));
    if (card > 0)
        nodes << padding(DoubleFormatter::tb(u() / 4),
                         spreadRow(QStringLiteral("Karta:"), body(), DoubleFormatter::priceUZS(card), body()));
    nodes << gap(u()) << dottedLine() << gap(2 * u());
    const QFont totalFont = totalStyle();
    nodes << spreadRow(appText(QStringLiteral("total")) + QStringLiteral(": "), totalFont,
                       DoubleFormatter::price(_order.price) + QStringLiteral(" UZS"), totalFont, Align::End);
    nodes << gap(2 * u());
    return nodes;
}

// Values the order or settings do not have are skipped row by row; the version and the receipt
// type are printed in every case. A receiptType other than 1 and 2 leaves the type to the order's
// status.
Nodes PrinterServices::fiscalIdentification(int receiptType) const
{
    Nodes nodes{dottedLine(), gap(u())};
    auto line = [&](const QString& label, const QString& value) {
        nodes << padding(DoubleFormatter::tb(u() / 4), spreadRow(label, body(), value, body()));
    };
    if (isSetText(_settings.fiscalSerialNumber))
        line(QStringLiteral("Virtual kassa S/R:"), *_settings.fiscalSerialNumber);
    line(QStringLiteral("Virtual kassa versiyasi:"), QStringLiteral("v") + Printing::versionText());
    if (_order.fiscalTerminalId)
        line(QStringLiteral("FM raqami:"), *_order.fiscalTerminalId);
    if (_order.fiscalReceiptSeq)
        line(QStringLiteral("Chek raqami:"), QString::number(*_order.fiscalReceiptSeq));
    if (_order.fiscalSign)
        line(QStringLiteral("Fiskal belgisi:"), *_order.fiscalSign);
    line(QStringLiteral("Chek turi:"), receiptTypeWord(receiptType, _order.status));
    nodes << gap(u());
    return nodes;
}

// Refers back to an earlier receipt. buildDocument adds this section only when originalReceiptSeq
// is set, which is why the number row has no condition of its own. The date is printed exactly as
// given in the options, without reformatting.
Nodes PrinterServices::originalReceiptInfo(const CheckOptions& options) const
{
    Nodes nodes{dottedLine(), gap(u()),
                center(text(QStringLiteral("Asl chek ma'lumotlari"),
                            face(FontUtils::instance().bold(), _settings.receiptFontSize * s()))),
                gap(u())};
    auto line = [&](const QString& label, const QString& value) {
        nodes << padding(DoubleFormatter::tb(u() / 4), spreadRow(label, body(), value, body()));
    };
    line(QStringLiteral("Asl chek raqami:"), QString::number(options.originalReceiptSeq.value_or(0)));
    if (options.originalTerminalId)
        line(QStringLiteral("FM raqami:"), *options.originalTerminalId);
    if (options.originalDateTime)
        line(QStringLiteral("Asl chek sanasi:"), *options.originalDateTime);
    if (options.originalFiscalSign)
        line(QStringLiteral("Asl fiskal belgisi:"), *options.originalFiscalSign);
    nodes << gap(u());
    return nodes;
}

// ---- the document and its dispatch ------------------------------------------

Document PrinterServices::buildDocument(const CheckOptions& options, const QList<Percent>& servicePercents,
                                        const QImage& logo) const
{
    const int receiptType = options.receiptType.value_or(0);
    Nodes nodes;
    // Types 1 and 2 are checked first and use the fiscal layout even where isFiscalReceipt would
    // say no, for example on an order still open. This branch adds neither customer details nor a
    // QR code.
    if (receiptType == 1 || receiptType == 2) {
        nodes << fiscalHeader(logo) << productsTableHeader() << dottedLine();
        for (const OrderItem& item : _order.products)
            nodes << fiscalProductItem(item);
        nodes << fiscalTotals(servicePercents);
        // The amount paid with this receipt, shown next to the full total from fiscalTotals. The
        // label depends on the type; without a partial amount the block is left out.
        if (options.partialAmount) {
            nodes << dottedLine() << gap(u())
                  << spreadRow(receiptType == 1 ? QStringLiteral("Bo'nak summasi:") : QStringLiteral("To'l. summa:"),
                               sumStyle(), DoubleFormatter::priceUZS(*options.partialAmount), totalStyle())
                  << gap(u());
        }
        nodes << fiscalIdentification(receiptType);
        if (options.originalReceiptSeq)
            nodes << originalReceiptInfo(options);
        nodes << footerMessage() << gap(u()) << versionLine();
    } else if (isFiscalReceipt()) {
        // The receipt of a closed order with fiscal data. It differs from the branch above by the
        // customer details and the fiscal QR code, and the 0 passed on lets the order's status
        // choose the type word.
        nodes << fiscalHeader(logo) << productsTableHeader() << dottedLine();
        for (const OrderItem& item : _order.products)
            nodes << fiscalProductItem(item);
        nodes << fiscalTotals(servicePercents) << customerInfo() << fiscalIdentification(0);
        if (options.originalReceiptSeq)
            nodes << originalReceiptInfo(options);
        nodes << qposFiscalSection() << footerMessage() << gap(u()) << versionLine();
    } else {
        nodes << header(logo) << productsTableHeader() << dottedLine();
        for (const OrderItem& item : _order.products)
            nodes << productItem(item);
        nodes << totalSection(servicePercents) << customerInfo() << orderDetails() << finalTotals();
        // A checkout link asks the guest to pay by scanning. Its QR code then takes the place of
        // the farewell box, and it is added whatever the status of the order is.
        const bool checkout = isSetText(options.checkoutUrl);
        if (_order.status == QStringLiteral("completed")) {
            nodes << paymentTypes();
            const std::optional<PaymentInvoice>& invoice = _order.paymentInvoice;
            // The online section needs the tax setting, a payment line named "online" and a
            // successful invoice together; an invoice alone is not enough. printsQr tests the same
            // conditions for the height.
            if (_settings.useTax && hasOnlineLine(_order) && invoice && invoice->isSuccess())
                nodes << onlinePaymentSection();
            if (_settings.useFiscal)
                nodes << qposFiscalSection();
            nodes << gap(u());
            if (!checkout)
                nodes << footerMessage();
        }
        if (checkout) {
            nodes << gap(2 * u()) << dottedLine() << gap(2 * u())
                  << center(text(appText(QStringLiteral("scanAndPay")), face(FontUtils::instance().bold(), 12 * s())))
                  << gap(2 * u()) << center(qr(*options.checkoutUrl, 150));
        }
        nodes << versionLine();
    }

    const double mm = kPointsPerMm;
    // Width and height are converted from millimetres to points. The height is the generous
    // estimate, so the document is far longer than its content until it is cut for the printer.
    PageSpec page{.widthPt = _settings.receiptWidth * mm,
                  .heightPt = pageHeightMm(options) * mm,
                  .margins = QMarginsF(2 * s() * mm, 5 * s() * mm, 2 * s() * mm, 5 * s() * mm)};
    return Document::layOut(page, column(nodes));
}

QCoro::Task<Document> PrinterServices::buildCheck(CheckOptions options)
{
    QList<Percent> percents;
    // The source of the percents is a callback that may not be installed. The list then stays
    // empty, and the totals leave out the section for additional percents.
    if (PrintingContext::current().servicePercents)
        percents = co_await PrintingContext::current().servicePercents();
    const QImage logo = Printing::shopLogo(_settings);
    // Goes through invoiceLogText so that neither the full card number nor the links of the
    // invoice reach the log.
    qInfo().noquote() << "\n\npayment invoice:" << invoiceLogText(_order.paymentInvoice) << "\n\n";
    co_return buildDocument(options, percents, logo);
}

// Looks at the place first, then at its parent, and last at the receipt printer of the settings.
// useClosePrinter selects which of the two printer entries is read, on the place and the parent
// alike. Throws when an entry holds a url or name that is not a text.
PrinterInfo PrinterServices::choosePrinter(bool useClosePrinter) const
{
    const Place& place = _order.place;
    auto pick = [&](const Place& p) -> const std::optional<Json>& {
        return useClosePrinter ? p.closePrinterParams : p.printerParams;
    };
    // A copy, so that switching to the parent's entry below leaves the order unchanged.
    std::optional<Json> map = pick(place);
    // The parent is asked only when the place has no entry at all or a JSON null. An entry that
    // exists but lacks a url or a name does not lead to the parent; it falls through to the
    // printer of the settings.
    if ((!map || map->is_null()) && place.father)
        map = pick(*place.father);
    qInfo().noquote() << "receipt printer map:" << (map && !map->is_null() ? QString::fromStdString(map->dump()) : QStringLiteral("null"));
    if (map && !map->is_null()) {
        const std::optional<QString> url = mapText(*map, "url");
        const std::optional<QString> name = mapText(*map, "name");
        if (isSetText(url) && isSetText(name)) {
            PrinterInfo printer;
            printer.url = *url;
            printer.name = *name;
            return printer;
        }
    }
    return Printing::receiptPrinter(_settings);
}

QCoro::Task<> PrinterServices::printOrderCheck(CheckOptions options)
{
    // Each dialog names the order it prints: several may wait their turn.
    QString subject = appText(QStringLiteral("printReceiptOfOrder"));
    // The translated text may contain a %1 for the number. Where it does not, the number is
    // appended after a space, so it appears in the subject either way.
    subject = subject.contains(QLatin1String("%1")) ? subject.arg(orderNumberText())
                                                    : subject + QStringLiteral(" ") + orderNumberText();
    // Under way from now on, while it is laid out too.
    const Printing::PendingDocument pending = Printing::underWay(QStringLiteral("receipt"), subject);
    const Document document = co_await buildCheck(options);
    // The roll gets the content only (the designed page is metres long), and
    // the job carries that page so that the queue's paper neither crops nor
    // shrinks it.
    const QByteArray bytes = document.toPdf(Cut::ToContent);
    // The same cut as in the PDF above, so the page size announced with the job matches the page
    // inside it.
    const DirectPrintOptions printOptions{.usePrinterSettings = false,
                                          .pageSizePt = QSizeF(document.page().widthPt, document.heightPt(Cut::ToContent))};
    PrinterInfo printer;
    QString failure;
    // The error is kept as text instead of being handled in the catch block, because C++ does not
    // allow co_await inside a handler. The document is already finished here, so a bad printer
    // entry still leaves something to show in the dialog.
    try {
        printer = choosePrinter(options.useClosePrinter);
    } catch (...) {
        failure = Async::describeCurrentException();
    }
    // An empty text means the printer was chosen. Otherwise the dialog fallback gets the finished
    // document together with the reason and the receipt printer of the settings. Both ways pass on
    // pending, the mark set before the layout began.
    if (failure.isEmpty())
        co_await Printing::printOrShowDialog(std::move(printer), bytes, printOptions, QStringLiteral("receipt"),
                                             subject, pending);
    else
        co_await Printing::printDialogFallback(Printing::receiptPrinter(_settings), bytes, printOptions, failure,
                                               QStringLiteral("receipt"), subject, pending);
}
