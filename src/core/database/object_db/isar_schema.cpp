/*
 * Checks a type's description when its schema is built, and answers the lookups that the templates
 * and the database make on it. The constructor throws IsarError on a bad declaration, so a schema
 * that exists has passed these rules. Property ids are positions in the name-sorted list, and the
 * offset tables use the same numbering, with one extra entry at the end.
 */
#include "core/database/object_db/isar_schema.h"

#include "core/utils/hash_id.h"

#include <QSet>

qint64 IsarIndexSchema::id() const
{
    return hashId(property);
}

void isarThrowUnknownProperty(int propertyId)
{
    throw IsarError(QStringLiteral("Unknown property with id ") + QString::number(propertyId));
}

// The id hashes _name, not the moved-from parameter, which relies on _name being declared before
// _id. The properties must arrive sorted by name, as IsarSchema's constructor passes them.
IsarSchemaBase::IsarSchemaBase(QString name, bool embedded, QList<IsarPropertySchema> properties, QString idName,
                               QList<IsarIndexSchema> indexes)
    : _name(std::move(name)), _id(hashId(_name)), _embedded(embedded), _properties(std::move(properties)),
      _idName(std::move(idName)), _indexes(std::move(indexes))
{
    for (int i = 1; i < _properties.size(); ++i) {
        // Sorting puts equal names side by side, so comparing neighbours finds every duplicate.
        if (_properties[i - 1].name == _properties[i].name)
            throw IsarError(QStringLiteral("Type %1 has two properties named %2").arg(_name, _properties[i].name));
    }
    for (const IsarPropertySchema& p : _properties) {
        // The key travels as the separate id argument of deserialize, not in a property slot.
        if (!_embedded && p.name == _idName)
            throw IsarError(QStringLiteral("Type %1: the key %2 is not a property").arg(_name, _idName));
    }
    for (const IsarIndexSchema& index : _indexes) {
        const int id = propertyId(index.property);
        if (id < 0)
            throw IsarError(QStringLiteral("Type %1: index on unknown property %2").arg(_name, index.property));
        const IsarType type = _properties[id].type;
        if (isarIsDynamic(type) && type != IsarType::String)
            throw IsarError(QStringLiteral("Type %1: index on %2, which is not a single value")
                                .arg(_name, index.property));
        if (index.type == IsarIndexType::Hash && type != IsarType::String)
            throw IsarError(QStringLiteral("Type %1: hash index on %2, which is not a string")
                                .arg(_name, index.property));
        if (index.replace && !index.unique)
            throw IsarError(QStringLiteral("Type %1: index %2 replaces but is not unique").arg(_name, index.property));
    }
}

int IsarSchemaBase::propertyId(QStringView name) const
{
    // Properties are sorted by name.
    qsizetype lo = 0;
    qsizetype hi = _properties.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        const int c = QStringView(_properties[mid].name).compare(name);
        if (c == 0)
            return int(mid);
        // With names amount, id, note, a search for "note" tries index 1, moves lo to 2 and
        // returns 2.
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

QList<const IsarSchemaBase*> IsarSchemaBase::embeddedSchemas() const
{
    QList<const IsarSchemaBase*> out;
    QSet<const IsarSchemaBase*> seen;
    QList<const IsarSchemaBase*> pending{this};
    // Starting with this type in the set keeps a type that nests itself out of the result and ends
    // the walk on cycles.
    seen.insert(this);
    // The list grows during the loop, so it is walked by index; an iterator could be invalidated
    // by append.
    for (qsizetype i = 0; i < pending.size(); ++i) {
        for (const IsarPropertySchema& p : pending[i]->properties()) {
            const IsarSchemaBase* target = p.targetSchema();
            if (target && !seen.contains(target)) {
                seen.insert(target);
                pending.append(target);
                out.append(target);
            }
        }
    }
    return out;
}

IsarOffsets isarPackedOffsets(const IsarSchemaBase& schema)
{
    IsarOffsets offsets;
    int position = 2;
    for (const IsarPropertySchema& p : schema.properties()) {
        offsets.push_back(position);
        position += isarSlotSize(p.type);
    }
    // The closing entry is the end of the last slot: estimateSize starts from it, and nested
    // writers receive it through own.back(). Slots of sizes a and b give 2, 2+a, 2+a+b.
    offsets.push_back(position);
    return offsets;
}

IsarOffsetTable isarPackedOffsetTable(const QList<const IsarSchemaBase*>& types)
{
    IsarOffsetTable table;
    for (const IsarSchemaBase* t : types) {
        table.set(*t, isarPackedOffsets(*t));
        for (const IsarSchemaBase* e : t->embeddedSchemas())
            table.set(*e, isarPackedOffsets(*e));
    }
    return table;
}
