#pragma once
// Schemas of stored objects and the operations that estimate, write and read
// them.
//
// A type that is stored, as a collection object or as an embedded object,
// is a plain struct with public fields and one static function
// `schema()` that describes it. Each field's C++ type decides its stored
// type:
//
//   bool / std::optional<bool>                     bool
//   qint64 / std::optional<qint64>                 64-bit integer
//   double / std::optional<double>                 double
//   DateTime / std::optional<DateTime>             date-time
//   QString / std::optional<QString>               string
//   E / std::optional<E>                           embedded object (E has schema())
//   QStringList / std::optional<QStringList>       list of strings
//   QList<E> / std::optional<QList<E>>             list of embedded objects
//   Late<X> for any required X above              required, no starting value
//
// std::optional marks an optional property (it may hold no value); the
// others are required. Properties are numbered from 0 in ascending order of
// their names, whatever order they are listed in.
//
// Example:
//
//   // percent_isar.h
//   struct PercentIsar {
//       double amount = 0;
//       QString name;
//       static const IsarSchema<PercentIsar>& schema();
//   };
//   struct PaymentIsar {
//       qint64 isarId = isarAutoIncrement;
//       Late<QString> id;
//       std::optional<QString> note;
//       QList<PercentIsar> paymentTypes;
//       static const IsarSchema<PaymentIsar>& schema();
//   };
//
//   // percent_isar.cpp
//   const IsarSchema<PercentIsar>& PercentIsar::schema()
//   {
//       static const auto s = isarEmbeddedSchema<PercentIsar>("PercentIsar", {
//           isarProperty("amount", &PercentIsar::amount),
//           isarProperty("name", &PercentIsar::name),
//       });
//       return s;
//   }
//   const IsarSchema<PaymentIsar>& PaymentIsar::schema()
//   {
//       static const auto s = isarCollectionSchema<PaymentIsar>("PaymentIsar", "isarId", &PaymentIsar::isarId, {
//           isarProperty("id", &PaymentIsar::id),
//           isarProperty("note", &PaymentIsar::note),
//           isarProperty("paymentTypes", &PaymentIsar::paymentTypes),
//       }, {
//           {.property = "id", .type = IsarIndexType::Hash, .unique = true},
//       });
//       return s;
//   }
//
// The schema's operations (`estimateSize`, `serialize`, `deserialize`,
// `deserializeProp`, and for collections `getId` and `attach`) are generated
// from the property list; a type whose stored form deviates may replace any
// of them with its own function. Schema ids and index ids are the XXH3 hash
// of their names (`hashId`). Collections have no links.

#include "core/database/object_db/isar_object.h"
#include "core/database/object_db/late.h"

#include <any>
#include <cmath>
#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>

template <class T>
class IsarCollection;

struct IsarPropertySchema {
    QString name;
    IsarType type = IsarType::Bool;
    bool optional = false;
    // The embedded type of an embedded object or of a list's elements.
    const IsarSchemaBase* (*target)() = nullptr;

    const IsarSchemaBase* targetSchema() const { return target ? target() : nullptr; }
};

enum class IsarIndexType : quint8 {
    Value, // the value itself (ranges, order)
    Hash,  // a hash of the whole string (equality only)
};

// An index over one property; its name is the property's name.
struct IsarIndexSchema {
    QString property;
    IsarIndexType type = IsarIndexType::Value;
    bool unique = false;
    // A unique index that replaces: a put whose value is held by another
    // object deletes that object instead of failing.
    bool replace = false;
    // A case-insensitive index treats upper- and lower-case letters alike.
    bool caseSensitive = true;

    const QString& name() const { return property; }
    qint64 id() const;
};

class IsarSchemaBase {
public:
    virtual ~IsarSchemaBase() = default;
    IsarSchemaBase(const IsarSchemaBase&) = delete;
    IsarSchemaBase& operator=(const IsarSchemaBase&) = delete;
    IsarSchemaBase(IsarSchemaBase&&) = default;

    const QString& name() const { return _name; }
    qint64 id() const { return _id; }
    bool isEmbedded() const { return _embedded; }

    // In id order.
    const QList<IsarPropertySchema>& properties() const { return _properties; }
    int propertyCount() const { return int(_properties.size()); }
    const IsarPropertySchema& property(int id) const { return _properties.at(id); }
    // The id of the named property, -1 when the type has none.
    int propertyId(QStringView name) const;

    // Collections: the key's name ("isarId") and the indexes.
    const QString& idName() const { return _idName; }
    const QList<IsarIndexSchema>& indexes() const { return _indexes; }

    // Every embedded type that objects of this type hold, at any depth,
    // each once, in the order first met.
    QList<const IsarSchemaBase*> embeddedSchemas() const;

    // The per-property reader without its type: the value of property
    // `propertyId` read exactly as the deserializer reads it, as the field's
    // C++ type (a Late field gives its inner type). Throws IsarError
    // "Unknown property with id <id>" for an id the type does not have.
    virtual std::any readProperty(const IsarObjectReader& reader, int propertyId, int offset,
                                  const IsarOffsetTable& offsets) const = 0;

protected:
    IsarSchemaBase(QString name, bool embedded, QList<IsarPropertySchema> properties, QString idName,
                   QList<IsarIndexSchema> indexes);

    QString _name;
    qint64 _id;
    bool _embedded;
    QList<IsarPropertySchema> _properties;
    QString _idName;
    QList<IsarIndexSchema> _indexes;
};

[[noreturn]] void isarThrowUnknownProperty(int propertyId);

// The slot placement that a new database gives: slots packed in id order
// from byte 2. Covers the given types and their embedded types. For writing
// and reading objects without a database (tests, tools).
IsarOffsets isarPackedOffsets(const IsarSchemaBase& schema);
IsarOffsetTable isarPackedOffsetTable(const QList<const IsarSchemaBase*>& types);

// One property of T bound to its field: the piece the generated operations
// are made of.
template <class T>
class IsarPropertyBinding {
public:
    virtual ~IsarPropertyBinding() = default;
    virtual IsarPropertySchema describe() const = 0;
    virtual qint64 estimate(const T& object, const IsarOffsetTable& offsets) const = 0;
    virtual void write(const T& object, IsarObjectWriter& writer, int offset, const IsarOffsetTable& offsets) const = 0;
    virtual void read(T& object, const IsarObjectReader& reader, int offset, const IsarOffsetTable& offsets) const = 0;
    virtual std::any readAny(const IsarObjectReader& reader, int offset, const IsarOffsetTable& offsets) const = 0;

    QString name;
};

template <class T>
using IsarProperty = std::shared_ptr<const IsarPropertyBinding<T>>;

template <class T>
class IsarSchema final : public IsarSchemaBase {
public:
    using EstimateSize = std::function<qint64(const T&, const IsarOffsets&, const IsarOffsetTable&)>;
    using Serialize = std::function<void(const T&, IsarObjectWriter&, const IsarOffsets&, const IsarOffsetTable&)>;
    using Deserialize = std::function<T(qint64, const IsarObjectReader&, const IsarOffsets&, const IsarOffsetTable&)>;
    using DeserializeProp = std::function<std::any(const IsarObjectReader&, int, int, const IsarOffsetTable&)>;
    using GetId = std::function<qint64(const T&)>;
    using Attach = std::function<void(IsarCollection<T>&, qint64, T&)>;

    // An upper bound of the object's stored length.
    EstimateSize estimateSize;
    // Writes the object through a writer positioned at its first byte.
    Serialize serialize;
    // A new object read from its bytes; the key argument is 0 for an
    // embedded object.
    Deserialize deserialize;
    // One property, read as the deserializer reads it.
    DeserializeProp deserializeProp;
    // Collections: the object's key, and the key setter called after a put.
    GetId getId;
    Attach attach;

    IsarSchema(QString name, bool embedded, QList<IsarProperty<T>> bindings, QString idName,
               QList<IsarIndexSchema> indexes);

    std::any readProperty(const IsarObjectReader& reader, int propertyId, int offset,
                          const IsarOffsetTable& offsets) const override
    {
        return deserializeProp(reader, propertyId, offset, offsets);
    }

private:
    static QList<IsarProperty<T>> sorted(QList<IsarProperty<T>> bindings);
    static QList<IsarPropertySchema> describeAll(const QList<IsarProperty<T>>& bindings);
};

// ---------------------------------------------------------------------------
// Field kinds: how each C++ field type is stored.

template <class E>
concept IsarEmbeddedType = requires {
    { E::schema() } -> std::same_as<const IsarSchema<E>&>;
};

template <class M>
struct IsarField; // no stored form for this C++ type

template <class M>
concept IsarInt64 = std::is_integral_v<M> && std::is_signed_v<M> && sizeof(M) == 8;

template <>
struct IsarField<bool> {
    using Value = bool;
    static constexpr IsarType type = IsarType::Bool;
    static constexpr bool optional = false;
    static qint64 estimate(const bool&, const IsarOffsetTable&) { return 0; }
    static void write(IsarObjectWriter& w, int o, const bool& v, const IsarOffsetTable&) { w.writeBool(o, v); }
    static bool read(const IsarObjectReader& r, int o, const IsarOffsetTable&) { return r.readBool(o); }
};
template <>
struct IsarField<std::optional<bool>> {
    using Value = std::optional<bool>;
    static constexpr IsarType type = IsarType::Bool;
    static constexpr bool optional = true;
    static qint64 estimate(const Value&, const IsarOffsetTable&) { return 0; }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable&) { w.writeBool(o, v); }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable&) { return r.readBoolOrNull(o); }
};
template <IsarInt64 M>
struct IsarField<M> {
    using Value = M;
    static constexpr IsarType type = IsarType::Long;
    static constexpr bool optional = false;
    static qint64 estimate(const M&, const IsarOffsetTable&) { return 0; }
    static void write(IsarObjectWriter& w, int o, const M& v, const IsarOffsetTable&) { w.writeLong(o, qint64(v)); }
    static M read(const IsarObjectReader& r, int o, const IsarOffsetTable&) { return M(r.readLong(o)); }
};
template <IsarInt64 M>
struct IsarField<std::optional<M>> {
    using Value = std::optional<M>;
    static constexpr IsarType type = IsarType::Long;
    static constexpr bool optional = true;
    static qint64 estimate(const Value&, const IsarOffsetTable&) { return 0; }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable&)
    {
        w.writeLong(o, v ? std::optional<qint64>(qint64(*v)) : std::nullopt);
    }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable&)
    {
        const auto v = r.readLongOrNull(o);
        return v ? Value(M(*v)) : std::nullopt;
    }
};
template <>
struct IsarField<double> {
    using Value = double;
    static constexpr IsarType type = IsarType::Double;
    static constexpr bool optional = false;
    static qint64 estimate(const double&, const IsarOffsetTable&) { return 0; }
    static void write(IsarObjectWriter& w, int o, const double& v, const IsarOffsetTable&) { w.writeDouble(o, v); }
    static double read(const IsarObjectReader& r, int o, const IsarOffsetTable&) { return r.readDouble(o); }
};
template <>
struct IsarField<std::optional<double>> {
    using Value = std::optional<double>;
    static constexpr IsarType type = IsarType::Double;
    static constexpr bool optional = true;
    static qint64 estimate(const Value&, const IsarOffsetTable&) { return 0; }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable&) { w.writeDouble(o, v); }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable&) { return r.readDoubleOrNull(o); }
};
template <>
struct IsarField<DateTime> {
    using Value = DateTime;
    static constexpr IsarType type = IsarType::DateTime;
    static constexpr bool optional = false;
    static qint64 estimate(const Value&, const IsarOffsetTable&) { return 0; }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable&) { w.writeDateTime(o, v); }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable&) { return r.readDateTime(o); }
};
template <>
struct IsarField<std::optional<DateTime>> {
    using Value = std::optional<DateTime>;
    static constexpr IsarType type = IsarType::DateTime;
    static constexpr bool optional = true;
    static qint64 estimate(const Value&, const IsarOffsetTable&) { return 0; }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable&) { w.writeDateTime(o, v); }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable&) { return r.readDateTimeOrNull(o); }
};
template <>
struct IsarField<QString> {
    using Value = QString;
    static constexpr IsarType type = IsarType::String;
    static constexpr bool optional = false;
    static qint64 estimate(const Value& v, const IsarOffsetTable&) { return 3 + 3 * qint64(v.size()); }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable&) { w.writeString(o, &v); }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable&) { return r.readString(o); }
};
template <>
struct IsarField<std::optional<QString>> {
    using Value = std::optional<QString>;
    static constexpr IsarType type = IsarType::String;
    static constexpr bool optional = true;
    static qint64 estimate(const Value& v, const IsarOffsetTable&) { return v ? 3 + 3 * qint64(v->size()) : 0; }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable&)
    {
        w.writeString(o, v ? &*v : nullptr);
    }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable&) { return r.readStringOrNull(o); }
};

inline qint64 isarEstimateStringList(const QStringList& list)
{
    qint64 n = 3 + 3 * qint64(list.size());
    for (const QString& s : list)
        n += 3 * qint64(s.size());
    return n;
}

template <>
struct IsarField<QStringList> {
    using Value = QStringList;
    static constexpr IsarType type = IsarType::StringList;
    static constexpr bool optional = false;
    static qint64 estimate(const Value& v, const IsarOffsetTable&) { return isarEstimateStringList(v); }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable&) { w.writeStringList(o, &v); }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable&) { return r.readStringList(o); }
};
template <>
struct IsarField<std::optional<QStringList>> {
    using Value = std::optional<QStringList>;
    static constexpr IsarType type = IsarType::StringList;
    static constexpr bool optional = true;
    static qint64 estimate(const Value& v, const IsarOffsetTable&) { return v ? isarEstimateStringList(*v) : 0; }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable&)
    {
        w.writeStringList(o, v ? &*v : nullptr);
    }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable&) { return r.readStringListOrNull(o); }
};

template <class E>
qint64 isarEstimateObject(const E& value, const IsarOffsetTable& offsets)
{
    const IsarSchema<E>& schema = E::schema();
    return schema.estimateSize(value, offsets.of(schema), offsets);
}

template <class E>
qint64 isarEstimateObjectList(const QList<E>& list, const IsarOffsetTable& offsets)
{
    const IsarSchema<E>& schema = E::schema();
    const IsarOffsets& own = offsets.of(schema);
    qint64 n = 3 + 3 * qint64(list.size());
    for (const E& e : list)
        n += schema.estimateSize(e, own, offsets);
    return n;
}

template <class E>
const IsarSchemaBase* isarSchemaOf()
{
    return &E::schema();
}

template <IsarEmbeddedType E>
struct IsarField<E> {
    using Value = E;
    static constexpr IsarType type = IsarType::Object;
    static constexpr bool optional = false;
    static const IsarSchemaBase* target() { return isarSchemaOf<E>(); }
    static qint64 estimate(const E& v, const IsarOffsetTable& t) { return 3 + isarEstimateObject(v, t); }
    static void write(IsarObjectWriter& w, int o, const E& v, const IsarOffsetTable& t) { w.writeObject(o, &v, t); }
    static E read(const IsarObjectReader& r, int o, const IsarOffsetTable& t) { return r.readObject<E>(o, t); }
};
template <IsarEmbeddedType E>
struct IsarField<std::optional<E>> {
    using Value = std::optional<E>;
    static constexpr IsarType type = IsarType::Object;
    static constexpr bool optional = true;
    static const IsarSchemaBase* target() { return isarSchemaOf<E>(); }
    static qint64 estimate(const Value& v, const IsarOffsetTable& t) { return v ? 3 + isarEstimateObject(*v, t) : 0; }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable& t)
    {
        w.writeObject(o, v ? &*v : static_cast<const E*>(nullptr), t);
    }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable& t)
    {
        return r.readObjectOrNull<E>(o, t);
    }
};
template <IsarEmbeddedType E>
struct IsarField<QList<E>> {
    using Value = QList<E>;
    static constexpr IsarType type = IsarType::ObjectList;
    static constexpr bool optional = false;
    static const IsarSchemaBase* target() { return isarSchemaOf<E>(); }
    static qint64 estimate(const Value& v, const IsarOffsetTable& t) { return isarEstimateObjectList(v, t); }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable& t)
    {
        w.writeObjectList(o, &v, t);
    }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable& t)
    {
        return r.readObjectList<E>(o, t);
    }
};
template <IsarEmbeddedType E>
struct IsarField<std::optional<QList<E>>> {
    using Value = std::optional<QList<E>>;
    static constexpr IsarType type = IsarType::ObjectList;
    static constexpr bool optional = true;
    static const IsarSchemaBase* target() { return isarSchemaOf<E>(); }
    static qint64 estimate(const Value& v, const IsarOffsetTable& t) { return v ? isarEstimateObjectList(*v, t) : 0; }
    static void write(IsarObjectWriter& w, int o, const Value& v, const IsarOffsetTable& t)
    {
        w.writeObjectList(o, v ? &*v : static_cast<const QList<E>*>(nullptr), t);
    }
    static Value read(const IsarObjectReader& r, int o, const IsarOffsetTable& t)
    {
        return r.readObjectListOrNull<E>(o, t);
    }
};
template <class M>
struct IsarField<Late<M>> {
    using Inner = IsarField<M>;
    using Value = M;
    static_assert(!Inner::optional, "Late<> wraps a required field type");
    static constexpr IsarType type = Inner::type;
    static constexpr bool optional = false;
    static const IsarSchemaBase* target()
    {
        if constexpr (requires { Inner::target(); })
            return Inner::target();
        else
            return nullptr;
    }
    static qint64 estimate(const Late<M>& v, const IsarOffsetTable& t)
    {
        return v.isSet() ? Inner::estimate(v.get(), t) : 0;
    }
    static void write(IsarObjectWriter& w, int o, const Late<M>& v, const IsarOffsetTable& t)
    {
        Inner::write(w, o, v.get(), t); // an unset field throws: the object is not written
    }
    static Late<M> read(const IsarObjectReader& r, int o, const IsarOffsetTable& t)
    {
        return Late<M>(Inner::read(r, o, t));
    }
};

template <class T, class M>
class IsarFieldBinding final : public IsarPropertyBinding<T> {
public:
    using Field = IsarField<M>;
    explicit IsarFieldBinding(QString name, M T::*member) : _member(member) { this->name = std::move(name); }

    IsarPropertySchema describe() const override
    {
        IsarPropertySchema p;
        p.name = this->name;
        p.type = Field::type;
        p.optional = Field::optional;
        if constexpr (requires { Field::target(); })
            p.target = &Field::target;
        return p;
    }
    qint64 estimate(const T& object, const IsarOffsetTable& offsets) const override
    {
        return Field::estimate(object.*_member, offsets);
    }
    void write(const T& object, IsarObjectWriter& writer, int offset, const IsarOffsetTable& offsets) const override
    {
        Field::write(writer, offset, object.*_member, offsets);
    }
    void read(T& object, const IsarObjectReader& reader, int offset, const IsarOffsetTable& offsets) const override
    {
        object.*_member = Field::read(reader, offset, offsets);
    }
    std::any readAny(const IsarObjectReader& reader, int offset, const IsarOffsetTable& offsets) const override
    {
        if constexpr (std::is_same_v<typename Field::Value, M>)
            return std::any(Field::read(reader, offset, offsets));
        else
            return std::any(Field::read(reader, offset, offsets).get());
    }

private:
    M T::*_member;
};

// Binds property `name` to `field`; the stored type follows from the field's
// C++ type (see the table at the top).
template <class T, class M>
IsarProperty<T> isarProperty(QString name, M T::*field)
{
    return std::make_shared<IsarFieldBinding<T, M>>(std::move(name), field);
}

// ---------------------------------------------------------------------------

template <class T>
QList<IsarProperty<T>> IsarSchema<T>::sorted(QList<IsarProperty<T>> bindings)
{
    std::stable_sort(bindings.begin(), bindings.end(),
                     [](const IsarProperty<T>& a, const IsarProperty<T>& b) { return a->name < b->name; });
    return bindings;
}

template <class T>
QList<IsarPropertySchema> IsarSchema<T>::describeAll(const QList<IsarProperty<T>>& bindings)
{
    QList<IsarPropertySchema> out;
    out.reserve(bindings.size());
    for (const auto& b : bindings)
        out.append(b->describe());
    return out;
}

template <class T>
IsarSchema<T>::IsarSchema(QString name, bool embedded, QList<IsarProperty<T>> bindings, QString idName,
                          QList<IsarIndexSchema> indexes)
    : IsarSchemaBase(std::move(name), embedded, describeAll(sorted(bindings)), std::move(idName), std::move(indexes))
{
    auto props = std::make_shared<const QList<IsarProperty<T>>>(sorted(std::move(bindings)));
    estimateSize = [props](const T& object, const IsarOffsets& own, const IsarOffsetTable& offsets) {
        qint64 n = own.back();
        for (const auto& p : *props)
            n += p->estimate(object, offsets);
        return n;
    };
    serialize = [props](const T& object, IsarObjectWriter& writer, const IsarOffsets& own,
                        const IsarOffsetTable& offsets) {
        for (qsizetype i = 0; i < props->size(); ++i)
            (*props)[i]->write(object, writer, own[size_t(i)], offsets);
    };
    deserializeProp = [props](const IsarObjectReader& reader, int propertyId, int offset,
                              const IsarOffsetTable& offsets) -> std::any {
        if (propertyId < 0 || propertyId >= props->size())
            isarThrowUnknownProperty(propertyId);
        return (*props)[propertyId]->readAny(reader, offset, offsets);
    };
    deserialize = [props](qint64, const IsarObjectReader& reader, const IsarOffsets& own,
                          const IsarOffsetTable& offsets) {
        T object{};
        for (qsizetype i = 0; i < props->size(); ++i)
            (*props)[i]->read(object, reader, own[size_t(i)], offsets);
        return object;
    };
}

// Schema of an embedded type.
template <class T>
IsarSchema<T> isarEmbeddedSchema(QString name, QList<IsarProperty<T>> properties)
{
    return IsarSchema<T>(std::move(name), true, std::move(properties), QString(), {});
}

// Schema of a collection whose key is the field `key` (named `idName`).
template <class T>
IsarSchema<T> isarCollectionSchema(QString name, QString idName, qint64 T::*key,
                                   QList<IsarProperty<T>> properties, QList<IsarIndexSchema> indexes = {})
{
    IsarSchema<T> schema(std::move(name), false, std::move(properties), std::move(idName), std::move(indexes));
    auto read = schema.deserialize;
    schema.deserialize = [read, key](qint64 id, const IsarObjectReader& reader, const IsarOffsets& own,
                                     const IsarOffsetTable& offsets) {
        T object = read(id, reader, own, offsets);
        object.*key = id;
        return object;
    };
    schema.getId = [key](const T& object) { return object.*key; };
    schema.attach = [key](IsarCollection<T>&, qint64 id, T& object) { object.*key = id; };
    return schema;
}

// ---------------------------------------------------------------------------
// Writer and reader templates for embedded objects.

template <class E>
void IsarObjectWriter::writeObject(int offset, const E* value, const IsarOffsetTable& offsets)
{
    checkSlot(offset, 3);
    if (!value) {
        put24(offset, 0);
        return;
    }
    const IsarSchema<E>& schema = E::schema();
    const IsarOffsets& own = offsets.of(schema);
    const qint64 start = _end;
    ensureRoom(start + 3);
    IsarObjectWriter inner(_data + start + 3, _capacity - start - 3, own.back(), _depth + 1);
    schema.serialize(*value, inner, own, offsets);
    const qint64 length = inner.usedSize();
    put24(start, length);
    put24(offset, start);
    _end = start + 3 + length;
}

template <class E>
void IsarObjectWriter::writeObjectList(int offset, const QList<E>* value, const IsarOffsetTable& offsets)
{
    checkSlot(offset, 3);
    if (!value) {
        put24(offset, 0);
        return;
    }
    const IsarSchema<E>& schema = E::schema();
    const IsarOffsets& own = offsets.of(schema);
    const qint64 start = _end;
    const qint64 count = value->size();
    ensureRoom(start + 3 + 3 * count);
    put24(offset, start);
    put24(start, count);
    _end = start + 3 + 3 * count;
    for (qint64 i = 0; i < count; ++i) {
        IsarObjectWriter inner(_data + _end, _capacity - _end, own.back(), _depth + 1);
        schema.serialize(value->at(i), inner, own, offsets);
        const qint64 length = inner.usedSize();
        put24(start + 3 + 3 * i, length + 1);
        _end += length;
    }
}

template <class E>
E IsarObjectReader::readObject(int offset, const IsarOffsetTable& offsets) const
{
    auto v = readObjectOrNull<E>(offset, offsets);
    return v ? std::move(*v) : E{};
}

template <class E>
std::optional<E> IsarObjectReader::readObjectOrNull(int offset, const IsarOffsetTable& offsets) const
{
    const auto inner = objectAt(offset);
    if (!inner)
        return std::nullopt;
    const IsarSchema<E>& schema = E::schema();
    return schema.deserialize(0, *inner, offsets.of(schema), offsets);
}

template <class E>
QList<E> IsarObjectReader::readObjectList(int offset, const IsarOffsetTable& offsets) const
{
    auto v = readObjectListOrNull<E>(offset, offsets);
    return v ? std::move(*v) : QList<E>();
}

template <class E>
std::optional<QList<E>> IsarObjectReader::readObjectListOrNull(int offset, const IsarOffsetTable& offsets) const
{
    const IsarSchema<E>& schema = E::schema();
    const IsarOffsets& own = offsets.of(schema);
    QList<E> list;
    const bool present = forEachListElement(offset, [&](qint64, const std::optional<Span>& element) {
        // An element without value reads as a new default object of its own.
        if (!element)
            list.append(E{});
        else
            list.append(schema.deserialize(0, nested(*element), own, offsets));
        return true;
    });
    if (!present)
        return std::nullopt;
    return list;
}
