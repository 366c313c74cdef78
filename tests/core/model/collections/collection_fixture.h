#pragma once
// An object database in a temporary folder, opened with the collections a
// test names; reopen() closes it and opens the same file again, possibly
// with other schemas (an older or newer form of a collection).

#include "core/database/object_db/isar.h"
#include "core/database/object_db/isar_schema.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class TempIsar {
public:
    explicit TempIsar(QList<const IsarSchemaBase*> schemas) { reopen(std::move(schemas)); }

    Isar& operator*() { return *_isar; }
    Isar* operator->() { return _isar.get(); }

    void reopen(QList<const IsarSchemaBase*> schemas)
    {
        _isar.reset();
        _isar = Isar::open(_dir.path(), schemas);
    }

private:
    QTemporaryDir _dir;
    std::unique_ptr<Isar> _isar;
};

// Property names in id order.
inline QStringList propertyNames(const IsarSchemaBase& schema)
{
    QStringList names;
    for (const auto& p : schema.properties())
        names.append(p.name);
    return names;
}

// A collection as an older version stored it: one string property only.
// Tag gives the collection's name (`collection`) and the property's
// (`property`).
template <class Tag>
struct OneStringIsar {
    qint64 isarId = isarAutoIncrement;
    QString value;
    static const IsarSchema<OneStringIsar>& schema()
    {
        static const auto s = isarCollectionSchema<OneStringIsar>(
            QString::fromLatin1(Tag::collection), QStringLiteral("isarId"), &OneStringIsar::isarId,
            {isarProperty(QString::fromLatin1(Tag::property), &OneStringIsar::value)});
        return s;
    }
};

// Stores one old object holding only `value`, in a database that never knew
// the newer form, then reopens it with `schemas`; gives the object's key.
template <class Tag>
qint64 storeOldObject(TempIsar& isar, const QString& value, QList<const IsarSchemaBase*> schemas)
{
    isar.reopen({&OneStringIsar<Tag>::schema()});
    OneStringIsar<Tag> old;
    old.value = value;
    const qint64 key = isar->writeTxn([&] { return isar->template collection<OneStringIsar<Tag>>().put(old); });
    isar.reopen(std::move(schemas));
    return key;
}
