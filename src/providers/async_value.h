#pragma once
// The value of an asynchronous state cell: loading, data or error.
//
// While a cell reloads (after an invalidation or a change of a cell it
// watches) it stays loading but keeps the value it had, so a screen can keep
// showing it: `when` hands the kept value to its data branch.

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace provider_detail {
// The text of an error: what() of a standard exception, else "unknown error".
QString describeError(const std::exception_ptr& error);
} // namespace provider_detail

template <typename T>
class AsyncValue {
public:
    // Loading, with no value yet.
    AsyncValue() = default;

    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue data(T value)
    {
        AsyncValue v;
        v._loading = false;
        v._value.emplace(std::move(value));
        return v;
    }
    static AsyncValue failure(std::exception_ptr error)
    {
        AsyncValue v;
        v._loading = false;
        v._errorText = provider_detail::describeError(error);
        v._error = std::move(error);
        return v;
    }
    // Loading again, keeping the current value (an error is not kept).
    AsyncValue reloading() const
    {
        AsyncValue v;
        v._value = _value;
        return v;
    }

    // A computation is running (with or without a kept value).
    bool isLoading() const { return _loading; }
    // Loading while showing the value of the previous computation.
    bool isReloading() const { return _loading && _value.has_value(); }
    bool hasValue() const { return _value.has_value(); }
    bool hasError() const { return static_cast<bool>(_error); }

    // The value, or the kept value while reloading.
    const std::optional<T>& value() const { return _value; }
    T valueOr(T fallback) const { return _value ? *_value : std::move(fallback); }
    // The value; rethrows the error, or throws std::logic_error while loading
    // without a value.
    const T& requireValue() const
    {
        if (_value)
            return *_value;
        if (_error)
            std::rethrow_exception(_error);
        throw std::logic_error("AsyncValue: no value while loading");
    }

    std::exception_ptr error() const { return _error; }
    QString errorText() const { return _errorText; }

    // Picks the branch a screen shows: `data(value)` whenever there is a
    // value (also the kept one while reloading), `loading()` while loading
    // without one, `error(errorText)` after a failure.
    template <typename D, typename L, typename E>
    auto when(D&& data, L&& loading, E&& error) const
    {
        if (_value)
            return std::forward<D>(data)(*_value);
        if (_loading)
            return std::forward<L>(loading)();
        return std::forward<E>(error)(_errorText);
    }

private:
    bool _loading = true;
    std::optional<T> _value;
    std::exception_ptr _error;
    QString _errorText;
};
