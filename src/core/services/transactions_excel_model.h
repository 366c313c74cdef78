#pragma once
// The money ledger's workbook: one sheet "Sheet1" with the header row
// "Sana", "Summa", "To'lov turi", "Kategoriya", "Izoh", "Xodim" and one row
// per transaction: its date as "yyyy-MM-dd HH:mm", the value as a number,
// the payment type, the category (or "-"), the note and the employee's full
// name (or "-"). Typed texts stay text cells, never formulas.

#include "core/model/transaction_model/transaction_model.h"
#include "core/utils/workbook.h"

#include <QList>
#include <QString>

namespace TransactionsExcel {
// The suggested file name: the stem followed by "_transactions.xlsx", with
// the characters a file name cannot hold replaced by "_".
QString fileName(const QString& stem);
till::Workbook workbook(const QList<Transaction>& transactions);
// The parts of that workbook, for a writer that streams it.
QString sheetName();
QVariantList header();
QVariantList rowOf(const Transaction& t);
// The date cell of a createdDate text: "yyyy-MM-dd HH:mm" in local time, or
// the text as it stands when it is not a date.
QString dateCell(const QString& createdDate);
} // namespace TransactionsExcel
