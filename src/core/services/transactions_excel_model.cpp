#include "core/services/transactions_excel_model.h"

#include "core/utils/date_time.h"

QString TransactionsExcel::fileName(const QString& stem)
{
    QString safe = stem;
    for (QChar& c : safe)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    return safe + QStringLiteral("_transactions.xlsx");
}

till::Workbook TransactionsExcel::workbook(const QList<Transaction>& transactions)
{
    till::Workbook book;
    const int sheet = book.addSheet(QStringLiteral("Sheet1"));
    book.appendRow(sheet, {QStringLiteral("Sana"), QStringLiteral("Summa"), QStringLiteral("To'lov turi"),
                           QStringLiteral("Kategoriya"), QStringLiteral("Izoh"), QStringLiteral("Xodim")});
    for (const Transaction& t : transactions) {
        const std::optional<DateTime> created = DateTime::tryParse(t.createdDate);
        const QString date =
            created ? created->toLocal().toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : t.createdDate;
        const QString category = t.category && !t.category->isEmpty() ? *t.category : QStringLiteral("-");
        const QString employee = t.employee ? t.employee->fullname : QStringLiteral("-");
        book.appendRow(sheet, {date, t.value, t.paymentType, category, t.note, employee});
    }
    return book;
}
