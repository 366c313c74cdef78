// The warehouse stores over key-value boxes: ingredients and recipes,
// purchases, suppliers, inventory counts and the two category lists; the
// stock movements and outbox entries their writes leave behind.

#include "warehouse_store_fixture.h"

#include "support/log_capture.h"

#include "controllers/warehouse_monitoring_controller.h"
#include "core/database/box/box_key.h"
#include "core/database/box/box_store.h"
#include "core/database/ingredient_category_database.h"
#include "core/database/inventory_count_database.h"
#include "core/database/price_history_database.h"
#include "core/database/recipe_database.h"
#include "core/database/shopping_database.h"
#include "core/database/supplier_database.h"
#include "core/database/transaction_category_database.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/utils/action_controller.h"
#include "core/utils/worker_pool.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QThreadPool>

using test::awaitTask;

namespace {

// The notes the stores write are their callers' texts.
const IngredientNotes kNotes{QStringLiteral("Ingredient created"), QStringLiteral("Ingredient updated")};
// Handed over with every purchase, but the checks find it on the movements of an edit alone; a
// first save books its lines with the note "shopping".
const QString kPurchaseUpdated = QStringLiteral("Purchase updated");

// The dates are fixed, so two ingredients built from the same arguments compare equal, which the
// checks against stored ingredients rely on.
Ingredient ingredient(const QString& id, double quantity, std::optional<double> unitPrice = std::nullopt)
{
    Ingredient i;
    i.id = id;
    i.name = QStringLiteral("name of ") + id;
    i.quantity = quantity;
    i.unitPrice = unitPrice;
    i.createdAt = DateTime::local(2024, 4, 1);
    i.updatedAt = DateTime::local(2024, 4, 1);
    return i;
}

// `price` is what the line cost and `unitPrice` belongs to the ingredient; they are kept apart to
// test which one a store picks. The ingredient's quantity is 0, as the amount of the line is what
// is booked.
RecipeItem recipeLine(const QString& ingredientId, double amount, std::optional<double> price = std::nullopt,
                std::optional<double> unitPrice = std::nullopt)
{
    RecipeItem item;
    item.ingredient = ingredient(ingredientId, 0, unitPrice);
    item.amount = amount;
    item.price = price;
    return item;
}

// The total is given freely and not summed from the items, so a purchase without lines can still
// carry one.
Shopping storedPurchase(const QString& id, QList<RecipeItem> items, const DateTime& created, double total = 0)
{
    Shopping s;
    s.id = id;
    s.createdDate = created;
    s.updatedDate = created;
    s.totalPrice = total;
    s.items = std::move(items);
    s.supplierId = QStringLiteral("sup-1");
    return s;
}

// (ingredient, signed amount, type, note) of each stock movement.
struct Booked {
    QString ingredientId;
    double amount;
    QString type;
    QString note;
    // Whole lists are compared with this, so a movement too many fails a test just as a missing or
    // wrong one does.
    bool operator==(const Booked&) const = default;
};

// GoogleTest finds this by the namespace of its argument, so it has to stay in the same namespace
// as Booked.
void PrintTo(const Booked& b, std::ostream* os)
{
    *os << b.ingredientId.toStdString() << " " << b.amount << " " << b.type.toStdString() << " "
        << b.note.toStdString();
}

class WarehouseStoresTest : public WarehouseStoreTest {
protected:
    // Id, amount and type are dereferenced unchecked, so a movement must carry them; a missing
    // note reads as an empty text. Movements pile up over a test, which is why later checks skip
    // the earlier ones with mid().
    QList<Booked> booked()
    {
        QList<Booked> out;
        for (const WarehouseTransaction& m : movements())
            out.append({*m.ingredientId, *m.amount, *m.type, m.referenceName.value_or(QString())});
        return out;
    }
    // Writes around the stores: no movement, no outbox entry and no check of the content. That
    // makes it fit for unreadable entries and for changes a store does not hear of.
    void putRaw(const QString& box, const QString& key, const Json& value)
    {
        auto b = awaitTask(BoxStore::instance().open(box));
        awaitTask(b->putJson(key, value));
    }

    RecipeDatabase recipes;
    ShoppingDatabase shopping;
};

const QString kIncome = WarehouseTransactionType::shoppingIncome;
const QString kAdjust = WarehouseTransactionType::manualAdjustment;

} // namespace

TEST_F(WarehouseStoresTest, SavingAnIngredientBooksTheChangeOfItsQuantityOnce)
{
    const QString created = kNotes.created;
    const QString updated = kNotes.updated;

    // Each save's entry is sent before the next save.
    awaitTask(recipes.saveIngredient(ingredient("flour", 5, 4000), std::nullopt, StockBooking::Book, kNotes));
    // Without this the next save would replace the unsent entry, and the six entries expected at
    // the end could not be told apart.
    sync();
    awaitTask(recipes.saveIngredient(ingredient("flour", 5, 4000), std::nullopt, StockBooking::Book, kNotes)); // unchanged: nothing booked
    sync();
    awaitTask(recipes.saveIngredient(ingredient("flour", 2, 4000), std::nullopt, StockBooking::Book, kNotes));
    sync();
    awaitTask(recipes.saveIngredient(ingredient("flour", 9, 4000), std::nullopt, StockBooking::Book, kNotes));
    sync();
    // Changed by a sale or from a product, or booked by the caller: nothing here.
    awaitTask(recipes.saveIngredient(ingredient("flour", 1), Product()));
    sync();
    // The rise from 1 to 20 is left to the caller, so it leaves no movement either.
    awaitTask(recipes.saveIngredient(ingredient("flour", 20), std::nullopt, StockBooking::BookedByCaller));

    // Each booking is the new quantity minus the stored one: 5 - 0, then 2 - 5 = -3, then 9 - 2 =
    // 7. A rise is income and a fall is an adjustment.
    EXPECT_EQ(booked(), (QList<Booked>{{"flour", 5, kIncome, created},
                                       {"flour", -3, kAdjust, updated},
                                       {"flour", 7, kIncome, updated}}));
    EXPECT_EQ(movements()[0].unitPrice, 4000);
    EXPECT_EQ(*movements()[0].createdDate, "2024-05-01T12:00:00.000");

    const QString i = QStringLiteral("INGREDIENT");
    // Every save records a change, also the one that altered nothing and those that booked
    // nothing: six saves, versions 1 to 6.
    EXPECT_EQ(entriesOf(sentAndWaiting()), (QList<OutboxEntry>{{i, "INGREDIENT_CREATED", "flour", 1, 1},
                                            {i, "INGREDIENT_UPDATED", "flour", 2, 2},
                                            {i, "INGREDIENT_UPDATED", "flour", 3, 3},
                                            {i, "INGREDIENT_UPDATED", "flour", 4, 4},
                                            {i, "INGREDIENT_UPDATED", "flour", 5, 5},
                                            {i, "INGREDIENT_UPDATED", "flour", 6, 6}}));

    // The last save is what the box holds, also after reopening its file.
    reopenBoxes();
    // A new store object, so the answer cannot come from what `recipes` may have kept.
    RecipeDatabase again;
    const auto stored = awaitTask(again.getIngredient(QStringLiteral("flour")));
    ASSERT_TRUE(stored);
    // Equality covers the dates too, so saving must leave the given updatedAt as it is. No unit
    // price was given with the last save, and the old 4000 is gone.
    EXPECT_EQ(*stored, ingredient("flour", 20));
}

TEST_F(WarehouseStoresTest, BookingOneMovementWritesTheStockMovementAndTheOlderLog)
{
    // A negative amount takes stock out. The line has no price of its own, so the movement carries
    // the ingredient's unit price of 900.
    awaitTask(WarehouseMonitoringController::updateFromShopping(recipeLine("sugar", -3, std::nullopt, 900), "count"));
    awaitTask(WarehouseMonitoringController::updateFromShopping(recipeLine("sugar", 0), "zero"));

    ASSERT_EQ(movements().size(), 2);
    const WarehouseTransaction out = movements()[0];
    // The movement takes the ingredient's id as its own, so two movements of sugar share it and
    // the id does not tell them apart.
    EXPECT_EQ(*out.id, "sugar");
    EXPECT_EQ(*out.ingredientId, "sugar");
    EXPECT_EQ(*out.ingredientName, "name of sugar");
    EXPECT_EQ(*out.amount, -3);
    EXPECT_EQ(*out.type, kAdjust);
    EXPECT_EQ(out.referenceName, "count");
    EXPECT_EQ(out.unitPrice, 900);
    EXPECT_FALSE(out.referenceId);
    EXPECT_EQ(*movements()[1].type, kIncome); // 0 counts as income

    const QList<IngredientTransaction> log = movementLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(*log[0].id, "sugar");
    // The older log keeps the amount without its sign; the direction is in fromShopping, false for
    // the -3 and true for the 0.
    EXPECT_EQ(*log[0].amount, 3);
    EXPECT_EQ(log[0].fromShopping, false);
    EXPECT_EQ(log[1].fromShopping, true);
    // The older log wants a product where there is none, so it gets a placeholder that carries the
    // note as its name.
    const ProductIsar& placeholder = *log[0].product;
    EXPECT_EQ(placeholder.name, "count");
    EXPECT_EQ(placeholder.id, "");
    EXPECT_EQ(placeholder.amount, 1);
    EXPECT_EQ(placeholder.price, 0);
    EXPECT_TRUE(outboxEntries().isEmpty()); // the callers record their changes
}

TEST_F(WarehouseStoresTest, IngredientReadsSkipWhatCannotBeReadAndDeletesRecordOnlyWhatExisted)
{
    int announced = 0;
    // The listener counts the announcements the store makes on its writes; entries put in with
    // putRaw are not announced.
    const quint64 listening = ActionController::listen([&](const QString& value) {
        EXPECT_EQ(value, "value");
        ++announced;
    });
    // "b" is saved before "a" so that the order of the list shows sorting by key and not by time
    // of saving.
    awaitTask(recipes.saveIngredient(ingredient("b", 1), std::nullopt, StockBooking::Book, kNotes));
    awaitTask(recipes.saveIngredient(ingredient("a", 1), std::nullopt, StockBooking::Book, kNotes));
    putRaw("ingredients", "c", Json{{"id", "c"}}); // no name, quantity or dates

    LogCapture log;
    // An entry that cannot be read is logged and reported like a missing one; it does not raise.
    EXPECT_FALSE(awaitTask(recipes.getIngredient(QStringLiteral("c"))));
    EXPECT_EQ(log.matching(QStringLiteral("Get in error:")).size(), 1);
    EXPECT_FALSE(awaitTask(recipes.getIngredient(QStringLiteral("nope"))));

    QStringList ids;
    for (const Ingredient& i : awaitTask(recipes.getIngredients()))
        ids.append(i.id);
    EXPECT_EQ(ids, (QStringList{"a", "b"})); // key order

    sync();
    // Taken after the sync, so the entries of the two saves do not mix with those of the
    // deletions.
    const qsizetype before = outboxEntries().size();
    awaitTask(recipes.deleteIngredient(QStringLiteral("a")));
    awaitTask(recipes.deleteIngredient(QStringLiteral("nope")));
    awaitTask(recipes.deleteIngredient(QStringLiteral("c"))); // unreadable counts as absent
    const QList<OutboxEntry> entries = outboxEntries();
    // Three deletions, one entry: neither the missing key nor the unreadable entry is recorded.
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries.last().event, "INGREDIENT_DELETED");
    EXPECT_EQ(entries.last().entityId, "a");
    EXPECT_EQ(awaitTask(recipes.getIngredients()).size(), 1);

    awaitTask(recipes.clearIngredients());
    EXPECT_TRUE(awaitTask(recipes.getIngredients()).isEmpty());
    // Clearing removes the ingredients without recording a deletion for each.
    EXPECT_EQ(outboxEntries().size(), before + 1);

    // Lets announcements still waiting in the event loop arrive before the listener is cancelled;
    // otherwise the count could fall short.
    QCoreApplication::processEvents();
    ActionController::cancel(listening);
    // The deletions of "nope" and "c" are announced as well, though they record nothing.
    EXPECT_EQ(announced, 6); // two saves, three deletions, one clearing
}

// An ingredient read gives what the box holds after every kind of write
// (read again, or kept from the last read or write of it), and the same as
// a new start reading the box's file.
TEST_F(WarehouseStoresTest, AnIngredientReadGivesWhatTheBoxHoldsAfterEveryWrite)
{
    // An absent ingredient becomes nullopt, so presence and quantity are checked in one
    // comparison.
    const auto quantityOf = [this](const QString& id) -> std::optional<double> {
        const std::optional<Ingredient> read = awaitTask(recipes.getIngredient(id));
        return read ? std::optional<double>(read->quantity) : std::nullopt;
    };
    awaitTask(recipes.saveIngredient(ingredient("a", 1), std::nullopt, StockBooking::BookedByCaller));
    EXPECT_EQ(quantityOf("a"), 1);
    // Asked twice on purpose: the second answer may come from memory and has to be the same.
    EXPECT_EQ(quantityOf("a"), 1);

    // Several at once, as a sale writes them.
    Ingredient a = ingredient("a", 2);
    // A time with a fraction of 123456 microseconds, to show that the file keeps the full
    // precision. Cut to milliseconds, it would differ from `kept` in the comparison below.
    a.updatedAt = DateTime::fromMicrosecondsSinceEpoch(DateTime::local(2024, 5, 1, 9, 30).microsecondsSinceEpoch() + 123456);
    a.minStock = 0.5;
    QList<ChangeRequest> changes;
    awaitTask(recipes.saveIngredients({a, ingredient("b", 3)}, &changes));
    // Read while the store may still hold what it was given; compared below with what a new start
    // reads from the file.
    const std::optional<Ingredient> kept = awaitTask(recipes.getIngredient("a"));
    EXPECT_EQ(quantityOf("b"), 3);

    // Written around the store, and deleted.
    putRaw("ingredients", "b", ingredient("b", 4).toMap());
    EXPECT_EQ(quantityOf("b"), 4);
    awaitTask(recipes.deleteIngredient("b"));
    EXPECT_EQ(quantityOf("b"), std::nullopt);

    reopenBoxes();
    // A new store on the reopened box, so the values have to come from the file.
    RecipeDatabase again;
    const std::optional<Ingredient> fromFile = awaitTask(again.getIngredient("a"));
    ASSERT_TRUE(kept && fromFile);
    EXPECT_EQ(*kept, *fromFile);
    EXPECT_EQ(fromFile->quantity, 2);
    EXPECT_EQ(awaitTask(again.getIngredient("b")), std::nullopt);
}

TEST_F(WarehouseStoresTest, RecipesAreKeptUnderTheProductIdAndRecordTheirChanges)
{
    Product cake;
    cake.id = QStringLiteral("cake");
    cake.name = QStringLiteral("Cake");
    const Recipe recipe({recipeLine("flour", 0.2, 800)}, cake, DateTime::local(2024, 5, 1));
    awaitTask(recipes.saveRecipe(recipe));
    sync();
    awaitTask(recipes.saveRecipe(recipe));
    sync();
    // Lies in the box from here on, so getRecipe() has to pass over it and return the cake alone.
    putRaw("recipe", "broken", Json{{"id", "broken"}});

    const auto read = awaitTask(recipes.productRecipe(QStringLiteral("cake")));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toJson(), recipe.toJson());
    EXPECT_FALSE(awaitTask(recipes.getOneRecipe(QStringLiteral("broken"))));
    EXPECT_EQ(awaitTask(recipes.getRecipe()).size(), 1);

    awaitTask(recipes.deleteRecipe(QStringLiteral("cake")));
    // Nothing is left to delete: no error and no fourth entry in the outbox.
    awaitTask(recipes.deleteRecipe(QStringLiteral("cake")));
    EXPECT_FALSE(awaitTask(recipes.getOneRecipe(QStringLiteral("cake"))));

    const QString r = QStringLiteral("RECIPE");
    EXPECT_EQ(entriesOf(sentAndWaiting()), (QList<OutboxEntry>{{r, "RECIPE_CREATED", "cake", 1, 1},
                                            {r, "RECIPE_UPDATED", "cake", 2, 2},
                                            {r, "RECIPE_DELETED", "cake", 3, 3}}));
    // A recipe names flour and an amount but moves no stock, whether saved or deleted.
    EXPECT_TRUE(movements().isEmpty());
}

TEST_F(WarehouseStoresTest, APurchaseBooksItsLinesAndAnEditBooksTheChanges)
{
    const DateTime day = DateTime::local(2024, 5, 1, 9, 30);
    // The flour line has a price of 5000 and a unit price of 4000, so the movement shows which of
    // the two it takes.
    awaitTask(shopping.createShopping(
        storedPurchase("p1", {recipeLine("flour", 10, 5000, 4000), recipeLine("salt", 7, 300), recipeLine("oil", 2, 9000)}, day, 70100), kPurchaseUpdated));
    // With nothing stored under "p1" yet, each line is booked in full, in the order of the lines.
    EXPECT_EQ(booked(), (QList<Booked>{{"flour", 10, kIncome, "shopping"},
                                       {"salt", 7, kIncome, "shopping"},
                                       {"oil", 2, kIncome, "shopping"}}));
    EXPECT_EQ(movements()[0].unitPrice, 5000); // the price the line was bought at
    sync();

    // flour 10 -> 7, salt 7 -> 10, oil unchanged, sugar added.
    const QString note = kPurchaseUpdated;
    awaitTask(shopping.createShopping(storedPurchase(
        "p1", {recipeLine("flour", 7, 5000), recipeLine("salt", 10, 300), recipeLine("oil", 2, 9000), recipeLine("sugar", 4, 1000)}, day), kPurchaseUpdated));
    // New amount minus stored amount: 7 - 10 = -3 for flour, 10 - 7 = 3 for salt, 4 - 0 for the
    // new sugar; oil stays at 2 and books nothing.
    EXPECT_EQ(booked().mid(3), (QList<Booked>{{"flour", -3, kAdjust, note},
                                              {"salt", 3, kIncome, note},
                                              {"sugar", 4, kIncome, note}}));
    sync();

    // Removed lines take back what they had added.
    awaitTask(shopping.createShopping(storedPurchase("p1", {recipeLine("flour", 7, 5000)}, day), kPurchaseUpdated));
    // Compared with the second version, not the first: salt gives back 10, the amount after the
    // edit, and not the 7 first bought. Flour stays at 7 and is absent.
    EXPECT_EQ(booked().mid(6), (QList<Booked>{{"salt", -10, kAdjust, note},
                                              {"oil", -2, kAdjust, note},
                                              {"sugar", -4, kAdjust, note}}));

    const QString s = QStringLiteral("SHOPPING");
    EXPECT_EQ(entriesOf(sentAndWaiting()), (QList<OutboxEntry>{{s, "SHOPPING_CREATED", "p1", 1, 1},
                                            {s, "SHOPPING_UPDATED", "p1", 2, 2},
                                            {s, "SHOPPING_UPDATED", "p1", 3, 3}}));
    const auto stored = awaitTask(shopping.getShopping(QStringLiteral("p1")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->items.size(), 1);
}

// A purchase raises stock once: the purchase books the movement, and the
// ingredient saved with its new quantity afterwards does not book it again.
TEST_F(WarehouseStoresTest, APurchaseAndTheIngredientItRaisesBookOneMovement)
{
    awaitTask(recipes.saveIngredient(ingredient("flour", 3, 4000), std::nullopt, StockBooking::Book, kNotes));
    // Leaves out the movement of 3 that the first save books itself.
    const qsizetype before = movements().size();

    const DateTime day = DateTime::local(2024, 5, 1, 9, 30);
    awaitTask(shopping.createShopping(storedPurchase("p1", {recipeLine("flour", 10, 5000, 4000)}, day), kPurchaseUpdated));
    // 3 in stock and 10 bought make 13. Booked here too, the same 10 would enter the stock
    // movements twice.
    awaitTask(recipes.saveIngredient(ingredient("flour", 13, 5000), std::nullopt, StockBooking::BookedByCaller));
    // The edit adds a line for sugar: its whole amount is booked once too.
    awaitTask(shopping.createShopping(storedPurchase("p1", {recipeLine("flour", 10, 5000), recipeLine("sugar", 4, 1000)}, day), kPurchaseUpdated));
    awaitTask(recipes.saveIngredient(ingredient("sugar", 4, 1000), std::nullopt, StockBooking::BookedByCaller));

    EXPECT_EQ(booked().mid(before), (QList<Booked>{{"flour", 10, kIncome, "shopping"},
                                                   {"sugar", 4, kIncome, kPurchaseUpdated}}));
}

// Lines of one ingredient count together: an edit compares the sums, not
// the first stored line.
TEST_F(WarehouseStoresTest, AnEditComparesTheSummedAmountsOfEachIngredient)
{
    const QString note = kPurchaseUpdated;
    const DateTime day = DateTime::local(2024, 5, 1, 9, 30);
    // Two lines of flour at different prices, 5 + 3 = 8 together.
    awaitTask(shopping.createShopping(storedPurchase("p1", {recipeLine("flour", 5, 5000), recipeLine("flour", 3, 4800)}, day), kPurchaseUpdated));
    const qsizetype before = movements().size();

    // Set against the first stored line of 5, the second line of 3 would look like a change and be
    // booked.
    awaitTask(shopping.createShopping(storedPurchase("p1", {recipeLine("flour", 5, 5000), recipeLine("flour", 3, 4800)}, day), kPurchaseUpdated));
    EXPECT_EQ(booked().mid(before), QList<Booked>()); // unchanged: nothing booked

    awaitTask(shopping.createShopping(storedPurchase("p1", {recipeLine("flour", 6, 5000)}, day), kPurchaseUpdated));
    // 6 against the sum of 8 gives -2, although the one line left is larger than either stored
    // line.
    EXPECT_EQ(booked().mid(before), (QList<Booked>{{"flour", -2, kAdjust, note}}));
}

TEST_F(WarehouseStoresTest, APurchaseWritesOnePriceHistoryRowPerLine)
{
    PriceHistoryDatabase prices;
    const DateTime day = DateTime::local(2024, 5, 3, 8, 15);
    // One line for each way to a price: paid price and unit price, unit price alone, neither.
    awaitTask(shopping.createShopping(
        storedPurchase("p1", {recipeLine("flour", 10, 5000, 4000), recipeLine("salt", 2, std::nullopt, 250), recipeLine("oil", 1)}, day), kPurchaseUpdated));

    const QList<IngredientPriceHistory> flour = prices.getByIngredient(QStringLiteral("flour"));
    ASSERT_EQ(flour.size(), 1);
    EXPECT_EQ(*flour[0].price, 5000); // the price paid
    EXPECT_EQ(*flour[0].amount, 10);
    // The date of the purchase, not of the writing: the clock stands at 12:00 on 1 May.
    EXPECT_EQ(*flour[0].createdDate, "2024-05-03T08:15:00.000");
    EXPECT_EQ(flour[0].supplierId, "sup-1");
    EXPECT_EQ(flour[0].shoppingId, "p1");
    EXPECT_EQ(*prices.getByIngredient(QStringLiteral("salt"))[0].price, 250); // no price paid: the unit price
    EXPECT_EQ(*prices.getByIngredient(QStringLiteral("oil"))[0].price, 0);

    // An edit replaces the purchase's rows; another purchase adds its own.
    awaitTask(shopping.createShopping(storedPurchase("p1", {recipeLine("flour", 12, 5200)}, day), kPurchaseUpdated));
    // Dated a day later, so that its row has to come before that of "p1".
    awaitTask(shopping.createShopping(storedPurchase("p2", {recipeLine("flour", 3, 5500)}, day.addDays(1)), kPurchaseUpdated));
    const QList<IngredientPriceHistory> after = prices.getByIngredient(QStringLiteral("flour"));
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(*after[0].price, 5500); // newest first
    EXPECT_EQ(*after[1].price, 5200);
    EXPECT_EQ(*after[1].amount, 12);
    // The edit dropped the salt line, and its price row went with it.
    EXPECT_TRUE(prices.getByIngredient(QStringLiteral("salt")).isEmpty());
    EXPECT_TRUE(prices.getByIngredient(QStringLiteral("nothing")).isEmpty());
}

TEST_F(WarehouseStoresTest, PurchaseTotalsCountWholeLocalDays)
{
    const auto at = [](int day, int h, int m, int s = 0, int ms = 0) { return DateTime::local(2024, 5, day, h, m, s, ms); };
    // The totals are powers of ten, so each sum tells which purchases were counted: 111 is a, b
    // and c.
    awaitTask(shopping.createShopping(storedPurchase("a", {}, at(1, 0, 0), 1), kPurchaseUpdated));
    awaitTask(shopping.createShopping(storedPurchase("b", {}, at(3, 12, 0), 10), kPurchaseUpdated));
    awaitTask(shopping.createShopping(storedPurchase("c", {}, at(7, 23, 59, 59, 999), 100), kPurchaseUpdated));
    awaitTask(shopping.createShopping(storedPurchase("d", {}, at(8, 0, 0), 1000), kPurchaseUpdated));
    // One second before midnight on 1 May, that is 30 April: it must not enter a range starting on
    // the 1st.
    awaitTask(shopping.createShopping(storedPurchase("e", {}, at(1, 0, 0).addSeconds(-1), 10000), kPurchaseUpdated));

    struct Case {
        DateTime start;
        // Without an end the total covers the day of `start` alone.
        std::optional<DateTime> end;
        double total;
    };
    const Case cases[] = {
        {at(1, 15, 0), at(7, 8, 0), 111}, // the times of day do not matter
        {at(1, 0, 0), std::nullopt, 1},
        {at(7, 23, 0), std::nullopt, 100},
        {at(8, 0, 0), at(8, 0, 0), 1000},
        {at(9, 0, 0), at(20, 0, 0), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(awaitTask(shopping.getShoppingStats(c.start, c.end)), c.total) << c.start.toIso8601().toStdString();

    // Has an id but no date or total. The list passes over it with one log line.
    putRaw("shopping", "z", Json{{"id", "z"}});
    LogCapture log;
    EXPECT_EQ(awaitTask(shopping.get()).size(), 5);
    EXPECT_EQ(log.matching(QStringLiteral("Shopping fromMap():")).size(), 1);
    EXPECT_FALSE(awaitTask(shopping.getShopping(QStringLiteral("z"))));
    // Unlike the list, the total does not pass over the entry but throws. "z" has no date that
    // would place it on a day; the broken entry of the next test has one of another day and leaves
    // the total asked for untouched.
    EXPECT_ANY_THROW(awaitTask(shopping.getShoppingStats(at(1, 0, 0))));
}

TEST_F(WarehouseStoresTest, TheCountAndADaysTotalAskedTogetherOverManyPurchasesAgreeWithTheList)
{
    // Enough purchases to be decoded in several parts at once, one of them
    // unreadable (of another day); the count and a day's total are asked at the same time,
    // before and after one more purchase.
    QList<std::pair<BoxKey, Json>> stored;
    for (int i = 0; i < 1100; ++i) {
        // Spreads the purchases over 1 to 10 May by the last digit of `i`, at hours from 9 to 20.
        const DateTime made = DateTime::local(2024, 5, 1 + i % 10, 9 + i % 12);
        stored.append({QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0')),
                       storedPurchase(QStringLiteral("p%1").arg(i), {recipeLine("i1", 1)}, made, 1 + i).toMap()});
    }
    // It carries a date but not the rest of a purchase: the count leaves it out, and the total of
    // 3 May is not affected by an entry of 9 May.
    stored.append({QStringLiteral("broken"), Json{{"id", "broken"}, {"createdDate", "2024-05-09T10:00:00.000"}}});
    auto box = awaitTask(BoxStore::instance().open(QStringLiteral("shopping")));
    awaitTask(box->putAllJson(stored));
    double mayThird = 0;
    // i = 2, 12, ..., 1092 fall on 3 May: 110 purchases with totals from 3 to 1093, together
    // 60280.
    for (int i = 2; i < 1100; i += 10)
        mayThird += 1 + i;

    // A QCoro task starts running when it is called, so both questions are under way before either
    // is awaited.
    QCoro::Task<qint64> counting = shopping.count();
    QCoro::Task<double> summing = shopping.getShoppingStats(DateTime::local(2024, 5, 3, 18));
    EXPECT_EQ(awaitTask(std::move(counting)), 1100);
    EXPECT_EQ(awaitTask(std::move(summing)), mayThird);
    EXPECT_EQ(awaitTask(shopping.get()).size(), 1100);

    awaitTask(shopping.createShopping(storedPurchase("late", {}, DateTime::local(2024, 5, 3, 20), 5), kPurchaseUpdated));
    // Asked in the reverse order this time, so neither question depends on the other having come
    // first. The purchase just written has to be in both answers.
    QCoro::Task<double> summingAgain = shopping.getShoppingStats(DateTime::local(2024, 5, 3, 8));
    QCoro::Task<qint64> countingAgain = shopping.count();
    EXPECT_EQ(awaitTask(std::move(summingAgain)), mayThird + 5);
    EXPECT_EQ(awaitTask(std::move(countingAgain)), 1101);
}

TEST_F(WarehouseStoresTest, PurchaseFiguresAtAStartFollowTheBoxWhateverTheDaysKeptBesideItSay)
{
    // The figures' days are kept beside the box for the next start; a
    // purchase changed, removed or added since is read from the box, and a
    // kept file that is not one is passed over.
    const auto at = [](int day) { return DateTime::local(2024, 5, day, 10); };
    awaitTask(shopping.createShopping(storedPurchase("a", {}, at(1), 1), kPurchaseUpdated));
    awaitTask(shopping.createShopping(storedPurchase("b", {}, at(2), 10), kPurchaseUpdated));
    awaitTask(shopping.createShopping(storedPurchase("c", {}, at(3), 100), kPurchaseUpdated));
    EXPECT_EQ(awaitTask(shopping.count()), 3);
    const QString kept = BoxStore::instance().dataPath(QStringLiteral("shopping")) + QStringLiteral(".days");
    // The days are written in the background after the figures were asked for, so the test waits
    // for the file for up to five seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(kept); }, 5000));

    reopenBoxes();
    // Written around the store while the kept days still describe the old box: "b" goes from 10 to
    // 20, "d" is new and "c" is removed.
    putRaw("shopping", "b", storedPurchase("b", {}, at(2), 20).toMap());
    putRaw("shopping", "d", storedPurchase("d", {}, at(3), 1000).toMap());
    awaitTask(awaitTask(BoxStore::instance().open(QStringLiteral("shopping")))->deleteKey(QStringLiteral("c")));
    reopenBoxes();
    QCoro::Task<qint64> counting = shopping.count();
    EXPECT_EQ(awaitTask(shopping.getShoppingStats(at(2))), 20);
    // 1000 from "d" alone; 1100 would mean that the removed "c" was still counted from the kept
    // days.
    EXPECT_EQ(awaitTask(shopping.getShoppingStats(at(3))), 1000);
    // The number is 3 as before, but of a, b and d, so the totals above are what shows a stale
    // answer.
    EXPECT_EQ(awaitTask(std::move(counting)), 3);

    // Lets a background write of the kept file finish first; coming later, it could replace the
    // junk put there next.
    Async::workerPool().waitForDone(5000);
    QFile junk(kept);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
    junk.write("not the days of any box");
    junk.close();
    reopenBoxes();
    EXPECT_EQ(awaitTask(shopping.getShoppingStats(at(2))), 20);
    EXPECT_EQ(awaitTask(shopping.count()), 3);
}

TEST_F(WarehouseStoresTest, PurchaseFiguresAtAStartComeFromTheKeptDaysWhileTheBoxFileIsAsTheyWereCountedFrom)
{
    // Kept with the state of the box's file, the days answer the next start
    // without the box being opened; a file written or changed since is read.
    const auto at = [](int day) { return DateTime::local(2024, 5, day, 10); };
    awaitTask(shopping.createShopping(storedPurchase("a", {}, at(1), 1), kPurchaseUpdated));
    awaitTask(shopping.createShopping(storedPurchase("b", {}, at(2), 10), kPurchaseUpdated));
    awaitTask(shopping.createShopping(storedPurchase("c", {}, at(3), 100), kPurchaseUpdated));
    EXPECT_EQ(awaitTask(shopping.count()), 3);
    // The days have to be in their file before the first case restarts the boxes, or that case
    // would have to open the box.
    ASSERT_TRUE(Async::workerPool().waitForDone(5000));
    const QString data = BoxStore::instance().dataPath(QStringLiteral("shopping"));

    struct Case {
        const char* step;
        std::function<void()> change;
        qint64 count;
        double second; // the total of the second day
        // Whether answering had to open the box; this tells figures taken from the kept days apart
        // from figures read anew, which can be equal.
        bool opened;
    };
    // The cases run in order and build on each other: "kept again" expects the days that the case
    // before it caused to be written, and the damage then hits the purchase added there.
    const Case cases[] = {
        {"as kept", [] {}, 3, 10, false},
        {"asked again", [] {}, 3, 10, false},
        {"a purchase written since",
         [&] { putRaw("shopping", "d", storedPurchase("d", {}, at(2), 1000).toMap()); }, 4, 1010, true},
        {"kept again", [] {}, 4, 1010, false},
        {"its last frame damaged in place", [&] {
             // Changes one byte and leaves the size as it was, so a comparison of sizes alone
             // would miss it. The last frame is that of "d"; unreadable now, it drops out, and
             // count and total fall back to 3 and 10.
             QFile file(data);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.seek(file.size() - 1));
             const char last = file.read(1).at(0);
             ASSERT_TRUE(file.seek(file.size() - 1));
             file.write(QByteArray(1, char(last ^ 0x5A)));
         }, 3, 10, true},
    };
    for (const Case& c : cases) {
        // Lets the days from the case before reach their file, as the restart below reads them.
        ASSERT_TRUE(Async::workerPool().waitForDone(5000));
        reopenBoxes();
        c.change();
        // The change may have opened the box itself. A second restart closes it again, so that
        // isOpen() below speaks of the figures alone.
        reopenBoxes();
        QCoro::Task<qint64> counting = shopping.count();
        EXPECT_EQ(awaitTask(shopping.getShoppingStats(at(2))), c.second) << c.step;
        EXPECT_EQ(awaitTask(std::move(counting)), c.count) << c.step;
        EXPECT_EQ(BoxStore::instance().isOpen(QStringLiteral("shopping")), c.opened) << c.step;
    }
}

TEST_F(WarehouseStoresTest, SuppliersAndCountsAreKeptWithoutOutboxEntries)
{
    SupplierDatabase suppliers;
    for (const char* name : {"cherry", "apple", "Banana"})
        awaitTask(suppliers.save(Supplier(QString::fromLatin1(name), {.createdAt = DateTime::local(2024, 1, 1),
                                                                      .updatedAt = DateTime::local(2024, 1, 1)})));
    const QList<Supplier> all = awaitTask(suppliers.getAll());
    QStringList names;
    for (const Supplier& s : all)
        names.append(s.name);
    // Sorted by character code, where capital letters come before small ones, so "Banana" precedes
    // "apple".
    EXPECT_EQ(names, (QStringList{"Banana", "apple", "cherry"}));
    EXPECT_EQ(all[0].updatedAt, DateTime::local(2024, 5, 1, 12, 0)); // set on save
    EXPECT_EQ(all[0].createdAt, DateTime::local(2024, 1, 1));
    awaitTask(suppliers.delete_(all[0].id));
    EXPECT_EQ(awaitTask(suppliers.getAll()).size(), 2);

    InventoryCountDatabase counts;
    // Saved in mixed order; the list comes back by date with the newest first.
    for (int day : {3, 9, 5})
        awaitTask(counts.save(InventoryCount(std::nullopt, {}, InventoryCount::statusDraft,
                                             {.id = QString::number(day), .createdDate = DateTime::local(2024, 5, day)})));
    QStringList order;
    for (const InventoryCount& c : awaitTask(counts.getAll()))
        order.append(c.id);
    EXPECT_EQ(order, (QStringList{"9", "5", "3"}));
    awaitTask(counts.delete_(QStringLiteral("5")));
    EXPECT_EQ(awaitTask(counts.getAll()).size(), 2);

    // Saving and deleting suppliers and counts stays on the device: nothing waits for the cloud,
    // and a count by itself moves no stock.
    EXPECT_TRUE(outboxEntries().isEmpty());
    EXPECT_TRUE(movements().isEmpty());
}

TEST_F(WarehouseStoresTest, CategoryLists)
{
    IngredientCategoryDatabase ingredientCategories;
    // "Meat" is added twice and kept once, while "meat" is a name of its own: four of the five
    // remain.
    for (const char* name : {"Meat", "dairy", "meat", "Meat", "Bakery"})
        awaitTask(ingredientCategories.add(QString::fromLatin1(name)));
    const QStringList names = awaitTask(ingredientCategories.getAll());
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names.mid(0, 2), (QStringList{"Bakery", "dairy"}));
    // Sorting ignores case, so the two spellings rank equal; the set leaves open which of them
    // comes first.
    EXPECT_EQ(QSet<QString>(names.begin() + 2, names.end()), (QSet<QString>{"Meat", "meat"}));

    TransactionCategoryDatabase moneyCategories;
    const QStringList builtIn{"Buyurtma", "Oylik maosh", "Kommunal", "Xarid", "Ijara", "Boshqa"};
    EXPECT_EQ(awaitTask(moneyCategories.getAll()), builtIn);
    // A name that is already built in adds nothing.
    awaitTask(moneyCategories.add(QStringLiteral("Xarid")));
    awaitTask(moneyCategories.add(QStringLiteral("Soliq")));
    awaitTask(moneyCategories.add(QStringLiteral("Reklama")));
    awaitTask(moneyCategories.add(QStringLiteral("Soliq")));
    // The built-in names keep their fixed order at the front. The added ones follow sorted,
    // Reklama before Soliq, though Soliq was added first.
    EXPECT_EQ(awaitTask(moneyCategories.getAll()), (builtIn + QStringList{"Reklama", "Soliq"}));
    // The letter takes two bytes in UTF-8, so 130 of them make 260. The name is refused with an
    // error and the list stays at 6 + 2 = 8.
    EXPECT_THROW(awaitTask(moneyCategories.add(QString(130, QChar(0x0416)))), BoxError); // 260 bytes
    EXPECT_EQ(awaitTask(moneyCategories.getAll()).size(), 8);

    reopenBoxes();
    // New store objects on reopened boxes: the names come from the files, and the built-in ones
    // are counted in the 8.
    EXPECT_EQ(awaitTask(IngredientCategoryDatabase().getAll()).size(), 4);
    EXPECT_EQ(awaitTask(TransactionCategoryDatabase().getAll()).size(), 8);
    EXPECT_TRUE(outboxEntries().isEmpty());
}
