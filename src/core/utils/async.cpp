#include "core/utils/async.h"
#include "core/utils/worker_pool.h"

#include <QDebug>
#include <QThread>
#include <QThreadPool>
#include <QUnhandledException>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

// Coroutines that loop over an awaited call are miscompiled by GCC's partial
// redundancy elimination (see the top-level CMakeLists.txt): a GCC build
// without -fno-tree-pre does not compile.
#if defined(__GNUC__) && !defined(__clang__) && !defined(TILL_GCC_NO_TREE_PRE)
#error "GCC builds of the till need -fno-tree-pre (set by till_common_cfg)"
#endif

namespace {
std::atomic<CrashSink*> g_sink{nullptr};
std::function<bool(const std::exception_ptr&)> g_noise;

// The workers' own threads. Qt's global pool also serves the raster paint
// engine, which splits large fills over it and waits for them: long workers
// holding all of its threads (a till with one or two cores) would hold every
// paint of the screen until they end.
QThreadPool& asyncWorkerPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return p;
    }();
    return *pool;
}
} // namespace

void Async::setNoiseFilter(std::function<bool(const std::exception_ptr&)> isNoise)
{
    g_noise = std::move(isNoise);
}

void Async::setCrashSink(CrashSink* sink)
{
    g_sink.store(sink);
}

CrashSink* Async::crashSink()
{
    return g_sink.load();
}

void Async::reportError(const QString& source, const QString& message, const QVariantMap& context)
{
    if (CrashSink* sink = g_sink.load()) {
        sink->report(source, message, context);
        return;
    }
    qWarning().noquote() << "[ERROR]" << source << message;
}

QString Async::describeCurrentException()
{
    try {
        throw;
    } catch (const QUnhandledException& wrapped) {
        // A QFuture wraps what its worker threw; its own text is only
        // "std::exception".
        if (wrapped.exception()) {
            try {
                std::rethrow_exception(wrapped.exception());
            } catch (...) {
                return describeCurrentException();
            }
        }
        return QString::fromUtf8(wrapped.what());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QCoro::Task<> Async::detail::guard(QCoro::Task<> task, QString source)
{
    try {
        co_await std::move(task);
    } catch (...) {
        if (!g_noise || !g_noise(std::current_exception()))
            reportError(source, describeCurrentException());
    }
}

QThreadPool& Async::workerPool()
{
    return asyncWorkerPool();
}

QFuture<void> Async::startOnWorker(std::function<void()> job)
{
    return QtConcurrent::run(&asyncWorkerPool(), std::move(job));
}

void Async::detail::runElsewhere(std::function<void()> job)
{
    startOnWorker(std::move(job));
}

QCoro::Task<QVariantMap> Async::runWorker(WorkerFn fn, QVariantMap input)
{
    // The worker gets its own copy of the input and touches nothing else.
    QFuture<QVariantMap> future =
        QtConcurrent::run(&asyncWorkerPool(), [fn = std::move(fn), input = std::move(input)]() { return fn(input); });
    try {
        co_return co_await future;
    } catch (const QUnhandledException& wrapped) {
        // The thread pool wraps what the worker threw; the caller (and the
        // crash log) gets the worker's own error.
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
}

int Async::partsForCores()
{
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

QCoro::Task<> Async::runParts(int parts, std::function<void(int part, int parts)> visit)
{
    std::vector<QCoro::Task<QVariantMap>> running;
    running.reserve(size_t(std::max(parts, 0)));
    for (int part = 0; part < parts; ++part) {
        WorkerFn worker = [visit, part, parts](const QVariantMap&) -> QVariantMap {
            visit(part, parts);
            return {};
        };
        QVariantMap noInput;
        running.push_back(runWorker(std::move(worker), std::move(noInput)));
    }
    std::exception_ptr failed;
    for (auto& task : running) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!failed)
                failed = std::current_exception();
        }
    }
    if (failed)
        std::rethrow_exception(failed);
}

void Async::runPartsOnThreads(int parts, const std::function<void(int part)>& visit)
{
    parts = std::max(parts, 1);
    std::vector<std::exception_ptr> failed(static_cast<size_t>(parts));
    const auto runPart = [&](int part) {
        try {
            visit(part);
        } catch (...) {
            failed[size_t(part)] = std::current_exception();
        }
    };
    std::vector<std::thread> others;
    others.reserve(size_t(parts - 1));
    for (int part = 1; part < parts; ++part)
        others.emplace_back(runPart, part);
    runPart(0);
    for (std::thread& other : others)
        other.join();
    for (const std::exception_ptr& error : failed)
        if (error)
            std::rethrow_exception(error);
}
