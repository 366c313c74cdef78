#pragma once
// The system print dialog for a finished PDF (the fallback of receipts and
// report printouts), and the one call start-up makes to install printing.

#include "core/services/printing/print_service.h"

class WidgetPrintDialogService final : public PrintDialogService {
public:
    // Opens the dialog without blocking the loop; when the user confirms,
    // each page is drawn on the chosen printer at its resolution.
    QCoro::Task<> showPrintDialog(QByteArray pdf, bool usePrinterSettings) override;
};

// Installs the till's printing with this dialog as the fallback.
void installDesktopPrinting();
