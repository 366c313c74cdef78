#pragma once
// Kitchen tickets and badges that did not print, kept for the cashier: each
// names its order, its place and its printer, with the spooler's own words
// beside, and stays listed until the cashier has seen it (dismissed it) or
// sent it again. A ticket sent again is printed anew and, when it prints,
// audited as any ticket; when it fails again it is listed again. One that
// may still print (a ticket, a badge or a receipt) is looked at again every
// little while (through the printing service of the context) until the
// spooler says what became of it: printed, it is audited as printed and
// leaves the list; not printed, its row says it will not print. A job the
// spooler does not know (a print server that lost its jobs) is told as
// unknown, never as "will not print", and is not looked at again. A job
// still waiting at the spooler past the follow-up's limit is told for the
// cashier to decide; sent again, the waiting job is withdrawn first, so it
// does not come out besides the new one (one that turns out to have
// printed meanwhile is audited and not printed again).

#include "core/services/printing/print_service.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

#include <qcoro/qcorotask.h>

#include <functional>

struct PrintFailure {
    quint64 id = 0;
    // "kitchen" or "badge".
    QString what;
    // Which document, in the screens' language: "Kitchen ticket of order
    // #12, Hall 1 Table 5, on Kitchen".
    QString subject;
    PrinterInfo printer;
    // The spooler's own words on why it did not print (the printing
    // service's whole text where it gives no words apart); may be empty.
    QString detail;
    QDateTime at;
    // The printer had taken (some of) it when it was given up, or its job
    // could not be withdrawn: it may still come out, and sending it again
    // may give two copies.
    bool mayStillPrint = false;
    // Then the job left with the spooler (the printing service's reference),
    // looked at again until it has printed (then it is audited and leaves
    // the list), will not print, or is not known; may be empty.
    QString job;
    // The spooler no longer knows the job, or it ended after it reached its
    // printer: whether it printed is unknown.
    bool jobUnknown = false;
    // The job still waits at the spooler past the follow-up's limit: the
    // cashier decides (send again withdraws it first, or seen).
    bool jobOverdue = false;
    // Its entry in the print journal, kept while it is listed or followed
    // (0: none): a restart lists it again, never loses it.
    qint64 journal = 0;
};

class PrintFailures : public QObject {
    Q_OBJECT
public:
    // The one list of the process.
    static PrintFailures& instance();

    // Lists a document that did not print; `again` prints it anew, and
    // `printedLater` audits it when its job turns out to have printed.
    quint64 add(PrintFailure failure, std::function<QCoro::Task<>()> again,
                std::function<QCoro::Task<>()> printedLater = {});
    // Oldest first.
    QList<PrintFailure> list() const;
    qsizetype count() const { return _entries.size(); }
    // The failure at `row` (oldest first); none past the end.
    const PrintFailure* at(qsizetype row) const;
    const PrintFailure* find(quint64 id) const;
    // The cashier has seen it: it leaves the list. A job that may still
    // print is followed on all the same: printed, it is audited once, as
    // if it had been left listed.
    void dismiss(quint64 id);
    // Jobs seen by the cashier and followed still.
    qsizetype followedAfterSeen() const;
    // Takes it off the list and prints it anew; completes when that print
    // has ended (a new failure is listed by the print itself).
    QCoro::Task<> sendAgain(quint64 id);
    void clear();
    // Looks at every job that may still print once now; completes when
    // each has been asked about.
    QCoro::Task<> followUp();
    // How often jobs that may still print are looked at (5 s; tests).
    void setFollowUpEvery(std::chrono::milliseconds every);
    std::chrono::milliseconds followUpEvery() const;
    // How long a job may wait at the spooler, from when it was listed,
    // before its row is told for the cashier to decide (2 min; counted on
    // the steady clock of Timers, which tests drive).
    void setFollowUpLimit(std::chrono::milliseconds limit);

Q_SIGNALS:
    // Each change is told by what changed, so that a list of many rows
    // touches only those; `changed` follows every one of them.
    void added(const PrintFailure& failure);
    void removed(quint64 id);
    // What a row says has changed (a job that may still print will not).
    void updated(quint64 id);
    void cleared();
    void changed();

private:
    PrintFailures();
    void followUpLater();

    struct Entry {
        PrintFailure failure;
        std::function<QCoro::Task<>()> again;
        std::function<QCoro::Task<>()> printedLater;
        // When it was listed (Timers::elapsedMs).
        qint64 listedAt = 0;
    };
    Entry* entry(quint64 id);
    Entry* seenEntry(quint64 id);
    // The row is gone for good (seen and not followed, sent again, ended):
    // its journal entry goes with it.
    static void dropJournal(const PrintFailure& failure);
    QList<Entry> _entries;
    // Dismissed, but their jobs may still print: followed, not listed.
    QList<Entry> _seen;
    quint64 _next = 1;
    QTimer* _followUp = nullptr;
    bool _following = false;
    std::chrono::milliseconds _limit{120000};
};
