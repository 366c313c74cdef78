// The bot's reports, paged lists and detail messages.

#include "core/services/telegram/telegram_bot_handlers.h"

#include "core/database/isar_database.h"
#include "core/database/order_percent_database.h"
#include "core/database/shopping_database.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/order_query.h"
#include "core/services/logger_service.h"
#include "core/services/telegram/telegram_bot_service.h"

#include "core/utils/async.h"

#include <QDebug>

#include <cmath>

namespace {

// Rows on one page of the orders, products, warehouse and activity lists. The page count, the
// offset of a page and the limit of each read all depend on this one number, so a list that paged
// by another size would skip or repeat rows.
constexpr qint64 kBotPageSize = 10;

// Whatever comes from the stores (names, notes, order numbers) passes through here before it joins
// a message, because messages are sent in HTML mode and a bare "<" or "&" would break the markup.
QString botEsc(const QString& text)
{
    return TelegramBotService::escapeHtml(text);
}

// Division rounded up, with at least one page so that an empty list still reads "1/1": 10 items
// give 1 page, 11 give (11 + 9) / 10 = 2.
qint64 botPageCount(qint64 items)
{
    return items <= 0 ? 1 : (items + kBotPageSize - 1) / kBotPageSize;
}

// "<title> — 1/3" and an empty line.
QString botPageHeader(const QString& title, qint64 page, qint64 pages)
{
    // `page` counts from 0 and is shown from 1. The title goes in as it is, since callers pass
    // markup of their own; text from the stores would have to be escaped first.
    return title + QStringLiteral(" — ") + QString::number(page + 1) + QLatin1Char('/') + QString::number(pages)
           + QStringLiteral("\n\n");
}

// `rest` is put in unescaped, so the caller escapes the parts that come from the stores.
QString botItemLine(int number, const QString& rest)
{
    return QStringLiteral("<b>") + QString::number(number) + QStringLiteral(".</b> ") + rest;
}

// `rows` is an array of rows, each an array of buttons, as _buildVkmPagination and _sendEmployees
// build it.
Json botKeyboardOf(const Json& rows)
{
    return Json{{"inline_keyboard", rows}};
}

Json botButton(const QString& text, const QString& data)
{
    Json b = Json::object();
    b["text"] = text;
    b["callback_data"] = data;
    return b;
}

// Asked for afresh by each query, so no handler keeps a collection across a co_await.
IsarCollection<OrderIsar> botOrderCollection()
{
    return GetOrderIsarCollection::orderIsars(IsarDatabase::instance().isar());
}

// An absent status equals neither text and so falls through to the yellow mark, as does each
// status not named here, "refunded" among them. _sendOrderDetail picks its status words by the
// same rule.
QString botStatusMark(const std::optional<QString>& status)
{
    if (status == QStringLiteral("completed"))
        return QStringLiteral("✅");
    if (status == QStringLiteral("cancelled"))
        return QStringLiteral("❌");
    return QStringLiteral("🟡");
}

// The date parts ("2026-03-31") of today and of yesterday.
std::pair<QString, QString> botTodayAndYesterday()
{
    // Both dates come from one reading of the clock, so midnight passing between them cannot put
    // them two days apart. Callers match them as prefixes of an order's createdDate text, which is
    // why they are cut to the ten characters of the ISO date.
    const DateTime now = DateTime::now().toLocal();
    return {now.toIso8601().left(10), now.addDays(-1).toIso8601().left(10)};
}

} // namespace

// --- formats -----------------------------------------------------------------------

QString TelegramBotHandlers::_formatPrice(double amount)
{
    // Infinity and NaN have no digits to group, so they are shown as zero.
    if (!std::isfinite(amount))
        return QStringLiteral("0 UZS");
    const double rounded = std::round(amount);
    // The sign is tested after rounding, so the recursion gets an amount that rounds to at least 1
    // and goes one level deep. std::round takes halves away from zero, so -2.5 and 2.5 both show a
    // 3.
    if (rounded < 0)
        return QLatin1Char('-') + _formatPrice(-amount);
    const QString digits = QString::number(rounded, 'f', 0);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A space goes before a digit when the digits left, this one included, are a multiple of
        // three. "1234568" has 7 digits, so spaces come at i = 1 (6 left) and i = 4 (3 left).
        // Without i > 0, "123456" would begin with a space.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QLatin1Char(' ');
        grouped += digits[i];
    }
    return grouped + QStringLiteral(" UZS");
}

QString TelegramBotHandlers::_formatDate(const DateTime& date)
{
    // Converted first, so that a moment held in UTC near midnight shows the till's own calendar
    // day.
    const DateTime d = date.toLocal();
    return QStringLiteral("%1.%2.%3")
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.year());
}

QString TelegramBotHandlers::_formatQuantity(double amount)
{
    if (!std::isfinite(amount))
        return QStringLiteral("0");
    // The test for a whole number is exact and comes before the rounding: 3 gives "3", 2.5 gives
    // "2.5" and 2.96 gives "3.0".
    if (amount == std::floor(amount))
        return QString::number(amount, 'f', 0);
    return QString::number(amount, 'f', 1);
}

// Callback n of `itemCallbacks` gets the button n + 1, so callers must add callbacks in the same
// order as the numbered lines of the text. `page` counts from 0, and the page and arrow buttons
// carry "<prefix>_<page>": on the orders list the button "3" sends "orders_2".
Json TelegramBotHandlers::_buildVkmPagination(const QStringList& itemCallbacks, qint64 page, const QString& prefix,
                                              qint64 pages)
{
    auto button = [](const QString& text, const QString& data) {
        return Json{{"text", text}, {"callback_data", data}};
    };
    Json rows = Json::array();
    // Closes a row at five buttons and adds the remainder at the end, so 12 buttons make rows of
    // 5, 5 and 2. The check for an empty row matters for no buttons or a multiple of five, where a
    // row without buttons would be added.
    auto addInRowsOfFive = [&rows](const QList<Json>& buttons) {
        Json row = Json::array();
        for (const Json& b : buttons) {
            row.push_back(b);
            if (row.size() == 5) {
                rows.push_back(row);
                row = Json::array();
            }
        }
        if (!row.empty())
            rows.push_back(row);
    };

    QList<Json> items;
    for (qsizetype i = 0; i < itemCallbacks.size(); ++i)
        items << button(QString::number(i + 1), itemCallbacks[i]);
    addInRowsOfFive(items);

    // Every page gets a button of its own, and the current one is set between dots but keeps its
    // callback. A single page needs no such row.
    if (pages > 1) {
        QList<Json> pageButtons;
        for (qint64 p = 0; p < pages; ++p) {
            const QString number = QString::number(p + 1);
            pageButtons << button(p == page ? QStringLiteral("·") + number + QStringLiteral("·") : number,
                                  prefix + QLatin1Char('_') + QString::number(p));
        }
        addInRowsOfFive(pageButtons);
    }

    // The arrows appear where there is a page to go to, while the close button is added in every
    // case, so this row is never empty.
    Json navigation = Json::array();
    if (page > 0)
        navigation.push_back(button(QStringLiteral("⬅️"), prefix + QLatin1Char('_') + QString::number(page - 1)));
    navigation.push_back(button(QStringLiteral("❌"), prefix + QStringLiteral("_close")));
    if (page < pages - 1)
        navigation.push_back(button(QStringLiteral("➡️"), prefix + QLatin1Char('_') + QString::number(page + 1)));
    rows.push_back(navigation);
    return rows;
}

// --- reports -------------------------------------------------------------------------

QString TelegramBotHandlers::_buildReportText(const QString& title, const Stats& stats)
{
    // A key missing from `stats` reads as 0. The keys are plain text shared with
    // _calculateRangeStats: renaming one there without changing it here would print a zero and
    // raise no error.
    const double count = stats.value(QStringLiteral("count"));
    const double orders = stats.value(QStringLiteral("ordersSumm"));
    const double products = stats.value(QStringLiteral("totalSumm"));
    const double percents = stats.value(QStringLiteral("percentsSumm"));
    const double places = stats.value(QStringLiteral("placePrice"));
    const double shopping = stats.value(QStringLiteral("shopping"));
    auto bold = [](const QString& v) { return QStringLiteral("<b>") + v + QStringLiteral("</b>"); };
    QStringList lines;
    // The title is escaped here, unlike that of botPageHeader, so callers pass plain text without
    // tags.
    lines << QStringLiteral("📊 <b>") + botEsc(title) + QStringLiteral("</b>");
    lines << QString();
    lines << QStringLiteral("📋 Buyurtmalar: ") + bold(QString::number(std::llround(count))) + QStringLiteral(" ta");
    lines << QStringLiteral("💰 Jami sotuv: ") + bold(_formatPrice(orders));
    lines << QStringLiteral("📦 Mahsulotlardan: ") + bold(_formatPrice(products));
    lines << QStringLiteral("📊 Foizlardan: ") + bold(_formatPrice(percents));
    lines << QStringLiteral("🏪 Joy narxlaridan: ") + bold(_formatPrice(places));
    lines << QStringLiteral("🛒 Xaridlar: ") + bold(_formatPrice(shopping));
    // Net profit adds the three earning parts and takes off the purchases; the sales total is not
    // part of it. With 30 000 from products, 10 000 from percents, 5 000 from places and 20 000 of
    // purchases the line shows "25 000 UZS". Larger purchases make it negative, which _formatPrice
    // prints with a minus sign.
    lines << QStringLiteral("✅ Jami sof foyda: ") + bold(_formatPrice(products + percents + places - shopping));
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<TelegramBotHandlers::Stats> TelegramBotHandlers::_calculateRangeStats(DateTime start, DateTime end,
                                                                                   bool includeEnd)
{
    // The bounds go to the query as ISO text because createdDate is text too. Such text sorts in
    // order of time as long as both sides are written in the same form, hence the change to local
    // time first.
    const QString lower = start.toLocal().toIso8601();
    const QString upper = end.toLocal().toIso8601();
    // The start always counts and the end counts by `includeEnd`. not_() turns round just the
    // status condition that follows it, not the range.
    const QList<OrderIsar> found = OrderIsarQuery(botOrderCollection())
                                       .createdDateBetween(lower, upper, true, includeEnd)
                                       .not_()
                                       .statusEqualTo(QStringLiteral("refunded"))
                                       .findAll();

    // The percents of the store are added up once and then applied to each order as a single
    // percent: rows of 10 and 5 work as 15.
    double percentSum = 0;
    for (const Percent& p : co_await OrderPercentDatabase().get())
        percentSum += p.percent;

    Stats stats;
    double ordersSumm = 0, totalSumm = 0, percentsSumm = 0, placePrice = 0;
    for (const OrderIsar& isar : found) {
        const Order order = Order::fromIsar(isar);
        ordersSumm += order.price;
        // A product's price already holds its percent, so the earning is the part of the price
        // that the percent added, not the percent of the whole price.
        for (const OrderItem& line : order.products)
            totalSumm += line.amount * line.product.price * (1 - 100 / (line.product.percent + 100));
        // The same share taken from the order's price: with percents adding up to 15, an order of
        // 115 000 gives 115 000 × (1 - 100 / 115) = 15 000. Places marked percentNull give nothing
        // here, and a sum of zero is skipped because its share would be zero.
        if (percentSum > 0 && !order.place.percentNull)
            percentsSumm += order.price * (1 - 100 / (percentSum + 100));
        // The place's price is optional and is added once per order; an absent one adds nothing.
        if (order.place.price)
            placePrice += *order.place.price;
    }

    double shopping = 0;
    // A range whose end lies before its start asks for no purchases and leaves them at 0.
    if (!end.isBefore(start)) {
        // A failure here costs just the purchases: they count as 0 and the rest of the report is
        // still returned. A failure while reading orders or percents leaves this method and
        // reaches the caller.
        try {
            // The purchases of every day from the first through the last one
            // the range touches (an excluded end at midnight ends the day
            // before).
            const DateTime lastMoment = includeEnd ? end : end.addMicroseconds(-1);
            shopping = co_await ShoppingDatabase().getShoppingStats(start, lastMoment);
        } catch (...) {
            shopping = 0;
        }
    }

    stats.insert(QStringLiteral("count"), double(found.size()));
    stats.insert(QStringLiteral("ordersSumm"), ordersSumm);
    stats.insert(QStringLiteral("totalSumm"), totalSumm);
    stats.insert(QStringLiteral("percentsSumm"), percentsSumm);
    stats.insert(QStringLiteral("placePrice"), placePrice);
    stats.insert(QStringLiteral("shopping"), shopping);
    co_return stats;
}

QCoro::Task<TelegramBotHandlers::Stats> TelegramBotHandlers::_calculateDayStats(DateTime day)
{
    const DateTime local = day.toLocal();
    // The end is left out because the next day's 00:00 belongs to the next day; counted in, an
    // order made exactly at midnight would appear in the reports of two days.
    co_return co_await _calculateRangeStats(local.startOfDay(), local.startOfNextDay(), false);
}

QCoro::Task<> TelegramBotHandlers::_sendTodayReport(QString chatId)
{
    QString text;
    // C++ allows no co_await inside a catch block, so the flag carries the failure out of it and
    // the apology is sent below.
    bool failed = false;
    try {
        // One reading of the clock serves both the figures and the date in the title, so a report
        // asked for at midnight cannot show one day's sums under another day's date.
        const DateTime now = DateTime::now();
        const Stats stats = co_await _calculateDayStats(now);
        text = _buildReportText(QStringLiteral("Bugungi hisobot (") + _formatDate(now) + QLatin1Char(')'), stats);
    } catch (...) {
        // The error text must be taken inside the catch block, while the exception is still the
        // current one. The chat gets a general message, and the detail stays in the log.
        qDebug().noquote() << QStringLiteral("TelegramBot: report error ") + Async::describeCurrentException();
        failed = true;
    }
    if (failed) {
        co_await _service.sendMessage(chatId, QStringLiteral("Hisobot yuklashda xatolik yuz berdi."));
        co_return;
    }
    co_await _service.sendMessage(chatId, text, _reportKeyboard());
}

// --- list pages ---------------------------------------------------------------------------

QCoro::Task<TelegramBotHandlers::Page> TelegramBotHandlers::_getOrdersPage(qint64 page)
{
    // Counted without a filter, like the read below, so the page count fits the rows listed;
    // refunded orders appear here although the reports leave them out.
    const qint64 total = OrderIsarQuery(botOrderCollection()).count();
    const qint64 pages = botPageCount(total);
    // Newest first, skipping the earlier pages: page 2 skips 20 orders and takes up to 10. A page
    // past the end finds nothing, and the message is then just the header and the keyboard.
    const QList<OrderIsar> found =
        OrderIsarQuery(botOrderCollection()).sortByCreatedDateDesc().offset(page * kBotPageSize).limit(kBotPageSize).findAll();
    QString text = botPageHeader(QStringLiteral("📋 <b>Buyurtmalar</b>"), page, pages);
    QStringList lines;
    QStringList callbacks;
    // Numbering starts again at 1 on every page, because the buttons under the text do the same.
    int number = 0;
    for (const OrderIsar& isar : found) {
        const Order order = Order::fromIsar(isar);
        lines << botItemLine(++number, botStatusMark(order.status) + QStringLiteral(" #")
                                        + botEsc(order.orderNumber.value_or(QStringLiteral("-")))
                                        + QStringLiteral(" | ") + botEsc(order.createdDate.left(10))
                                        + QStringLiteral(" | ") + _formatPrice(order.price));
        // The button carries the order's id, not its place in the list, so it still leads to the
        // same order after newer ones have moved the list on.
        callbacks << QStringLiteral("order:") + order.id;
    }
    text += lines.join(QLatin1Char('\n'));
    co_return Page{text, botKeyboardOf(_buildVkmPagination(callbacks, page, QStringLiteral("orders"), pages))};
}

// The title, prefix and `lineOf` are taken by value, so the coroutine owns them while it waits for
// the store. `lineOf` returns HTML and must escape the product's texts itself.
QCoro::Task<TelegramBotHandlers::Page> TelegramBotHandlers::_productListPage(
    qint64 page, QString title, QString prefix, bool sayEmpty, std::function<QString(const Product&)> lineOf)
{
    // The whole product list is read for each page and cut in memory, so page count and rows come
    // from the same reading.
    const QList<Product> products = co_await _products.getAll();
    const qint64 pages = botPageCount(products.size());
    QString text = botPageHeader(title, page, pages);
    QStringList lines;
    QStringList callbacks;
    int number = 0;
    // The upper bound stops at the list's end: with 23 products, page 2 runs from 20 through 22. A
    // page past the end runs no step.
    for (qint64 i = page * kBotPageSize; i < std::min<qint64>(products.size(), (page + 1) * kBotPageSize); ++i) {
        lines << botItemLine(++number, lineOf(products[i]));
        callbacks << QStringLiteral("prod:") + products[i].id;
    }
    // The condition covers both tests, so an empty page without `sayEmpty` gets an empty text
    // after its header.
    text += lines.isEmpty() && sayEmpty ? QStringLiteral("Bo'sh") : lines.join(QLatin1Char('\n'));
    co_return Page{text, botKeyboardOf(_buildVkmPagination(callbacks, page, prefix, pages))};
}

QCoro::Task<TelegramBotHandlers::Page> TelegramBotHandlers::_getProductsPage(qint64 page)
{
    // The prefix keeps the page buttons within this list. The item buttons are the same "prod:"
    // ones as in the warehouse list, so both lead to the same product.
    co_return co_await _productListPage(page, QStringLiteral("📦 <b>Mahsulotlar</b>"), QStringLiteral("products"), false,
                                        [](const Product& p) {
                                            return botEsc(p.name) + QStringLiteral(" — ") + _formatPrice(p.price)
                                                   + QStringLiteral(" | Qoldiq: ") + _formatQuantity(p.amount);
                                        });
}

QCoro::Task<TelegramBotHandlers::Page> TelegramBotHandlers::_getWarehousePage(qint64 page)
{
    co_return co_await _productListPage(page, QStringLiteral("🏪 <b>Omborxona</b>"), QStringLiteral("warehouse"), true,
                                        [](const Product& p) {
                                            // A product without a unit leaves that place blank.
                                            return botEsc(p.name) + QStringLiteral(" — ") + _formatQuantity(p.amount)
                                                   + QLatin1Char(' ') + botEsc(p.measure.value_or(QString()))
                                                   + QStringLiteral(" | ") + _formatPrice(p.price);
                                        });
}

QCoro::Task<TelegramBotHandlers::Page> TelegramBotHandlers::_getActivityPage(qint64 page)
{
    const qint64 total = co_await LoggerService::getLogsCount();
    const qint64 pages = botPageCount(total);
    LoggerService::PageFilter filter;
    // The limit must equal the page size used for the count above, or the page buttons and the
    // rows would drift apart.
    filter.limit = int(kBotPageSize);
    // getLogs takes the number of the page, not a row offset as the order query does.
    const QList<AuditLogIsar> logs = co_await LoggerService::getLogs(int(page), filter);
    QString text = botPageHeader(QStringLiteral("📝 <b>Faollik</b>"), page, pages);
    QStringList lines;
    int number = 0;
    for (const AuditLogIsar& log : logs) {
        QString when;
        // An entry without a date leaves `when` empty, and the line then starts at the separator.
        if (log.createdDate) {
            const DateTime d = log.createdDate->toLocal();
            when = QStringLiteral("%1.%2 %3:%4")
                       .arg(d.day(), 2, 10, QLatin1Char('0'))
                       .arg(d.month(), 2, 10, QLatin1Char('0'))
                       .arg(d.hour(), 2, 10, QLatin1Char('0'))
                       .arg(d.minute(), 2, 10, QLatin1Char('0'));
        }
        const QString who = log.employee ? log.employee->fullname : QStringLiteral("-");
        lines << botItemLine(++number, when + QStringLiteral(" | ") + botEsc(who) + QStringLiteral(" | ")
                                        + botEsc(log.actionType.value_or(QString())) + QLatin1Char(' ')
                                        + botEsc(log.logType.value_or(QString())));
    }
    text += lines.isEmpty() ? QStringLiteral("Bo'sh") : lines.join(QLatin1Char('\n'));
    // No item callbacks are passed, so the activity page has page and navigation buttons but none
    // for single entries.
    co_return Page{text, botKeyboardOf(_buildVkmPagination({}, page, QStringLiteral("activity"), pages))};
}

// --- details -----------------------------------------------------------------------------

QCoro::Task<> TelegramBotHandlers::_sendOrderDetail(QString chatId, QString orderId)
{
    // An order may have gone since the list with its button was sent, so not finding it is an
    // ordinary answer and not an error.
    const std::optional<OrderIsar> found = OrderIsarQuery(botOrderCollection()).idEqualTo(orderId).findFirst();
    if (!found) {
        co_await _service.sendMessage(chatId, QStringLiteral("Buyurtma topilmadi."));
        co_return;
    }
    const Order order = Order::fromIsar(*found);
    QString date = order.createdDate;
    // "2026-03-31T18:30:05" becomes "2026-03-31 18:30". A text shorter than 16 characters has no
    // full time and is shown unchanged.
    if (date.size() > 15)
        date = date.left(16).replace(QLatin1Char('T'), QLatin1Char(' '));
    QString status = QStringLiteral("🟡 Ochiq");
    if (order.status == QStringLiteral("completed"))
        status = QStringLiteral("✅ Yopilgan");
    else if (order.status == QStringLiteral("cancelled"))
        status = QStringLiteral("❌ Bekor qilingan");

    QStringList lines;
    lines << QStringLiteral("📋 <b>Buyurtma #") + botEsc(order.orderNumber.value_or(QStringLiteral("-")))
                 + QStringLiteral("</b>");
    lines << QString();
    lines << QStringLiteral("📅 Sana: ") + botEsc(date);
    lines << QStringLiteral("📍 Joy: ") + botEsc(order.place.name);
    lines << QStringLiteral("👤 Xodim: ") + botEsc(order.employee.fullname);
    lines << QStringLiteral("Holat: ") + status;
    lines << QString();
    lines << QStringLiteral("<b>Mahsulotlar:</b>");
    for (const OrderItem& line : order.products)
        lines << QStringLiteral("  • ") + botEsc(line.product.name) + QStringLiteral(" × ") + _formatQuantity(line.amount)
                     + QStringLiteral(" = ") + _formatPrice(line.amount * line.product.price);
    lines << QString();
    // This is the price stored with the order, not a sum of the lines above, so the two can
    // differ, for instance when a place or a percent adds to the price.
    lines << QStringLiteral("💰 <b>Jami: ") + _formatPrice(order.price) + QStringLiteral("</b>");
    if (order.note && !order.note->isEmpty()) {
        lines << QString();
        lines << QStringLiteral("📝 Izoh: ") + botEsc(*order.note);
    }
    co_await _service.sendMessage(chatId, lines.join(QLatin1Char('\n')));
}

QCoro::Task<> TelegramBotHandlers::_sendProductStats(QString chatId, QString productId)
{
    const std::optional<Product> product = co_await _products.getProductById(productId);
    if (!product) {
        co_await _service.sendMessage(chatId, QStringLiteral("Mahsulot topilmadi."));
        co_return;
    }
    const auto [today, yesterday] = botTodayAndYesterday();
    int todayCount = 0, yesterdayCount = 0, totalCount = 0;
    double todayAmount = 0, yesterdayAmount = 0, totalAmount = 0;
    // Reads every order, whatever its status or age, because the last line of the message needs
    // the total over all time.
    for (const OrderIsar& isar : OrderIsarQuery(botOrderCollection()).findAll()) {
        const Order order = Order::fromIsar(isar);
        for (const OrderItem& line : order.products) {
            // A line counts when either the id or the name matches, so sales of a product entered
            // again under a new id are still found by its name. It also means that two products of
            // the same name share their figures.
            if (line.product.id != product->id && line.product.name != product->name)
                continue;
            ++totalCount;
            totalAmount += line.amount;
            // The date text is compared as a prefix, so the time of day plays no part; older lines
            // reach just the total above.
            if (order.createdDate.startsWith(today)) {
                ++todayCount;
                todayAmount += line.amount;
            } else if (order.createdDate.startsWith(yesterday)) {
                ++yesterdayCount;
                yesterdayAmount += line.amount;
            }
        }
    }
    // Keeps one decimal even for whole amounts, so 3 shows as "3.0" where _formatQuantity would
    // give "3".
    auto oneDecimal = [](double v) { return QString::number(v, 'f', 1); };
    QStringList lines;
    lines << QStringLiteral("📦 <b>") + botEsc(product->name) + QStringLiteral("</b>");
    lines << QStringLiteral("Narxi: ") + _formatPrice(product->price);
    lines << QStringLiteral("Qoldiq: <b>") + _formatQuantity(product->amount) + QStringLiteral("</b>");
    lines << QString();
    lines << QStringLiteral("<b>Bugun:</b> ") + QString::number(todayCount) + QStringLiteral(" ta buyurtma | ")
                 + oneDecimal(todayAmount) + QStringLiteral(" dona");
    lines << QStringLiteral("<b>Kecha:</b> ") + QString::number(yesterdayCount) + QStringLiteral(" ta | ")
                 + oneDecimal(yesterdayAmount) + QStringLiteral(" dona");
    lines << QStringLiteral("<b>Jami:</b> ") + QString::number(totalCount) + QStringLiteral(" ta | ")
                 + oneDecimal(totalAmount) + QStringLiteral(" dona");
    co_await _service.sendMessage(chatId, lines.join(QLatin1Char('\n')));
}

QCoro::Task<> TelegramBotHandlers::_sendEmployees(QString chatId)
{
    const QList<Employee> employees = co_await _employees.get();
    if (employees.isEmpty()) {
        co_await _service.sendMessage(chatId, QStringLiteral("Xodimlar topilmadi."));
        co_return;
    }
    QStringList lines;
    lines << QStringLiteral("👥 <b>Xodimlar</b>") << QString();
    Json rows = Json::array();
    Json row = Json::array();
    int number = 0;
    // The number in the text and on the button come from the same counter, while the button sends
    // the employee's id, so a later change of the list cannot lead it to someone else.
    for (const Employee& e : employees) {
        ++number;
        lines << botItemLine(number, botEsc(e.fullname) + QStringLiteral(" (") + botEsc(e.roleName) + QLatin1Char(')'));
        row.push_back(botButton(QString::number(number), QStringLiteral("emp:") + e.id));
        // Four buttons a row: six employees give rows of 4 and 2. The check after the loop adds
        // the last, partly filled row.
        if (row.size() == 4) {
            rows.push_back(row);
            row = Json::array();
        }
    }
    if (!row.empty())
        rows.push_back(row);
    lines << QString() << QStringLiteral("Xodimni tanlang:");
    co_await _service.sendMessage(chatId, lines.join(QLatin1Char('\n')), botKeyboardOf(rows));
}

QCoro::Task<> TelegramBotHandlers::_sendEmployeeStats(QString chatId, QString employeeId)
{
    const std::optional<Employee> employee = co_await _employees.getOne(employeeId);
    if (!employee) {
        co_await _service.sendMessage(chatId, QStringLiteral("Xodim topilmadi."));
        co_return;
    }
    const auto [today, yesterday] = botTodayAndYesterday();
    // The condition is on the employee saved inside the order, so the query itself returns just
    // this person's orders and no comparison is needed in the loop.
    const QList<OrderIsar> found = OrderIsarQuery(botOrderCollection())
                                       .employee([&](EmployeeIsarFilter& f) { f.idEqualTo(employeeId); })
                                       .findAll();
    int todayCount = 0, yesterdayCount = 0;
    double todaySum = 0, yesterdaySum = 0, totalSum = 0;
    for (const OrderIsar& isar : found) {
        const Order order = Order::fromIsar(isar);
        // Added before the dates are looked at, so the total covers all of this employee's orders;
        // its count is simply the size of the result.
        totalSum += order.price;
        if (order.createdDate.startsWith(today)) {
            ++todayCount;
            todaySum += order.price;
        } else if (order.createdDate.startsWith(yesterday)) {
            ++yesterdayCount;
            yesterdaySum += order.price;
        }
    }
    QStringList lines;
    lines << QStringLiteral("👤 <b>") + botEsc(employee->fullname) + QStringLiteral("</b> (") + botEsc(employee->roleName)
                 + QLatin1Char(')');
    lines << QString();
    lines << QStringLiteral("<b>Bugun:</b> ") + QString::number(todayCount) + QStringLiteral(" ta | ")
                 + _formatPrice(todaySum);
    lines << QStringLiteral("<b>Kecha:</b> ") + QString::number(yesterdayCount) + QStringLiteral(" ta | ")
                 + _formatPrice(yesterdaySum);
    lines << QStringLiteral("<b>Jami:</b> ") + QString::number(found.size()) + QStringLiteral(" ta | ")
                 + _formatPrice(totalSum);
    co_await _service.sendMessage(chatId, lines.join(QLatin1Char('\n')));
}
