#pragma once
// The purchases workbook: sheet "Sheet1" with one row per purchase, then
// sheet "Ingredientlar" with one row per purchase line, purchases and
// lines in the order given.

#include "core/model/product_models/shopping_model.h"
#include "core/utils/workbook.h"

#include <QList>
#include <QString>

namespace ShoppingExcelModel {

inline const QString defaultFileName = QStringLiteral("shopping_report.xlsx");

till::Workbook build(const QList<Shopping>& purchases);

} // namespace ShoppingExcelModel
