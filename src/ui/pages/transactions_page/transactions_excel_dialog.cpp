/*
 * Runs the export as one coroutine: it proposes a path, waits for the user's choice, then waits
 * for the workbook to be written there.
 */
#include "ui/pages/transactions_page/transactions_excel_dialog.h"

#include "core/services/transactions_excel_model.h"
#include "ui/services/save_file_dialog.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>

#include <stdexcept>

QCoro::Task<> TransactionsExcelModel::saveFileDialog(QWidget* context, QString stem, TransactionFilter filter)
{
    // The widget may be deleted during either wait, so the error message goes through this guard.
    QPointer<QWidget> guard(context);
    // Offered in the documents folder.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString proposed = documents.isEmpty() ? TransactionsExcel::fileName(stem)
                                                 : QDir(documents).filePath(TransactionsExcel::fileName(stem));
    const std::optional<QString> chosen = co_await SaveFileDialog::ask(context, proposed);
    if (!chosen)
        co_return;
    QString error;
    try {
        co_await TransactionsDatabase().writeLedgerWorkbook(filter, *chosen);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        SaveFileDialog::showWriteError(guard.data(), error);
        // Thrown on after the message is shown, so that the awaiting caller also learns of the
        // failure.
        throw std::runtime_error(error.toStdString());
    }
}
