// The categories page and the measures page on real stores: search, the
// drag that swaps two indexes, printers, rename and delete.

#include "ui/support/user_input.h"
#include "ui/pages/catalogue_fixture.h"

#include "core/database/product_measure_database.h"
#include "ui/pages/category_pages/category_page.h"
#include "ui/pages/product_pages/product_measure_page.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/state_views.h"
#include "ui/support/widget_grab.h"

#include <QListView>
#include "ui/support/window_click.h"

using test::awaitTask;

namespace {

// Seeds the category and measure stores, opens a page over them and acts through typing, taps and
// mouse events, then compares the rows shown with the records stored. storeCategory writes
// straight to the store, and titles reduces a model to its names, so that order and filtering are
// checked in one comparison. Searches are checked at once, while saves and deletes end some time
// after the tap that starts them and are polled with waitUntil. Rows are addressed by their
// position in the filtered list, so the search text set before an action decides which record it
// hits.
Category storeCategory(const QString& name)
{
    Category c;
    c.name = name;
    c.icon = QStringLiteral("assets/icons/cup.svg");
    awaitTask(CategoryDatabase().set(c));
    QList<Category> all = awaitTask(CategoryDatabase().get());
    // Returns the record as the store holds it and not the local `c`; last() needs a non-empty
    // list, which the set just above provides.
    return all.last();
}

QStringList titles(QAbstractItemModel* model)
{
    QStringList out;
    for (int i = 0; i < model->rowCount(); ++i)
        out << model->index(i, 0).data().toString();
    return out;
}

class CategoryPagesTest : public CatalogueTest {
protected:
    // Waits for the provider to hold a value and then settles, so the rows can reach the model
    // before a test reads it.
    CategoryPage* openCategories()
    {
        auto* page = show(new CategoryPage);
        waitUntil([&] { return globalContainer().read(categoryProvider).hasValue(); });
        settleFor(20);
        return page;
    }
    // Drags row `from` by the mouse and drops it on the lower half of row `onto`.
    static void dragBelow(QListView* list, int from, int onto)
    {
        const QRect a = list->visualRect(list->model()->index(from, 0));
        const QRect b = list->visualRect(list->model()->index(onto, 0));
        // Press and release are the only events sent, with no move between them. Both points lie
        // 200 pixels left of the row's centre, so the row must be wider than 400 pixels, and the
        // release 12 pixels above the bottom edge falls in the lower half of any row taller than
        // 24.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, QPoint(a.center().x() - 200, a.center().y()));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(b.center().x() - 200, b.bottom() - 12));
    }
    // The dialog may come up a little after the delete call, so its button is awaited. A failed
    // ASSERT leaves only this helper, and the caller goes on to its own checks.
    void answerYes()
    {
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("confirmYesButton")) != nullptr; }));
        tap(find(QStringLiteral("confirmYesButton")));
    }
};

} // namespace

TEST_F(CategoryPagesTest, DraggingARowSwapsTheIndexesOfTwoCategories)
{
    for (const char* name : {"A", "B", "C", "D"})
        storeCategory(QString::fromLatin1(name));
    CategoryPage* page = openCategories();
    ASSERT_EQ(titles(page->model()), (QStringList{"A", "B", "C", "D"}));
    dragBelow(page->list(), 0, 2);
    ASSERT_TRUE(waitUntil([&] { return titles(page->model()) == QStringList{"C", "A", "B", "D"}; }));
    QHash<QString, qint64> index;
    for (const Category& c : storedCategories())
        index[c.name] = c.index;
    // Only the dragged row and its target get new indexes: A takes 2 and C takes 0, while B and D
    // stand at 9999. Ordered by index that gives C (0), A (2), then B and D, which is the order
    // awaited above and not that of a plain insertion.
    EXPECT_EQ(index, (QHash<QString, qint64>{{"A", 2}, {"B", 9999}, {"C", 0}, {"D", 9999}}));
    // The loading dialog must be off the route stack once the swap is done.
    EXPECT_EQ(routesNamed(QStringLiteral("AppLoadingDialog")), 0);

    // A drop just below itself changes nothing.
    dragBelow(page->list(), 1, 1);
    // No change is expected, so there is nothing to wait for; the fixed pause gives an unwanted
    // reorder time to show.
    settleFor(50);
    EXPECT_EQ(titles(page->model()), (QStringList{"C", "A", "B", "D"}));
}

TEST_F(CategoryPagesTest, WithoutCategoriesThePageShowsTheEmptyView)
{
    CategoryPage* page = openCategories();
    EXPECT_EQ(page->model()->rowCount(), 0);
    EXPECT_TRUE(page->showsEmptyView()) << "a blank page where the products page shows its empty view";
    auto* empty = page->findChild<AppEmptyWidget*>();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    useTranslationsForScreenshots();
    settleFor(50);
    grabWidgetToPng(navigator, QStringLiteral("categories_empty"));

    // The first category takes its place.
    storeCategory("Ichimliklar");
    // The record was written behind the open page's back, so the provider has to be told to read
    // again.
    globalContainer().invalidate(categoryProvider);
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 1; }));
    EXPECT_FALSE(page->showsEmptyView());
}

TEST_F(CategoryPagesTest, SearchRenamePrinterAndDelete)
{
    storeCategory("Pizza");
    storeCategory("PIZZA bar");
    storeCategory("Ichimliklar");
    CategoryPage* page = openCategories();
    // The search ignores case and outer spaces: "  piz " finds both "Pizza" and "PIZZA bar", and
    // the blank text below brings back all three rows.
    type("searchField", "  piz ");
    EXPECT_EQ(titles(page->model()), (QStringList{"Pizza", "PIZZA bar"}));
    type("searchField", "   ");
    EXPECT_EQ(page->model()->rowCount(), 3);
    type("searchField", "sushi");
    EXPECT_TRUE(page->showsEmptyView());
    type("searchField", "bar");
    ASSERT_EQ(titles(page->model()), QStringList{"PIZZA bar"}) << fieldText("searchField").toStdString();

    // Printer of a found row, then a rename of it: the rename keeps the printer.
    const Category bar = page->rows().at(0);
    PrinterInfo kitchen;
    kitchen.name = QStringLiteral("Oshxona");
    kitchen.url = QStringLiteral("ipp://oshxona");
    page->choosePrinter(bar, kitchen);
    // A category read back holds its printer map, or an empty map for none.
    const auto printerUrl = [](const Category& c) {
        // Tests the optional, the object type and the key in turn before reading, so a category
        // without a printer gives an empty string.
        return c.printerParams && c.printerParams->is_object() && c.printerParams->contains("url")
            ? (*c.printerParams)["url"].get<QString>()
            : QString();
    };
    // value(0) returns a default category if the list is empty during a reload, so the poll simply
    // goes on.
    ASSERT_TRUE(waitUntil([&] { return printerUrl(page->rows().value(0)) == QStringLiteral("ipp://oshxona"); }))
        << [&] {
               // The streamed message is built only when the assertion fails; it then lists the
               // toasts, the stored printers and the top route.
               QStringList urls;
               for (const Category& c : storedCategories())
                   urls << c.name + QLatin1Char('=') + printerUrl(c);
               return (toasts().join(QStringLiteral(" | ")) + QStringLiteral(" stored: ") + urls.join(QLatin1Char(','))
                       + QStringLiteral(" routes: ") + topRoute())
                   .toStdString();
           }();
    // Takes the row afresh from the page, since it now carries the printer that `bar` lacks.
    page->onEditCategory(page->rows().at(0));
    settleFor(40);
    type("nameField", "");
    tap(find(QStringLiteral("confirmButton")));
    settleFor(20);
    // An empty name is refused with a toast, matched here by its text key, and the sheet stays
    // open for another try.
    EXPECT_TRUE(toasts().contains(QStringLiteral("categoryNameInputError")));
    ASSERT_NE(find(QStringLiteral("AddCategoryScreen")), nullptr);
    type("nameField", "Pizza bar");
    tap(find(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("AddCategoryScreen")); }));
    Category stored;
    // Looked up by id, because the name is the thing that has changed.
    for (const Category& c : storedCategories())
        if (c.id == bar.id)
            stored = c;
    EXPECT_EQ(stored.name, QStringLiteral("Pizza bar"));
    EXPECT_EQ(stored.icon, bar.icon);
    EXPECT_EQ(printerUrl(stored), QStringLiteral("ipp://oshxona"));

    // "cancel" in the printer menu leaves no printer.
    page->choosePrinter(stored, std::nullopt);
    ASSERT_TRUE(waitUntil([&] {
        for (const Category& c : storedCategories())
            if (c.id == bar.id)
                return printerUrl(c).isEmpty();
        // A category that has disappeared counts as a failure, so losing the record cannot pass
        // for losing its printer.
        return false;
    }));

    // Clearing the search brings all three rows back, which at(2) on the next line depends on.
    type("searchField", "");
    page->onDeleteCategory(page->rows().at(2));
    answerYes();
    ASSERT_TRUE(waitUntil([&] { return storedCategories().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 2; }));
}

TEST_F(CategoryPagesTest, MeasuresAreFoundRenamedAndDeletedByTheirRow)
{
    awaitTask(ProductMeasureDatabase().set(ProductMeasure{QString(), QStringLiteral("Kg qop")}));
    auto* page = show(new ProductMeasureReponsive);
    // Eight built-in units and the one stored above make nine rows.
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 9; }));
    type("searchField", "KG");
    EXPECT_EQ(titles(page->model()), (QStringList{"kg", "Kg qop"}));
    // Unlike the category search, a trailing space counts here: "kg " is contained in "Kg qop" but
    // not in "kg".
    type("searchField", "kg ");
    EXPECT_EQ(titles(page->model()), QStringList{"Kg qop"});
    type("searchField", "   ");
    EXPECT_EQ(page->model()->rowCount(), 9);
    EXPECT_FALSE(page->showsEmptyView());
    type("searchField", "tonna");
    EXPECT_TRUE(page->showsEmptyView());

    // The delete of a found row's button deletes that row's measure.
    type("searchField", "KG");
    QListView* list = page->list();
    auto* delegate = qobject_cast<ActionRowDelegate*>(list->itemDelegate());
    const QRect row = list->visualRect(list->model()->index(1, 0));
    // Row 1 of the filtered list is "Kg qop". Action 1 of a row is its delete button, and action
    // 0, used further down, opens the rename.
    test::click(list->viewport(), delegate->actionRect(row, 1).center());
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("confirmYesButton")) != nullptr; }));
    tap(find(QStringLiteral("confirmYesButton")));
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 1; }));
    EXPECT_EQ(titles(page->model()), QStringList{"kg"});
    // The remaining "kg" is built in and has no record of its own, so the store is empty.
    EXPECT_TRUE(awaitTask(ProductMeasureDatabase().get()).isEmpty());

    // Renaming a built-in unit stores it under its id; an empty name is refused.
    test::click(list->viewport(), delegate->actionRect(list->visualRect(list->model()->index(0, 0)), 0).center());
    settleFor(40);
    type("nameField", "");
    tap(find(QStringLiteral("confirmButton")));
    settleFor(20);
    EXPECT_TRUE(toasts().contains(QStringLiteral("productMeasureInputError")));
    type("nameField", "kilogramm");
    tap(find(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("AddProductMeasure")); }));
    const QList<ProductMeasure> stored = awaitTask(ProductMeasureDatabase().get());
    ASSERT_EQ(stored.size(), 1);
    // The record's id is the built-in unit's first name, which ties the new name to that unit.
    EXPECT_EQ(stored[0].id, QStringLiteral("kg"));
    EXPECT_EQ(stored[0].name, QStringLiteral("kilogramm"));

    // Deleting the built-in unit takes it off the list for good, not only
    // its new name.
    type("searchField", "");
    // Nine rows less the deleted "Kg qop" make eight, so the renamed unit replaced "kg" and did
    // not join it as an extra row.
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 8; }));
    ASSERT_EQ(titles(page->model()).value(0), QStringLiteral("kilogramm"));
    test::clickOnWindow(list->viewport(), delegate->actionRect(list->visualRect(list->model()->index(0, 0)), 1).center());
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("confirmYesButton")) != nullptr; }));
    test::clickOnWindow(find(QStringLiteral("confirmYesButton")));
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 7; }))
        << titles(page->model()).join(QStringLiteral(", ")).toStdString();
    // Both names are checked, because removing only the stored rename would let the built-in "kg"
    // come back.
    EXPECT_FALSE(titles(page->model()).contains(QStringLiteral("kg")));
    EXPECT_FALSE(titles(page->model()).contains(QStringLiteral("kilogramm")));
}
