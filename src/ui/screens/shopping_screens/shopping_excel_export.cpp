/*
 * Asks for a target path and writes the purchases there as a workbook; no path ends it quietly,
 * and a failed save throws its error text.
 */
#include "ui/screens/shopping_screens/shopping_excel_export.h"

#include "core/model/excel_models/shopping_excel_model.h"
#include "ui/services/save_file_dialog.h"

#include <stdexcept>

QCoro::Task<> ShoppingExcelExport::saveFileDialog(QWidget* context, QList<Shopping> purchases)
{
    const std::optional<QString> path = co_await SaveFileDialog::ask(context, ShoppingExcelModel::defaultFileName);
    if (!path)
        co_return;
    QString error;
    if (!ShoppingExcelModel::build(purchases).save(*path, &error))
        throw std::runtime_error(error.toStdString());
}
