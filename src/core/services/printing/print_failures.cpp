#include "core/services/printing/print_failures.h"

#include <QDebug>

PrintFailures& PrintFailures::instance()
{
    static PrintFailures failures;
    return failures;
}

quint64 PrintFailures::add(PrintFailure failure, std::function<QCoro::Task<>()> again)
{
    failure.id = _next++;
    if (!failure.at.isValid())
        failure.at = QDateTime::currentDateTime();
    const quint64 id = failure.id;
    _entries.append({std::move(failure), std::move(again)});
    Q_EMIT added(_entries.constLast().failure);
    Q_EMIT changed();
    return id;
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

void PrintFailures::dismiss(quint64 id)
{
    if (_entries.removeIf([id](const Entry& e) { return e.failure.id == id; }) > 0) {
        Q_EMIT removed(id);
        Q_EMIT changed();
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
    co_await again();
}

void PrintFailures::clear()
{
    _entries.clear();
    Q_EMIT cleared();
    Q_EMIT changed();
}
