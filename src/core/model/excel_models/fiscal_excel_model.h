#pragma once
// The fiscal report's workbooks, each one sheet "Sheet1" with a header row
// and one row per record in the order given.
//
// Receipts: "Sana", "Buyurtma raqami", "Chek raqami", "Summa", "Fiskal
// belgi", "Terminal ID" (the sum a real, the rest text cells).
// Z-reports: "Raqam", "Ochilgan vaqt", "Yopilgan vaqt", then the counts and
// sums as whole numbers exactly as the fiscal module reports them (tiyin).

#include "core/utils/workbook.h"

#include <QList>
#include <QString>

struct FiscalReceiptExcelModel {
    QString date;
    QString receiptNumber;
    double sum = 0;
    QString fiscalSign;
    QString terminalId;
    QString orderNumber;

    static QString fileName() { return QStringLiteral("fiscal_receipts.xlsx"); }
    static till::Workbook workbook(const QList<FiscalReceiptExcelModel>& rows);
};

struct ZReportExcelModel {
    qint64 number = 0;
    QString openTime;
    QString closeTime;
    qint64 totalSaleCount = 0;
    qint64 totalSaleCash = 0;
    qint64 totalSaleCard = 0;
    qint64 totalRefundCount = 0;
    qint64 totalRefundCash = 0;
    qint64 totalRefundCard = 0;
    qint64 totalSaleVAT = 0;
    qint64 totalRefundVAT = 0;

    static QString fileName() { return QStringLiteral("z_reports.xlsx"); }
    static till::Workbook workbook(const QList<ZReportExcelModel>& rows);
};
