#pragma once
// A failure whose cause is a disk without room for the write. The stores
// throw their own error types (the object database's, the boxes', the
// outbox's); each of those that a full disk causes also carries this mark,
// so that every door answers a full disk the same way, whichever store met
// it first.

#include <exception>

class DiskFullFailure {
public:
    virtual ~DiskFullFailure() = default;
};

// Whether `error` carries the mark.
inline bool isDiskFull(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const DiskFullFailure&) {
        return true;
    } catch (...) {
        return false;
    }
}
