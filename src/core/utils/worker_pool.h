#pragma once
// The threads Async::runWorker runs its workers on: a pool of their own,
// apart from Qt's global pool (which the raster paint engine uses for large
// fills, waiting for them).

#include <QFuture>

#include <functional>

class QThreadPool;

namespace Async {
QThreadPool& workerPool();
// Runs `job` on one of those threads; the future finishes when it has run.
// The job catches its own errors.
QFuture<void> startOnWorker(std::function<void()> job);
} // namespace Async
