/*
 * Takes one object through an Isar database in a temporary folder: stored inside a write
 * transaction, fetched by its id, then found by two filters, one on its own text and one on its
 * embedded tags.
 */
#include "isar_test_types.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(IsarSmoke, PutGetQuery)
{
    QTemporaryDir dir;
    auto isar = Isar::open(dir.path(), {&ItemIsar::schema()});
    auto items = isar->collection<ItemIsar>();
    ItemIsar a;
    a.code = "a";
    a.createdDate = "2024-01-01";
    a.tags = {TagIsar{"x", 1.0, std::nullopt}};
    isar->writeTxn([&] { items.put(a); });
    // put sets the new id on the object passed in, and the get below depends on it.
    EXPECT_NE(a.isarId, isarAutoIncrement);
    auto back = items.get(a.isarId);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->code.get(), "a");
    EXPECT_EQ(back->tags.size(), 1);
    EXPECT_EQ(items.filter().stringEqualTo("code", "a").count(), 1);
    EXPECT_EQ(items.filter().anyElement("tags", [](IsarFilterBuilder& f) { f.stringEqualTo("name", "x"); }).findAll().size(), 1);
}
