/*
 * Passes a coroutine lock from holder to waiter in arrival order, resuming each waiter through a
 * zero timer.
 */
#include "core/utils/async_mutex.h"

#include <QTimer>

#include <utility>

AsyncMutex::~AsyncMutex()
{
    // Set before any waiter resumes: await_resume then throws, and a Lock still held, sharing this
    // state, releases nothing.
    _state->destroyed = true;
    auto waiting = std::move(_state->waiting);
    _state->waiting.clear();
    for (auto& waiter : waiting)
        resumeLater(std::move(waiter));
}

void AsyncMutex::resumeLater(std::shared_ptr<Waiter> waiter)
{
    QTimer::singleShot(0, [waiter = std::move(waiter)] {
        if (auto handle = std::exchange(waiter->handle, {}))
            handle.resume();
    });
}

void AsyncMutex::unlock(State& state)
{
    if (state.destroyed)
        return;
    if (state.waiting.empty()) {
        state.locked = false;
        return;
    }
    auto next = std::move(state.waiting.front());
    state.waiting.pop_front();
    // The lock stays taken: it passes straight to `next`.
    resumeLater(std::move(next));
}
