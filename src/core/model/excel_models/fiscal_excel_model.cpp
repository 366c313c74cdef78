/*
 * Builds two separate workbooks, one of fiscal receipts and one of Z-reports, each by writing the
 * header and then one row per record. Nothing ties a value to its heading except its place in the
 * list, so a column has to be added or moved in both lists together.
 */
#include "core/model/excel_models/fiscal_excel_model.h"

till::Workbook FiscalReceiptExcelModel::workbook(const QList<FiscalReceiptExcelModel>& rows)
{
    till::Workbook book;
    const int sheet = book.addSheet(QStringLiteral("Sheet1"));
    book.appendRow(sheet, {QStringLiteral("Sana"), QStringLiteral("Buyurtma raqami"), QStringLiteral("Chek raqami"),
                           QStringLiteral("Summa"), QStringLiteral("Fiskal belgi"), QStringLiteral("Terminal ID")});
    // The cells follow the headings, not the struct: orderNumber is declared last but written
    // second.
    for (const FiscalReceiptExcelModel& r : rows)
        book.appendRow(sheet, {r.date, r.orderNumber, r.receiptNumber, r.sum, r.fiscalSign, r.terminalId});
    return book;
}

till::Workbook ZReportExcelModel::workbook(const QList<ZReportExcelModel>& rows)
{
    till::Workbook book;
    const int sheet = book.addSheet(QStringLiteral("Sheet1"));
    book.appendRow(sheet, {QStringLiteral("Raqam"), QStringLiteral("Ochilgan vaqt"), QStringLiteral("Yopilgan vaqt"),
                           QStringLiteral("Sotuv soni"), QStringLiteral("Sotuv (naqd)"), QStringLiteral("Sotuv (karta)"),
                           QStringLiteral("Qaytarish soni"), QStringLiteral("Qaytarish (naqd)"),
                           QStringLiteral("Qaytarish (karta)"), QStringLiteral("QQS (sotuv)"),
                           QStringLiteral("QQS (qaytarish)")});
    // Eleven values for eleven headings; the sums go out undivided, so 150000 tiyin is written as
    // 150000.
    for (const ZReportExcelModel& r : rows)
        book.appendRow(sheet, {r.number, r.openTime, r.closeTime, r.totalSaleCount, r.totalSaleCash, r.totalSaleCard,
                               r.totalRefundCount, r.totalRefundCash, r.totalRefundCard, r.totalSaleVAT,
                               r.totalRefundVAT});
    return book;
}
