#pragma once
// An object database in a temporary folder, opened with the collections a
// test names; reopen() closes it and opens the same file again, possibly
// with other schemas (an older or newer form of a collection).

#include "core/database/object_db/isar.h"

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
