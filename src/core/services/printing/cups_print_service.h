#pragma once
// The printing service of a Linux till: printers as the system lists them,
// and PDF bytes handed to the named CUPS queue under the job name
// "Document". The job is sent from a worker thread so that a printer that
// does not answer never holds the event loop.

#include "core/services/printing/print_service.h"

class CupsPrintService final : public PrintService {
public:
    QList<PrinterInfo> listPrinters() override;
    // True once the queue accepted the whole document; throws with the CUPS
    // error text otherwise.
    QCoro::Task<bool> directPrint(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options) override;
};
