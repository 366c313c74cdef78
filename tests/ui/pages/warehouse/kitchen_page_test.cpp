// The kitchen calculator: both calculations, a late answer for an older
// choice, producing, and the result handed out as a workbook (read back by
// openpyxl) and as a receipt-width PDF (read back by poppler); failures of
// either show a toast and reach the crash log.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "ui/pages/warehouse_pages/kitchen_result_export.h"
#include "ui/pages/warehouse_pages/warehouse_kitchen_page.h"

#include "support/crash_capture.h"
#include "support/pdf_reader.h"
#include "support/workbook_reader.h"

#include <QDir>

using test::awaitTask;

namespace {

// The kitchen page is tested against a stored recipe in which one bread takes 0.5 kg of flour and
// 0.2 l of water. SetUp() stores the stock, the product and the recipe and opens the page; each
// test then selects the recipe, fills the fields of a mode and awaits calculate(). Mode 0 goes
// from a wanted amount to the ingredients needed, mode 1 from the amounts at hand to what they
// make. The result kept by the page is what produce() and exportResult() work on, so a calculation
// has to come first.
class KitchenPageTest : public WarehouseTest {
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        // The ingredients go in first, because the recipe lines below copy them back out of the
        // store.
        storeIngredients({ingredient("flour", "Un", 10, 5000), ingredient("water", "Suv", 1, std::nullopt, "litr")});
        Product bread;
        bread.id = QStringLiteral("bread");
        bread.name = QStringLiteral("Non");
        bread.measure = QStringLiteral("dona");
        // Starting from 0, the product's amount after producing is exactly what was produced.
        bread.amount = 0;
        storeProducts({bread});
        RecipeItem flour;
        flour.ingredient = *storedIngredient("flour");
        flour.amount = 0.5;
        RecipeItem water;
        water.ingredient = *storedIngredient("water");
        water.amount = 0.2;
        recipe = Recipe({flour, water}, bread, DateTime::local(2026, 12, 1));
        awaitTask(RecipeDatabase().saveRecipe(*recipe));
        // The provider sits in the global container and could still hold a list read before this
        // recipe was saved, so it is invalidated before the page is created.
        globalContainer().invalidate(recipesProvider);
        KitchenResultExport::setDocumentsFolder(dir.filePath("documents"));
        page = new WarehouseKitchenPage(AppColors(false));
        AppRouter::open(navigator, page);
        // The page loads its recipes asynchronously. A fatal failure in SetUp() makes the test
        // body be skipped, so no test runs on a page without its recipe.
        ASSERT_TRUE(waitUntil([&] { return page->recipes().size() == 1; }));
    }
    void TearDown() override
    {
        // The folder is set through a static call and would otherwise stay in force for later
        // tests.
        KitchenResultExport::setDocumentsFolder(QString());
        WarehouseTest::TearDown();
    }
    // Optional because a recipe can only be built in SetUp(), once its product and ingredients
    // exist.
    std::optional<Recipe> recipe;
    WarehouseKitchenPage* page = nullptr;
};

TEST_F(KitchenPageTest, WhatMakingTakesAndWhatTheStockMakes)
{
    page->selectRecipe(*recipe);
    // With no wanted amount there is nothing to calculate: the task still finishes, and the user
    // gets a toast.
    awaitTask(page->calculate());
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("enterAmount"))));
    page->wantedField()->setText(QStringLiteral("6"));
    awaitTask(page->calculate());
    ASSERT_TRUE(page->result().has_value());
    auto* lines = page->findChild<WarehouseTableModelBase*>(QStringLiteral("kitchenLines"));
    // For 6 breads: 6 x 0.5 = 3 of the 10 kg, and 6 x 0.2 = 1.2 against 1 l.
    ASSERT_NE(lines, nullptr);
    // 3 kg of flour is there; 1.2 l of water is not.
    EXPECT_EQ(rowsOf(lines), (QStringList{"Un | 3 | kg | ✓", "Suv | 1.2 | litr | ✗"}));
    awaitTask(page->produce());
    EXPECT_TRUE(toasts().contains(QStringLiteral("Suv: omborda 1.00, kerak 1.20"))) << toasts().join("|").toStdString();
    // The flour would have sufficed, but it stays at 10: the shortage of water stops production
    // before any ingredient is taken.
    EXPECT_EQ(storedIngredient("flour")->quantity, 10.0);

    // Mode 1 after choosing the recipe in mode 0: the amounts are read.
    page->setMode(1);
    page->amountField(QStringLiteral("flour"))->setText(QStringLiteral("1"));
    page->amountField(QStringLiteral("water"))->setText(QStringLiteral("0.3"));
    awaitTask(page->calculate());
    ASSERT_TRUE(page->result().has_value());
    // Flour allows 1 / 0.5 = 2 breads and water 0.3 / 0.2 = 1.5. The smaller figure wins, and its
    // ingredient is the bottleneck. The result is not rounded down to whole pieces.
    EXPECT_DOUBLE_EQ(page->result()->amount, 1.5);
    EXPECT_EQ(page->result()->bottleneck, QStringLiteral("Suv"));
    awaitTask(page->produce());
    // Producing 1.5 takes 1.5 x 0.5 = 0.75 kg of flour and 1.5 x 0.2 = 0.3 l of water. The stock
    // is reduced by what was used, not by the amounts typed.
    EXPECT_DOUBLE_EQ(storedIngredient("flour")->quantity, 9.25);
    EXPECT_NEAR(storedIngredient("water")->quantity, 0.7, 1e-9);
    EXPECT_DOUBLE_EQ(storedProducts().first().amount, 1.5);
}

TEST_F(KitchenPageTest, AResultForAnOlderChoiceIsDropped)
{
    page->selectRecipe(*recipe);
    page->wantedField()->setText(QStringLiteral("2"));
    // The calculation reads the stock; the mode changes before it answers.
    slowIngredientReads();
    auto running = page->calculate();
    // This proves that the calculation is still waiting when the mode changes; if it had already
    // finished, the test would not exercise a late answer.
    EXPECT_FALSE(running.isReady());
    page->setMode(1);
    // The old task is still run to its end, so the missing result shows that its answer was
    // discarded and not merely slow.
    awaitTask(std::move(running));
    EXPECT_FALSE(page->result().has_value());
    EXPECT_EQ(page->mode(), 1);
}

TEST_F(KitchenPageTest, TheResultAsAWorkbookAndAsAReceiptWidePdf)
{
    page->selectRecipe(*recipe);
    page->setMode(1);
    page->amountField(QStringLiteral("flour"))->setText(QStringLiteral("2"));
    // Flour allows 2 / 0.5 = 4 and water 0.2 / 0.2 = 1, so one bread is made. That leaves 2 - 0.5
    // = 1.5 kg of flour and no water, hence a single remainder.
    page->amountField(QStringLiteral("water"))->setText(QStringLiteral("0.2"));
    awaitTask(page->calculate());
    ASSERT_TRUE(page->result().has_value());
    ASSERT_EQ(page->result()->remainders.size(), 1);

    awaitTask(page->exportResult());
    const QStringList files = QDir(dir.filePath("documents")).entryList({"kitchen_*.xlsx"});
    ASSERT_EQ(files.size(), 1);
    const QString path = dir.filePath("documents/") + files.first();
    EXPECT_TRUE(toasts().contains(QStringLiteral("Excel: ") + path));
    const test::WorkbookRead book = test::readWorkbookWithPython(path);
    ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
    EXPECT_TRUE(book.sheetNames.contains(QStringLiteral("Kitchen")));
    const QList<QStringList> rows = book.sheet(QStringLiteral("Kitchen"));
    // Row 8 is the last one read below, so at least nine rows must exist before indexing.
    ASSERT_GE(rows.size(), 9);
    EXPECT_EQ(rows[0].value(0), QStringLiteral("Non"));
    EXPECT_EQ(rows[1].mid(0, 2), (QStringList{appText("canProduce"), "1"}));
    EXPECT_EQ(rows[3], (QStringList{appText("name"), appText("required"), appText("measure")}));
    EXPECT_EQ(rows[4], (QStringList{"Un", "0.5", "kg"}));
    EXPECT_EQ(rows[5], (QStringList{"Suv", "0.2", "litr"}));
    EXPECT_EQ(rows[7].value(0), appText("remainders"));
    EXPECT_TRUE(rows[6].join(QString()).isEmpty());
    EXPECT_EQ(rows[8], (QStringList{"Un", "1.5", "kg"}));

    // The page is receiptWidth wide and 20 mm per line and remainder + 400.
    for (double width : {72.0, 58.0}) {
        AppModel settings;
        settings.receiptWidth = width;
        settings.shopName = QString();
        const pdf::Document doc = KitchenResultExport::printout(settings, *recipe, *page->result(), 1,
                                                                DateTime::local(2026, 12, 15, 9, 5));
        const test::PdfPage pdfPage = test::readPdf(doc.toPdf());
        // A point is about 0.35 mm, so rounding to whole points moves a side by up to 0.18 mm; the
        // tolerance of 0.2 just covers that.
        EXPECT_NEAR(test::mm(pdfPage.sizePt.width()), width, 0.2); // whole points
        // Two lines and one remainder give 40 + 20 + 400 = 460 mm, the same for both widths.
        EXPECT_NEAR(test::mm(pdfPage.sizePt.height()), 20 * 2 + 20 * 1 + 400, 0.2);
        EXPECT_TRUE(pdfPage.contains(QStringLiteral("Tavrix")));
        EXPECT_TRUE(pdfPage.contains(QStringLiteral("Bottleneck: Suv")));
        EXPECT_TRUE(pdfPage.contains(QStringLiteral("2026.12.15 09:05")));
        test::keepSample(QStringLiteral("kitchen_%1mm").arg(width), doc.toPdf());
    }
}

TEST_F(KitchenPageTest, AnExportThatCannotBeWrittenShowsAToastAndReachesTheCrashLog)
{
    page->selectRecipe(*recipe);
    page->wantedField()->setText(QStringLiteral("1"));
    awaitTask(page->calculate());
    // The documents "folder" is a file: nothing can be written under it.
    QFile blocker(dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    KitchenResultExport::setDocumentsFolder(dir.filePath("blocked"));
    // The capture has to be in place before the export runs. The full list is compared below, so
    // the failure must be reported exactly once.
    CrashCapture crashes;
    awaitTask(page->exportResult());
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("sorryErrorText"))));
    EXPECT_EQ(crashes.sources, (QStringList{"kitchenExport"}));
}

} // namespace
