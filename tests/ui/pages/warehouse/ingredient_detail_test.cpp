// The ingredient's detail sheet: its header, cards and movement list, and
// the adjustment and waste forms that change the stock and close the sheet.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "ui/support/window_input.h"

#include "controllers/warehouse_controller.h"
#include "core/database/warehouse_transaction_database.h"
#include "ui/screens/warehouse_screens/warehouse_ingredient_detail_screen.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/widget_controller_context.h"

#include <QLabel>

using test::awaitTask;

namespace {

// Follows an ingredient from the store into its detail sheet and back: the tests store it, open
// the sheet, work its tabs and then compare stock and movements with what was entered. Tab 1 holds
// the adjustment form, which takes the new stock, and tab 2 the waste form, which takes the amount
// to remove. A successful confirm closes the sheet, so the tests wait for detailOpen to turn false
// before they read the results through storedIngredient and stored.
class IngredientDetailTest : public WarehouseTest {
protected:
    WarehouseIngredientDetailScreen* openDetail(const QString& id)
    {
        // The ingredient must be stored before this call, as the result of the lookup is
        // dereferenced unchecked. Reading it anew at each opening gives the sheet the current
        // stock.
        auto* sheet = new WarehouseIngredientDetailScreen(*storedIngredient(id), AppColors(false));
        pushDesktopModal(sheet, navigator);
        settleFor(60);
        return sheet;
    }
    bool detailOpen() const { return navigator->findChild<WarehouseIngredientDetailScreen*>() != nullptr; }
    QString label(QWidget* in, const QString& name) const
    {
        auto* l = in->findChild<QLabel*>(name);
        // A missing label yields a visible placeholder, so the comparison fails with a readable
        // text instead of a null access.
        return l ? l->text() : QStringLiteral("<none>");
    }
    // The ingredient's movements, oldest first.
    QList<WarehouseTransaction> stored(const QString& id)
    {
        QList<WarehouseTransaction> out;
        for (const WarehouseTransaction& t :
             IsarDatabase::instance().isar().collection<WarehouseTransaction>().filter().findAll()) {
            if (t.ingredientId.get() == id)
                out << t;
        }
        return out;
    }
    static WarehouseController controller()
    {
        return WarehouseController(std::make_shared<WidgetControllerContext>(nullptr));
    }
};

TEST_F(IngredientDetailTest, TheHeaderCardsAndMovementsOfAnIngredient)
{
    Ingredient plain = ingredient("salt", "Tuz", 4, std::nullopt, "kg");
    Ingredient limited = ingredient("oil", "Yog'", 3, 15000, "litr");
    limited.minStock = 3;
    limited.maxStock = 20;
    limited.category = QStringLiteral("Moylar");
    limited.recipeId = QStringLiteral("r1");
    storeIngredients({plain, limited});

    // Without movements: "dataNotFound", no badge, "-" for the price, three cards.
    auto* bare = openDetail("salt");
    EXPECT_EQ(label(bare, "stockLine"), QStringLiteral("4 kg | -"));
    EXPECT_EQ(bare->findChild<QLabel*>(QStringLiteral("stockBadge")), nullptr);
    EXPECT_EQ(bare->findChildren<QWidget*>(QStringLiteral("infoCard")).size(), 3);
    EXPECT_TRUE(bare->findChild<QLabel*>(QStringLiteral("noMovements"))->isVisible());
    // The form tabs work all the same.
    tap(bare->findChild<QWidget*>(QStringLiteral("detailTab2")));
    EXPECT_NE(bare->findChild<QWidget*>(QStringLiteral("wasteForm")), nullptr);
    closeRouteOf(bare);
    // Waits out the closing slide, so that the old sheet is gone before the next one opens.
    settleFor(sideSheetSlideMs + 60);

    // Stock equal to its minimum is low; a semi-finished one has a fourth card.
    awaitTask(controller().manualStockAdjustment(*storedIngredient("oil"), std::nullopt, 3));          // no change
    awaitTask(controller().recordWaste(*storedIngredient("oil"), std::nullopt, "expired", 0.5));       // 2.5
    // An adjustment names the resulting stock, while waste names the amount removed: 3 - 0.5 =
    // 2.5, then setting 3 books +0.5. The stock thus ends at its minimum of 3, with two movements
    // on record.
    awaitTask(controller().manualStockAdjustment(*storedIngredient("oil"), QStringLiteral("kirim"), 3)); // +0.5
    auto* detail = openDetail("oil");
    EXPECT_EQ(label(detail, "stockLine"), QStringLiteral("3 litr | 15 000 UZS"));
    EXPECT_EQ(label(detail, "stockBadge"), appText("lowStock"));
    const QList<QWidget*> cards = detail->findChildren<QWidget*>(QStringLiteral("infoCard"));
    // The fourth card is there because recipeId is set; its value is the "+" at the end of the
    // list below.
    ASSERT_EQ(cards.size(), 4);
    QStringList values;
    for (QWidget* c : cards)
        values << c->findChild<QLabel*>(QStringLiteral("infoValue"))->text();
    EXPECT_EQ(values, (QStringList{"Moylar", "3", "20", "+"}));
    // Newest first; the note column takes the reference name first.
    QStringList rows = rowsOf(detail->movements());
    // Cuts off the first column, the booking time, which changes from run to run.
    for (QString& r : rows)
        r = r.section(QStringLiteral(" | "), 1);
    EXPECT_EQ(rows, (QStringList{appText("manual_adjustment") + " | +0.5 litr | kirim",
                                 appText("waste") + " | -0.5 litr | expired"}));
    // Column 2 is the amount, and its colour follows the sign: row 0 is the gain of 0.5, row 1 the
    // loss.
    EXPECT_EQ(detail->movements()->cell(0, 2).color, AppColors::primary());
    EXPECT_EQ(detail->movements()->cell(1, 2).color, AppColors::warning());

    // A movement of 0 shows "0" in red; one with neither reference nor note "-".
    WarehouseTransaction zero;
    zero.amount = 0;
    zero.createdDate = QStringLiteral("2026-12-01T09:30:00.000");
    // Zero carries no sign, unlike the +0.5 above. The formatters are called directly because an
    // adjustment without a change books no movement that a sheet could list.
    EXPECT_EQ(WarehouseIngredientDetailScreen::amountText(0, QStringLiteral("kg")), QStringLiteral("0 kg"));
    EXPECT_EQ(WarehouseIngredientDetailScreen::noteText(zero), QStringLiteral("-"));
}

TEST_F(IngredientDetailTest, MovementsBookedSinceTheLastOpeningShowOnTheNextOne)
{
    storeIngredients({ingredient("flour", "Un", 10, 1000)});
    auto* first = openDetail("flour");
    // This first opening matters: it makes the sheet read an empty list, so a result kept from it
    // would show up as a missing row later.
    EXPECT_EQ(first->movements()->rowCount(), 0);
    closeRouteOf(first);
    settleFor(sideSheetSlideMs + 60);

    // A movement booked elsewhere (a sale, a purchase) while the sheet was shut.
    WarehouseTransaction sale;
    sale.id = QStringLiteral("flour");
    sale.ingredientId = QStringLiteral("flour");
    sale.ingredientName = QStringLiteral("Un");
    sale.amount = -1.5;
    sale.type = WarehouseTransactionType::orderDeduction;
    sale.createdDate = QStringLiteral("2026-12-02T12:00:00.000");
    // Written straight to the database, with no provider invalidated, so the next opening has to
    // find the movement by itself.
    WarehouseTransactionDatabase().add(sale);

    auto* again = openDetail("flour");
    ASSERT_EQ(again->movements()->rowCount(), 1);
    // The stored ISO time is shown with dots and cut to minutes.
    EXPECT_EQ(again->movements()->text(0, 0), QStringLiteral("2026.12.02 12:00"));
    EXPECT_EQ(again->movements()->text(0, 2), QStringLiteral("-1.5 kg"));
}

TEST_F(IngredientDetailTest, WasteIsWrittenOffWithItsReasonAndNoteThenTheSheetCloses)
{
    // Each row starts from a stock of 2. Removing 3 stops the stock at 0, yet the movement keeps
    // the full -3; removing 0.5 leaves 1.5. The stored note puts the reusable mark first and the
    // trimmed text after a bar, the mark stands alone when no text was typed, and with neither
    // there is no note at all.
    const struct {
        const char* amount;
        const char* reason; // none: the chips untouched
        bool reusable;
        const char* note;
        double stockAfter;
        double movement;
        std::optional<QString> storedNote;
    } cases[] = {
        {" 3 ", nullptr, false, "", 0, -3, std::nullopt},
        {"0.5", "spoilage", true, " qoldi ", 1.5, -0.5, "(" + appText("reusable") + ") | qoldi"},
        {"1", "other", true, "", 1, -1, "(" + appText("reusable") + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        // The amount makes the id, giving g3, g0.5 and g1, so each row has its own ingredient and
        // finds just one movement. Amounts in the table must therefore differ.
        const QString id = QStringLiteral("g") + QString::fromLatin1(c.amount).trimmed();
        storeIngredients({ingredient(id, "Pomidor", 2, 8000)});
        auto* detail = openDetail(id);
        tap(detail->findChild<QWidget*>(QStringLiteral("detailTab2")));
        settleFor(20);
        type("wasteAmountField", QString::fromLatin1(c.amount));
        if (c.reason)
            tap(find(QStringLiteral("reason_") + QString::fromLatin1(c.reason)));
        if (c.reusable)
            tap(find<SwitchTile>(QStringLiteral("reusableSwitch"))->switchButton());
        if (*c.note)
            type("wasteNoteField", QString::fromLatin1(c.note));
        tap(find(QStringLiteral("confirmButton")));
        // Confirming runs on after the tap, and the closed sheet marks its end. The detail pointer
        // must not be used from here on.
        ASSERT_TRUE(waitUntil([&] { return !detailOpen(); }));
        EXPECT_EQ(storedIngredient(id)->quantity, c.stockAfter);
        const QList<WarehouseTransaction> booked = stored(id);
        ASSERT_EQ(booked.size(), 1);
        EXPECT_EQ(booked[0].type.get(), WarehouseTransactionType::waste);
        EXPECT_EQ(booked[0].amount.get(), c.movement);
        // With the chips untouched, the form books processing_loss as the reason.
        EXPECT_EQ(booked[0].referenceName, c.reason ? QString::fromLatin1(c.reason) : QStringLiteral("processing_loss"));
        EXPECT_EQ(booked[0].note, c.storedNote);
    }
}

TEST_F(IngredientDetailTest, TheAdjustmentSetsTheStockOrWritesNothingWhenItIsUnchanged)
{
    storeIngredients({ingredient("rice", "Guruch", 10, 12000)});
    auto* detail = openDetail("rice");
    tap(detail->findChild<QWidget*>(QStringLiteral("detailTab1")));
    settleFor(20);
    EXPECT_EQ(label(detail, "currentQuantity"), appText("currentQuantity") + ": 10 kg");

    // Text that is not a number, or not a finite one: nothing, the sheet stays.
    for (const char* typed : {"abc", "1e999"}) {
        // Each typed text has to replace the one before: a leftover "abc" would keep the later
        // "10" from being read as a number.
        type("newQuantityField", QString::fromLatin1(typed));
        tap(find(QStringLiteral("confirmButton")));
        // Nothing is expected to happen, so there is no condition to wait for; a fixed pause gives
        // a wrong close the time to show.
        settleFor(40);
        EXPECT_TRUE(detailOpen()) << typed;
    }
    // The stock it already has: no write, the sheet closes.
    type("newQuantityField", "10");
    tap(find(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return !detailOpen(); }));
    // The empty list also prepares the count further down, where the same ingredient must end with
    // exactly one movement.
    EXPECT_TRUE(stored("rice").isEmpty());

    // A new stock without a note, confirmed twice while the first runs.
    slowIngredientReads();
    // Reads are slowed first, so that the first confirm is still busy when the second click lands.
    detail = openDetail("rice");
    tap(detail->findChild<QWidget*>(QStringLiteral("detailTab1")));
    settleFor(20);
    type("newQuantityField", " 7.5 ");
    // A second pass that also started from the stock of 10 would book another 7.5 - 10 = -2.5,
    // which the count of one movement rules out.
    test::doubleClickOnWindow(find(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return !detailOpen(); }));
    EXPECT_EQ(storedIngredient("rice")->quantity, 7.5);
    const QList<WarehouseTransaction> booked = stored("rice");
    ASSERT_EQ(booked.size(), 1);
    EXPECT_EQ(booked[0].type.get(), WarehouseTransactionType::manualAdjustment);
    EXPECT_EQ(booked[0].amount.get(), -2.5);
    EXPECT_EQ(booked[0].referenceName, QStringLiteral("Manual adjustment"));
    // A note left untouched is stored as absent, not as an empty string.
    EXPECT_EQ(booked[0].note, std::nullopt);
}

} // namespace
