/*
 * Runs coroutines on a live event loop and checks where their results and errors end up: an
 * escaped error is reported under its label, a worker's exception reaches the awaiting coroutine,
 * and destroying a mutex fails its waiter. Each test starts work through Async::unawaited, then
 * spins the loop until captured locals show the outcome. The coroutines write to those locals by
 * reference, so they must finish before the test returns.
 */
#include "core/utils/async.h"
#include "core/utils/async_mutex.h"

#include "support/crash_capture.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace {

QCoro::Task<> failLater()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
    throw std::runtime_error("printer offline");
}

QCoro::Task<int> answerLater(int* done)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
    *done = 42;
    co_return 42;
}

QVariantMap doubleIt(const QVariantMap& in)
{
    if (!in.contains(QStringLiteral("n")))
        throw std::runtime_error("no input");
    return {{QStringLiteral("n"), in.value(QStringLiteral("n")).toInt() * 2}};
}

} // namespace

TEST(Async, UnawaitedTaskReportsItsEscapedError)
{
    CrashCapture sink;
    Async::unawaited(failLater(), QStringLiteral("print"));
    int done = 0;
    Async::unawaited(answerLater(&done), QStringLiteral("answer"));
    QTRY_COMPARE(sink.lines.size(), 1);
    QTRY_COMPARE(done, 42);
    EXPECT_EQ(sink.lines.first(), QStringLiteral("print: printer offline"));
}

TEST(Async, WorkerRunsOffTheLoopAndRethrows)
{
    std::optional<QVariantMap> result;
    QString failure;
    QVariantMap input;
    input.insert(QStringLiteral("n"), 21);
    // A lambda coroutine reads its captures through the closure object, so the closure needs a
    // name that outlives the suspended coroutine; a temporary would leave it dangling.
    auto run = [&]() -> QCoro::Task<> {
        result = co_await Async::runWorker(doubleIt, input);
        try {
            co_await Async::runWorker(doubleIt, QVariantMap());
        } catch (...) {
            failure = Async::describeCurrentException();
        }
    };
    Async::unawaited(run(), QStringLiteral("test"));
    // failure is written last, so once it is non-empty the first call has already stored 21 * 2 =
    // 42.
    QTRY_VERIFY(!failure.isEmpty());
    // The worker's own error, not the thread pool's wrapper.
    EXPECT_EQ(failure, QStringLiteral("no input"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value(QStringLiteral("n")).toInt(), 42);
}

TEST(AsyncMutex, DestroyedWhileHeldAndAwaited)
{
    auto mutex = std::make_unique<AsyncMutex>();
    QStringList events;
    bool release = false;
    auto holder = [&]() -> QCoro::Task<> {
        auto lock = co_await mutex->lock();
        events << QStringLiteral("holder has it");
        while (!release)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        events << QStringLiteral("holder lets go");
    };
    auto waiter = [&, m = mutex.get()]() -> QCoro::Task<> {
        try {
            auto lock = co_await m->lock();
            events << QStringLiteral("waiter has it");
        } catch (const AsyncMutexDestroyed&) {
            events << QStringLiteral("waiter failed");
        }
    };
    Async::unawaited(holder(), QStringLiteral("holder"));
    Async::unawaited(waiter(), QStringLiteral("waiter"));
    QTRY_COMPARE(events.size(), 1);
    EXPECT_TRUE(mutex->isLocked());
    // At this point the holder owns the lock and the waiter is queued. Setting release only
    // afterwards makes the holder drop its lock when the mutex is already gone.
    mutex.reset();
    release = true;
    QTRY_COMPARE(events.size(), 3);
    EXPECT_TRUE(events.contains("waiter failed"));
    EXPECT_TRUE(events.contains("holder lets go"));
}
