/*
 * Checks three kinds of receipt-strip printout: a sales summary, an ingredient report and
 * warehouse lists with employee food sales. The tests build small data sets by hand, render them
 * to PDF, and read the text lines and page size back from the bytes, so the expectations describe
 * what lands on paper. Each test then also prints through a fake printing context and inspects the
 * recorded job or the dialog shown after a failure. The fixture supplies the printer settings
 * shared by both halves.
 */
#include "core/config/font_utils.h"
#include "core/services/printer_monitoring_services.h"
#include "core/services/printer_recipe_services.h"
#include "core/services/warehouse_printer_services.h"

#include "support/await_task.h"
#include "support/fake_print_service.h"
#include "support/pdf_reader.h"

#include <gtest/gtest.h>

namespace {

// GoogleTest creates a new fixture object for each test, so width changes, the fail mode and
// recorded jobs in one test do not reach the next. The job counts of exactly 1 below depend on
// this.
class Reports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp completes before the test body starts, so font initialisation has been awaited by
        // the time a document is laid out.
        test::awaitTask(FontUtils::instance().init());
        fake.settings.token = QStringLiteral("ipp://receipt");
        // Despite its name, refresh carries the printer's display name: SalesSummary expects this
        // same text as the name of the printer in the job.
        fake.settings.refresh = QStringLiteral("Receipt printer");
    }
    FakePrinting fake;
};

// Leaving out categoryName passes a null string and the product gets no category, which the
// summary prints as "Choy ()". An empty but non-null string would still create a category.
OrderItem sold(const QString& name, double price, double percent, double amount, const QString& categoryName = {})
{
    OrderItem item;
    item.product.id = name.toLower();
    item.product.name = name;
    item.product.price = price;
    item.product.percent = percent;
    if (!categoryName.isNull()) {
        Category category;
        category.id = categoryName;
        // The padding is deliberate: the expected line is "Osh (Taomlar)", so the report has to
        // trim category names.
        category.name = QStringLiteral("  ") + categoryName + QStringLiteral(" ");
        item.product.category = category;
    }
    item.amount = amount;
    return item;
}

// Sums scale with the order count, so expected lines can be worked out by hand: 3 orders give a
// total of 360 000 and earnings of 3 000. With 0 orders the row is expected to vanish from the
// report.
EM employeeRow(const QString& name, qint64 orders)
{
    EM em;
    em.employee.fullname = name;
    em.employee.roleName = QStringLiteral("kassir");
    em.ordersCount = orders;
    em.total = 120000 * orders;
    em.earned = 1000 * orders;
    return em;
}

TEST_F(Reports, SalesSummary)
{
    PrinterMonitoringServices::Figures figures;
    figures.model = fake.settings;
    figures.range = {QDateTime(QDate(2024, 5, 1), QTime(0, 0)), QDateTime(QDate(2024, 5, 7), QTime(0, 0))};
    figures.employeesMonitoring = {{"e1", employeeRow("Ali", 3)}, {"e2", employeeRow("Vali", 0)}, {"e3", employeeRow("Gani", 1)}};
    // Cash is expected before Uzcard although it comes second here, so the printed order does not
    // follow this list. The zero debt entry gets no line.
    figures.paymentMonitoring = {{"uzcard", 20000}, {"cash", 30000}, {"debt", 0}, {"bitcoin", 5}};
    // The percent is a markup already contained in the price: Osh at 1200 with 20 percent costs
    // 1000, so 3 portions sell for 3 600 and earn 600. Suv has amount 0 and must not be printed.
    figures.productsMonitoring = {{"p1", sold("Osh", 1200, 20, 3, "Taomlar")},
                                  {"p2", sold("Choy", 3000, 0, 2)},
                                  {"p3", sold("Non", 4000, 0, 1, "Non")},
                                  {"p4", sold("Suv", 5000, 0, 0)}};
    figures.ordersCount = 4;
    figures.ordersTotalSumm = 480000;
    figures.ordersTotalProductSumm = 10000;
    figures.placesTotalSumm = 2000;
    figures.orderPercentSumm = 3000;
    PrinterMonitoringServices report(figures);
    // 3 products, 2 employees with orders, 3 payment sums (also the key
    // outside the payment types): (135 + 70 + 60 + 250) × s.
    EXPECT_DOUBLE_EQ(report.pageHeightMm(), 515);
    // Dropping the bitcoin entry takes one payment row of 20 off the height, 515 to 495. The
    // height also scales with the roll width relative to 72 mm, so at 58 mm it becomes 398.75.
    figures.paymentMonitoring.removeLast();
    figures.model.receiptWidth = 58;
    EXPECT_DOUBLE_EQ(PrinterMonitoringServices(figures).pageHeightMm(), 495 * 58 / 72.0);
    figures.model.receiptWidth = 72;

    const QByteArray bytes = PrinterMonitoringServices(figures).buildDocument({})->toPdf();
    test::keepSample(QStringLiteral("sales-summary"), bytes);
    const test::PdfPage p = test::readPdf(bytes);
    // One PDF point is about 0.35 mm, so the tolerance of 0.4 mm allows for a page size rounded to
    // a whole point.
    EXPECT_NEAR(test::mm(p.sizePt.height()), 495, 0.4);
    const QStringList expected = {
        // The period at 16 points does not fit on one line of a 72 mm roll.
        "2024.05.01 -",
        "2024.05.07",
        "orders: 4",
        "profitFromPercents: 3 000 UZS",
        "profitFromProducts: 10 000 UZS",
        "profitFromPlacePrice: 2 000 UZS",
        "totalProfit: 15 000 UZS",
        "totalSumm: 480 000 UZS",
        "Cash: 30 000 UZS",
        "Uzcard: 20 000 UZS",
        "Ali, kassir",
        "orders: 3",
        "profitFromPercents: 3 000 UZS",
        "totalSumm: 360 000 UZS",
        "Gani, kassir",
        "orders: 1",
        "profitFromPercents: 1 000 UZS",
        "totalSumm: 120 000 UZS",
        "Osh (Taomlar)",
        "amount: 3",
        "totalSumm: 3 600 UZS",
        "totalProfit: 600 UZS",
        "Choy ()",
        "amount: 2",
        "totalSumm: 6 000 UZS",
        "totalProfit: 0 UZS",
        "Non (Non)",
        "amount: 1",
        "totalSumm: 4 000 UZS",
        "totalProfit: 0 UZS",
    };
    // Comparing the whole list also catches extra and reordered lines, which is how the omission
    // of Vali, Suv and debt is verified. The total profit is the sum of the three parts: 3 000 +
    // 10 000 + 2 000 = 15 000.
    EXPECT_EQ(p.texts(), expected);

    // A products report has no payment part, even with payment sums.
    figures.range.reset();
    // Without a range the heading comes from dateTime, as the day alone: the 09:00 does not appear
    // in it.
    figures.dateTime = QDateTime(QDate(2024, 5, 1), QTime(9, 0));
    figures.productsMonitoring.clear();
    const test::PdfPage day = test::readPdf(PrinterMonitoringServices(figures).buildDocument({})->toPdf());
    EXPECT_EQ(day.lines.first().text, QStringLiteral("2024.05.01"));
    EXPECT_FALSE(day.contains(QStringLiteral("Cash")));

    // Printed on the receipt printer with its own settings.
    PrintingContext::Scope scope(fake.context());
    test::awaitTask(PrinterMonitoringServices(figures).printOrderCheck());
    // ASSERT rather than EXPECT, because first() on an empty job list would be invalid.
    ASSERT_EQ(fake.service->jobs.size(), 1);
    EXPECT_EQ(fake.service->jobs.first().printer.name, QStringLiteral("Receipt printer"));
    // The strip names its own page: the queue's paper neither crops nor shrinks it.
    EXPECT_FALSE(fake.service->jobs.first().options.usePrinterSettings);
}

TEST_F(Reports, IngredientReport)
{
    QList<IngredientReportDay> days{
        {"2024-05-01", {{"Guruch", 2.5, 12000.4, 30001}, {"Sabzi", 3.0, 4000, 12000}, {"Go'sht", 1, 90000, 90000}}},
        {"2024-05-02", {{"Guruch", 1, 12000, 12000}, {"Sabzi", 2, 4000, 8000}, {"Yog'", 0.5, 20000, 10000},
                        {"Piyoz", 1, 3000, 3000}}},
    };
    fake.settings.receiptWidth = 58;
    PrinterRecipeServices report(fake.settings, QDate(2024, 5, 1), QDate(2024, 5, 2));
    // The height is computed from the days alone, so unlike the sales summary it does not shrink
    // with the 58 mm roll.
    EXPECT_DOUBLE_EQ(PrinterRecipeServices::pageHeightMm(days), 485);
    const QByteArray bytes = report.buildDocument(days, {}).toPdf();
    test::keepSample(QStringLiteral("ingredient-report"), bytes);
    const test::PdfPage p = test::readPdf(bytes);
    EXPECT_NEAR(test::mm(p.sizePt.height()), 485, 0.4);
    EXPECT_NEAR(test::mm(p.sizePt.width()), 58, 0.4);
    EXPECT_EQ(p.lines[0].text, QStringLiteral("Tavrix"));
    EXPECT_EQ(p.lines[1].text, QStringLiteral("2024.05.01 - 2024.05.02"));
    EXPECT_EQ(p.lines[2].text, QStringLiteral("recipes"));
    EXPECT_EQ(p.lines[3].text, QStringLiteral("2024-05-01"));
    EXPECT_EQ(p.lines[4].text, QStringLiteral("ingredients amo. uni. total"));
    // Amounts keep one decimal, so 3.0 stays "3.0" in the next row, while the unit price is
    // rounded to a whole number: 12000.4 prints as 12000.
    EXPECT_EQ(p.lines[5].text, QStringLiteral("Guruch 2.5 12000 30001"));
    EXPECT_EQ(p.lines[6].text, QStringLiteral("Sabzi 3.0 4000 12000"));
    // The closing total spans both days: 132 001 for the first plus 33 000 for the second.
    EXPECT_EQ(p.lines.last().text, QStringLiteral("total: 165 001 UZS"));

    PrintingContext::Scope scope(fake.context());
    // With the service failing, the report is expected to end up in the print dialog once, still
    // with its 58 mm page width.
    fake.service->setMode(FakePrintService::Mode::Fail);
    test::awaitTask(report.printIngredientReport(days));
    ASSERT_EQ(fake.dialog->shown.size(), 1);
    EXPECT_NEAR(test::mm(fake.dialog->shown.first().pageSizePt.width()), 58, 0.4);
}

TEST_F(Reports, WarehouseLists)
{
    QList<ChartData> stock;
    for (int i = 0; i < 10; ++i)
        stock.append({QStringLiteral("Item %1").arg(i), 1, QStringLiteral("dona")});
    // The first three entries cover a fractional amount, a whole number that must print as "3"
    // without decimals, and an entry with no measure, which must end right after the number.
    stock[0] = {QStringLiteral("Guruch"), 2.5, QStringLiteral("kg")};
    stock[1] = {QStringLiteral("Un"), 3.0, QStringLiteral("kg")};
    stock[2] = {QStringLiteral("Tuz"), 4, std::nullopt};
    const QByteArray list = WarehousePrinterServices::buildList(fake.settings, QStringLiteral("warehouse"), stock,
                                                                QString(), QStringLiteral("2024, 01-May, 12:00"))
                                .toPdf();
    test::keepSample(QStringLiteral("warehouse-stock"), list);
    const test::PdfPage p = test::readPdf(list);
    // Each entry adds 20 mm: ten give 1400 here, and the single-entry list below gives 1220.
    EXPECT_NEAR(test::mm(p.sizePt.height()), 1400, 0.4);
    EXPECT_EQ(p.lines[0].text, QStringLiteral("warehouse"));
    EXPECT_EQ(p.lines[2].text, QStringLiteral("Guruch: 2.5 kg"));
    EXPECT_EQ(p.lines[3].text, QStringLiteral("Un: 3 kg"));
    EXPECT_EQ(p.lines[4].text, QStringLiteral("Tuz: 4"));

    // A given unit wins over the entries' own measures.
    const test::PdfPage usage =
        test::readPdf(WarehousePrinterServices::buildList(fake.settings, QStringLiteral("Guruch (usage)"),
                                                          {{QStringLiteral("2024, 01-May"), 2, QStringLiteral("g")}},
                                                          QStringLiteral("kg"), std::nullopt)
                          .toPdf());
    // Passing no date leaves out the date line altogether, so the entry directly follows the
    // title.
    EXPECT_EQ(usage.texts(), (QStringList{"Guruch (usage)", "2024, 01-May: 2 kg"}));
    EXPECT_NEAR(test::mm(usage.sizePt.height()), 1220, 0.4);

    Employee seller;
    seller.fullname = QStringLiteral("Ali Valiyev");
    auto product = [](const QString& name, double price, const QString& measure) {
        Product p;
        p.name = name;
        p.price = price;
        p.measure = measure;
        return p;
    };
    Category hot;
    hot.name = QStringLiteral("Issiq taomlar");
    Category drinks;
    drinks.name = QStringLiteral("Ichimliklar");
    const QList<EmployeeFoodCategory> food{
        {hot, {{product("Osh", 15000, "porsiya"), 2}, {product("Manti", 8000, "dona"), 1}}},
        {drinks, {{product("Choy", 3000, "choynak"), 1}}},
    };
    const QByteArray foodPdf =
        WarehousePrinterServices::buildEmployeeFood(fake.settings, QLocale(QLocale::Russian), QDate(2024, 5, 1), seller, food)
            .toPdf();
    test::keepSample(QStringLiteral("employee-food"), foodPdf);
    const test::PdfPage f = test::readPdf(foodPdf);
    EXPECT_NEAR(test::mm(f.sizePt.height()), 1340, 0.4);
    EXPECT_EQ(f.lines[0].text, QStringLiteral("Ali Valiyev"));
    // Only the first two letters of the Russian month are checked, so the test accepts either
    // grammatical form of May.
    EXPECT_TRUE(f.lines[1].text.contains(QStringLiteral("ма"))) << f.lines[1].text.toStdString();
    // This is the total of the hot dishes alone, 2 × 15 000 + 8 000; the 3 000 for Choy belongs to
    // the other category.
    EXPECT_TRUE(f.contains(QStringLiteral("total: 38 000 UZS")));
    EXPECT_TRUE(f.contains(QStringLiteral("Osh: 2 porsiya")));
    // Sales of several days are headed by the first and the last day.
    const test::PdfPage days = test::readPdf(WarehousePrinterServices::buildEmployeeFood(
        fake.settings, QLocale(QLocale::Uzbek, QLocale::LatinScript, QLocale::Uzbekistan), QDate(2025, 3, 1), seller, food, QDate(2025, 3, 15)).toPdf());
    EXPECT_TRUE(days.contains(QStringLiteral("01-")) && days.contains(QStringLiteral("15-")))
        << days.lines.value(1).text.toStdString();

    // The stock list reads the ingredient store and prints on the receipt printer.
    Ingredient rice;
    rice.name = QStringLiteral("Guruch");
    rice.quantity = 2.5;
    rice.measure = QStringLiteral("kg");
    fake.ingredients = {rice};
    // The scope has to be alive while the print task runs, since ingredientWarehousePrint receives
    // only a locale and gets its ingredients and printer through the context.
    PrintingContext::Scope scope(fake.context());
    test::awaitTask(WarehousePrinterServices::ingredientWarehousePrint(QLocale(QLocale::English)));
    ASSERT_EQ(fake.service->jobs.size(), 1);
    EXPECT_TRUE(test::readPdf(fake.service->jobs.first().pdf).contains(QStringLiteral("Guruch: 2.5 kg")));
    // The job names its page: the strip as long as its content.
    EXPECT_FALSE(fake.service->jobs.first().options.usePrinterSettings);
    // Both heights are in points here, so the tolerance is one point, not millimetres.
    EXPECT_NEAR(test::readPdf(fake.service->jobs.first().pdf).sizePt.height(),
                fake.service->jobs.first().options.pageSizePt.height(), 1);
}

} // namespace
