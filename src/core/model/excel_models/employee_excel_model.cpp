/*
 * Writes the staff figures to a single sheet, one pass over the rows; cells meet their headings by
 * position alone.
 */
#include "core/model/excel_models/employee_excel_model.h"

QString EmployeeExcel::fileName(const QList<EmployeeExcel>& rows)
{
    // Without rows there is no period, and first() must not be called on an empty list, so the
    // name is "_reports.xlsx".
    return till::Workbook::safeFileName((rows.isEmpty() ? QString() : rows.first().period) + QStringLiteral("_reports.xlsx"));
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
