#pragma once
// The threads Async::runWorker runs its workers on: a pool of their own,
// apart from Qt's global pool (which the raster paint engine uses for large
// fills, waiting for them). They run at a lower rank than the screen's loop.

class QThreadPool;

namespace Async {
QThreadPool& workerPool();
} // namespace Async
