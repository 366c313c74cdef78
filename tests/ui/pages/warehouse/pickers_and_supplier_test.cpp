// The ingredient and product pickers (search, clear, choose) and the
// supplier editor (what it stores, keeps and refuses).

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "core/database/supplier_database.h"
#include "ui/screens/shopping_screens/choose_product_screen.h"
#include "ui/screens/warehouse_screens/add_supplier_screen.h"
#include "ui/widgets/app_dialogs.h"

#include "ui/support/window_input.h"

using test::awaitTask;

namespace {

// The two pickers and the supplier editor are each pushed as a modal, operated by typing and
// tapping, and checked through their models and the supplier table. A picker filters its list as
// the user types and closes after handing the tapped record to its callback. The supplier editor
// is followed through one supplier's life: created, edited and deleted, each stage starting from
// the record the one before left behind.
class PickersAndSupplierTest : public WarehouseTest {
protected:
    QStringList names(const WarehouseTableModelBase* model) const
    {
        QStringList out;
        // Column 1 carries the name, and the rows are read in the order shown, so the comparisons
        // also check the order.
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->text(r, 1);
        return out;
    }
    QList<Supplier> storedSuppliers() { return awaitTask(SupplierDatabase().getAll()); }
};

TEST_F(PickersAndSupplierTest, APickerSearchesByAnyPartOfTheNameAndHandsBackTheTappedRecord)
{
    Ingredient flour = ingredient("a", "bug'doy uni", 1);
    // Of the three ingredients only this one belongs to a recipe, and only its row carries the
    // badge.
    flour.recipeId = QStringLiteral("r1");
    flour.category = QStringLiteral("Un");
    storeIngredients({flour, ingredient("b", "Guruch", 1), ingredient("c", "Qora murch", 1)});
    // The callback writes here by reference, so this variable has to outlive the picker.
    std::optional<Ingredient> picked;
    auto* picker = new ChooseIngredientScreen([&](const Ingredient& g) { picked = g; }, AppColors(false));
    pushDesktopModal(picker, navigator, 600);
    // The rows are loaded asynchronously; reading cells before they arrive would look at an empty
    // model.
    ASSERT_TRUE(waitUntil([&] { return picker->model()->rowCount() == 3; }));
    // The letter tile of a record without a picture, the "YTM" badge, the category.
    EXPECT_EQ(picker->model()->cell(0, 0).text, QStringLiteral("bug'doy uni"));
    EXPECT_TRUE(picker->model()->cell(0, 0).imagePath.isEmpty());
    EXPECT_EQ(picker->model()->cell(0, 1).tag, QStringLiteral("YTM"));
    EXPECT_EQ(picker->model()->text(0, 2), QStringLiteral("Un"));
    EXPECT_TRUE(picker->model()->cell(1, 1).tag.isEmpty());

    const struct {
        const char* search;
        QStringList shown;
    } searches[] = {
        {"UNI", {"bug'doy uni"}},                                // case ignored, anywhere in the name
        {" ", {"bug'doy uni", "Qora murch"}},                    // a blank is a character like any other
        {"xyz", {"bug'doy uni", "Guruch", "Qora murch"}},        // no match: the whole list
    };
    for (const auto& s : searches) {
        type("searchField", QString::fromLatin1(s.search));
        settleFor(10);
        EXPECT_EQ(names(picker->model()), s.shown) << s.search;
    }
    // "murch" narrows the list to one row first; otherwise the full list after clearing would
    // prove nothing.
    type("searchField", "murch");
    settleFor(10);
    tap(find(QStringLiteral("searchClear")));
    settleFor(10);
    EXPECT_EQ(names(picker->model()).size(), 3);

    // With the search cleared, row 2 is "Qora murch", the record with id "c".
    tapRow(picker->table(), 2);
    ASSERT_TRUE(waitUntil([&] { return !navigator->findChild<ChooseIngredientScreen*>(); }));
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->id, QStringLiteral("c"));

    // A product whose picture list is empty shows the letter tile.
    Product p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("Non");
    p.images = QStringList();
    storeProducts({p});
    auto* products = new ChooseProductScreen([](const Product&) {}, AppColors(false));
    pushDesktopModal(products, navigator, 600);
    ASSERT_TRUE(waitUntil([&] { return products->model()->rowCount() == 1; }));
    // The cell remains a picture cell even without a path.
    EXPECT_EQ(products->model()->cell(0, 0).kind, WarehouseCell::Kind::picture);
    EXPECT_TRUE(products->model()->cell(0, 0).imagePath.isEmpty());
}

TEST_F(PickersAndSupplierTest, TheSupplierEditorStoresTrimmedTextsKeepsItsIdAndSavesOnce)
{
    // A new one: no header; blanks store nothing; a double tap stores one.
    auto* sheet = new AddSupplierScreen(AppColors(false), std::nullopt);
    pushDesktopModal(sheet, navigator);
    settleFor(40);
    EXPECT_EQ(find(QStringLiteral("deleteButton")), nullptr);
    type("nameField", "   ");
    tap(find(QStringLiteral("confirmButton")));
    // A refused save leaves nothing to wait for, so the time is fixed. The sheet stays open, and
    // the next lines type into it.
    settleFor(60);
    EXPECT_TRUE(storedSuppliers().isEmpty());
    type("nameField", "  Bozor  ");
    type("phoneField", "   ");
    type("noteField", "har dushanba");
    // Two clicks in quick succession, before the sheet can close.
    test::doubleClickOnWindow(find(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return !navigator->findChild<AddSupplierScreen*>(); }));
    // The sheet is already closed; the extra time would let a second save from the double click
    // reach the table before the records are counted.
    settleFor(60);
    ASSERT_EQ(storedSuppliers().size(), 1);
    const Supplier stored = storedSuppliers().first();
    EXPECT_EQ(stored.name, QStringLiteral("Bozor"));
    // A text of blanks only is stored as no value, not as an empty string, while the name loses
    // just its outer blanks.
    EXPECT_EQ(stored.phone, std::nullopt);
    EXPECT_EQ(stored.note, QStringLiteral("har dushanba"));

    // Edited: the header, the same id and creation, the emptied note gone.
    sheet = new AddSupplierScreen(AppColors(false), stored);
    // Opened with a stored supplier, the sheet edits that record, so the table must still hold one
    // entry after saving.
    pushDesktopModal(sheet, navigator);
    settleFor(40);
    EXPECT_NE(find(QStringLiteral("deleteButton")), nullptr);
    type("noteField", "");
    type("phoneField", "+998 90 000 00 00");
    tap(find(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return !navigator->findChild<AddSupplierScreen*>(); }));
    settleFor(60);
    ASSERT_EQ(storedSuppliers().size(), 1);
    const Supplier edited = storedSuppliers().first();
    EXPECT_EQ(edited.id, stored.id);
    EXPECT_EQ(edited.createdAt, stored.createdAt);
    // Equal times are allowed, because both saves may fall within the same tick of the clock.
    EXPECT_GE(edited.updatedAt, stored.updatedAt);
    EXPECT_EQ(edited.note, std::nullopt);
    EXPECT_EQ(edited.phone, QStringLiteral("+998 90 000 00 00"));

    // Deleted after "yes".
    sheet = new AddSupplierScreen(AppColors(false), edited);
    pushDesktopModal(sheet, navigator);
    settleFor(40);
    tap(find(QStringLiteral("deleteButton")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("confirmYesButton")) != nullptr; }));
    tap(find(QStringLiteral("confirmYesButton")));
    ASSERT_TRUE(waitUntil([&] { return !navigator->findChild<AddSupplierScreen*>(); }));
    EXPECT_TRUE(storedSuppliers().isEmpty());
}

} // namespace
