// The purchase editor: how its fields fill each other, the total it shows
// and the total it saves, and that a refused or running save never loses or
// doubles a purchase; the purchases page's rows and workbook export.

#include "ui/support/user_input.h"
#include "ui/pages/warehouse/warehouse_fixture.h"

#include "ui/pages/warehouse_pages/warehouse_tab_pages.h"
#include "ui/screens/shopping_screens/add_shopping_screen.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/app_dialogs.h"

#include "support/workbook_reader.h"
#include "ui/support/window_click.h"

using test::awaitTask;

namespace {

// Drives the real purchase sheet by typing into named fields and tapping named buttons, then reads
// the stored purchases and ingredients to see what a save did. The fixture stores two ingredients
// first, and a typical test opens the sheet, adds lines and confirms. Widgets are looked up by
// name, so a test that opens a second sheet first lets the earlier one finish sliding out. A sheet
// deletes itself once closed, which is why several tests watch it through a QPointer. The last
// test leaves the sheet and follows purchases from the page's rows into an exported workbook.
class PurchaseEditorTest : public WarehouseTest {
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        // Stock checks count from these figures: flour starts at 10 with a price of 9000, so
        // buying 2 must give 12. Oil has no price and its own measure.
        storeIngredients({ingredient("flour", "Un", 10, 9000), ingredient("oil", "Yog'", 0, std::nullopt, "dona")});
    }
    // Without a purchase the sheet starts a new one, with one it edits that purchase. The returned
    // pointer dangles once the sheet has closed.
    AddShoppingScreen* open(std::optional<Shopping> purchase = std::nullopt)
    {
        auto* sheet = new AddShoppingScreen(AppColors(false), std::move(purchase));
        pushDesktopModal(sheet, navigator);
        settleFor(40);
        return sheet;
    }
    // The ingredient must already be stored, since the optional is dereferenced unchecked. The
    // amount goes in before the price, so the line total can be worked out from both.
    void addLine(AddShoppingScreen* sheet, const QString& id, const QString& amount, const QString& unitPrice)
    {
        sheet->chooseIngredient(*storedIngredient(id));
        type("amountField", amount);
        type("unitPriceField", unitPrice);
        tap(find(QStringLiteral("addLineButton")));
        settleFor(10);
    }
    // Waits a fixed time and reports no result, so each caller checks the store, the toasts or the
    // sheet itself.
    void save()
    {
        tap(find(QStringLiteral("confirmButton")));
        settleFor(60);
    }
};

TEST_F(PurchaseEditorTest, UnitPriceAndLineTotalFillEachOtherFromTheAmount)
{
    open();
    type("amountField", "3");
    type("lineTotalField", "10000");
    // 10000 / 3 is 3333.33 without end, and the field shows three decimals of it.
    EXPECT_EQ(fieldText("unitPriceField"), QStringLiteral("3333.333"));
    type("amountField", "4");
    // The field typed last leads: 4 x 1500 gives 6000 and replaces the 10000 typed earlier.
    type("unitPriceField", "1500");
    EXPECT_EQ(fieldText("lineTotalField"), QStringLiteral("6000"));
    // No amount: the line total is 0, and a typed total leaves the price.
    type("amountField", "");
    type("unitPriceField", "700");
    EXPECT_EQ(fieldText("lineTotalField"), QStringLiteral("0"));
    // There is no amount to divide 5000 by, so the 700 stays.
    type("lineTotalField", "5000");
    EXPECT_EQ(fieldText("unitPriceField"), QStringLiteral("700"));
}

TEST_F(PurchaseEditorTest, TheSavedTotalIsTheRoundedTotalTheKeeperSaw)
{
    AddShoppingScreen* sheet = open();
    addLine(sheet, "flour", "2", "12500");
    addLine(sheet, "oil", "3", "1000.5");
    // 2 x 12500 + 3 x 1000.5 = 28001.5, shown as 28 002. The rows below show unit prices, so
    // 1000.5 appears there as 1 001.
    EXPECT_EQ(fieldText("totalField"), QStringLiteral("28 002"));
    EXPECT_EQ(rowsOf(sheet->linesModel()), (QStringList{" | Un | 2 kg | 12 500 UZS | ", " | Yog' | 3 dona | 1 001 UZS | "}));
    save();
    ASSERT_EQ(storedPurchases().size(), 1);
    Shopping stored = storedPurchases().first();
    // The stored total is the rounded figure on screen, not the exact 28001.5.
    EXPECT_EQ(stored.totalPrice, 28002.0);
    EXPECT_EQ(storedIngredient("flour")->quantity, 12.0);
    // The purchase also replaces the ingredient's old price of 9000 with the one just paid.
    EXPECT_EQ(storedIngredient("flour")->unitPrice, 12500.0);
    settleFor(sideSheetSlideMs);

    // A total typed beyond the lines' sum rounded is refused in words, the
    // sheet stays and nothing is saved; one within the smallest coin is
    // saved as typed; an emptied one is the exact sum.
    sheet = open(stored);
    QPointer<AddShoppingScreen> edited(sheet);
    // 30 000 is 1998.5 away from the lines' sum of 28001.5, while the 28 001 typed later is 0.5
    // away and passes.
    type("totalField", "30 000");
    save();
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("purchaseTotalNotItsLines"))));
    ASSERT_TRUE(edited);
    EXPECT_EQ(storedPurchases().first().totalPrice, 28002.0);
    type("totalField", "28 001");
    save();
    EXPECT_EQ(storedPurchases().first().totalPrice, 28001.0);
    // The QPointer turns null when the sheet is deleted, which proves that the accepted save
    // closed it.
    ASSERT_TRUE(waitUntil([&] { return !edited; }));
    settleFor(sideSheetSlideMs);
    sheet = open();
    addLine(sheet, "flour", "1", "1234.5");
    EXPECT_EQ(fieldText("totalField"), QStringLiteral("1 235"));
    type("totalField", "");
    save();
    ASSERT_EQ(storedPurchases().size(), 2);
    // The two totals are added up so that the check doesn't depend on the order in which purchases
    // are listed.
    EXPECT_EQ(storedPurchases().first().totalPrice + storedPurchases().last().totalPrice, 28001.0 + 1234.5);
    settleFor(sideSheetSlideMs);

    // A line sum of 1 234.5 shows 1 235, and 1 235 is stored.
    sheet = open();
    addLine(sheet, "oil", "1", "1234.5");
    test::clickOnWindow(find(QStringLiteral("confirmButton")));
    ASSERT_TRUE(waitUntil([&] { return storedPurchases().size() == 3; }));
    QList<double> totals;
    for (const Shopping& s : storedPurchases())
        totals << s.totalPrice;
    EXPECT_TRUE(totals.contains(1235.0)) << QStringList([&] {
        QStringList t;
        for (double v : totals)
            t << QString::number(v);
        return t;
    }()).join(", ").toStdString();
}

// The amount field names the chosen ingredient's measure, in capitals.
TEST_F(PurchaseEditorTest, TheAmountFieldShowsTheChosenIngredientsMeasure)
{
    AddShoppingScreen* sheet = open();
    auto* suffix = find(QStringLiteral("amountField"))->findChild<QLabel*>(QStringLiteral("fieldSuffix"));
    ASSERT_NE(suffix, nullptr);
    // With no ingredient chosen there is no measure to name, so the label exists but is hidden.
    EXPECT_FALSE(suffix->isVisible());
    sheet->chooseIngredient(*storedIngredient("oil"));
    EXPECT_TRUE(suffix->isVisible());
    EXPECT_EQ(suffix->text(), QStringLiteral("DONA"));
    sheet->chooseIngredient(*storedIngredient("flour"));
    EXPECT_EQ(suffix->text(), QStringLiteral("KG"));
    // Clearing the line drops the chosen ingredient, and its measure has to go with it.
    test::clickOnWindow(find(QStringLiteral("clearLineButton")));
    EXPECT_FALSE(suffix->isVisible());
}

TEST_F(PurchaseEditorTest, ARefusedPurchaseClosesTheSheetAndASecondTapStoresNothingTwice)
{
    AddShoppingScreen* sheet = open();
    QPointer<AddShoppingScreen> refused(sheet);
    // No line was added. Unlike a wrong total, which keeps the sheet open, an empty purchase shows
    // its message and closes the sheet.
    test::clickOnWindow(find(QStringLiteral("confirmButton")));
    EXPECT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("shoppingItemsError"))); }));
    EXPECT_TRUE(waitUntil([&] { return !refused; }));
    EXPECT_TRUE(storedPurchases().isEmpty());
    settleFor(sideSheetSlideMs);

    // Two taps before the first save has ended store one purchase.
    sheet = open();
    QPointer<AddShoppingScreen> guard(sheet);
    addLine(sheet, "flour", "1", "9000");
    // Slow reads keep the first save running long enough for the second tap to fall inside it.
    slowIngredientReads();
    QWidget* confirm = find(QStringLiteral("confirmButton"));
    test::click(confirm, confirm->rect().center());
    EXPECT_TRUE(sheet->isSaving());
    test::click(confirm, confirm->rect().center());
    // And once more while the stored sheet slides out.
    ASSERT_TRUE(waitUntil([&] { return storedPurchases().size() == 1; }));
    // The sheet may already be deleted here, so the guard is tested before save() is called
    // through the raw pointer.
    if (guard)
        awaitTask(sheet->save());
    ASSERT_TRUE(waitUntil([&] { return !guard; }));
    // A second store would need time to appear, so the count is taken after a further wait.
    settleFor(100);
    EXPECT_EQ(storedPurchases().size(), 1);
    // 10 + 1 = 11; a purchase applied twice would give 12.
    EXPECT_EQ(storedIngredient("flour")->quantity, 11.0);
}

TEST_F(PurchaseEditorTest, AStoredPurchaseOpensWithoutSupplierAndKeepsItsHeaderValues)
{
    Supplier bazar(QStringLiteral("Bozor"));
    RecipeItem line;
    line.ingredient = *storedIngredient("flour");
    line.amount = 2;
    line.price = 9000;
    Shopping s;
    s.id = QStringLiteral("s1");
    s.createdDate = DateTime::local(2026, 12, 10, 9);
    s.updatedDate = s.createdDate;
    s.items = {line};
    s.totalPrice = 18000;
    s.note = QStringLiteral("naqd");
    s.invoiceNumber = QStringLiteral("F-7");
    s.supplierId = bazar.id;
    s.supplierName = bazar.name;
    awaitTask(ShoppingDatabase().createShopping(s, QString()));

    AddShoppingScreen* sheet = open(s);
    // The supplier field starts empty although the purchase has one, so the save must take the
    // supplier from the stored purchase and not from the field.
    EXPECT_EQ(fieldText("supplierField"), QString());
    EXPECT_EQ(fieldText("noteField"), QStringLiteral("naqd"));
    EXPECT_EQ(fieldText("invoiceField"), QStringLiteral("F-7"));
    // Choosing the ingredient of a line removes that line at once.
    sheet->chooseIngredient(*storedIngredient("flour"));
    EXPECT_TRUE(sheet->lines().isEmpty());
    // Taking the line out leaves the total of 2 x 9000 as it was.
    EXPECT_EQ(fieldText("totalField"), QStringLiteral("18 000"));
    // The marking dialog's count becomes the amount.
    sheet->onMarkingsStored(12);
    EXPECT_EQ(fieldText("amountField"), QStringLiteral("12"));
    // No price was typed for this line, so it is stored with no price at all, as the last check
    // shows.
    tap(find(QStringLiteral("addLineButton")));
    type("noteField", "");
    save();
    const Shopping stored = storedPurchases().first();
    // Emptying the note field doesn't erase the stored note.
    EXPECT_EQ(stored.note, QStringLiteral("naqd"));
    EXPECT_EQ(stored.supplierName, QStringLiteral("Bozor"));
    EXPECT_EQ(stored.invoiceNumber, QStringLiteral("F-7"));
    ASSERT_EQ(stored.items.size(), 1);
    EXPECT_EQ(stored.items.first().amount, 12.0);
    EXPECT_FALSE(stored.items.first().price.has_value());
}

TEST_F(PurchaseEditorTest, ThePurchasesPageListsAndExportsWhatItShows)
{
    RecipeItem line;
    line.ingredient = *storedIngredient("flour");
    line.amount = 2.5;
    line.price = 500000;
    Shopping big;
    big.id = QStringLiteral("big");
    big.createdDate = DateTime::local(2026, 12, 10, 9, 30);
    big.updatedDate = big.createdDate;
    big.items = {line};
    big.totalPrice = 1250000;
    big.note = QStringLiteral("=SUM(A1)");
    // A copy of the first purchase, so the two rows differ just by what is changed below: no note
    // and a total of 0.
    Shopping bare = big;
    bare.id = QStringLiteral("bare");
    bare.note.reset();
    bare.totalPrice = 0;
    auto* page = new WarehouseShoppingPage(AppColors(false), {big, bare});
    AppRouter::open(navigator, page);
    settleFor(40);
    EXPECT_EQ(rowsOf(page->model()), (QStringList{"2026.12.10 | - | 1 250 000 UZS | 1 | =SUM(A1) | ",
                                                   "2026.12.10 | - | 0 UZS | 1 | - | "}));

    const QString path = dir.filePath("out/shopping.xlsx");
    QString offered;
    // Takes the place of the save dialog: it records the file name offered and answers with the
    // test's own path.
    saveDialogs.answerBy([&](const QString& name) -> std::optional<QString> {
        offered = name;
        return path;
    });
    tap(page->findChild<QWidget*>(QStringLiteral("exportButton")));
    // The file can exist before it is complete, so the wait also needs the loading route to have
    // gone.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path) && topRoute() != QStringLiteral("loading"); }));
    saveDialogs.stop();
    EXPECT_EQ(offered, QStringLiteral("shopping_report.xlsx"));
    const test::WorkbookRead book = test::readWorkbookWithPython(path);
    ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
    ASSERT_EQ(book.sheetNames, (QStringList{"Sheet1", "Ingredientlar"}));
    EXPECT_EQ(book.sheet("Sheet1").value(0).value(0), QStringLiteral("Sana"));
    // A note that looks like a formula stays text.
    EXPECT_EQ(book.sheet("Sheet1").value(1), (QStringList{"2026.12.10", "2026.12.10 09:30", "1250000", "1", "=SUM(A1)"}));
    EXPECT_EQ(book.sheet("Sheet1").value(2).value(4), QStringLiteral("-"));
    // This sheet has a row for a purchase's line, with amount and price as bare numbers and the
    // measure in a cell of its own.
    EXPECT_EQ(book.sheet("Ingredientlar").value(1), (QStringList{"2026.12.10", "Un", "2.5", "kg", "500000"}));

    // Nothing listed: the empty view and no export.
    page->setRecords({});
    EXPECT_TRUE(page->table()->showsEmptyView());
    // isVisibleTo asks whether the button itself is hidden within the page, whatever the state of
    // the windows above it.
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("exportButton"))->isVisibleTo(page));
}

} // namespace
