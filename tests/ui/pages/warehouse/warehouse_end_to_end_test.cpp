// A fresh till set up through its screens alone: from the main page's
// sidebar to the warehouse, an ingredient, a product of the catalogue and
// its recipe, a purchase of the ingredient; the product is sold, and the
// ingredient's stock and movements are what the purchase and the sale make.
// Then a count, a waste record and the ingredient's detail, screens only.

#include "ui/support/user_input.h"
#include "ui/pages/warehouse/warehouse_fixture.h"

#include "ui/support/window_input.h"

#include "controllers/warehouse_monitoring_controller.h"
#include "core/database/order_database.h"
#include "ui/pages/main_page.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/product_pages/products_page.h"
#include "ui/pages/warehouse_pages/warehouse_page.h"
#include "ui/pages/warehouse_pages/warehouse_tab_pages.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/screens/shopping_screens/add_recipe_page.h"
#include "ui/screens/shopping_screens/add_shopping_screen.h"
#include "ui/screens/shopping_screens/choose_product_screen.h"
#include "ui/screens/warehouse_screens/add_ingredient_screen.h"
#include "ui/screens/warehouse_screens/inventory_count_screen.h"
#include "ui/screens/warehouse_screens/warehouse_ingredient_detail_screen.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/tile_grid_view.h"

#include <QLineEdit>
#include <QTableView>

using test::awaitTask;

namespace {

// Drives the warehouse, catalogue and order pages by taps and typed text, then compares the
// database with what those steps should have written. Stores and pages change asynchronously, so
// steps that depend on a change poll for it with waitUntil, while settleFor gives sheets and
// layouts time to come to rest before the next tap. On top of the warehouse fixture it empties the
// order state and connects sales to the stock deduction, which has to be disconnected again only
// after running sales have finished.
class WarehouseEndToEndTest : public WarehouseTest {
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        // The order state is reached through static calls and does not belong to this fixture, so
        // orders left by an earlier test are dropped before the menu page can pick them up.
        OrderTaking::clearAllForLogout();
        OrderTaking::invalidateAllPlaceOrders();
        // What the program's start-up wires: a sale takes its recipes' stock.
        OrderDatabase::setIngredientDeduction(&WarehouseMonitoringController::bookSaleIngredients);
    }
    // A sale's follow-ups can still be booking stock when the test body ends. They get up to five
    // seconds to finish before the deduction is unhooked and the base fixture tears down. The
    // result of the wait is discarded, so running out of time does not itself fail the test.
    void TearDown() override
    {
        (void)QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000);
        // The deduction is set statically and would otherwise stay in force for tests that do not
        // expect a sale to touch stock.
        OrderDatabase::setIngredientDeduction({});
        WarehouseTest::TearDown();
    }
    void confirmSheet()
    {
        // Several sheets name their button confirmButton, so a sheet still sliding out could be
        // found in place of the next one; hence the wait for the whole slide and a little more.
        tap(find(QStringLiteral("confirmButton")));
        // The sheet slides out.
        settleFor(sideSheetSlideMs + 60);
    }
    // Chooses the first record of the picker that is open.
    template <typename Picker>
    void pickFirst()
    {
        // The picker can be there before its rows are, so the wait asks for both; tapping row 0 of
        // an empty table would choose nothing. ASSERT_TRUE needs a function that returns void,
        // which is why the picker is not handed back.
        Picker* picker = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            picker = navigator->findChild<Picker*>();
            return picker && picker->model()->rowCount() > 0;
        }));
        tapRow(picker->table(), 0);
        settleFor(40);
    }
};

// One ingredient is followed through each store: it starts at 0, the purchase adds 5 and the sale
// of one portion takes the recipe's 0.25, leaving 4.75. A sale booked twice would leave 4.5. These
// amounts are exact in binary, so comparing doubles with == holds.
TEST_F(WarehouseEndToEndTest, AnIngredientARecipeAndAPurchaseThroughTheScreensThenASaleTakesItsStock)
{
    AppModel settings;
    settings.pincode = QStringLiteral("9999");
    // A till with a physical keyboard: number fields take typed keys.
    settings.showVirtualKeyboard = false;
    saveSettings(settings);
    globalContainer().setState(currentEmployeeProvider, Employees::administrator());

    // A product of the catalogue, with its own editor.
    auto* products = show(new ProductsPage);
    tap(find(QStringLiteral("addButton")));
    settleFor(40);
    type("productNameField", "Shashlik");
    type("productPriceField", "30000");
    type("productAmountField", "10");
    tap(find(QStringLiteral("productSaveButton")));
    // Waits for the editor to close as well as for the record, because the product's stored id is
    // needed later to look up its recipe and the next page is opened on top.
    ASSERT_TRUE(waitUntil([&] { return !products->editor() && storedProducts().size() == 1; }));
    const Product shashlik = storedProducts().first();

    // The warehouse from the main page's sidebar.
    auto* main = new MainPage;
    AppRouter::open(navigator, main);
    settleFor(40);
    tap(find(QStringLiteral("sidebar_warehouse")));
    WarehousePage* warehouse = nullptr;
    // The lambda assigns the pointer and tests it in one go, so the page found by the last poll is
    // the one used for all the tabs below.
    ASSERT_TRUE(waitUntil([&] { return (warehouse = navigator->findChild<WarehousePage*>()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<WarehouseIngredientsPage*>(warehouse->tabPage()); }));

    // An ingredient from scratch.
    tap(find(QStringLiteral("addButton")));
    settleFor(40);
    tap(find(QStringLiteral("newIngredientButton")));
    settleFor(40);
    ASSERT_NE(find<AddIngredientScreen>(QStringLiteral("AddIngredientScreen")), nullptr);
    type("nameField", "Go'sht");
    tap(find(QStringLiteral("measureMenu")));
    // The popup's entries exist only once the menu has opened. The first entry is taken by
    // position, and the check of the stored measure further down proves that it was kg.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupItem0")) != nullptr; }));
    tap(find(QStringLiteral("popupItem0"))); // kg
    settleFor(30);
    confirmSheet();
    ASSERT_TRUE(waitUntil([&] { return storedIngredients().size() == 1; }));
    const Ingredient meat = storedIngredients().first();
    EXPECT_EQ(meat.measure, QStringLiteral("kg"));
    EXPECT_EQ(meat.quantity, 0.0);
    // The add sheet stays under the editor; its close button closes it.
    tap(find(QStringLiteral("ingredientAddSheet"))->findChild<QWidget*>(QStringLiteral("cancelButton")));
    settleFor(40);
    auto* ingredientsPage = qobject_cast<WarehouseIngredientsPage*>(warehouse->tabPage());
    // The tab's page is asked for again on each poll, so the check does not rest on a pointer to a
    // page that a refresh has replaced.
    ASSERT_TRUE(waitUntil([&] {
        ingredientsPage = qobject_cast<WarehouseIngredientsPage*>(warehouse->tabPage());
        return ingredientsPage && ingredientsPage->records().size() == 1;
    }));

    // The product's recipe: a quarter kilo of the ingredient.
    tap(warehouse->tabButton(WarehousePage::recipes));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<WarehouseRecipesPage*>(warehouse->tabPage()); }));
    // Looked up inside the open tab, because the products page and the other tabs have an
    // addButton of their own.
    tap(warehouse->tabPage()->findChild<QWidget*>(QStringLiteral("addButton")));
    settleFor(40);
    tap(find(QStringLiteral("productField")));
    pickFirst<ChooseProductScreen>();
    tap(find(QStringLiteral("ingredientField")));
    pickFirst<ChooseIngredientScreen>();
    type("bruttoField", "0.25");
    // Only bruttoField was typed into; nettoField has to follow it with the same amount.
    EXPECT_EQ(fieldText("nettoField"), QStringLiteral("0.25"));
    tap(find(QStringLiteral("addLineButton")));
    settleFor(20);
    confirmSheet();
    std::optional<Recipe> recipe;
    ASSERT_TRUE(waitUntil([&] { return (recipe = awaitTask(RecipeDatabase().productRecipe(shashlik.id))).has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return !navigator->findChild<AddRecipePage*>(); }));
    settleFor(sideSheetSlideMs + 60);
    ASSERT_EQ(recipe->items.size(), 1);
    EXPECT_EQ(recipe->items.first().amount, 0.25);

    // A purchase of 5 kg at 12 000.
    tap(warehouse->tabButton(WarehousePage::shopping));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<WarehouseShoppingPage*>(warehouse->tabPage()); }));
    tap(warehouse->tabPage()->findChild<QWidget*>(QStringLiteral("addButton")));
    settleFor(40);
    tap(find(QStringLiteral("ingredientField")));
    pickFirst<ChooseIngredientScreen>();
    type("amountField", "5");
    type("unitPriceField", "12000");
    // 5 x 12 000 = 60 000. The line's field holds plain digits, while the total below groups the
    // thousands with a space.
    EXPECT_EQ(fieldText("lineTotalField"), QStringLiteral("60000"));
    tap(find(QStringLiteral("addLineButton")));
    settleFor(20);
    EXPECT_EQ(fieldText("totalField"), QStringLiteral("60 000"));
    confirmSheet();
    ASSERT_TRUE(waitUntil([&] { return storedPurchases().size() == 1; }));
    // The purchase record and the raised stock are awaited separately, since one may be stored
    // before the other.
    ASSERT_TRUE(waitUntil([&] { return storedIngredient(meat.id)->quantity == 5.0; }));
    // No price was typed for the ingredient, so 12 000 can only come from the purchase. The
    // recipe's line keeps its cost, not the unit price: 0.25 x 12 000 = 3 000, as checked below.
    EXPECT_EQ(storedIngredient(meat.id)->unitPrice, 12000.0);
    auto* shoppingPage = qobject_cast<WarehouseShoppingPage*>(warehouse->tabPage());
    ASSERT_TRUE(waitUntil([&] {
        shoppingPage = qobject_cast<WarehouseShoppingPage*>(warehouse->tabPage());
        return shoppingPage && shoppingPage->records().size() == 1;
    }));
    EXPECT_EQ(shoppingPage->model()->text(0, 2), QStringLiteral("60 000 UZS"));
    // The purchase re-priced the recipe's line.
    EXPECT_EQ(awaitTask(RecipeDatabase().productRecipe(shashlik.id))->items.first().price, 3000.0);

    // A portion sold on the order screen.
    Place table;
    table.id = QStringLiteral("t1");
    table.name = QStringLiteral("Stol 1");
    awaitTask(PlaceDatabase().set(table));
    Employee cashier;
    cashier.id = QStringLiteral("e1");
    cashier.fullname = QStringLiteral("Dilnoza");
    cashier.roleName = QStringLiteral("Kassir");
    awaitTask(setMenuMode(globalContainer(), false));
    // The cashier takes over once the administrator's page is gone (that
    // page sends anyone else back to the start).
    QPointer<MenuPage> menu = new MenuPage(table);
    AppRouter::open(navigator, menu);
    settleFor(40);
    globalContainer().setState(currentEmployeeProvider, cashier);
    TileGridView* grid = nullptr;
    // menu is a QPointer and turns null if the page is deleted, so this poll can test it instead
    // of touching a freed page. The grid is read anew each time for the same reason.
    ASSERT_TRUE(waitUntil([&] {
        grid = menu && menu->productMenu() ? menu->productMenu()->grid() : nullptr;
        return grid && grid->isVisible() && menu->productMenu()->model()->rowCount() == 1;
    }));
    settleFor(40);
    ASSERT_TRUE(menu) << "the menu page was closed; the top route is " << topRoute().toStdString();
    grid = menu->productMenu()->grid();
    // visualRect answers in viewport coordinates, so the click has to go to the viewport and not
    // to the grid itself.
    test::click(grid->viewport(), grid->visualRect(menu->productMenu()->model()->index(0)).center());
    OrderItemsPage* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        panel = navigator->findChild<OrderItemsPage*>();
        return panel && find(QStringLiteral("panelCloseButton"));
    }));
    // Two quick clicks on the close: the sale is closed once.
    test::doubleClickOnWindow(find(QStringLiteral("panelCloseButton")));

    // 5 kg bought, a quarter sold: each change booked once.
    ASSERT_TRUE(waitUntil([&] { return storedIngredient(meat.id)->quantity == 4.75; }, 8000))
        << storedIngredient(meat.id)->quantity;
    // (A new ingredient's opening stock, here 0, is booked as income too.)
    EXPECT_EQ(movements(meat.id),
              (QStringList{"shopping_income 0.0", "shopping_income 5.0", "order_deduction -0.25"}));
}

// Stock goes from 10 to 12 by the count, a movement of +2, and then to 10.5 by the waste of 1.5.
// Each step waits for the stock left by the one before.
TEST_F(WarehouseEndToEndTest, ACountThenWasteThenTheIngredientsDetailShowsBothMovements)
{
    // Stored directly, without booking the opening 10 as a movement; that is why the detail is
    // expected to list exactly two movements at the end.
    storeIngredients({ingredient("flour", "Un", 10, 5000)});
    globalContainer().setState(currentEmployeeProvider, Employees::administrator());
    auto* main = new MainPage;
    AppRouter::open(navigator, main);
    settleFor(40);
    tap(find(QStringLiteral("sidebar_warehouse")));
    WarehousePage* warehouse = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (warehouse = navigator->findChild<WarehousePage*>()) != nullptr; }));

    // A count: 12 counted where the system held 10.
    tap(warehouse->tabButton(WarehousePage::inventory));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<WarehouseInventoryPage*>(warehouse->tabPage()); }));
    tap(warehouse->tabPage()->findChild<QWidget*>(QStringLiteral("addButton")));
    InventoryCountScreen* count = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (count = navigator->findChild<InventoryCountScreen*>()) != nullptr; }));
    // The cell's position is computed next, so the sheet must have stopped sliding or the click
    // could miss it.
    settleFor(sideSheetSlideMs + 60);
    QTableView* view = count->table()->view();
    const QModelIndex cell = count->model()->index(0, 2);
    test::click(view->viewport(), view->visualRect(cell).center());
    // The click places a line edit over the cell. indexWidget returns null where there is none, so
    // a click that opened no editor stops the test here.
    auto* editor = qobject_cast<QLineEdit*>(view->indexWidget(cell));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "12");
    tap(find(QStringLiteral("completeButton")));
    // Completing the count asks for confirmation first; stock is expected to change only after the
    // yes button.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("confirmYesButton")) != nullptr; }));
    tap(find(QStringLiteral("confirmYesButton")));
    ASSERT_TRUE(waitUntil([&] { return !navigator->findChild<InventoryCountScreen*>(); }));
    ASSERT_TRUE(waitUntil([&] { return storedIngredient("flour")->quantity == 12.0; }));

    // Waste of 1.5 from the ingredient's detail.
    tap(warehouse->tabButton(WarehousePage::ingredients));
    WarehouseIngredientsPage* ingredients = nullptr;
    // Waits for the list to show 12, not just any record, so the detail is not opened from a row
    // still holding the old 10.
    ASSERT_TRUE(waitUntil([&] {
        ingredients = qobject_cast<WarehouseIngredientsPage*>(warehouse->tabPage());
        return ingredients && ingredients->records().size() == 1 && ingredients->records().first().quantity == 12.0;
    }));
    tapRow(ingredients->table(), 0);
    WarehouseIngredientDetailScreen* detail = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (detail = navigator->findChild<WarehouseIngredientDetailScreen*>()) != nullptr; }));
    settleFor(sideSheetSlideMs + 60);
    tap(find(QStringLiteral("detailTab2")));
    settleFor(20);
    type("wasteAmountField", "1.5");
    tap(find(QStringLiteral("reason_expired")));
    tap(find(QStringLiteral("confirmButton")));
    // The detail pointer must not be used after this point; the screen is looked up again once it
    // has been reopened.
    ASSERT_TRUE(waitUntil([&] { return !navigator->findChild<WarehouseIngredientDetailScreen*>(); }));
    settleFor(sideSheetSlideMs + 60);

    // Opened again: the new stock, and both movements, newest first.
    ASSERT_TRUE(waitUntil([&] {
        ingredients = qobject_cast<WarehouseIngredientsPage*>(warehouse->tabPage());
        return ingredients && ingredients->records().size() == 1 && ingredients->records().first().quantity == 10.5;
    }));
    tapRow(ingredients->table(), 0);
    ASSERT_TRUE(waitUntil([&] {
        detail = navigator->findChild<WarehouseIngredientDetailScreen*>();
        return detail && detail->movements()->rowCount() == 2;
    }));
    // Columns 1 to 3 are joined into one string per movement: its type, the signed amount with its
    // unit, and the reason or note, as in "+2 kg Inventarizatsiya".
    QStringList shown;
    for (int r = 0; r < 2; ++r)
        shown << detail->movements()->text(r, 1) + " " + detail->movements()->text(r, 2) + " " + detail->movements()->text(r, 3);
    EXPECT_EQ(shown, (QStringList{appText("waste") + " -1.5 kg expired",
                                  appText("inventory_adjustment") + " +2 kg Inventarizatsiya"}));
    // 12 - 1.5 = 10.5, and neither the count nor the waste changes the unit price of 5 000.
    EXPECT_EQ(detail->findChild<QLabel*>(QStringLiteral("stockLine"))->text(), QStringLiteral("10.5 kg | 5 000 UZS"));
}

} // namespace
