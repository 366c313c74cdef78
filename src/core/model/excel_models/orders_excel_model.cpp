/*
 * Writes the daily order figures to one sheet, copying each row's values as they are; with no rows
 * the sheet still gets its header.
 */
#include "core/model/excel_models/orders_excel_model.h"

till::Workbook OrdersExcelModel::workbook(const QList<OrdersExcelModel>& rows)
{
    till::Workbook book;
    const int sheet = book.addSheet(QStringLiteral("Sheet1"));
    book.appendRow(sheet, {QStringLiteral("Sana"), QStringLiteral("Hafta kuni"), QStringLiteral("Buyurtmalar soni"),
                           QStringLiteral("Buyurtmalar umumiy narxi")});
    for (const OrdersExcelModel& r : rows)
        book.appendRow(sheet, {r.date, r.weekday, r.ordersCount, r.ordersTotal});
    return book;
}
