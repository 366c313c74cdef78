#pragma once
// Asynchronous work on the one event loop.
//
// Everything asynchronous returns QCoro::Task<T>. A task that nobody awaits
// is started through Async::unawaited, which sends an escaped exception to the
// crash sink instead of losing it. Pure calculations run in one-shot
// background workers: a function from a map to a map, run on the thread pool
// and awaited.

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

// Where escaped errors go. The crash log installs itself here at start; until
// then (and in tests that install nothing) errors go to the console.
class CrashSink {
public:
    virtual ~CrashSink() = default;
    virtual void report(const QString& source, const QString& message,
                        const QVariantMap& context = {}) = 0;
};

namespace Async {

void setCrashSink(CrashSink* sink);
CrashSink* crashSink();
// Reports an error to the crash sink (or the console when none is set).
void reportError(const QString& source, const QString& message, const QVariantMap& context = {});
// Text of the exception currently being handled.
QString describeCurrentException();
// Errors that escape an unawaited task and for which `isNoise` holds are
// dropped instead of reported (stray scanner input). None: report all.
void setNoiseFilter(std::function<bool(const std::exception_ptr&)> isNoise);

namespace detail {
QCoro::Task<> guard(QCoro::Task<> task, QString source);
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}
} // namespace detail

// Starts `task` without awaiting it; an exception that escapes it is
// reported under `source`.
inline void unawaited(QCoro::Task<> task, const QString& source)
{
    detail::guard(std::move(task), source);
}
template <typename T>
void unawaited(QCoro::Task<T> task, const QString& source)
{
    detail::guard(detail::discard(std::move(task)), source);
}

namespace detail {
void runElsewhere(std::function<void()> job);
} // namespace detail

// Lets go of `value` on the workers' threads instead of the event loop's.
// The last copy of a long list (a year of a waiter's orders) takes a quarter
// of a second to free; a copy that others still hold is only counted down
// there (the count is safe across threads).
template <typename T>
void releaseOffLoop(T value)
{
    detail::runElsewhere([held = std::move(value)]() mutable { T gone = std::move(held); });
}

using WorkerFn = std::function<QVariantMap(const QVariantMap&)>;
// Runs a pure worker function on the thread pool and awaits its result. An
// exception thrown by the worker is rethrown to the awaiting caller.
QCoro::Task<QVariantMap> runWorker(WorkerFn fn, QVariantMap input);

// How many parts a long read is split into for runParts: one a core, at
// most four.
int partsForCores();

// Runs visit(part, parts) for every part from 0 to parts - 1 on workers at
// once and awaits them all. An error of a part is rethrown (the lowest
// part's first) once every part has ended, so that none still works on what
// the caller lets go.
QCoro::Task<> runParts(int parts, std::function<void(int part, int parts)> visit);

// Runs visit(part) for every part from 0 to parts - 1 at once and returns
// when all have ended: part 0 on the calling thread, each other on a thread
// of its own (a caller that is itself a worker never waits for a free one).
// An error of a part is rethrown (the lowest part's) once all have ended.
void runPartsOnThreads(int parts, const std::function<void(int part)>& visit);

} // namespace Async
