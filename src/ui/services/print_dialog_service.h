#pragma once
// The system print dialog (the fallback of receipts and report printouts
// whose printer failed), the cashier's notice of a printout that did not
// come out, and the one call start-up makes to install printing.

#include "core/services/printing/print_service.h"

class WidgetPrintDialogService final : public PrintDialogService {
public:
    // Opens the dialog (object name "printDialog") without blocking the
    // loop, titled with why it opened, naming what it prints, listing the
    // queues of the request (the failed printer preselected) and a PDF
    // file; answers the queue or file chosen. It asks the spooler nothing.
    // The dialog stays alive until its answer has been read.
    QCoro::Task<std::optional<PrintDialogChoice>> showPrintDialog(PrintDialogRequest request) override;
};

// A warning toast over the active window (or the first shown one).
void showPrintNotice(const QString& message);

// Installs the till's printing with this dialog as the fallback and the
// toast as the notice.
void installDesktopPrinting();
