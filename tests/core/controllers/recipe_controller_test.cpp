// The recipe, ingredient and purchase controller: purchases raise stock with
// one movement per change, edits book the signed change per ingredient,
// prices travel on to recipes, semi-finished ingredients and products.

#include "recording_context.h"
#include "warehouse_fixture.h"

#include "controllers/recipe_controller.h"
#include "core/config/app_text.h"
#include "core/database/order_write_gate.h"
#include "core/database/shopping_database.h"
#include "providers/warehouse_providers.h"

using test::awaitTask;

namespace {

// Runs purchases and ingredient edits through the recipe controller, then reads back the stock,
// the movement log and the prices that follow. A save compares the new amounts with the stored
// ones and books the difference per ingredient as a movement. A changed unit price goes on to the
// recipe lines, and from there to products priced by recipe cost and to semi-finished ingredients.
// Seeding an ingredient through the fixture books no movement, so the expected lists hold just
// what the controller wrote.
const QString kRecipeIncome = WarehouseTransactionType::shoppingIncome;
// Increases are booked as income, decreases as an adjustment with a negative amount, as when 4
// sugar leave a purchase.
const QString kRecipeAdjust = WarehouseTransactionType::manualAdjustment;

class RecipeControllerTest : public WarehouseFixture {
protected:
    static RecipeItem bought(const Ingredient& i, double amount, std::optional<double> price = std::nullopt)
    {
        RecipeItem line;
        line.ingredient = i;
        line.amount = amount;
        line.price = price;
        return line;
    }
    // Returns an empty id unless exactly one purchase is stored, so call it before a second one is
    // saved.
    QString onlyPurchaseId()
    {
        const QList<Shopping> all = awaitTask(ShoppingDatabase().get());
        return all.size() == 1 ? all.first().id : QString();
    }

    std::shared_ptr<RecordingContext> context = recordingContext();
    RecipeController controller{context};
};

} // namespace

TEST_F(RecipeControllerTest, APurchaseRaisesStockOnceAndRepricesRecipesAndProducts)
{
    const Ingredient flour = putIngredient(ingredient("flour", 3, 4000));
    Product bread = product("bread", 1000);
    bread.useRecipeCost = true;
    bread.percent = 20;
    putProduct(bread);
    // A recipe line's price is amount times unit price, so after the purchase this one costs 1.5 x
    // 5000 = 7500. The product adds its 20 % to that and reaches 9000.
    putRecipe("bread", {recipeLine(flour, 1.5)}, bread);

    awaitTask(controller.saveShopping({.items = {bought(flour, 10, 5000)}}));

    EXPECT_EQ(stock("flour"), 13);
    EXPECT_EQ(awaitTask(recipes.getIngredient("flour"))->unitPrice, 5000);
    // One stock change, one movement: the purchase's own, at the line's price.
    EXPECT_EQ(moved(), (QList<Moved>{{"flour", 10, kRecipeIncome}}));
    EXPECT_EQ(movements()[0].referenceName, "shopping");
    EXPECT_EQ(movements()[0].unitPrice, 5000);
    const auto recipe = awaitTask(recipes.productRecipe("bread"));
    EXPECT_EQ(recipe->items[0].price, 7500);
    EXPECT_EQ(storedProduct("bread")->price, 9000);
    EXPECT_EQ(awaitTask(ShoppingDatabase().getShopping(onlyPurchaseId()))->totalPrice, 50000);
}

TEST_F(RecipeControllerTest, AnEditedPurchaseBooksTheSignedChangePerIngredient)
{
    const Ingredient flour = putIngredient(ingredient("flour", 0));
    const Ingredient sugar = putIngredient(ingredient("sugar", 0));
    const Ingredient salt = putIngredient(ingredient("salt", 0));
    awaitTask(controller.saveShopping({.items = {bought(flour, 10), bought(sugar, 4)}}));
    const QString id = onlyPurchaseId();

    struct Step {
        const char* name;
        QList<RecipeItem> items;
        double flour, sugar, salt;
        QList<Moved> booked;
    };
    // The steps edit one purchase in turn, so each is compared with what the step before it
    // stored. Raising flour from 10 to 12 books +2, not 12. The last step books nothing because 5
    // + 7 is still 12: lines are summed per ingredient before comparing.
    const QList<Step> steps{
        {"unchanged", {bought(flour, 10), bought(sugar, 4)}, 10, 4, 0, {}},
        {"raised", {bought(flour, 12), bought(sugar, 4)}, 12, 4, 0, {{"flour", 2, kRecipeIncome}}},
        {"line added", {bought(flour, 12), bought(sugar, 4), bought(salt, 1)}, 12, 4, 1, {{"salt", 1, kRecipeIncome}}},
        {"line removed", {bought(flour, 12), bought(salt, 1)}, 12, 0, 1, {{"sugar", -4, kRecipeAdjust}}},
        {"split into two lines of one ingredient", {bought(flour, 5), bought(flour, 7), bought(salt, 1)}, 12, 0, 1, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const qsizetype before = movements().size();
        // Passing the id makes this an edit; without it a further purchase would be stored and
        // book its full amounts.
        awaitTask(controller.saveShopping({.id = id, .items = s.items}));
        EXPECT_EQ(stock("flour"), s.flour);
        EXPECT_EQ(stock("sugar"), s.sugar);
        EXPECT_EQ(stock("salt"), s.salt);
        EXPECT_EQ(moved().mid(before), s.booked);
    }
}

TEST_F(RecipeControllerTest, RefusedInputsShowTheirToastAndStoreNothing)
{
    awaitTask(controller.saveShopping({}));
    awaitTask(controller.saveIngredient({.name = QString()}));
    EXPECT_EQ(context->events, (QStringList{"error:" + appText("shoppingItemsError"),
                                            "error:" + appText("nameInputError")}));
    EXPECT_TRUE(awaitTask(ShoppingDatabase().get()).isEmpty());
    EXPECT_TRUE(awaitTask(recipes.getIngredients()).isEmpty());
}

TEST_F(RecipeControllerTest, ABarcodedProductGetsItsOwnIngredientAndOneLineRecipe)
{
    Product cola = product("cola", 12000, 5);
    cola.barcode = "4780000000001";
    // The new ingredient takes over the product's stock of 5 and its price of 12000, and the
    // recipe uses 1 of it per product.
    awaitTask(controller.saveIngredientFromProduct(cola));

    const QList<Ingredient> all = awaitTask(recipes.getIngredients());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].quantity, 5);
    EXPECT_EQ(all[0].unitPrice, 12000);
    const auto recipe = awaitTask(recipes.productRecipe("cola"));
    ASSERT_TRUE(recipe);
    ASSERT_EQ(recipe->items.size(), 1);
    EXPECT_EQ(recipe->items[0].amount, 1);
    EXPECT_EQ(recipe->items[0].price, 12000);
    // Opening stock is booked too, as income; the reference name tells it from a purchase.
    EXPECT_EQ(moved(), (QList<Moved>{{all[0].id, 5, kRecipeIncome}}));
    EXPECT_EQ(movements()[0].referenceName, appText("createIngredient"));
}

TEST_F(RecipeControllerTest, EditingAnIngredientBooksTheChangeAndRepricesSemiFinishedOnes)
{
    const Ingredient flour = putIngredient(ingredient("flour", 8, 4000));
    putIngredient(ingredient("dough", 4, 1, "dough-recipe"));
    // With no stock there is no amount to spread the recipe cost over, so the unit price of 1 has
    // to survive.
    putIngredient(ingredient("cream", 0, 1, "cream-recipe"));
    putRecipe("dough-recipe", {recipeLine(flour, 2)});
    putRecipe("cream-recipe", {recipeLine(flour, 1)});

    // The quantity is the new total, not a change: 8 becomes 6, and -2 is booked.
    awaitTask(controller.saveIngredient({.id = QString("flour"), .name = "flour", .price = 10000, .quantity = 6}));

    EXPECT_EQ(moved(), (QList<Moved>{{"flour", -2, kRecipeAdjust}}));
    EXPECT_EQ(awaitTask(recipes.getIngredient("dough"))->unitPrice, 5000); // 2 x 10000 / 4
    EXPECT_EQ(awaitTask(recipes.getIngredient("cream"))->unitPrice, 1);    // no stock: left alone
}

// Only an ingredient's newest purchase sets its price: saving an older
// purchase again (a new note) leaves the newer price on the ingredient, its
// recipe lines and the products priced by their recipe.
TEST_F(RecipeControllerTest, SavingAnOlderPurchaseAgainKeepsTheNewerPrice)
{
    const Ingredient flour = putIngredient(ingredient("flour", 0, 3000));
    Product bread = product("bread");
    bread.useRecipeCost = true;
    putProduct(bread);
    putRecipe("bread", {recipeLine(flour, 2)}, bread);

    awaitTask(controller.saveShopping({.items = {bought(flour, 10, 4000)}}));
    const QString older = onlyPurchaseId();
    // The clock moves so that the second purchase is the newer one. The third save runs last of
    // all, yet its purchase still counts as the older, so its 4000 does not return.
    setNow(DateTime::local(2024, 5, 2, 9, 0));
    awaitTask(controller.saveShopping({.items = {bought(flour, 5, 5000)}}));
    setNow(DateTime::local(2024, 5, 3, 9, 0));
    awaitTask(controller.saveShopping({.id = older, .items = {bought(flour, 10, 4000)}, .note = QString("paid")}));

    EXPECT_EQ(awaitTask(recipes.getIngredient("flour"))->unitPrice, 5000);
    // This is 2 x 5000; had the older purchase won, the line and the product price would be 8000.
    EXPECT_EQ(awaitTask(recipes.productRecipe("bread"))->items[0].price, 10000);
    EXPECT_EQ(storedProduct("bread")->price, 10000);
    EXPECT_EQ(stock("flour"), 15);
    EXPECT_EQ(awaitTask(ShoppingDatabase().getShopping(older))->note, "paid");
}

// An ingredient deleted while a purchase of it was being entered is never
// made anew from the purchase's copy of it: the purchase is refused in the
// till's words and books nothing.
TEST_F(RecipeControllerTest, BuyingADeletedIngredientIsRefusedAndBooksNothing)
{
    const Ingredient flour = putIngredient(ingredient("flour", 3, 4000));
    awaitTask(recipes.deleteIngredient("flour"));
    const QList<Moved> before = moved();

    // This refusal reaches the caller as an exception, unlike the empty inputs above, which end in
    // a toast. The local flour still has its id and price, so the line alone does not show that
    // the ingredient is gone.
    EXPECT_THROW(awaitTask(controller.saveShopping({.items = {bought(flour, 10, 5000)}})), SaleRefused);

    EXPECT_FALSE(awaitTask(recipes.getIngredient("flour")));
    EXPECT_EQ(moved(), before);
    EXPECT_TRUE(awaitTask(ShoppingDatabase().get()).isEmpty());
}
