// The catalogue and place screens in the light and the dark colour set, on
// a desktop window and a phone. With TILL_SCREENSHOT_DIR set each is saved
// as a PNG to look at.

#include "ui/pages/catalogue_fixture.h"

#include "core/utils/async.h"
#include "ui/pages/category_pages/category_page.h"
#include "ui/pages/places_pages/places_page.h"
#include "ui/pages/product_pages/product_measure_page.h"
#include "ui/pages/product_pages/products_page.h"
#include "ui/pages/test_records.h"
#include "ui/screens/products_screens/add_product_page.h"
#include "ui/screens/products_screens/product_mxik_screen.h"
#include "ui/support/screen_shot.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/app_dialogs.h"

using Answer = FakePeerServer::Answer;
using test::awaitTask;

namespace {

// Seeds the stores with a small catalogue and two places, then walks through the pages, editors
// and pickers in one test, taking a picture at each stop. prepare has to run first: it saves the
// theme, fills the stores, drops the cached cells and sizes the window. shoot lets the current
// screen settle and builds the picture's name from the screen and the ScreenShot parameter. Almost
// nothing is asserted, as the pictures are the result. The pickers get their rows from answers set
// on classifier.
class CatalogueShots : public CatalogueTest, public ::testing::WithParamInterface<ScreenShot> {
protected:
    void prepare()
    {
        useTranslationsForScreenshots();
        AppModel model;
        model.isDark = GetParam().dark;
        saveSettings(model);
        QList<Category> categories;
        for (const char* name : {"Milliy taomlar", "Ichimliklar", "Shirinliklar"}) {
            Category c;
            c.name = QString::fromLatin1(name);
            awaitTask(CategoryDatabase().set(c));
        }
        // Read back from the store, so the products below carry the categories as they were saved.
        categories = awaitTask(CategoryDatabase().get());
        // The four arrays run in parallel with eight entries each, matching the loop's bound of 8;
        // a new product needs an entry in all of them. The stocks include 0 and 2.5, so an empty
        // and a fractional amount both appear.
        const char* names[] = {"Osh", "Lag'mon", "Somsa", "Choy ko'k", "Coca-Cola 1 L", "Manti", "Shashlik", "Medovik"};
        const double prices[] = {45000, 32000, 9000, 5000, 14000, 28000, 18000, 22000};
        const double stocks[] = {38, 21, 120, 0, 48, 17, 64, 2.5};
        const char* measures[] = {"porsiya", "porsiya", "dona", "choynak", "dona", "porsiya", "six", "kg"};
        QList<Product> products;
        for (int i = 0; i < 8; ++i) {
            Product p = testProduct(QStringLiteral("p%1").arg(i), QString::fromUtf8(names[i]), prices[i]);
            p.amount = stocks[i];
            p.measure = QString::fromLatin1(measures[i]);
            // Products 0 to 2 go to the first category, 3 and 4 to the second and 5 to 7 to the
            // third; i = 4, "Coca-Cola 1 L", lands in categories[1].
            p.category = categories[i < 3 ? 0 : i < 5 ? 1 : 2];
            // Odd rows get a description and even rows none, so the pictures show both kinds.
            p.description = i % 2 ? QStringLiteral("Uyda tayyorlangan, issiq holda tortiladi") : QString();
            p.percent = 15;
            products << p;
        }
        storeProducts(products);
        Place zal;
        zal.name = QStringLiteral("Katta zal");
        zal.price = 5000;
        zal.freeColor = QStringLiteral("0BC266");
        for (int i = 1; i <= 4; ++i) {
            Place t;
            t.id = QStringLiteral("t%1").arg(i);
            t.name = QStringLiteral("Stol %1").arg(i);
            // Only the second table has a colour of its own; the other three leave it unset.
            t.freeColor = i == 2 ? std::optional<QString>(QStringLiteral("D05333")) : std::nullopt;
            // The children are unset on the first pass, so value_or starts from an empty list and
            // the extended copy is assigned back.
            zal.children = zal.children.value_or(QList<Place>()) << t;
        }
        awaitTask(PlaceDatabase().set(zal));
        Place terassa;
        terassa.name = QStringLiteral("Terassa");
        // A short colour with a leading hash, unlike the six digits without one used for the hall.
        terassa.freeColor = QStringLiteral("#FFF");
        awaitTask(PlaceDatabase().set(terassa));
        // The categories and places were written straight to the stores, so the cells are dropped
        // for the pages to read them anew.
        resetCatalogueCells(globalContainer());
        navigator->resize(GetParam().size);
        settleFor(30);
    }
    void shoot(const QString& name)
    {
        // Several short rounds in a row give work started by one round, such as a repaint after a
        // read, time to finish in the next.
        for (int i = 0; i < 5; ++i)
            settleFor(40);
        grabWidgetToPng(navigator, QStringLiteral("catalogue_") + name + QLatin1Char('_') + GetParam().suffix());
    }
};

} // namespace

TEST_P(CatalogueShots, EveryPageAndEditor)
{
    prepare();
    auto* products = show(new ProductsPage);
    shoot("products");
    products->openEditor(std::nullopt);
    shoot("product_new");
    products->openEditor(products->shownProducts().value(1));
    shoot("product_edit");
    // Checked here because the picker steps below call through the editor pointer.
    ASSERT_NE(products->editor(), nullptr);

    // Both answers are set before a picker opens and asks for them. The second row has no brand
    // name, so the list is also drawn with that part absent.
    classifier.setRouteAnswer("GET", QStringLiteral("/api/cls-api/elasticsearch/search"),
                              Answer::json(Json{{"data", Json::array({Json{{"mxikCode", "02202001001000000"},
                                                                           {"positionName", "Gazli ichimlik"},
                                                                           {"brandName", "Coca-Cola"}},
                                                                      Json{{"mxikCode", "02202001002000000"},
                                                                           {"positionName", "Mineral suv"}}})}}));
    classifier.setRouteAnswer("GET", QStringLiteral("/api/cl-api/integration-mxik/get/package"),
                              Answer::json(Json{{"data", Json::array({Json{{"code", 1503}, {"mxikCode", "0220"},
                                                                           {"nameUz", "dona"}, {"packageType", "1"},
                                                                           {"nameRu", "штука"}, {"nameLat", "dona"}}})}}));
    products->editor()->openMxikPicker();
    shoot("mxik_picker");
    AppRouter::close(navigator);
    // No row was tapped in the picker just closed, so the code is set directly before the package
    // picker opens.
    products->editor()->setMxik(QStringLiteral("02202001001000000"));
    products->editor()->openPackagePicker();
    shoot("package_picker");
    AppRouter::close(navigator);

    auto* categories = show(new CategoryPage);
    shoot("categories");
    categories->onEditCategory(categories->rows().value(0));
    shoot("category_editor");
    AppRouter::close(navigator);

    show(new ProductMeasureReponsive);
    shoot("measures");

    auto* places = show(new PlacesPage);
    shoot("places");
    places->openPlace(0);
    shoot("place_children");
    // Leaves the opened hall first, so the place editor is shot over the places page.
    AppRouter::close(navigator);
    places->editPlace(places->rows().value(0));
    shoot("place_editor");
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueShots, everyScreenShot(), screenShotName);
