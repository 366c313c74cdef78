/*
 * Turns ledger transactions into rows of a workbook. The workbook function adds one sheet, writes
 * the header and then appends one row per transaction in the order given. Each row takes its date
 * text from dateCell, which cuts a plain local time out of the string directly and leaves every
 * other form to the DateTime parser. Nothing is kept between calls.
 */
#include "core/services/transactions_excel_model.h"

#include "core/utils/date_time.h"

#include <QDate>

QString TransactionsExcel::fileName(const QString& stem)
{
    return till::Workbook::safeFileName(stem) + QStringLiteral("_transactions.xlsx");
}

QString TransactionsExcel::sheetName()
{
    return QStringLiteral("Sheet1");
}

QVariantList TransactionsExcel::header()
{
    return {QStringLiteral("Sana"),       QStringLiteral("Summa"), QStringLiteral("To'lov turi"),
            QStringLiteral("Kategoriya"), QStringLiteral("Izoh"),  QStringLiteral("Xodim")};
}

namespace {

// The digits of text[from, from + n), or -1 when one is not a digit.
int excelDigits(const QString& text, int from, int n)
{
    int value = 0;
    for (int i = from; i < from + n; ++i) {
        const QChar c = text.at(i);
        // isDigit also accepts digits of other scripts; they lie above '9', and subtracting '0'
        // from them would give a wrong value.
        if (!c.isDigit() || c.unicode() > '9')
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// A local time as the till writes it ("2024-05-01T09:05:03.012" or with
// microseconds), which is its own local "yyyy-MM-dd HH:mm" text already.
bool isPlainLocalTime(const QString& text)
{
    // 19 characters up to the seconds, a point, then 3 or 6 digits. Checking the size first keeps
    // every later at() in range, and a text such as "2024-05-01T09:05:03.012Z" (24) goes to the
    // parser.
    if (text.size() != 23 && text.size() != 26)
        return false;
    const auto at = [&](int i, char c) { return text.at(i) == QLatin1Char(c); };
    if (!at(4, '-') || !at(7, '-') || !at(10, 'T') || !at(13, ':') || !at(16, ':') || !at(19, '.'))
        return false;
    const int year = excelDigits(text, 0, 4), month = excelDigits(text, 5, 2), day = excelDigits(text, 8, 2);
    const int hour = excelDigits(text, 11, 2), minute = excelDigits(text, 14, 2), second = excelDigits(text, 17, 2);
    // The year needs its own test because QDate accepts negative years, so a -1 from excelDigits
    // could pass as valid.
    return year >= 0 && QDate(year, month, day).isValid() && hour >= 0 && hour < 24 && minute >= 0 && minute < 60
        && second >= 0 && second < 60 && excelDigits(text, 20, int(text.size()) - 20) >= 0;
}

} // namespace

QString TransactionsExcel::dateCell(const QString& createdDate)
{
    // Most dates are the till's own local times: no time zone to look up.
    if (isPlainLocalTime(createdDate))
        return createdDate.left(10) + QLatin1Char(' ') + createdDate.mid(11, 5);
    const std::optional<DateTime> created = DateTime::tryParse(createdDate);
    return created ? created->toLocal().toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : createdDate;
}

QVariantList TransactionsExcel::rowOf(const Transaction& t)
{
    const QString date = dateCell(t.createdDate);
    const QString category = t.category && !t.category->isEmpty() ? *t.category : QStringLiteral("-");
    const QString employee = t.employee ? t.employee->fullname : QStringLiteral("-");
    // The order must match header(), since cells are tied to their titles by position alone.
    return {date, t.value, t.paymentType, category, t.note, employee};
}

till::Workbook TransactionsExcel::workbook(const QList<Transaction>& transactions)
{
    till::Workbook book;
    const int sheet = book.addSheet(sheetName());
    book.appendRow(sheet, header());
    for (const Transaction& t : transactions)
        book.appendRow(sheet, rowOf(t));
    return book;
}
