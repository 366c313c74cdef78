#pragma once
// What the owner's chat bot answers: the menu commands and the answers to
// its date questions (telegram_bot_handlers.cpp), and the reports, paged
// lists and detail messages it sends (telegram_bot_pages.cpp). Everything
// is read from the till's own stores when asked; nothing is written.
//
// The service calls handleMessage and handleCallback only for allowed
// users of private chats, one update at a time. Replies go through the
// service, which never throws; a failure while reading the stores reaches
// the service, which logs it.
//
// Bounds of the reports: a day is [its 00:00, the next day's 00:00); a
// range of days typed as two dates (or with an end at 00:00) ends at the
// start of the day after its last; a range typed with times includes both
// times as given.

#include "core/database/employee_database.h"
#include "core/database/product_database.h"
#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class TelegramBotService;

class TelegramBotHandlers {
public:
    explicit TelegramBotHandlers(TelegramBotService& service);

    QCoro::Task<> handleMessage(Json message);
    QCoro::Task<> handleCallback(Json callback);

    // --- pure parts, public for their tests ---

    // "31-03-2026" (day, month, year; no leading zeros needed) at 00:00
    // local time; numbers out of range roll over into the next field.
    static std::optional<DateTime> _parseDate(const QString& text);
    // "31-03-2026" or "31-03-2026 18:30".
    static std::optional<DateTime> _parseDateTime(const QString& text);
    // 1234567.6 -> "1 234 568 UZS"; -1500 -> "-1 500 UZS".
    static QString _formatPrice(double amount);
    // 05.03.2026
    static QString _formatDate(const DateTime& date);
    // A quantity: no decimals when whole, else one.
    static QString _formatQuantity(double amount);
    // Rows of an inline keyboard: item buttons numbered from 1, five a row;
    // page buttons when there is more than one page; the navigation row.
    static Json _buildVkmPagination(const QStringList& itemCallbacks, qint64 page, const QString& prefix,
                                    qint64 pages);

    // The keyboard under every report: pick a day, pick a range.
    static Json _reportKeyboard();

    using Stats = QMap<QString, double>;
    static QString _buildReportText(const QString& title, const Stats& stats);

    // Orders whose createdDate lies in [start, end] (or [start, end) when
    // `includeEnd` is false), refunded ones left out.
    QCoro::Task<Stats> _calculateRangeStats(DateTime start, DateTime end, bool includeEnd);
    // The orders of the day of `day`: [00:00, next day 00:00).
    QCoro::Task<Stats> _calculateDayStats(DateTime day);

    struct Page {
        QString text;
        Json markup;
    };
    QCoro::Task<Page> _getOrdersPage(qint64 page);
    QCoro::Task<Page> _getProductsPage(qint64 page);
    QCoro::Task<Page> _getWarehousePage(qint64 page);
    QCoro::Task<Page> _getActivityPage(qint64 page);

private:
    QCoro::Task<> _sendTodayReport(QString chatId);
    QCoro::Task<> _sendReport(QString chatId, QString title, Stats stats);
    QCoro::Task<> _handleDateInput(QString chatId, QString text);
    QCoro::Task<> _handleRangeInput(QString chatId, QString text);
    // A page of the product store's list, each product's line made by
    // `lineOf`; "Bo'sh" under the title of an empty page when `sayEmpty`.
    QCoro::Task<Page> _productListPage(qint64 page, QString title, QString prefix, bool sayEmpty,
                                       std::function<QString(const Product&)> lineOf);
    QCoro::Task<> _sendPage(QString chatId, Page page);
    QCoro::Task<> _editPage(QString chatId, qint64 messageId, Page page);
    QCoro::Task<> _sendOrderDetail(QString chatId, QString orderId);
    QCoro::Task<> _sendProductStats(QString chatId, QString productId);
    QCoro::Task<> _sendEmployees(QString chatId);
    QCoro::Task<> _sendEmployeeStats(QString chatId, QString employeeId);

    // The question each chat must answer next: "awaiting_date" or
    // "awaiting_range". Shared by every handler of the process.
    static QHash<QString, QString>& _userState();

    TelegramBotService& _service;
    ProductDatabase _products;
    EmployeeDatabase _employees;
};
