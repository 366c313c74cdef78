// The order-taking screens as staff see them, light and dark, on a desktop
// window and on a phone: the cashier's places with free, busy and priced
// tables, the menu page in both menu modes and the place change sheet. With
// TILL_SCREENSHOT_DIR set each is saved as a PNG.

#include "ui/pages/shell_fixture.h"

#include "core/database/category_database.h"
#include "core/utils/async.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "providers/catalogue_providers.h"
#include "ui/pages/cashier_pages/cashier_page.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/test_records.h"
#include "ui/support/screen_shot.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/app_dialogs.h"

namespace {

// Each parameter names a theme and a window size. prepare() fills the stores and the global
// container for it, and shoot() saves the navigator's picture under a name ending in the
// parameter's suffix. The single test calls prepare() first, because the pages it opens show the
// records seeded there. It then takes one navigator from the cashier page through the menu page to
// the place change sheet, pausing before each of its four pictures so that pending work and slides
// can finish.
class OrderShots : public ShellTest, public ::testing::WithParamInterface<ScreenShot> {
protected:
    void prepare()
    {
        AppModel model;
        model.isDark = GetParam().dark;
        model.shopName = QStringLiteral("Choyxona Navro'z");
        saveSettings(model);
        Employee cashier;
        cashier.id = "e1";
        cashier.fullname = "Dilnoza Karimova";
        cashier.roleName = "Kassir";
        globalContainer().setState(currentEmployeeProvider, cashier);

        Place hall;
        hall.id = "hall";
        hall.name = "Terrace";
        QList<Place> tables;
        for (int i = 1; i <= 8; ++i) {
            Place t;
            t.id = QStringLiteral("t%1").arg(i);
            t.name = QString::number(i);
            // Tables 3 and 6 get a price here and tables 2 and 5 are made busy further down, so no
            // table shows both states and 1, 4, 7 and 8 stay plain.
            if (i == 3 || i == 6)
                t.price = 20000;
            tables << t;
        }
        // mid(6) moves tables 7 and 8 into the hall, and the first six stay on the top level. With
        // the hall put in front, the indexes run from 0 for the hall to 6 for table 6.
        hall.children = tables.mid(6);
        QList<Place> top = tables.mid(0, 6);
        top.prepend(hall);
        for (int i = 0; i < top.size(); ++i)
            top[i].index = i;
        test::awaitTask(seedPlaces(top));

        Category drinks;
        drinks.id = "drinks";
        drinks.name = "Drinks";
        drinks.index = 1;
        Category meals;
        meals.id = "meals";
        meals.name = "Meals";
        meals.index = 0;
        // The category that set() returns replaces the local one before the product list below
        // copies it, so the products carry the category as the database gave it back.
        meals = test::awaitTask(CategoryDatabase().set(meals));
        drinks = test::awaitTask(CategoryDatabase().set(drinks));
        const QList<std::tuple<QString, double, double, Category>> items{
            {"Plov", 35000, 24, meals},      {"Lagman", 28000, 0, meals},   {"Shurpa", 26000, 12, meals},
            {"Manti", 30000, 40, meals},     {"Samsa", 9000, 60, meals},    {"Cola", 8000, 48, drinks},
            {"Green tea", 5000, 100, drinks}, {"Ayran", 7000, 15, drinks}};
        int index = 0;
        for (const auto& [name, price, stock, category] : items) {
            Product p;
            p.id = QStringLiteral("p%1").arg(index);
            // The id is built before the increment, so number and position agree: Plov is p0 at
            // index 0 and Ayran is p7 at index 7.
            p.index = index++;
            p.name = name;
            p.price = price;
            p.amount = stock;
            p.measure = "dona";
            p.category = category;
            p.description = name == "Plov" ? std::optional<QString>("Rice, carrots, lamb") : std::nullopt;
            if (name == "Cola")
                p.presetAmounts = QList<double>{0.5, 1.5};
            p.cratedDate = "2026-12-01T08:00:00.000";
            p.updatedDate = p.cratedDate;
            test::awaitTask(ProductDatabase().set(p));
        }
        // Two busy tables.
        for (const char* id : {"t2", "t5"}) {
            Place table;
            table.id = id;
            table.name = QString(id).mid(1);
            Order o = openPlaceOrder(QStringLiteral("o-") + id, table);
            o.employee = cashier;
            storePlaceOrder(o);
        }
        ProviderContainer& c = globalContainer();
        // The global container is shared by the whole process, so values read before the seeding
        // are dropped here, once every record is stored.
        c.invalidate(minimalisticMenuProvider);
        c.invalidate(placeStatusProvider);
        c.invalidate(placesProvider);
        c.invalidate(productsProvider);
        c.invalidate(categoryProvider);
        OrderTaking::invalidateAllPlaceOrders();
        navigator->resize(GetParam().size);
        // The condition is never true, so this is a plain pause of 30 ms rather than a wait for
        // something.
        waitUntil([] { return false; }, 30);
    }
    void shoot(const QString& name)
    {
        waitUntil([] { return false; }, 200);
        grabWidgetToPng(navigator, name + QLatin1Char('_') + GetParam().suffix());
    }
};

} // namespace

TEST_P(OrderShots, PlacesMenuAndMoveSheet)
{
    prepare();
    auto* cashier = new CashierPage;
    AppRouter::open(navigator, cashier);
    cashier->setTabIndex(1);
    shoot(QStringLiteral("cashier_places"));

    Place table;
    table.id = "t3";
    table.name = "3";
    table.price = 20000;
    auto hall = std::make_shared<Place>();
    hall->id = "hall";
    hall->name = "Terrace";
    table.father = hall;
    auto* menu = new MenuPage(table);
    Async::unawaited(AppRouter::go(navigator, menu), "shots");
    waitUntil([&] { return menu->minimalistic(); }, 2000);
    shoot(QStringLiteral("menu_minimalistic"));
    // The menu opens in the minimalistic mode, so that picture comes first and the switch to cards
    // follows. The results of the waits around it are not checked: on a timeout the picture is
    // taken all the same.
    test::awaitTask(setMenuMode(globalContainer(), false));
    waitUntil([&] { return !menu->minimalistic(); }, 2000);
    shoot(QStringLiteral("menu_cards"));

    menu->openPlaceChange();
    // The sheet needs sideSheetSlideMs to slide in; the 200 ms on top let it come to rest before
    // the picture.
    waitUntil([] { return false; }, sideSheetSlideMs + 200);
    shoot(QStringLiteral("move_sheet"));
}

INSTANTIATE_TEST_SUITE_P(Orders, OrderShots, everyScreenShot(), screenShotName);
