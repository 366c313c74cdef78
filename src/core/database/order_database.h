#pragma once
// The order store.

#include <QString>

#include <stdexcept>

// A stored order changed after the caller read it: the `updatedDate` the
// caller started from differs from the stored one.
class OrderVersionConflict : public std::runtime_error {
public:
    OrderVersionConflict(const QString& expectedUpdatedDate, const QString& storedUpdatedDate);

    const QString& expectedUpdatedDate() const { return _expected; }
    const QString& storedUpdatedDate() const { return _stored; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    QString _expected;
    QString _stored;
};

class OrderDatabase {
public:
    // A new time-based (version 1) UUID: 36 lower-case characters with hyphens.
    static QString generateID();
};
