/*
 * Checks product markings: their schema, the values a new one starts with, the conversion to and
 * from the stored form, and lookup and uniqueness in the database. A ProductMarking is built,
 * turned into a ProductMarkingIsar by toIsar, put, and converted back by fromIsar. Tests that
 * compare against the current time hold a MarkingClock, so that now is a fixed moment.
 */
#include "collection_fixture.h"

#include "core/model/product_models/product_marking_model.h"
#include "core/model/product_models/product_marking_query.h"
#include "core/utils/clock.h"
#include "core/utils/uuid.h"

#include <gtest/gtest.h>

namespace {

const DateTime kMarkingNow = DateTime::local(2024, 8, 1, 12, 0, 0, 250);

// Replaces the time source for as long as the object lives. The source is set through static
// functions, so it would outlive the test if the destructor did not hand over an empty one.
// Declare it before creating markings, which take their dates from the clock.
struct MarkingClock {
    MarkingClock() { Clock::setNowSource([] { return kMarkingNow.microsecondsSinceEpoch(); }); }
    ~MarkingClock() { Clock::setNowSource({}); }
};

TEST(ProductMarkingTest, SchemaNamesIdsAndIndexes)
{
    const auto& s = ProductMarkingIsar::schema();
    EXPECT_EQ(s.name(), "ProductMarkingIsar");
    EXPECT_EQ(s.id(), -4330065658785586959);
    EXPECT_EQ(propertyNames(s), (QStringList{"barcode", "created", "id", "markingCode", "productId",
                                             "productName", "status", "updated"}));
    ASSERT_EQ(s.indexes().size(), 5);
    const qint64 ids[] = {-3268401673993471357, 5580769080710688203, 1156800733621869998,
                          7884341987306047560, -107785170620420283};
    // Parallel to ids. With replace off, a second object with the same value in a unique index is
    // refused instead of overwriting the first.
    const bool unique[] = {true, false, false, true, false};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.indexes()[i].id(), ids[i]) << i;
        EXPECT_EQ(s.indexes()[i].unique, unique[i]) << i;
        EXPECT_FALSE(s.indexes()[i].replace);
        EXPECT_TRUE(s.indexes()[i].caseSensitive);
        EXPECT_EQ(s.indexes()[i].type, IsarIndexType::Hash);
    }
}

TEST(ProductMarkingTest, ConstructionDefaults)
{
    MarkingClock clock;
    const ProductMarking a("p1", "Suv", "4780001", "0104780001(21)abc");
    const ProductMarking b("p1", "Suv", "4780001", "0104780001(21)abd");
    EXPECT_EQ(Uuid::version(a.id), 4);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.status, "inWarehouse");
    EXPECT_EQ(a.created, kMarkingNow);
    EXPECT_EQ(a.updated, kMarkingNow);
}

TEST(ProductMarkingTest, StoredDatesThatDoNotReadBecomeNow)
{
    MarkingClock clock;
    ProductMarkingIsar stored = ProductMarking("p1", "Suv", "", "code-1").toIsar();
    EXPECT_EQ(stored.isarId, isarAutoIncrement);
    EXPECT_EQ(*stored.created, "2024-08-01T12:00:00.250");
    stored.created = QString();
    // Null text and text that is no date are both replaced by the time of the clock, without an
    // error.
    stored.updated = "yesterday";
    ProductMarking m = ProductMarking::fromIsar(stored);
    EXPECT_EQ(m.created, kMarkingNow);
    EXPECT_EQ(m.updated, kMarkingNow);
    stored.created = "2023-01-02T03:04:05.000";
    // The trailing Z makes this a UTC moment; the date above has no zone and reads as local time.
    // The six digits carry 6 microseconds, which must survive the way back to text.
    stored.updated = "2023-01-02T03:04:05.000006Z";
    m = ProductMarking::fromIsar(stored);
    EXPECT_EQ(m.created, DateTime::local(2023, 1, 2, 3, 4, 5));
    EXPECT_EQ(m.updated, DateTime::utc(2023, 1, 2, 3, 4, 5, 0, 6));
    EXPECT_EQ(m.toIsar().updated.get(), "2023-01-02T03:04:05.000006Z");
}

TEST(ProductMarkingTest, StoresAndFindsByIdCodeAndProduct)
{
    TempIsar isar({&ProductMarkingIsar::schema()});
    auto markings = GetProductMarkingIsarCollection::productMarkingIsars(*isar);
    ProductMarkingIsar a = ProductMarking("p1", "Suv", "478", "CODE-a").toIsar();
    ProductMarkingIsar b = ProductMarking("p1", "Suv", "478", "CODE-b", {.status = MarkingStatus::inSold}).toIsar();
    ProductMarkingIsar c = ProductMarking("p2", "Sok", "478", "CODE-c").toIsar();
    // The list holds copies, so a, b and c do not learn their keys; the checks below search by id,
    // code and product.
    isar->writeTxn([&] { markings.putAll(QList<ProductMarkingIsar>{a, b, c}); });
    EXPECT_EQ(markings.count(), 3); // the same barcode three times is allowed

    EXPECT_EQ(ProductMarkingIsarQuery(markings).productIdEqualTo("p1").count(), 2);
    auto found = ProductMarkingIsarQuery(markings).markingCodeEqualTo("CODE-b").findFirst();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found->status, "inSold");
    EXPECT_EQ(ProductMarkingIsarQuery(markings).idEqualTo(*a.id).findFirst()->markingCode.get(), "CODE-a");
    // Codes match exactly: a trailing line break, a trailing space or another case finds nothing.
    for (const char* asked : {"CODE-b\n", "CODE-b ", "code-b"})
        EXPECT_FALSE(ProductMarkingIsarQuery(markings).markingCodeEqualTo(asked).findFirst()) << asked;

    // A status change stores the found object again under its key.
    found->status = MarkingStatus::inRefund;
    // found carries the key it was read with, so put overwrites that row and the unique indexes do
    // not object.
    isar->writeTxn([&] { markings.put(*found); });
    EXPECT_EQ(markings.count(), 3);
    EXPECT_EQ(*markings.get(found->isarId)->status, "inRefund");
}

TEST(ProductMarkingTest, UniqueIdAndCodeRefuseASecondObject)
{
    TempIsar isar({&ProductMarkingIsar::schema()});
    auto markings = GetProductMarkingIsarCollection::productMarkingIsars(*isar);
    ProductMarkingIsar first = ProductMarking("p1", "Suv", "478", "CODE-a").toIsar();
    isar->writeTxn([&] { markings.put(first); });

    // A record read back converts to a new object, which cannot sit beside
    // the one it came from.
    ProductMarkingIsar copy = ProductMarking::fromIsar(*markings.get(first.isarId)).toIsar();
    EXPECT_EQ(copy.isarId, isarAutoIncrement);
    // The copy keeps its id and code but has no key yet, so it counts as a second object and
    // collides.
    EXPECT_THROW(isar->writeTxn([&] { markings.put(copy); }), IsarError);

    ProductMarkingIsar sameCode = ProductMarking("p2", "Sok", "9", "CODE-a").toIsar();
    // Unique on its own; it goes in first so that the failure of the next put has something to
    // undo.
    ProductMarkingIsar other = ProductMarking("p2", "Sok", "9", "CODE-z").toIsar();
    EXPECT_THROW(isar->writeTxn([&] {
        markings.put(other);
        markings.put(sameCode);
    }),
                 IsarError);
    EXPECT_EQ(markings.count(), 1); // the whole transaction was abandoned
    EXPECT_EQ(*markings.get(first.isarId)->productId, "p1");
}

} // namespace
