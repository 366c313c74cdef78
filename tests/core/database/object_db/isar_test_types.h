/*
 * Declares plain structs that nest in each other: a tag can hold tags, a box holds tags, and an
 * item holds both.
 */
#pragma once
// Small stored types that exercise every stored type, nesting and indexes.

#include "core/database/object_db/isar.h"

struct TagIsar {
    QString name;
    std::optional<double> weight;
    // A list keeps its elements on the heap, so the struct can contain its own type here; a bare
    // optional TagIsar would not compile.
    std::optional<QList<TagIsar>> children;
    static const IsarSchema<TagIsar>& schema();
};

struct BoxIsar {
    QString label;
    QList<TagIsar> tags;
    std::optional<TagIsar> main;
    static const IsarSchema<BoxIsar>& schema();
};

struct ItemIsar {
    // The tests rely on put() to write the chosen id back here, as they later fetch items by this
    // field.
    qint64 isarId = isarAutoIncrement;
    Late<QString> code;
    std::optional<QString> note;
    bool active = false;
    std::optional<bool> flag;
    qint64 count = 0;
    std::optional<qint64> seq;
    double price = 0;
    std::optional<double> discount;
    std::optional<DateTime> at;
    QString createdDate;
    std::optional<QString> status;
    QStringList images;
    std::optional<QStringList> aliases;
    std::optional<BoxIsar> box;
    QList<TagIsar> tags;
    static const IsarSchema<ItemIsar>& schema();
};

// A collection with a unique index that replaces, case-insensitively.
struct NoteIsar {
    qint64 isarId = isarAutoIncrement;
    QString key;
    QString text;
    static const IsarSchema<NoteIsar>& schema();
};
