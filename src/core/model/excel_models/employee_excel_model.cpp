#include "core/model/excel_models/employee_excel_model.h"

QString EmployeeExcel::fileName(const QList<EmployeeExcel>& rows)
{
    QString stem = rows.isEmpty() ? QString() : rows.first().period;
    for (QChar& c : stem)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    return stem + QStringLiteral("_reports.xlsx");
}

till::Workbook EmployeeExcel::workbook(const QList<EmployeeExcel>& rows)
{
    till::Workbook book;
    const int sheet = book.addSheet(QStringLiteral("Sheet1"));
    book.appendRow(sheet, {QStringLiteral("Xodim nomi"), QStringLiteral("Lavozimi"), QStringLiteral("Buyurtmalar soni"),
                           QStringLiteral("Buyurtmalar umumiy narxi"), QStringLiteral("Muddat")});
    for (const EmployeeExcel& r : rows)
        book.appendRow(sheet, {r.employeeName, r.roleName, r.ordersCount, r.ordersTotal, r.period});
    return book;
}
