/*
 * Checks stock movements and the migration that fills them from the log of ingredient
 * transactions. Some tests work on WarehouseTransaction alone: schema, optional values, defaults
 * for absent properties, and queries by type, ingredient and date. Others put
 * IngredientTransaction rows into the log, run WarehouseMigration and compare the movements it
 * creates, which is why the fixture opens both collections. migrateIngredientTransactions does the
 * copying, while migrate also keeps a flag in a BoxStore box and skips the copy once that is set;
 * tests of migrate must initialise BoxStore first and reset it at the end.
 */
#include "collection_fixture.h"

#include "core/database/isar_converters.h"
#include "core/database/warehouse_migration.h"
#include "core/model/ingredient_models/ingredient_transaction_query.h"
#include "core/model/warehouse_models/warehouse_transaction_query.h"
#include "core/database/box/box_store.h"
#include "support/await_task.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The collection name equals that of the current schema, so an object stored under this
// one-property layout can be read as a WarehouseTransaction.
struct OldStock {
    static constexpr const char* collection = "WarehouseTransaction";
    static constexpr const char* property = "ingredientId";
};

// id repeats the ingredient id, so two movements of one ingredient share it; the database key
// isarId is what tells them apart.
WarehouseTransaction movement(const QString& ingredientId, const QString& type, const QString& createdDate,
                              double amount)
{
    WarehouseTransaction w;
    w.id = ingredientId;
    w.ingredientId = ingredientId;
    w.ingredientName = "Un";
    w.amount = amount;
    w.type = type;
    w.createdDate = createdDate;
    return w;
}

// Builds a log row. The amount is given without a sign: the direction is in fromShopping, true for
// stock coming in, false for stock taken, and absent where the row does not say. Name and price
// travel in the embedded product.
IngredientTransaction logged(const QString& ingredientId, double amount, std::optional<bool> fromShopping,
                             const QString& productName, double price)
{
    ProductIsar p;
    p.name = productName;
    p.price = price;
    IngredientTransaction t;
    t.id = ingredientId;
    t.createdDate = "2024-03-01T08:00:00.000";
    t.updatedDate = "2024-03-01T08:00:00.000";
    t.amount = amount;
    t.product = p;
    t.fromShopping = fromShopping;
    return t;
}

class WarehouseTransactionTest : public ::testing::Test {
protected:
    TempIsar isar{{&IngredientTransaction::schema(), &WarehouseTransaction::schema()}};
    IsarCollection<WarehouseTransaction> stock()
    {
        return GetWarehouseTransactionCollection::warehouseTransactions(*isar);
    }
    WarehouseTransactionQuery query() { return WarehouseTransactionQuery(stock()); }
    // Takes a copy of the list, so the caller's objects learn no key; a test that reads by key
    // calls put itself.
    void store(QList<WarehouseTransaction> list)
    {
        isar->writeTxn([&] { stock().putAll(list); });
    }
    // Results are told apart by date, since ids repeat among the rows.
    static QStringList dates(const QList<WarehouseTransaction>& list)
    {
        QStringList out;
        for (const auto& t : list)
            out.append(t.createdDate);
        return out;
    }
};

TEST_F(WarehouseTransactionTest, Schema)
{
    const auto& s = WarehouseTransaction::schema();
    EXPECT_EQ(s.name(), "WarehouseTransaction");
    EXPECT_EQ(s.id(), 8955745900609400285);
    EXPECT_EQ(propertyNames(s), (QStringList{"amount", "createdDate", "id", "ingredientId", "ingredientName", "note",
                                             "referenceId", "referenceName", "supplierId", "type", "unitPrice"}));
    const QStringList names = {"id", "ingredientId", "type", "createdDate"};
    // In the same order as names. ingredientId and createdDate have the same index ids here as in
    // the price history, although the collections differ.
    const qint64 ids[] = {-3268401673993471357, 2486648196709662311, 5117122708147080838, 7275501510556639048};
    ASSERT_EQ(s.indexes().size(), 4);
    for (int i = 0; i < 4; ++i) {
        const auto& index = s.indexes()[i];
        EXPECT_EQ(index.name(), names[i]);
        EXPECT_EQ(index.id(), ids[i]);
        EXPECT_FALSE(index.unique);
        EXPECT_TRUE(index.caseSensitive);
        EXPECT_EQ(index.type, IsarIndexType::Hash);
    }
}

TEST_F(WarehouseTransactionTest, OptionalValuesAndRepeatedIngredient)
{
    WarehouseTransaction full = movement("ing-1", WarehouseTransactionType::inventoryAdjustment,
                                         "2024-05-01T10:00:00.000", -2.5);
    full.referenceId = "count-1";
    full.referenceName = "Inventarizatsiya";
    full.note = "singan";
    full.supplierId = "sup-1";
    full.unitPrice = 12000;
    WarehouseTransaction bare = movement("ing-1", WarehouseTransactionType::orderDeduction,
                                         "2024-05-01T11:00:00.000", -1);
    bare.unitPrice = std::nan(""); // a price that is not a number is no price
    isar->writeTxn([&] {
        stock().put(full);
        stock().put(bare);
    });
    EXPECT_EQ(stock().count(), 2); // the same ingredient id twice: two movements

    const auto a = stock().get(full.isarId);
    EXPECT_EQ(a->referenceId, QString("count-1"));
    EXPECT_EQ(a->referenceName, QString("Inventarizatsiya"));
    EXPECT_EQ(a->note, QString("singan"));
    EXPECT_EQ(a->supplierId, QString("sup-1"));
    EXPECT_EQ(a->unitPrice, 12000.0);
    EXPECT_EQ(*a->amount, -2.5);
    const auto b = stock().get(bare.isarId);
    // The unit price was stored as NaN and reads as absent, like the fields that were never set.
    EXPECT_FALSE(b->referenceId || b->referenceName || b->note || b->supplierId || b->unitPrice);
}

TEST(WarehouseTransactionOldObjectTest, MissingPropertiesReadDefaults)
{
    TempIsar isar({&OneStringIsar<OldStock>::schema()});
    const qint64 key = storeOldObject<OldStock>(isar, "ing-1", {&WarehouseTransaction::schema()});
    auto stock = GetWarehouseTransactionCollection::warehouseTransactions(*isar);
    const auto back = stock.get(key);
    EXPECT_EQ(*back->ingredientId, "ing-1");
    EXPECT_EQ(*back->type, "");
    EXPECT_EQ(*back->id, "");
    EXPECT_TRUE(std::isnan(*back->amount));
    EXPECT_FALSE(back->referenceId || back->referenceName || back->note || back->supplierId || back->unitPrice);
    // The type of such an object reads as empty text, so it must not turn up among deductions or
    // waste.
    for (const QString& type : {WarehouseTransactionType::orderDeduction, WarehouseTransactionType::waste})
        EXPECT_EQ(WarehouseTransactionQuery(stock).typeEqualTo(type).count(), 0);
}

TEST_F(WarehouseTransactionTest, TypeIngredientAndRangeQueries)
{
    using namespace WarehouseTransactionType;
    // The dates sit on the edges: the first midnight, the last second of 2 May with and without a
    // fraction, and the midnight after. The capitalised type and the one with a trailing space are
    // there to miss, as types match exactly.
    store({movement("ing-1", waste, "2024-05-01T00:00:00.000", -1),
           movement("ing-1", wasteAuto, "2024-05-01T09:00:00.000", -0.2),
           movement("ing-2", waste, "2024-05-02T23:59:59.000", -3),
           movement("ing-1", waste, "2024-05-02T23:59:59.500", -4),
           movement("ing-1", shoppingIncome, "2024-05-03T00:00:00.000", 10),
           movement("ing-1", "Waste", "2024-05-01T10:00:00.000", -5),
           movement("ing-1", "waste ", "2024-05-01T11:00:00.000", -6)});

    EXPECT_EQ(dates(query().typeEqualTo(waste).sortByCreatedDateDesc().findAll()),
              (QStringList{"2024-05-02T23:59:59.500", "2024-05-02T23:59:59.000", "2024-05-01T00:00:00.000"}));
    EXPECT_EQ(query().typeEqualTo(wasteAuto).count(), 1);
    EXPECT_EQ(dates(query().ingredientIdEqualTo("ing-2").sortByCreatedDateDesc().findAll()),
              QStringList{"2024-05-02T23:59:59.000"});

    // Both bounds included; a 23:59:59.000 bound leaves 23:59:59.500 out.
    EXPECT_EQ(dates(query().createdDateBetween("2024-05-01T00:00:00.000", "2024-05-02T23:59:59.000")
                        .typeEqualTo(waste).sortByCreatedDateDesc().findAll()),
              (QStringList{"2024-05-02T23:59:59.000", "2024-05-01T00:00:00.000"}));
    // Whole days: the last second of the last day counts, the next midnight does not.
    EXPECT_EQ(dates(query().createdDateWithinDays(DateTime::local(2024, 5, 1), DateTime::local(2024, 5, 2, 18))
                        .typeEqualTo(waste).sortByCreatedDateDesc().findAll()),
              (QStringList{"2024-05-02T23:59:59.500", "2024-05-02T23:59:59.000", "2024-05-01T00:00:00.000"}));
    // Of the seven rows the income at midnight on 3 May is the one left out. The end is given as
    // midnight of 2 May here and as 18:00 above, and the whole day counts both times.
    EXPECT_EQ(query().createdDateWithinDays(DateTime::local(2024, 5, 1), DateTime::local(2024, 5, 2)).count(), 6);
}

TEST_F(WarehouseTransactionTest, MigrationCopiesTheMovementLog)
{
    auto log = GetIngredientTransactionCollection::ingredientTransactions(*isar);
    {
        // The inner scope ends this capture before the second one starts. An empty log yields 0
        // and no message.
        LogCapture capture;
        EXPECT_EQ(WarehouseMigration::migrateIngredientTransactions(*isar), 0);
        EXPECT_TRUE(capture.matching("WarehouseMigration").isEmpty());
    }
    EXPECT_EQ(stock().count(), 0);

    QList<IngredientTransaction> rows = {logged("ing-1", 2, true, "shopping", 0),
                                         logged("ing-2", 3, false, "Lag'mon", 35000),
                                         logged("ing-3", 1.5, std::nullopt, "Somsa", 8000)};
    isar->writeTxn([&] { log.putAll(rows); });

    LogCapture capture;
    EXPECT_EQ(WarehouseMigration::migrateIngredientTransactions(*isar), 3);
    EXPECT_EQ(capture.matching("WarehouseMigration: Migrated 3 transactions").size(), 1);
    EXPECT_EQ(log.count(), 3); // the log stays

    // Read without a sort and compared by position, so the copies are expected in the order of the
    // log.
    const QList<WarehouseTransaction> moved = stock().filter().findAll();
    ASSERT_EQ(moved.size(), 3);
    struct Expected {
        const char* id;
        double amount;
        const QString& type;
        const char* name;
        double price;
    };
    // The sign comes from fromShopping: 2 with true stays 2 as income, 3 with false becomes -3,
    // and 1.5 without a direction becomes -1.5, the last two as deductions.
    const Expected expected[] = {
        {"ing-1", 2, WarehouseTransactionType::shoppingIncome, "shopping", 0},
        {"ing-2", -3, WarehouseTransactionType::orderDeduction, "Lag'mon", 35000},
        {"ing-3", -1.5, WarehouseTransactionType::orderDeduction, "Somsa", 8000}, // no direction: taken
    };
    for (int i = 0; i < 3; ++i) {
        const WarehouseTransaction& m = moved[i];
        EXPECT_EQ(*m.id, expected[i].id);
        EXPECT_EQ(*m.ingredientId, expected[i].id);
        EXPECT_EQ(*m.amount, expected[i].amount);
        EXPECT_EQ(*m.type, expected[i].type);
        // The product name of the log row ends up in both name fields.
        EXPECT_EQ(*m.ingredientName, expected[i].name);
        EXPECT_EQ(m.referenceName, QString(expected[i].name));
        // The first row expects 0: a price of zero is kept and not turned into an absent one.
        EXPECT_EQ(m.unitPrice, expected[i].price);
        EXPECT_EQ(*m.createdDate, "2024-03-01T08:00:00.000");
        EXPECT_FALSE(m.referenceId || m.note || m.supplierId);
    }
}

TEST(WarehouseTransactionMappingTest, ProductWithoutPriceGivesNoUnitPrice)
{
    IngredientTransaction t = logged("ing-1", 4, false, "Choy", std::nan(""));
    // Called without a database, so the value checked is the one the mapping makes, before storage
    // changes it.
    const WarehouseTransaction w = WarehouseTransaction::fromIngredientTransaction(t);
    EXPECT_EQ(*w.amount, -4.0);
    ASSERT_TRUE(w.unitPrice); // stored as not-a-number, read back absent
    EXPECT_TRUE(std::isnan(*w.unitPrice));
}

TEST_F(WarehouseTransactionTest, MigrationRunsOncePerTill)
{
    QTemporaryDir boxes;
    // BoxStore is reached through static functions, so it is pointed at a temporary directory for
    // this test. migrate keeps its flag there, which is why this comes first.
    BoxStore::init(boxes.path());
    auto log = GetIngredientTransactionCollection::ingredientTransactions(*isar);
    QList<IngredientTransaction> first = {logged("ing-1", 2, true, "shopping", 0)};
    isar->writeTxn([&] { log.putAll(first); });

    LogCapture capture;
    test::awaitTask(WarehouseMigration::migrate(*isar));
    EXPECT_EQ(stock().count(), 1);
    EXPECT_EQ(capture.matching("WarehouseMigration: IngredientTransaction migration completed").size(), 1);
    auto box = test::awaitTask(BoxStore::instance().open(WarehouseMigration::kBoxName));
    EXPECT_TRUE(box->get(WarehouseMigration::kMigratedKey).toBool());

    // With the flag set, later log entries are not copied again.
    QList<IngredientTransaction> later = {logged("ing-2", 1, false, "Choy", 5000)};
    isar->writeTxn([&] { log.putAll(later); });
    // The log now has two rows, and copying again would raise the stock count above 1.
    test::awaitTask(WarehouseMigration::migrate(*isar));
    EXPECT_EQ(stock().count(), 1);
    // Reset while the directory still exists; boxes is removed when the test function ends.
    BoxStore::reset();
}

TEST_F(WarehouseTransactionTest, MigrationOfAnEmptyLogStillSetsTheFlag)
{
    QTemporaryDir boxes;
    BoxStore::init(boxes.path());
    test::awaitTask(WarehouseMigration::migrate(*isar));
    EXPECT_EQ(stock().count(), 0);
    auto box = test::awaitTask(BoxStore::instance().open(WarehouseMigration::kBoxName));
    // An empty log counts as migrated, so entries added to it later are not copied.
    EXPECT_TRUE(box->get(WarehouseMigration::kMigratedKey).toBool());
    BoxStore::reset();
}

} // namespace
