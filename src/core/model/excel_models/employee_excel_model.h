#pragma once
// The staff report's workbook: one sheet "Sheet1" with the header row
// "Xodim nomi", "Lavozimi", "Buyurtmalar soni", "Buyurtmalar umumiy narxi",
// "Muddat" and one row per employee in the order given (texts as text
// cells, the count as an integer, the total as a real).

#include "core/utils/workbook.h"

#include <QList>
#include <QString>

struct EmployeeExcel {
    QString period;
    QString employeeName;
    QString roleName;
    qint64 ordersCount = 0;
    double ordersTotal = 0;

    // The first row's period followed by "_reports.xlsx", with the
    // characters a file name cannot hold replaced by "_".
    static QString fileName(const QList<EmployeeExcel>& rows);
    static till::Workbook workbook(const QList<EmployeeExcel>& rows);
};
