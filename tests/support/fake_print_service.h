#pragma once
// A printing service and a print dialog that record what reaches them,
// never a real printer. The service can be told to accept, to answer false,
// to fail with an error, or to hang (never answer) per printer address, and
// its listing to fail or hang too; the dialog answers what the test sets.
// The context scope installs both with sources the test gives.

#include "core/model/order_models/order_set_model.h"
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

    // The behaviour for every printer, or for one printer address.
    void setMode(Mode mode) { _mode = mode; }
    void setMode(const QString& printerUrl, Mode mode) { _modes.insert(printerUrl, mode); }
    // The behaviour of listPrinters (AnswerFalse lists nothing).
    void setListMode(Mode mode) { _listMode = mode; }

    QList<PrinterInfo> printers;
    // Accepted jobs (also those answered with false).
    QList<Job> jobs;
    // The address of every print asked for, in order, whatever happened to it.
    QList<QString> attempts;

    QCoro::Task<QList<PrinterInfo>> listPrinters() override;
    QCoro::Task<bool> directPrint(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options) override;
    // Ends every hung call, so that nothing waits on this service any more.
    void releaseHanging();
    // Ends every hung print with the error of a printer that never answered
    // (its time-out come): the test drives when that happens.
    void failHanging();
    // The same, the service's account of the failure being `account` (as a
    // print server that never made the job words it).
    void failHanging(const QString& account);

private:
    // True when the call ended as a failure (failHanging).
    QCoro::Task<bool> hang();

    Mode _mode = Mode::Accept;
    Mode _listMode = Mode::Accept;
    QHash<QString, Mode> _modes;
    QList<std::shared_ptr<QPromise<void>>> _hanging;
    // Shared by the calls hanging now: set when they are to fail.
    std::shared_ptr<bool> _hangFails = std::make_shared<bool>(false);
    QString _hangAccount;
};

class FakePrintDialog final : public PrintDialogService {
public:
    // What the dialog was opened with, in order.
    QList<PrintDialogRequest> shown;
    // The answer it gives: none (cancelled) unless set.
    std::optional<PrintDialogChoice> answer;
    QCoro::Task<std::optional<PrintDialogChoice>> showPrintDialog(PrintDialogRequest request) override
    {
        shown.append(std::move(request));
        co_return std::optional<PrintDialogChoice>(answer);
    }
};

// A printing context over the fakes: settings, categories, service percents
// and ingredients as given, audit entries recorded, a short print limit.
struct FakePrinting {
    FakePrinting() = default;
    FakePrinting(const FakePrinting&) = delete;
    FakePrinting& operator=(const FakePrinting&) = delete;
    // Ends the calls still hanging in the service (they hold it alive).
    ~FakePrinting();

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
    // The cashier's notices (toasts), in order.
    QList<QString> notices;

    // The context reading this object's fields (the object must outlive it).
    PrintingContext context(std::chrono::milliseconds limit = std::chrono::milliseconds(100));
    // The same printing through the real print server at `server` (a
    // RealCupsd's), a job not known to print withdrawn within
    // `withdrawTimeout`. A `limit` that a job must reach its printer within
    // is many times what the server takes for it on a quiet machine (a few
    // hundred ms: it starts a backend that connects to the printer).
    PrintingContext contextOverCups(const QString& server, std::chrono::milliseconds limit,
                                    std::chrono::milliseconds withdrawTimeout);
};

namespace test {
// The kitchen's category: its tickets go to the queue "Hot", the printer
// people call "Kitchen".
Category kitchenCategory();
// A category whose tickets go to the queue `queue`, which people call by
// that name too.
Category queueCategory(const QString& id, const QString& queue);
// One of product `name` (priced 1000) in `category`.
OrderItem categoryLine(const QString& name, const Category& category);
// Prints the kitchen tickets of `count` orders (one line of `category`
// each) in the background, through the printing context in force; `ended`
// counts those done (it must outlive them).
void printTickets(const Category& category, int count, int& ended);
} // namespace test
