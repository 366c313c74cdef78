#include "core/services/transactions_excel_model.h"

#include "core/utils/date_time.h"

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

QVariantList TransactionsExcel::rowOf(const Transaction& t)
{
    const std::optional<DateTime> created = DateTime::tryParse(t.createdDate);
    const QString date =
        created ? created->toLocal().toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : t.createdDate;
    const QString category = t.category && !t.category->isEmpty() ? *t.category : QStringLiteral("-");
    const QString employee = t.employee ? t.employee->fullname : QStringLiteral("-");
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
