#include "core/utils/json.h"

#include "core/utils/utf8.h"

#include <QJsonDocument>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

namespace nlohmann {
void adl_serializer<QString>::to_json(ordered_json& j, const QString& s)
{
    j = ::json::toUtf8(s);
}

void adl_serializer<QString>::from_json(const ordered_json& j, QString& s)
{
    if (!j.is_string())
        throw JsonReadError("expected text");
    s = ::json::fromUtf8(j.get_ref<const std::string&>());
}
} // namespace nlohmann

namespace json {

std::string toUtf8(const QString& s)
{
    const QByteArray bytes = Utf8::encode(s);
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

namespace {

// How deep arrays and objects may nest in any JSON the till reads: request
// bodies, channel messages, peers' answers and stored records all come
// through parse().
constexpr int kMaxDepth = 256;

int jsonHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The UTF-16 code unit of the escape "\uXXXX" that starts at `at`, or -1.
int jsonEscapedUnit(const char* text, qsizetype size, qsizetype at)
{
    if (at + 6 > size || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (int i = 2; i < 6; ++i) {
        const int d = jsonHexDigit(text[at + i]);
        if (d < 0)
            return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

bool jsonHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool jsonLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One pass over the text before the parser sees it: refuses nesting deeper
// than kMaxDepth (copying or converting a parsed value recurses, and a deep
// enough one ends the process), and writes an escaped unpaired surrogate as
// U+FFFD so that one bad character does not fail a whole record. Returns the
// text to parse: `text` itself unless a surrogate was replaced.
QByteArray jsonTextChecked(const QByteArray& text)
{
    const char* p = text.constData();
    const qsizetype size = text.size();
    QByteArray fixed; // filled only once a replacement is needed
    qsizetype copiedUpTo = 0;
    bool replaced = false;
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = p[i];
        if (!inString) {
            if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                if (++depth > kMaxDepth)
                    throw JsonReadError("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
            } else if (c == ']' || c == '}') {
                --depth;
            }
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\')
            continue;
        const int unit = jsonEscapedUnit(p, size, i);
        if (unit < 0) {
            ++i; // a two-character escape (quote, backslash, n, t, ...)
            continue;
        }
        if (jsonHighSurrogate(unit) && jsonLowSurrogate(jsonEscapedUnit(p, size, i + 6))) {
            i += 11; // a whole pair
            continue;
        }
        if (jsonHighSurrogate(unit) || jsonLowSurrogate(unit)) {
            fixed.append(p + copiedUpTo, i - copiedUpTo);
            fixed.append("\\ufffd");
            copiedUpTo = i + 6;
            replaced = true;
        }
        i += 5;
    }
    if (!replaced)
        return text;
    fixed.append(p + copiedUpTo, size - copiedUpTo);
    return fixed;
}

} // namespace

Json parse(const QByteArray& raw)
{
    const QByteArray text = jsonTextChecked(raw);
    try {
        return Json::parse(text.constBegin(), text.constEnd());
    } catch (const nlohmann::json::parse_error& e) {
        // The parser's own message quotes the text it last read, which may
        // be a PIN or a token cut off mid-way: name the position only.
        throw JsonReadError("malformed JSON (at byte " + std::to_string(e.byte) + ")");
    } catch (const nlohmann::json::exception&) {
        throw JsonReadError("malformed JSON");
    }
}

Json parse(const QString& text)
{
    return parse(text.toUtf8());
}

namespace {

// Visits every value without recursion (a parsed tree may be deep).
template <typename J, typename F>
void forEachValue(J& root, F&& visit)
{
    std::vector<J*> stack{&root};
    while (!stack.empty()) {
        J* v = stack.back();
        stack.pop_back();
        visit(*v);
        if (v->is_structured()) {
            for (auto& child : *v)
                stack.push_back(&child);
        }
    }
}

bool isNonFinite(const Json& v)
{
    return v.is_number_float() && !std::isfinite(v.get<double>());
}

} // namespace

// JSON has no not-a-number or infinity, and the writer would put null there,
// which the record's own reader then refuses: not-a-number is written as 0.0
// and infinity as the largest finite real of its sign, so that the record
// stays readable.
QByteArray dump(const Json& j)
{
    bool nonFinite = false;
    forEachValue(j, [&](const Json& v) { nonFinite = nonFinite || isNonFinite(v); });
    if (nonFinite) {
        Json copy = j;
        forEachValue(copy, [](Json& v) {
            if (!isNonFinite(v))
                return;
            const double d = v.get<double>();
            v = std::isnan(d) ? 0.0 : std::copysign(std::numeric_limits<double>::max(), d);
        });
        return dump(copy);
    }
    const std::string s = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

QString dumpString(const Json& j)
{
    return QString::fromUtf8(dump(j));
}

void appendString(QByteArray& out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const qsizetype start = out.size();
    // Six bytes per code unit covers an escaped control character; the room
    // grows by doubling, as a record is written string after string.
    const qsizetype room = start + 2 + text.size() * 6;
    if (out.capacity() < room)
        out.reserve(std::max(room, 2 * out.capacity()));
    out.resize(room);
    char* p = out.data() + start;
    *p++ = '"';
    const qsizetype n = text.size();
    const char16_t* s = text.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c >= 0x80) {
            // The rest of a run of non-ASCII text as UTF-8 (an unpaired
            // surrogate becomes U+FFFD, as in toUtf8).
            qsizetype end = i + 1;
            while (end < n && s[end] >= 0x80)
                ++end;
            p += Utf8::encode(text.sliced(i, end - i), reinterpret_cast<quint8*>(p));
            i = end - 1;
            continue;
        }
        switch (c) {
        case u'"': *p++ = '\\'; *p++ = '"'; break;
        case u'\\': *p++ = '\\'; *p++ = '\\'; break;
        case u'\b': *p++ = '\\'; *p++ = 'b'; break;
        case u'\t': *p++ = '\\'; *p++ = 't'; break;
        case u'\n': *p++ = '\\'; *p++ = 'n'; break;
        case u'\f': *p++ = '\\'; *p++ = 'f'; break;
        case u'\r': *p++ = '\\'; *p++ = 'r'; break;
        default:
            if (c < 0x20) {
                *p++ = '\\';
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = hex[c >> 4];
                *p++ = hex[c & 0xF];
            } else {
                *p++ = char(c);
            }
        }
    }
    *p++ = '"';
    out.resize(p - out.data());
}

static std::string keyError(const char* key, const char* what)
{
    return std::string("\"") + key + "\": " + what;
}

const Json* find(const Json& j, const char* key)
{
    if (!j.is_object())
        throw JsonReadError(std::string("expected an object holding \"") + key + "\"");
    // The key's length is taken once and compared before its bytes: a
    // record's fields are looked up one by one, each through all before it.
    const std::string_view wanted(key);
    for (const auto& field : j.get_ref<const Json::object_t&>()) {
        if (field.first.size() == wanted.size() && std::string_view(field.first) == wanted)
            return field.second.is_null() ? nullptr : &field.second;
    }
    return nullptr;
}

bool has(const Json& j, const char* key)
{
    return find(j, key) != nullptr;
}

QString asString(const Json& v, const char* what)
{
    if (!v.is_string())
        throw JsonReadError(std::string(what) + ": expected text");
    return fromUtf8(v.get_ref<const std::string&>());
}

double asNumber(const Json& v, const char* what)
{
    if (!v.is_number())
        throw JsonReadError(std::string(what) + ": expected a number");
    return v.get<double>();
}

qint64 asInt(const Json& v, const char* what)
{
    if (!v.is_number_integer())
        throw JsonReadError(std::string(what) + ": expected an integer");
    if (v.is_number_unsigned()) {
        const auto u = v.get<quint64>();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            throw JsonReadError(std::string(what) + ": integer out of range");
        return qint64(u);
    }
    return v.get<qint64>();
}

bool asBool(const Json& v, const char* what)
{
    if (!v.is_boolean())
        throw JsonReadError(std::string(what) + ": expected true or false");
    return v.get<bool>();
}

static const Json& required(const Json& j, const char* key)
{
    const Json* v = find(j, key);
    if (!v)
        throw JsonReadError(keyError(key, "missing"));
    return *v;
}

QString requireString(const Json& j, const char* key) { return asString(required(j, key), key); }
std::optional<QString> optionalString(const Json& j, const char* key)
{
    const Json* v = find(j, key);
    return v ? std::optional<QString>(asString(*v, key)) : std::nullopt;
}
QString stringOr(const Json& j, const char* key, const QString& def)
{
    const Json* v = find(j, key);
    return v ? asString(*v, key) : def;
}

double requireNumber(const Json& j, const char* key) { return asNumber(required(j, key), key); }
std::optional<double> optionalNumber(const Json& j, const char* key)
{
    const Json* v = find(j, key);
    return v ? std::optional<double>(asNumber(*v, key)) : std::nullopt;
}
double numberOr(const Json& j, const char* key, double def)
{
    const Json* v = find(j, key);
    return v ? asNumber(*v, key) : def;
}

qint64 requireInt(const Json& j, const char* key) { return asInt(required(j, key), key); }
std::optional<qint64> optionalInt(const Json& j, const char* key)
{
    const Json* v = find(j, key);
    return v ? std::optional<qint64>(asInt(*v, key)) : std::nullopt;
}
qint64 intOr(const Json& j, const char* key, qint64 def)
{
    const Json* v = find(j, key);
    return v ? asInt(*v, key) : def;
}

bool requireBool(const Json& j, const char* key) { return asBool(required(j, key), key); }
std::optional<bool> optionalBool(const Json& j, const char* key)
{
    const Json* v = find(j, key);
    return v ? std::optional<bool>(asBool(*v, key)) : std::nullopt;
}
bool boolOr(const Json& j, const char* key, bool def)
{
    const Json* v = find(j, key);
    return v ? asBool(*v, key) : def;
}

const Json& requireObject(const Json& j, const char* key)
{
    const Json& v = required(j, key);
    if (!v.is_object())
        throw JsonReadError(keyError(key, "expected an object"));
    return v;
}
const Json* optionalObject(const Json& j, const char* key)
{
    const Json* v = find(j, key);
    if (v && !v->is_object())
        throw JsonReadError(keyError(key, "expected an object"));
    return v;
}
const Json& requireArray(const Json& j, const char* key)
{
    const Json& v = required(j, key);
    if (!v.is_array())
        throw JsonReadError(keyError(key, "expected a list"));
    return v;
}
const Json* optionalArray(const Json& j, const char* key)
{
    const Json* v = find(j, key);
    if (v && !v->is_array())
        throw JsonReadError(keyError(key, "expected a list"));
    return v;
}

// As deep as stored values may nest (the box codec's limit): the conversion
// recurses, and deeper values fail with JsonReadError.
constexpr int kMaxVariantDepth = 256;

static QVariant toVariant(const Json& j, int depth)
{
    if (depth > kMaxVariantDepth)
        throw JsonReadError("value nested too deeply");
    switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return QVariant();
    case Json::value_t::boolean:
        return j.get<bool>();
    case Json::value_t::number_integer:
        return qlonglong(j.get<qint64>());
    case Json::value_t::number_unsigned: {
        const auto u = j.get<quint64>();
        if (u <= quint64(std::numeric_limits<qint64>::max()))
            return qlonglong(u);
        return qulonglong(u);
    }
    case Json::value_t::number_float:
        return j.get<double>();
    case Json::value_t::string:
        return fromUtf8(j.get_ref<const std::string&>());
    case Json::value_t::array: {
        QVariantList list;
        for (const auto& e : j)
            list.append(toVariant(e, depth + 1));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = j.begin(); it != j.end(); ++it)
            map.insert(fromUtf8(it.key()), toVariant(it.value(), depth + 1));
        return map;
    }
    case Json::value_t::binary:
        break;
    }
    return QVariant();
}

QVariant toVariant(const Json& j)
{
    return toVariant(j, 0);
}

Json fromVariant(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return nullptr;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        return qint64(v.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
        return quint64(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QStringList: {
        Json arr = Json::array();
        for (const auto& s : v.toStringList())
            arr.push_back(s);
        return arr;
    }
    case QMetaType::QVariantList: {
        Json arr = Json::array();
        for (const auto& e : v.toList())
            arr.push_back(fromVariant(e));
        return arr;
    }
    case QMetaType::QVariantMap: {
        Json obj = Json::object();
        const auto map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            obj[toUtf8(it.key())] = fromVariant(it.value());
        return obj;
    }
    default:
        return v.toString();
    }
}

} // namespace json
