#pragma once
// The printing service of a Linux till: printers as the CUPS server lists
// them, and PDF bytes handed to a named queue under the job name "Document".
//
// Every call to the spooler runs on the service's own threads (never on the
// event loop's thread, never on the shared worker pool that hashes PINs and
// runs statistics) over a connection of its own with a time-out, so that a
// spooler that does not answer frees its thread after `timeout` and holds
// nothing else. A job is sent to the printer's address (`url`, the queue
// name); it counts only when the queue accepted it and is not stopped.
// Failures carry the spooler's own error text.

#include "core/services/printing/print_service.h"

#include <QString>

#include <chrono>
#include <memory>

class QThreadPool;

class CupsPrintService final : public PrintService {
public:
    struct Config {
        // "host:port", or a socket path; empty: the system's CUPS server.
        QString server;
        // The longest a spooler call may take before it is given up.
        std::chrono::milliseconds timeout{30000};
        // Printing threads: hung queues beyond this wait for a free one.
        int threads = 4;
    };

    CupsPrintService();
    explicit CupsPrintService(Config config);
    ~CupsPrintService() override;

    QCoro::Task<QList<PrinterInfo>> listPrinters() override;
    // True once the queue accepted the whole document; throws with the
    // spooler's error text otherwise (also when the queue is stopped).
    QCoro::Task<bool> directPrint(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options) override;

    // The CUPS "media" value of a page: "Custom.<w>x<h>mm", rounded up to
    // the tenth of a millimetre so that nothing is cut.
    static QString mediaOf(QSizeF pageSizePt);

private:
    Config _config;
    std::unique_ptr<QThreadPool> _pool;
};
