#include "ui/pages/transactions_page/transactions_excel_dialog.h"

#include "core/services/transactions_excel_model.h"
#include "ui/widgets/show_toast.h"

#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

QCoro::Task<> TransactionsExcelModel::saveFileDialog(QWidget* context, QString stem, QList<Transaction> transactions)
{
    QPointer<QWidget> guard(context);
    QPointer<QFileDialog> dialog = new QFileDialog(context, QStringLiteral("Faylni saqlash"));
    dialog->setObjectName(QStringLiteral("transactionsSaveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(QStringLiteral("*.xlsx"));
    dialog->setDefaultSuffix(QStringLiteral("xlsx"));
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->selectFile(TransactionsExcel::fileName(stem));
    QString chosen;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [&chosen](const QString& file) { chosen = file; });
    dialog->open();
    // Ends on a choice, a cancel or the dialog's closing. The dialog is freed
    // here, not on close: a dialog deleted on close would never resume this.
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    if (chosen.isEmpty())
        co_return;
    QString error;
    if (!TransactionsExcel::workbook(transactions).save(chosen, &error) && guard)
        ShowToast::error(guard, error);
}
