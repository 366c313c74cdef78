#pragma once
// The save dialog of the money ledger's workbook export: asks for a path
// (title "Faylni saqlash", ".xlsx", the stem followed by
// "_transactions.xlsx" suggested) without a nested event loop, then writes
// every transaction the filter passes there, off the event loop and row by
// row. A cancelled dialog writes nothing; a failed write shows an error
// toast.

#include "core/database/transactions_database.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

class TransactionsExcelModel {
public:
    // Asks through the save dialog, offering the documents folder.
    static QCoro::Task<> saveFileDialog(QWidget* context, QString stem, TransactionFilter filter);
};
