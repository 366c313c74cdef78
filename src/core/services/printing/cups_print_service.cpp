#include "core/services/printing/cups_print_service.h"

#include <QPrinterInfo>
#include <QtConcurrent>

#include <cups/cups.h>
#include <qcoro/qcorofuture.h>

#include <cmath>
#include <stdexcept>

namespace {

// Sends one job; runs on a worker thread (CUPS keeps its default
// connection per thread).
void sendJob(const QString& queue, const QByteArray& pdf, const DirectPrintOptions& options)
{
    const QByteArray name = queue.toUtf8();
    cups_option_t* cupsOptions = nullptr;
    int count = 0;
    if (!options.usePrinterSettings && options.pageSizePt.isValid()) {
        // The document's own page governs the job.
        const QByteArray media = QStringLiteral("Custom.%1x%2mm")
                                     .arg(std::lround(options.pageSizePt.width() / 2.834645669291339))
                                     .arg(std::lround(options.pageSizePt.height() / 2.834645669291339))
                                     .toUtf8();
        count = cupsAddOption("media", media.constData(), count, &cupsOptions);
    }
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), "Document", count, cupsOptions);
    cupsFreeOptions(count, cupsOptions);
    if (job == 0)
        throw std::runtime_error(std::string("printer ") + name.toStdString() + ": " + cupsLastErrorString());
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job, "Document", CUPS_FORMAT_PDF, 1) !=
            HTTP_STATUS_CONTINUE ||
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), size_t(pdf.size())) != HTTP_STATUS_CONTINUE ||
        cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData()) != IPP_STATUS_OK) {
        const std::string error = cupsLastErrorString();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), job, 0);
        throw std::runtime_error("printer " + name.toStdString() + ": " + error);
    }
}

} // namespace

QList<PrinterInfo> CupsPrintService::listPrinters()
{
    QList<PrinterInfo> printers;
    const QString defaultName = QPrinterInfo::defaultPrinterName();
    for (const QPrinterInfo& info : QPrinterInfo::availablePrinters()) {
        PrinterInfo printer;
        printer.url = info.printerName();
        printer.name = info.printerName();
        printer.model = info.makeAndModel();
        printer.location = info.location();
        printer.comment = info.description();
        printer.isDefault = info.printerName() == defaultName;
        printer.isAvailable = info.state() != QPrinter::Error;
        printers.append(printer);
    }
    return printers;
}

QCoro::Task<bool> CupsPrintService::directPrint(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options)
{
    const QString queue = printer.name.isEmpty() ? printer.url : printer.name;
    if (queue.isEmpty())
        throw std::runtime_error("no printer named");
    QFuture<void> job = QtConcurrent::run([queue, pdf, options] { sendJob(queue, pdf, options); });
    co_await job;
    // Rethrows the worker's error.
    job.waitForFinished();
    co_return true;
}
