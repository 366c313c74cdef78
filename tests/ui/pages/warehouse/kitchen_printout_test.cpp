// The kitchen calculator's printout on the receipt printer: the job carries
// its own page (an 80 x 100 mm queue neither crops nor shrinks it), long
// ingredient names wrap between words and the measure head stays whole.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "core/database/app_state_database.h"
#include "ui/pages/warehouse_pages/kitchen_result_export.h"

#include "support/fake_print_service.h"
#include "support/pdf_reader.h"

using test::awaitTask;

namespace {

// A calculation is printed through a fake print service, and the captured job is examined both
// ways: its options and the PDF it carries. The settings come from the database and the lines from
// a result put together with calcLine(), so neither the page nor any stock is involved.
class KitchenPrintoutTest : public WarehouseTest {};

KitchenIngredientLine calcLine(const QString& name, double required, const QString& measure)
{
    KitchenIngredientLine line;
    line.ingredientName = name;
    line.required = required;
    line.measure = measure;
    return line;
}

} // namespace

TEST_F(KitchenPrintoutTest, TheJobCarriesItsPageAndNamesAndHeadsStayWhole)
{
    AppModel settings;
    settings.token = QStringLiteral("Receipt-Queue");
    settings.refresh = QStringLiteral("Receipt");
    settings.receiptWidth = 58;
    // print() is not handed any settings, so the narrow receipt width and the queue have to be
    // stored before it is called.
    awaitTask(AppStateDatabase().updateApp(settings));
    FakePrinting fake;
    // The fake is in force for as long as this scope lives. It is declared after the fake, so it
    // is destroyed first.
    PrintingContext::Scope scope(fake.context());

    Product bread;
    bread.id = QStringLiteral("bread");
    bread.name = QStringLiteral("Non");
    bread.measure = QStringLiteral("dona");
    // The recipe has no ingredients of its own; the printed lines come from the result alone.
    const Recipe recipe({}, bread, DateTime::local(2026, 12, 1));
    KitchenCalcResult result;
    result.amount = 4;
    result.lines = {calcLine(QStringLiteral("Mol go'shti yumshoq qismi suyaksiz"), 1.25, QStringLiteral("kilogramm")),
                    calcLine(QStringLiteral("Suv"), 0.2, QStringLiteral("litr"))};
    awaitTask(KitchenResultExport::print(recipe, result, 0));

    ASSERT_EQ(fake.service->jobs.size(), 1);
    const FakePrintService::Job& job = fake.service->jobs[0];
    EXPECT_FALSE(job.options.usePrinterSettings) << "the queue's paper would govern the job";
    const test::PdfPage page = test::readPdf(job.pdf);
    // The size given to the printer must be that of the PDF page itself, to within one point.
    EXPECT_NEAR(job.options.pageSizePt.width(), page.sizePt.width(), 1);
    EXPECT_NEAR(job.options.pageSizePt.height(), page.sizePt.height(), 1);
    test::keepSample(QStringLiteral("kitchen_printout_58mm"), job.pdf);

    // Every word of the long name is printed whole, and so is the head.
    const QString all = page.texts().join(QLatin1Char('\n'));
    for (const QString& word : QStringList{QStringLiteral("Mol"), QStringLiteral("go'shti"), QStringLiteral("yumshoq"),
                                           QStringLiteral("qismi"), QStringLiteral("suyaksiz"),
                                           QStringLiteral("kilogramm"), appText(QStringLiteral("measure"))}) {
        // Each printed line is split at blanks and must contain the word as a complete piece. A
        // word broken over two lines would leave only fragments, and none of them would match.
        bool whole = false;
        for (const QString& line : page.texts())
            whole = whole || line.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(word);
        EXPECT_TRUE(whole) << word.toStdString() << " in\n" << all.toStdString();
    }
}
