#pragma once
// JSON of the till: nlohmann's ordered_json, which keeps key order and keeps
// integers and reals apart. Reals are written in their shortest round-trip
// form with ".0" when whole (5000.0).
//
// Readers follow the record conventions:
//  - require*: absent, null or of the wrong kind fails with JsonReadError;
//  - optional*: absent or null gives std::nullopt, the wrong kind fails;
//  - *Or: absent or null gives the default, the wrong kind fails.
// Number rules: a number accepts an integer or a real and gives a double
// (a real field written by a peer as 5000 is widened, never refused); an
// integer accepts only a JSON integer (7.0 fails).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

using Json = nlohmann::ordered_json;

namespace nlohmann {
template <>
struct adl_serializer<QString> {
    static void to_json(ordered_json& j, const QString& s);
    static void from_json(const ordered_json& j, QString& s);
};

template <typename T>
struct adl_serializer<std::optional<T>> {
    static void to_json(ordered_json& j, const std::optional<T>& v)
    {
        if (v)
            j = *v;
        else
            j = nullptr;
    }
    static void from_json(const ordered_json& j, std::optional<T>& v)
    {
        if (j.is_null())
            v.reset();
        else
            v = j.get<T>();
    }
};
} // namespace nlohmann

class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json {

// UTF-8 text of a QString; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(const QString& s);
QString fromUtf8(const std::string& s);

// Parses JSON text; throws JsonReadError on malformed text.
Json parse(const QByteArray& text);
Json parse(const QString& text);
// Compact JSON text; invalid UTF-8 in strings is replaced, never thrown.
QByteArray dump(const Json& j);
QString dumpString(const Json& j);
// Appends `text` as a quoted JSON string, byte for byte as dump() writes a
// string holding it: for records written often, without building a tree.
void appendString(QByteArray& out, QStringView text);

// The value under key, or nullptr when the key is absent or null.
// Throws JsonReadError when j is not an object.
const Json* find(const Json& j, const char* key);
bool has(const Json& j, const char* key);

QString requireString(const Json& j, const char* key);
std::optional<QString> optionalString(const Json& j, const char* key);
QString stringOr(const Json& j, const char* key, const QString& def = {});

double requireNumber(const Json& j, const char* key);
std::optional<double> optionalNumber(const Json& j, const char* key);
double numberOr(const Json& j, const char* key, double def);

// Real-number fields widen an integer (a peer may write 5000 for 5000.0).
inline double requireReal(const Json& j, const char* key) { return requireNumber(j, key); }
inline std::optional<double> optionalReal(const Json& j, const char* key) { return optionalNumber(j, key); }
inline double realOr(const Json& j, const char* key, double def) { return numberOr(j, key, def); }

qint64 requireInt(const Json& j, const char* key);
std::optional<qint64> optionalInt(const Json& j, const char* key);
qint64 intOr(const Json& j, const char* key, qint64 def);

bool requireBool(const Json& j, const char* key);
std::optional<bool> optionalBool(const Json& j, const char* key);
bool boolOr(const Json& j, const char* key, bool def);

const Json& requireObject(const Json& j, const char* key);
const Json* optionalObject(const Json& j, const char* key);
const Json& requireArray(const Json& j, const char* key);
const Json* optionalArray(const Json& j, const char* key);

// Conversions of a single value by the same rules (for list elements).
QString asString(const Json& v, const char* what = "value");
double asNumber(const Json& v, const char* what = "value");
qint64 asInt(const Json& v, const char* what = "value");
bool asBool(const Json& v, const char* what = "value");

// Reads every element of an array with `read`.
template <typename T, typename F>
QList<T> listOf(const Json& array, F&& read)
{
    if (!array.is_array())
        throw JsonReadError("expected a list");
    QList<T> out;
    out.reserve(qsizetype(array.size()));
    for (const auto& e : array)
        out.append(read(e));
    return out;
}

// Writes an optional value, or null when absent.
template <typename T>
Json orNull(const std::optional<T>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

// An object written key by key, each key given once: a key is put after
// the others without looking for it among them (an object's operator[]
// compares it with every key before it). The text is the same as that of an
// object filled through operator[] in the same order.
class ObjectBuilder {
public:
    explicit ObjectBuilder(std::size_t keys) : _object(Json::object())
    {
        _object.get_ref<Json::object_t&>().reserve(keys);
    }
    Json& operator[](const char* key)
    {
        Json::object_t& members = _object.get_ref<Json::object_t&>();
        Q_ASSERT(members.find(key) == members.end());
        members.emplace_back(key, nullptr);
        return members.back().second;
    }
    Json take() { return std::move(_object); }

private:
    Json _object;
};

// Plain-map bridge for background workers and screens.
QVariant toVariant(const Json& j);
Json fromVariant(const QVariant& v);

} // namespace json
