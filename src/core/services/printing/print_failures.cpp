#include "core/services/printing/print_failures.h"

#include "core/utils/async.h"

#include <QDebug>

#include <algorithm>

PrintFailures& PrintFailures::instance()
{
    static PrintFailures failures;
    return failures;
}

PrintFailures::PrintFailures() : _followUp(new QTimer(this))
{
    _followUp->setInterval(std::chrono::milliseconds(5000));
    connect(_followUp, &QTimer::timeout, this, [this] {
        if (!_following)
            Async::unawaited(followUp(), QStringLiteral("printing"));
    });
}

void PrintFailures::setFollowUpEvery(std::chrono::milliseconds every)
{
    _followUp->setInterval(every);
}

quint64 PrintFailures::add(PrintFailure failure, std::function<QCoro::Task<>()> again,
                           std::function<QCoro::Task<>()> printedLater)
{
    failure.id = _next++;
    if (!failure.at.isValid())
        failure.at = QDateTime::currentDateTime();
    const quint64 id = failure.id;
    _entries.append({std::move(failure), std::move(again), std::move(printedLater)});
    Q_EMIT added(_entries.constLast().failure);
    Q_EMIT changed();
    followUpLater();
    return id;
}

void PrintFailures::followUpLater()
{
    const bool waiting = std::any_of(_entries.cbegin(), _entries.cend(),
                                     [](const Entry& e) { return !e.failure.job.isEmpty(); });
    if (waiting && !_followUp->isActive())
        _followUp->start();
    else if (!waiting)
        _followUp->stop();
}

QCoro::Task<> PrintFailures::followUp()
{
    if (_following)
        co_return;
    _following = true;
    QList<std::pair<quint64, QString>> jobs;
    for (const Entry& e : _entries)
        if (!e.failure.job.isEmpty())
            jobs.append({e.failure.id, e.failure.job});
    for (const auto& [id, job] : jobs) {
        const std::shared_ptr<PrintService> service = PrintingContext::current().service;
        if (!service)
            break;
        std::optional<bool> printed;
        try {
            printed = co_await service->jobPrinted(job);
        } catch (...) {
            printed.reset();
        }
        if (!printed)
            continue;
        const qsizetype row = std::find_if(_entries.cbegin(), _entries.cend(),
                                           [id = id](const Entry& e) { return e.failure.id == id; })
                              - _entries.cbegin();
        if (row >= _entries.size())
            continue;
        if (*printed) {
            // It came out after all: audited as printed, and no longer a
            // failure.
            Entry entry = _entries.takeAt(row);
            qInfo().noquote() << "printer[" + entry.failure.what + "]: printed after all:" << entry.failure.subject
                              << "job" << job;
            Q_EMIT removed(id);
            Q_EMIT changed();
            if (entry.printedLater) {
                try {
                    co_await entry.printedLater();
                } catch (...) {
                    qWarning().noquote() << "printer: audit of a late print failed:" << Async::describeCurrentException();
                }
            }
        } else {
            PrintFailure& failure = _entries[row].failure;
            qInfo().noquote() << "printer[" + failure.what + "]: will not print:" << failure.subject << "job" << job;
            failure.mayStillPrint = false;
            failure.job.clear();
            Q_EMIT updated(id);
            Q_EMIT changed();
        }
    }
    _following = false;
    followUpLater();
}

QList<PrintFailure> PrintFailures::list() const
{
    QList<PrintFailure> out;
    out.reserve(_entries.size());
    for (const Entry& e : _entries)
        out.append(e.failure);
    return out;
}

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
    if (_entries.removeIf([id](const Entry& e) { return e.failure.id == id; }) > 0) {
        Q_EMIT removed(id);
        Q_EMIT changed();
        followUpLater();
    }
}

QCoro::Task<> PrintFailures::sendAgain(quint64 id)
{
    std::function<QCoro::Task<>()> again;
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries[i].failure.id == id) {
            qInfo().noquote() << "printer[" + _entries[i].failure.what + "]: sent again:" << _entries[i].failure.subject;
            again = std::move(_entries[i].again);
            _entries.removeAt(i);
            break;
        }
    }
    if (!again)
        co_return;
    Q_EMIT removed(id);
    Q_EMIT changed();
    followUpLater();
    co_await again();
}

void PrintFailures::clear()
{
    _entries.clear();
    Q_EMIT cleared();
    Q_EMIT changed();
    followUpLater();
}
