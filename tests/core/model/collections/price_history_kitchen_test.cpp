/*
 * Stores ingredient price rows and kitchen production runs in a temporary database and checks what
 * comes back. For both collections one test pins the schema against literal names and ids, then
 * writes objects and reads them again. A second test writes an object under a schema with a single
 * string property and reads it through the current one, which shows what absent properties turn
 * into: not-a-number, an empty string or no value.
 */
#include "collection_fixture.h"

#include "core/model/warehouse_models/ingredient_price_history_query.h"
#include "core/model/warehouse_models/kitchen_production_isar.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Names the collection and the one string property for OneStringIsar and storeOldObject. The
// collection name has to equal that of the current schema, or the later read would not find the
// object.
struct OldPrice {
    static constexpr const char* collection = "IngredientPriceHistory";
    static constexpr const char* property = "ingredientId";
};
struct OldRun {
    static constexpr const char* collection = "KitchenProductionIsar";
    static constexpr const char* property = "productId";
};

// The amount is fixed at 10, and the supplier and shopping ids stay unset, so plain rows also
// serve to check absent sources.
IngredientPriceHistory price(const QString& ingredientId, const QString& createdDate, double value)
{
    IngredientPriceHistory p;
    p.ingredientId = ingredientId;
    p.createdDate = createdDate;
    p.price = value;
    p.amount = 10;
    return p;
}

TEST(IngredientPriceHistoryTest, SchemaAndNewestFirstRowsOfOneIngredient)
{
    const auto& s = IngredientPriceHistory::schema();
    EXPECT_EQ(s.name(), "IngredientPriceHistory");
    EXPECT_EQ(s.id(), 8283294078989844459);
    EXPECT_EQ(propertyNames(s),
              (QStringList{"amount", "createdDate", "ingredientId", "price", "shoppingId", "supplierId"}));
    ASSERT_EQ(s.indexes().size(), 2);
    EXPECT_EQ(s.indexes()[0].name(), "ingredientId");
    EXPECT_EQ(s.indexes()[0].id(), 2486648196709662311);
    EXPECT_EQ(s.indexes()[1].name(), "createdDate");
    EXPECT_EQ(s.indexes()[1].id(), 7275501510556639048);
    for (const auto& index : s.indexes())
        EXPECT_TRUE(!index.unique && index.caseSensitive && index.type == IsarIndexType::Hash);

    TempIsar isar({&IngredientPriceHistory::schema()});
    auto prices = GetIngredientPriceHistoryCollection::ingredientPriceHistorys(*isar);
    IngredientPriceHistory withSource = price("flour", "2024-05-03T09:00:00.000", 7000);
    withSource.supplierId = "sup-1";
    withSource.shoppingId = "sh-1";
    // Stored in the order 6000, 9000, 7000, 6500, so the expected 7000, 6500, 6000 for flour
    // cannot come from insertion order; it takes both the filter and the sort.
    QList<IngredientPriceHistory> rows = {price("flour", "2024-05-01T09:00:00.000", 6000),
                                          price("sugar", "2024-05-02T09:00:00.000", 9000), withSource,
                                          price("flour", "2024-05-02T17:30:00.000", 6500)};
    isar->writeTxn([&] { prices.putAll(rows); });

    const auto flour = IngredientPriceHistoryQuery(prices).ingredientIdEqualTo("flour").sortByCreatedDateDesc().findAll();
    ASSERT_EQ(flour.size(), 3);
    EXPECT_EQ(*flour[0].price, 7000.0);
    EXPECT_EQ(*flour[1].price, 6500.0);
    EXPECT_EQ(*flour[2].price, 6000.0);
    EXPECT_EQ(flour[0].supplierId, QString("sup-1"));
    EXPECT_EQ(flour[0].shoppingId, QString("sh-1"));
    EXPECT_FALSE(flour[1].supplierId || flour[1].shoppingId);
    EXPECT_TRUE(IngredientPriceHistoryQuery(prices).ingredientIdEqualTo("salt").findAll().isEmpty());
}

TEST(IngredientPriceHistoryTest, RowStoredWithoutPriceOrAmountReadsNotANumber)
{
    TempIsar isar({&OneStringIsar<OldPrice>::schema()});
    const qint64 key = storeOldObject<OldPrice>(isar, "flour", {&IngredientPriceHistory::schema()});
    const auto row = GetIngredientPriceHistoryCollection::ingredientPriceHistorys(*isar).get(key);
    EXPECT_EQ(*row->ingredientId, "flour");
    // The optional holds a value, and that value is not-a-number. NaN never equals itself, so
    // isnan is needed instead of a comparison.
    EXPECT_TRUE(std::isnan(*row->price));
    EXPECT_TRUE(std::isnan(*row->amount));
    EXPECT_EQ(*row->createdDate, "");
    EXPECT_FALSE(row->supplierId || row->shoppingId);
}

TEST(KitchenProductionTest, SchemaAndStoredRun)
{
    const auto& s = KitchenProductionIsar::schema();
    EXPECT_EQ(s.name(), "KitchenProductionIsar");
    EXPECT_EQ(s.id(), 4046385677255525626);
    EXPECT_EQ(propertyNames(s), (QStringList{"createdDate", "employeeId", "employeeName", "mode", "note",
                                             "producedAmount", "productId", "productName", "remaindersJson",
                                             "status", "usedIngredientsJson"}));
    ASSERT_EQ(s.indexes().size(), 1);
    EXPECT_EQ(s.indexes()[0].name(), "createdDate");
    EXPECT_EQ(s.indexes()[0].id(), 7275501510556639048);
    // Case-insensitive here and case-sensitive in the price history, yet the index id is the same
    // in both.
    EXPECT_FALSE(s.indexes()[0].caseSensitive);
    EXPECT_FALSE(s.indexes()[0].unique);

    // Flour is used at 0.6 out of 1.0 and leaves 0.4; eggs are used at 6 out of 6 and leave
    // nothing, so the expected remainders hold flour alone.
    const QList<KitchenIngredientLine> lines = {{"flour", "Un", "kg", 0.6, 1.0}, {"eggs", "Tuxum", std::nullopt, 6, 6}};
    KitchenProductionIsar run;
    run.productId = "p1";
    run.productName = "Pirog";
    run.producedAmount = 3;
    run.mode = KitchenMode::recipeToProduct;
    run.status = KitchenStatus::saved;
    run.usedIngredientsJson = KitchenLayout::usedIngredientsJson(lines);
    // The mode is dereferenced, so it must be assigned before this line.
    run.remaindersJson = KitchenLayout::remaindersJson(KitchenLayout::remainders(lines, *run.mode));
    run.employeeId = "e1";
    run.employeeName = "Ali";
    run.createdDate = "2024-05-01T10:00:00.000";

    TempIsar isar({&KitchenProductionIsar::schema()});
    auto runs = GetKitchenProductionIsarCollection::kitchenProductionIsars(*isar);
    isar->writeTxn([&] { runs.put(run); });
    // put wrote the new key into run.isarId, which is what makes this read possible.
    const auto back = runs.get(run.isarId);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->usedIngredientsJson, *run.usedIngredientsJson);
    EXPECT_EQ(back->remaindersJson,
              QString(R"([{"ingredientId":"flour","ingredientName":"Un","measure":"kg","remaining":0.4}])"));
    EXPECT_EQ(*back->producedAmount, 3.0);
    EXPECT_EQ(*back->status, "saved");
    EXPECT_EQ(back->employeeName, QString("Ali"));
    EXPECT_FALSE(back->note);

    // Nothing left over is an empty list, never an absent one.
    run.isarId = isarAutoIncrement;
    run.remaindersJson = KitchenLayout::remaindersJson({});
    isar->writeTxn([&] { runs.put(run); });
    EXPECT_EQ(runs.get(run.isarId)->remaindersJson, QString("[]"));

    KitchenProductionIsar unset;
    unset.productId = "p1";
    // With just productId assigned the write is refused, and the exception passes out through
    // writeTxn.
    EXPECT_THROW(isar->writeTxn([&] { runs.put(unset); }), std::exception);
    // The first run and its variant with a reset key; the refused one left no row.
    EXPECT_EQ(runs.count(), 2);
}

TEST(KitchenProductionTest, RunStoredWithoutFieldsReadsDefaults)
{
    TempIsar isar({&OneStringIsar<OldRun>::schema()});
    const qint64 key = storeOldObject<OldRun>(isar, "p1", {&KitchenProductionIsar::schema()});
    const auto run = GetKitchenProductionIsarCollection::kitchenProductionIsars(*isar).get(key);
    EXPECT_EQ(*run->productId, "p1");
    // This text reads as empty, while the remainders, note and employee fields read as absent.
    EXPECT_EQ(*run->usedIngredientsJson, "");
    EXPECT_TRUE(std::isnan(*run->producedAmount));
    EXPECT_FALSE(run->remaindersJson || run->note || run->employeeId || run->employeeName);
}

} // namespace
