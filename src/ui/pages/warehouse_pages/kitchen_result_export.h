#pragma once
// A kitchen calculation handed out of the till: the workbook with its sheet
// "Kitchen" written to the documents folder as "kitchen_<ms>.xlsx", and the
// receipt-width printout (every size scaled by receiptWidth / 72) sent to
// the receipt printer, with the system print dialog when the direct print
// fails.

#include "controllers/kitchen_controller.h"
#include "core/model/app_model.h"
#include "core/services/printing/pdf_layout.h"
#include "core/utils/date_time.h"
#include "core/utils/workbook.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace KitchenResultExport {

// The mode label: "canProduce" in mode 1, "amount" in mode 0 (translated).
QString modeLabel(int mode);

till::Workbook workbook(const Recipe& recipe, const KitchenCalcResult& result, int mode);
// The folder of the exports (the documents folder unless set).
QString documentsFolder();
void setDocumentsFolder(const QString& folder);
// Writes the workbook; the file's path. Throws std::runtime_error when the
// file cannot be written.
QString exportWorkbook(const Recipe& recipe, const KitchenCalcResult& result, int mode, const DateTime& now);

// The printout; the page is receiptWidth mm wide and (20 per line, 20 per
// remainder, plus 400) mm high.
pdf::Document printout(const AppModel& settings, const Recipe& recipe, const KitchenCalcResult& result, int mode,
                       const DateTime& now);
// Prints it on the receipt printer of the stored settings.
QCoro::Task<> print(Recipe recipe, KitchenCalcResult result, int mode);

} // namespace KitchenResultExport
