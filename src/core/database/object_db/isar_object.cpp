/*
 * Converts values to the stored byte form and back. The writer fixes the size of the static part
 * when constructed, then each write fills one slot in it; texts and lists also append a record at
 * `_end`, and the slot gets that record's offset. Since `_end` is the shared state of all appends,
 * records lie in the order of the calls. The reader side turns raw spans and integers into Qt
 * values, with the null-aware read doing the work and the plain read replacing "no value" by a
 * default.
 */
#include "core/database/object_db/isar_object.h"

#include "core/database/object_db/isar_schema.h"

namespace {

// Writes byte by byte, so neither the host's byte order nor the alignment of `p` matters: 0x0102
// becomes 02 01 followed by six zeros.
void putLe64(quint8* p, quint64 v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = quint8(v >> (8 * i));
}

} // namespace

int isarSlotSize(IsarType type)
{
    switch (type) {
    case IsarType::Bool:
        return 1;
    case IsarType::Long:
    case IsarType::Double:
    case IsarType::DateTime:
        return 8;
    case IsarType::String:
    case IsarType::Object:
    case IsarType::StringList:
    case IsarType::ObjectList:
        return 3;
    }
    // Reached only by a number outside the enum, such as one cast from an integer.
    return 0;
}

const char* isarTypeName(IsarType type)
{
    switch (type) {
    case IsarType::Bool:
        return "Bool";
    case IsarType::Long:
        return "Long";
    case IsarType::Double:
        return "Double";
    case IsarType::DateTime:
        return "DateTime";
    case IsarType::String:
        return "String";
    case IsarType::Object:
        return "Object";
    case IsarType::StringList:
        return "StringList";
    case IsarType::ObjectList:
        return "ObjectList";
    }
    return "?";
}

bool isarIsDynamic(IsarType type)
{
    // Relies on width 3 belonging to record offsets alone; a fixed-width type of 3 bytes would be
    // taken for a dynamic one.
    return isarSlotSize(type) == 3;
}

const IsarOffsets& IsarOffsetTable::of(const IsarSchemaBase& schema) const
{
    // The key is the schema's address, so the lookup needs the very instance given to `set()`. The
    // returned reference points into the hash and may dangle after a later `set()`.
    const auto it = _offsets.constFind(&schema);
    if (it == _offsets.cend())
        throw IsarError(QStringLiteral("Type %1 is not part of this database").arg(schema.name()));
    return it.value();
}

// ---------------------------------------------------------------------------

QString isarUtf8::decode(const quint8* data, qint64 size)
{
    // One unit per byte is enough room: a sequence of 1 to 3 bytes gives one UTF-16 unit, one of 4
    // bytes gives two. The surplus is cut off at the end.
    QString out(qsizetype(size), Qt::Uninitialized);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    char16_t* const start = o;
    const quint8* p = data;
    const quint8* const end = data + size;
    auto bad = [] { throw IsarError("Stored string is not valid UTF-8"); };
    while (p < end) {
        const quint8 b = *p;
        if (b < 0x80) {
            *o++ = b;
            ++p;
            continue;
        }
        char32_t cp = 0;
        int extra = 0;
        char32_t min = 0;
        if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
            min = 0x10000;
        } else {
            bad();
        }
        // The lead byte and its `extra` followers must all fit before `p[k]` is read: with `extra`
        // 2 and two bytes left, 2 <= 2 throws.
        if (end - p <= extra)
            bad();
        for (int k = 1; k <= extra; ++k) {
            const quint8 c = p[k];
            if ((c & 0xC0) != 0x80)
                bad();
            cp = (cp << 6) | (c & 0x3F);
        }
        // Refuses overlong forms (C0 80 gives 0, below the minimum 0x80), values past the Unicode
        // range and encoded surrogates.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            bad();
        p += extra + 1;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200, giving the pair D83D DE00.
            cp -= 0x10000;
            *o++ = char16_t(0xD800 + (cp >> 10));
            *o++ = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            *o++ = char16_t(cp);
        }
    }
    out.truncate(o - start);
    return out;
}

// ---------------------------------------------------------------------------

IsarObjectWriter::IsarObjectWriter(quint8* data, qint64 capacity, int staticSize, int depth)
    : _data(data), _capacity(capacity), _staticSize(staticSize), _end(staticSize), _depth(depth)
{
    if (depth > isarMaxDepth)
        throw IsarError(QStringLiteral("Object nested deeper than %1 levels").arg(isarMaxDepth));
    // S must fit its 16-bit field and covers at least that field itself.
    if (staticSize < 2 || staticSize >= 65536)
        throw IsarError("Static size out of range");
    ensureRoom(staticSize);
    _data[0] = quint8(staticSize);
    _data[1] = quint8(staticSize >> 8);
    // Zero means "no value" for bool and record slots, but reads as a real 0 in 8-byte slots;
    // there "no value" has to be written explicitly.
    std::memset(_data + 2, 0, size_t(staticSize - 2));
}

void IsarObjectWriter::ensureRoom(qint64 end) const
{
    if (end > _capacity)
        throw IsarError("Object writer ran past its buffer (size estimate too small)");
}

void IsarObjectWriter::checkSlot(int offset, int width) const
{
    // Offsets 0 and 1 hold S, so a slot there would overwrite it.
    if (offset < 2 || offset + width > _staticSize)
        throw IsarError("Slot outside the static part");
}

void IsarObjectWriter::put24(qint64 position, qint64 value)
{
    if (value < 0 || value >= isarMaxObjectSize)
        throw IsarError("Object is too large to be stored (16 MiB or more)");
    _data[position] = quint8(value);
    _data[position + 1] = quint8(value >> 8);
    _data[position + 2] = quint8(value >> 16);
}

void IsarObjectWriter::writeBool(int offset, std::optional<bool> value)
{
    checkSlot(offset, 1);
    _data[offset] = !value ? 0 : (*value ? 2 : 1);
}

void IsarObjectWriter::writeLong(int offset, std::optional<qint64> value)
{
    checkSlot(offset, 8);
    // The smallest integer doubles as the null mark, so passing it as a value reads back as none.
    putLe64(_data + offset, quint64(value ? *value : isarNullLong));
}

void IsarObjectWriter::writeDouble(int offset, std::optional<double> value)
{
    checkSlot(offset, 8);
    putLe64(_data + offset, value ? std::bit_cast<quint64>(*value) : isarBytes::nullDoubleBits);
}

void IsarObjectWriter::writeDateTime(int offset, const std::optional<DateTime>& value)
{
    writeLong(offset, value ? std::optional<qint64>(value->microsecondsSinceEpoch()) : std::nullopt);
}

void IsarObjectWriter::writeString(int offset, const QString* value)
{
    checkSlot(offset, 3);
    if (!value) {
        put24(offset, 0);
        return;
    }
    const qint64 start = _end;
    // Reserves the worst case of 3 bytes per UTF-16 unit, so the capacity must allow for it even
    // if the text turns out shorter.
    ensureRoom(start + 3 + 3 * qint64(value->size()));
    const qint64 length = Utf8::encode(*value, _data + start + 3);
    // The length is known only after encoding, hence the bytes go in first. With `_end` 20, "é"
    // puts its 2 bytes at 23, length 2 at 20, offset 20 in the slot, and `_end` becomes 25. An
    // empty text still gets a record, which sets it apart from null.
    put24(start, length);
    put24(offset, start);
    _end = start + 3 + length;
}

void IsarObjectWriter::writeStringList(int offset, const QStringList* value)
{
    checkSlot(offset, 3);
    if (!value) {
        put24(offset, 0);
        return;
    }
    const qint64 start = _end;
    const qint64 count = value->size();
    ensureRoom(start + 3 + 3 * count);
    put24(offset, start);
    put24(start, count);
    // Skips the entry table before any element is appended, or the texts would overwrite it. For
    // "ab" and "" at 20, the entries lie at 23 and 26 and hold 3 and 1, the texts start at 29 and
    // `_end` finishes at 31.
    _end = start + 3 + 3 * count;
    for (qint64 i = 0; i < count; ++i) {
        const QString& s = value->at(i);
        ensureRoom(_end + 3 * qint64(s.size()));
        const qint64 length = Utf8::encode(s, _data + _end);
        put24(start + 3 + 3 * i, length + 1);
        _end += length;
    }
}

// ---------------------------------------------------------------------------

void IsarObjectReader::corrupt(const char* what)
{
    throw IsarError(what);
}

void IsarObjectReader::nestedTooDeep()
{
    throw IsarError(QStringLiteral("Corrupt stored object: nested deeper than %1 levels").arg(isarMaxDepth));
}

DateTime IsarObjectReader::readDateTime(int offset) const
{
    const auto v = readDateTimeOrNull(offset);
    // A slot that is not stored and one holding the null mark both end up here as the default.
    return v ? *v : DateTime();
}

std::optional<DateTime> IsarObjectReader::readDateTimeOrNull(int offset) const
{
    const auto v = readLongOrNull(offset);
    if (!v)
        return std::nullopt;
    return DateTime::fromMicrosecondsSinceEpoch(*v, false);
}

QString IsarObjectReader::readString(int offset) const
{
    auto v = readStringOrNull(offset);
    return v ? std::move(*v) : QString();
}

std::optional<QString> IsarObjectReader::readStringOrNull(int offset) const
{
    const auto bytes = stringBytes(offset);
    if (!bytes)
        return std::nullopt;
    return isarUtf8::decode(bytes->data, bytes->size);
}

QStringList IsarObjectReader::readStringList(int offset) const
{
    auto v = readStringListOrNull(offset);
    return v ? std::move(*v) : QStringList();
}

std::optional<QStringList> IsarObjectReader::readStringListOrNull(int offset) const
{
    QStringList list;
    const bool present = forEachListElement(offset, [&](qint64, const std::optional<Span>& element) {
        // An element without value becomes a null QString rather than being dropped, so later
        // elements keep their index.
        list.append(element ? isarUtf8::decode(element->data, element->size) : QString());
        return true;
    });
    // Tells a list without value from a stored empty one, which returns an empty list.
    if (!present)
        return std::nullopt;
    return list;
}
