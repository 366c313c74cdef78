// Inventory counts, manual adjustments and waste: one movement per stock
// change, a completed count is final.

#include "recording_context.h"
#include "warehouse_fixture.h"

#include "controllers/warehouse_controller.h"
#include "core/database/inventory_count_database.h"

#include <limits>
#include <stdexcept>

using test::awaitTask;

namespace {

// Drives the warehouse controller through counts, manual adjustments and waste, then reads the
// stock and the movements back to see what was really written. A count is started, its items get
// their counted quantities in memory, and completing it sets the stock and books the differences.
// The controller and the fixture's helpers work on the same stored data, so a test can change
// stock between two steps, as a sale would.
const QString kCount = WarehouseTransactionType::inventoryAdjustment;
const QString kControllerAdjust = WarehouseTransactionType::manualAdjustment;
const QString kControllerWaste = WarehouseTransactionType::waste;

class WarehouseControllerTest : public WarehouseFixture {
protected:
    // Must stay above the controller: members are initialized in the order of their declaration,
    // and the controller is built from this context.
    std::shared_ptr<RecordingContext> context = recordingContext();
    WarehouseController controller{context};
};

} // namespace

TEST_F(WarehouseControllerTest, ACompletedCountSetsTheCountedStockAndBooksOneMovementEach)
{
    putIngredient(ingredient("flour", 10, 4000));
    putIngredient(ingredient("salt", 7));
    putIngredient(ingredient("sugar", 5));
    putIngredient(ingredient("oil", 3));
    InventoryCount count = awaitTask(controller.startInventoryCount());
    ASSERT_EQ(count.items.size(), 4);
    EXPECT_EQ(count.status, "in_progress");

    // Returns a reference into the count, so that assigning through it edits the count itself.
    // Looking items up by id keeps the test free of their order.
    const auto item = [&](const char* id) -> InventoryCountItem& {
        for (InventoryCountItem& i : count.items) {
            if (i.ingredientId == id)
                return i;
        }
        throw std::logic_error("no item");
    };
    item("flour").actualQuantity = 12; // +2
    item("flour").note = "found a sack";
    // salt left at 0: -7
    item("sugar").actualQuantity = 5; // equal: left alone even after a change since
    item("oil").actualQuantity = 1;   // deleted meanwhile: skipped
    // Stock now differs from the counted 5, but the count found no difference when it was taken.
    // Writing 5 here would undo a change that came after the count.
    putIngredient(ingredient("sugar", 4));
    awaitTask(recipes.deleteIngredient("oil"));

    awaitTask(controller.completeInventoryCount(count));

    EXPECT_EQ(stock("flour"), 12);
    EXPECT_EQ(stock("salt"), 0);
    EXPECT_EQ(stock("sugar"), 4);
    // Only real differences are booked, 12 - 10 and 0 - 7. An item left at 0 is taken as counted
    // empty, not as uncounted.
    EXPECT_EQ(moved(), (QList<Moved>{{"flour", 2, kCount}, {"salt", -7, kCount}}));
    EXPECT_EQ(movements()[0].referenceId, count.id);
    EXPECT_EQ(movements()[0].referenceName, "Inventarizatsiya");
    EXPECT_EQ(movements()[0].note, "found a sack");
    EXPECT_EQ(movements()[0].unitPrice, 4000);
    const QList<InventoryCount> stored = awaitTask(InventoryCountDatabase().getAll());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].status, "completed");
    EXPECT_TRUE(stored[0].completedDate);

    // A completed count is final: completing it again changes nothing.
    EXPECT_THROW(awaitTask(controller.completeInventoryCount(count)), InventoryCountCompletedError);
    // The copy read back from storage is refused as well as the one held by the caller.
    EXPECT_THROW(awaitTask(controller.completeInventoryCount(stored[0])), InventoryCountCompletedError);
    EXPECT_EQ(moved().size(), 2);
    EXPECT_EQ(stock("flour"), 12);
}

TEST_F(WarehouseControllerTest, AdjustmentsAndWasteBookOneMovementOfTheirOwnType)
{
    const Ingredient flour = putIngredient(ingredient("flour", 10, 4000));
    const Ingredient salt = putIngredient(ingredient("salt", 3));

    // The last argument is the new stock, not a difference: 7 on a stock of 10 books -3.
    awaitTask(controller.manualStockAdjustment(flour, std::nullopt, 7));
    // The object passed in still says 10, but +3 is booked, so the difference is taken from the
    // stored stock of 7.
    awaitTask(controller.manualStockAdjustment(flour, QString("recount"), 10));
    awaitTask(controller.manualStockAdjustment(flour, std::nullopt, 10)); // no change: nothing
    // More is wasted than there is: the stock stops at 0, while the movement keeps the full -5.
    awaitTask(controller.recordWaste(salt, QString("(reusable)"), "spoilage", 5));

    EXPECT_EQ(stock("flour"), 10);
    EXPECT_EQ(stock("salt"), 0);
    EXPECT_EQ(moved(), (QList<Moved>{{"flour", -3, kControllerAdjust}, {"flour", 3, kControllerAdjust}, {"salt", -5, kControllerWaste}}));
    const QList<WarehouseTransaction> m = movements();
    // Without a note the reference name falls back to a fixed text. For waste the reason is the
    // reference name, and the note stays separate.
    EXPECT_EQ(m[0].referenceName, "Manual adjustment");
    EXPECT_FALSE(m[0].note);
    EXPECT_EQ(m[1].referenceName, "recount");
    EXPECT_EQ(m[2].referenceName, "spoilage");
    EXPECT_EQ(m[2].note, "(reusable)");
}

// The count screen may still hold the copy it had before completing: saving
// that copy must not reopen the count, or completing it again would apply
// it over every later sale.
TEST_F(WarehouseControllerTest, ACompletedCountIsNeverChangedAgain)
{
    putIngredient(ingredient("flour", 10));
    InventoryCount count = awaitTask(controller.startInventoryCount());
    count.items[0].actualQuantity = 8;
    // Taken before completing, so this copy is still in progress. A check of the passed object
    // alone would let it through.
    const InventoryCount screenCopy = count;
    awaitTask(controller.completeInventoryCount(count));
    // Applying the count again would put the stock back to 8 and lose the sale of 2.
    putIngredient(ingredient("flour", 6)); // sold since

    // Each way of writing is tried: the controller's update, the database's save, and a second
    // completion.
    EXPECT_THROW(awaitTask(controller.updateInventoryCount(screenCopy)), InventoryCountCompletedError);
    EXPECT_THROW(awaitTask(InventoryCountDatabase().save(screenCopy)), InventoryCountCompletedError);
    EXPECT_THROW(awaitTask(controller.completeInventoryCount(screenCopy)), InventoryCountCompletedError);

    EXPECT_EQ(stock("flour"), 6);
    EXPECT_EQ(awaitTask(InventoryCountDatabase().get(count.id))->status, "completed");
    EXPECT_EQ(moved(), (QList<Moved>{{"flour", -2, kCount}}));
}

TEST_F(WarehouseControllerTest, AManualAdjustmentNoteIsTrimmedAndABlankOneIsNoNote)
{
    const Ingredient flour = putIngredient(ingredient("flour", 10));
    // The quantity changes in both calls, since an unchanged one books nothing and would leave no
    // note to look at.
    awaitTask(controller.manualStockAdjustment(flour, QString("   "), 9));
    awaitTask(controller.manualStockAdjustment(flour, QString("  recount \n"), 8));
    const QList<WarehouseTransaction> m = movements();
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0].referenceName, "Manual adjustment");
    EXPECT_FALSE(m[0].note);
    EXPECT_EQ(m[1].referenceName, "recount");
    EXPECT_EQ(m[1].note, "recount");
}

// Not-a-number and infinity are no quantities: nothing is stored or booked.
TEST_F(WarehouseControllerTest, NonFiniteQuantitiesAreRefused)
{
    const Ingredient flour = putIngredient(ingredient("flour", 10));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Not-a-number needs its own check, because each ordering comparison with it is false and a
    // plain range test can miss it.
    for (const double bad : {nan, inf, -inf}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(awaitTask(controller.manualStockAdjustment(flour, std::nullopt, bad)), std::invalid_argument);
        EXPECT_THROW(awaitTask(controller.recordWaste(flour, std::nullopt, "spoilage", bad)), std::invalid_argument);
        // A copy, so that the bad quantity does not carry over into the next round.
        Ingredient edited = flour;
        edited.quantity = bad;
        EXPECT_THROW(awaitTask(recipes.saveIngredient(edited)), std::invalid_argument);
    }
    EXPECT_EQ(stock("flour"), 10);
    EXPECT_TRUE(movements().isEmpty());
}
