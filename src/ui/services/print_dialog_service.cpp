#include "ui/services/print_dialog_service.h"

#include "core/services/printing/till_order_printing.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>

#include <poppler-qt6.h>
#include <qcoro/qcorosignal.h>

#include <memory>

QCoro::Task<> WidgetPrintDialogService::showPrintDialog(QByteArray pdf, bool usePrinterSettings)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document || document->numPages() < 1)
        throw std::runtime_error("print dialog: the document cannot be read");
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(QStringLiteral("Document"));
    std::unique_ptr<Poppler::Page> first = document->page(0);
    if (!usePrinterSettings && first)
        printer->setPageSize(QPageSize(first->pageSizeF(), QPageSize::Point, QString(), QPageSize::ExactMatch));
    QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (result != QDialog::Accepted)
        co_return;
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    QPainter painter(printer.get());
    const double dpi = printer->resolution();
    for (int i = 0; i < document->numPages(); ++i) {
        if (i > 0)
            printer->newPage();
        std::unique_ptr<Poppler::Page> page = document->page(i);
        const QImage image = page->renderToImage(dpi, dpi);
        painter.drawImage(QPointF(0, 0), image);
    }
    painter.end();
}

void installDesktopPrinting()
{
    installPrinting(std::make_shared<WidgetPrintDialogService>());
}
