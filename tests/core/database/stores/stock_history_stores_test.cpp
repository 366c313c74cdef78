// The stock movement, price history and marking stores over their
// collections.

#include "warehouse_store_fixture.h"

#include "core/database/marking_database.h"
#include "core/database/price_history_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/warehouse_models/ingredient_price_history.h"

namespace {

// The text id is the ingredient's id, so the movements of one ingredient share it.
// DateRangesCoverWholeDaysOnce stores seven rows with the id "flour" and counts on none of them
// replacing another.
WarehouseTransaction historyMovement(const QString& ingredientId, const QString& type, const QString& createdDate,
                              double amount = -1)
{
    WarehouseTransaction m;
    m.id = ingredientId;
    m.ingredientId = ingredientId;
    m.ingredientName = ingredientId;
    m.amount = amount;
    m.type = type;
    m.createdDate = createdDate;
    return m;
}

// Dereferences createdDate without a check, so it suits lists whose rows all carry a date, as
// those of historyMovement do.
QStringList dates(const QList<WarehouseTransaction>& list)
{
    QStringList out;
    for (const auto& m : list)
        out.append(*m.createdDate);
    return out;
}

// Gives neither id nor status: the tests read the id back from the stored marking and expect the
// status inWarehouse.
ProductMarking marking(const QString& code, const QString& productId = QStringLiteral("p1"))
{
    return ProductMarking(productId, QStringLiteral("Water"), QStringLiteral("4780001"), code,
                          {.created = DateTime::local(2024, 4, 1), .updated = DateTime::local(2024, 4, 1)});
}

class StockHistoryStoresTest : public WarehouseStoreTest {
protected:
    WarehouseTransactionDatabase movementsDb;
};

const QString kWaste = WarehouseTransactionType::waste;
const QString kWasteAuto = WarehouseTransactionType::wasteAuto;
const QString kSale = WarehouseTransactionType::orderDeduction;

} // namespace

TEST_F(StockHistoryStoresTest, DateRangesCoverWholeDaysOnce)
{
    // The first and last dates lie just outside days 1 to 3. The row at .999999 guards the upper
    // bound: a range ending at 23:59:59.999 would lose it.
    for (const char* date : {"2024-04-30T23:59:59.999", "2024-05-01T00:00:00.000", "2024-05-02T10:00:00.000",
                             "2024-05-03T23:59:59.500", "2024-05-03T23:59:59.999999", "2024-05-04T00:00:00.000"})
        movementsDb.add(historyMovement("flour", kWaste, QString::fromLatin1(date)));
    // Lies inside the range but has another type, so the query for kWaste must leave it out and
    // the query without a type must count it.
    movementsDb.add(historyMovement("flour", kSale, "2024-05-02T11:00:00.000"));

    // Days 1 to 3, whatever the times of day given.
    const DateTime start = DateTime::local(2024, 5, 1, 18, 30);
    // 06:00 on the last day is earlier than both rows of that day, which are still expected: the
    // end is widened to the whole day.
    const DateTime end = DateTime::local(2024, 5, 3, 6, 0);
    EXPECT_EQ(dates(movementsDb.getByDateRange(start, end, kWaste)),
              (QStringList{"2024-05-03T23:59:59.999999", "2024-05-03T23:59:59.500", "2024-05-02T10:00:00.000",
                           "2024-05-01T00:00:00.000"}));
    // Four waste rows and the sale: without a type nothing is filtered out.
    EXPECT_EQ(movementsDb.getByDateRange(start, end).size(), 5);
    // Midnight belongs to the day it starts.
    EXPECT_EQ(dates(movementsDb.getByDateRange(DateTime::local(2024, 5, 4), DateTime::local(2024, 5, 4))),
              (QStringList{"2024-05-04T00:00:00.000"}));
    // A type that none of the stored movements carries gives an empty list, not an unfiltered one.
    EXPECT_TRUE(movementsDb.getByDateRange(start, end, QStringLiteral("wast")).isEmpty());
}

TEST_F(StockHistoryStoresTest, SeveralTypesInOneListNewestFirst)
{
    // Stored out of time order and with mixed types. Joining one list per type would give a, b, d,
    // while one list sorted by time gives b (09:00), a (08:00), d (07:00).
    movementsDb.add(historyMovement("a", kWaste, "2024-05-01T08:00:00.000"));
    movementsDb.add(historyMovement("b", kWasteAuto, "2024-05-01T09:00:00.000"));
    movementsDb.add(historyMovement("c", kSale, "2024-05-01T10:00:00.000"));
    movementsDb.add(historyMovement("d", kWasteAuto, "2024-05-01T07:00:00.000"));
    const DateTime day = DateTime::local(2024, 5, 1);

    const auto ids = [](const QList<WarehouseTransaction>& list) {
        QStringList out;
        for (const auto& m : list)
            out.append(*m.ingredientId);
        return out;
    };
    EXPECT_EQ(ids(movementsDb.getByDateRangeMultiType(day, day, {kWaste, kWasteAuto})), (QStringList{"b", "a", "d"}));
    // A type listed twice still gives each movement once.
    EXPECT_EQ(ids(movementsDb.getByDateRangeMultiType(day, day, {kWaste, kWaste})), (QStringList{"a"}));
    // No types means no movements; it is not read as "every type".
    EXPECT_TRUE(movementsDb.getByDateRangeMultiType(day, day, {}).isEmpty());

    // The ingredient id is matched by case: "D" does not find the movement of "d".
    EXPECT_EQ(ids(movementsDb.getByIngredient(QStringLiteral("d"))), (QStringList{"d"}));
    EXPECT_TRUE(movementsDb.getByIngredient(QStringLiteral("D")).isEmpty());
}

TEST_F(StockHistoryStoresTest, PriceHistoryOfAnIngredientNewestFirst)
{
    // The rows go straight into the collection, so this test covers the reading side alone. The
    // flour row of 1 May is put before that of 3 May, so plain storing order would fail the check.
    auto rows = isar().collection<IngredientPriceHistory>();
    for (const auto& [id, date, price] : {std::tuple{"flour", "2024-05-01T08:00:00.000", 4000.0},
                                          std::tuple{"flour", "2024-05-03T08:00:00.000", 5000.0},
                                          std::tuple{"salt", "2024-05-02T08:00:00.000", 300.0}}) {
        IngredientPriceHistory row;
        row.ingredientId = QString::fromLatin1(id);
        row.createdDate = QString::fromLatin1(date);
        row.price = price;
        row.amount = 1.0;
        // Isar takes writes inside a write transaction, so each row gets its own here.
        isar().writeTxn([&] { rows.put(row); });
    }
    PriceHistoryDatabase prices;
    const auto flour = prices.getByIngredient(QStringLiteral("flour"));
    // An assertion that ends the test, because the next lines index both rows.
    ASSERT_EQ(flour.size(), 2);
    EXPECT_EQ(*flour[0].price, 5000);
    EXPECT_EQ(*flour[1].price, 4000);
    EXPECT_TRUE(prices.getByIngredient(QStringLiteral("sugar")).isEmpty());
}

TEST_F(StockHistoryStoresTest, MarkingsAreFoundByScannedCodeAndKeptUnique)
{
    MarkingDatabase markings;
    markings.createMarking(marking("010478000100001221ABC"));
    // Of the five, one code is stored already and CODE-2 comes twice, so two are new: 1 + 2 = 3
    // markings. Repeats are passed over, both against the store and within the list.
    markings.createMarkings({marking("CODE-2"), marking("010478000100001221ABC"), marking("CODE-3", "p2"),
                             marking("CODE-2")});
    EXPECT_EQ(markings.getAll().size(), 3);

    // A scanned text may carry blanks and a line end; the lookup must drop them before it
    // compares.
    const auto found = markings.findByMarkingCode(QStringLiteral("  010478000100001221ABC\r\n"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->productId, "p1");
    EXPECT_EQ(found->status, MarkingStatus::inWarehouse);
    EXPECT_FALSE(markings.findByMarkingCode(QStringLiteral("code-2"))); // case-sensitive

    QStringList codes;
    for (const ProductMarking& m : markings.getMarkingsByProductId(QStringLiteral("p1")))
        codes.append(m.markingCode);
    EXPECT_EQ(codes, (QStringList{"010478000100001221ABC", "CODE-2"})); // order of storing

    // All stored already: nothing stored, nothing raised.
    EXPECT_NO_THROW(markings.createMarkings({marking("CODE-2"), marking("CODE-3")}));
    EXPECT_EQ(markings.getAll().size(), 3);
    // A stored code through the single create is refused.
    EXPECT_THROW(markings.createMarking(marking("CODE-3")), IsarError);
    // A stored id fails the whole list.
    ProductMarking sameId = marking("CODE-9");
    // The code CODE-9 is new, so the check for known codes does not skip this marking and its id
    // collides. CODE-8 stands before it in the list and must not stay stored either.
    sameId.id = found->id;
    EXPECT_THROW(markings.createMarkings({marking("CODE-8"), sameId}), IsarError);
    EXPECT_FALSE(markings.findByMarkingCode(QStringLiteral("CODE-8")));

    // Moves the still clock so that the time of the status change differs from the marking's own
    // dates of 1 April.
    setNow(DateTime::local(2024, 5, 2, 14, 0));
    markings.updateStatus(found->id, MarkingStatus::inSold);
    // An unknown id changes nothing and raises nothing; an exception here would end the test.
    markings.updateStatus(QStringLiteral("unknown"), MarkingStatus::inSold);
    // Read again because `found` is a copy from before the change and still holds the old status.
    const auto sold = markings.findByMarkingCode(found->markingCode);
    EXPECT_EQ(sold->status, MarkingStatus::inSold);
    EXPECT_EQ(sold->updated, DateTime::local(2024, 5, 2, 14, 0));
    EXPECT_EQ(sold->created, DateTime::local(2024, 4, 1));
    // Neither creating markings nor changing a status leaves an outbox entry.
    EXPECT_TRUE(outboxEntries().isEmpty());
}
