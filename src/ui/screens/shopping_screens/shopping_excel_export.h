#pragma once
// The purchases page's export: the listed purchases to a workbook at a path
// chosen in the save dialog ("shopping_report.xlsx" offered). A cancelled
// dialog writes nothing; a failed write throws std::runtime_error.

#include "core/model/product_models/shopping_model.h"

#include <QList>

#include <qcoro/qcorotask.h>

class QWidget;

namespace ShoppingExcelExport {

QCoro::Task<> saveFileDialog(QWidget* context, QList<Shopping> purchases);

} // namespace ShoppingExcelExport
