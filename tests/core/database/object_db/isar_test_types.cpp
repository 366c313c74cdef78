/*
 * Builds the schemas that tie the stored names of four test structs to their C++ members. Each
 * schema is a function-local static, made on the first call and returned by reference after that,
 * so a test can hand its address to Isar::open(). Tags and boxes get embedded schemas, which name
 * no id member; items and notes get collection schemas, which name isarId and list their indexes.
 */
#include "isar_test_types.h"

const IsarSchema<TagIsar>& TagIsar::schema()
{
    static const auto s = isarEmbeddedSchema<TagIsar>("TagIsar", {
        isarProperty("name", &TagIsar::name),
        isarProperty("weight", &TagIsar::weight),
        isarProperty("children", &TagIsar::children),
    });
    return s;
}

const IsarSchema<BoxIsar>& BoxIsar::schema()
{
    static const auto s = isarEmbeddedSchema<BoxIsar>("BoxIsar", {
        isarProperty("label", &BoxIsar::label),
        isarProperty("tags", &BoxIsar::tags),
        isarProperty("main", &BoxIsar::main),
    });
    return s;
}

const IsarSchema<ItemIsar>& ItemIsar::schema()
{
    // Each index names its property by the same string as in the list before it, so a rename has
    // to be made in both places. The unique index on code is why the tests give every item a code
    // of its own, such as "item-7".
    static const auto s = isarCollectionSchema<ItemIsar>("ItemIsar", "isarId", &ItemIsar::isarId, {
        isarProperty("code", &ItemIsar::code),
        isarProperty("note", &ItemIsar::note),
        isarProperty("active", &ItemIsar::active),
        isarProperty("flag", &ItemIsar::flag),
        isarProperty("count", &ItemIsar::count),
        isarProperty("seq", &ItemIsar::seq),
        isarProperty("price", &ItemIsar::price),
        isarProperty("discount", &ItemIsar::discount),
        isarProperty("at", &ItemIsar::at),
        isarProperty("createdDate", &ItemIsar::createdDate),
        isarProperty("status", &ItemIsar::status),
        isarProperty("images", &ItemIsar::images),
        isarProperty("aliases", &ItemIsar::aliases),
        isarProperty("box", &ItemIsar::box),
        isarProperty("tags", &ItemIsar::tags),
    }, {
        {.property = "code", .type = IsarIndexType::Hash, .unique = true},
        {.property = "createdDate", .type = IsarIndexType::Value},
        {.property = "status", .type = IsarIndexType::Hash, .caseSensitive = false},
        {.property = "seq", .type = IsarIndexType::Value},
    });
    return s;
}

const IsarSchema<NoteIsar>& NoteIsar::schema()
{
    // Two keys that differ in case alone, such as "Ab" and "ab", count as the same key.
    static const auto s = isarCollectionSchema<NoteIsar>("NoteIsar", "isarId", &NoteIsar::isarId, {
        isarProperty("key", &NoteIsar::key),
        isarProperty("text", &NoteIsar::text),
    }, {
        {.property = "key", .type = IsarIndexType::Value, .unique = true, .replace = true, .caseSensitive = false},
    });
    return s;
}
