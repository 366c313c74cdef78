#include "core/services/printing/print_service.h"

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/database/category_database.h"
#include "core/database/order_percent_database.h"
#include "core/database/recipe_database.h"
#include "core/services/logger_service.h"
#include "core/services/printing/print_failures.h"
#include "core/services/printing/print_journal.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QFuture>
#include <QUnhandledException>
#include <QPromise>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <poppler-qt6.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace {

std::optional<PrintingContext>& installed()
{
    static std::optional<PrintingContext> context;
    return context;
}

// The order store's service percents: on a terminal the main till's, so
// the receipt adds what the till charges.
QCoro::Task<QList<Percent>> readServicePercents()
{
    co_return co_await OrderPercentDatabase().get();
}

} // namespace

PrintingContext PrintingContext::fromLocalStores()
{
    PrintingContext context;
    context.settings = []() -> QCoro::Task<AppModel> { co_return co_await AppStateDatabase().getApp(); };
    context.categories = []() -> QCoro::Task<QList<Category>> { co_return co_await CategoryDatabase().getAll(); };
    context.servicePercents = &readServicePercents;
    context.ingredients = []() -> QCoro::Task<QList<Ingredient>> {
        co_return co_await RecipeDatabase().getIngredients();
    };
    context.audit = [](std::optional<Employee> actor, QString itemId, QString newValue) -> QCoro::Task<> {
        // A named entry: a braced temporary inside co_await is destroyed twice.
        const LoggerService::Entry entry{.actor = std::move(actor), .itemId = std::move(itemId),
                                         .oldValue = std::nullopt, .newValue = std::move(newValue)};
        co_await LoggerService::save(ActionType::create, LogType::printer, entry);
    };
    context.openFile = [](QString path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    context.journal = std::make_shared<PrintJournal>();
    return context;
}

PrintingContext& PrintingContext::current()
{
    std::optional<PrintingContext>& context = installed();
    if (!context)
        context = fromLocalStores();
    return *context;
}

void PrintingContext::install(PrintingContext context)
{
    installed() = std::move(context);
}

PrintingContext::Scope::Scope(PrintingContext context) : _previous(std::make_unique<PrintingContext>(current()))
{
    install(std::move(context));
}

PrintingContext::Scope::~Scope()
{
    install(std::move(*_previous));
}

namespace Printing {

namespace {

struct PendingRegistry {
    quint64 next = 1;
    QList<PendingPrint> entries;
    // Set once the till is closing: no print starts that could not end by then.
    std::optional<std::chrono::steady_clock::time_point> closingBy;
    // Documents that ended without printing while the till was closing.
    QList<PendingPrint> endedUnprinted;
    // Journal entries written by this run (the start settles only earlier ones).
    QSet<qint64> journalled;
    QHash<QString, Remaker> remakers;
};

PendingRegistry& registry()
{
    static PendingRegistry r;
    return r;
}

} // namespace

namespace {

// The journal of the context when the object database behind it is open.
std::shared_ptr<PrintJournal> openJournal()
{
    std::shared_ptr<PrintJournal> journal = PrintingContext::current().journal;
    return journal && journal->available() ? journal : nullptr;
}

// A journal write that fails is logged: the print goes on as before.
template <typename F>
void writeJournal(const char* step, F&& write)
{
    try {
        write();
    } catch (...) {
        qWarning().noquote() << "printer: the print journal could not be written (" + QString::fromLatin1(step) + "):"
                             << Async::describeCurrentException();
    }
}

} // namespace

PendingScope::PendingScope(QString what, QString subject, PrinterInfo printer, JournalNote note)
    : _id(registry().next++), _remadeByKind(note.remake.has_value()), _audit(note.audit)
{
    if (const std::shared_ptr<PrintJournal> journal = openJournal()) {
        PrintJournalIsar entry;
        entry.what = what;
        entry.subject = subject;
        if (!note.orderId.isEmpty())
            entry.orderId = note.orderId;
        if (!printer.url.isEmpty()) {
            entry.printerUrl = printer.url;
            entry.printerName = printer.name;
        }
        if (note.audit)
            entry.audit = json::dumpString(*note.audit);
        if (note.remake)
            entry.remake = json::dumpString(*note.remake);
        writeJournal("record", [&] {
            _journal = journal->record(std::move(entry));
            registry().journalled.insert(_journal);
        });
    }
    registry().entries.append({.id = _id, .what = std::move(what), .subject = std::move(subject),
                               .printer = std::move(printer)});
}

PendingScope::~PendingScope()
{
    PendingRegistry& r = registry();
    // Ended, and told (printed, seen in its dialog, listed): its entry goes.
    // One ending unprinted while the till closes stays for the next start.
    if (_journal != 0 && (_printed || !r.closingBy))
        if (const std::shared_ptr<PrintJournal> journal = openJournal())
            writeJournal("drop", [&] { journal->drop(_journal); });
    for (qsizetype i = 0; i < r.entries.size(); ++i) {
        if (r.entries[i].id != _id)
            continue;
        const PendingPrint ended = r.entries.takeAt(i);
        if (!_printed && r.closingBy)
            r.endedUnprinted.append(ended);
        return;
    }
}

void PendingScope::markPrinted()
{
    _printed = true;
    for (PendingPrint& p : registry().entries)
        if (p.id == _id)
            p.printed = true;
}

void PendingScope::setPrinter(PrinterInfo printer)
{
    if (_journal != 0)
        if (const std::shared_ptr<PrintJournal> journal = openJournal())
            writeJournal("printer", [&] { journal->setPrinter(_journal, printer.url, printer.name); });
    for (PendingPrint& p : registry().entries)
        if (p.id == _id)
            p.printer = std::move(printer);
}

QCoro::Task<> PendingScope::auditPrinted()
{
    const qint64 key = std::exchange(_journal, 0);
    co_await Printing::auditPrinted(key, _audit);
}

PendingDocument underWay(QString what, QString subject, PrinterInfo printer, JournalNote note)
{
    return std::make_shared<PendingScope>(std::move(what), std::move(subject), std::move(printer), std::move(note));
}

QCoro::Task<> auditPrinted(qint64 journalKey, std::optional<Json> audit)
{
    std::optional<Employee> actor;
    QString itemId;
    QString newValue;
    if (audit && audit->is_object()) {
        if (audit->contains("actor") && (*audit)["actor"].is_object())
            actor = Employee::fromJson((*audit)["actor"]);
        itemId = audit->value("itemId", QString());
        newValue = audit->value("newValue", QString());
    }
    const std::shared_ptr<PrintJournal> journal = journalKey != 0 ? openJournal() : nullptr;
    if (!journal) {
        const auto& write = PrintingContext::current().audit;
        if (audit && write)
            co_await write(std::move(actor), std::move(itemId), std::move(newValue));
        co_return;
    }
    std::optional<AuditLogIsar> record;
    if (audit) {
        const LoggerService::Entry entry{.actor = std::move(actor), .itemId = std::move(itemId),
                                         .oldValue = std::nullopt, .newValue = std::move(newValue)};
        record = co_await LoggerService::entryOf(ActionType::create, LogType::printer, entry);
    }
    // The audit entry and the journal's end in one write: audited once.
    journal->printed(journalKey, std::move(record));
}

void registerRemaker(const QString& kind, Remaker remaker)
{
    registry().remakers.insert(kind, std::move(remaker));
}

QList<PendingPrint> pending()
{
    return registry().entries;
}

void reopenAfterClose()
{
    registry().closingBy.reset();
    registry().endedUnprinted.clear();
}

std::chrono::milliseconds exitWait()
{
    const PrintingContext& context = PrintingContext::current();
    return context.directPrintLimit + context.withdrawLimit;
}

QCoro::Task<QList<PendingPrint>> settleAtExit(std::chrono::milliseconds wait)
{
    const auto by = std::chrono::steady_clock::now() + wait;
    registry().closingBy = by;
    const auto unprinted = [] {
        return std::any_of(registry().entries.cbegin(), registry().entries.cend(),
                           [](const PendingPrint& p) { return !p.printed; });
    };
    while (unprinted() && std::chrono::steady_clock::now() < by)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    // Oldest first: those that ended unprinted meanwhile, then those still
    // under way.
    // Jobs a stalled server made late for prints given up go before the till.
    if (const std::shared_ptr<PrintService> service = PrintingContext::current().service) {
        try {
            co_await service->withdrawLateMade();
        } catch (...) {
            qWarning().noquote() << "printer: late-made jobs could not be withdrawn:" << Async::describeCurrentException();
        }
    }
    QList<PendingPrint> left = std::exchange(registry().endedUnprinted, {});
    // One held by its dialog that printed meanwhile is no document not printed.
    for (const PendingPrint& p : registry().entries)
        if (!p.printed)
            left.append(p);
    std::sort(left.begin(), left.end(), [](const PendingPrint& a, const PendingPrint& b) { return a.id < b.id; });
    for (const PendingPrint& p : left)
        qWarning().noquote() << "printer[" + p.what + "]: not printed before the till closed:" << p.subject
                             << "printer" << (p.printer.name.isEmpty() ? p.printer.url : p.printer.name);
    co_return left;
}

namespace {

// Runs `call` and settles the promise unless the limit settled it first.
template <typename T>
QCoro::Task<> settleLimited(std::shared_ptr<PrintService> service,
                            std::function<QCoro::Task<T>(PrintService&)> call,
                            std::shared_ptr<QPromise<T>> promise, std::shared_ptr<bool> settled)
{
    std::exception_ptr error;
    std::optional<T> result;
    try {
        result = co_await call(*service);
    } catch (...) {
        error = std::current_exception();
    }
    if (*settled)
        co_return;
    *settled = true;
    if (error)
        promise->setException(error);
    else
        promise->addResult(std::move(*result));
    promise->finish();
}

// `call` on the context's service raced against the context's limit: throws
// PrintTimeout when the limit passes first, and rethrows the service's
// error. The call goes on after the limit; nobody waits for it then.
template <typename T>
QCoro::Task<T> withPrintLimit(std::function<QCoro::Task<T>(PrintService&)> call,
                              std::chrono::milliseconds extra = std::chrono::milliseconds(0))
{
    const PrintingContext& context = PrintingContext::current();
    std::shared_ptr<PrintService> service = context.service;
    if (!service)
        throw std::runtime_error("no printing service");
    auto promise = std::make_shared<QPromise<T>>();
    auto settled = std::make_shared<bool>(false);
    QFuture<T> future = promise->future();
    promise->start();
    const auto limit = context.directPrintLimit + extra;
    QTimer::singleShot(limit, [promise, settled, limit] {
        if (*settled)
            return;
        *settled = true;
        promise->setException(std::make_exception_ptr(
            PrintTimeout("no answer from the printer within " + std::to_string(limit.count()) + " ms")));
        promise->finish();
    });
    Async::unawaited(settleLimited<T>(std::move(service), std::move(call), promise, settled),
                     QStringLiteral("printing"));
    co_return co_await future;
}

QString printerLabel(const PrinterInfo& printer)
{
    return printer.name.isEmpty() ? printer.url : printer.name;
}

// ---- a printer's lane ------------------------------------------------------

// The documents of one printer the service works on, and those waiting
// their turn, first come first served.
struct PrinterLane {
    int running = 0;
    QList<std::shared_ptr<QPromise<void>>> waiting;
};

QHash<QString, PrinterLane>& printerLanes()
{
    static QHash<QString, PrinterLane> lanes;
    return lanes;
}

QCoro::Task<> takePrinterLane(QString printer, int atOnce)
{
    if (atOnce <= 0)
        co_return;
    PrinterLane& lane = printerLanes()[printer];
    if (lane.running < atOnce && lane.waiting.isEmpty()) {
        ++lane.running;
        co_return;
    }
    auto turn = std::make_shared<QPromise<void>>();
    turn->start();
    lane.waiting.append(turn);
    // The turn is handed over taken.
    co_await turn->future();
}

void passPrinterLane(const QString& printer, int atOnce)
{
    if (atOnce <= 0)
        return;
    PrinterLane& lane = printerLanes()[printer];
    if (!lane.waiting.isEmpty()) {
        std::shared_ptr<QPromise<void>> next = lane.waiting.takeFirst();
        next->finish();
        return;
    }
    if (--lane.running <= 0)
        printerLanes().remove(printer);
}

// ---- prints the service settled only after their limit --------------------

// The verdict of the service on a print its caller stopped waiting for.
struct LateVerdict {
    bool arrived = false;
    // None: the printer took it.
    std::exception_ptr error;
    QList<std::shared_ptr<QPromise<void>>> waiting;

    void arrive(std::exception_ptr e)
    {
        arrived = true;
        error = std::move(e);
        for (const auto& w : std::exchange(waiting, {}))
            w->finish();
    }
};

constexpr QLatin1String kUnsettledPrefix("unsettled-print:");

QHash<QString, std::shared_ptr<LateVerdict>>& lateVerdicts()
{
    static QHash<QString, std::shared_ptr<LateVerdict>> verdicts;
    return verdicts;
}

QString keepLateVerdict(std::shared_ptr<LateVerdict> verdict)
{
    static quint64 next = 1;
    const QString reference = QString(kUnsettledPrefix) + QString::number(next++);
    lateVerdicts().insert(reference, std::move(verdict));
    return reference;
}

// What a service's verdict says of the job: Printed, WillNotPrint, or the
// job it left (`left`, Pending) or none that can be looked at (Unknown).
JobFate verdictFate(const LateVerdict& verdict, QString& left)
{
    if (!verdict.error)
        return JobFate::Printed;
    try {
        std::rethrow_exception(verdict.error);
    } catch (const PrintMayStillPrint& e) {
        left = e.job();
        return left.isEmpty() ? JobFate::Unknown : JobFate::Pending;
    } catch (...) {
    }
    return JobFate::WillNotPrint;
}

// The state of one direct print raced against its limit.
struct LimitedPrint {
    std::shared_ptr<QPromise<bool>> promise = std::make_shared<QPromise<bool>>();
    // The caller has been told.
    bool settled = false;
    // Set when the limit told the caller before the service.
    std::shared_ptr<LateVerdict> late;
};

// Runs the service's print to its end and tells its caller, or, when the
// limit told the caller first, keeps the verdict for the job's followers.
// The printer's lane is passed on only once the service is done with it.
QCoro::Task<> runLimitedPrint(std::shared_ptr<PrintService> service,
                              std::function<QCoro::Task<bool>(PrintService&)> call,
                              std::shared_ptr<LimitedPrint> state, QString lane, int atOnce)
{
    std::exception_ptr error;
    bool result = false;
    try {
        result = co_await call(*service);
    } catch (...) {
        error = std::current_exception();
    }
    passPrinterLane(lane, atOnce);
    if (state->settled) {
        if (state->late) {
            QString said = QStringLiteral("printed");
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (...) {
                    said = Async::describeCurrentException();
                }
            }
            qInfo().noquote() << "printer: the printing service settled a print after its limit:" << said;
            state->late->arrive(error);
        }
        co_return;
    }
    state->settled = true;
    if (error)
        state->promise->setException(error);
    else
        state->promise->addResult(result);
    state->promise->finish();
}

} // namespace

bool isUnsettledPrint(const QString& job)
{
    return job.startsWith(kUnsettledPrefix);
}

QString settledWords(const QString& job)
{
    const std::shared_ptr<LateVerdict> verdict = lateVerdicts().value(job);
    if (!verdict || !verdict->arrived || !verdict->error)
        return {};
    try {
        std::rethrow_exception(verdict->error);
    } catch (const PrintFailed& e) {
        return reasonInTillWords(QString::fromStdString(e.what()), e.said());
    } catch (...) {
        return reasonInTillWords(Async::describeCurrentException(), {});
    }
}

QString reasonInTillWords(const QString& whole, const QString& said)
{
    QString ours;
    if (whole.contains(QLatin1String("no job was made")))
        ours = appText(QStringLiteral("printNoJobMade"));
    else if (whole.contains(QLatin1String("withdrawn")) || whole.contains(QLatin1String("cancelled"))
             || whole.contains(QLatin1String("canceled")))
        ours = appText(QStringLiteral("printJobWithdrawn"));
    else if (whole.contains(QLatin1String("print service")))
        ours = appText(QStringLiteral("printServerGaveNoWords"));
    else
        ours = appText(QStringLiteral("printNotTaken"));
    const QString words = said.trimmed();
    // The server's own words, never our account of it (which names its address).
    if (words.isEmpty() || words == whole.trimmed() || words.contains(QLatin1String("print service at")))
        return ours;
    return ours + QStringLiteral(" (") + words + QStringLiteral(")");
}

QCoro::Task<JobFate> jobFate(QString job)
{
    const std::shared_ptr<PrintService> service = PrintingContext::current().service;
    if (isUnsettledPrint(job)) {
        const std::shared_ptr<LateVerdict> verdict = lateVerdicts().value(job);
        if (!verdict)
            co_return JobFate::Unknown;
        if (!verdict->arrived)
            co_return JobFate::Pending;
        QString left;
        const JobFate fate = verdictFate(*verdict, left);
        if (fate != JobFate::Pending || !service)
            co_return fate;
        job = left;
    }
    if (!service)
        co_return JobFate::Pending;
    co_return co_await service->jobFate(job);
}

QCoro::Task<JobFate> withdrawJob(QString job)
{
    const std::shared_ptr<PrintService> service = PrintingContext::current().service;
    if (isUnsettledPrint(job)) {
        const std::shared_ptr<LateVerdict> verdict = lateVerdicts().value(job);
        if (!verdict)
            co_return JobFate::Unknown;
        if (!verdict->arrived) {
            // The service settles within its own limits: what it made is
            // withdrawn once it says what that is.
            auto arrival = std::make_shared<QPromise<void>>();
            arrival->start();
            verdict->waiting.append(arrival);
            const PrintingContext& context = PrintingContext::current();
            QTimer::singleShot(context.directPrintLimit + context.withdrawLimit, [arrival] {
                if (!arrival->future().isFinished())
                    arrival->finish();
            });
            co_await arrival->future();
            if (!verdict->arrived)
                co_return JobFate::Pending;
        }
        QString left;
        const JobFate fate = verdictFate(*verdict, left);
        if (fate != JobFate::Pending || !service)
            co_return fate;
        job = left;
    }
    if (!service)
        co_return JobFate::Pending;
    co_return co_await service->withdrawJob(job);
}

namespace {

// The exception in flight (inside a catch), unwrapped from what a QFuture
// wraps a worker's error in.
std::exception_ptr printErrorInFlight()
{
    try {
        throw;
    } catch (const QUnhandledException& wrapped) {
        if (wrapped.exception()) {
            try {
                std::rethrow_exception(wrapped.exception());
            } catch (...) {
                return printErrorInFlight();
            }
        }
    } catch (...) {
    }
    return std::current_exception();
}

} // namespace

bool currentMayStillPrint(QString* job)
{
    try {
        std::rethrow_exception(printErrorInFlight());
    } catch (const PrintMayStillPrint& e) {
        if (job)
            *job = e.job();
        return true;
    } catch (...) {
        return false;
    }
}

QString currentSpoolerWords()
{
    try {
        std::rethrow_exception(printErrorInFlight());
    } catch (const PrintFailed& e) {
        return e.said();
    } catch (...) {
        return Async::describeCurrentException();
    }
}

QString notPrintedOn(const PrinterInfo& printer)
{
    const QString text = appText(QStringLiteral("printNotPrintedOn"));
    if (text.contains(QLatin1String("%1")))
        return text.arg(printerLabel(printer));
    return text + QStringLiteral(": ") + printerLabel(printer);
}

void notify(const QString& message)
{
    const auto& sink = PrintingContext::current().notify;
    if (sink)
        sink(message);
}

QCoro::Task<bool> directPrintWithLimit(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options,
                                       PendingDocument document)
{
    // Every document sent is under way until it has printed or failed.
    if (!document)
        document = underWay(QStringLiteral("print"), printerLabel(printer), printer);
    else
        document->setPrinter(printer);
    const PrintingContext& context = PrintingContext::current();
    options.limit = context.directPrintLimit;
    const auto closingTooSoon = [&context] {
        const auto& by = registry().closingBy;
        return by && std::chrono::steady_clock::now() + context.directPrintLimit + context.withdrawLimit > *by;
    };
    if (closingTooSoon())
        throw std::runtime_error("the till is closing; nothing was sent to the printer");
    std::shared_ptr<PrintService> service = context.service;
    if (!service)
        throw std::runtime_error("no printing service");
    // The document waits its printer's turn holding nothing; its limit
    // counts from its turn.
    const QString lane = printer.url;
    const int atOnce = service->documentsAtOncePerPrinter();
    co_await takePrinterLane(lane, atOnce);
    if (closingTooSoon()) {
        passPrinterLane(lane, atOnce);
        throw std::runtime_error("the till is closing; nothing was sent to the printer");
    }
    // The job's mark is written down before the job is sent: after a kill
    // the print server is asked about it by that mark.
    if (options.mark.isEmpty())
        options.mark = QStringLiteral("urn:uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (document->journalKey() != 0) {
        if (const std::shared_ptr<PrintJournal> journal = openJournal()) {
            std::optional<QString> remake;
            if (!document->remadeByKind())
                remake = json::dumpString(Json{{"pdf", QString::fromLatin1(pdf.toBase64())},
                                               {"widthPt", options.pageSizePt.width()},
                                               {"heightPt", options.pageSizePt.height()},
                                               {"usePrinterSettings", options.usePrinterSettings}});
            writeJournal("job", [&] { journal->addJob(document->journalKey(), printer.url, options.mark, remake); });
        }
    }
    // Named: g++ 12 destroys a temporary inside co_await twice.
    std::function<QCoro::Task<bool>(PrintService&)> call =
        [printer = std::move(printer), pdf = std::move(pdf), options](PrintService& service) {
            return service.directPrint(printer, pdf, options);
        };
    auto state = std::make_shared<LimitedPrint>();
    QFuture<bool> future = state->promise->future();
    state->promise->start();
    const auto limit = context.directPrintLimit + context.withdrawLimit;
    QTimer::singleShot(limit, [state, limit] {
        if (state->settled)
            return;
        // The service has not said what became of the document: the printer
        // may have taken it. Its verdict is kept for the job's followers.
        state->settled = true;
        state->late = std::make_shared<LateVerdict>();
        const QString reference = keepLateVerdict(state->late);
        const std::string said = "no answer from the printer within " + std::to_string(limit.count())
                                 + " ms; whether it took the document is not known yet, it may still print";
        state->promise->setException(
            std::make_exception_ptr(PrintMayStillPrint(said, reference, QString::fromStdString(said))));
        state->promise->finish();
    });
    Async::unawaited(runLimitedPrint(std::move(service), std::move(call), state, lane, atOnce),
                     QStringLiteral("printing"));
    const bool flag = co_await future;
    document->markPrinted();
    co_return flag;
}

QCoro::Task<QList<PrinterInfo>> listPrintersWithLimit()
{
    std::function<QCoro::Task<QList<PrinterInfo>>(PrintService&)> call = [](PrintService& service) {
        return service.listPrinters();
    };
    co_return co_await withPrintLimit<QList<PrinterInfo>>(std::move(call));
}

QCoro::Task<> printDialogFallback(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options, QString failure,
                                  QString what, QString subject, PendingDocument document, bool mayStillPrint,
                                  std::optional<QString> said, QString job)
{
    if (!document)
        document = underWay(what, subject, printer);
    qWarning().noquote() << "printer[" + what + "]: directPrint fallback to layoutPdf:" << subject << failure;
    // Our own words; the spooler's stand in the dialog's grey line.
    const QString notice = notPrintedOn(printer);
    notify(subject.isEmpty() ? notice : subject + QStringLiteral(": ") + notice);
    // The dialog says it in the screens' language and gives the spooler's
    // own words beneath.
    co_await printThroughDialog(printer, std::move(pdf), options, notPrintedOn(printer), what, subject,
                                said.value_or(failure), std::move(document), mayStillPrint, std::move(job));
}

namespace {

// One print dialog at a time: the turns of the dialogs waiting, first come
// first served.
struct DialogTurns {
    bool taken = false;
    QList<std::shared_ptr<QPromise<void>>> waiting;
};

DialogTurns& dialogTurns()
{
    static DialogTurns turns;
    return turns;
}

QCoro::Task<> takeDialogTurn()
{
    DialogTurns& turns = dialogTurns();
    if (!turns.taken) {
        turns.taken = true;
        co_return;
    }
    auto turn = std::make_shared<QPromise<void>>();
    turn->start();
    turns.waiting.append(turn);
    // The turn is handed over taken.
    co_await turn->future();
}

void passDialogTurn()
{
    DialogTurns& turns = dialogTurns();
    if (turns.waiting.isEmpty()) {
        turns.taken = false;
        return;
    }
    std::shared_ptr<QPromise<void>> next = turns.waiting.takeFirst();
    next->finish();
}

// Passes the turn on however the dialog's coroutine ends.
struct DialogTurnHeld {
    DialogTurnHeld() = default;
    DialogTurnHeld(const DialogTurnHeld&) = delete;
    DialogTurnHeld& operator=(const DialogTurnHeld&) = delete;
    ~DialogTurnHeld() { passDialogTurn(); }
};

// While the dialog of a document the printer had taken is open, the job is
// followed as the failures list follows its own: once it printed, the
// document counts as printed and the dialog is told. Ends with the dialog,
// or once the job ended either way.
QCoro::Task<> followJobUnderDialog(std::shared_ptr<PrintService> service, QString job,
                                   std::shared_ptr<PrintDialogNews> news, std::shared_ptr<const bool> open,
                                   PendingDocument document, QString what, QString subject)
{
    // A print the limit cut off: its verdict is told the moment the service
    // gives it.
    while (*open && isUnsettledPrint(job)) {
        const std::shared_ptr<LateVerdict> verdict = lateVerdicts().value(job);
        if (!verdict)
            co_return;
        if (!verdict->arrived) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            continue;
        }
        QString left;
        const JobFate fate = verdictFate(*verdict, left);
        if (fate == JobFate::Printed) {
            qInfo().noquote() << "printer[" + what + "]: printed after all, its dialog open:" << subject;
            document->markPrinted();
            news->printed = true;
            if (news->onPrinted)
                news->onPrinted();
            co_return;
        }
        if (fate == JobFate::WillNotPrint) {
            qInfo().noquote() << "printer[" + what + "]: will not print, its dialog open:" << subject;
            news->willNotPrint = true;
            news->reason = settledWords(job);
            if (news->onChanged)
                news->onChanged();
            co_return;
        }
        if (fate != JobFate::Pending || left.isEmpty())
            co_return;
        // The printer took it: followed as such from now on.
        news->taken = true;
        if (news->onChanged)
            news->onChanged();
        job = left;
    }
    while (*open && service) {
        co_await QCoro::sleepFor(PrintFailures::instance().followUpEvery());
        if (!*open)
            co_return;
        JobFate fate = JobFate::Pending;
        try {
            fate = co_await jobFate(job);
        } catch (...) {
            fate = JobFate::Pending;
        }
        if (!*open)
            co_return;
        if (fate == JobFate::Pending)
            continue;
        if (fate == JobFate::Printed) {
            qInfo().noquote() << "printer[" + what + "]: printed after all, its dialog open:" << subject << "job" << job;
            document->markPrinted();
            news->printed = true;
            if (news->onPrinted)
                news->onPrinted();
        } else if (fate == JobFate::WillNotPrint) {
            news->willNotPrint = true;
            news->reason = appText(QStringLiteral("printJobWithdrawn"));
            if (news->onChanged)
                news->onChanged();
        }
        co_return;
    }
}

} // namespace

QCoro::Task<> printThroughDialog(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options, QString title,
                                 QString what, QString subject, QString detail, PendingDocument document,
                                 bool mayStillPrint, QString job)
{
    if (!document)
        document = underWay(what, subject, printer);
    std::shared_ptr<PrintDialogService> dialog = PrintingContext::current().dialog;
    if (!dialog) {
        qWarning() << "printer: no print dialog on this till";
        co_return;
    }
    if (registry().closingBy) {
        // The close reports it among the documents not printed.
        qWarning().noquote() << "printer[" + what + "]: no print dialog, the till is closing:" << subject;
        co_return;
    }
    co_await takeDialogTurn();
    std::optional<DialogTurnHeld> turn;
    turn.emplace();
    if (registry().closingBy) {
        // The till began to close while this one waited its turn.
        qWarning().noquote() << "printer[" + what + "]: no print dialog, the till is closing:" << subject;
        co_return;
    }
    // Everything the dialog shows is gathered here, on the printing threads
    // within the limit; the dialog itself never asks the spooler. When the
    // spooler does not answer, the cashier is told so and no dialog opens.
    QList<PrinterInfo> printers;
    QString listing;
    try {
        printers = co_await listPrintersWithLimit();
    } catch (...) {
        listing = Async::describeCurrentException();
    }
    if (!listing.isEmpty()) {
        qWarning().noquote() << "printer[" + what + "]: no print dialog, the spooler does not answer:" << subject
                             << listing;
        notify((subject.isEmpty() ? QString() : subject + QStringLiteral(": "))
               + appText(QStringLiteral("printServiceNoAnswer")));
        // A notice goes by; the document stays listed with the failures, to
        // be sent again (printed, or its dialog shown) when the spooler
        // answers, or seen.
        PrintFailure failure{.what = what, .subject = subject.isEmpty() ? notPrintedOn(printer) : subject,
                             .printer = printer, .detail = detail.isEmpty() ? listing : detail,
                             .mayStillPrint = mayStillPrint, .job = job, .journal = document->handOverJournal()};
        PrintFailures::instance().add(std::move(failure), [printer, pdf, options, what, subject]() {
            return printOrShowDialog(printer, pdf, options, what, subject);
        });
        co_return;
    }
    // A print the limit cut off: what the service has said of it since is
    // what the dialog tells, never the cut-off's guess.
    bool notYetKnown = false;
    if (mayStillPrint && isUnsettledPrint(job)) {
        const std::shared_ptr<LateVerdict> verdict = lateVerdicts().value(job);
        if (verdict && verdict->arrived) {
            QString left;
            const JobFate fate = verdictFate(*verdict, left);
            if (fate == JobFate::Printed) {
                qInfo().noquote() << "printer[" + what + "]: printed after all before its dialog opened:" << subject;
                document->markPrinted();
                co_return;
            }
            if (fate == JobFate::WillNotPrint) {
                mayStillPrint = false;
                title = appText(QStringLiteral("printWillNotPrint")).arg(settledWords(job));
                detail.clear();
                job.clear();
            } else {
                job = left;
            }
        } else {
            // The cut-off's own account is no word of the service's.
            notYetKnown = true;
            detail.clear();
        }
    }
    auto news = std::make_shared<PrintDialogNews>();
    PrintDialogRequest request{.pdf = pdf, .pageSizePt = options.pageSizePt, .printers = printers,
                               .suggested = printer.url, .title = title, .detail = detail, .subject = subject,
                               .mayStillPrint = mayStillPrint, .notYetKnown = notYetKnown, .news = news};
    auto open = std::make_shared<bool>(true);
    if (mayStillPrint && !job.isEmpty())
        Async::unawaited(followJobUnderDialog(PrintingContext::current().service, job, news, open, document, what,
                                              subject),
                         QStringLiteral("printing"));
    std::optional<PrintDialogChoice> choice;
    QString shown;
    try {
        choice = co_await dialog->showPrintDialog(std::move(request));
    } catch (...) {
        shown = Async::describeCurrentException();
    }
    *open = false;
    // The next dialog may open now.
    turn.reset();
    if (!shown.isEmpty())
        qWarning().noquote() << "printer[" + what + "]: print dialog failed:" << shown;
    if (!choice)
        co_return;

    QString again;
    PrinterInfo chosen;
    chosen.url = choice->printerUrl;
    chosen.name = choice->printerUrl;
    for (const PrinterInfo& listed : printers)
        if (listed.url == choice->printerUrl)
            chosen = listed;
    if (!choice->outputFile.isEmpty()) {
        // The folder offered (the user's documents) need not exist yet.
        QDir().mkpath(QFileInfo(choice->outputFile).absolutePath());
        QFile file(choice->outputFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(pdf) != pdf.size()) {
            qWarning().noquote() << "printer[" + what + "]: cannot write" << choice->outputFile << file.errorString();
            notify((subject.isEmpty() ? QString() : subject + QStringLiteral(": "))
                   + appText(QStringLiteral("printNotSavedTo")).arg(QDir::toNativeSeparators(choice->outputFile)));
        } else {
            document->markPrinted();
        }
        co_return;
    } else {
        try {
            co_await directPrintWithLimit(chosen, pdf, options, document);
        } catch (...) {
            again = Async::describeCurrentException();
        }
    }
    if (again.isEmpty())
        co_return;
    qWarning().noquote() << "printer[" + what + "]: not printed from the print dialog either:" << again;
    notify((subject.isEmpty() ? QString() : subject + QStringLiteral(": ")) + notPrintedOn(chosen));
}

QCoro::Task<> printOrShowDialog(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options, QString what,
                                QString subject, PendingDocument document)
{
    if (printer.url.isEmpty()) {
        // Nothing to fall back from: the dialog would only stand in the
        // cashier's way on every close.
        qWarning().noquote() << "printer[" + what + "]: no printer is set";
        notify(appText(QStringLiteral("noReceiptPrinter")));
        co_return;
    }
    if (!document)
        document = underWay(what, subject, printer);
    QString failure;
    QString said;
    QString job;
    bool mayStillPrint = false;
    try {
        // The success flag is not looked at: a refusal without an error ends here.
        co_await directPrintWithLimit(printer, pdf, options, document);
    } catch (...) {
        failure = Async::describeCurrentException();
        said = currentSpoolerWords();
        mayStillPrint = currentMayStillPrint(&job);
    }
    if (failure.isEmpty())
        co_return;
    co_await printDialogFallback(std::move(printer), std::move(pdf), options, std::move(failure), std::move(what),
                                 std::move(subject), std::move(document), mayStillPrint, std::move(said),
                                 std::move(job));
}

namespace {

// How a document a restart found not printed is sent again: by the maker
// its kind registered, else from the bytes it was sent as; none when the
// till stopped before it had either.
std::function<QCoro::Task<>()> remakeOf(const PrintJournalIsar& entry, const PrinterInfo& printer)
{
    if (!entry.remake)
        return {};
    Json remake;
    try {
        remake = json::parse(*entry.remake);
    } catch (...) {
        return {};
    }
    if (!remake.is_object())
        return {};
    const QString kind = remake.value("kind", QString());
    if (!kind.isEmpty()) {
        const Remaker remaker = registry().remakers.value(kind);
        if (!remaker)
            return {};
        return [remaker, remake]() { return remaker(remake); };
    }
    const QByteArray pdf = QByteArray::fromBase64(remake.value("pdf", QString()).toLatin1());
    if (pdf.isEmpty())
        return {};
    const DirectPrintOptions options{.usePrinterSettings = remake.value("usePrinterSettings", false),
                                     .pageSizePt = QSizeF(remake.value("widthPt", 0.0), remake.value("heightPt", 0.0))};
    return [printer, pdf, options, what = *entry.what, subject = *entry.subject]() {
        return printOrShowDialog(printer, pdf, options, what, subject);
    };
}

QString journalText(const char* key)
{
    return appText(QString::fromLatin1(key));
}

} // namespace

QCoro::Task<> settleJournal()
{
    const std::shared_ptr<PrintJournal> journal = openJournal();
    const std::shared_ptr<PrintService> service = PrintingContext::current().service;
    if (!journal || !service)
        co_return;
    QList<PrintJournalIsar> left;
    try {
        left = journal->left();
    } catch (...) {
        qWarning().noquote() << "printer: the print journal cannot be read:" << Async::describeCurrentException();
        co_return;
    }
    // Entries of this run are under way now, not left by an earlier one.
    left.removeIf([](const PrintJournalIsar& e) { return registry().journalled.contains(e.isarId); });
    for (const PrintJournalIsar& entry : left) {
        PrinterInfo printer;
        printer.url = entry.printerUrl.value_or(QString());
        printer.name = entry.printerName.value_or(printer.url);
        std::optional<Json> audit;
        if (entry.audit) {
            try {
                audit = json::parse(*entry.audit);
            } catch (...) {
            }
        }
        // Newest job first: the one a printed or waiting document was last
        // sent as.
        QList<std::pair<QString, QString>> jobs = PrintJournal::jobsOf(entry);
        std::reverse(jobs.begin(), jobs.end());
        std::optional<MarkedJob> printed;
        std::optional<MarkedJob> waiting;
        bool made = false;
        bool notAsked = false;
        for (const auto& [queue, mark] : jobs) {
            MarkedJob found;
            try {
                found = co_await service->findMarkedJob(queue, mark);
            } catch (...) {
                found = MarkedJob{.fate = JobFate::Pending, .notAsked = true};
            }
            made = made || found.made;
            notAsked = notAsked || found.notAsked;
            if (found.fate == JobFate::Printed) {
                printed = found;
                break;
            }
            if (found.fate == JobFate::Pending && !found.notAsked && !waiting)
                waiting = found;
        }
        const QString label = *entry.what + QStringLiteral(" ") + *entry.subject;
        if (printed) {
            qInfo().noquote() << "printer[" + *entry.what + "]: printed before the till stopped:" << *entry.subject;
            QString failure;
            try {
                co_await auditPrinted(entry.isarId, audit);
            } catch (...) {
                failure = Async::describeCurrentException();
            }
            if (!failure.isEmpty())
                qWarning().noquote() << "printer: audit of a print before the stop failed:" << label << failure;
            continue;
        }
        PrintFailure failure{.what = *entry.what, .subject = *entry.subject, .printer = printer,
                             .journal = entry.isarId};
        std::function<QCoro::Task<>()> printedLater;
        if (waiting) {
            // Still at the print server: followed, audited once when it prints.
            qInfo().noquote() << "printer[" + *entry.what + "]: still waiting at the print server after a stop:"
                              << *entry.subject << "job" << waiting->job;
            failure.mayStillPrint = true;
            failure.job = waiting->job;
            failure.detail = appText(QStringLiteral("printMayStillPrint"));
            printedLater = [key = entry.isarId, audit]() { return auditPrinted(key, audit); };
        } else if (jobs.isEmpty()) {
            failure.detail = journalText("printStoppedNotSent");
        } else if (notAsked) {
            failure.jobUnknown = true;
            failure.detail = journalText("printStoppedNotAsked");
        } else if (made) {
            failure.detail = journalText("printStoppedWithdrawn");
        } else {
            failure.detail = journalText("printStoppedNeverMade");
        }
        if (!waiting)
            qWarning().noquote() << "printer[" + *entry.what + "]: not printed before the till stopped:"
                                 << *entry.subject << failure.detail;
        std::function<QCoro::Task<>()> again = remakeOf(entry, printer);
        if (!again)
            // Nothing to make it from: the cashier sees it, and sends the
            // order's lines again from its bill.
            again = []() -> QCoro::Task<> { co_return; };
        PrintFailures::instance().add(std::move(failure), std::move(again), std::move(printedLater));
    }
}

QImage rasterise(const QByteArray& pdf, double dpi)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document || document->isLocked() || document->numPages() < 1)
        return {};
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return {};
    return page->renderToImage(dpi, dpi);
}

PrinterInfo receiptPrinter(const AppModel& settings)
{
    PrinterInfo printer;
    printer.url = settings.token;
    printer.name = settings.refresh;
    return printer;
}

QByteArray shopLogoBytes(const AppModel& settings)
{
    const QString path = settings.imagePath.value_or(QString());
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "printer: shop logo cannot be read:" << path;
        return {};
    }
    return file.readAll();
}

QImage decodeLogo(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    QImage logo = QImage::fromData(bytes);
    if (logo.isNull())
        qWarning() << "printer: shop logo is not a picture; printing without it";
    return logo;
}

QImage shopLogo(const AppModel& settings)
{
    struct Kept {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        QImage image;
    };
    static Kept kept;
    const QString path = settings.imagePath.value_or(QString());
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile())
        return {};
    if (kept.path == path && kept.size == file.size() && kept.modified == file.lastModified())
        return kept.image;
    QImageReader reader(path);
    // A large picture is decoded at the kept size straight away.
    const QSize full = reader.size();
    if (full.isValid() && full.width() > kLogoMaxPixels)
        reader.setScaledSize(full.scaled(kLogoMaxPixels, kLogoMaxPixels * 64, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        qWarning().noquote() << "printer: shop logo is not a picture; printing without it:" << reader.errorString();
    else if (image.width() > kLogoMaxPixels)
        image = image.scaledToWidth(kLogoMaxPixels, Qt::SmoothTransformation);
    kept = {path, file.size(), file.lastModified(), image};
    return image;
}

QString formatDate(const QString& text, const QString& pattern)
{
    std::optional<DateTime> date = DateTime::tryParse(text);
    if (!date)
        return {};
    return date->toQDateTime().toLocalTime().toString(pattern);
}

} // namespace Printing
