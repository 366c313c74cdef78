#pragma once
// The orders report's workbook: one sheet "Sheet1" with the header row
// "Sana", "Hafta kuni", "Buyurtmalar soni", "Buyurtmalar umumiy narxi" and
// one row per day in the order given (texts as text cells, the count as an
// integer, the total as a real).

#include "core/utils/workbook.h"

#include <QList>
#include <QString>

struct OrdersExcelModel {
    QString date;
    QString weekday;
    qint64 ordersCount = 0;
    double ordersTotal = 0;

    inline static const QString defaultFileName = QStringLiteral("orders_report.xlsx");
    static till::Workbook workbook(const QList<OrdersExcelModel>& rows);
};
