// The warehouse page: its tabs, the one search text and what each list tab
// shows of its records.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "ui/pages/warehouse_pages/warehouse_page.h"
#include "ui/pages/warehouse_pages/warehouse_reports_page.h"
#include "ui/pages/warehouse_pages/warehouse_tab_pages.h"
#include "ui/widgets/text_controller.h"

#include "ui/support/widget_grab.h"
#include "ui/support/window_click.h"
#include "ui/support/window_input.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QScrollBar>
#include <QScroller>
#include <QScreen>

using test::awaitTask;

namespace {

class WarehousePageTest : public WarehouseTest {};

TEST_F(WarehousePageTest, OneSearchTextFiltersEachListByItsOwnField)
{
    Recipe osh({}, [] {
        Product p;
        p.id = "osh";
        p.name = "To'y Oshi";
        return p;
    }(), DateTime::local(2026, 12, 1));
    Shopping noted;
    noted.note = QStringLiteral("Osh uchun");
    noted.supplierName = QStringLiteral("Oshxona bozori");
    Shopping bare;
    bare.supplierName = QStringLiteral("Osh");
    const QList<Ingredient> ingredients = {ingredient("a", "Go'sht", 1), ingredient("b", "Osh guruchi", 1)};

    EXPECT_EQ(WarehouseSearch::ingredients(ingredients, "  OSH ").size(), 1);
    EXPECT_EQ(WarehouseSearch::ingredients(ingredients, "   ").size(), 2);
    EXPECT_EQ(WarehouseSearch::recipes({osh}, "oshi").size(), 1);
    EXPECT_EQ(WarehouseSearch::recipes({osh}, "guruch").size(), 0);
    // Purchases are found by their note only.
    EXPECT_EQ(WarehouseSearch::purchases({noted, bare}, "osh"), (QList<Shopping>{noted}));
    EXPECT_EQ(WarehouseSearch::purchases({noted, bare}, "bozor").size(), 0);

    // The page keeps the text across tabs and visits; a search that finds
    // nothing shows the empty view; the inventory tab ignores it.
    storeIngredients(ingredients);
    auto* page = show(new WarehousePage);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<WarehouseIngredientsPage*>(page->tabPage()); }));
    type("warehouseSearch", "  GURUCH");
    auto* list = qobject_cast<WarehouseIngredientsPage*>(page->tabPage());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->records().size(), 1);
    type("warehouseSearch", "xyz");
    EXPECT_TRUE(list->table()->showsEmptyView());
    tap(page->tabButton(WarehousePage::inventory));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<WarehouseInventoryPage*>(page->tabPage()); }));
    auto* again = show(new WarehousePage);
    EXPECT_EQ(again->search()->text(), QStringLiteral("xyz"));
    EXPECT_EQ(again->selectedTab(), 0);
}

TEST_F(WarehousePageTest, TheListTabsShowStockPricesAndMarks)
{
    Ingredient empty = ingredient("a", "Tuz", 0);
    empty.minStock = 0;
    Ingredient half = ingredient("b", "Un", 0.5, 9000.4);
    half.minStock = 0;
    half.category = QStringLiteral("Quruq");
    Ingredient negative = ingredient("c", "Yog'", -2, std::nullopt, "litr");
    auto* ingredients = new WarehouseIngredientsPage(AppColors(false), {empty, half, negative});
    EXPECT_EQ(rowsOf(ingredients->model()),
              (QStringList{" | Tuz | 0 kg | - | - | " + appText("lowStock") + " | ",
                           " | Un | 0.5 kg | 9 000 UZS | Quruq | " + appText("ok") + " | ",
                           " | Yog' | -2 litr | - | - | " + appText("ok") + " | "}));
    EXPECT_EQ(ingredients->model()->cell(0, 2).color, AppColors::warning());
    EXPECT_FALSE(ingredients->model()->cell(2, 2).color.isValid());
    delete ingredients;

    Ingredient semi = ingredient("s", "Qiyma", 4, 20000);
    semi.recipeId = QStringLiteral("missing");
    semi.minStock = 4;
    auto* semiPage = new WarehouseSemiFinishedPage(AppColors(false), {semi});
    ASSERT_TRUE(waitUntil([&] { return true; }, 50));
    EXPECT_EQ(rowsOf(semiPage->model()).value(0),
              " | Qiyma | 4 kg | 20 000 UZS | 0 UZS | 80 000 UZS | " + appText("lowStock") + " | ");
    delete semiPage;

    Product p;
    p.id = QStringLiteral("p");
    p.name = QStringLiteral("Choy");
    RecipeItem line;
    line.ingredient = ingredient("t", "Choy barg", 1);
    line.amount = 0.01;
    Recipe tea({line}, p, DateTime::local(2025, 3, 7, 14, 5), DateTime::local(2025, 3, 1));
    auto* recipes = new WarehouseRecipesPage(AppColors(false), {tea});
    EXPECT_EQ(rowsOf(recipes->model()).value(0), " | Choy | 1 | 0 UZS | 2025.03.01 | 2025.03.07  14:05 | ");
    delete recipes;

    InventoryCount draft(std::nullopt, {}, QString());
    auto* counts = new WarehouseInventoryPage(AppColors(false), {draft});
    EXPECT_EQ(counts->model()->text(0, 1), appText("draft"));
    EXPECT_EQ(counts->model()->text(0, 3), QStringLiteral("-"));
    EXPECT_EQ(counts->model()->cell(0, 5).icons.size(), 2);
    delete counts;

    Supplier plain(QStringLiteral("Ali"));
    auto* suppliers = new WarehouseSuppliersPage(AppColors(false), {plain});
    EXPECT_TRUE(rowsOf(suppliers->model()).value(0).startsWith("Ali | - | - | - | "));
    delete suppliers;
}

// A product's recipe keeps each line's cost as its price; a semi-finished
// product's recipe keeps the unit price: 2 kg of flour at 8 000 cost 16 000.
TEST_F(WarehousePageTest, RecipeCostIsAmountTimesUnitPriceForASemiFinishedRecipe)
{
    RecipeItem flour;
    flour.ingredient = ingredient("flour", "Un", 10, 8000);
    flour.amount = 2;
    flour.price = 8000;
    Product dough;
    dough.id = QStringLiteral("doughRecipe");
    dough.name = QStringLiteral("Xamir");
    Ingredient semi = ingredient("dough", "Xamir", 4, 4000);
    semi.recipeId = dough.id;
    storeIngredients({flour.ingredient, semi});

    RecipeItem bread = flour;
    bread.price = 16000; // the cost of the line, as the recipe editor keeps it
    Product loaf;
    loaf.id = QStringLiteral("loaf");
    loaf.name = QStringLiteral("Non");
    auto* page = show(new WarehouseRecipesPage(AppColors(false), {Recipe({flour}, dough, DateTime::local(2026, 12, 1)),
                                                                  Recipe({bread}, loaf, DateTime::local(2026, 12, 1))}));
    EXPECT_TRUE(waitUntil([&] { return page->model()->text(0, 3) == DoubleFormatter::priceUZS(16000); }))
        << page->model()->text(0, 3).toStdString();
    EXPECT_EQ(page->model()->text(1, 3), DoubleFormatter::priceUZS(16000));
}

// What an earlier screen drew over the tab strip, the kitchen page and the
// reports grid goes when it goes: each of them fills its own ground.
TEST_F(WarehousePageTest, TheTabStripKitchenAndReportsKeepNoStalePixels)
{
    // Wide enough for the strip to end in free space after its last tab.
    navigator->resize(2400, 1024);
    auto* page = show(new WarehousePage);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<WarehouseIngredientsPage*>(page->tabPage()); }));
    const QColor stale(255, 0, 255);
    // Paints `area` (window coordinates) in the stale colour as a screen
    // over it would, takes that screen away, and answers whether the
    // window still shows the colour there.
    auto keepsStale = [&](const QRect& area) {
        auto* cover = new QWidget(navigator);
        cover->setAutoFillBackground(true);
        QPalette p = cover->palette();
        p.setColor(QPalette::Window, stale);
        cover->setPalette(p);
        cover->setGeometry(area);
        cover->show();
        cover->raise();
        settleFor(40);
        delete cover;
        settleFor(60);
        const QImage shot = navigator->screen()->grabWindow(navigator->winId()).toImage();
        const QColor seen = shot.pixelColor(area.center() * shot.devicePixelRatio());
        return seen == stale;
    };
    auto areaOf = [&](QWidget* w) { return QRect(w->mapTo(navigator, QPoint(0, 0)), w->size()); };

    QWidget* strip = find(QStringLiteral("warehouseTabs"));
    ASSERT_NE(strip, nullptr);
    // The strip's free end, right of the last tab.
    QRect tail = areaOf(strip);
    tail.setLeft(page->tabButton(WarehousePage::tabCount - 1)->mapTo(navigator, QPoint(0, 0)).x()
                 + page->tabButton(WarehousePage::tabCount - 1)->width() + 20);
    ASSERT_GT(tail.width(), 10);
    EXPECT_FALSE(keepsStale(tail.adjusted(0, 10, -10, -10))) << "tab strip";

    for (const int tab : {int(WarehousePage::kitchen), int(WarehousePage::reports)}) {
        test::clickOnWindow(page->tabButton(tab));
        ASSERT_TRUE(waitUntil([&] { return page->selectedTab() == tab && page->tabPage(); }));
        settleFor(60);
        const QRect body = areaOf(page->tabPage());
        // Low in the page, under its content.
        const QRect low(body.left() + body.width() / 2, body.bottom() - 120, 80, 60);
        EXPECT_FALSE(keepsStale(low)) << "tab " << tab;
    }
}

TEST_F(WarehousePageTest, TheReportsTabHasFifteenTilesOpenedAlmostTheWholeWindowWide)
{
    EXPECT_EQ(WarehouseReportsPage::tiles().size(), 15);
    EXPECT_EQ(WarehouseReportsPage::sheetWidthFor(1600), 1440.0);
    auto* page = show(new WarehousePage);
    tap(page->tabButton(WarehousePage::reports));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<WarehouseReportsPage*>(page->tabPage()); }));
    int tiles = 0;
    for (int i = 0; i < 15; ++i)
        tiles += page->tabPage()->findChild<QWidget*>(QStringLiteral("reportTile%1").arg(i)) ? 1 : 0;
    EXPECT_EQ(tiles, 15);
}

} // namespace

namespace {

// Where the window is too narrow for all eight tabs, the strip is dragged
// with the mouse (as with a finger) until the last ones are in reach; where
// it is wide enough, its tabs still take their taps.
TEST_F(WarehousePageTest, TheStripDraggedWithTheMouseReachesTheLastTabs)
{
    // Wide enough for every tab, a tap still selects one.
    auto* page = show(new WarehousePage);
    test::clickOnWindow(page->tabButton(WarehousePage::reports));
    ASSERT_TRUE(waitUntil([&] { return page->selectedTab() == WarehousePage::reports; }));
    test::clickOnWindow(page->tabButton(0));
    ASSERT_TRUE(waitUntil([&] { return page->selectedTab() == 0; }));

    // Narrow enough that the last tab lies beyond the strip's right end.
    navigator->resize(700, 800);
    page = show(new WarehousePage);
    QWidget* strip = find(QStringLiteral("warehouseTabs"));
    ASSERT_NE(strip, nullptr);
    QWidget* last = page->tabButton(WarehousePage::tabCount - 1);
    ASSERT_NE(last, nullptr);
    settleFor(40);
    const auto lastInReach = [&] {
        return last->mapTo(strip, QPoint(last->width(), 0)).x() <= strip->width()
               && test::reaches(last, last->rect().center());
    };
    ASSERT_FALSE(lastInReach());

    // A person drags until the last tab is in reach. How far a fling
    // carries on depends on how fast the machine delivered the moves, so
    // each drag waits for the strip to come to rest and another follows
    // while the last tab is still out of reach; the drags alone cover the
    // strip several times over.
    auto* area = qobject_cast<QAbstractScrollArea*>(strip);
    ASSERT_NE(area, nullptr);
    QScroller* scroller = QScroller::scroller(area->viewport());
    int drags = 0;
    int moved = 0;
    int before = area->horizontalScrollBar()->value();
    while (!lastInReach() && drags < 8) {
        test::dragOnWindow(strip, QPoint(strip->width() - 20, strip->height() / 2),
                           QPoint(-(strip->width() - 60), 0));
        ++drags;
        ASSERT_TRUE(waitUntil([&] { return scroller->state() == QScroller::Inactive; }, 30'000));
        QCoreApplication::processEvents();
        const int now = area->horizontalScrollBar()->value();
        moved += now > before ? 1 : 0;
        before = now;
    }
    ASSERT_TRUE(lastInReach()) << "the strip did not move under the mouse (" << drags << " drags, " << moved
                               << " moved it)";
    EXPECT_EQ(page->selectedTab(), 0) << "a drag is no tap";
    grabWidgetToPng(navigator, QStringLiteral("warehouse_tabs_dragged"));

    test::clickOnWindow(last);
    ASSERT_TRUE(waitUntil([&] { return page->selectedTab() == WarehousePage::tabCount - 1; }));
}

} // namespace
