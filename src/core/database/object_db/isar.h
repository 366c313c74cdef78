#pragma once
// The object database: typed collections of stored objects on SQLite.
//
// Each collection is one SQLite table: a 64-bit key that is never reused
// after a delete, the object's bytes exactly as the serializer wrote them
// (see isar_object.h), and one column with a real SQLite index per declared
// index (unique ones enforced). Slot placement is kept per type in the file
// and only ever grows, so an object written before its type gained a
// property reads that property as not stored.
//
// Every operation is synchronous and runs on the calling thread (the one
// event loop). Every put, delete and clear must run inside writeTxn(); a
// failure inside the transaction abandons everything written in it and
// reaches the caller.
//
//   auto isar = Isar::open(folder, {&OrderIsar::schema(), ...});
//   IsarCollection<OrderIsar> orders = isar->collection<OrderIsar>();
//
//   OrderIsar order;                       // isarId = isarAutoIncrement
//   order.id = "a1";
//   isar->writeTxn([&] { orders.put(order); });
//   // order.isarId now holds the new key
//
//   std::optional<OrderIsar> same = orders.get(order.isarId);
//   QList<OrderIsar> day = orders.filter()
//       .stringBetween("createdDate", "2024-05-01T00:00:00.000", "2024-05-02T00:00:00.000")
//       .not_().stringEqualTo("status", "refunded")
//       .object("place", [&](IsarFilterBuilder& f) { f.stringEqualTo("id", placeId); })
//       .anyElement("paymentTypes", [](IsarFilterBuilder& f) { f.stringEqualTo("name", "debt"); })
//       .sortByDesc("createdDate")
//       .offset(30).limit(30)
//       .findAll();
//   double total = orders.filter().stringStartsWith("createdDate", "2024-05-01")
//       .property("price").sum();
//   IsarSubscription s = orders.watchLazy([] { /* the collection changed */ });
//
// Without a sort, find-all and find-first give matches in key order.

#include "core/database/object_db/isar_filter.h"
#include "core/database/object_db/isar_schema.h"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class Isar;
class IsarCollectionBase;

// Keeps a change watch alive; dropping it ends the watch.
class IsarSubscription {
public:
    IsarSubscription() = default;
    explicit IsarSubscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    IsarSubscription(IsarSubscription&& other) noexcept : _cancel(std::exchange(other._cancel, {})) {}
    IsarSubscription& operator=(IsarSubscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            _cancel = std::exchange(other._cancel, {});
        }
        return *this;
    }
    ~IsarSubscription() { cancel(); }
    void cancel()
    {
        if (_cancel)
            std::exchange(_cancel, {})();
    }

private:
    std::function<void()> _cancel;
};

// A query without its type.
struct IsarQueryPlan {
    struct Sort {
        int propertyId; // -1: the key
        int offset;
        IsarType type;
        bool descending;
    };
    IsarFilterPtr filter;
    std::vector<Sort> sorts;
    qint64 offset = 0;
    qint64 limit = -1; // none
};

// Where one serialized object lies in a put buffer.
struct IsarRawObject {
    qint64 key; // isarAutoIncrement for a new key
    qint64 position;
    qint64 size;
};

class IsarCollectionBase {
public:
    IsarCollectionBase(Isar& isar, const IsarSchemaBase& schema);
    ~IsarCollectionBase();
    IsarCollectionBase(const IsarCollectionBase&) = delete;
    IsarCollectionBase& operator=(const IsarCollectionBase&) = delete;

    Isar& isar() const { return *_isar; }
    const IsarSchemaBase& schema() const { return *_schema; }
    const IsarOffsets& offsets() const;
    const QString& name() const;

    qint64 count();
    // A record is stored under `key` (its bytes are not read).
    bool contains(qint64 key);
    // Write transaction only.
    bool remove(qint64 key);
    qint64 removeAll(const QList<qint64>& keys);
    void clear();

    // Calls onChange (later, on the event loop) after every committed write
    // transaction that changed this collection.
    IsarSubscription watchLazy(std::function<void()> onChange);
    // Moves on when the collection is opened and on every committed write
    // transaction that changed it. No two collections, nor two opens of one,
    // ever share a value, so a value read once names the collection's
    // contents at that moment for the life of the process. Inside a write
    // transaction the contents may already differ from what it names.
    quint64 version() const;
    // This collection was written in the write transaction under way: its
    // contents may differ from what version() names.
    bool changedInWriteTxn() const;

    // Raw layer used by the typed collection.
    bool getRaw(qint64 key, const std::function<void(const IsarObjectReader&)>& read);
    // Stores the objects (write transaction only) and gives their keys.
    std::vector<qint64> putRaw(const quint8* buffer, const std::vector<IsarRawObject>& objects);
    // Runs a query; visit(key, object) gets every result in order and
    // returns false to stop.
    void execute(const IsarQueryPlan& plan, const std::function<bool(qint64, const IsarObjectReader&)>& visit);
    qint64 executeCount(const IsarQueryPlan& plan);
    // Reports a stored object that cannot be read (once per key) to the
    // crash log; queries over many rows pass over it.
    void passOverCorrupt(qint64 key, const std::exception& error);
    // A scratch buffer for put, kept between puts.
    std::vector<quint8>& putBuffer() { return _putBuffer; }

    struct Impl;
    Impl& impl() { return *_d; }

private:
    Isar* _isar;
    const IsarSchemaBase* _schema;
    std::unique_ptr<Impl> _d;
    std::vector<quint8> _putBuffer;
};

// Reads one property of every match.
class IsarPropertyQuery {
public:
    IsarPropertyQuery(IsarCollectionBase& collection, IsarQueryPlan plan, int propertyId);

    // V is the field's C++ type (qint64 for the key; the inner type of a Late
    // field; std::optional<...> for an optional field).
    template <class V>
    QList<V> findAll()
    {
        QList<V> out;
        for (std::any& v : findAllAny())
            out.append(std::any_cast<V>(std::move(v)));
        return out;
    }
    template <class V>
    std::optional<V> findFirst()
    {
        IsarQueryPlan plan = _plan;
        plan.limit = 1;
        auto all = IsarPropertyQuery(*_collection, plan, _propertyId).findAll<V>();
        if (all.isEmpty())
            return std::nullopt;
        return all.first();
    }
    QList<std::any> findAllAny();
    // Sum of a 64-bit integer or double property; values without value
    // (absent, or NaN) are left out.
    double sum();
    qint64 count();

private:
    IsarCollectionBase* _collection;
    IsarQueryPlan _plan;
    int _propertyId; // -1: the key
};

template <class T>
class IsarQueryBuilder : public IsarFilterOps<IsarQueryBuilder<T>> {
public:
    IsarQueryBuilder(IsarCollectionBase& collection, const IsarSchema<T>& schema);

    IsarQueryBuilder& sortBy(const QString& property) { return addSort(property, false); }
    IsarQueryBuilder& sortByDesc(const QString& property) { return addSort(property, true); }
    IsarQueryBuilder& thenBy(const QString& property) { return addSort(property, false); }
    IsarQueryBuilder& thenByDesc(const QString& property) { return addSort(property, true); }
    IsarQueryBuilder& offset(qint64 n)
    {
        _plan.offset = n;
        return *this;
    }
    IsarQueryBuilder& limit(qint64 n)
    {
        _plan.limit = n;
        return *this;
    }

    QList<T> findAll();
    std::optional<T> findFirst();
    // Hands every match to `visit` in turn, one object in memory at a time;
    // `visit` returns false to stop.
    void forEach(const std::function<bool(T&&)>& visit);
    qint64 count() { return _collection->executeCount(plan()); }
    // Selects one property (or the key, by its name) of every match.
    IsarPropertyQuery property(const QString& name);

    IsarQueryPlan plan() const
    {
        IsarQueryPlan p = _plan;
        p.filter = this->filter();
        return p;
    }

private:
    IsarQueryBuilder& addSort(const QString& property, bool descending);

    IsarCollectionBase* _collection;
    const IsarSchema<T>* _typed;
    IsarQueryPlan _plan;
};

// A typed handle on one collection of an open database; cheap to copy.
template <class T>
class IsarCollection {
public:
    IsarCollection(IsarCollectionBase& base, const IsarSchema<T>& schema) : _base(&base), _schema(&schema) {}

    Isar& isar() const { return _base->isar(); }
    const IsarSchema<T>& schema() const { return *_schema; }
    const QString& name() const { return _base->name(); }

    std::optional<T> get(qint64 key);
    QList<std::optional<T>> getAll(const QList<qint64>& keys);

    // Write transaction only. Stores the object under its key (a new key for
    // isarAutoIncrement), replacing the object stored under that key, then
    // sets the object's key. Returns the key.
    qint64 put(T& object);
    qint64 put(T&& object) { return put(object); }
    // One batch: the objects are written into one buffer; when one fails
    // nothing of the transaction is stored. Keys are set afterwards, in order.
    QList<qint64> putAll(QList<T>& objects);
    QList<qint64> putAll(QList<T>&& objects) { return putAll(objects); }

    bool remove(qint64 key) { return _base->remove(key); }
    qint64 removeAll(const QList<qint64>& keys) { return _base->removeAll(keys); }
    void clear() { _base->clear(); }
    qint64 count() { return _base->count(); }
    IsarSubscription watchLazy(std::function<void()> onChange) { return _base->watchLazy(std::move(onChange)); }

    IsarQueryBuilder<T> filter() { return IsarQueryBuilder<T>(*_base, *_schema); }

    IsarCollectionBase& base() const { return *_base; }

private:
    QList<qint64> putObjects(T* const* objects, size_t count);

    IsarCollectionBase* _base;
    const IsarSchema<T>* _schema;
};

class Isar {
public:
    struct Options {
        QString name = QStringLiteral("default");
        // What the file must be able to hold at least. No write is ever
        // refused for the size of the file.
        qint64 maxSizeMiB = 1024;
        // WAL with synchronous NORMAL: a crash may lose the last
        // transactions but never corrupts the file.
        bool relaxedDurability = true;
        // The log is copied into the file off the writing thread once it
        // holds this many pages and no write came for the idle time, and by
        // the commit that finds it holding the second number (a till that
        // is never idle).
        int logCopyPages = 1000;
        int logCopyOnCommitPages = 10000;
        int logCopyIdleMs = 100;
    };

    // Opens (or creates) the database `<name>.sqlite` in `directory` with the
    // given collection schemas, in order; their embedded types come with
    // them. One open per name and process: opening a name that is open
    // throws IsarError.
    static std::unique_ptr<Isar> open(const QString& directory, const QList<const IsarSchemaBase*>& collections,
                                      const Options& options);
    static std::unique_ptr<Isar> open(const QString& directory, const QList<const IsarSchemaBase*>& collections)
    {
        return open(directory, collections, Options());
    }
    ~Isar();
    Isar(const Isar&) = delete;
    Isar& operator=(const Isar&) = delete;

    const QString& name() const;
    QString path() const;
    const IsarOffsetTable& offsetTable() const;

    template <class T>
    IsarCollection<T> collection()
    {
        const IsarSchema<T>& schema = T::schema();
        return IsarCollection<T>(collectionBase(schema), schema);
    }
    IsarCollectionBase& collectionBase(const IsarSchemaBase& schema);
    IsarCollectionBase* collectionByName(const QString& name);
    QList<IsarCollectionBase*> collections() const;

    // Runs fn in a write transaction: committed when fn returns, abandoned
    // when it throws (the exception goes on to the caller) or when a write
    // inside it failed. Write transactions do not nest. fn must not await.
    template <class F>
    auto writeTxn(F&& fn) -> std::invoke_result_t<F&>
    {
        beginWriteTxn();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                fn();
                commitWriteTxn();
            } else {
                auto result = fn();
                commitWriteTxn();
                return result;
            }
        } catch (...) {
            abortWriteTxn();
            throw;
        }
    }
    bool isInWriteTxn() const;

    struct Impl;
    Impl& impl() { return *_d; }

private:
    Isar();
    void beginWriteTxn();
    void commitWriteTxn();
    void abortWriteTxn();

    std::unique_ptr<Impl> _d;
};

// ---------------------------------------------------------------------------

template <class T>
IsarQueryBuilder<T>::IsarQueryBuilder(IsarCollectionBase& collection, const IsarSchema<T>& schema)
    : IsarFilterOps<IsarQueryBuilder<T>>(IsarFilterCore(schema, collection.isar().offsetTable())),
      _collection(&collection), _typed(&schema)
{
}

int isarResolveSort(const IsarSchemaBase& schema, const IsarOffsets& offsets, const QString& property,
                    IsarQueryPlan::Sort& sort);
int isarResolvePropertyId(const IsarSchemaBase& schema, const QString& property);

template <class T>
IsarQueryBuilder<T>& IsarQueryBuilder<T>::addSort(const QString& property, bool descending)
{
    IsarQueryPlan::Sort sort{};
    isarResolveSort(*_typed, _collection->offsets(), property, sort);
    sort.descending = descending;
    _plan.sorts.push_back(sort);
    return *this;
}

template <class T>
QList<T> IsarQueryBuilder<T>::findAll()
{
    QList<T> out;
    const IsarOffsets& own = _collection->offsets();
    const IsarOffsetTable& table = _collection->isar().offsetTable();
    _collection->execute(plan(), [&](qint64 key, const IsarObjectReader& reader) {
        out.append(_typed->deserialize(key, reader, own, table));
        return true;
    });
    return out;
}

template <class T>
void IsarQueryBuilder<T>::forEach(const std::function<bool(T&&)>& visit)
{
    const IsarOffsets& own = _collection->offsets();
    const IsarOffsetTable& table = _collection->isar().offsetTable();
    _collection->execute(plan(), [&](qint64 key, const IsarObjectReader& reader) {
        return visit(_typed->deserialize(key, reader, own, table));
    });
}

template <class T>
std::optional<T> IsarQueryBuilder<T>::findFirst()
{
    IsarQueryPlan p = plan();
    p.limit = 1;
    std::optional<T> out;
    const IsarOffsets& own = _collection->offsets();
    const IsarOffsetTable& table = _collection->isar().offsetTable();
    _collection->execute(p, [&](qint64 key, const IsarObjectReader& reader) {
        out = _typed->deserialize(key, reader, own, table);
        return false;
    });
    return out;
}

template <class T>
IsarPropertyQuery IsarQueryBuilder<T>::property(const QString& name)
{
    return IsarPropertyQuery(*_collection, plan(), isarResolvePropertyId(*_typed, name));
}

template <class T>
std::optional<T> IsarCollection<T>::get(qint64 key)
{
    std::optional<T> out;
    const IsarOffsets& own = _base->offsets();
    const IsarOffsetTable& table = isar().offsetTable();
    _base->getRaw(key, [&](const IsarObjectReader& reader) { out = _schema->deserialize(key, reader, own, table); });
    return out;
}

template <class T>
QList<std::optional<T>> IsarCollection<T>::getAll(const QList<qint64>& keys)
{
    QList<std::optional<T>> out;
    out.reserve(keys.size());
    for (qint64 key : keys)
        out.append(get(key));
    return out;
}

void isarMarkWriteFailed(Isar& isar, const std::exception& failure);
void isarRequireWriteTxn(Isar& isar);

template <class T>
qint64 IsarCollection<T>::put(T& object)
{
    T* one = &object;
    return putObjects(&one, 1).first();
}

template <class T>
QList<qint64> IsarCollection<T>::putAll(QList<T>& objects)
{
    std::vector<T*> pointers;
    pointers.reserve(size_t(objects.size()));
    for (T& o : objects)
        pointers.push_back(&o);
    return putObjects(pointers.data(), pointers.size());
}

template <class T>
QList<qint64> IsarCollection<T>::putObjects(T* const* objects, size_t count)
{
    Isar& db = isar();
    isarRequireWriteTxn(db);
    const IsarOffsets& own = _base->offsets();
    const IsarOffsetTable& table = db.offsetTable();
    std::vector<IsarRawObject> raw;
    raw.reserve(count);
    std::vector<qint64> keys;
    try {
        qint64 total = 0;
        for (size_t i = 0; i < count; ++i)
            total += _schema->estimateSize(*objects[i], own, table);
        std::vector<quint8>& buffer = _base->putBuffer();
        if (buffer.size() < size_t(total))
            buffer.resize(size_t(total));
        qint64 position = 0;
        for (size_t i = 0; i < count; ++i) {
            const T& o = *objects[i];
            IsarObjectWriter writer(buffer.data() + position, total - position, own.back());
            _schema->serialize(o, writer, own, table);
            const qint64 size = writer.usedSize();
            if (size >= isarMaxObjectSize)
                throw IsarError("Object is too large to be stored (16 MiB or more)");
            raw.push_back({_schema->getId(o), position, size});
            position += size;
        }
        keys = _base->putRaw(buffer.data(), raw);
    } catch (const std::exception& e) {
        isarMarkWriteFailed(db, e);
        throw;
    }
    QList<qint64> out;
    out.reserve(qsizetype(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
        IsarCollection<T> self = *this;
        _schema->attach(self, keys[i], *objects[i]);
        out.append(keys[i]);
    }
    return out;
}
