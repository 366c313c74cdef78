/*
 * Keeps two lists in memory, the rows shown to the cashier and the entries dismissed while their
 * jobs were still open, and serves both with one timer. Adding, dismissing, sending again and
 * clearing change the lists and then let followUpLater start or stop that timer, whose ticks run
 * followUp. followUp and sendAgain suspend while the spooler is asked, so the lists can change
 * meanwhile: the first looks its entry up again by id after each answer, the second takes its row
 * out beforehand. Signals go out once the lists are in their new state.
 */
#include "core/services/printing/print_failures.h"

#include "core/services/printing/print_journal.h"
#include "core/utils/async.h"
#include "core/utils/timers.h"

#include <QDebug>

#include <algorithm>

void PrintFailures::dropJournal(const PrintFailure& failure)
{
    // 0 means the failure has no journal entry, so there is nothing to drop.
    if (failure.journal == 0)
        return;
    const std::shared_ptr<PrintJournal> journal = PrintingContext::current().journal;
    if (!journal || !journal->available())
        return;
    try {
        journal->drop(failure.journal);
    } catch (...) {
        // Logged and not rethrown: a failed write must not break off a follow-up round or a new
        // print. The journal entry then stays behind.
        qWarning().noquote() << "printer: the print journal could not be written:" << Async::describeCurrentException();
    }
}

PrintFailures& PrintFailures::instance()
{
    static PrintFailures failures;
    return failures;
}

PrintFailures::PrintFailures() : _followUp(new QTimer(this))
{
    // Only the pace is set here; followUpLater starts the timer once there is a job to ask about.
    _followUp->setInterval(std::chrono::milliseconds(5000));
    // A round may outlast the interval when the spooler is slow, so a tick that falls into a
    // running round is skipped.
    connect(_followUp, &QTimer::timeout, this, [this] {
        if (!_following)
            Async::unawaited(followUp(), QStringLiteral("printing"));
    });
}

void PrintFailures::setFollowUpEvery(std::chrono::milliseconds every)
{
    _followUp->setInterval(every);
}

// The follower of a job under an open print dialog sleeps for this interval too, so changing it
// changes both.
std::chrono::milliseconds PrintFailures::followUpEvery() const
{
    return _followUp->intervalAsDuration();
}

void PrintFailures::setFollowUpLimit(std::chrono::milliseconds limit)
{
    _limit = limit;
}

quint64 PrintFailures::add(PrintFailure failure, std::function<QCoro::Task<>()> again,
                           std::function<QCoro::Task<>()> printedLater)
{
    // Any id the caller set is overwritten. Ids count up from 1 and are not given again after a
    // row goes, so one kept across an await can't come to mean another row.
    failure.id = _next++;
    if (!failure.at.isValid())
        failure.at = QDateTime::currentDateTime();
    // Copied out now, because the failure is moved into the list on the next line.
    const quint64 id = failure.id;
    _entries.append({std::move(failure), std::move(again), std::move(printedLater), Timers::elapsedMs()});
    // The signal carries a reference into the list, which a slot must not keep: the next change of
    // the list may move or remove the row.
    Q_EMIT added(_entries.constLast().failure);
    Q_EMIT changed();
    followUpLater();
    return id;
}

void PrintFailures::followUpLater()
{
    // Entries in _seen need no look at their job: dismiss puts them there only when they have one.
    const bool waiting = std::any_of(_entries.cbegin(), _entries.cend(),
                                     [](const Entry& e) { return !e.failure.job.isEmpty(); })
                         || !_seen.isEmpty();
    // Starting a running timer would begin its interval anew: with 5 s between ticks and a failure
    // added every 3 s, no tick would ever come.
    if (waiting && !_followUp->isActive())
        _followUp->start();
    else if (!waiting)
        _followUp->stop();
}

QCoro::Task<> PrintFailures::followUp()
{
    // A call made during a running round returns at once and does not wait for that round.
    if (_following)
        co_return;
    _following = true;
    // Ids and jobs are copied first, as the loop awaits and both lists may grow or shrink
    // meanwhile; iterators into them would not survive that.
    QList<std::pair<quint64, QString>> jobs;
    for (const Entry& e : _entries)
        if (!e.failure.job.isEmpty())
            jobs.append({e.failure.id, e.failure.job});
    for (const Entry& e : _seen)
        if (!e.failure.job.isEmpty())
            jobs.append({e.failure.id, e.failure.job});
    for (const auto& [id, job] : jobs) {
        // Leaves only the loop, so that _following is still reset below.
        if (!PrintingContext::current().service)
            break;
        JobFate fate = JobFate::Pending;
        try {
            fate = co_await Printing::jobFate(job);
        } catch (...) {
            // A question that failed tells nothing about the job: as Pending, it is asked again
            // next round.
            fate = JobFate::Pending;
        }
        // Looked up by id only now, after the await; an entry dismissed while the spooler was
        // asked is found here and no longer among the rows.
        if (Entry* seen = seenEntry(id); seen && seen->failure.job == job) {
            // Seen by the cashier and no longer listed, but followed to its
            // end: printed, it is audited as if it had been left alone.
            if (fate == JobFate::Pending)
                continue;
            const qsizetype at = seen - _seen.data();
            // Taken out before the audit is awaited, so the entry can't be met a second time while
            // that runs.
            Entry taken = _seen.takeAt(at);
            if (fate != JobFate::Printed) {
                qInfo().noquote() << "printer[" + taken.failure.what + "]: a seen document ended without being known"
                                     " to print:" << taken.failure.subject << "job" << job;
                dropJournal(taken.failure);
                continue;
            }
            qInfo().noquote() << "printer[" + taken.failure.what + "]: printed after all:" << taken.failure.subject
                              << "job" << job;
            if (taken.printedLater) {
                try {
                    co_await taken.printedLater();
                } catch (...) {
                    qWarning().noquote() << "printer: audit of a late print failed:" << Async::describeCurrentException();
                }
            }
            dropJournal(taken.failure);
            continue;
        }
        // The row may have gone (seen, sent again) while the spooler was asked.
        Entry* found = entry(id);
        // The job must still be the one asked about, else the answer would be applied to a row
        // that has moved on.
        if (!found || found->failure.job != job)
            continue;
        PrintFailure& failure = found->failure;
        switch (fate) {
        case JobFate::Pending:
            // With the limit at 120000 ms, a row listed at 10000 is told from 130000 on. The flag
            // makes this happen once; the job is kept, so it is still asked about afterwards.
            if (!failure.jobOverdue && Timers::elapsedMs() - found->listedAt >= _limit.count()) {
                // Still waiting at the spooler: the cashier decides.
                qInfo().noquote() << "printer[" + failure.what + "]: still waiting at the print server, the cashier decides:"
                                  << failure.subject << "job" << job;
                failure.jobOverdue = true;
                Q_EMIT updated(id);
                Q_EMIT changed();
            }
            break;
        case JobFate::Printed: {
            // It came out after all: audited as printed, and no longer a
            // failure.
            const qsizetype row = found - _entries.data();
            // The row leaves before the signals and the audit, so slots see the list without it
            // and sendAgain can no longer find it.
            Entry taken = _entries.takeAt(row);
            qInfo().noquote() << "printer[" + taken.failure.what + "]: printed after all:" << taken.failure.subject
                              << "job" << job;
            Q_EMIT removed(id);
            Q_EMIT changed();
            if (taken.printedLater) {
                try {
                    co_await taken.printedLater();
                } catch (...) {
                    qWarning().noquote() << "printer: audit of a late print failed:" << Async::describeCurrentException();
                }
            }
            dropJournal(taken.failure);
            break;
        }
        case JobFate::WillNotPrint:
            qInfo().noquote() << "printer[" + failure.what + "]: will not print:" << failure.subject << "job" << job;
            // A print the till's limit cut off: the service's own reason now.
            if (const QString words = Printing::settledWords(job); !words.isEmpty())
                failure.detail = words;
            failure.mayStillPrint = false;
            failure.jobOverdue = false;
            // An empty job ends the following: neither followUp nor followUpLater counts the row
            // any more, though it stays listed.
            failure.job.clear();
            Q_EMIT updated(id);
            Q_EMIT changed();
            break;
        case JobFate::Unknown:
            // The print server does not know the job (it lost its jobs, or
            // gave its number to another), or it ended after it reached its
            // printer: whether it printed is unknown, and it may have come
            // out.
            qInfo().noquote() << "printer[" + failure.what + "]: the print server does not know the job or it ended"
                                 " after it reached the printer; whether it printed is unknown:"
                              << failure.subject << "job" << job;
            failure.jobUnknown = true;
            failure.jobOverdue = false;
            // Ends the following as well, but mayStillPrint is left as it was, since the document
            // may have come out.
            failure.job.clear();
            Q_EMIT updated(id);
            Q_EMIT changed();
            break;
        }
    }
    _following = false;
    // Jobs may have ended in this round; when none is left to ask about, the timer stops.
    followUpLater();
}

// The pointer leads into _seen and holds only until that list changes; don't keep it across an
// await.
PrintFailures::Entry* PrintFailures::seenEntry(quint64 id)
{
    for (Entry& e : _seen)
        if (e.failure.id == id)
            return &e;
    return nullptr;
}

qsizetype PrintFailures::followedAfterSeen() const
{
    return _seen.size();
}

PrintFailures::Entry* PrintFailures::entry(quint64 id)
{
    for (Entry& e : _entries)
        if (e.failure.id == id)
            return &e;
    return nullptr;
}

QList<PrintFailure> PrintFailures::list() const
{
    QList<PrintFailure> out;
    out.reserve(_entries.size());
    for (const Entry& e : _entries)
        out.append(e.failure);
    return out;
}

// Gives null for a negative row too. The pointer is good only until the list next changes.
const PrintFailure* PrintFailures::at(qsizetype row) const
{
    return row >= 0 && row < _entries.size() ? &_entries[row].failure : nullptr;
}

const PrintFailure* PrintFailures::find(quint64 id) const
{
    for (const Entry& e : _entries)
        if (e.failure.id == id)
            return &e.failure;
    return nullptr;
}

void PrintFailures::dismiss(quint64 id)
{
    Entry* found = entry(id);
    if (!found)
        return;
    const qsizetype row = found - _entries.data();
    // The whole entry is taken, not just its failure, because printedLater must go with it to
    // audit a late print.
    Entry taken = _entries.takeAt(row);
    // A job that may still print leaves the list but is followed to its end.
    if (!taken.failure.job.isEmpty())
        _seen.append(std::move(taken));
    else
        dropJournal(taken.failure);
    Q_EMIT removed(id);
    Q_EMIT changed();
    followUpLater();
}

QCoro::Task<> PrintFailures::sendAgain(quint64 id)
{
    // All that is needed later is held in locals, since the row is gone before the first await.
    std::function<QCoro::Task<>()> again;
    std::function<QCoro::Task<>()> printedLater;
    QString job;
    QString what;
    QString subject;
    PrintFailure sent;
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries[i].failure.id == id) {
            what = _entries[i].failure.what;
            subject = _entries[i].failure.subject;
            qInfo().noquote() << "printer[" + what + "]: sent again:" << subject;
            again = std::move(_entries[i].again);
            printedLater = std::move(_entries[i].printedLater);
            job = _entries[i].failure.job;
            sent = _entries[i].failure;
            // Removed before anything is awaited: a second call for the same id finds no row and
            // prints nothing.
            _entries.removeAt(i);
            break;
        }
    }
    // An id that is not listed leaves `again` empty.
    if (!again)
        co_return;
    Q_EMIT removed(id);
    Q_EMIT changed();
    followUpLater();
    if (!job.isEmpty()) {
        // The job left waiting is withdrawn first, so that it does not come
        // out besides the new one.
        JobFate fate = JobFate::Pending;
        // Without a service the fate stays Pending, and the document is still printed anew.
        if (PrintingContext::current().service) {
            try {
                fate = co_await Printing::withdrawJob(job);
            } catch (...) {
                fate = JobFate::Pending;
            }
        }
        // Only this answer stops the new print; after any other the document is sent again, even
        // if two copies may then come out.
        if (fate == JobFate::Printed) {
            qInfo().noquote() << "printer[" + what + "]: printed after all, not sent again:" << subject << "job" << job;
            if (printedLater) {
                try {
                    co_await printedLater();
                } catch (...) {
                    qWarning().noquote() << "printer: audit of a late print failed:" << Async::describeCurrentException();
                }
            }
            dropJournal(sent);
            co_return;
        }
        if (fate == JobFate::Pending)
            qWarning().noquote() << "printer[" + what + "]: the job left waiting could not be withdrawn:" << subject
                                 << "job" << job;
    }
    // The new print is written down anew: this one is settled.
    dropJournal(sent);
    // Not caught here: an error from the new print reaches whoever awaits sendAgain.
    co_await again();
}

void PrintFailures::clear()
{
    // A round under way finds its ids in neither list afterwards and passes over them.
    _entries.clear();
    _seen.clear();
    Q_EMIT cleared();
    Q_EMIT changed();
    followUpLater();
}
