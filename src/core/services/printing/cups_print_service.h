#pragma once
// The printing service of a Linux till: printers as the CUPS server lists
// them, and PDF bytes handed to a named queue under the job name "Document".
//
// Every call to the spooler runs on the service's own threads (never on the
// event loop's thread, never on the shared worker pool that hashes PINs and
// runs statistics) over a connection of its own with a time-out, so that a
// spooler that does not answer frees its thread after `timeout` and holds
// nothing else. A job is sent to the printer's address (`url`, the queue
// name) and followed until the spooler says the printer took it (the job
// is completed); it counts only then. A job still "processing" has not
// reached its printer (CUPS keeps the job of a switched-off network printer
// processing and retries). A job that does not get there within its limit,
// or whose printer the spooler reports unreachable, is withdrawn (cancelled)
// from the spooler before the failure is told, so a job reported lost does
// not come out later; a withdrawal the spooler refuses because the job has
// completed means it printed, and it counts as printed. Failures carry the
// spooler's own error text, in English whatever the till's locale. A job
// whose data had gone to the printer when it was given up (a printer out of
// paper takes the bytes and stops) is not withdrawn, as that would not call
// them back: it fails as one that may still print, and can be looked at
// again (jobFate) or withdrawn later (withdrawJob). Every job carries a
// mark of the till's own (its job-uuid), and a job is looked at again only
// as the one the spooler names by its queue and that mark: a print server
// that lost its jobs gives their numbers again to other jobs.

#include "core/services/printing/print_service.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <memory>

class QThreadPool;

class CupsPrintService final : public PrintService {
public:
    struct Config {
        // "host:port", or a socket path; empty: the system's CUPS server.
        QString server;
        // The longest a spooler call may take before it is given up; also
        // the limit of a job whose options name none.
        std::chrono::milliseconds timeout{30000};
        // Between two looks at a job being followed.
        std::chrono::milliseconds poll{250};
        // The longest the withdrawal of a job given up may take.
        std::chrono::milliseconds withdrawTimeout{5000};
        // Printing threads of the whole till: each follows one job from its
        // making until the printer took it, so they bound the jobs under
        // way at once. A print server answering late holds every job for
        // several of its answers, and a rush sends a ticket for each open
        // order at once, so there are enough for a rush of orders; the
        // threads only sleep on their connections meanwhile. Listing the
        // queues (for the print dialog) has threads of its own, so that jobs
        // held by printers that do not answer never keep the dialog of a
        // failed receipt from opening.
        int threads = 64;
        // Of those, the most one printer's jobs take at once: the others
        // wait in that printer's lane without a thread (and their limit
        // counts from their turn), so a printer that is off, whose every job
        // holds its thread for the whole limit, never takes the threads
        // another printer's tickets need. The whole-till bound grows with
        // the printers jobs went to, to this many for each of them: however
        // many printers are off, each working one still has its own share.
        int threadsPerPrinter = 16;
        // A job asked for whose making the server never answered is looked
        // for this often, by the till's mark, and withdrawn once a stalled
        // server made it after all; it is looked for at most this long.
        std::chrono::milliseconds lateMadeLookEvery{2000};
        std::chrono::milliseconds lateMadeWatch{std::chrono::minutes(15)};
        // A queue seen taking jobs this long ago is not asked again before
        // the next job is made; the look at that job catches a queue that
        // stopped meanwhile and withdraws it.
        std::chrono::milliseconds queueSeenFor{5000};
    };

    CupsPrintService();
    explicit CupsPrintService(Config config);
    ~CupsPrintService() override;

    QCoro::Task<QList<PrinterInfo>> listPrinters() override;
    // True once the printer has taken the job; throws with the spooler's
    // error text otherwise (also when the queue is stopped), after the job,
    // if one was made, has been withdrawn. A job that cannot be withdrawn
    // is said to be so in the error. A withdrawal is read back: a job the
    // spooler had already sent to its printer (its pages counted, its
    // backend's words) may have printed, and throws PrintMayStillPrint.
    QCoro::Task<bool> directPrint(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options) override;

    // A job given up as one that may still print ("<queue>/<id> <mark>"):
    // Printed once it completed, WillNotPrint once it was cancelled or
    // aborted, Unknown when the spooler does not know it (no job of that
    // number, or one of another queue or without the mark), Pending while
    // it may still print or the spooler does not answer.
    QCoro::Task<JobFate> jobFate(QString job) override;
    QCoro::Task<JobFate> withdrawJob(QString job) override;
    int documentsAtOncePerPrinter() const override;
    // By the server's list of every job of the queue (ended ones too).
    QCoro::Task<MarkedJob> findMarkedJob(QString queue, QString mark) override;
    QCoro::Task<> withdrawLateMade() override;

    // The CUPS "media" value of a page: "Custom.<w>x<h>mm", rounded up to
    // the tenth of a millimetre so that nothing is cut.
    static QString mediaOf(QSizeF pageSizePt);

    // The queues of this service seen taking jobs a moment ago.
    class QueuesSeenFit;
    // Jobs whose making was never answered, withdrawn once made late.
    class LateMadeJobs;

private:
    Config _config;
    std::unique_ptr<QThreadPool> _pool;
    std::unique_ptr<QThreadPool> _listPool;
    // The queues jobs were sent to; each has its share of the printing
    // threads (threadsPerPrinter).
    QSet<QString> _queuesServed;
    std::shared_ptr<QueuesSeenFit> _seenFit;
    std::shared_ptr<LateMadeJobs> _lateMade;
};
