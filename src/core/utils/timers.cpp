/*
 * Routes one-shot timers and the steady clock through a replaceable source, falling back to QTimer
 * and the process's steady clock, and builds the awaitable wait on top of them.
 */
#include "core/utils/timers.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <coroutine>

namespace {
// Not owned: an installed source must stay alive until setSource replaces it.
TimerSource* g_source = nullptr;
}

void Timers::singleShot(int ms, QObject* context, std::function<void()> fn)
{
    if (g_source) {
        g_source->singleShot(ms, context, std::move(fn));
        return;
    }
    QTimer::singleShot(ms, context, std::move(fn));
}

qint64 TimerSource::elapsedMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 Timers::elapsedMs()
{
    if (g_source)
        return g_source->elapsedMs();
    using namespace std::chrono;
    // The starting point of this clock is arbitrary, so only differences between two readings mean
    // anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Timers::setSource(TimerSource* source)
{
    g_source = source;
}

namespace {

struct WaitAwaiter {
    int ms;
    // Never ready, so even a wait of 0 ms suspends and goes through the timer.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const
    {
        // The application object is the context: once it is destroyed, the callback no longer runs
        // and the waiting coroutine is not resumed.
        Timers::singleShot(ms, QCoreApplication::instance(), [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> Timers::wait(int ms)
{
    WaitAwaiter wait{ms};
    co_await wait;
}
