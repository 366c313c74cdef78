#pragma once
// The purchases workbooks.
//  - ShoppingExcelModel: sheet "Sheet1" with one row per purchase, then
//    sheet "Ingredientlar" with one row per purchase line, purchases and
//    lines in the order given.
//  - ShoppingStatsExcelModel: the purchases report by day, one sheet
//    "Sheet1" with the header row "Sana", "Hafta kuni", "Xaridlar soni",
//    "Umumiy summa" and one row per day in the order given.

#include "core/model/product_models/shopping_model.h"
#include "core/utils/workbook.h"

#include <QList>
#include <QString>

namespace ShoppingExcelModel {

inline const QString defaultFileName = QStringLiteral("shopping_report.xlsx");

till::Workbook build(const QList<Shopping>& purchases);

} // namespace ShoppingExcelModel

struct ShoppingStatsExcelModel {
    QString date;
    QString weekday;
    qint64 shoppingCount = 0;
    double shoppingTotal = 0;

    inline static const QString defaultFileName = QStringLiteral("shopping_stats_report.xlsx");
    static till::Workbook workbook(const QList<ShoppingStatsExcelModel>& rows);
};
