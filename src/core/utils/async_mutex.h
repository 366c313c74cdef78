#pragma once
// A lock for coroutines on the one event loop: steps that await in between
// (read a counter, write it back) run one caller at a time, in arrival order.
//
//     auto lock = co_await _mutex.lock();
//     ... awaits ...
//     // released when `lock` goes out of scope
//
// The mutex may be destroyed while it is held or awaited: a held Lock then
// releases nothing, and every coroutine still waiting for it (or handed it
// but not yet resumed) resumes with AsyncMutexDestroyed.

#include <coroutine>
#include <deque>
#include <memory>
#include <stdexcept>

class AsyncMutexDestroyed : public std::runtime_error {
public:
    AsyncMutexDestroyed() : std::runtime_error("the lock was destroyed while awaited") {}
};

class AsyncMutex {
    struct Waiter {
        std::coroutine_handle<> handle;
    };
    struct State {
        bool locked = false;
        bool destroyed = false;
        std::deque<std::shared_ptr<Waiter>> waiting;
    };

public:
    AsyncMutex() = default;
    ~AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    class Lock {
    public:
        Lock(Lock&& o) noexcept = default;
        Lock& operator=(Lock&&) = delete;
        Lock(const Lock&) = delete;
        ~Lock()
        {
            if (_state)
                unlock(*_state);
        }

    private:
        friend class AsyncMutex;
        explicit Lock(std::shared_ptr<State> state) : _state(std::move(state)) {}
        std::shared_ptr<State> _state;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() noexcept
        {
            if (state->locked || state->destroyed)
                return state->destroyed;
            state->locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h)
        {
            auto waiter = std::make_shared<Waiter>();
            waiter->handle = h;
            state->waiting.push_back(std::move(waiter));
        }
        Lock await_resume()
        {
            if (state->destroyed)
                throw AsyncMutexDestroyed();
            return Lock(state);
        }
    };

    Awaiter lock() { return Awaiter{_state}; }
    bool isLocked() const { return _state->locked; }

private:
    // Hands the lock to the next waiter (resumed from the event loop, not
    // from inside the releasing coroutine), or frees it.
    static void unlock(State& state);
    static void resumeLater(std::shared_ptr<Waiter> waiter);

    std::shared_ptr<State> _state = std::make_shared<State>();
};
