/*
 * Exercises the stored log of ingredient movements against a real object database in a temporary
 * folder. Records built by ingredientMovement are stored in a write transaction and come back
 * either by key or through the query conditions under test. An object stored with an older schema
 * is also reopened with the current one. Dates are stored as text of fixed width, so comparing
 * them as text follows the order of time.
 */
#include "collection_fixture.h"

#include "core/database/isar_converters.h"
#include "core/model/ingredient_models/ingredient_transaction_query.h"
#include "core/model/product_models/product_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Uses the current collection's name and its id property, so that an object stored in the old form
// is found again after reopening with the new schema.
struct OldLog {
    static constexpr const char* collection = "IngredientTransaction";
    static constexpr const char* property = "id";
};

// The sold product carries a category, so that each stored movement holds an object embedded
// within another. Both dates get the same value.
IngredientTransaction ingredientMovement(const QString& ingredientId, const QString& createdDate, double amount,
                               std::optional<bool> fromShopping = false)
{
    Product sold;
    sold.id = "p1";
    sold.name = "Choy";
    sold.price = 5000;
    Category cat;
    cat.id = "c1";
    cat.name = "Ichimliklar";
    sold.category = cat;
    IngredientTransaction t;
    t.id = ingredientId;
    t.createdDate = createdDate;
    t.updatedDate = createdDate;
    t.amount = amount;
    t.product = ProductToIsar::toIsar(sold);
    t.fromShopping = fromShopping;
    return t;
}

// GoogleTest creates a new fixture object for each test, so each one starts with an empty database
// of its own.
class IngredientTransactionTest : public ::testing::Test {
protected:
    TempIsar isar{{&IngredientTransaction::schema()}};
    IsarCollection<IngredientTransaction> log()
    {
        return GetIngredientTransactionCollection::ingredientTransactions(*isar);
    }
    IngredientTransactionQuery query() { return IngredientTransactionQuery(log()); }
    void store(QList<IngredientTransaction> list)
    {
        isar->writeTxn([&] { log().putAll(list); });
    }
    static QStringList dates(const QList<IngredientTransaction>& list)
    {
        QStringList out;
        for (const auto& t : list)
            out.append(t.createdDate);
        return out;
    }
};

TEST_F(IngredientTransactionTest, SchemaAndRoundTrip)
{
    const auto& s = IngredientTransaction::schema();
    EXPECT_EQ(s.name(), "IngredientTransaction");
    EXPECT_EQ(s.id(), 4456213509134401312);
    // Listed in property id order, so a property that is added, removed or renamed shows up here.
    EXPECT_EQ(propertyNames(s), (QStringList{"amount", "createdDate", "fromShopping", "id", "product", "updatedDate"}));
    // A period is read through its dates.
    ASSERT_EQ(s.indexes().size(), 1);
    EXPECT_EQ(s.indexes().first().property, "createdDate");
    QStringList embedded;
    for (const auto* e : s.embeddedSchemas())
        embedded.append(e->name());
    // Sorted because only the set of embedded schemas matters here, not their order.
    embedded.sort();
    EXPECT_EQ(embedded, (QStringList{"CategoryIsar", "ProductInfoIsar", "ProductIsar"}));

    IngredientTransaction t = ingredientMovement("ing-1", "2024-05-01T10:00:00.000", 0.25, true);
    store({t});
    // The list passed to store is a copy, so t does not learn its key. The key is taken from the
    // only stored row instead.
    const auto back = log().get(log().filter().findFirst()->isarId);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->id, "ing-1");
    EXPECT_EQ(*back->amount, 0.25);
    EXPECT_EQ(back->fromShopping, true);
    EXPECT_EQ(back->product->name, "Choy");
    EXPECT_EQ(back->product->price, 5000.0);
    ASSERT_TRUE(back->product->category);
    EXPECT_EQ(back->product->category->name, "Ichimliklar");
}

TEST(IngredientTransactionOldObjectTest, MissingPropertiesReadDefaults)
{
    TempIsar isar({&OneStringIsar<OldLog>::schema()});
    const qint64 key = storeOldObject<OldLog>(isar, "ing-1", {&IngredientTransaction::schema()});
    const auto back = GetIngredientTransactionCollection::ingredientTransactions(*isar).get(key);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->id, "ing-1");
    // NaN is not equal even to itself, so a missing amount needs isnan rather than a comparison.
    EXPECT_TRUE(std::isnan(*back->amount));
    EXPECT_EQ(*back->createdDate, "");
    EXPECT_EQ(*back->updatedDate, "");
    EXPECT_FALSE(back->fromShopping);
    // A fresh snapshot with its constructor values, never an empty value.
    EXPECT_EQ(back->product->name, "");
    EXPECT_EQ(back->product->id, "");
    EXPECT_EQ(back->product->price, 0.0);
    EXPECT_FALSE(back->product->category);
}

TEST_F(IngredientTransactionTest, IdAndDateConditions)
{
    // The amounts 1 to 6 tell the rows apart in the sums below. Five rows belong to ing-1, three
    // of them on 1 May, with one at the next midnight and one on the evening before as near
    // misses.
    store({ingredientMovement("ing-1", "2024-05-01T00:00:00.000", 1), ingredientMovement("ing-10", "2024-05-01T12:00:00.000", 2),
           ingredientMovement("ing-1", "2024-05-01T23:59:59.000", 3), ingredientMovement("ing-1", "2024-05-01T23:59:59.500", 4),
           ingredientMovement("ing-1", "2024-05-02T00:00:00.000", 5), ingredientMovement("ing-1", "2024-04-30T23:00:00.000", 6)});

    // One ingredient's id never matches another that begins with it.
    EXPECT_EQ(query().idEqualTo("ing-1").count(), 5);
    EXPECT_EQ(query().idEqualTo("ing-10").count(), 1);
    EXPECT_EQ(query().idEqualTo("ING-1").count(), 0);

    // The bound is exclusive: the row at exactly 23:59:59.000 is left out, while the one half a
    // second later stays.
    EXPECT_EQ(dates(query().idEqualTo("ing-1").createdDateGreaterThan("2024-05-01T23:59:59.000")
                        .sortByCreatedDateDesc().findAll()),
              (QStringList{"2024-05-02T00:00:00.000", "2024-05-01T23:59:59.500"}));
    // Both bounds kept; text comparison leaves 23:59:59.500 beyond 23:59:59.000.
    EXPECT_EQ(dates(query().createdDateBetween("2024-05-01T00:00:00.000", "2024-05-01T23:59:59.000")
                        .idEqualTo("ing-1").sortByCreatedDateDesc().findAll()),
              (QStringList{"2024-05-01T23:59:59.000", "2024-05-01T00:00:00.000"}));
    // A range of days: [first 00:00, the day after the last 00:00).
    auto days = query().createdDateWithinDays(DateTime::local(2024, 5, 1, 15), DateTime::local(2024, 5, 1, 8))
                    .idEqualTo("ing-1")
                    .sortByCreatedDateDesc();
    // The hours of the arguments do not count: 15:00 to 08:00 on the same date still covers the
    // whole day. The row at 23:59:59.500 is inside and the one at the next midnight is outside.
    EXPECT_EQ(dates(days.findAll()), (QStringList{"2024-05-01T23:59:59.500", "2024-05-01T23:59:59.000",
                                                  "2024-05-01T00:00:00.000"}));
    // 1 + 3 + 4 = 8. The same query object is run three times, so running it must not use it up.
    EXPECT_EQ(days.amountProperty().sum(), 8.0);
    EXPECT_EQ(days.count(), 3);

    // Matching the day as a text prefix must select the same rows as the range of days.
    auto day = query().createdDateStartsWith("2024-05-01").idEqualTo("ing-1");
    EXPECT_EQ(day.amountProperty().sum(), 8.0);
    const QList<qint64> keys = query().isarIdProperty().findAll<qint64>();
    EXPECT_EQ(keys.size(), 6);
}

} // namespace
