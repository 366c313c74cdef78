#pragma once
// An optional value kept on the heap, so that a stored object type can hold
// an object of its own type (a place's father). Copies are deep.

#include <memory>
#include <optional>

template <typename T>
class Nested {
public:
    Nested() = default;
    Nested(std::nullopt_t) {}
    Nested(const T& v) : _p(std::make_unique<T>(v)) {}
    Nested(T&& v) : _p(std::make_unique<T>(std::move(v))) {}
    Nested(const Nested& o) : _p(o._p ? std::make_unique<T>(*o._p) : nullptr) {}
    Nested(Nested&&) noexcept = default;
    Nested& operator=(const Nested& o)
    {
        if (this != &o)
            _p = o._p ? std::make_unique<T>(*o._p) : nullptr;
        return *this;
    }
    Nested& operator=(Nested&&) noexcept = default;
    Nested& operator=(std::nullopt_t)
    {
        _p.reset();
        return *this;
    }

    bool has_value() const { return bool(_p); }
    explicit operator bool() const { return bool(_p); }
    T& operator*() { return *_p; }
    const T& operator*() const { return *_p; }
    T* operator->() { return _p.get(); }
    const T* operator->() const { return _p.get(); }
    void reset() { _p.reset(); }

private:
    std::unique_ptr<T> _p;
};
