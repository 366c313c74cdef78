#pragma once
// Key of a box: an unsigned 32-bit integer or a text of at most 255 UTF-8
// bytes. Keys sort integers first (ascending), then texts by their UTF-16
// code units ("B" before "a", "10" before "9").

#include "core/utils/disk_full.h"

#include <QHashFunctions>
#include <QString>

#include <compare>
#include <stdexcept>

// Every failure of the box store: parse errors, closed boxes, disk errors.
class BoxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A box or outbox write the disk had no room for: nothing of it is stored.
class BoxDiskFullError : public BoxError, public DiskFullFailure {
public:
    using BoxError::BoxError;
};

class BoxKey {
public:
    BoxKey() = default; // the integer key 0
    // Integer keys; a value outside 0..4,294,967,295 throws BoxError.
    BoxKey(int value);
    BoxKey(qint64 value);
    BoxKey(quint32 value) : _int(value) {}
    // Text keys; a text longer than 255 UTF-8 bytes is refused when written.
    BoxKey(const QString& text) : _isText(true), _text(text) {}
    BoxKey(const char* text) : BoxKey(QString::fromUtf8(text)) {}

    bool isInt() const { return !_isText; }
    bool isText() const { return _isText; }
    quint32 toInt() const { return _int; }
    const QString& text() const { return _text; }
    // Decimal text of an integer key, or the text key itself.
    QString toString() const { return _isText ? _text : QString::number(_int); }

    bool operator==(const BoxKey& o) const
    {
        return _isText == o._isText && (_isText ? _text == o._text : _int == o._int);
    }
    std::strong_ordering operator<=>(const BoxKey& o) const;

private:
    bool _isText = false;
    quint32 _int = 0;
    QString _text;
};

inline size_t qHash(const BoxKey& key, size_t seed = 0)
{
    return key.isText() ? qHash(key.text(), seed) : qHash(key.toInt(), seed);
}
