// The ingredient, recipe and semi-finished editors: what they store, what
// they refuse (and that a refusal keeps the sheet open with its input), and
// the figures they show while the user types.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "controllers/recipe_controller.h"
#include "core/model/product_models/shopping_model.h"

#include "ui/screens/shopping_screens/add_recipe_page.h"
#include "ui/screens/warehouse_screens/add_ingredient_screen.h"
#include "ui/screens/warehouse_screens/add_semi_finished_screen.h"
#include "ui/screens/warehouse_screens/warehouse_form.h"
#include "ui/widgets/app_dialogs.h"

#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>

using test::awaitTask;

namespace {

// Opens the ingredient, recipe and semi-finished editors as modals, types into them like a user
// and compares what they show and store. A generic helper opens whichever sheet a test needs, and
// confirming waits just a short fixed time, so saves that copy pictures or write several records
// are waited for separately. Refusals are checked by the toast and by the same sheet still being
// there. Some figures are also checked through the editors' static calculations, without a sheet.
// The last test takes the shared table alone and looks at its column widths.
class WarehouseEditorsTest : public WarehouseTest {
protected:
    // Every sheet takes the colours first; the other arguments are passed on unchanged, such as
    // std::nullopt for a new record.
    template <typename Sheet, typename... Args>
    Sheet* open(Args&&... args)
    {
        auto* sheet = new Sheet(AppColors(false), std::forward<Args>(args)...);
        pushDesktopModal(sheet, navigator);
        settleFor(40);
        return sheet;
    }
    void confirm()
    {
        tap(find(QStringLiteral("confirmButton")));
        settleFor(60);
    }
    // Writes a small real image into the test's folder. QImage picks the format from the suffix,
    // so the name needs one it knows.
    QString picture(const QString& name)
    {
        QImage image(20, 20, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString path = dir.filePath(name);
        image.save(path);
        return path;
    }
    QString labelText(const QString& name) const
    {
        auto* label = find<QLabel>(name);
        // A missing label gives a text that no expected value equals, so the check fails instead
        // of crashing.
        return label ? label->text() : QStringLiteral("<none>");
    }
    QString labelColor(const QString& name) const
    {
        auto* label = find<QLabel>(name);
        // Returns the whole style sheet, so callers search it for a colour's name.
        return label ? label->styleSheet() : QString();
    }
};

TEST_F(WarehouseEditorsTest, TheIngredientEditorRefusesAnEmptyNameAndStaysOpen)
{
    storeIngredients({ingredient("flour", "Un", 10, 1500)});
    // The same refusal is tried on a new ingredient and on a stored one.
    for (bool editing : {false, true}) {
        SCOPED_TRACE(editing);
        auto* sheet = open<AddIngredientScreen>(editing ? storedIngredient("flour") : std::nullopt);
        // Blanks alone count as an empty name.
        type("nameField", "   ");
        type("amountField", "3");
        confirm();
        EXPECT_TRUE(toasts().contains(appText(QStringLiteral("nameInputError"))));
        EXPECT_EQ(navigator->findChild<AddIngredientScreen*>(), sheet);
        EXPECT_EQ(fieldText("amountField"), QStringLiteral("3"));
        // The refused sheet stays open, so the test closes it and waits for the slide; otherwise
        // the next round could find the old sheet's fields.
        closeRouteOf(sheet);
        settleFor(sideSheetSlideMs + 40);
    }
    // Neither round wrote anything: no second ingredient, and flour still has 10 and not the 3
    // typed.
    ASSERT_EQ(storedIngredients().size(), 1);
    EXPECT_EQ(storedIngredient("flour")->name, QStringLiteral("Un"));
    EXPECT_EQ(storedIngredient("flour")->quantity, 10.0);
}

TEST_F(WarehouseEditorsTest, UntouchedFieldsKeepStoredFiguresAndAChangedAmountBooksItsDifference)
{
    // These figures have more digits than the fields show. If the save read them back from the
    // fields, 10.126 would become 10.13 and an unwanted stock movement of 0.004 would be booked.
    Ingredient flour = ingredient("flour", "Un", 10.126, 1500.55);
    flour.calory = 3.4567;
    flour.category = QStringLiteral("Quruq");
    storeIngredients({flour});
    open<AddIngredientScreen>(storedIngredient("flour"));
    EXPECT_EQ(fieldText("priceField"), QStringLiteral("1500.5"));
    EXPECT_EQ(fieldText("amountField"), QStringLiteral("10.13"));
    confirm();
    std::optional<Ingredient> stored = storedIngredient("flour");
    EXPECT_EQ(stored->unitPrice, 1500.55);
    EXPECT_EQ(stored->quantity, 10.126);
    EXPECT_EQ(stored->calory, 3.4567);
    EXPECT_EQ(stored->category, QStringLiteral("Quruq"));
    EXPECT_TRUE(movements("flour").isEmpty());
    settleFor(sideSheetSlideMs);

    // A cleared price keeps the stored one; a new amount books the change;
    // a comma is no number; "inf" is refused.
    auto* sheet = open<AddIngredientScreen>(storedIngredient("flour"));
    type("priceField", "");
    type("caloryField", "1,5");
    // "inf" can be parsed as a floating-point number, so it has to be refused expressly. The sheet
    // stays open and is confirmed again with 7.
    type("amountField", "inf");
    confirm();
    EXPECT_EQ(navigator->findChild<AddIngredientScreen*>(), sheet);
    type("amountField", "7");
    confirm();
    stored = storedIngredient("flour");
    EXPECT_EQ(stored->unitPrice, 1500.55);
    EXPECT_EQ(stored->calory, 3.4567);
    EXPECT_EQ(stored->quantity, 7.0);
    // 7 - 10.126 is about -3.126. The expected text comes from the same subtraction, so rounding
    // in the last digits can't cause a mismatch.
    EXPECT_EQ(movements("flour"), (QStringList{"manual_adjustment " + DoubleFormatter::shortestText(7 - 10.126)}));
}

// An editor left open over a delivery: its untouched stock field is no
// stock typed, so the delivery booked meanwhile stays.
TEST_F(WarehouseEditorsTest, AnEditorOpenOverADeliveryKeepsTheDelivery)
{
    storeIngredients({ingredient("rice", "Guruch", 100, 14000)});
    open<AddIngredientScreen>(storedIngredient("rice"));
    EXPECT_EQ(fieldText("amountField"), QStringLiteral("100.00"));
    Shopping delivery;
    delivery.id = QStringLiteral("delivery");
    delivery.createdDate = DateTime::now();
    delivery.updatedDate = DateTime::now();
    RecipeItem line;
    line.ingredient = *storedIngredient("rice");
    line.amount = 10;
    line.price = 14000;
    delivery.items = {line};
    delivery.totalPrice = 140000;
    // Books the delivery behind the open editor, whose amount field goes on showing 100.00.
    awaitTask(RecipeController::applyShopping(delivery));
    ASSERT_EQ(storedIngredient("rice")->quantity, 110.0);

    // Another field is changed, so the save has something to write while the amount stays
    // untouched.
    type("nameField", "Guruch, lazer");
    confirm();
    const std::optional<Ingredient> stored = storedIngredient("rice");
    EXPECT_EQ(stored->name, QStringLiteral("Guruch, lazer"));
    EXPECT_EQ(stored->quantity, 110.0);
    // The delivery is the one movement. Storing the 100 from the field would have booked a further
    // change of -10.
    EXPECT_EQ(movements("rice"), (QStringList{"shopping_income " + DoubleFormatter::shortestText(10)}));
}

TEST_F(WarehouseEditorsTest, APickedPictureIsCopiedIntoTheImagesFolder)
{
    const QString picked = picture("picked.png");
    auto* sheet = open<AddIngredientScreen>(std::nullopt);
    type("nameField", "Pomidor");
    // Sets the path directly, as if a file had been chosen.
    sheet->imageBox()->setPath(picked);
    confirm();
    // The save copies the picture first: on a busy machine it can end after
    // the confirm has settled.
    ASSERT_TRUE(waitUntil([&] { return storedIngredients().size() == 1; }));
    const QString image = storedIngredients().first().image.value_or(QString());
    EXPECT_TRUE(ImageService::isInImagesFolder(image)) << image.toStdString();
    settleFor(sideSheetSlideMs);

    // The semi-finished editor copies its picture too.
    auto* semi = open<AddSemiFinishedScreen>(std::nullopt);
    // This editor loads data after opening, so it is filled in just once that has ended.
    ASSERT_TRUE(waitUntil([&] { return semi->isLoaded(); }));
    type("nameField", "Sous");
    semi->imageBox()->setPath(picture("sauce.png"));
    semi->chooseIngredient(storedIngredients().first());
    type("lineAmountField", "1");
    tap(find(QStringLiteral("addLineButton")));
    type("yieldField", "1");
    confirm();
    std::optional<Ingredient> sauce;
    ASSERT_TRUE(waitUntil([&] {
        // The finished product is told from the plain tomato ingredient by its recipe id.
        for (const Ingredient& g : storedIngredients())
            if (g.recipeId)
                sauce = g;
        return sauce.has_value();
    }));
    EXPECT_TRUE(ImageService::isInImagesFolder(sauce->image.value_or(QString())));
}

TEST_F(WarehouseEditorsTest, TheRecipeEditorFillsPricesAndShowsYieldAndFoodCost)
{
    storeIngredients({ingredient("meat", "Go'sht", 5, 12000), ingredient("salt", "Tuz", 1)});
    Product plov;
    plov.id = QStringLiteral("plov");
    plov.name = QStringLiteral("Osh");
    plov.price = 10000;
    storeProducts({plov});
    auto* sheet = open<AddRecipePage>(std::nullopt);
    // Refused for want of a product, yet the same sheet is filled in and saved below.
    confirm();
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("selectProductError"))));
    sheet->chooseProduct(plov);

    sheet->chooseIngredient(*storedIngredient("meat"));
    // Choosing an ingredient fills in the price of one unit. Typing the brutto then gives 0.25 x
    // 12000 = 3000, and the netto follows the brutto until it is typed itself.
    EXPECT_EQ(fieldText("linePriceField"), QStringLiteral("12000.00"));
    type("bruttoField", "0.25");
    EXPECT_EQ(fieldText("linePriceField"), QStringLiteral("3000.00"));
    EXPECT_EQ(fieldText("nettoField"), QStringLiteral("0.25"));
    type("nettoField", "0.2");
    tap(find(QStringLiteral("addLineButton")));
    // No unit price: brutto 2 fills 0.00; netto 0.79 of brutto 1 is 79 % red.
    sheet->chooseIngredient(*storedIngredient("salt"));
    EXPECT_EQ(fieldText("linePriceField"), QString());
    type("bruttoField", "1");
    type("nettoField", "0.79");
    EXPECT_EQ(fieldText("linePriceField"), QStringLiteral("0.00"));
    // A typed price replaces the computed 0.00 and is what the line keeps.
    type("linePriceField", "500");
    tap(find(QStringLiteral("addLineButton")));
    EXPECT_EQ(rowsOf(sheet->linesModel()),
              (QStringList{" | Go'sht | 0.25 kg | 0.2 kg | 80% | 3 000 UZS | ", " | Tuz | 1 kg | 0.79 kg | 79% | 500 UZS | "}));
    // 0.2 of 0.25 is 80 %, which still counts as good; 79 % already gets the warning colour.
    EXPECT_EQ(sheet->linesModel()->cell(0, 4).color, AppColors::primary());
    EXPECT_EQ(sheet->linesModel()->cell(1, 4).color, AppColors::warning());
    EXPECT_EQ(sheet->totalText(), QStringLiteral("3 500 UZS"));
    // 3 500 of 10 000 is exactly 35 %, the highest share here that keeps the good colour.
    EXPECT_EQ(sheet->foodCostText(), QStringLiteral("35.0%"));
    EXPECT_TRUE(labelColor("foodCost").contains(AppColors::primary().name()));
    plov.price = 9970; // 3 500 of 9 970: 35.1 %
    // Choosing the product again with a new price works out the share anew and keeps the lines.
    sheet->chooseProduct(plov);
    EXPECT_EQ(sheet->foodCostText(), QStringLiteral("35.1%"));
    EXPECT_TRUE(labelColor("foodCost").contains(AppColors::warning().name()));

    confirm();
    // The sheet goes after a successful save, so the recipe can be read once it has gone.
    ASSERT_TRUE(waitUntil([&] { return !navigator->findChild<AddRecipePage*>(); }));
    const std::optional<Recipe> stored = awaitTask(RecipeDatabase().productRecipe(QStringLiteral("plov")));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->items.size(), 2);
    EXPECT_EQ(stored->items[0].bruttoAmount, 0.25);
    EXPECT_EQ(stored->items[0].yieldPercent, 80.0);
    EXPECT_EQ(stored->items[1].price, 500.0);
    EXPECT_FALSE(stored->items[1].byproducts.has_value());
    EXPECT_EQ(AddRecipePage::yieldPercent(8, 10), 80.0);
    // With a brutto of 0 there is nothing to divide by, and the yield counts as 100 %.
    EXPECT_EQ(AddRecipePage::yieldPercent(5, 0), 100.0);
}

TEST_F(WarehouseEditorsTest, TheSemiFinishedEditorCostsABatchAndColoursItsYield)
{
    struct Case {
        const char* yield;
        const char* percent;
        QColor colour;
    };
    const QColor orange = QColor::fromRgb(0xF5, 0x9E, 0x0B);
    // Each batch weighs 10, so yields of 9, 7 and 6.9 give 90, 70 and 69 %. 70 % is still orange
    // and 69 % is not.
    for (const Case& c : {Case{"9", "90.0%", AppColors::primary()}, Case{"7", "70.0%", orange},
                          Case{"6.9", "69.0%", AppColors::warning()}}) {
        QList<RecipeItem> lines;
        RecipeItem line;
        line.ingredient = ingredient("a", "A", 0, 10000);
        line.amount = 10;
        lines << line;
        // The yield is passed as the text typed, so the calculation also covers how that text is
        // read.
        const AddSemiFinishedScreen::Costing costing = AddSemiFinishedScreen::costing(lines, QString::fromLatin1(c.yield));
        EXPECT_EQ(QString::number(*costing.yieldPercent, 'f', 1) + "%", QString::fromLatin1(c.percent));
        EXPECT_EQ(AddSemiFinishedScreen::yieldColor(costing), c.colour) << c.yield;
    }
    {
        // Lines that weigh nothing (a stored recipe's): "-" in grey, no share.
        RecipeItem weightless;
        weightless.ingredient = ingredient("a", "A", 0, 10000);
        // With a weight of 0 no share can be worked out, though a yield of 3 was typed.
        weightless.amount = 0;
        const AddSemiFinishedScreen::Costing costing = AddSemiFinishedScreen::costing({weightless}, QStringLiteral("3"));
        EXPECT_EQ(AddSemiFinishedScreen::yieldText(costing), QStringLiteral("-"));
        EXPECT_EQ(AddSemiFinishedScreen::yieldColor(costing), QColor(0x88, 0x88, 0x88));
    }

    storeIngredients({ingredient("meat", "Go'sht", 50, 40000), ingredient("onion", "Piyoz", 20, 20000)});
    auto* sheet = open<AddSemiFinishedScreen>(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return sheet->isLoaded(); }));
    type("nameField", "Qiyma");
    sheet->chooseIngredient(*storedIngredient("meat"));
    type("lineAmountField", "2");
    tap(find(QStringLiteral("addLineButton")));
    sheet->chooseIngredient(*storedIngredient("onion"));
    type("lineAmountField", "0");
    tap(find(QStringLiteral("addLineButton")));
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("amountInputError"))));
    // The refused 0 left the onion chosen, so another amount is enough to add the line.
    type("lineAmountField", "1");
    tap(find(QStringLiteral("addLineButton")));
    confirm();
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("yieldRequired"))));
    // Without a yield there is nothing to divide the cost by, so the unit cost shows 0.
    EXPECT_EQ(labelText("unitCost"), QStringLiteral("0 UZS"));
    type("yieldField", "5");
    // 2 x 40000 + 1 x 20000 = 100000, and over a yield of 5 that is 20000 a unit.
    EXPECT_EQ(labelText("totalIngredientCost"), QStringLiteral("100 000 UZS"));
    EXPECT_EQ(labelText("unitCost"), QStringLiteral("20 000 UZS"));
    confirm();
    std::optional<Ingredient> qiyma;
    ASSERT_TRUE(waitUntil([&] {
        for (const Ingredient& g : storedIngredients())
            if (g.name == QStringLiteral("Qiyma"))
                qiyma = g;
        return qiyma.has_value();
    }));
    // The product is stored as an ingredient, with the cost of a unit as its price and the yield
    // as its stock.
    EXPECT_EQ(qiyma->unitPrice, 20000.0);
    EXPECT_EQ(qiyma->quantity, 5.0);
    ASSERT_TRUE(qiyma->recipeId.has_value());
    const std::optional<Recipe> recipe = awaitTask(RecipeDatabase().productRecipe(*qiyma->recipeId));
    ASSERT_TRUE(recipe.has_value());
    EXPECT_EQ(recipe->product.price, 20000.0);
    EXPECT_EQ(recipe->items.size(), 2);
    settleFor(sideSheetSlideMs);

    // The product itself is refused as its own ingredient.
    auto* edit = open<AddSemiFinishedScreen>(qiyma);
    ASSERT_TRUE(waitUntil([&] { return edit->isLoaded(); }));
    // Both lines were read back from the stored recipe; the refused choice below must leave them
    // as they are.
    EXPECT_EQ(edit->lines().size(), 2);
    edit->chooseIngredient(*qiyma);
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("circularDependency"))));
    EXPECT_EQ(edit->lines().size(), 2);

    // Saved again with another yield: the stored product is read and
    // rewritten with the batch as edited (the same 100,000 UZS over 4).
    type("yieldField", "4");
    confirm();
    std::optional<Ingredient> edited;
    // The product already exists with a stock of 5, so the wait is for the new 4. The assignment
    // inside the condition is false while nothing is found.
    ASSERT_TRUE(waitUntil([&] { return (edited = storedIngredient(qiyma->id)) && edited->quantity == 4.0; }));
    EXPECT_EQ(edited->unitPrice, 25000.0);
    EXPECT_EQ(edited->recipeId, qiyma->recipeId);
    // Meat, onion and the one product: the edit made no second ingredient, and the recipe id is
    // unchanged too.
    EXPECT_EQ(storedIngredients().size(), 3);
}

} // namespace

// On a phone a table's columns keep a width their figures can be read in and
// the table is swiped sideways; on a wide window they share its width.
TEST_F(WarehouseEditorsTest, ANarrowTableKeepsReadableColumnsAndScrollsSideways)
{
    // Plain numbers are enough as records, since the test looks at widths and not at content.
    auto* model = new WarehouseTableModel<int>(
        [](const int& value, int column) { return WarehouseCell::plain(QString::number(value * (column + 1))); });
    WarehouseTable table(AppColors(false), {{QStringLiteral("productName"), 4}, {QStringLiteral("brutto"), 2},
                                            {QStringLiteral("netto"), 2}, {QStringLiteral("price"), 2}},
                         model, 60);
    // The table lives on the stack and deletes the model along with itself.
    model->setParent(&table);
    model->setRecords({1, 2, 3});
    struct Case {
        int width;
        bool sideways;
    };
    for (const Case& c : {Case{260, true}, Case{900, false}}) {
        SCOPED_TRACE(c.width);
        table.resize(c.width, 400);
        table.show();
        settleFor(20);
        QTableView* view = table.view();
        int sum = 0;
        for (int column = 0; column < 4; ++column)
            sum += view->columnWidth(column);
        // A column with a share of 2 keeps at least 2 x 36 = 72 pixels. At 36 a share the ten
        // shares need 360, which is more than a width of 260 offers and less than 900.
        EXPECT_GE(view->columnWidth(1), 2 * 36);
        if (c.sideways) {
            EXPECT_GT(sum, view->viewport()->width());
            EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
        } else {
            // The widths must add up to the viewport exactly: a pixel too many would bring the
            // scroll bar back, and one too few would leave a gap.
            EXPECT_EQ(sum, view->viewport()->width());
            EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
        }
    }
}
