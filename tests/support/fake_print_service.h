#pragma once
// A printing service and a print dialog that record what reaches them,
// never a real printer. The service can be told to accept, to answer false,
// to fail with an error, or to hang (never answer) per printer name; the
// context scope installs both with sources the test gives.

#include "core/services/printing/print_service.h"

#include <QHash>
#include <QList>
#include <QPromise>

#include <memory>

class FakePrintService final : public PrintService {
public:
    enum class Mode { Accept, AnswerFalse, Fail, Hang };

    struct Job {
        PrinterInfo printer;
        QByteArray pdf;
        DirectPrintOptions options;
    };

    // The behaviour for every printer, or for one printer name.
    void setMode(Mode mode) { _mode = mode; }
    void setMode(const QString& printerName, Mode mode) { _modes.insert(printerName, mode); }

    QList<PrinterInfo> printers;
    // Accepted jobs (also those answered with false).
    QList<Job> jobs;
    // Every print asked for, in order, whatever happened to it.
    QList<QString> attempts;

    QList<PrinterInfo> listPrinters() override { return printers; }
    QCoro::Task<bool> directPrint(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options) override;

private:
    Mode _mode = Mode::Accept;
    QHash<QString, Mode> _modes;
    QList<std::shared_ptr<QPromise<void>>> _hanging;
};

class FakePrintDialog final : public PrintDialogService {
public:
    struct Shown {
        QByteArray pdf;
        bool usePrinterSettings = false;
    };
    QList<Shown> shown;
    QCoro::Task<> showPrintDialog(QByteArray pdf, bool usePrinterSettings) override
    {
        shown.append({std::move(pdf), usePrinterSettings});
        co_return;
    }
};

// A printing context over the fakes: settings, categories, service percents
// and ingredients as given, audit entries recorded, a short print limit.
struct FakePrinting {
    std::shared_ptr<FakePrintService> service = std::make_shared<FakePrintService>();
    std::shared_ptr<FakePrintDialog> dialog = std::make_shared<FakePrintDialog>();
    AppModel settings;
    QList<Category> categories;
    QList<Percent> servicePercents;
    QList<Ingredient> ingredients;
    struct Audit {
        std::optional<Employee> actor;
        QString itemId;
        QString newValue;
    };
    QList<Audit> audits;
    QList<QString> opened;

    // The context reading this object's fields (the object must outlive it).
    PrintingContext context(std::chrono::milliseconds limit = std::chrono::milliseconds(100));
};
