#pragma once
// A required field of a stored object that has no starting value: it must be
// given before the object is written. Reading it before it was given throws,
// and the serializer refuses an object whose Late field was never set, so the
// put fails and its write transaction is abandoned.
//
//   struct OrderIsar { Late<QString> id; ... };
//   OrderIsar o;
//   o.id = "abc";              // set
//   QString s = o.id;          // read (throws LateInitializationError if unset)
//   o.employee->fullname;      // member access of a Late embedded object

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

class LateInitializationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

template <class T>
class Late {
public:
    using value_type = T;

    Late() = default;
    template <class U>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, Late>)
    Late(U&& value) : _value(T(std::forward<U>(value)))
    {
    }

    template <class U>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, Late>)
    Late& operator=(U&& value)
    {
        _value.emplace(std::forward<U>(value));
        return *this;
    }

    bool isSet() const { return _value.has_value(); }

    const T& get() const
    {
        if (!_value)
            throw LateInitializationError("Field has not been initialized.");
        return *_value;
    }
    T& get()
    {
        if (!_value)
            throw LateInitializationError("Field has not been initialized.");
        return *_value;
    }

    operator const T&() const { return get(); }
    const T& operator*() const { return get(); }
    T& operator*() { return get(); }
    const T* operator->() const { return &get(); }
    T* operator->() { return &get(); }

    friend bool operator==(const Late& a, const Late& b) { return a._value == b._value; }
    friend bool operator==(const Late& a, const T& b) { return a._value && *a._value == b; }

private:
    std::optional<T> _value;
};
