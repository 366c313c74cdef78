/*
 * Builds, reads and converts the tagged values of a box. Each factory sets the kind together with
 * the matching data, and each typed reader checks the kind before taking the data out, throwing
 * BoxError on a mismatch. Conversion to and from JSON recurses through lists and maps. It does not
 * keep every kind: dates, big integers, byte lists and object links become plain JSON texts,
 * numbers or arrays, and fromJson cannot tell what they were.
 */
#include "core/database/box/box_value.h"

#include <QHash>

#include <cmath>
#include <limits>

namespace {

[[noreturn]] void wrongKind(const char* wanted)
{
    throw BoxError(std::string("Box value is not ") + wanted + ".");
}

// Accepts an optional minus and then at least one ASCII digit. "-" and "+5" are refused, while
// "007" and "-0" pass.
bool validBigInt(const QByteArray& digits)
{
    qsizetype i = 0;
    if (!digits.isEmpty() && digits[0] == '-')
        i = 1;
    if (i >= digits.size())
        return false;
    for (; i < digits.size(); ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return false;
    }
    return true;
}

Json keyJson(const BoxValue& key)
{
    return key.toJson();
}

// Turns a map key into a JSON member name. Texts, and kinds whose JSON is a text, such as dates,
// are used without quotes; the rest are dumped compactly, so the integer 5 becomes "5" and a list
// of 1 and 2 becomes "[1,2]". Invalid UTF-8 is replaced during the dump instead of throwing.
std::string keyText(const BoxValue& key)
{
    if (key.kind() == BoxValue::Kind::String)
        return json::toUtf8(key.toString());
    const Json k = keyJson(key);
    if (k.is_string())
        return k.get<std::string>();
    return k.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

BoxValue BoxValue::byteList(const QByteArray& bytes)
{
    BoxValue v;
    // Byte lists and big integers both hold a QByteArray, so the kind alone tells them apart.
    v._kind = Kind::ByteList;
    v._data = bytes;
    return v;
}

BoxValue BoxValue::intList(const QList<qint64>& values)
{
    BoxValue v;
    // The kind is kept even for an empty list, which a generic list could not express.
    v._kind = Kind::IntList;
    v._data = values;
    return v;
}

BoxValue BoxValue::doubleList(const QList<double>& values)
{
    BoxValue v;
    v._kind = Kind::DoubleList;
    v._data = values;
    return v;
}

BoxValue BoxValue::boolList(const QList<bool>& values)
{
    BoxValue v;
    v._kind = Kind::BoolList;
    v._data = values;
    return v;
}

BoxValue BoxValue::stringList(const QStringList& values)
{
    BoxValue v;
    v._kind = Kind::StringList;
    v._data = values;
    return v;
}

BoxValue BoxValue::list(const QList<BoxValue>& values)
{
    BoxValue v;
    v._kind = Kind::List;
    v._data = values;
    return v;
}

// Removes duplicate keys: the last value wins but the first position stays. The pairs a:1, b:2,
// a:3 give a:3, b:2.
BoxValue BoxValue::map(const QList<Pair>& pairs)
{
    QList<Pair> unique;
    unique.reserve(pairs.size());
    // Text and integer keys are looked up by value; other kinds (rare) by a
    // walk of the pairs so far.
    QHash<QString, qsizetype> texts;
    // Kept apart from the texts, so the integer 1 and the text "1" remain two keys.
    QHash<qint64, qsizetype> ints;
    for (const auto& p : pairs) {
        qsizetype at = -1;
        if (p.first.kind() == Kind::String) {
            at = texts.value(p.first.toString(), -1);
            // The current size is the index this pair gets when it is appended below.
            if (at < 0)
                texts.insert(p.first.toString(), unique.size());
        } else if (p.first.kind() == Kind::Int) {
            at = ints.value(p.first.toInt(), -1);
            if (at < 0)
                ints.insert(p.first.toInt(), unique.size());
        } else {
            for (qsizetype i = 0; i < unique.size(); ++i) {
                if (unique[i].first == p.first) {
                    at = i;
                    break;
                }
            }
        }
        if (at >= 0)
            unique[at].second = p.second;
        else
            unique.append(p);
    }
    BoxValue v;
    v._kind = Kind::Map;
    v._data = std::move(unique);
    return v;
}

BoxValue BoxValue::links(const Links& links)
{
    BoxValue v;
    v._kind = Kind::ObjectLinks;
    v._data = links;
    return v;
}

BoxValue BoxValue::date(const DateTime& value)
{
    BoxValue v;
    v._kind = Kind::Date;
    v._data = value;
    return v;
}

BoxValue BoxValue::bigInt(const QByteArray& digits)
{
    // Checked once here, so toJson can rely on well-formed digits. They are stored as given,
    // leading zeros included.
    if (!validBigInt(digits))
        throw BoxError("Invalid big integer.");
    BoxValue v;
    v._kind = Kind::BigInt;
    v._data = digits;
    return v;
}

// True for exactly the kinds toList accepts. Object links are not among them, although toJson
// writes them as an array too.
bool BoxValue::isList() const
{
    switch (_kind) {
    case Kind::ByteList:
    case Kind::IntList:
    case Kind::DoubleList:
    case Kind::BoolList:
    case Kind::StringList:
    case Kind::List:
        return true;
    default:
        return false;
    }
}

// Converts nothing: a double is refused even when it is whole, such as 1.0.
qint64 BoxValue::toInt() const
{
    if (_kind != Kind::Int)
        wrongKind("an integer");
    return std::get<qint64>(_data);
}

double BoxValue::toDouble() const
{
    // Integers are accepted as numbers, but beyond 2^53 in magnitude the result may be rounded.
    if (_kind == Kind::Int)
        return double(std::get<qint64>(_data));
    if (_kind != Kind::Double)
        wrongKind("a number");
    return std::get<double>(_data);
}

bool BoxValue::toBool() const
{
    if (_kind != Kind::Bool)
        wrongKind("a bool");
    return std::get<bool>(_data);
}

QString BoxValue::toString() const
{
    if (_kind != Kind::String)
        wrongKind("a text");
    return std::get<QString>(_data);
}

QByteArray BoxValue::toByteList() const
{
    if (_kind != Kind::ByteList)
        wrongKind("a byte list");
    return std::get<QByteArray>(_data);
}

QList<qint64> BoxValue::toIntList() const
{
    if (_kind != Kind::IntList)
        wrongKind("an integer list");
    return std::get<QList<qint64>>(_data);
}

QList<double> BoxValue::toDoubleList() const
{
    if (_kind != Kind::DoubleList)
        wrongKind("a double list");
    return std::get<QList<double>>(_data);
}

QList<bool> BoxValue::toBoolList() const
{
    if (_kind != Kind::BoolList)
        wrongKind("a bool list");
    return std::get<QList<bool>>(_data);
}

QStringList BoxValue::toStringList() const
{
    if (_kind != Kind::StringList)
        wrongKind("a text list");
    return std::get<QStringList>(_data);
}

// Gives any list kind as generic values. The typed kinds are expanded element by element into a
// new list, so callers that know the kind save work with the typed readers.
QList<BoxValue> BoxValue::toList() const
{
    QList<BoxValue> out;
    switch (_kind) {
    case Kind::ByteList:
        // Through unsigned char, so the byte 0xFF becomes 255 and not -1.
        for (char b : std::get<QByteArray>(_data))
            out.append(qint64(static_cast<unsigned char>(b)));
        return out;
    case Kind::IntList:
        for (qint64 v : std::get<QList<qint64>>(_data))
            out.append(v);
        return out;
    case Kind::DoubleList:
        for (double v : std::get<QList<double>>(_data))
            out.append(v);
        return out;
    case Kind::BoolList:
        for (bool v : std::get<QList<bool>>(_data))
            out.append(v);
        return out;
    case Kind::StringList:
        for (const QString& v : std::get<QStringList>(_data))
            out.append(v);
        return out;
    case Kind::List:
        return std::get<QList<BoxValue>>(_data);
    default:
        wrongKind("a list");
    }
}

// Returns a reference into this value, so it must not outlive the value or be used after the value
// is assigned to.
const QList<BoxValue::Pair>& BoxValue::toMap() const
{
    if (_kind != Kind::Map)
        wrongKind("a map");
    return std::get<QList<Pair>>(_data);
}

// Walks the pairs in order, so the cost grows with the map. A missing key gives a
// default-constructed value, while calling this on another kind throws through toMap.
BoxValue BoxValue::value(const BoxValue& key) const
{
    for (const auto& p : toMap()) {
        if (p.first == key)
            return p.second;
    }
    return {};
}

const BoxValue::Links& BoxValue::toLinks() const
{
    if (_kind != Kind::ObjectLinks)
        wrongKind("an object-link list");
    return std::get<Links>(_data);
}

DateTime BoxValue::toDate() const
{
    if (_kind != Kind::Date)
        wrongKind("a date");
    return std::get<DateTime>(_data);
}

QByteArray BoxValue::bigIntDigits() const
{
    if (_kind != Kind::BigInt)
        wrongKind("a big integer");
    return std::get<QByteArray>(_data);
}

BoxValue BoxValue::fromJson(const Json& j)
{
    switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::boolean:
        return j.get<bool>();
    case Json::value_t::number_integer:
        return j.get<qint64>();
    // The JSON parser gives non-negative integers this type, so an ordinary 5 arrives here as
    // well.
    case Json::value_t::number_unsigned: {
        const auto u = j.get<quint64>();
        if (u <= quint64(std::numeric_limits<qint64>::max()))
            return qint64(u);
        // Too large for a signed 64-bit integer, so precision is given up: 18446744073709551615
        // becomes about 1.8446744073709552e19.
        return double(u);
    }
    case Json::value_t::number_float:
        return j.get<double>();
    case Json::value_t::string:
        return json::fromUtf8(j.get_ref<const std::string&>());
    case Json::value_t::array: {
        // An empty array says nothing about its elements and becomes a generic list. Only arrays
        // made wholly of texts get a typed kind; [1, 2] becomes a generic list of integers.
        bool allText = !j.empty();
        for (const auto& e : j) {
            if (!e.is_string()) {
                allText = false;
                break;
            }
        }
        if (allText) {
            QStringList texts;
            texts.reserve(qsizetype(j.size()));
            for (const auto& e : j)
                texts.append(json::fromUtf8(e.get_ref<const std::string&>()));
            return stringList(texts);
        }
        QList<BoxValue> values;
        values.reserve(qsizetype(j.size()));
        for (const auto& e : j)
            values.append(fromJson(e));
        return list(values);
    }
    case Json::value_t::object: {
        QList<Pair> pairs;
        pairs.reserve(qsizetype(j.size()));
        for (auto it = j.begin(); it != j.end(); ++it)
            pairs.append({BoxValue(json::fromUtf8(it.key())), fromJson(it.value())});
        // Filled directly, without the duplicate search that map would do.
        BoxValue v;
        v._kind = Kind::Map;
        v._data = std::move(pairs); // JSON object keys are already unique
        return v;
    }
    case Json::value_t::binary: {
        const auto& bin = j.get_binary();
        return byteList(QByteArray(reinterpret_cast<const char*>(bin.data()), qsizetype(bin.size())));
    }
    }
    return {};
}

// Recurses into lists and maps; the other kinds are written directly.
Json BoxValue::toJson() const
{
    switch (_kind) {
    case Kind::Null:
        return nullptr;
    case Kind::Int:
        return std::get<qint64>(_data);
    case Kind::Double:
        return std::get<double>(_data);
    case Kind::Bool:
        return std::get<bool>(_data);
    case Kind::String:
        return json::toUtf8(std::get<QString>(_data));
    case Kind::ByteList:
    case Kind::IntList:
    case Kind::DoubleList:
    case Kind::BoolList:
    case Kind::StringList:
    case Kind::List: {
        Json arr = Json::array();
        // Going through toList lets one loop serve all six list kinds. Bytes therefore come out as
        // numbers from 0 to 255, not as JSON binary.
        for (const auto& e : toList())
            arr.push_back(e.toJson());
        return arr;
    }
    case Kind::Map: {
        Json obj = Json::object();
        // Keys of different kinds can share a name, such as the integer 5 and the text "5"; the
        // later pair then overwrites the earlier.
        for (const auto& p : std::get<QList<Pair>>(_data))
            obj[keyText(p.first)] = p.second.toJson();
        return obj;
    }
    case Kind::ObjectLinks: {
        Json arr = Json::array();
        for (const auto& k : std::get<Links>(_data).keys) {
            if (k.isInt())
                arr.push_back(qint64(k.toInt()));
            else
                arr.push_back(json::toUtf8(k.text()));
        }
        return arr;
    }
    case Kind::Date:
        return json::toUtf8(std::get<DateTime>(_data).toIso8601());
    case Kind::BigInt: {
        const QByteArray& digits = std::get<QByteArray>(_data);
        bool ok = false;
        const qint64 v = digits.toLongLong(&ok);
        // Digits that fit a signed 64-bit integer become a number; larger ones stay text so that
        // no digit is lost. 9223372036854775807 is written as a number, 9223372036854775808 as a
        // text.
        if (ok)
            return v;
        return digits.toStdString();
    }
    }
    return nullptr;
}
