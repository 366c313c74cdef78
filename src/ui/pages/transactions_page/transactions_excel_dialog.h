#pragma once
// The save dialog of the money ledger's workbook export: asks for a path
// (title "Faylni saqlash", ".xlsx", the stem followed by
// "_transactions.xlsx" suggested) without a nested event loop, then writes
// the workbook there. A cancelled dialog writes nothing; a failed write
// shows an error toast.

#include "core/model/transaction_model/transaction_model.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

class TransactionsExcelModel {
public:
    // Asks through the save dialog, offering the documents folder.
    static QCoro::Task<> saveFileDialog(QWidget* context, QString stem, QList<Transaction> transactions);
};
