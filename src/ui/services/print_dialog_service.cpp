#include "ui/services/print_dialog_service.h"

#include "core/services/printing/till_order_printing.h"
#include "ui/widgets/show_toast.h"

#include <QApplication>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>

#include <qcoro/qcorosignal.h>

#include <memory>

QCoro::Task<std::optional<PrintDialogChoice>> WidgetPrintDialogService::showPrintDialog(PrintDialogRequest request)
{
    // Built only now: a QPrinter asks the spooler for its queues on this
    // thread, and the caller opens the dialog only when the spooler has just
    // answered.
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(QStringLiteral("Document"));
    if (request.pageSizePt.isValid())
        printer->setPageSize(QPageSize(request.pageSizePt, QPageSize::Point, QString(), QPageSize::ExactMatch));
    for (const PrinterInfo& listed : request.printers) {
        if (!request.suggested.isEmpty() && listed.url == request.suggested)
            printer->setPrinterName(listed.url);
    }
    // Owned here, not deleted on close: a dialog that deletes itself as it
    // closes never hands its answer to the code awaiting it.
    auto dialog = std::make_unique<QPrintDialog>(printer.get());
    dialog->setObjectName(QStringLiteral("printDialog"));
    dialog->setWindowTitle(request.title);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    PrintDialogChoice choice;
    if (printer->outputFormat() == QPrinter::PdfFormat || printer->printerName().isEmpty())
        choice.outputFile = printer->outputFileName();
    else
        choice.printerUrl = printer->printerName();
    if (choice.outputFile.isEmpty() && choice.printerUrl.isEmpty())
        co_return std::nullopt;
    co_return choice;
}

void showPrintNotice(const QString& message)
{
    QWidget* window = QApplication::activeWindow();
    if (!window) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->isWindow()) {
                window = top;
                break;
            }
        }
    }
    if (window)
        ShowToast::warning(window, message);
}

void installDesktopPrinting()
{
    installPrinting(std::make_shared<WidgetPrintDialogService>(), &showPrintNotice);
}
