#pragma once
// The payments report's workbook: one sheet "Sheet1" with the header row
// "To'lov turi", "Summa", "Sana" and one row per payment label in the order
// given: the label (text), its sum (real) and the period text.

#include "core/utils/workbook.h"

#include <QList>
#include <QString>

#include <utility>

namespace PaymentsExcelModel {

// Labels and sums in the order they are written.
using Sums = QList<std::pair<QString, double>>;

// The period text followed by "_payments_report.xlsx", with the characters
// a file name cannot hold replaced by "_".
QString fileName(const QString& period);
till::Workbook workbook(const QString& period, const Sums& sums);

} // namespace PaymentsExcelModel
