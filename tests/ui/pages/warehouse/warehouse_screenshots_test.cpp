// The warehouse screens in the light and the dark colour set, on a desktop
// window and a phone. With TILL_SCREENSHOT_DIR set each is saved as a PNG
// to look at.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "core/database/supplier_database.h"
#include "ui/pages/warehouse_pages/warehouse_dashboard_page.h"
#include "ui/pages/warehouse_pages/warehouse_kitchen_page.h"
#include "ui/pages/warehouse_pages/warehouse_page.h"
#include "ui/pages/warehouse_pages/warehouse_tab_pages.h"
#include "ui/screens/shopping_screens/add_marking_dialog.h"
#include "ui/screens/shopping_screens/add_recipe_page.h"
#include "ui/screens/shopping_screens/add_shopping_screen.h"
#include "ui/screens/warehouse_screens/add_ingredient_screen.h"
#include "ui/screens/warehouse_screens/add_semi_finished_screen.h"
#include "ui/screens/warehouse_screens/add_supplier_screen.h"
#include "ui/screens/warehouse_screens/inventory_count_screen.h"
#include "ui/screens/warehouse_screens/warehouse_ingredient_detail_screen.h"
#include "ui/screens/shopping_screens/choose_product_screen.h"
#include "ui/screens/warehouse_charts/ingredient_charts_screen.h"
#include "controllers/warehouse_controller.h"
#include "ui/widgets/custom/ingredient_category_selector.h"
#include "ui/widgets/widget_controller_context.h"
#include "ui/support/screen_shot.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/app_dialogs.h"

using test::awaitTask;

namespace {

// Fills a store with a small kitchen's data, opens the warehouse screens one after another over
// the navigator and saves a picture of each. The tests run once per ScreenShot parameter, which
// sets the colour set, the window size and the file suffix. prepare() has to come first in a test,
// since it stores the data, sets the size and fills recipe and purchase for the editors. After
// that a test opens a screen, directly or through sheet(), brings it to a telling state, calls
// shoot() and closes it before the next.
class WarehouseShots : public WarehouseTest, public ::testing::WithParamInterface<ScreenShot> {
protected:
    // The order matters: ingredients are stored before the recipe lines that read them back, the
    // lines before the recipes and the purchase built from them, and the resets come after the
    // last write.
    void prepare()
    {
        useTranslationsForScreenshots();
        AppModel model;
        model.isDark = GetParam().dark;
        saveSettings(model);
        Ingredient meat = ingredient("meat", "Mol go'shti", 12.5, 95000);
        meat.minStock = 5;
        meat.category = QStringLiteral("Go'sht");
        Ingredient onion = ingredient("onion", "Piyoz", 3, 6000);
        // 3 in stock against a minimum of 4, while meat has 12.5 against 5, so the pictures hold
        // an ingredient below its minimum and one above it.
        onion.minStock = 4;
        onion.category = QStringLiteral("Sabzavot");
        Ingredient rice = ingredient("rice", "Guruch", 40, 18000);
        Ingredient oil = ingredient("oil", "Paxta yog'i", 8, 24000, "litr");
        storeIngredients({meat, onion, rice, oil});
        Ingredient sauce = ingredient("sauce", "Qiyma", 4, 30000);
        // The same id as the product of the second recipe below; this is what ties the
        // semi-finished ingredient to its recipe.
        sauce.recipeId = QStringLiteral("sauceRecipe");
        storeIngredients({sauce});
        Product osh;
        osh.id = QStringLiteral("osh");
        osh.name = QStringLiteral("To'y oshi");
        osh.price = 45000;
        osh.measure = QStringLiteral("porsiya");
        storeProducts({osh});
        QList<RecipeItem> lines;
        // The first element is spelled out because the list's type is deduced from it; the bare
        // braces after it have no type of their own.
        for (const auto& [id, amount] : {std::pair<const char*, double>{"meat", 0.15}, {"rice", 0.2}, {"onion", 0.05}}) {
            RecipeItem line;
            // Dereferenced without a check, so an id used here must be one of those stored above.
            line.ingredient = *storedIngredient(QString::fromLatin1(id));
            line.amount = amount;
            // Line cost, for meat 0.15 × 95000 = 14250. An ingredient without a unit price counts
            // as 0.
            line.price = amount * line.ingredient.unitPrice.value_or(0);
            lines << line;
        }
        recipe = Recipe(lines, osh, DateTime::local(2026, 12, 3, 10));
        awaitTask(RecipeDatabase().saveRecipe(*recipe));
        Product sauceProduct;
        sauceProduct.id = QStringLiteral("sauceRecipe");
        sauceProduct.name = QStringLiteral("Qiyma");
        // The sauce takes the first two lines, meat and rice, without the onion.
        awaitTask(RecipeDatabase().saveRecipe(Recipe(lines.mid(0, 2), sauceProduct, DateTime::local(2026, 12, 3))));
        Supplier bozor(QStringLiteral("Chorsu bozori"));
        bozor.phone = QStringLiteral("+998 90 123 45 67");
        awaitTask(SupplierDatabase().save(bozor));
        Shopping s;
        s.id = QStringLiteral("s1");
        s.createdDate = DateTime::local(2026, 12, 12, 9, 30);
        s.updatedDate = s.createdDate;
        s.items = lines;
        // The items are a copy of the lines, so this price changes the purchase and leaves the
        // recipe lines as they were.
        s.items[0].price = 95000;
        s.totalPrice = 1250000;
        s.supplierName = bozor.name;
        s.note = QStringLiteral("Naqd pulga");
        awaitTask(ShoppingDatabase().createShopping(s, QString()));
        purchase = s;
        // Reset after the last write, so that the pages opened from here on start from the full
        // data.
        resetWarehouseCells();
        resetCatalogueCells(globalContainer());
        navigator->resize(GetParam().size);
        settleFor(30);
    }
    void shoot(const QString& name)
    {
        // Sheets are shot once they have slid in.
        for (int i = 0; i < (sideSheetSlideMs + 100) / 40; ++i)
            settleFor(40);
        // The suffix of the parameter keeps the runs from overwriting one another's pictures.
        grabWidgetToPng(navigator, QStringLiteral("warehouse_") + name + QLatin1Char('_') + GetParam().suffix());
    }
    // Opens any editor that takes the colours as its first constructor argument; the other
    // arguments are forwarded unchanged. The returned pointer lets the test fill in the sheet
    // before it is shot.
    template <typename Sheet, typename... Args>
    Sheet* sheet(Args&&... args)
    {
        auto* s = new Sheet(AppColors(GetParam().dark), std::forward<Args>(args)...);
        pushDesktopModal(s, navigator);
        return s;
    }
    // Empty until prepare() has run; the kitchen tab dereferences it.
    std::optional<Recipe> recipe;
    std::optional<Shopping> purchase;
};

} // namespace

TEST_P(WarehouseShots, EveryTabAndEditor)
{
    prepare();
    auto* page = show(new WarehousePage);
    for (int tab = 0; tab < WarehousePage::tabCount; ++tab) {
        page->selectTab(tab);
        if (tab == WarehousePage::kitchen) {
            auto* kitchen = qobject_cast<WarehouseKitchenPage*>(page->tabPage());
            ASSERT_NE(kitchen, nullptr);
            // The recipes arrive some time after the tab is chosen, and the selection below needs
            // the list to be there.
            ASSERT_TRUE(waitUntil([&] { return !kitchen->recipes().isEmpty(); }));
            kitchen->selectRecipe(*recipe);
            kitchen->wantedField()->setText(QStringLiteral("20"));
            // Waited for to its end, so the picture shows the calculated result for 20 and not an
            // empty form.
            awaitTask(kitchen->calculate());
        }
        shoot(QStringLiteral("tab%1_").arg(tab) + WarehousePage::tabKey(tab));
    }
    // The loop leaves the last tab in place, and the cast below is followed without a check, so
    // the ingredients tab must be selected again first.
    page->selectTab(WarehousePage::ingredients);
    settleFor(40);
    qobject_cast<WarehouseIngredientsPage*>(page->tabPage())->openAddSheet();
    shoot("ingredient_add_sheet");
    AppRouter::close(navigator);
    settleFor(sideSheetSlideMs);

    sheet<AddIngredientScreen>(storedIngredient("meat"));
    shoot("ingredient_editor");
    AppRouter::close(navigator);
    auto* recipeEditor = sheet<AddRecipePage>(recipe);
    // Oil is not in the stored recipe, so the editor is pictured with a choice that goes beyond
    // the saved lines.
    recipeEditor->chooseIngredient(*storedIngredient("oil"));
    shoot("recipe_editor");
    AppRouter::close(navigator);
    auto* purchaseEditor = sheet<AddShoppingScreen>(purchase);
    purchaseEditor->chooseIngredient(*storedIngredient("oil"));
    shoot("purchase_editor");
    AppRouter::close(navigator);
    sheet<AddSemiFinishedScreen>(storedIngredient("sauce"));
    shoot("semi_finished_editor");
    AppRouter::close(navigator);
    auto* marking = new AddMarkingDialog([](int) {});
    pushDesktopModal(marking, navigator, 600);
    marking->skip();
    // Two codes with the same 478 but different endings, so they stand for two separate pieces of
    // one product.
    for (const char* code : {"(01)478(21)abc(93)1", "(01)478(21)abd(93)2"}) {
        marking->barcodeField()->setText(QStringLiteral("478"));
        marking->onMarkingScan(QString::fromLatin1(code));
    }
    shoot("marking_dialog");
    AppRouter::close(navigator);

    auto* dashboard = new WarehouseDashboardPage;
    // Opened as a route of its own and not as a side sheet, unlike the editors above.
    AppRouter::open(navigator, dashboard);
    shoot("dashboard");
}

TEST_P(WarehouseShots, DetailCountChartsAndPickers)
{
    prepare();
    WarehouseController controller(std::make_shared<WidgetControllerContext>(nullptr));
    // Waste and adjustment are booked before the detail screen opens, so it has movements to show.
    awaitTask(controller.recordWaste(*storedIngredient("meat"), QStringLiteral("(qayta) | muzlatgich"), "spoilage", 0.5));
    // The ingredient is read from the store again, so the adjustment starts from what the waste
    // booking left and not from an old copy.
    awaitTask(controller.manualStockAdjustment(*storedIngredient("meat"), std::nullopt, 13));
    show(new WarehousePage);
    auto* detail = new WarehouseIngredientDetailScreen(*storedIngredient("meat"), AppColors(GetParam().dark));
    pushDesktopModal(detail, navigator);
    settleFor(sideSheetSlideMs + 60);
    shoot("ingredient_detail");
    detail->selectTab(1);
    settleFor(sideSheetSlideMs + 60);
    shoot("ingredient_adjustment");
    detail->selectTab(2);
    settleFor(sideSheetSlideMs + 60);
    shoot("ingredient_waste");
    AppRouter::close(navigator);
    settleFor(sideSheetSlideMs);

    // Started after the two bookings, so the count is taken from the stock they left.
    InventoryCount count = awaitTask(controller.startInventoryCount());
    auto* counting = new InventoryCountScreen(count, AppColors(GetParam().dark));
    pushDesktopModal(counting, navigator);
    // Rows 0 and 2 get a counted amount and the others are left alone, so one picture shows both
    // kinds of row.
    counting->setFieldText(0, QStringLiteral("11.5"));
    counting->setFieldText(2, QStringLiteral("41"));
    settleFor(sideSheetSlideMs + 60);
    shoot("inventory_count");
    AppRouter::close(navigator);
    settleFor(sideSheetSlideMs);

    // first() needs a list that is not empty; prepare() has saved a supplier.
    sheet<AddSupplierScreen>(awaitTask(SupplierDatabase().getAll()).first());
    settleFor(sideSheetSlideMs + 60);
    shoot("supplier_editor");
    AppRouter::close(navigator);
    settleFor(sideSheetSlideMs);

    auto* picker = new ChooseIngredientScreen([](const Ingredient&) {}, AppColors(GetParam().dark));
    pushDesktopModal(picker, navigator, 600);
    settleFor(sideSheetSlideMs + 60);
    shoot("ingredient_picker");
    AppRouter::close(navigator);
    settleFor(sideSheetSlideMs);

    auto* editor = sheet<AddIngredientScreen>(storedIngredient("meat"));
    settleFor(60);
    editor->findChild<IngredientCategorySelector*>()->openPicker();
    settleFor(sideSheetSlideMs + 60);
    shoot("category_selector");
    // Two closes, because the category picker lies on top of the ingredient editor.
    AppRouter::close(navigator);
    AppRouter::close(navigator);
    settleFor(sideSheetSlideMs);

    QList<IngredientTransaction> records;
    // Product id, name, amount and age in days. Osh comes twice, 1.2 + 0.9 = 2.1 in all, and no
    // record is three days old, so the charts get a repeated product and a day without a value.
    const QList<std::tuple<const char*, const char*, double, int>> logged = {
        {"osh", "To'y oshi", 1.2, 0}, {"", "Xarid", 5, 1}, {"osh", "To'y oshi", 0.9, 2}, {"manti", "Manti", 2.24, 4}};
    for (const auto& [id, name, amount, daysAgo] : logged) {
        IngredientTransaction t;
        // The ingredient's id and not one per record, so the four records share it.
        t.id = QStringLiteral("meat");
        ProductIsar p;
        p.id = QString::fromLatin1(id);
        // Names are read as UTF-8, so letters outside Latin-1 would survive; the ids are plain
        // ASCII.
        p.name = QString::fromUtf8(name);
        t.product = p;
        t.amount = amount;
        t.createdDate = DateTime::now().addDays(-daysAgo).toIso8601();
        t.updatedDate = t.createdDate.get();
        records << t;
    }
    // The records are handed to the screen directly and are not written to the store.
    auto* charts = new IngredientChartsScreen(*storedIngredient("meat"), records, AppColors(GetParam().dark));
    pushDesktopModal(charts, navigator);
    settleFor(sideSheetSlideMs + 60);
    shoot("ingredient_charts");
}

// Runs both tests for each parameter that everyScreenShot() yields; screenShotName makes the test
// names from them.
INSTANTIATE_TEST_SUITE_P(Warehouse, WarehouseShots, everyScreenShot(), screenShotName);
