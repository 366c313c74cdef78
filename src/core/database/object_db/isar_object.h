#pragma once
// The byte form of one stored object, and the writer and reader of it.
//
// Layout (all numbers little-endian, all offsets from the object's first byte):
//   bytes 0-1      static size S (16 bit), these two bytes included
//   bytes 2..S-1   static part: one fixed-width slot per property, at the
//                  offset the database gives for the property; uncovered
//                  bytes are 0
//   bytes S..      dynamic part: string, embedded-object and list records,
//                  appended in ascending property id
// Slots: bool 1 byte (0 none, 1 false, 2 true); 64-bit integer and date-time
// 8 bytes (none = the smallest 64-bit integer; a date-time is microseconds
// since the epoch, UTC); double 8 bytes (none = NaN 00 00 00 00 00 00 F8 FF);
// string, embedded object and both list kinds 3 bytes: the 24-bit offset of
// their record, 0 for none.
// Records: string = 24-bit length + UTF-8 bytes; embedded object = 24-bit
// length + the object laid out by these same rules from its own first byte;
// list = 24-bit count N + N 24-bit entries (element length + 1, 0 for an
// element without value) + the elements one after the other.
// A slot whose offset lies at or beyond the object's own S is "not stored":
// the object was written when its type had a smaller static part.

#include "core/utils/utf8.h"
#include "core/utils/date_time.h"
#include "core/utils/disk_full.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtEndian>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

class IsarSchemaBase;
template <class T>
class IsarSchema;

// Any failure of the object database: a refused put, a corrupt stored object,
// an unknown property, a write outside a write transaction.
class IsarError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit IsarError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A write the disk had no room for (SQLite's SQLITE_FULL): nothing of the
// transaction is stored.
class IsarDiskFullError : public IsarError, public DiskFullFailure {
public:
    using IsarError::IsarError;
};

// A put that a unique index refused.
class IsarUniqueViolationError : public IsarError {
public:
    using IsarError::IsarError;
};

// The key value that asks the database for a new key when the object is put.
// It is also the "no value" form of 64-bit integers and date-times.
inline constexpr qint64 isarAutoIncrement = std::numeric_limits<qint64>::min();
inline constexpr qint64 isarNullLong = std::numeric_limits<qint64>::min();

// Largest offset, length or count that fits in 24 bits, plus one.
inline constexpr qint64 isarMaxObjectSize = qint64(1) << 24;

// Embedded objects nest no deeper than this: deeper bytes are refused as
// corrupt when read, and deeper objects refused when written, before they
// can exhaust the stack.
inline constexpr int isarMaxDepth = 256;

enum class IsarType : quint8 {
    Bool,
    Long,
    Double,
    DateTime,
    String,
    Object,
    StringList,
    ObjectList,
};

// Width of the property's slot in the static part.
int isarSlotSize(IsarType type);
const char* isarTypeName(IsarType type);
bool isarIsDynamic(IsarType type);

// One offset per property id, in id order, followed by the static size S.
using IsarOffsets = std::vector<int>;

// The offsets lists of every collection and embedded type of one open
// database, by type.
class IsarOffsetTable {
public:
    const IsarOffsets& of(const IsarSchemaBase& schema) const;
    bool contains(const IsarSchemaBase& schema) const { return _offsets.contains(&schema); }
    void set(const IsarSchemaBase& schema, IsarOffsets offsets) { _offsets.insert(&schema, std::move(offsets)); }

private:
    QHash<const IsarSchemaBase*, IsarOffsets> _offsets;
};

// Strings: 16-bit code units written as UTF-8. A surrogate pair becomes one
// four-byte sequence; an unpaired surrogate is written as U+FFFD so that the
// stored bytes are always valid UTF-8. Reading decodes strict UTF-8 and
// throws IsarError on anything else.
namespace isarUtf8 {
// Texts are written with Utf8::encode (core/utils/utf8.h).
QString decode(const quint8* data, qint64 size);
} // namespace isarUtf8

class IsarObjectWriter {
public:
    // Starts an object at `data` (room for `capacity` bytes) of a type whose
    // static size is `staticSize`: writes S, clears the static part and puts
    // the end of data at S. `depth` is the nesting level of an embedded
    // object (0 for the stored object itself).
    IsarObjectWriter(quint8* data, qint64 capacity, int staticSize, int depth = 0);

    // The object's length: the end of data after the last write.
    qint64 usedSize() const { return _end; }
    int staticSize() const { return _staticSize; }

    void writeBool(int offset, std::optional<bool> value);
    void writeLong(int offset, std::optional<qint64> value);
    void writeDouble(int offset, std::optional<double> value);
    void writeDateTime(int offset, const std::optional<DateTime>& value);
    // nullptr writes "no value".
    void writeString(int offset, const QString* value);
    void writeStringList(int offset, const QStringList* value);
    template <class E>
    void writeObject(int offset, const E* value, const IsarOffsetTable& offsets);
    template <class E>
    void writeObjectList(int offset, const QList<E>* value, const IsarOffsetTable& offsets);

private:
    void put24(qint64 position, qint64 value);
    void ensureRoom(qint64 end) const;
    void checkSlot(int offset, int width) const;

    quint8* _data;
    qint64 _capacity;
    int _staticSize;
    qint64 _end;
    int _depth;
};

class IsarObjectReader {
public:
    // Throws IsarError when the bytes cannot hold an object.
    IsarObjectReader(const quint8* data, qint64 size);

    const quint8* data() const { return _data; }
    qint64 size() const { return _size; }
    int staticSize() const { return _staticSize; }

    // False when the slot lies at or beyond this object's S.
    bool isStored(int offset, int width) const { return offset >= 2 && offset + width <= _staticSize; }

    // Required reads give the reading defaults for a slot that is not
    // stored (false, the smallest integer, NaN, empty string, a new object, a
    // new empty list); the *OrNull reads give no value.
    bool readBool(int offset) const;
    std::optional<bool> readBoolOrNull(int offset) const;
    qint64 readLong(int offset) const;
    std::optional<qint64> readLongOrNull(int offset) const;
    double readDouble(int offset) const;
    std::optional<double> readDoubleOrNull(int offset) const;
    DateTime readDateTime(int offset) const; // not stored: the epoch
    std::optional<DateTime> readDateTimeOrNull(int offset) const;
    QString readString(int offset) const;
    std::optional<QString> readStringOrNull(int offset) const;
    QStringList readStringList(int offset) const;
    std::optional<QStringList> readStringListOrNull(int offset) const;
    template <class E>
    E readObject(int offset, const IsarOffsetTable& offsets) const;
    template <class E>
    std::optional<E> readObjectOrNull(int offset, const IsarOffsetTable& offsets) const;
    template <class E>
    QList<E> readObjectList(int offset, const IsarOffsetTable& offsets) const;
    template <class E>
    std::optional<QList<E>> readObjectListOrNull(int offset, const IsarOffsetTable& offsets) const;

    // Raw access, used by the query engine.
    struct Span {
        const quint8* data;
        qint64 size;
    };
    // Offset of the record a dynamic slot points at; 0 when none or not stored.
    qint64 recordOffset(int offset) const;
    std::optional<Span> stringBytes(int offset) const;
    std::optional<IsarObjectReader> objectAt(int offset) const;
    // A reader of an embedded object held in this one (a list element);
    // throws IsarError beyond isarMaxDepth levels.
    IsarObjectReader nested(const Span& bytes) const;
    // Calls visit(index, element) for every list element; element is empty
    // for an element without value. visit returns false to stop. Returns
    // false when the list has no value.
    template <class F>
    bool forEachListElement(int offset, F&& visit) const;
    qint64 rawLong(int offset) const;
    double rawDouble(int offset) const;
    quint8 rawByte(int offset) const { return _data[offset]; }

private:
    qint64 get24(qint64 position) const;
    void need(qint64 end) const;
    // The throws of damaged bytes, kept out of line and off the hot paths.
    [[noreturn, gnu::cold]] static void corrupt(const char* what);
    [[noreturn, gnu::cold]] static void nestedTooDeep();

    const quint8* _data;
    qint64 _size;
    int _staticSize;
    int _depth = 0;
};

// ---------------------------------------------------------------------------
// The reads below are defined here so that they inline into the loops that
// read every stored object of a period (sums, scans, queries).

namespace isarBytes {
// A little-endian 24-bit number.
inline qint64 le24(const quint8* p)
{
    return qint64(p[0]) | (qint64(p[1]) << 8) | (qint64(p[2]) << 16);
}

// A little-endian 64-bit number: one unaligned load.
inline quint64 le64(const quint8* p)
{
    return qFromLittleEndian<quint64>(p);
}

inline constexpr quint64 nullDoubleBits = 0xFFF8000000000000ull; // bytes 00 00 00 00 00 00 F8 FF
} // namespace isarBytes

inline IsarObjectReader::IsarObjectReader(const quint8* data, qint64 size) : _data(data), _size(size), _staticSize(0)
{
    if (size < 2) [[unlikely]]
        corrupt("Corrupt stored object: too short");
    _staticSize = int(data[0]) | (int(data[1]) << 8);
    if (_staticSize < 2 || _staticSize > size) [[unlikely]]
        corrupt("Corrupt stored object: bad static size");
}

inline qint64 IsarObjectReader::get24(qint64 position) const
{
    need(position + 3);
    return isarBytes::le24(_data + position);
}

inline void IsarObjectReader::need(qint64 end) const
{
    if (end > _size) [[unlikely]]
        corrupt("Corrupt stored object: a record lies beyond its end");
}

inline qint64 IsarObjectReader::recordOffset(int offset) const
{
    if (!isStored(offset, 3))
        return 0;
    return get24(offset);
}

inline qint64 IsarObjectReader::rawLong(int offset) const
{
    return qint64(isarBytes::le64(_data + offset));
}

inline double IsarObjectReader::rawDouble(int offset) const
{
    return std::bit_cast<double>(isarBytes::le64(_data + offset));
}

inline bool IsarObjectReader::readBool(int offset) const
{
    return isStored(offset, 1) && _data[offset] == 2;
}

inline std::optional<bool> IsarObjectReader::readBoolOrNull(int offset) const
{
    if (!isStored(offset, 1))
        return std::nullopt;
    switch (_data[offset]) {
    case 1:
        return false;
    case 2:
        return true;
    default:
        return std::nullopt;
    }
}

inline qint64 IsarObjectReader::readLong(int offset) const
{
    return isStored(offset, 8) ? rawLong(offset) : isarNullLong;
}

inline std::optional<qint64> IsarObjectReader::readLongOrNull(int offset) const
{
    const qint64 v = readLong(offset);
    if (v == isarNullLong)
        return std::nullopt;
    return v;
}

inline double IsarObjectReader::readDouble(int offset) const
{
    return isStored(offset, 8) ? rawDouble(offset) : std::bit_cast<double>(isarBytes::nullDoubleBits);
}

inline std::optional<double> IsarObjectReader::readDoubleOrNull(int offset) const
{
    if (!isStored(offset, 8))
        return std::nullopt;
    const double v = rawDouble(offset);
    if (std::isnan(v))
        return std::nullopt;
    return v;
}

// Read for every text and embedded object: the record's offset and length
// are read in place, with one bounds check each.
inline std::optional<IsarObjectReader::Span> IsarObjectReader::stringBytes(int offset) const
{
    if (!isStored(offset, 3))
        return std::nullopt;
    const qint64 record = isarBytes::le24(_data + offset);
    if (record == 0)
        return std::nullopt;
    need(record + 3);
    const qint64 length = isarBytes::le24(_data + record);
    need(record + 3 + length);
    return Span{_data + record + 3, length};
}

inline IsarObjectReader IsarObjectReader::nested(const Span& bytes) const
{
    if (_depth >= isarMaxDepth) [[unlikely]]
        nestedTooDeep();
    IsarObjectReader inner(bytes.data, bytes.size);
    inner._depth = _depth + 1;
    return inner;
}

inline std::optional<IsarObjectReader> IsarObjectReader::objectAt(int offset) const
{
    const auto bytes = stringBytes(offset); // same record shape: length + bytes
    if (!bytes)
        return std::nullopt;
    return nested(*bytes);
}

template <class F>
bool IsarObjectReader::forEachListElement(int offset, F&& visit) const
{
    const qint64 record = recordOffset(offset);
    if (record == 0)
        return false;
    const qint64 count = get24(record);
    const qint64 entries = record + 3;
    need(entries + 3 * count);
    qint64 position = entries + 3 * count;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 entry = get24(entries + 3 * i);
        if (entry == 0) {
            if (!visit(i, std::optional<Span>()))
                break;
            continue;
        }
        const qint64 length = entry - 1;
        need(position + length);
        const bool go = visit(i, std::optional<Span>(Span{_data + position, length}));
        position += length;
        if (!go)
            break;
    }
    return true;
}
