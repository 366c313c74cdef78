#pragma once
// How printed documents reach paper: the printing service of the platform
// (a named printer queue), the system print dialog as the fallback, and what
// the printouts read (settings, categories, service percents, ingredients,
// the audit log), all gathered in one context that start-up fills and tests
// replace.
//
// A direct print hands finished PDF bytes to a printer given by address and
// name; the job carries the document's own page size. Callers wait for it
// at most `directPrintLimit` (15 s); the limit does not cancel the print that
// is still under way. When a receipt or report cannot be printed, the
// cashier is told so in the screens' language (a toast naming the order and
// the printer) and, when the spooler answers, the print dialog offers the
// other queues with the spooler's own words in a grey line; with no printer
// set at all only the toast is shown. A document counts as under way from
// when it is planned until it has printed or failed (PendingScope).

#include "core/model/app_model.h"
#include "core/model/category_model/category_model.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/percent_model.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/utils/json.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// A printer as the system lists it, or as a setting names it.
struct PrinterInfo {
    QString url;
    QString name;
    QString model;
    QString location;
    QString comment;
    bool isDefault = false;
    bool isAvailable = true;
    // Held by its owner (stopped): jobs wait until it is resumed.
    bool isPaused = false;
};

struct DirectPrintOptions {
    // True: the printer's own paper settings govern the job; false: the
    // document's page size does.
    bool usePrinterSettings = false;
    // Page size of the document in points.
    QSizeF pageSizePt;
    // How long the job may take to reach its printer before the service
    // withdraws it and fails (0: the service's own time-out).
    std::chrono::milliseconds limit{0};
    // The till's own mark on the job (its job-uuid), written down before
    // the job is sent; empty: the service makes one.
    QString mark;
};

// What the spooler says of a job left that may still print.
enum class JobFate {
    // Not ended yet, or the spooler could not be asked.
    Pending,
    // The printer took it.
    Printed,
    // It ended without printing (cancelled, aborted before it reached its
    // printer).
    WillNotPrint,
    // Whether it printed cannot be told: the spooler does not know it, or
    // it ended (cancelled, aborted) after it reached its printer.
    Unknown,
};

// What the spooler says of the job a mark names, asked for after a restart.
struct MarkedJob {
    JobFate fate = JobFate::Pending;
    // The spooler made a job with that mark.
    bool made = false;
    // Then the job to follow while Pending ("<queue>/<id> <mark>").
    QString job;
    // Pending because the spooler could not be asked.
    bool notAsked = false;
};

class PrintService {
public:
    virtual ~PrintService() = default;
    // The printers installed on the computer. Throws with the spooler's
    // text when it cannot list them.
    virtual QCoro::Task<QList<PrinterInfo>> listPrinters() = 0;
    // Prints the PDF to the queue at `printer.url` under the job name
    // "Document" without a dialog. Answers the printer's success flag;
    // throws with the spooler's text on an error of the printing system.
    virtual QCoro::Task<bool> directPrint(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options) = 0;
    // What became of a job a failed print left that may still print (the
    // reference PrintMayStillPrint carries). The job is the one the print
    // was sent as only when the spooler's answer names its queue and the
    // mark the till gave it: a number the spooler gave again to another job
    // (a print server that lost its jobs and counts anew) is not it.
    virtual QCoro::Task<JobFate> jobFate(QString job)
    {
        (void)job;
        co_return JobFate::Pending;
    }
    // Withdraws (cancels) that job, when it is still the one sent and has
    // not ended; answers what became of it: WillNotPrint once withdrawn
    // before it reached its printer, Printed when it had printed, Unknown
    // when the spooler does not know it or it was withdrawn only after it
    // reached its printer (it may have printed), Pending when the spooler
    // could not be asked.
    virtual QCoro::Task<JobFate> withdrawJob(QString job)
    {
        (void)job;
        co_return JobFate::Pending;
    }
    // How many documents of one printer the service works on at once (0: no
    // bound). The others wait their turn in that printer's lane holding
    // nothing of the service, so a printer that is off keeps its own
    // documents waiting and never another printer's; a document's limit
    // counts from when its lane takes it.
    virtual int documentsAtOncePerPrinter() const { return 0; }
    // The till is about to end: jobs asked for whose making was never
    // answered, and that a stalled server made since, are withdrawn now.
    virtual QCoro::Task<> withdrawLateMade() { co_return; }
    // The job sent to `queue` with the till's mark `mark`, whatever became
    // of the till meanwhile: printed, waiting (to be followed), ended
    // without printing, or never made.
    virtual QCoro::Task<MarkedJob> findMarkedJob(QString queue, QString mark)
    {
        (void)queue;
        (void)mark;
        co_return MarkedJob{.fate = JobFate::Pending, .notAsked = true};
    }
};

// What the printing side learns while a print dialog is open: the job that
// may still print (the printer had taken it before it stopped) came out.
struct PrintDialogNews {
    bool printed = false;
    // Set by the open dialog; run once, when it printed.
    std::function<void()> onPrinted;
    // The service settled it otherwise: it will not print (`reason` says
    // why, in the till's words), or the printer took it and it may still
    // print.
    bool willNotPrint = false;
    bool taken = false;
    QString reason;
    // Set by the open dialog; run on each of those.
    std::function<void()> onChanged;
};

// What the print dialog is opened with.
struct PrintDialogRequest {
    QByteArray pdf;
    QSizeF pageSizePt;
    // The queues the spooler listed just before.
    QList<PrinterInfo> printers;
    // Address of the printer to preselect (the one that failed).
    QString suggested;
    // Why the dialog opened, in the screens' language.
    QString title;
    // The printing system's own words about it; may be empty.
    QString detail;
    // What it prints ("Receipt of order 12"); may be empty.
    QString subject;
    // The failed printer had already taken the document: it may still come
    // out, and printing it from the dialog may give two copies.
    bool mayStillPrint = false;
    // Then, whether the printer took it is not known yet: the service has
    // not answered (it may print, or not).
    bool notYetKnown = false;
    // Told when that document printed after all while the dialog is open;
    // may be empty.
    std::shared_ptr<PrintDialogNews> news;
};

// What the user chose in the print dialog.
struct PrintDialogChoice {
    // Address of the chosen queue; empty when printing to a file.
    QString printerUrl;
    // A PDF file to write instead of a queue.
    QString outputFile;
};

class PrintDialogService {
public:
    virtual ~PrintDialogService() = default;
    // Shows the system print dialog; completes when it closed, with the
    // choice, or none when it was cancelled. It only chooses: the job itself
    // goes through the printing service.
    virtual QCoro::Task<std::optional<PrintDialogChoice>> showPrintDialog(PrintDialogRequest request) = 0;
};

class PrintTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A print that failed, with the spooler's own words on it kept apart from
// the whole text (which says in our words what became of the job).
class PrintFailed : public std::runtime_error {
public:
    explicit PrintFailed(const std::string& what, QString said = {}) : std::runtime_error(what), _said(std::move(said)) {}
    // The spooler's words alone; empty when it said none.
    const QString& said() const { return _said; }

private:
    QString _said;
};

// A print that failed after the printer had taken some or all of its data
// (or whose job could not be withdrawn): it may still come out, so sending
// it again may give two copies.
class PrintMayStillPrint : public PrintFailed {
public:
    explicit PrintMayStillPrint(const std::string& what, QString job = {}, QString said = {})
        : PrintFailed(what, std::move(said)), _job(std::move(job))
    {
    }
    // The job left with the spooler, to look at again; may be empty.
    const QString& job() const { return _job; }

private:
    QString _job;
};

namespace Printing {
// Whether the exception in flight (inside a catch) says the document may
// still print; `job` gets the job left with the spooler.
bool currentMayStillPrint(QString* job = nullptr);
// What the printing system itself said of the failure in flight (inside a
// catch): a spooler's own words without ours; the whole text of any other
// error (a printing service that words its errors as a whole).
QString currentSpoolerWords();
} // namespace Printing

class PrintJournal;

// Everything the printouts need from outside. Start-up installs the real
// forms (installPrinting); tests install fakes with PrintingContext::Scope.
struct PrintingContext {
    std::shared_ptr<PrintService> service;
    // May be empty: the fallback then only logs that no dialog exists.
    std::shared_ptr<PrintDialogService> dialog;
    std::chrono::milliseconds directPrintLimit{15000};
    // How much longer than the limit a print may take to withdraw a job
    // that did not reach its printer; past it the caller stops waiting.
    std::chrono::milliseconds withdrawLimit{5000};

    // The current settings record.
    std::function<QCoro::Task<AppModel>()> settings;
    // Every stored category, flat.
    std::function<QCoro::Task<QList<Category>>()> categories;
    // The service percents of the till, in stored order.
    std::function<QCoro::Task<QList<Percent>>()> servicePercents;
    // Every stored ingredient.
    std::function<QCoro::Task<QList<Ingredient>>()> ingredients;
    // Writes a print audit entry: created printer entry for `itemId` with
    // `newValue` (JSON text) done by `actor`.
    std::function<QCoro::Task<>(std::optional<Employee> actor, QString itemId, QString newValue)> audit;
    // Opens a file with the desktop's default viewer (never through a shell).
    std::function<bool(QString path)> openFile;
    // Tells the cashier about a printout that did not come out (a warning
    // toast); may be empty.
    std::function<void(QString message)> notify;
    // Where documents under way are written down before they are sent, so
    // that a kill of the till forgets none; none: nothing is written down.
    // The stores' form writes it once the object database is open.
    std::shared_ptr<PrintJournal> journal;

    // The context in force; without an installed one, a context whose
    // service refuses every print and whose sources read the local stores.
    static PrintingContext& current();
    static void install(PrintingContext context);
    // The stores of this till as sources (settings box, category box,
    // "percent" box, ingredient box, audit log); no service, no dialog.
    static PrintingContext fromLocalStores();

    // Installs a context for its lifetime and restores the previous one.
    class Scope {
    public:
        explicit Scope(PrintingContext context);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::unique_ptr<PrintingContext> _previous;
    };
};

// A printout under way (sent or waiting its turn), for what the till says
// when it closes.
struct PendingPrint {
    quint64 id = 0;
    // "kitchen", "receipt", ...
    QString what;
    // Which document: "Kitchen ticket of order 12 on Kitchen".
    QString subject;
    PrinterInfo printer;
    // It printed after all while it stayed under way (held by its dialog).
    bool printed = false;
};

// What the journal keeps of a document beside its name and printer.
struct JournalNote {
    QString orderId;
    // The audit entry it gets once printed: {"actor", "itemId", "newValue"}.
    std::optional<Json> audit;
    // How a maker the till registered makes it again ({"kind", ...}); none:
    // it is made again from the bytes it was sent as.
    std::optional<Json> remake;
};

namespace Printing {

// Marks a document as under way for its lifetime: from when it is planned
// (a ticket waiting its turn, a receipt being laid out) until it has
// printed or failed. Every document sent to a printer is under way while
// it is sent: the direct print registers one of its own when its caller
// has none.
class PendingScope {
public:
    PendingScope(QString what, QString subject, PrinterInfo printer, JournalNote note = {});
    ~PendingScope();
    PendingScope(const PendingScope&) = delete;
    PendingScope& operator=(const PendingScope&) = delete;

    // The printer took it. A document that ends without this while the
    // till is closing is among those the close reports not printed.
    void markPrinted();
    bool printed() const { return _printed; }
    // The printer it goes to, once chosen.
    void setPrinter(PrinterInfo printer);
    // Its entry in the journal (0: none).
    qint64 journalKey() const { return _journal; }
    bool remadeByKind() const { return _remadeByKind; }
    // Whoever tells the cashier of it now (a failures row) keeps its
    // journal entry: it outlives the document. Gives the key.
    qint64 handOverJournal() { return std::exchange(_journal, 0); }
    // It printed: its audit entry (when its note had one) is written and its
    // journal entry dropped in one write; without a journal, the context's
    // audit writes it.
    QCoro::Task<> auditPrinted();

private:
    quint64 _id;
    bool _printed = false;
    qint64 _journal = 0;
    bool _remadeByKind = false;
    std::optional<Json> _audit;
};

// A document under way, shared by the steps that print it; it stays under
// way until the last of them lets it go.
using PendingDocument = std::shared_ptr<PendingScope>;
PendingDocument underWay(QString what, QString subject, PrinterInfo printer = {}, JournalNote note = {});

// Writes a printed document's audit entry, and drops its journal entry
// `journalKey` in the same write when there is one (0: the context's audit).
QCoro::Task<> auditPrinted(qint64 journalKey, std::optional<Json> audit);

// Makes a document of kind `kind` again from its journal note's `remake`
// (a document a restart found not printed, sent again by the cashier).
using Remaker = std::function<QCoro::Task<>(Json remake)>;
void registerRemaker(const QString& kind, Remaker remaker);

// At the start: asks the print server about every document an earlier run
// left under way, by the marks of its jobs. Printed: audited once and
// dropped. Still waiting: listed as one that may still print and followed
// (audited once when it prints). Never made, withdrawn, or not known:
// listed for the cashier with its order and printer, to be sent again or
// seen. Completes when each was asked about.
QCoro::Task<> settleJournal();

// The printouts under way, oldest first.
QList<PendingPrint> pending();
// The till is closing: waits until every printout under way has ended, at
// most `wait`; a print that could not end by then is not started any more.
// Answers the documents not printed, each logged: those still under way
// at the end, and those that failed or were not started while the till
// waited.
QCoro::Task<QList<PendingPrint>> settleAtExit(std::chrono::milliseconds wait);
// How long the close waits: the print limit and the withdrawal's time.
std::chrono::milliseconds exitWait();
// Prints start again as before a close (a close called off; tests).
void reopenAfterClose();

// The direct print with the limit of the context: the service follows the
// job for that long and withdraws it when it did not reach its printer. The
// limit counts from when the printer's lane takes the document (see
// PrintService::documentsAtOncePerPrinter). Rethrows the service's error.
// When the service has not settled the job by the limit and the
// withdrawal's time after it, throws PrintMayStillPrint: the printer may
// have taken it; its job reference follows the service's later verdict
// (jobFate, withdrawJob).
// `document` is the document under way (one is registered for the print
// when it is empty) and is marked printed when the printer took it.
QCoro::Task<bool> directPrintWithLimit(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options,
                                       PendingDocument document = {});
// The printers of the context's service, raced against its limit.
QCoro::Task<QList<PrinterInfo>> listPrintersWithLimit();
// The direct print within the limit. With no printer address set, only the
// "noReceiptPrinter" notice; on a failure, the notice with the spooler's
// text and the print dialog (printDialogFallback). The log lines name
// `what`; `subject` says which document it is ("Receipt of order 12").
// Never throws.
QCoro::Task<> printOrShowDialog(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options,
                                QString what, QString subject = {}, PendingDocument document = {});
// After `printer` failed with `failure`: tells the cashier, then, when the
// spooler answers, shows the print dialog with the failed printer
// preselected and sends the bytes to the queue chosen there (or writes the
// file chosen). Never throws.
// `mayStillPrint`: the failed printer had taken the document already; the
// dialog says so before anything is sent.
// `said`: the spooler's own words for the dialog's grey line (the whole
// `failure` when not given).
// `job`: the job left with the spooler that may still print; a document
// listed with the failures (no dialog could open) is followed by it as a
// kitchen ticket is.
QCoro::Task<> printDialogFallback(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options,
                                  QString failure, QString what, QString subject = {},
                                  PendingDocument document = {}, bool mayStillPrint = false,
                                  std::optional<QString> said = std::nullopt, QString job = {});
// Shows the print dialog saying `title` (with `printer` preselected when
// the spooler lists it, and the spooler's `detail` under the title) and
// sends the bytes to the queue chosen there, or writes the file chosen.
// One dialog is shown at a time: a later one waits
// until the earlier one closed, then asks the spooler for its queues
// afresh. Never throws.
QCoro::Task<> printThroughDialog(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options, QString title,
                                 QString what, QString subject = {}, QString detail = {},
                                 PendingDocument document = {}, bool mayStillPrint = false, QString job = {});
// What became of a job a failure left that may still print, by the
// reference it carries: a job the printing service named, or a print the
// service had not settled when its limit passed (the service's own verdict
// on it is told as it comes: printed, the job it left, or not printed).
QCoro::Task<JobFate> jobFate(QString job);
// Withdraws that job as PrintService::withdrawJob does; a print not settled
// yet is first waited for (at most the print limit and the withdrawal's
// time), so that what it made is withdrawn, never left besides a new copy.
QCoro::Task<JobFate> withdrawJob(QString job);
// The reference is one of a print whose service had not settled by its limit.
bool isUnsettledPrint(const QString& job);
// What the service said when it settled such a print after its limit (the
// spooler's words, else its whole account); empty while it has not.
QString settledWords(const QString& job);
// Why a print did not come out, in the till's words first and the print
// server's own words after (never an address): `whole` is the printing
// service's account, `said` the server's words.
QString reasonInTillWords(const QString& whole, const QString& said);
// Which printer did not print, without the spooler's words.
QString notPrintedOn(const PrinterInfo& printer);
// Passes `message` to the context's notice, when there is one.
void notify(const QString& message);

// The first page of a PDF rasterised at `dpi`; a null image when it has no
// page or cannot be read.
QImage rasterise(const QByteArray& pdf, double dpi);

// The receipt printer of the settings: (`token`, `refresh`).
PrinterInfo receiptPrinter(const AppModel& settings);
// The shop logo at `imagePath`: its bytes when the setting is not empty and
// a file exists there; otherwise empty.
QByteArray shopLogoBytes(const AppModel& settings);
// The logo decoded; a null image when there are no bytes or they are not a
// picture (the printout then goes without logo).
QImage decodeLogo(const QByteArray& bytes);
// The widest a kept logo is, in pixels: wider than any roll's content in
// points, so it is drawn as large as before, and small enough to draw fast.
inline constexpr int kLogoMaxPixels = 1024;
// The shop logo at `imagePath`, decoded and scaled down to kLogoMaxPixels
// once and kept while the file stays the same (path, size and time); a null
// image when there is none or it is not a picture.
QImage shopLogo(const AppModel& settings);

// The text of a date stored as text, in `pattern` (local time); empty when
// the text is not a readable date.
QString formatDate(const QString& text, const QString& pattern);

} // namespace Printing
