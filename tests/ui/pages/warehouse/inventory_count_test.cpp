// The inventory count sheet: what a count opens with, the figures that
// follow the typing, save, and completion that sets the stock.

#include "ui/support/user_input.h"
#include "ui/pages/warehouse/warehouse_fixture.h"

#include "core/database/inventory_count_database.h"
#include "ui/screens/warehouse_screens/inventory_count_screen.h"
#include "ui/widgets/app_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QTableView>

using test::awaitTask;

namespace {

// These tests drive the inventory count sheet through its widgets and compare what it shows with
// what the database holds afterwards. Counts are built from item(), shown by open() and edited by
// typeCount(), which works on the cell's own editor, so that figures and total move as they do for
// a user. The first test opens an in-progress and then a completed count. The second is one long
// sequence on a single sheet and a single stored count: typing, a refused save, a good save, a
// declined and then an accepted completion. Its steps build on each other and cannot be reordered.
class InventoryCountTest : public WarehouseTest {
protected:
    static InventoryCountItem item(const QString& id, const QString& name, double system, double actual,
                                   std::optional<double> unitPrice)
    {
        InventoryCountItem i;
        i.ingredientId = id;
        i.ingredientName = name;
        i.measure = QStringLiteral("kg");
        i.systemQuantity = system;
        i.actualQuantity = actual;
        i.unitPrice = unitPrice;
        return i;
    }
    InventoryCountScreen* open(const InventoryCount& count)
    {
        // AppColors(false) must stay the same palette that the total's style sheet is compared
        // with further down.
        auto* sheet = new InventoryCountScreen(count, AppColors(false));
        pushDesktopModal(sheet, navigator);
        settleFor(60);
        return sheet;
    }
    bool countOpen() const { return navigator->findChild<InventoryCountScreen*>() != nullptr; }
    // Types into an item's counted cell as a user does: a tap opens the
    // cell's editor.
    void typeCount(InventoryCountScreen* sheet, int row, const QString& text)
    {
        QTableView* view = sheet->table()->view();
        // Column 2 holds the counted quantity; column 3, read by the tests, holds the difference.
        const QModelIndex cell = sheet->model()->index(row, 2);
        test::click(view->viewport(), view->visualRect(cell).center());
        auto* editor = qobject_cast<QLineEdit*>(view->indexWidget(cell));
        // A fatal assertion needs a void function, and it leaves only this helper: the calling
        // test runs on after a failure here.
        ASSERT_NE(editor, nullptr);
        // The old text is removed first, so that "12" typed after "abc" gives 12. It also makes an
        // empty text a real edit, since typing "" sends no key at all.
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, text);
    }
    QString total() const { return find<QLabel>(QStringLiteral("totalDifference"))->text(); }
};

TEST_F(InventoryCountTest, ACountOpensWithItsFiguresAndACompletedOneIsReadOnly)
{
    InventoryCount count(QStringLiteral("Aziz"),
                         {item("a", "Un", 10, 12.5, 1000), item("b", "Tuz", 3, 0, std::nullopt),
                          item("c", "Yog'", 2, -1, 500)},
                         InventoryCount::statusInProgress);
    auto* sheet = open(count);
    // Only a quantity above zero fills the field: 12.5 opens as "12.50", while 0 and -1 both open
    // empty and show the placeholder.
    EXPECT_EQ((QStringList{sheet->fieldText(0), sheet->fieldText(1), sheet->fieldText(2)}),
              (QStringList{"12.50", "", ""}));
    EXPECT_NE(find(QStringLiteral("saveButton")), nullptr);
    EXPECT_NE(find(QStringLiteral("completeButton")), nullptr);
    // +2.5 x 1000, -3 without a price, -3 x 500 (the stored -1 is what counts).
    EXPECT_EQ(rowsOf(sheet->model()),
              (QStringList{"Un | 10 kg | 12.50 | +2.5 | 2 500 UZS",
                           "Tuz | 3 kg | " + appText("actualQuantity") + " | -3 | -",
                           "Yog' | 2 kg | " + appText("actualQuantity") + " | -3 | -1 500 UZS"}));
    // 2 500 - 1 500 = 1 000: the item without a price adds nothing to the total, although its
    // quantity differs by -3.
    EXPECT_EQ(total(), QStringLiteral("1 000 UZS"));
    closeRouteOf(sheet);
    // The first sheet has to be gone before the next one opens, because the widgets below are
    // looked up by object name and both sheets use the same names.
    settleFor(sideSheetSlideMs + 60);

    count.status = InventoryCount::statusCompleted;
    // Counted equals system here, so the difference is 0, its money cell is "-" in spite of the
    // price, and the total takes the plain text colour.
    count.items = {item("a", "Un", 10, 10, 1000)};
    sheet = open(count);
    EXPECT_TRUE(sheet->isReadOnly());
    EXPECT_EQ(find(QStringLiteral("saveButton")), nullptr);
    EXPECT_EQ(find(QStringLiteral("completeButton")), nullptr);
    EXPECT_FALSE(sheet->model()->flags(sheet->model()->index(0, 2)) & Qt::ItemIsEditable);
    EXPECT_EQ(rowsOf(sheet->model()), (QStringList{"Un | 10 kg | 10 kg | 0 | -"}));
    EXPECT_EQ(total(), QStringLiteral("0 UZS"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("totalDifference"))->styleSheet(),
              QStringLiteral("color: %1;").arg(AppColors(false).textColor().name()));
    EXPECT_EQ(find<QLabel>(QStringLiteral("statusBadge"))->text(), appText("completed"));
}

TEST_F(InventoryCountTest, TypingMovesTheFiguresSaveKeepsTheCountAndCompletionSetsTheStock)
{
    storeIngredients({ingredient("a", "Un", 10, 1000), ingredient("b", "Tuz", 3), ingredient("c", "Guruch", 5, 2000)});
    const InventoryCount started(QStringLiteral("Aziz"),
                                 {item("a", "Un", 10, 0, 1000), item("b", "Tuz", 3, 0, std::nullopt),
                                  item("c", "Guruch", 5, 0, 2000)},
                                 InventoryCount::statusInProgress);
    // The count is stored before the sheet opens, because the checks below dereference what get()
    // returns for its id.
    awaitTask(InventoryCountDatabase().save(started));
    auto* sheet = open(started);

    // Letters count as 0 at once: minus the system quantity.
    typeCount(sheet, 0, "abc");
    EXPECT_EQ(sheet->model()->text(0, 3), QStringLiteral("-10"));
    // Item "a" gives (0 - 10) x 1000 = -10 000 and the untouched item "c" gives (0 - 5) x 2000 =
    // -10 000; "b" has no price.
    EXPECT_EQ(total(), QStringLiteral("-20 000 UZS"));
    typeCount(sheet, 0, "12");
    typeCount(sheet, 2, "5");
    EXPECT_EQ(sheet->model()->text(0, 3), QStringLiteral("+2"));
    // Now (12 - 10) x 1000 = 2 000, and "c" is level at 5 - 5 = 0.
    EXPECT_EQ(total(), QStringLiteral("2 000 UZS"));

    // A number that is not finite saves nothing.
    typeCount(sheet, 1, "inf");
    tap(find(QStringLiteral("saveButton")));
    settleFor(60);
    // The bad number is in row 1, yet row 0 is checked: its valid 12 must not be stored either, so
    // a save takes the whole sheet or nothing. The wait before is a fixed one because a refusal
    // leaves no change in the database to wait for.
    EXPECT_EQ(awaitTask(InventoryCountDatabase().get(started.id))->items[0].actualQuantity, 0.0);
    EXPECT_TRUE(toasts().contains(appText("amountInputError")));

    // Save keeps the count open and in progress.
    typeCount(sheet, 1, "");
    tap(find(QStringLiteral("saveButton")));
    ASSERT_TRUE(waitUntil([&] { return awaitTask(InventoryCountDatabase().get(started.id))->items[0].actualQuantity == 12; }));
    EXPECT_EQ(awaitTask(InventoryCountDatabase().get(started.id))->status, InventoryCount::statusInProgress);
    EXPECT_TRUE(countOpen());

    // "no" completes nothing; "yes", tapped twice, completes once.
    tap(find(QStringLiteral("completeButton")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("confirmNoButton")) != nullptr; }));
    tap(find(QStringLiteral("confirmNoButton")));
    settleFor(60);
    EXPECT_EQ(awaitTask(InventoryCountDatabase().get(started.id))->status, InventoryCount::statusInProgress);
    // Slowed reads keep the completion running long enough for the second tap below to arrive
    // while the first is still at work.
    slowIngredientReads();
    tap(find(QStringLiteral("completeButton")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("confirmYesButton")) != nullptr; }));
    tap(find(QStringLiteral("confirmYesButton")));
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("confirmYesButton")); }));
    // The repeated tap goes to the sheet's complete button, once the confirmation is gone.
    tap(find(QStringLiteral("completeButton")));
    ASSERT_TRUE(waitUntil([&] { return !countOpen(); }));
    // This leaves time for a second completion, if one had started, to write its movements before
    // they are checked.
    settleFor(120);

    EXPECT_EQ(awaitTask(InventoryCountDatabase().get(started.id))->status, InventoryCount::statusCompleted);
    // The emptied cell set its stock to 0; the unchanged item moved nothing.
    EXPECT_EQ(storedIngredient("a")->quantity, 12.0);
    EXPECT_EQ(storedIngredient("b")->quantity, 0.0);
    EXPECT_EQ(storedIngredient("c")->quantity, 5.0);
    // The whole list is compared, so a completion that ran twice would show as an extra entry. The
    // amounts are counted minus stock: 12 - 10 = 2 and 0 - 3 = -3.
    EXPECT_EQ(movements("a"), QStringList{"inventory_adjustment 2.0"});
    EXPECT_EQ(movements("b"), QStringList{"inventory_adjustment -3.0"});
    EXPECT_TRUE(movements("c").isEmpty());
}

} // namespace
