/*
 * Answers the chat messages and button presses of a Telegram bot with reports, lists and details.
 * handleMessage maps menu texts and handleCallback maps button data to the same page builders; a
 * message sends a new page, while a paging button edits the one already shown. Asking for a date
 * takes two steps: the button records in the shared _userState what the chat is to type, and the
 * chat's next message is parsed as that answer. Input that cannot be parsed sets the state again,
 * so the user can retry.
 */
#include "core/services/telegram/telegram_bot_handlers.h"

#include "core/services/telegram/telegram_bot_service.h"

#include <QRegularExpression>

namespace {

const QString kBotAwaitingDate = QStringLiteral("awaiting_date");
const QString kBotAwaitingRange = QStringLiteral("awaiting_range");

// Gives an id as text whether the JSON holds a number or a string, so it can serve as a hash key
// and a chat address alike. A missing, null or otherwise typed value gives an empty string.
QString botHandlerIdText(const Json& j, const char* key)
{
    auto it = j.is_object() ? j.find(key) : j.end();
    if (!j.is_object() || it == j.end() || it->is_null())
        return {};
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    if (it->is_number_unsigned())
        return QString::number(it->get<quint64>());
    if (it->is_string())
        return json::fromUtf8(it->get<std::string>());
    return {};
}

QString botHandlerText(const Json& j, const char* key)
{
    auto it = j.is_object() ? j.find(key) : j.end();
    if (!j.is_object() || it == j.end() || !it->is_string())
        return {};
    return json::fromUtf8(it->get<std::string>());
}

// Returns a reference into j, or to a static empty object when the key is missing or no object.
// Lookups can thus be chained without checks, but the result must not outlive j.
const Json& botHandlerObject(const Json& j, const char* key)
{
    static const Json empty = Json::object();
    auto it = j.is_object() ? j.find(key) : j.end();
    if (!j.is_object() || it == j.end() || !it->is_object())
        return empty;
    return *it;
}

// A whole number, or none.
std::optional<int> botWholeNumber(const QString& text)
{
    // At most nine digits, so the value stays within 999,999,999 and toInt cannot overflow. A sign
    // is allowed: "+5" gives 5.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

} // namespace

// The outer array holds rows and the inner one the buttons of a row, so both buttons stand side by
// side. The callback_data texts must match the comparisons in handleCallback.
Json TelegramBotHandlers::_reportKeyboard()
{
    return Json{{"inline_keyboard",
                 Json::array({Json::array({Json{{"text", "📅 Sanani tanlash"}, {"callback_data", "pick_date"}},
                                           Json{{"text", "📆 Davrni tanlash"}, {"callback_data", "pick_range"}}})})}};
}

namespace {

// The page number after the last "_", 0 when there is none or it is not a
// whole number (nor a negative one).
qint64 botCallbackPage(const QString& data)
{
    // Without a "_" lastIndexOf gives -1, so the whole text is tried. "orders_3" gives page 3,
    // while "orders_x" and "orders_-2" give page 0.
    const QString tail = data.mid(data.lastIndexOf(QLatin1Char('_')) + 1);
    bool ok = false;
    const qint64 n = tail.toLongLong(&ok);
    return ok && n > 0 && n < 100'000'000 ? n : 0;
}

} // namespace

TelegramBotHandlers::TelegramBotHandlers(TelegramBotService& service) : _service(service) {}

// A function-local static, shared by all handler objects and kept until the process ends. It is
// keyed by chat id; a chat without an entry is not being waited for.
QHash<QString, QString>& TelegramBotHandlers::_userState()
{
    static QHash<QString, QString> state;
    return state;
}

// --- reading dates ---------------------------------------------------------------

std::optional<DateTime> TelegramBotHandlers::_parseDate(const QString& text)
{
    // Day first: "31-03-2026". The minus sign is itself the separator, so a negative number yields
    // an extra part and the text is refused.
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() != 3)
        return std::nullopt;
    const auto day = botWholeNumber(parts[0]);
    const auto month = botWholeNumber(parts[1]);
    const auto year = botWholeNumber(parts[2]);
    if (!day || !month || !year)
        return std::nullopt;
    // Out-of-range numbers roll over, but a date must stay a calendar date
    // the stores can compare.
    if (*year < 1 || *year > 9999 || std::abs(*month) > 120'000 || std::abs(*day) > 3'700'000)
        return std::nullopt;
    // 31-02-2026 becomes 3 March 2026. The year is checked again below because the roll-over can
    // leave the range: 32-12-9999 would land in the year 10000.
    const DateTime date = DateTime::local(*year, *month, *day);
    if (date.year() < 1 || date.year() > 9999)
        return std::nullopt;
    return date;
}

std::optional<DateTime> TelegramBotHandlers::_parseDateTime(const QString& text)
{
    // Splitting gives at least one piece even for empty text, so pieces[0] exists. Two spaces
    // between date and time make pieces[1] empty, and the text is refused.
    const QStringList pieces = text.split(QLatin1Char(' '));
    const std::optional<DateTime> date = _parseDate(pieces[0]);
    if (!date)
        return std::nullopt;
    // A date alone stands for 00:00, which _handleRangeInput relies on to recognise an end without
    // a time.
    if (pieces.size() < 2)
        return date;
    const QStringList time = pieces[1].split(QLatin1Char(':'));
    if (time.size() < 2)
        return std::nullopt;
    const auto hour = botWholeNumber(time[0]);
    const auto minute = botWholeNumber(time[1]);
    if (!hour || !minute || std::abs(*hour) > 100'000 || std::abs(*minute) > 6'000'000)
        return std::nullopt;
    // Hours and minutes roll over like days: "25-03-2026 25:30" is 01:30 on 26 March. Anything
    // after the minutes, such as seconds, is ignored.
    const DateTime at = DateTime::local(date->year(), date->month(), date->day(), *hour, *minute);
    if (at.year() < 1 || at.year() > 9999)
        return std::nullopt;
    return at;
}

// --- messages ----------------------------------------------------------------------

QCoro::Task<> TelegramBotHandlers::handleMessage(Json message)
{
    const QString chatId = botHandlerIdText(botHandlerObject(message, "chat"), "id");
    const QString text = botHandlerText(message, "text").trimmed();

    auto& state = _userState();
    // Tested before the commands, so the message after a date request is taken as its answer
    // whatever it says. An unknown chat gives an empty string, which matches neither state.
    const QString waiting = state.value(chatId);
    if (waiting == kBotAwaitingDate) {
        // Removed before the handler runs: on bad input that handler inserts the state again, and
        // a later removal would wipe out the retry.
        state.remove(chatId);
        co_await _handleDateInput(chatId, text);
        co_return;
    }
    if (waiting == kBotAwaitingRange) {
        state.remove(chatId);
        co_await _handleRangeInput(chatId, text);
        co_return;
    }

    if (text == QLatin1String("/start")) {
        co_await _service.sendMessage(chatId,
                                      QStringLiteral("Assalomu alaykum! Tavrix POS botiga xush kelibsiz.\n"
                                                     "Quyidagi menyudan foydalaning:"),
                                      _service.mainKeyboard());
        co_await _sendTodayReport(chatId);
        co_return;
    }
    // Looks for the word anywhere in the text, so a label with other characters around it still
    // matches. The first matching branch wins; page numbers start at 0.
    if (text.contains(QLatin1String("Hisobotlar"))) {
        co_await _sendTodayReport(chatId);
    } else if (text.contains(QLatin1String("Buyurtmalar"))) {
        co_await _sendPage(chatId, co_await _getOrdersPage(0));
    } else if (text.contains(QLatin1String("Xodimlar"))) {
        co_await _sendEmployees(chatId);
    } else if (text.contains(QLatin1String("Mahsulotlar"))) {
        co_await _sendPage(chatId, co_await _getProductsPage(0));
    } else if (text.contains(QLatin1String("Omborxona"))) {
        co_await _sendPage(chatId, co_await _getWarehousePage(0));
    } else if (text.contains(QLatin1String("Faollik"))) {
        co_await _sendPage(chatId, co_await _getActivityPage(0));
    } else {
        co_await _service.sendMessage(chatId, QStringLiteral("Quyidagi tugmalardan birini tanlang:"),
                                      _service.mainKeyboard());
    }
}

QCoro::Task<> TelegramBotHandlers::handleCallback(Json callback)
{
    // The sender's id also serves as the chat id below. The two are equal in a private chat, which
    // is what lets handleMessage find the state stored here.
    const QString senderId = botHandlerIdText(botHandlerObject(callback, "from"), "id");
    const QString messageText = botHandlerIdText(botHandlerObject(callback, "message"), "message_id");
    const qint64 messageId = messageText.toLongLong();
    const QString data = botHandlerText(callback, "data");
    const QString queryId = botHandlerIdText(callback, "id");

    // Answered before the work starts, because Telegram clients show a progress sign on the button
    // until this reply comes.
    co_await _service.answerCallbackQuery(queryId);

    // Must come before the prefix tests: "orders_close" also begins with "orders_" and would
    // otherwise be treated as page 0.
    if (data.endsWith(QLatin1String("_close"))) {
        co_await _service.deleteMessage(senderId, messageId);
    } else if (data == QLatin1String("noop")) {
        co_return;
    } else if (data == QLatin1String("pick_date")) {
        // Stored before the prompt is sent, so that even a quick reply finds the chat waiting.
        _userState().insert(senderId, kBotAwaitingDate);
        co_await _service.sendMessage(senderId, QStringLiteral("Sanani kiriting (format: <b>31-03-2026</b>):"));
    } else if (data == QLatin1String("pick_range")) {
        _userState().insert(senderId, kBotAwaitingRange);
        co_await _service.sendMessage(senderId, QStringLiteral("Ikki sanani kiriting (har birini yangi qatorda):\n"
                                                               "\n"
                                                               "Format:\n"
                                                               "<b>25-03-2026</b>\n"
                                                               "<b>30-03-2026</b>\n"
                                                               "\n"
                                                               "Yoki soat bilan:\n"
                                                               "<b>25-03-2026 09:00</b>\n"
                                                               "<b>30-03-2026 18:00</b>"));
    } else if (data.startsWith(QLatin1String("orders_"))) {
        co_await _editPage(senderId, messageId, co_await _getOrdersPage(botCallbackPage(data)));
    } else if (data.startsWith(QLatin1String("order:"))) {
        // mid(6) cuts off "order:" and passes the rest on as text. The offsets 5 and 4 further
        // down match the lengths of "prod:" and "emp:"; a changed prefix needs its offset changed
        // too.
        co_await _sendOrderDetail(senderId, data.mid(6));
    } else if (data.startsWith(QLatin1String("products_"))) {
        co_await _editPage(senderId, messageId, co_await _getProductsPage(botCallbackPage(data)));
    } else if (data.startsWith(QLatin1String("prod:"))) {
        co_await _sendProductStats(senderId, data.mid(5));
    } else if (data.startsWith(QLatin1String("warehouse_"))) {
        co_await _editPage(senderId, messageId, co_await _getWarehousePage(botCallbackPage(data)));
    } else if (data.startsWith(QLatin1String("activity_"))) {
        co_await _editPage(senderId, messageId, co_await _getActivityPage(botCallbackPage(data)));
    } else if (data.startsWith(QLatin1String("emp:"))) {
        co_await _sendEmployeeStats(senderId, data.mid(4));
    }
}

QCoro::Task<> TelegramBotHandlers::_handleDateInput(QString chatId, QString text)
{
    const std::optional<DateTime> date = _parseDate(text);
    if (!date) {
        // handleMessage has already removed the state, so it is set again here for the next
        // message to count as another try.
        _userState().insert(chatId, kBotAwaitingDate);
        co_await _service.sendMessage(chatId, QStringLiteral("Noto'g'ri format. Qaytadan kiriting: <b>31-03-2026</b>"));
        co_return;
    }
    const Stats stats = co_await _calculateDayStats(*date);
    co_await _sendReport(chatId, QStringLiteral("Hisobot (") + _formatDate(*date) + QLatin1Char(')'), stats);
}

QCoro::Task<> TelegramBotHandlers::_handleRangeInput(QString chatId, QString text)
{
    QStringList lines;
    // Blank lines are dropped, so an empty line between the two dates does no harm. Lines after
    // the second are ignored.
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))))
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    if (lines.size() < 2) {
        _userState().insert(chatId, kBotAwaitingRange);
        co_await _service.sendMessage(chatId, QStringLiteral("Ikki sanani yangi qatorda kiriting."));
        co_return;
    }
    const std::optional<DateTime> start = _parseDateTime(lines[0]);
    const std::optional<DateTime> end = _parseDateTime(lines[1]);
    if (!start || !end) {
        _userState().insert(chatId, kBotAwaitingRange);
        co_await _service.sendMessage(chatId, QStringLiteral("Noto'g'ri format. Qaytadan kiriting."));
        co_return;
    }
    // An end without a time (or at 00:00) means its whole day: up to the
    // start of the next day, that start left out.
    const bool wholeEndDay = end->hour() == 0 && end->minute() == 0;
    // An end of "30-03-2026" gives an upper bound of 31 March 00:00 and passes false below;
    // "30-03-2026 18:00" keeps 18:00 and passes true. The title uses the entered end, not this
    // bound.
    const DateTime upper = wholeEndDay ? end->startOfNextDay() : *end;
    const Stats stats = co_await _calculateRangeStats(*start, upper, !wholeEndDay);
    co_await _sendReport(chatId,
                         QStringLiteral("Hisobot (") + _formatDate(*start) + QStringLiteral(" — ") + _formatDate(*end)
                             + QLatin1Char(')'),
                         stats);
}

QCoro::Task<> TelegramBotHandlers::_sendReport(QString chatId, QString title, Stats stats)
{
    // Each report carries the date buttons again, so another day or range can be picked straight
    // from it.
    co_await _service.sendMessage(chatId, _buildReportText(title, stats), _reportKeyboard());
}

QCoro::Task<> TelegramBotHandlers::_sendPage(QString chatId, Page page)
{
    co_await _service.sendMessage(chatId, page.text, page.markup);
}

QCoro::Task<> TelegramBotHandlers::_editPage(QString chatId, qint64 messageId, Page page)
{
    // Replaces the text and buttons of the message whose button was pressed, so paging does not
    // fill the chat with new messages.
    co_await _service.editMessage(chatId, messageId, page.text, page.markup);
}
