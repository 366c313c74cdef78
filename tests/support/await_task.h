#pragma once
// Runs a task to its end on a nested event loop (tests only; product code
// never spins a nested loop). A task that is still running after
// `limitMs` ends the test program: a hang shows as a failure, not a stall.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace test {

namespace detail {
[[noreturn]] void taskTimedOut(int limitMs);
} // namespace detail

template <typename T>
T awaitTask(QCoro::Task<T> task, int limitMs = 10000)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    [[maybe_unused]] std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};

    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, [&] { detail::taskTimedOut(limitMs); });
        limit.start(limitMs);
        loop.exec();
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace test
