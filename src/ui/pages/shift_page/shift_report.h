#pragma once
// The shift report: a one-page document the width of a receipt, headed
// "SMENA HISOBOTI", with the day's sales and refunds split into cash and
// card, the VAT, the receipt-number range and the net takings. The page is
// w × 300 mm (w the receipt width); what goes to the printer is cut below
// the content.

#include "core/model/app_model.h"
#include "core/services/printing/pdf_layout.h"
#include "ui/pages/shift_page/shift_summary.h"

#include <qcoro/qcorotask.h>

namespace ShiftReport {

inline constexpr double kPageHeightMm = 300;

// The laid-out page of `summary` for the shift `shiftNumber`, printed at
// `printedAt`. Needs the document fonts loaded.
pdf::Document build(const AppModel& settings, int shiftNumber, const ShiftSummary& summary,
                    const DateTime& printedAt);

// Sends the report to the receipt printer; when the printer refuses it or
// fails, the print dialog is offered with the same bytes. Never throws.
QCoro::Task<> print(AppModel settings, pdf::Document document);

} // namespace ShiftReport
