// Pictures of administrator screens on the two desktop window sizes, light
// and dark: the measures section, the warehouse strip with its kitchen and
// reports tabs, the recipes' costs, the purchase editor, the place colour
// dialog, the classification-code picker, the customer picker, the weekly
// chart with the date picker and the language sheet in Russian. With
// TILL_SCREENSHOT_DIR set each is saved as a PNG to look at.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "core/config/localization.h"
#include "core/database/customer_database.h"
#include "core/database/isar_converters.h"
#include "core/database/order_database.h"
#include "core/utils/async.h"
#include "providers/employee_provider.h"
#include "providers/order_providers.h"
#include "ui/pages/cashier_pages/cashier_page.h"
#include "ui/pages/main_page.h"
#include "ui/pages/onboard_page.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/page_routes.h"
#include "ui/pages/places_pages/place_color_dialog.h"
#include "ui/pages/places_pages/places_page.h"
#include "ui/pages/warehouse_pages/warehouse_kitchen_page.h"
#include "ui/pages/warehouse_pages/warehouse_page.h"
#include "ui/pages/warehouse_pages/warehouse_tab_pages.h"
#include "ui/screens/chart_screens/monitoring_chart_screen.h"
#include "ui/screens/products_screens/product_mxik_screen.h"
#include "ui/screens/shopping_screens/add_shopping_screen.h"
#include "ui/screens/settings/settings_sections.h"
#include "ui/screens/shopping_screens/add_marking_dialog.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/date_pickers.h"

#include "ui/support/window_click.h"
#include "ui/support/window_input.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

using test::awaitTask;

namespace {

// One run of the suite: a window size and a theme. The suffix ends each picture's file name, so
// 1440 by 1024 in dark gives "1440x1024_dark" and the four runs never write over one another's
// pictures.
struct DesktopShot {
    QSize size;
    bool dark;
    QString suffix() const
    {
        return QStringLiteral("%1x%2_%3").arg(size.width()).arg(size.height()).arg(dark ? "dark" : "light");
    }
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the same namespace as DesktopShot.
void PrintTo(const DesktopShot& shot, std::ostream* os)
{
    *os << shot.suffix().toStdString();
}

class AdminShots : public WarehouseTest, public ::testing::WithParamInterface<DesktopShot> {
protected:
    // The theme, the employee and the window size are all in place before a test builds its first
    // page, so pages come up in their final look.
    void SetUp() override
    {
        WarehouseTest::SetUp();
        useTranslationsForScreenshots();
        AppModel model;
        model.isDark = GetParam().dark;
        saveSettings(model);
        globalContainer().setState(currentEmployeeProvider, Employees::administrator());
        navigator->resize(GetParam().size);
        settleFor(30);
    }
    void TearDown() override
    {
        useTranslationsForScreenshots();
        WarehouseTest::TearDown();
    }
    // The palette of the run's theme, for screens that a test constructs itself and that take
    // their colours as an argument.
    AppColors colors() const { return AppColors(GetParam().dark); }
    // Waits in slices of 40 ms until a sliding sheet has come to rest, then grabs the whole
    // window. The division drops the remainder, yet the total stays above sideSheetSlideMs + 80,
    // so the slide is over. The name "kitchen" becomes "admin_kitchen_1280x800_light".
    void shoot(const QString& name)
    {
        for (int i = 0; i < (sideSheetSlideMs + 120) / 40; ++i)
            settleFor(40);
        grabWidgetToPng(navigator, QStringLiteral("admin_") + name + QLatin1Char('_') + GetParam().suffix());
    }
    // Closes one layer per call and waits out its slide. A dialog opened over another sheet
    // therefore needs two calls, the upper one going first.
    void closeTop()
    {
        AppRouter::close(navigator);
        settleFor(sideSheetSlideMs + 60);
    }
};

} // namespace

TEST_P(AdminShots, WarehouseMeasuresAndEditors)
{
    Ingredient flour = ingredient("flour", "Un", 40, 8000);
    Ingredient dough = ingredient("dough", "Xamir", 4, 4000);
    // Set before storeIngredients, whose braced list copies the ingredient; a later change to this
    // local would not reach the stored record.
    dough.recipeId = QStringLiteral("doughRecipe");
    storeIngredients({flour, dough, ingredient("oil", "Paxta yog'i", 8, 24000, "litr")});
    RecipeItem line;
    line.ingredient = flour;
    line.amount = 2;
    line.price = 8000;
    Product doughProduct;
    // The product takes the id the dough ingredient names as its recipe, "doughRecipe", which ties
    // the recipe saved below to that ingredient.
    doughProduct.id = dough.recipeId.value();
    doughProduct.name = QStringLiteral("Xamir");
    awaitTask(RecipeDatabase().saveRecipe(Recipe({line}, doughProduct, DateTime::local(2026, 12, 3))));
    Product bread;
    bread.id = QStringLiteral("bread");
    bread.name = QStringLiteral("Non");
    bread.price = 6000;
    storeProducts({bread});
    // The copy keeps flour as the ingredient; only the amount and the price differ from the
    // dough's line.
    RecipeItem breadLine = line;
    breadLine.amount = 0.5;
    breadLine.price = 4000;
    // Kept in a variable because the same recipe is selected on the kitchen tab further down.
    const Recipe breadRecipe({breadLine}, bread, DateTime::local(2026, 12, 3));
    awaitTask(RecipeDatabase().saveRecipe(breadRecipe));
    // Comes after the last record is written and before the main page is built, so that the pages
    // start from what was just stored.
    resetWarehouseCells();

    auto* main = show(new MainPage);
    test::clickOnWindow(find(QStringLiteral("sidebar_productParams")));
    // The current page may still be null or the former one right after the tap, so both are ruled
    // out. The object name is compared letter for letter, its spelling included.
    ASSERT_TRUE(waitUntil([&] {
        return main->currentPage() && main->currentPage()->objectName() == QStringLiteral("ProductMeasureReponsive");
    }));
    shoot("measures_section");

    test::clickOnWindow(find(QStringLiteral("sidebar_warehouse")));
    WarehousePage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = navigator->findChild<WarehousePage*>()) != nullptr; }));
    test::clickOnWindow(page->tabButton(WarehousePage::recipes));
    // The cast gives null while another tab's page is still in place, so the wait ends only once
    // the recipes page has taken over.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<WarehouseRecipesPage*>(page->tabPage()); }));
    shoot("recipes_costs");
    test::clickOnWindow(page->tabButton(WarehousePage::kitchen));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<WarehouseKitchenPage*>(page->tabPage()); }));
    auto* kitchen = qobject_cast<WarehouseKitchenPage*>(page->tabPage());
    // The recipes may arrive after the page itself, so the selection waits until the list holds
    // something.
    ASSERT_TRUE(waitUntil([&] { return !kitchen->recipes().isEmpty(); }));
    kitchen->selectRecipe(breadRecipe);
    kitchen->wantedField()->setText(QStringLiteral("10"));
    // The calculation is called directly and run to its end, so the picture is taken after it and
    // not midway.
    awaitTask(kitchen->calculate());
    shoot("kitchen");
    test::clickOnWindow(page->tabButton(WarehousePage::reports));
    ASSERT_TRUE(waitUntil([&] { return page->selectedTab() == WarehousePage::reports; }));
    shoot("reports");

    auto* purchase = new AddShoppingScreen(colors(), std::nullopt);
    pushDesktopModal(purchase, navigator);
    // Read back from the store by the id given above. The result is dereferenced unchecked, so
    // "oil" must be among the stored ingredients.
    purchase->chooseIngredient(*storedIngredient("oil"));
    shoot("purchase_editor");
    closeTop();

    auto* place = new AddPlace(colors());
    pushDesktopModal(place, navigator);
    // The click goes to a place in the window, so the sheet has to stop moving before its swatch
    // is looked up and hit.
    settleFor(sideSheetSlideMs + 60);
    test::clickOnWindow(find(QStringLiteral("colorSwatch")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("placeColorDialog")) != nullptr; }));
    shoot("place_colour_dialog");
    // The first call closes the colour dialog, the second the place editor beneath it.
    closeTop();
    closeTop();

    auto* mxik = new ProductMxikScreen(colors(), [](const QString&) {}, QString());
    pushDesktopModal(mxik, navigator);
    settleFor(sideSheetSlideMs + 60);
    // Typed, as the keeper types it (the button follows the typing).
    navigator->activateWindow();
    (void)QTest::qWaitForWindowActive(navigator);
    // The click puts the focus in the code field; test::type names no widget, so its keys depend
    // on that focus.
    test::clickOnWindow(find<AppTextField>(QStringLiteral("codeField"))->editor());
    test::type(QStringLiteral("10999001001000000"));
    shoot("mxik_code_typed");
    closeTop();

    // The first entry spells out std::tuple and so fixes the element type; the second, a bare
    // braced list, is converted to it.
    for (const auto& [id, name, phone] : {std::tuple{"c1", "Aziz", "+998901112233"}, {"c2", "Malika", "+998935556677"}}) {
        Customer c;
        c.id = QString::fromLatin1(id);
        c.name = QString::fromLatin1(name);
        c.phone = QString::fromLatin1(phone);
        awaitTask(CustomerDatabase().set(c));
    }
    // The customers went straight into the database, so the provider is made to read again before
    // the picker opens.
    globalContainer().invalidate(customerProvider);
    pushDesktopModal(PageRoutes::customersPicker([](const Customer&) {}), navigator);
    shoot("customer_picker");
    closeTop();
}

TEST_P(AdminShots, ChartDatePickerAndLanguageInRussian)
{
    // Sales on one day of the week only.
    const QDate busy = QDate::currentDate().addDays(-3);
    Order o;
    o.id = OrderDatabase::generateID();
    // Noon keeps the order well away from both midnights, so it falls plainly on the chosen day.
    o.createdDate = DateTime::local(busy.year(), busy.month(), busy.day(), 12).toIso8601();
    o.updatedDate = o.createdDate;
    o.status = QStringLiteral("completed");
    o.price = 250000;
    Isar& isar = IsarDatabase::instance().isar();
    OrderIsar record = OrderToIsar::toIsar(o);
    // The flag is set on the database record after the conversion, so it does not rest on what the
    // order's status is turned into.
    record.closed = true;
    isar.writeTxn([&] { isar.collection<OrderIsar>().put(record); });
    // Both providers are dropped after the write, so figures worked out without this order are not
    // shown.
    globalContainer().invalidate(weeklySalesProvider);
    globalContainer().invalidate(orderLengthProvider);

    Localization& l10n = Localization::instance();
    // Localization is one instance for the whole process, so the starting locale is remembered
    // here and put back at the end.
    const AppLocale before = l10n.locale();
    l10n.setLocale(AppLocale{QStringLiteral("ru"), QStringLiteral("RU")});
    auto* main = show(new MainPage);
    test::clickOnWindow(find(QStringLiteral("sidebar_reports")));
    MonitoringChartScreen* chart = nullptr;
    // A chart that is merely present is not enough: its status must also reach 1. The && keeps
    // status() from being called on a null pointer.
    ASSERT_TRUE(waitUntil([&] { return (chart = navigator->findChild<MonitoringChartScreen*>()) && chart->status() == 1; }));
    settleFor(200);
    shoot("weekly_chart");
    // The task is held, not awaited: no date is ever picked, so awaiting it here would keep the
    // test from reaching the picture and the close below.
    QCoro::Task<std::optional<QDate>> picking =
        showAppDatePicker(main, QDate(2025, 1, 1), QDate::currentDate(), QDate::currentDate());
    shoot("date_picker_ru");
    closeTop();
    // Lets events queued by the close run while the held task still exists.
    QCoreApplication::processEvents();

    test::clickOnWindow(find(QStringLiteral("sidebarSettings")));
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<QWidget*>(QStringLiteral("settingsTile_language")); }));
    test::clickOnWindow(navigator->findChild<QWidget*>(QStringLiteral("settingsTile_language")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("AppLanguageBar")) != nullptr; }));
    settleFor(sideSheetSlideMs + 60);
    // Russian is already the locale, so tapping it first would satisfy its wait without any
    // change. Going to Uzbek and back makes both waits prove a real switch.
    test::clickOnWindow(find(QStringLiteral("language_uz_UZ")));
    ASSERT_TRUE(waitUntil([&] { return l10n.locale().languageCode == QStringLiteral("uz"); }));
    test::clickOnWindow(find(QStringLiteral("language_ru_RU")));
    ASSERT_TRUE(waitUntil([&] { return l10n.locale().languageCode == QStringLiteral("ru"); }));
    shoot("language_ru");
    closeTop();
    l10n.setLocale(before);
}

// Runs each TEST_P of the suite in all four combinations, the one defined below this line
// included.
INSTANTIATE_TEST_SUITE_P(Desktop, AdminShots,
                         ::testing::Values(DesktopShot{QSize(1440, 1024), false}, DesktopShot{QSize(1440, 1024), true},
                                           DesktopShot{QSize(1280, 800), false}, DesktopShot{QSize(1280, 800), true}),
                         [](const ::testing::TestParamInfo<DesktopShot>& info) {
                             // The word comes from the width alone. Names must be unique within
                             // the suite, so a further size needs a word of its own.
                             return std::string(info.param.size.width() == 1440 ? "Large" : "Small")
                                 + (info.param.dark ? "Dark" : "Light");
                         });

// The window turned to a phone and back on the pages that follow it, the
// warehouse strip dragged, the table colours dialog, the marking entry with
// its classifier out of reach, and the view of a settings record that
// cannot be read.
TEST_P(AdminShots, TurnedWindowsDraggedTabsAndDialogs)
{
    const QSize desk = GetParam().size;
    // Resizes the window in place, with the open page or dialog kept, and gives the layout time to
    // follow.
    const auto turn = [&](QSize size) {
        navigator->resize(size);
        settleFor(120);
    };
    auto* main = show(new MainPage);
    test::clickOnWindow(find(QStringLiteral("sidebar_warehouse")));
    WarehousePage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = navigator->findChild<WarehousePage*>()) != nullptr; }));
    settleFor(100);
    QWidget* strip = find(QStringLiteral("warehouseTabs"));
    ASSERT_NE(strip, nullptr);
    // The static_cast checks nothing at run time: the widget named "warehouseTabs" has to be a
    // QScrollArea.
    auto* tabs = static_cast<QScrollArea*>(strip);
    // Drags from 20 px inside the right edge to 40 px from the left: on a strip 1000 px wide, from
    // x = 980 to x = 40. It stops once the strip has scrolled. A strip that fits whole stays at 0,
    // and after three tries the test goes on without failing.
    for (int attempt = 0; attempt < 3 && tabs->horizontalScrollBar()->value() == 0; ++attempt) {
        test::dragOnWindow(strip, QPoint(strip->width() - 20, strip->height() / 2), QPoint(-(strip->width() - 60), 0));
        waitUntil([&] { return tabs->horizontalScrollBar()->value() > 0; }, 1500);
    }
    settleFor(400);
    shoot("warehouse_tabs_dragged");
    turn(QSize(390, 844));
    shoot("warehouse_turned_to_phone");
    turn(desk);
    shoot("warehouse_turned_back");
    (void)main;

    auto* colours = new TableSettingsSection;
    pushDesktopModal(colours, navigator);
    settleFor(sideSheetSlideMs + 60);
    test::clickOnWindow(find(QStringLiteral("busyColourPick")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("placeColorFrame")) != nullptr; }));
    shoot("table_colour_dialog");
    // The dialog stays open through both turns, so the same widget is pictured at each size.
    turn(QSize(390, 844));
    shoot("table_colour_dialog_phone");
    turn(desk);
    shoot("table_colour_dialog_turned_back");
    closeTop();
    closeTop();

    // The answer is set before the dialog can ask: the code typed below then meets a 503.
    classifier.setRouteAnswer("GET", QStringLiteral("/api/cls-api/mxik/search/by-params"), FakePeerServer::Answer::empty(503));
    auto* marking = new AddMarkingDialog([](int) {});
    pushDesktopModal(marking, navigator, 600);
    settleFor(sideSheetSlideMs + 60);
    // Nothing is clicked first, so the keys reach the entry only if the dialog takes the focus
    // when it opens.
    test::type(QStringLiteral("4780001"));
    test::press(Qt::Key_Return);
    // The toast is the sign that the failed lookup has been handled; the picture waits for it.
    ASSERT_TRUE(waitUntil([&] { return !ShowToast::shown(navigator).isEmpty(); }));
    shoot("marking_classifier_unreachable");
    closeTop();

    Employee cashier;
    cashier.id = QStringLiteral("k1");
    cashier.fullname = QStringLiteral("Dilnoza Karimova");
    cashier.roleName = QStringLiteral("Kassir");
    // The administrator's main page is let go first: it would log a
    // cashier out.
    AppRouter::open(navigator, new CashierPage);
    // The pause lets the former page go before the employee changes on the next line.
    settleFor(60);
    globalContainer().setState(currentEmployeeProvider, cashier);
    shoot("cashier");
    turn(QSize(390, 844));
    shoot("cashier_turned_to_phone");
    turn(desk);
    shoot("cashier_turned_back");

    Place table;
    table.id = QStringLiteral("t1");
    table.name = QStringLiteral("1");
    // The other way round from the turns above: the menu is built at phone size and then widened
    // to the desktop.
    turn(QSize(390, 844));
    // The task is let run by itself, since the test has to go on while the menu is open.
    Async::unawaited(AppRouter::go(navigator, new MenuPage(table)), "test");
    shoot("menu_opened_on_phone");
    turn(desk);
    shoot("menu_turned_to_desktop");

    const std::shared_ptr<KeyValueBox> app = awaitTask(BoxStore::instance().open(AppStateDatabase::kBoxName));
    // The text breaks off after the key's colon, with no value and no closing brace, so it cannot
    // be parsed as JSON.
    awaitTask(app->put(AppStateDatabase::kKey, BoxValue(QStringLiteral("{\"shopName\": "))));
    // Without this the state read earlier could still be served; the new page has to meet the
    // broken record.
    globalContainer().invalidate(appStateProvider);
    AppRouter::open(navigator, new OnboardPage);
    shoot("settings_unreadable");
    turn(QSize(390, 844));
    shoot("settings_unreadable_phone");
}
