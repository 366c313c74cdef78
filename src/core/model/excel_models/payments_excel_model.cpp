/*
 * Writes payment sums to one sheet, repeating the same period text in each row.
 */
#include "core/model/excel_models/payments_excel_model.h"

QString PaymentsExcelModel::fileName(const QString& period)
{
    return till::Workbook::safeFileName(period + QStringLiteral("_payments_report.xlsx"));
}

till::Workbook PaymentsExcelModel::workbook(const QString& period, const Sums& sums)
{
    till::Workbook book;
    const int sheet = book.addSheet(QStringLiteral("Sheet1"));
    book.appendRow(sheet, {QStringLiteral("To'lov turi"), QStringLiteral("Summa"), QStringLiteral("Sana")});
    // Pairs are written as they come: equal labels are not merged and zero sums are kept.
    for (const auto& [label, sum] : sums)
        book.appendRow(sheet, {label, sum, period});
    return book;
}
