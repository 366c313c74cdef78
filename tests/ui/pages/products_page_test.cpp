// The products page and the product editor on real stores: the price
// fields, what a save stores, the grid's filter and chips, the reorder
// merge, and the classifier's barcode lookup against a fake classifier.

#include "ui/pages/catalogue_fixture.h"

#include "core/config/app_text.h"

#include "ui/pages/main_page.h"
#include "ui/pages/page_routes.h"
#include "ui/pages/category_pages/category_page.h"
#include "ui/pages/places_pages/places_page.h"
#include "ui/pages/product_pages/product_measure_page.h"
#include "ui/pages/product_pages/products_page.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/screens/products_screens/add_product_page.h"
#include "ui/pages/test_records.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/tile_grid_view.h"
#include "ui/support/window_click.h"
#include "ui/support/widget_grab.h"

#include "core/utils/worker_pool.h"

#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QThreadPool>

using Answer = FakePeerServer::Answer;
using test::awaitTask;

namespace {

// Sets the id and the name alone. A test that needs a nested category fills in parentId itself, as
// the sharbat category of the filter test does.
Category category(const QString& id, const QString& name)
{
    Category c;
    c.id = id;
    c.name = name;
    return c;
}

// Takes the product by value and returns the changed copy, so a record can be put in a category
// inside the list handed to storeProducts.
Product inCategory(Product p, const Category& c)
{
    p.category = c;
    return p;
}

// The helpers go through the page's own paths, its model, its add button and its tapProduct, so a
// test sees the rows and the editor that the page itself would give.
class ProductsPageTest : public CatalogueTest {
protected:
    // Returns once the provider holds a value, which can also be one left by an earlier read. A
    // test that depends on newly stored rows has to wait for those rows itself.
    ProductsPage* openProducts()
    {
        auto* page = show(new ProductsPage);
        waitUntil([&] { return globalContainer().read(productsProvider).hasValue(); });
        settleFor(30);
        return page;
    }
    // With a product it opens the stored one, without it an empty form for a new one. The product
    // must be among the rows now shown: for one that the search or category hides, the search
    // below ends one past the last row.
    AddProductPage* openEditor(ProductsPage* page, const std::optional<Product>& product = std::nullopt)
    {
        if (product) {
            const QList<Product> shown = page->shownProducts();
            // Only the id is compared, so the test's record may differ from the stored one in its
            // other fields.
            const auto it = std::find_if(shown.begin(), shown.end(), [&](const Product& p) { return p.id == product->id; });
            // The position counts within the filtered rows, not within the whole store.
            page->tapProduct(int(it - shown.begin()));
        } else {
            tap(find(QStringLiteral("addButton")));
        }
        settleFor(30);
        return page->editor();
    }
    // Reads the names through the model's display data, in row order, so the result reflects the
    // search, the category and the sorting together.
    QStringList shownNames(ProductsPage* page) const
    {
        QStringList names;
        for (int i = 0; i < page->model()->rowCount(); ++i)
            names << page->model()->index(i).data().toString();
        return names;
    }
};

} // namespace

TEST(ProductFormRules, OneDecimalRoundsHalfAwayFromZeroOnTheExactDouble)
{
    // 2.25 and 0.25 are exact in binary, so they are true halves and go away from zero; rounding
    // half to even would give 2.2 and 0.2. 1.15 lies just under its half and must give 1.1, while
    // multiplying it by ten first yields 11.5 and so 1.2. -0.04 must lose its minus sign along
    // with its digits.
    const std::pair<double, const char*> cases[] = {
        {2.25, "2.3"}, {1150, "1150.0"}, {20, "20.0"}, {0.25, "0.3"}, {1.15, "1.1"}, // 1.15 is 1.149999...
        {-2.25, "-2.3"}, {9.96, "10.0"}, {0, "0.0"}, {-0.04, "0.0"}, {999.95, "1000.0"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(AddProductPage::oneDecimal(value), QString::fromLatin1(text)) << value;
    // A preset drops the decimal of a whole number, so 2 stays "2" where oneDecimal would write
    // "2.0". Other values are rounded in the same way.
    EXPECT_EQ(AddProductPage::presetText(2), QStringLiteral("2"));
    EXPECT_EQ(AddProductPage::presetText(0.25), QStringLiteral("0.3"));
    // "nan" and "inf" are words many number parsers accept, and 1e999 is well formed but overflows
    // a double. None of them may reach a price or a stock, so each has to read as no value.
    for (const char* bad : {"12,5", "nan", "inf", "1e999", "", "  ", "1.2.3", "-"})
        EXPECT_FALSE(AddProductPage::readNumber(QString::fromLatin1(bad)).has_value()) << bad;
    // Spaces around the number are ignored, but a text of spaces alone is no number.
    EXPECT_EQ(AddProductPage::readNumber(QStringLiteral(" 12.5 ")), 12.5);
}

TEST_F(ProductsPageTest, CostPercentAndPriceFollowEachOtherAsTyped)
{
    AddProductPage* editor = openEditor(openProducts());
    ASSERT_NE(editor, nullptr);
    // The price follows from cost and percent: 1000 plus 15 percent is 1150.
    type("productCostField", "1000");
    type("productPercentField", "15");
    EXPECT_EQ(fieldText("productPriceField"), QStringLiteral("1150.0"));
    // The other direction: 1200 is 200 above the cost of 1000, which makes 20 percent.
    type("productPriceField", "1200");
    EXPECT_EQ(fieldText("productPercentField"), QStringLiteral("20.0"));
    // A changed price never changes the cost; with a cost of 0 (or none)
    // the percent stays as it was.
    EXPECT_EQ(fieldText("productCostField"), QStringLiteral("1000"));
    // A percent of a zero cost would be a division by zero. The 20.0 expected below is still the
    // one worked out from the price of 1200.
    type("productCostField", "0");
    type("productPriceField", "500");
    EXPECT_EQ(fieldText("productPercentField"), QStringLiteral("20.0"));
    // An empty cost is a case apart from "0": it reads as no number at all, yet the percent must
    // be kept just the same.
    type("productCostField", "");
    type("productPriceField", "700");
    EXPECT_EQ(fieldText("productPercentField"), QStringLiteral("20.0"));
}

TEST_F(ProductsPageTest, AStoredProductOpensWithItsCostAndKeepsUntouchedDecimals)
{
    // The test gives only price and percent; the cost shown is worked back from them, 1150 / 1.15
    // = 1000.
    Product cola = testProduct("p1", "Cola", 1150);
    cola.percent = 15;
    // Has more decimals than the field can show, so a save that read the field's text back would
    // store 12.3.
    cola.amount = 12.345;
    storeProducts({cola});
    ProductsPage* page = openProducts();
    AddProductPage* editor = openEditor(page, cola);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(fieldText("productCostField"), QStringLiteral("1000.0"));
    EXPECT_EQ(fieldText("productPriceField"), QStringLiteral("1150.0"));
    EXPECT_EQ(fieldText("productAmountField"), QStringLiteral("12.3"));
    // A stored product is saved, not added.
    EXPECT_EQ(find<AppPrimaryButton>(QStringLiteral("productSaveButton"))->titleLabel()->text(), appText(QStringLiteral("save")));
    // Changes one field only, so that whatever else differs after the save was changed by the save
    // itself.
    type("productNameField", "Cola 1 L");
    tap(find(QStringLiteral("productSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return !page->editor(); }));
    const QList<Product> stored = storedProducts();
    // Still one record: the save wrote over the stored product under its id and added no second
    // one.
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].name, QStringLiteral("Cola 1 L"));
    EXPECT_EQ(stored[0].amount, 12.345); // not 12.3: the field was not touched
    EXPECT_EQ(stored[0].price, 1150.0);
}

TEST_F(ProductsPageTest, ANewProductNeedsANameAndAReadablePrice)
{
    ProductsPage* page = openProducts();
    openEditor(page);
    EXPECT_EQ(find<AppPrimaryButton>(QStringLiteral("productSaveButton"))->titleLabel()->text(), appText(QStringLiteral("add")));
    // Saved with the whole form empty: the missing name is reported.
    tap(find(QStringLiteral("productSaveButton")));
    settleFor(20);
    EXPECT_TRUE(toasts().contains(QStringLiteral("productNameInputError")));
    type("productNameField", "Somsa");
    // The name is filled in by now, so what stops the save is the price: a decimal comma and the
    // two number words count as unreadable.
    for (const char* price : {"12,5", "nan", "inf"}) {
        type("productPriceField", price);
        tap(find(QStringLiteral("productSaveButton")));
        settleFor(20);
        EXPECT_TRUE(toasts().contains(QStringLiteral("currentPriceInputError"))) << price;
    }
    // None of the refused saves above may have left a record behind.
    EXPECT_TRUE(storedProducts().isEmpty());

    // A comma in the amount reads as nothing: the amount is 1.
    type("productPriceField", "9000");
    // An unreadable amount does not stop a new product the way an unreadable price does; it falls
    // back to 1.
    type("productAmountField", "12,5");
    tap(find(QStringLiteral("productSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return !page->editor(); }));
    const QList<Product> stored = storedProducts();
    ASSERT_EQ(stored.size(), 1);
    const Product& p = stored[0];
    EXPECT_EQ(p.name, QStringLiteral("Somsa"));
    EXPECT_EQ(p.price, 9000.0);
    EXPECT_EQ(p.amount, 1.0);
    EXPECT_EQ(p.percent, 0.0);
    // A new product is stored with this index until a reorder replaces it with the product's
    // position counted from 0.
    EXPECT_EQ(p.index, 9999);
    // Nobody types an id, so the save has to supply one.
    EXPECT_FALSE(p.id.isEmpty());
    EXPECT_FALSE(p.category || p.measure || p.mxik || p.package);
    EXPECT_TRUE(p.images.value_or(QStringList()).isEmpty());
}

TEST_F(ProductsPageTest, PresetAmountsAreDistinctAboveZeroAndShownWithOneDecimal)
{
    ProductsPage* page = openProducts();
    AddProductPage* editor = openEditor(page);
    // Two of the six entries survive: the second 2 is a duplicate, 0 and -1 are not above zero,
    // and "abc" is no number.
    for (const char* entry : {"2", "2", "0.25", "0", "-1", "abc"}) {
        type("presetField", entry);
        tap(find(QStringLiteral("presetAddButton")));
        settleFor(10);
    }
    // The editor keeps 0.25 as typed; only the chip's text is rounded to 0.3, so the rounding does
    // not get into the stored product.
    EXPECT_EQ(editor->presets(), (QList<double>{2, 0.25}));
    QStringList chips;
    // Labels that were explicitly hidden are left out, so only the chips on display are compared.
    for (QLabel* l : editor->findChildren<QLabel*>(QStringLiteral("presetChipText")))
        if (!l->isHidden())
            chips << l->text();
    EXPECT_EQ(chips, (QStringList{"2", "0.3"}));
    type("productNameField", "Non");
    type("productPriceField", "4000");
    tap(find(QStringLiteral("productSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return !page->editor(); }));
    // value(0) gives an empty product when nothing was stored, so a failed save shows up as a
    // failed comparison and not as a read past the end.
    EXPECT_EQ(storedProducts().value(0).presetAmounts, (QList<double>{2, 0.25}));
}

TEST_F(ProductsPageTest, ASwitchLowInTheFormKeepsTheFormWhereItWasScrolled)
{
    useTranslationsForScreenshots();
    // Two themes by three window sizes make six runs, each with a fresh page and its own name for
    // the messages and the picture.
    for (const bool dark : {false, true})
        for (const QSize size : {QSize(1440, 1024), QSize(1280, 800), QSize(390, 844)}) {
            const QString shot = QStringLiteral("%1x%2_%3").arg(size.width()).arg(size.height()).arg(dark ? "dark" : "light");
            // The theme is saved and the window resized before the page is made, so the form is
            // laid out in its final look and its scroll position is not moved by a later resize.
            AppModel model = settings();
            model.isDark = dark;
            saveSettings(model);
            navigator->resize(size);
            ProductsPage* page = openProducts();
            openEditor(page);
            // The marking switch lies below the first screen of the form: the
            // tap scrolls down to it first, as a person does.
            auto* before = find<SwitchTile>(QStringLiteral("requiresMarkingSwitch"));
            ASSERT_NE(before, nullptr) << shot.toStdString();
            ASSERT_FALSE(before->isOn());
            tap(before->switchButton());
            settleFor(40);
            // The scroll area and the switch are looked up again after the tap, so the checks do
            // not rest on the pointer taken before it.
            auto* area = find<QScrollArea>(QStringLiteral("productFormScroll"));
            auto* marking = find<SwitchTile>(QStringLiteral("requiresMarkingSwitch"));
            ASSERT_NE(area, nullptr);
            ASSERT_NE(marking, nullptr);
            EXPECT_TRUE(marking->isOn()) << shot.toStdString();
            // A position of 0 would mean that the form jumped back to its top when the switch
            // changed.
            EXPECT_GT(area->verticalScrollBar()->value(), 0) << shot.toStdString();
            // The switch just turned on is still in view, under the finger.
            const QRect shown(marking->mapTo(area->viewport(), QPoint(0, 0)), marking->size());
            // The switch's rectangle is in the viewport's coordinates, so this asks that the whole
            // tile is visible and not just an edge of it.
            EXPECT_TRUE(area->viewport()->rect().contains(shown))
                << shot.toStdString() << ": " << shown.y() << " of " << area->viewport()->height() << ", scrolled "
                << area->verticalScrollBar()->value();
            grabWidgetToPng(navigator, QStringLiteral("product_form_marking_on_") + shot);
        }
}

TEST_F(ProductsPageTest, TheGridFiltersBySearchAndOwnCategoryAndFollowsTheStore)
{
    // The second category is a child of the first. This tells a filter on a category's own
    // products from one that takes in its subcategories too.
    const Category drinks = category("c1", "Ichimliklar");
    Category juices = category("c2", "Sharbatlar");
    juices.parentId = "c1";
    storeProducts({inCategory(testProduct("p1", "Coca-Cola", 9000), drinks),
                   inCategory(testProduct("p2", "Fanta", 9000), drinks), testProduct("p3", "Cola shirin", 5000),
                   inCategory(testProduct("p4", "Olma sharbati", 12000), juices)});
    ProductsPage* page = openProducts();
    EXPECT_EQ(shownNames(page).size(), 4);
    // Counts 2, the two products directly in c1; the one in the child category c2 is not added. A
    // search result left on the page would turn the list empty and the count to 0.
    EXPECT_EQ(ProductsPage::getProductCount(page->searchResult().isEmpty() ? storedProducts() : QList<Product>{}, "c1"), 2);

    // Blanks alone count as no search, so all four rows stay.
    type("searchField", "  ");
    EXPECT_EQ(shownNames(page).size(), 4);
    // Letter case is ignored and the text may stand anywhere in the name, so both "Coca-Cola" and
    // "Cola shirin" match.
    type("searchField", "COLA");
    EXPECT_EQ(shownNames(page), (QStringList{"Coca-Cola", "Cola shirin"}));
    // Search and category apply together: "Cola shirin" matches the text but has no category, so
    // it drops out.
    page->selectCategory("c1");
    EXPECT_EQ(shownNames(page), (QStringList{"Coca-Cola"}));
    type("searchField", "Pepsi");
    EXPECT_TRUE(page->showsEmptyView());
    EXPECT_EQ(page->model()->rowCount(), 0);

    // A product renamed elsewhere shows under its new name while the search
    // text stays: the result is read again with the products.
    type("searchField", "cola");
    Product renamed = inCategory(testProduct("p1", "Coca-Cola Zero", 9000), drinks);
    // This write goes to the database directly, past the page; invalidating the provider next is
    // what has the products read again.
    awaitTask(ProductDatabase().update(renamed, "p1"));
    globalContainer().invalidate(productsProvider);
    // The search "cola" and the category c1 are both still set, so the renamed product has to pass
    // the two filters to appear.
    ASSERT_TRUE(waitUntil([&] { return shownNames(page) == QStringList{"Coca-Cola Zero"}; }));
}

// The first open of the page in a process decodes the stored products on a
// worker: the page shows every product once the worker is done, and the
// window's thread decodes none of them. A key typed into the search and a
// BackSpace show the right rows, pointing into the one product list the
// store handed out (no product is copied for a key).
TEST_F(ProductsPageTest, TheFirstOpenDecodesOffTheWindowsThreadAndTheFilterShowsTheStoresOwnList)
{
    QList<Product> products;
    // The ids are padded to three digits, so that p002 comes before p010 and text order equals
    // number order.
    for (int i = 0; i < 120; ++i)
        products << testProduct(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Taom %1").arg(i), 1000);
    storeProducts(products);
    // The counters run on for the whole process, so the test compares differences and not absolute
    // figures.
    const qint64 decodedBefore = ProductDatabase::productsDecoded();
    const qint64 onLoopBefore = ProductDatabase::productsDecodedOnLoop();

    // Every worker busy: the page is shown and its loop turns, without
    // products until a worker is free.
    QThreadPool& pool = Async::workerPool();
    const int workers = pool.maxThreadCount();
    // The first semaphore tells the test that a blocking task is running, the second holds that
    // task until the test lets it go.
    QSemaphore started;
    QSemaphore release;
    for (int i = 0; i < workers; ++i)
        pool.start([&] {
            started.release();
            release.acquire();
        });
    // The page may open only when every worker is held; one free worker could decode the products
    // at once and the check before the release would mean nothing.
    ASSERT_TRUE(started.tryAcquire(workers, 10000));
    // Frees the workers if the test ends before the release below; otherwise the pool's threads
    // would stay blocked for the tests that follow.
    auto freeWorkers = qScopeGuard([&] { release.release(workers); });
    // Shown directly and not through openProducts, which waits for the products and so for a
    // worker.
    auto* page = show(new ProductsPage);
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    // (The cell may still show what an earlier read left in it.)
    EXPECT_NE(page->model()->rowCount(), 120);
    // With the workers held, any decoding by now would have been done on the window's thread.
    EXPECT_EQ(ProductDatabase::productsDecoded(), decodedBefore);
    // The guard is disarmed before the release by hand, so the permits are not handed out twice.
    freeWorkers.dismiss();
    release.release(workers);
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 120; }));
    // Exactly one decode for each of the 120 products, so opening the page reads the list once.
    EXPECT_EQ(ProductDatabase::productsDecoded() - decodedBefore, 120);
    EXPECT_EQ(ProductDatabase::productsDecodedOnLoop() - onLoopBefore, 0) << "decoded on the window's thread";

    // A QList shares its data when copied, so this copy keeps the address of the provider's own
    // list for the comparison at the end.
    const QList<Product> stored = globalContainer().read(productsProvider).valueOr({});
    type("searchField", "1");
    // "Taom 1", "Taom 10".."Taom 19", "Taom 21", ..., "Taom 91", "Taom 100".."Taom 119".
    int ones = 0;
    // Counts the expected rows from the names themselves: 1, 10 to 19, the eight from 21 to 91,
    // and 100 to 119 make 39.
    for (const Product& p : products)
        ones += p.name.contains(QLatin1Char('1')) ? 1 : 0;
    ASSERT_EQ(page->model()->rowCount(), ones);
    type("searchField", "11");
    EXPECT_EQ(shownNames(page), (QStringList{"Taom 11", "Taom 110", "Taom 111", "Taom 112", "Taom 113", "Taom 114",
                                             "Taom 115", "Taom 116", "Taom 117", "Taom 118", "Taom 119"}));
    // The key goes to the focused search field and turns "11" into "1"; the second one empties it.
    test::press(Qt::Key_Backspace);
    settleFor(20);
    EXPECT_EQ(page->model()->rowCount(), ones);
    test::press(Qt::Key_Backspace);
    settleFor(20);
    EXPECT_EQ(page->model()->rowCount(), 120);
    EXPECT_EQ(shownNames(page).value(119), QStringLiteral("Taom 119"));
    // The same address means the same shared data. constData is needed here, since data() could
    // detach the list and change the address that is being compared.
    EXPECT_EQ(page->model()->tiles().products.constData(), stored.constData()) << "the rows copied the products";
}

// The menu mode button reshapes the tiles in place: the search typed and
// the grid's rows stay, and the mode read at start-up (minimalistic when
// nothing is stored) shows in the tiles' shape.
TEST_F(ProductsPageTest, TheMenuModeReshapesTheTilesAndKeepsTheSearch)
{
    storeProducts({testProduct("p1", "Coca-Cola", 9000), testProduct("p2", "Fanta", 9000)});
    ProductsPage* page = openProducts();
    // The mode is read after the page opens, so the shape is checked only once it has arrived.
    ASSERT_TRUE(waitUntil([&] { return page->menuMode(); }));
    TileGridView* grid = page->grid();
    EXPECT_DOUBLE_EQ(grid->gridLayout().aspectRatio, 2.0);
    type("searchField", "fanta");
    ASSERT_EQ(shownNames(page), QStringList{"Fanta"});

    tap(find(QStringLiteral("menuModeButton")));
    ASSERT_TRUE(waitUntil([&] { return !page->menuMode(); }));
    // The same grid object as before the tap, so its tiles were reshaped and no new grid was
    // built.
    EXPECT_EQ(page->grid(), grid);
    EXPECT_DOUBLE_EQ(grid->gridLayout().aspectRatio, 1.2);
    EXPECT_EQ(shownNames(page), QStringList{"Fanta"});
    EXPECT_EQ(fieldText(QStringLiteral("searchField")), QStringLiteral("fanta"));
}

TEST_F(ProductsPageTest, AReorderOfOneCategoryKeepsTheOthersInPlaceAndRenumbersAll)
{
    const Category a = category("ca", "A");
    const Category b = category("cb", "B");
    QList<Product> products = {inCategory(testProduct("p0", "A1", 1), a), inCategory(testProduct("p1", "B1", 1), b),
                               inCategory(testProduct("p2", "A2", 1), a), testProduct("p3", "X", 1),
                               inCategory(testProduct("p4", "A3", 1), a)};
    // Steps of ten leave gaps, 0, 10, 20, 30, 40, so a product that kept its old index shows up
    // against the expected 0 to 4.
    for (int i = 0; i < products.size(); ++i)
        products[i].index = i * 10;
    struct Case {
        QString category;
        QList<int> returned; // positions in `products`
        QStringList merged;
    };
    // In the first case category "ca" holds places 0, 2 and 4; the returned A3, A1, A2 fill those
    // in turn, while B1 and X stay at 1 and 3. An empty category stands for the whole list. A
    // category without products changes no order, yet the indexes are still renumbered.
    const Case cases[] = {
        {"ca", {4, 0, 2}, {"A3", "B1", "A1", "X", "A2"}},
        {"", {3, 2, 1, 0, 4}, {"X", "A2", "B1", "A1", "A3"}},
        {"none", {}, {"A1", "B1", "A2", "X", "A3"}},
    };
    for (const Case& c : cases) {
        QList<Product> returned;
        for (int i : c.returned)
            returned << products[i];
        const QList<Product> merged = ProductsPage::reorderedProducts(products, returned, c.category);
        QStringList names;
        for (int i = 0; i < merged.size(); ++i) {
            names << merged[i].name;
            EXPECT_EQ(merged[i].index, i);
        }
        EXPECT_EQ(names, c.merged) << c.category.toStdString();
    }

    // Through the page: the store holds the new order.
    storeProducts(products);
    ProductsPage* page = openProducts();
    // saveOrder is given only the three products of one category and no category name, so the
    // selection made here decides which places they fill.
    page->selectCategory("ca");
    awaitTask(page->saveOrder({products[4], products[0], products[2]}));
    ASSERT_TRUE(waitUntil([&] { return shownNames(page) == QStringList{"A3", "A1", "A2"}; }));
    QStringList stored;
    QList<Product> all = storedProducts();
    // Sorted by index first, so that the comparison does not depend on the order in which the
    // store returns its records.
    std::sort(all.begin(), all.end(), [](const Product& x, const Product& y) { return x.index < y.index; });
    for (const Product& p : all)
        stored << p.name + QLatin1Char('@') + QString::number(p.index);
    EXPECT_EQ(stored, (QStringList{"A3@0", "B1@1", "A1@2", "X@3", "A2@4"}));
}

TEST_F(ProductsPageTest, TheBarcodeLookupSetsTheCodeAndClearsThePackage)
{
    Product cola = testProduct("p1", "Cola", 9000);
    // The product starts with a package and a code, so that a kept value and a cleared one can be
    // told apart below.
    cola.package = QStringLiteral("1503");
    cola.mxik = QStringLiteral("old");
    storeProducts({cola});
    ProductsPage* page = openProducts();
    AddProductPage* editor = openEditor(page, cola);
    const QString path = QStringLiteral("/api/cls-api/mxik/search/by-params");

    type("productBarcodeField", "  ");
    tap(find(QStringLiteral("tasnifButton")));
    settleFor(20);
    EXPECT_TRUE(toasts().contains(QStringLiteral("enterBarcode")));
    // A blank barcode is refused before anything is sent to the classifier.
    EXPECT_TRUE(classifier.requests().isEmpty());

    // The request itself succeeds and the refusal stands in the body, so the page has to read the
    // success flag and not just the transport's result.
    classifier.setRouteAnswer("GET", path, Answer::json(Json{{"success", false}}));
    type("productBarcodeField", " 04780000000013 ");
    tap(find(QStringLiteral("tasnifButton")));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("barcodeError")); }));
    // The blanks are trimmed but the leading zero is kept, so the barcode travels as text and not
    // as a number.
    EXPECT_EQ(classifier.requests().last().query.queryItemValue("gtin"), QStringLiteral("04780000000013"));
    // A failed lookup leaves the product's earlier code in place.
    EXPECT_EQ(editor->mxik(), QStringLiteral("old"));

    classifier.setRouteAnswer(
        "GET", path,
        Answer::json(Json{{"success", true},
                          {"data", Json{{"content", Json::array({Json{{"mxikCode", "02202001001000000"},
                                                                       {"mxikName", "Gazli ichimlik"}}})}}}}));
    // The barcode is still in its field, so the second lookup differs from the first only in the
    // answer.
    tap(find(QStringLiteral("tasnifButton")));
    ASSERT_TRUE(waitUntil([&] { return editor->mxik() == QStringLiteral("02202001001000000"); }));
    // The old package was chosen under the old code, so taking over a new code clears it.
    EXPECT_FALSE(editor->package().has_value());
    EXPECT_TRUE(toasts().contains(QStringLiteral("MXIK: 02202001001000000\nGazli ichimlik")));
    // The package box asks for a classification code first.
    editor->setMxik(QString());
    settleFor(20);
    tap(find(QStringLiteral("packageBox")));
    settleFor(20);
    EXPECT_TRUE(toasts().contains(QStringLiteral("firstSelectMXIKCode")));
}

TEST_F(ProductsPageTest, TheSidebarReachesEveryCataloguePage)
{
    saveSettings(AppModel());
    // Settings and employee are set before the main page is made, so it is built for an
    // administrator from the start.
    globalContainer().setState(currentEmployeeProvider, Employees::administrator());
    auto* main = show(new MainPage);
    // Each pair holds a sidebar entry's name and the object name of the page it opens; both must
    // match exactly, letter case included.
    const QList<std::pair<QString, QString>> pages = {
        {"meals", "ProductsPage"}, {"Categories", "CategoryPage"}, {"places", "PlacesPage"}};
    for (const auto& [entry, name] : pages) {
        tap(find(QStringLiteral("sidebar_") + entry));
        // The name is captured by an initialiser because C++17 does not let a lambda capture a
        // structured binding directly.
        ASSERT_TRUE(waitUntil([&, &name = name] { return main->currentPage() && main->currentPage()->objectName() == name; }))
            << name.toStdString();
    }
    // The measures have their own entry.
    test::clickOnWindow(find(QStringLiteral("sidebar_productParams")));
    // The page is known by its object name, so the text compared here has to be spelled just as
    // the page sets it.
    ASSERT_TRUE(waitUntil([&] {
        return main->currentPage() && main->currentPage()->objectName() == QStringLiteral("ProductMeasureReponsive");
    }));
}
