/*
 * Turns box keys and values into the binary frames of a box and back. A frame is a 32-bit length,
 * a key, an optional value and a checksum, with numbers little-endian. To write one, beginFrame
 * reserves the length and puts the key, the caller appends a value with writeValue or writeJson,
 * and endFrame fills in the length and adds the checksum. Values are read through Cursor, which
 * checks bounds before it advances, so a value cut short throws BoxError. checkFrames locates
 * frames by their lengths first and then checks them in parallel parts.
 */
#include "core/database/box/box_codec.h"

#include "core/database/box/crc32.h"
#include "core/utils/async.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <limits>

namespace BoxCodec {

namespace {


// --- little-endian helpers ---------------------------------------------------

void putU8(QByteArray& out, quint8 v)
{
    out.append(char(v));
}

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void putU32(QByteArray& out, quint32 v)
{
    char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    out.append(b, 4);
}

// Overwrites four bytes that are already in the buffer; endFrame uses it to fill in the length
// reserved by beginFrame.
void setU32(char* p, quint32 v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
    p[2] = char((v >> 16) & 0xFF);
    p[3] = char(v >> 24);
}

// Works on the bit pattern, so infinities and negative zero are stored exactly as they are.
void putF64(QByteArray& out, double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = char((bits >> (8 * i)) & 0xFF);
    out.append(b, 8);
}

double getF64(const char* p)
{
    quint64 bits = 0;
    // Starts at the last byte, the highest one, so that each shift moves it further up and p[0]
    // ends lowest.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | quint8(p[i]);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// The integer of a stored double: the fraction dropped. Values a 64-bit
// integer cannot hold saturate; NaN reads as 0.
qint64 toInteger(double d)
{
    if (std::isnan(d))
        return 0;
    // The limit is 2^63, one above the largest qint64, which a double cannot hold exactly.
    // Equality must saturate too, because converting an out-of-range double is undefined.
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    // -2^63 itself fits a qint64, so only smaller values saturate here.
    if (d < -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

// Milliseconds of a stored date, kept within what DateTime can hold.
DateTime toDate(double ms, bool utc)
{
    // A thousandth of the 64-bit range: milliseconds within it can be multiplied by 1000 without
    // overflow.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000;
    qint64 v = toInteger(ms);
    v = std::clamp(v, -limit, limit);
    return DateTime::fromMillisecondsSinceEpoch(v, utc);
}

void putCount(QByteArray& out, qsizetype n)
{
    // Counts take 32 bits in the format; a larger one throws instead of being cut to its low bits.
    if (n < 0 || quint64(n) > std::numeric_limits<quint32>::max())
        throw BoxError("Value too large for a box.");
    putU32(out, quint32(n));
}

void putUtf8(QByteArray& out, const QString& s)
{
    // The count is in UTF-8 bytes, not characters, so the text has to be converted first: "é" is
    // written with a count of 2.
    const std::string utf8 = json::toUtf8(s);
    putCount(out, qsizetype(utf8.size()));
    out.append(utf8.data(), qsizetype(utf8.size()));
}

void putStdUtf8(QByteArray& out, const std::string& s)
{
    putCount(out, qsizetype(s.size()));
    out.append(s.data(), qsizetype(s.size()));
}

// Text held in JSON is written as valid UTF-8 (D5): invalid bytes become
// U+FFFD.
void putJsonText(QByteArray& out, const std::string& s)
{
    // Valid text, the usual case, is copied as it is and spared the way through QString.
    if (isValidUtf8(s.data(), qsizetype(s.size()))) {
        putStdUtf8(out, s);
        return;
    }
    putStdUtf8(out, json::toUtf8(QString::fromUtf8(s.data(), qsizetype(s.size()))));
}

// An integer key is type 0 and four bytes; a text key is type 1, one length byte and the UTF-8
// text. readKey expects the same layout.
void putKey(QByteArray& out, const BoxKey& key)
{
    if (key.isInt()) {
        putU8(out, 0);
        putU32(out, key.toInt());
        return;
    }
    const std::string utf8 = json::toUtf8(key.text());
    // The length has a single byte. The test comes before the type byte, so a key that is too long
    // adds nothing to the buffer.
    if (utf8.size() > 255)
        throw BoxError("String keys need to be at most 255 UTF-8 bytes long.");
    putU8(out, 1);
    putU8(out, quint8(utf8.size()));
    out.append(utf8.data(), qsizetype(utf8.size()));
}

// --- reading cursor ------------------------------------------------------------

[[noreturn, gnu::noinline, gnu::cold]] void notEnoughBytes()
{
    throw BoxError("Not enough bytes available.");
}

[[noreturn, gnu::noinline, gnu::cold]] void notUtf8()
{
    throw BoxError("Text is not valid UTF-8.");
}

// Whether every byte of p[0, n) is ASCII (then the text is valid UTF-8 as
// it stands): most stored texts are. The bytes up to `limit` may be read.
inline bool asciiOnly(const char* p, qsizetype n, const char* limit)
{
    // Collects the bits of all bytes by OR; one test of the top bits at the end then answers for
    // the whole text without a branch per byte.
    quint64 seen = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8)
        seen |= qFromLittleEndian<quint64>(p + i);
    const qsizetype rest = n - i;
    if (rest > 0) {
        // With 3 bytes left the mask is 0xFFFFFF, which keeps the three lowest bytes; read
        // little-endian, those are the text's own. rest is 1 to 7 here, so the shift stays below
        // 64.
        if (limit - (p + i) >= 8) {
            // The bytes after the text are read and left out.
            seen |= qFromLittleEndian<quint64>(p + i) & ((quint64(1) << (rest * 8)) - 1);
        } else {
            for (; i < n; ++i)
                seen |= quint8(p[i]);
        }
    }
    return (seen & 0x8080808080808080ull) == 0;
}

// The unread bytes from p up to end. Methods call need before they read or move, so p never passes
// end.
struct Cursor {
    const char* p;
    const char* end;

    void need(qsizetype k) const
    {
        // Compares the distance left with k rather than p + k with end, since a huge k from a
        // broken length would form a pointer outside the buffer.
        if (k < 0 || end - p < k) [[unlikely]]
            notEnoughBytes();
    }
    quint8 u8()
    {
        need(1);
        return quint8(*p++);
    }
    quint32 u32()
    {
        need(4);
        const quint32 v = readU32(p);
        p += 4;
        return v;
    }
    double f64()
    {
        need(8);
        const double d = getF64(p);
        p += 8;
        return d;
    }
    const char* take(qsizetype k)
    {
        need(k);
        const char* at = p;
        p += k;
        return at;
    }
    // A count of elements of at least `minSize` bytes each.
    qsizetype count(qsizetype minSize)
    {
        const qsizetype n = u32();
        // Tested before the caller reserves room: a broken count of four billion in a frame of 100
        // bytes throws here instead of asking for that much memory.
        need(n * minSize);
        return n;
    }
    [[gnu::always_inline]] const char* utf8(qsizetype k)
    {
        const char* at = take(k);
        // The full UTF-8 check runs only when a non-ASCII byte was seen. Passing end as the limit
        // lets asciiOnly read past the text but not past the cursor's buffer.
        if (!asciiOnly(at, k, end) && !isValidUtf8(at, k))
            notUtf8();
        return at;
    }
};

[[noreturn]] void unknownType(quint8 id)
{
    throw BoxError("Cannot read, unknown typeId: " + std::to_string(id) + ".");
}

void checkDepth(int depth)
{
    // The outermost value has depth 0. The limit bounds the recursion of the readers and writers,
    // so deeply nested input throws instead of exhausting the stack.
    if (depth > kMaxDepth)
        throw BoxError("Value nested too deeply.");
}

BoxKey readKey(Cursor& c)
{
    const quint8 type = c.u8();
    if (type == 0)
        return BoxKey(c.u32());
    if (type == 1) {
        const qsizetype n = c.u8();
        const char* s = c.utf8(n);
        return BoxKey(QString::fromUtf8(s, n));
    }
    throw BoxError("Unsupported key type. Frame might be corrupted.");
}

// Skips one value of the kinds that most stored values are made of (texts,
// numbers, nulls, flags) and says true; reads nothing and says false for a
// value of any other kind.
inline bool skipPlain(Cursor& c)
{
    // With nothing left the answer is false, and the caller's skip then reports the missing type
    // byte.
    if (c.p == c.end)
        return false;
    const quint8 id = quint8(*c.p);
    if (id == String) {
        ++c.p;
        // The inner call reads the length and moves past it before utf8 takes that many bytes.
        c.utf8(c.u32());
        return true;
    }
    switch (id) {
    case Null:
        ++c.p;
        return true;
    case Int:
    case Double:
    case Date:
        ++c.p;
        c.take(8);
        return true;
    case Bool:
        ++c.p;
        c.take(1);
        return true;
    default:
        return false;
    }
}

void skip(Cursor& c, int depth);

// Skips an element of a list or map at `depth`.
inline void skipInner(Cursor& c, int depth)
{
    // skipPlain does not look at the depth, so it is tested first; an element too deep goes to
    // skip, which throws.
    if (depth > kMaxDepth || !skipPlain(c))
        skip(c, depth);
}

// Moves past one value of any kind without building it. Texts are still checked for UTF-8 and big
// integers for their digits, so it does more than find the end.
void skip(Cursor& c, int depth)
{
    checkDepth(depth);
    const quint8 id = c.u8();
    switch (id) {
    case Null:
        return;
    case Int:
    case Double:
    case Date:
        c.take(8);
        return;
    case Bool:
        c.take(1);
        return;
    case String:
        c.utf8(c.u32());
        return;
    case ByteList:
    case BoolList:
        c.take(c.u32());
        return;
    case IntList:
    case DoubleList:
        c.take(qsizetype(c.u32()) * 8);
        return;
    case StringList: {
        // Each text has at least its four length bytes, hence the minimum of 4.
        const qsizetype n = c.count(4);
        for (qsizetype i = 0; i < n; ++i)
            c.utf8(c.u32());
        return;
    }
    case List: {
        // The smallest element is a null, which is just its type byte.
        const qsizetype n = c.count(1);
        for (qsizetype i = 0; i < n; ++i)
            skipInner(c, depth + 1);
        return;
    }
    case Map: {
        // A pair is two values, so it takes at least two bytes.
        const qsizetype n = c.count(2);
        for (qsizetype i = 0; i < n; ++i) {
            skipInner(c, depth + 1);
            skipInner(c, depth + 1);
        }
        return;
    }
    case ObjectLinks: {
        const qsizetype n = c.u32();
        c.take(c.u8());
        // The box name stands between the count and the keys, so the count can be tested only now.
        // Two bytes is the shortest key: type 1 with an empty text.
        c.need(n * 2);
        for (qsizetype i = 0; i < n; ++i)
            readKey(c);
        return;
    }
    case BigInt: {
        const qsizetype n = c.u8();
        const char* s = c.take(n);
        BoxValue::bigInt(QByteArray(s, n)); // checks the digits
        return;
    }
    case DateUtc:
        // Eight bytes of milliseconds and one flag byte.
        c.take(9);
        return;
    default:
        unknownType(id);
    }
}

// Builds the value at the cursor and leaves the cursor just behind it. Lists and maps call it
// again one level deeper; lengths and counts are checked before the bytes are taken or room is
// reserved.
BoxValue read(Cursor& c, int depth)
{
    checkDepth(depth);
    const quint8 id = c.u8();
    switch (id) {
    case Null:
        return {};
    case Int:
        // Integers are stored as doubles, so a fraction found in the bytes is dropped and an
        // out-of-range number saturates.
        return toInteger(c.f64());
    case Double:
        return c.f64();
    case Bool:
        return c.u8() != 0;
    case String: {
        const qsizetype n = c.u32();
        const char* s = c.utf8(n);
        return QString::fromUtf8(s, n);
    }
    case ByteList: {
        // Kept in a variable because the length is needed twice, once to take the bytes and once
        // to copy them.
        const qsizetype n = c.u32();
        return BoxValue::byteList(QByteArray(c.take(n), n));
    }
    case IntList: {
        const qsizetype n = c.count(8);
        QList<qint64> v;
        v.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            v.append(toInteger(c.f64()));
        return BoxValue::intList(v);
    }
    case DoubleList: {
        const qsizetype n = c.count(8);
        QList<double> v;
        v.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            v.append(c.f64());
        return BoxValue::doubleList(v);
    }
    case BoolList: {
        const qsizetype n = c.count(1);
        QList<bool> v;
        v.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            v.append(c.u8() != 0);
        return BoxValue::boolList(v);
    }
    case StringList: {
        const qsizetype n = c.count(4);
        QStringList v;
        v.reserve(n);
        for (qsizetype i = 0; i < n; ++i) {
            const qsizetype k = c.u32();
            const char* s = c.utf8(k);
            v.append(QString::fromUtf8(s, k));
        }
        return BoxValue::stringList(v);
    }
    case List: {
        const qsizetype n = c.count(1);
        QList<BoxValue> v;
        v.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            v.append(read(c, depth + 1));
        return BoxValue::list(v);
    }
    case Map: {
        const qsizetype n = c.count(2);
        QList<BoxValue::Pair> v;
        v.reserve(n);
        for (qsizetype i = 0; i < n; ++i) {
            BoxValue k = read(c, depth + 1);
            BoxValue val = read(c, depth + 1);
            v.append({std::move(k), std::move(val)});
        }
        return BoxValue::map(v);
    }
    case ObjectLinks: {
        BoxValue::Links links;
        const qsizetype n = c.u32();
        const qsizetype nameLength = c.u8();
        links.boxName = QString::fromLatin1(c.take(nameLength), nameLength);
        c.need(n * 2);
        links.keys.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            links.keys.append(readKey(c));
        return BoxValue::links(links);
    }
    case Date:
        // This kind has no flag byte and is read as not UTC.
        return BoxValue::date(toDate(c.f64(), false));
    case BigInt: {
        const qsizetype n = c.u8();
        return BoxValue::bigInt(QByteArray(c.take(n), n));
    }
    case DateUtc: {
        const double ms = c.f64();
        // Only the flag value 1 means UTC; any other byte gives a date that is not UTC.
        const bool utc = c.u8() == 1;
        return BoxValue::date(toDate(ms, utc));
    }
    default:
        unknownType(id);
    }
}

std::string jsonKeyText(const Json& key)
{
    if (key.is_string())
        return key.get<std::string>();
    // An integer key 5 becomes "5" and a null key "null". The replace handler puts U+FFFD for
    // invalid UTF-8 where dump would otherwise throw.
    return key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Json readJsonValue(Cursor& c, int depth);

// A map's key as the text it stands under: a text key read straight into
// its string, any other kind written as its JSON text.
std::string readJsonKey(Cursor& c, int depth)
{
    checkDepth(depth);
    // Looks at the type byte without taking it, so that readJsonValue still finds it when the key
    // is not a text.
    if (c.p < c.end && quint8(*c.p) == String) {
        c.u8();
        const qsizetype n = c.u32();
        const char* s = c.utf8(n);
        return std::string(s, size_t(n));
    }
    return jsonKeyText(readJsonValue(c, depth));
}

Json readJsonValue(Cursor& c, int depth)
{
    checkDepth(depth);
    // Kept so that a kind without its own case below can be read again from its type byte.
    const char* start = c.p;
    const quint8 id = c.u8();
    switch (id) {
    case Null:
        return nullptr;
    case Int:
        return toInteger(c.f64());
    case Double:
        return c.f64();
    case Bool:
        return c.u8() != 0;
    case String: {
        const qsizetype n = c.u32();
        const char* s = c.utf8(n);
        return std::string(s, size_t(n));
    }
    case List: {
        const qsizetype n = c.count(1);
        Json arr = Json::array();
        // Reserves in the underlying array; count has already shown that n elements can fit in the
        // bytes left.
        arr.get_ref<Json::array_t&>().reserve(size_t(n));
        for (qsizetype i = 0; i < n; ++i)
            arr.push_back(readJsonValue(c, depth + 1));
        return arr;
    }
    case StringList: {
        const qsizetype n = c.count(4);
        Json arr = Json::array();
        arr.get_ref<Json::array_t&>().reserve(size_t(n));
        for (qsizetype i = 0; i < n; ++i) {
            const qsizetype k = c.u32();
            const char* s = c.utf8(k);
            arr.push_back(std::string(s, size_t(k)));
        }
        return arr;
    }
    case Map: {
        // Fields are appended in place (room made once, a text key read
        // straight into its string); a key met twice keeps its first place
        // and takes the later value, as an assignment by key would.
        const qsizetype n = c.count(2);
        Json obj = Json::object();
        Json::object_t& fields = obj.get_ref<Json::object_t&>();
        fields.reserve(size_t(n));
        for (qsizetype i = 0; i < n; ++i) {
            std::string key = readJsonKey(c, depth + 1);
            Json value = readJsonValue(c, depth + 1);
            // The pairs a:1, b:2, a:3 give {"a":3,"b":2}. Keys are compared as text, so an integer
            // key 1 and a text key "1" fall together. The search is linear, so the work grows with
            // the square of the number of fields.
            const auto same = std::find_if(fields.begin(), fields.end(),
                                           [&key](const auto& field) { return field.first == key; });
            if (same != fields.end())
                same->second = std::move(value);
            else
                fields.emplace_back(std::move(key), std::move(value));
        }
        return obj;
    }
    default: {
        // The rarer kinds go through the general reader.
        c.p = start;
        // The depth is passed on unchanged because this is still the same value. An unknown type
        // id throws in read.
        return read(c, depth).toJson();
    }
    }
}

// --- writing -----------------------------------------------------------------

void write(QByteArray& out, const BoxValue& v, int depth)
{
    checkDepth(depth);
    using K = BoxValue::Kind;
    switch (v.kind()) {
    case K::Null:
        putU8(out, Null);
        return;
    case K::Int:
        putU8(out, Int);
        // Doubles are exact for integers up to 2^53 only: 9007199254740993 is stored, and read
        // back, as 9007199254740992.
        putF64(out, double(v.toInt()));
        return;
    case K::Double:
        putU8(out, Double);
        putF64(out, v.toDouble());
        return;
    case K::Bool:
        putU8(out, Bool);
        putU8(out, v.toBool() ? 1 : 0);
        return;
    case K::String:
        putU8(out, String);
        putUtf8(out, v.toString());
        return;
    case K::ByteList: {
        const QByteArray bytes = v.toByteList();
        putU8(out, ByteList);
        putCount(out, bytes.size());
        out.append(bytes);
        return;
    }
    case K::IntList: {
        const auto list = v.toIntList();
        putU8(out, IntList);
        putCount(out, list.size());
        for (qint64 e : list)
            putF64(out, double(e));
        return;
    }
    case K::DoubleList: {
        const auto list = v.toDoubleList();
        putU8(out, DoubleList);
        putCount(out, list.size());
        for (double e : list)
            putF64(out, e);
        return;
    }
    case K::BoolList: {
        const auto list = v.toBoolList();
        putU8(out, BoolList);
        putCount(out, list.size());
        for (bool e : list)
            putU8(out, e ? 1 : 0);
        return;
    }
    case K::StringList: {
        const auto list = v.toStringList();
        putU8(out, StringList);
        putCount(out, list.size());
        for (const QString& e : list)
            putUtf8(out, e);
        return;
    }
    case K::List: {
        const auto list = v.toList();
        putU8(out, List);
        putCount(out, list.size());
        for (const auto& e : list)
            write(out, e, depth + 1);
        return;
    }
    case K::Map: {
        const auto& pairs = v.toMap();
        putU8(out, Map);
        putCount(out, pairs.size());
        for (const auto& p : pairs) {
            write(out, p.first, depth + 1);
            write(out, p.second, depth + 1);
        }
        return;
    }
    case K::ObjectLinks:
        throw BoxError("Object-link lists are read only.");
    case K::Date: {
        const DateTime d = v.toDate();
        // Dates are written as the kind with a flag byte, so a date keeps whether it was UTC; the
        // older-looking Date kind is only read.
        putU8(out, DateUtc);
        putF64(out, double(d.millisecondsSinceEpoch()));
        putU8(out, d.isUtc() ? 1 : 0);
        return;
    }
    case K::BigInt: {
        const QByteArray digits = v.bigIntDigits();
        // One length byte, as for text keys; tested before the type byte is written.
        if (digits.size() > 255)
            throw BoxError("Big integer too long for a box.");
        putU8(out, BigInt);
        putU8(out, quint8(digits.size()));
        out.append(digits);
        return;
    }
    }
}

// Writes the same type ids as write but straight from JSON, without building a BoxValue first.
// Object keys are written as texts.
void writeJsonValue(QByteArray& out, const Json& j, int depth)
{
    checkDepth(depth);
    switch (j.type()) {
    case Json::value_t::null:
    // A discarded value, the parser's mark for failed input, is stored as null.
    case Json::value_t::discarded:
        putU8(out, Null);
        return;
    case Json::value_t::boolean:
        putU8(out, Bool);
        putU8(out, j.get<bool>() ? 1 : 0);
        return;
    case Json::value_t::number_integer:
        putU8(out, Int);
        putF64(out, double(j.get<qint64>()));
        return;
    case Json::value_t::number_unsigned: {
        const auto u = j.get<quint64>();
        // A number above the qint64 range is stored as Double, because as Int it would saturate
        // when read: 2^63 would come back as 2^63 - 1.
        if (u <= quint64(std::numeric_limits<qint64>::max())) {
            putU8(out, Int);
            putF64(out, double(qint64(u)));
        } else {
            putU8(out, Double);
            putF64(out, double(u));
        }
        return;
    }
    case Json::value_t::number_float:
        putU8(out, Double);
        putF64(out, j.get<double>());
        return;
    case Json::value_t::string:
        putU8(out, String);
        putJsonText(out, j.get_ref<const std::string&>());
        return;
    case Json::value_t::array: {
        // Starts false for an empty array, which is therefore written as List. An array of texts
        // alone saves a type byte per element: ["a","b"] takes 15 bytes as StringList and 17 as
        // List. Both kinds read back as a JSON array.
        bool allText = !j.empty();
        for (const auto& e : j) {
            if (!e.is_string()) {
                allText = false;
                break;
            }
        }
        putU8(out, allText ? StringList : List);
        putCount(out, qsizetype(j.size()));
        for (const auto& e : j) {
            if (allText)
                putJsonText(out, e.get_ref<const std::string&>());
            else
                writeJsonValue(out, e, depth + 1);
        }
        return;
    }
    case Json::value_t::object:
        putU8(out, Map);
        putCount(out, qsizetype(j.size()));
        for (auto it = j.begin(); it != j.end(); ++it) {
            putU8(out, String);
            putJsonText(out, it.key());
            writeJsonValue(out, it.value(), depth + 1);
        }
        return;
    // Comes back from readJson through the general reader, as ByteList has no case of its own
    // there.
    case Json::value_t::binary: {
        const auto& bin = j.get_binary();
        putU8(out, ByteList);
        putCount(out, qsizetype(bin.size()));
        out.append(reinterpret_cast<const char*>(bin.data()), qsizetype(bin.size()));
        return;
    }
    }
}

} // namespace

bool isValidUtf8(const char* p, qsizetype n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    qsizetype i = 0;
    while (i < n) {
        // Runs of ASCII eight bytes at a time.
        while (i + 8 <= n) {
            quint64 w;
            std::memcpy(&w, s + i, 8);
            // One of these eight bytes is not ASCII. The code below then goes byte by byte until
            // it has passed that character, and the fast loop is tried again.
            if (w & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        qsizetype len;
        // The allowed range of the second byte, narrowed below for four lead bytes. With 0xE0 it
        // starts at 0xA0, so E0 80 80, a longer spelling of U+0000, is refused.
        unsigned char lo = 0x80, hi = 0xBF;
        // 0xC0 and 0xC1 could only begin overlong forms, so two-byte characters start at 0xC2.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0)
                lo = 0xA0; // no overlong forms
            else if (b == 0xED)
                hi = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            return false;
        }
        // A character cut off by the end of the text is invalid; the test must precede the reads
        // of s[i + 1] and beyond.
        if (n - i < len)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        // The third and fourth bytes have the full continuation range whatever the lead byte is.
        for (qsizetype k = 2; k < len; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return false;
        }
        i += len;
    }
    return true;
}

// Appends to out. When it throws, the bytes written so far stay there, so a caller that goes on
// using the buffer has to cut it back.
void writeValue(QByteArray& out, const BoxValue& value)
{
    write(out, value, 0);
}

void writeJson(QByteArray& out, const Json& value)
{
    writeJsonValue(out, value, 0);
}

// Returns where the frame starts, which endFrame needs. With no value appended between the two
// calls the frame is one that readFrame takes for a deletion.
qsizetype beginFrame(QByteArray& out, const BoxKey& key)
{
    const qsizetype start = out.size();
    // Holds the place of the length, which is known only once the value is written.
    putU32(out, 0);
    try {
        putKey(out, key);
    } catch (...) {
        // A key that is refused leaves the buffer as it was, so frames already in it stay usable.
        out.truncate(start);
        throw;
    }
    return start;
}

void endFrame(QByteArray& out, qsizetype start)
{
    // The 4 is the checksum still to come. Integer key 7 with the value true has 4 + 5 + 2 = 11
    // bytes so far and gets length 15.
    const qsizetype length = out.size() - start + 4;
    if (quint64(length) > std::numeric_limits<quint32>::max()) {
        out.truncate(start);
        throw BoxError("Value too large for a box.");
    }
    // The length must be in place before the checksum is computed, since the checksum covers it
    // along with the key and value.
    setU32(out.data() + start, quint32(length));
    putU32(out, Crc32::compute(out.constData() + start, size_t(length - 4)));
}

// Returns how many bytes the first value takes; bytes after it are not looked at.
qsizetype skipValue(const char* p, qsizetype n)
{
    Cursor c{p, p + n};
    skip(c, 0);
    return c.p - p;
}

BoxValue readValue(const char* p, qsizetype n)
{
    Cursor c{p, p + n};
    return read(c, 0);
}

Json readJson(const char* p, qsizetype n)
{
    Cursor c{p, p + n};
    return readJsonValue(c, 0);
}

// Tests the length before the checksum is looked up, so no read leaves the data. offset must lie
// within 0 to size.
bool frameIsSound(const char* data, qsizetype size, qsizetype offset)
{
    const qsizetype left = size - offset;
    if (left < 4)
        return false;
    const quint32 length = readU32(data + offset);
    // 8 is the length field plus the checksum; a shorter length would put the checksum on top of
    // the length.
    if (length < 8 || qsizetype(length) > left)
        return false;
    const quint32 stored = readU32(data + offset + length - 4);
    return Crc32::compute(data + offset, length - 4) == stored;
}

// Reads the length without testing it, so call this only for a frame that frameIsSound has
// accepted. The value is not decoded: the result holds its start and the key.
Frame readFrame(const char* data, qsizetype offset)
{
    Frame f;
    f.offset = offset;
    f.length = readU32(data + offset);
    // Ends the cursor before the checksum, so a broken text length cannot take checksum bytes for
    // text.
    const char* valueEnd = data + offset + f.length - 4;
    Cursor c{data + offset + 4, valueEnd};
    f.key = readKey(c);
    f.valueStart = c.p - data;
    // Nothing between key and checksum marks a deletion; a stored null would still have its type
    // byte.
    if (c.p == valueEnd) {
        f.deletion = true;
    } else {
        skip(c, 0); // whatever the value leaves before the checksum is skipped
    }
    return f;
}

std::vector<CheckedFrame> checkFrames(const char* data, qsizetype size, int parts)
{
    // Where the frames stand follows from their lengths alone; a length
    // that breaks the rules ends the walk (that frame is not sound).
    std::vector<CheckedFrame> frames;
    for (qsizetype at = 0; at < size;) {
        // Added before the length is tested, so a broken tail gets an entry too and the caller can
        // see where it begins.
        CheckedFrame& checked = frames.emplace_back();
        checked.offset = at;
        if (size - at < 4)
            break;
        const quint32 length = readU32(data + at);
        if (length < 8 || qsizetype(length) > size - at)
            break;
        // Moves on by at least 8 bytes, so the walk comes to an end.
        at += length;
    }
    // Each part writes only the entries of its own range and the vector no longer grows, so the
    // threads need no lock.
    const auto checkPart = [&frames, data, size](qsizetype first, qsizetype end) {
        for (qsizetype i = first; i < end; ++i) {
            CheckedFrame& checked = frames[size_t(i)];
            checked.sound = frameIsSound(data, size, checked.offset);
            if (!checked.sound)
                continue;
            try {
                checked.frame = readFrame(data, checked.offset);
            } catch (...) {
                // Kept with the frame instead of leaving the worker thread: the checksum matches
                // but the content cannot be read, and the frames after it are still checked.
                checked.error = std::current_exception();
            }
        }
    };
    const qsizetype n = qsizetype(frames.size());
    // No more parts than frames, and at least one, so empty data runs a single part over an empty
    // range.
    parts = int(std::clamp<qsizetype>(parts, 1, std::max<qsizetype>(n, 1)));
    // The ranges join without gap or overlap: 10 frames in 3 parts give 0 to 3, 3 to 6 and 6 to
    // 10, each end excluded.
    Async::runPartsOnThreads(parts, [&](int part) { checkPart(n * part / parts, n * (part + 1) / parts); });
    const auto firstBad =
        std::find_if(frames.begin(), frames.end(), [](const CheckedFrame& checked) { return !checked.sound; });
    // The first unsound frame stays as the last entry and those after it go, even sound ones: with
    // a wrong checksum its length may be wrong too, and their positions rest on it.
    if (firstBad != frames.end())
        frames.erase(firstBad + 1, frames.end());
    return frames;
}

} // namespace BoxCodec
