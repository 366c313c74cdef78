// The ingredient category selector: the sorted names, the search, choosing
// and clearing, and adding a name (trimmed; a stored one only chosen).

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "core/database/ingredient_category_database.h"
#include "ui/widgets/custom/ingredient_category_selector.h"
#include "ui/widgets/app_dialogs.h"

#include <QLabel>
#include <QVBoxLayout>

using test::awaitTask;

namespace {

// Drives the category picker by taps and typing, against a database holding three names. SetUp
// stores the names, refreshes the provider and opens a page with the selector, beef being the
// current category. A choice comes back through the callback, which logs it in chosen and writes
// it to shown, so the next opening starts from the new name. The tests open the picker with
// openDialog and read its rows with listed.
class CategorySelectorTest : public WarehouseTest {
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        for (const char* name : {"beef", "Apple", "carrot"})
            awaitTask(IngredientCategoryDatabase().add(QString::fromLatin1(name)));
        // The names went straight into the database, so a list the provider read earlier has to be
        // dropped before the selector is built.
        globalContainer().invalidate(ingredientCategoriesProvider);
        host = new QWidget;
        auto* col = new QVBoxLayout(host);
        shown = new TextController(QStringLiteral("beef"), host);
        selector = new IngredientCategorySelector(AppColors(false), shown, [this](const QString& name) {
            chosen << name;
            shown->setText(name);
        });
        col->addWidget(selector);
        col->addStretch(1);
        AppRouter::open(navigator, host);
        settleFor(60);
    }
    void openDialog()
    {
        tap(find(QStringLiteral("categoryFieldButton")));
        // A failed ASSERT here leaves only this helper; the calling test runs on.
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("categoryPicker")) != nullptr; }));
    }
    bool dialogOpen() const { return find(QStringLiteral("categoryPicker")) != nullptr; }
    // The listed names, the current one marked "*".
    QStringList listed() const
    {
        QStringList out;
        // Rows are numbered from 0 without gaps, so the first missing number ends the list.
        for (int i = 0;; ++i) {
            auto* item = find(QStringLiteral("categoryItem%1").arg(i));
            if (!item)
                return out;
            QString text = item->findChild<QLabel*>(QStringLiteral("categoryName"))->text();
            if (item->findChild<QLabel*>(QStringLiteral("categoryCheck")))
                text += QLatin1Char('*');
            out << text;
        }
    }
    QWidget* host = nullptr;
    TextController* shown = nullptr;
    IngredientCategorySelector* selector = nullptr;
    QStringList chosen;
};

TEST_F(CategorySelectorTest, TheNamesSortedSearchedChosenAndCleared)
{
    openDialog();
    EXPECT_EQ(listed(), (QStringList{"-", "Apple", "beef*", "carrot"}));
    // The search ignores case, as ARR finds carrot, and the row "-" stays even when x matches no
    // name. The empty search comes last to show that the full list returns.
    const struct {
        const char* search;
        QStringList names;
    } searches[] = {{"ARR", {"-", "carrot"}}, {"x", {"-"}}, {"", {"-", "Apple", "beef*", "carrot"}}};
    for (const auto& s : searches) {
        type("categorySearch", QString::fromLatin1(s.search));
        settleFor(10);
        EXPECT_EQ(listed(), s.names) << s.search;
    }
    // The close icon leaves the category as it was.
    tap(find(QStringLiteral("categoryPickerClose")));
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(); }));
    EXPECT_TRUE(chosen.isEmpty());

    openDialog();
    // Row 3 is carrot, since "-" takes row 0 and the names follow from 1. Choosing row 0 reports
    // an empty string, which is how clearing arrives in chosen.
    tap(find(QStringLiteral("categoryItem3")));
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(); }));
    openDialog();
    tap(find(QStringLiteral("categoryItem0")));
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(); }));
    EXPECT_EQ(chosen, (QStringList{"carrot", ""}));
}

TEST_F(CategorySelectorTest, ANewNameIsStoredTrimmedAndAStoredOneIsOnlyChosen)
{
    // The blank entry has to stay last: it leaves the picker open, while openDialog starts by
    // tapping the field on the page.
    for (const char* typed : {"  Fish  ", "beef", "   "}) {
        SCOPED_TRACE(typed);
        openDialog();
        tap(find(QStringLiteral("addCategoryButton")));
        settleFor(10);
        type("newCategoryField", QString::fromLatin1(typed));
        tap(find(QStringLiteral("saveCategoryButton")));
        if (QString::fromLatin1(typed).trimmed().isEmpty()) {
            // A blank name: nothing happens; the close button leaves adding.
            settleFor(60);
            EXPECT_TRUE(dialogOpen());
            tap(find(QStringLiteral("cancelCategoryButton")));
            settleFor(10);
            EXPECT_TRUE(find(QStringLiteral("addCategoryButton"))->isVisible());
        } else {
            ASSERT_TRUE(waitUntil([&] { return !dialogOpen(); }));
        }
    }
    EXPECT_EQ(chosen, (QStringList{"Fish", "beef"}));
    // Fish after carrot shows an order that ignores case; by character code it would come before
    // beef. A single beef shows that adding a stored name made no second entry.
    EXPECT_EQ(awaitTask(IngredientCategoryDatabase().getAll()), (QStringList{"Apple", "beef", "carrot", "Fish"}));
}

} // namespace
