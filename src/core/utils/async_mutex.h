#pragma once
// A lock for coroutines on the one event loop: steps that await in between
// (read a counter, write it back) run one caller at a time, in arrival order.
//
//     auto lock = co_await _mutex.lock();
//     ... awaits ...
//     // released when `lock` goes out of scope

#include <coroutine>
#include <deque>

class AsyncMutex {
public:
    class Lock {
    public:
        explicit Lock(AsyncMutex* m) : _m(m) {}
        Lock(Lock&& o) noexcept : _m(o._m) { o._m = nullptr; }
        Lock& operator=(Lock&&) = delete;
        Lock(const Lock&) = delete;
        ~Lock()
        {
            if (_m)
                _m->unlock();
        }

    private:
        AsyncMutex* _m;
    };

    struct Awaiter {
        AsyncMutex* m;
        bool await_ready() noexcept
        {
            if (m->_locked)
                return false;
            m->_locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { m->_waiting.push_back(h); }
        Lock await_resume() noexcept { return Lock(m); }
    };

    Awaiter lock() { return Awaiter{this}; }
    bool isLocked() const { return _locked; }

private:
    // Hands the lock to the next waiter (resumed from the event loop, not
    // from inside the releasing coroutine), or frees it.
    void unlock();

    bool _locked = false;
    std::deque<std::coroutine_handle<>> _waiting;
};
