// The products, categories and places reports on real stores: opened from
// the dashboard's cards, driven through their toggles and pickers, with their
// workbooks read back by an independent reader.

#include "ui/widgets/record_list.h"
#include "ui/pages/monitoring_fixture.h"

#include "core/database/isar_converters.h"
#include "core/database/order_database.h"
#include "core/database/recipe_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/excel_models/categories_excel_model.h"
#include "core/utils/worker_pool.h"
#include "ui/pages/main_page.h"
#include "ui/pages/monitoring_pages/monitoring_categories_page.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"
#include "ui/pages/monitoring_pages/monitoring_places_page.h"
#include "ui/pages/monitoring_pages/monitoring_products_page.h"
#include "ui/screens/monitoring_screen/monitoring_card_screen.h"
#include "ui/services/save_file_dialog.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/filter_chip.h"

#include "support/workbook_reader.h"

#include <QCalendarWidget>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>

using test::awaitTask;

namespace {

// A line carries its own copy of the product, as an order does, so one test can sell the same id
// under two names or prices. The amount may be negative: two lines of 1 and -1 cancel out.
struct SoldLine {
    Product product;
    double amount;
};

// Shared ground for the report tests. A test writes orders with putSale, opens a report, drives it
// through its chips and pickers, and reads an exported file back from the temporary folder.
class SalesReportsTest : public MonitoringTest {
protected:
    void SetUp() override
    {
        StaffMoneyTest::SetUp();
        // Done after the base has set up, so that no order length held in the global container
        // from before is used by the page under test.
        globalContainer().invalidate(orderLengthProvider);
    }
    void TearDown() override
    {
        // Stopped before the base tears down, because the answer installed by answerSaveWith holds
        // a pointer to this fixture.
        saveDialogs.stop();
        StaffMoneyTest::TearDown();
    }

    // Builds the time in the local zone, since the reports cut their periods at local midnight.
    // Hour 0 is therefore the first moment of a day, and 23:59 still belongs to it.
    static QString at(QDate day, int hour, int minute = 0)
    {
        return DateTime::local(day.year(), day.month(), day.day(), hour, minute).toIso8601();
    }

    // Writes one order straight into the store. The price is not derived from the lines: it stays
    // 0 unless given, so tests of order sums must pass it, while tests of product amounts need
    // only the lines. Nothing is announced here; a page that is already open learns of the sale
    // only once orderLengthProvider is invalidated.
    void putSale(const QString& created, const QList<SoldLine>& lines, double price = 0, const Place& place = {},
                 const QString& status = QStringLiteral("completed"))
    {
        Order o;
        o.id = OrderDatabase::generateID();
        o.createdDate = created;
        o.updatedDate = created;
        o.status = status;
        o.price = price;
        o.place = place;
        // An order without a place goes to table "t1". TheNewestLoadOfAPageWins relies on this id
        // to recognise today's row.
        if (o.place.id.isEmpty()) {
            o.place.id = QStringLiteral("t1");
            o.place.name = QStringLiteral("Table 1");
        }
        for (const SoldLine& l : lines)
            o.products.append(OrderItem{l.product, l.amount, o.place.id, std::nullopt, std::nullopt});
        Isar& isar = IsarDatabase::instance().isar();
        OrderIsar record = OrderToIsar::toIsar(o);
        // Every status but "opened" counts as closed, refunded and cancelled orders included.
        record.closed = status != QLatin1String("opened");
        isar.writeTxn([&] { isar.collection<OrderIsar>().put(record); });
    }

    // The percent is a markup on the cost, not a share of the price: 125 at 25 percent means a
    // cost of 125 / 1.25 = 100. A product left without a category ends up under "others" in the
    // categories report.
    static Product product(const QString& id, const QString& name, double price, double percent = 0,
                           std::optional<Category> category = std::nullopt)
    {
        Product p;
        p.id = id;
        p.name = name;
        p.price = price;
        p.percent = percent;
        p.measure = QStringLiteral("dona");
        p.category = category;
        return p;
    }

    static Category category(const QString& id, const QString& name)
    {
        Category c;
        c.id = id;
        c.name = name;
        return c;
    }

    // Looks only inside the topmost route, so a widget of the same name on a page beneath is not
    // taken by mistake. It gives null while there is no route or content, which lets it serve as a
    // waiting condition.
    template <typename T>
    T* onTop(const QString& name)
    {
        return navigator->top() && navigator->top()->content() ? navigator->top()->content()->findChild<T*>(name)
                                                               : nullptr;
    }
    // Picks one day in the date picker and confirms it. The failing assertion leaves only this
    // helper, not the calling test. The pause at the end lets the picker go away, so that a second
    // call, as for a range, finds the next calendar and not the old one.
    void pickDate(QDate day)
    {
        ASSERT_TRUE(waitUntil([&] { return onTop<QCalendarWidget>(QStringLiteral("datePickerCalendar")); }));
        onTop<QCalendarWidget>(QStringLiteral("datePickerCalendar"))->setSelectedDate(day);
        tap(onTop<QPushButton>(QStringLiteral("pickerOkButton")));
        settleFor(30);
    }

    // Answers the save dialog with `fileName` in the temporary folder and
    // records the proposed name.
    void answerSaveWith(const QString& fileName)
    {
        // The name is captured by value because the dialog opens long after this function has
        // returned.
        saveDialogs.answerBy([this, fileName](const QString& proposed) -> std::optional<QString> {
            proposedName = proposed;
            // An empty name stands for a cancelled dialog. The proposed name has been recorded by
            // then all the same.
            if (fileName.isEmpty())
                return std::nullopt;
            // The name is passed on as given, without adding an extension, so a test can see
            // whether the page adds ".xlsx" itself.
            return out.filePath(fileName);
        });
    }

    // Each test gets a fresh fixture and so an empty folder, which is what makes counting its
    // files meaningful.
    QTemporaryDir out;
    QString proposedName;
};

// Flattens a sheet into one string, cells joined by "|" and rows by line breaks, so a single
// comparison covers the content, the order and the number of rows, and a failure prints the whole
// sheet.
std::string cellsOf(const QList<QStringList>& rows)
{
    QStringList lines;
    for (const QStringList& r : rows)
        lines.append(r.join(QLatin1Char('|')));
    return lines.join(QLatin1Char('\n')).toStdString();
}

} // namespace

// Checks the two ways of costing a product. By price, the markup is taken off the selling price;
// by recipe, the ingredients are added up, and a product without a recipe falls back to the cost
// by price.
TEST_F(SalesReportsTest, ProductRowsSumEveryLineCostByPriceOrRecipeAndFollowOrders)
{
    const Product cola = product(QStringLiteral("p-cola"), QStringLiteral("Cola"), 125, 25);
    const Product osh = product(QStringLiteral("p-osh"), QStringLiteral("Osh"), 4000);
    const Product tea = product(QStringLiteral("p-tea"), QStringLiteral("Choy"), 3000, 0);
    const Product water = product(QStringLiteral("p-water"), QStringLiteral("Suv"), 2000, 10);
    // Stored but never sold, so it must appear neither on the page nor in the workbook.
    const Product unsold = product(QStringLiteral("p-none"), QStringLiteral("Sotilmagan"), 1000);
    storeProducts({cola, osh, tea, water, unsold});
    Ingredient rice;
    rice.id = QStringLiteral("i-rice");
    rice.name = QStringLiteral("Guruch");
    rice.unitPrice = 10000;
    // An item with its own price contributes that price whole, while one without is costed as
    // amount times the ingredient's unit price. Here that is 3000 + 0.2 * 10000 = 5000;
    // multiplying 3000 by 0.1 as well would give 2300.
    RecipeItem priced;
    priced.ingredient.id = QStringLiteral("i-meat");
    priced.amount = 0.1;
    priced.price = 3000;
    RecipeItem unpriced;
    unpriced.ingredient = rice;
    unpriced.amount = 0.2;
    awaitTask(RecipeDatabase().saveRecipe(Recipe({priced, unpriced}, osh, DateTime::now())));
    // The recipe was saved directly to the database, so the provider has to be told to read again
    // before the page opens.
    globalContainer().invalidate(recipesProvider);

    const QDate today = QDate::currentDate();
    // Two lines of one product in one order count together.
    putSale(at(today, 9), {{cola, 1}, {osh, 1}, {cola, 1}});
    // A refunded order still counts: its two teas are expected on the page and in the workbook.
    putSale(at(today, 10), {{tea, 2}}, 0, {}, QStringLiteral("refunded"));
    // Held by an order, but its lines sum to nothing.
    putSale(at(today, 11), {{water, 1}, {water, -1}});
    // Yesterday is outside today's period.
    putSale(at(today.addDays(-1), 12), {{cola, 7}});

    // The number is the dashboard card that leads to the report.
    auto* page = openReport<MonitoringProductsPage>(2);
    ASSERT_NE(page, nullptr);
    // Looks the row up afresh on each call and returns a copy, so it can be used across reloads of
    // the model. The result is empty when the product has no row.
    auto rowOf = [&](const QString& id) -> std::optional<ProductReportRow> {
        for (const ProductReportRow& r : page->model()->records())
            if (r.product.id == id)
                return r;
        return std::nullopt;
    };
    // The three rows are cola, osh and tea. Water sums to 0, and the fifth product was not sold.
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 3; }));
    const ProductReportRow c = *rowOf(cola.id);
    // Both cola lines of the 9 o'clock order are added, and yesterday's 7 are left out.
    EXPECT_EQ(c.amount, 2);
    EXPECT_DOUBLE_EQ(c.unitCost, 100);
    EXPECT_DOUBLE_EQ(c.salesTotal(), 250);
    EXPECT_DOUBLE_EQ(c.expense(), 200);
    EXPECT_DOUBLE_EQ(c.profit(), 50);
    EXPECT_DOUBLE_EQ(rowOf(tea.id)->profit(), 0); // percent 0: the cost is the price
    EXPECT_FALSE(rowOf(water.id)) << "a product whose lines sum to 0 has no row";
    EXPECT_FALSE(rowOf(osh.id)->noRecipe);

    tap(find(QStringLiteral("byRecipeOption")));
    // Waits for the new cost and not for a number of rows, because switching the basis leaves the
    // same three rows in place.
    ASSERT_TRUE(waitUntil([&] { return rowOf(osh.id) && rowOf(osh.id)->unitCost == 5000; }));
    EXPECT_EQ(page->basis(), MonitoringFilterType::byRecipe);
    EXPECT_TRUE(find<FilterChip>(QStringLiteral("byRecipeOption"))->isSelected());
    // One portion sold for 4000 against a recipe cost of 5000: a loss is shown as a negative
    // profit.
    EXPECT_DOUBLE_EQ(rowOf(osh.id)->profit(), -1000);
    EXPECT_FALSE(rowOf(osh.id)->noRecipe);
    // Cola has no recipe, so it is flagged and keeps its cost by price, 100.
    EXPECT_TRUE(rowOf(cola.id)->noRecipe);
    EXPECT_DOUBLE_EQ(rowOf(cola.id)->unitCost, 100);

    // A new sale is counted as soon as the orders change.
    putSale(at(today, 13), {{cola, 3}});
    // Stands in for the notice a real change of orders gives; putSale alone touches only the
    // store.
    globalContainer().invalidate(orderLengthProvider);
    ASSERT_TRUE(waitUntil([&] { return rowOf(cola.id)->amount == 5; }));

    // The workbook: every product held by an order of the period, costed by
    // recipe, saved with ".xlsx" added to a name chosen without it.
    answerSaveWith(QStringLiteral("mahsulotlar"));
    tap(find(QStringLiteral("exportButton")));
    const QString file = out.filePath(QStringLiteral("mahsulotlar.xlsx"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }));
    EXPECT_EQ(proposedName, QStringLiteral("products_monitoring.xlsx"));
    const test::WorkbookRead read = test::readWorkbookWithPython(file);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.sheetNames, QStringList{QStringLiteral("Sheet1")});
    // Unlike the page, the workbook keeps water, with an amount of 0 and a unit cost of 2000 /
    // 1.1. Cola now has 2 + 3 = 5 sold: 625 in sales, 500 in cost, 125 in profit.
    EXPECT_EQ(cellsOf(read.sheet(QStringLiteral("Sheet1"))),
              QStringLiteral("Mahsulot nomi|Sotuv narxi|Tannarx|Miqdori|Umumiy summa|Xarajat|Foyda\n"
                             "Cola|125|100|5|625|500|125\n"
                             "Osh|4000|5000|1|4000|5000|-1000\n"
                             "Choy|3000|3000|2|6000|6000|0\n"
                             "Suv|2000|1818.181818181818|0|0|0|0")
                  .toStdString());
}

// The end of the period is exclusive: 4 March 00:00 is passed as the end, the sale at that very
// moment is left out, and the range to be printed names 3 March as its last day.
TEST_F(SalesReportsTest, ProductPrintoutOfARangeNamesTheRange)
{
    const Product cola = product(QStringLiteral("p-cola"), QStringLiteral("Cola"), 125, 25);
    storeProducts({cola});
    putSale(at(QDate(2025, 3, 1), 0), {{cola, 1}, {cola, 2}}, 375);
    putSale(at(QDate(2025, 3, 3), 23, 59), {{cola, 1}}, 125);
    putSale(at(QDate(2025, 3, 4), 0), {{cola, 1}}, 125);
    const DateTime start = DateTime::local(2025, 3, 1);
    const PrinterMonitoringServices::Figures f =
        awaitTask(ProductMonitoringService(start, DateTime::local(2025, 3, 4)).printFigures());
    // The orders of 1 and 3 March remain: 375 + 125 = 500 in money, and 1 + 2 + 1 = 4 colas.
    EXPECT_EQ(f.ordersCount, 2);
    EXPECT_DOUBLE_EQ(f.ordersTotalSumm, 500);
    ASSERT_EQ(f.productsMonitoring.size(), 1);
    EXPECT_DOUBLE_EQ(f.productsMonitoring.first().second.amount, 4);
    ASSERT_TRUE(f.range);
    EXPECT_EQ(f.range->first.date(), QDate(2025, 3, 1));
    EXPECT_EQ(f.range->second.date(), QDate(2025, 3, 3));
    // One day is printed as that day.
    EXPECT_FALSE(awaitTask(ProductMonitoringService(start, start.startOfNextDay()).printFigures()).range);
}

// Covers grouping when a product's price and its category's name changed between sales, then the
// same grouping over a range long enough to be read in parts.
TEST_F(SalesReportsTest, CategoriesGroupedAsSoldOverARangeAndTheirWorkbook)
{
    const Category drinks = category(QStringLiteral("c-drinks"), QStringLiteral("Ichimliklar"));
    Category renamed = drinks;
    renamed.name = QStringLiteral("Salqin ichimliklar");
    const Product cola = product(QStringLiteral("p-cola"), QStringLiteral("Cola"), 10000, 0, drinks);
    // The same product id at a later price, in the same category id under a later name. Grouping
    // must go by id, or the drinks would split in two.
    Product dearer = cola;
    dearer.price = 12000;
    dearer.category = renamed;
    const Product bread = product(QStringLiteral("p-bread"), QStringLiteral("Non"), 4000);
    putSale(at(QDate(2025, 3, 1), 0), {{cola, 2}, {bread, 1}});
    // The dearer line comes first in this order, and its price and category name are the ones
    // expected for 1 to 3 March. The cancelled status does not keep the order out.
    putSale(at(QDate(2025, 3, 2), 12), {{dearer, 1}, {cola, 1}}, 0, {}, QStringLiteral("cancelled"));
    putSale(at(QDate(2025, 3, 3), 23, 59), {{bread, 2}}, 0, {}, QStringLiteral("refunded"));
    putSale(at(QDate(2025, 3, 4), 0), {{bread, 9}});
    // Outside the first range but inside the long one, where it becomes the newest sale and brings
    // back the older name and price.
    putSale(at(QDate(2025, 3, 5), 10), {{cola, 5}});

    auto* page = openReport<MonitoringCategoriesPage>(6);
    ASSERT_NE(page, nullptr);
    tap(find(QStringLiteral("dayButton")));
    pickDate(QDate(2025, 3, 5));
    ASSERT_TRUE(waitUntil([&] { return page->sales().size() == 1; }));
    EXPECT_EQ(page->sales().first().products.first().amount, 5);

    // A range asks for two dates in turn, the start and then the end, both included.
    tap(find(QStringLiteral("rangeButton")));
    pickDate(QDate(2025, 3, 1));
    pickDate(QDate(2025, 3, 3));
    ASSERT_TRUE(waitUntil([&] { return page->sales().size() == 2; }));
    EXPECT_EQ(find<FilterChip>(QStringLiteral("rangeButton"))->label(), QStringLiteral("01.03 - 03.03"));
    EXPECT_TRUE(find<FilterChip>(QStringLiteral("rangeButton"))->isSelected());
    // Newest first: the refunded bread of 3 March opens the list, grouped
    // under "others"; the drinks keep their newest name and price.
    const auto& others = page->sales().at(0);
    EXPECT_EQ(others.id, QStringLiteral("others"));
    EXPECT_EQ(others.name, appText(QStringLiteral("others")));
    ASSERT_EQ(others.products.size(), 1);
    // 1 + 2 breads; the 9 sold at midnight on 4 March fall outside.
    EXPECT_EQ(others.products.first().amount, 3);
    const auto& drinksSold = page->sales().at(1);
    EXPECT_EQ(drinksSold.name, QStringLiteral("Salqin ichimliklar"));
    ASSERT_EQ(drinksSold.products.size(), 1);
    EXPECT_EQ(drinksSold.products.first().price, 12000);
    // 2 + 1 + 1, so both prices are gathered in one line.
    EXPECT_EQ(drinksSold.products.first().amount, 4);
    // Title, product and total lines per category.
    ASSERT_EQ(page->model()->rowCount(), 6);
    EXPECT_EQ(page->model()->record(5).kind, CategoryReportLine::totalLine);
    // The total is the whole amount at the newest price, 4 * 12000, and not the 42000 that the
    // separate lines add up to.
    EXPECT_DOUBLE_EQ(page->model()->record(5).total, 48000);

    // This name already ends in ".xlsx", and the file is then expected under exactly that name,
    // without a second extension.
    answerSaveWith(QStringLiteral("kategoriyalar.xlsx"));
    tap(find(QStringLiteral("exportButton")));
    const QString file = out.filePath(QStringLiteral("kategoriyalar.xlsx"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }));
    EXPECT_EQ(proposedName, QStringLiteral("01-03-2025_03-03-2025_categories_report.xlsx"));
    const test::WorkbookRead read = test::readWorkbookWithPython(file);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    // One sheet per category, in the order of the page.
    EXPECT_EQ(read.sheetNames, (QStringList{appText(QStringLiteral("others")), QStringLiteral("Salqin ichimliklar")}));
    EXPECT_EQ(cellsOf(read.sheet(QStringLiteral("Salqin ichimliklar"))),
              QStringLiteral("Mahsulot nomi|Narxi|Miqdori|O'lchov|Umumiy narxi|Muddat\n"
                             "Cola|12000|4|dona|48000|01-03-2025_03-03-2025")
                  .toStdString());

    // A long range is read in parts; merged, they keep the newest-first order
    // and the newest name and price.
    page->setRange(QDate(2025, 3, 1), QDate(2025, 3, 31));
    // The shorter range also gave two groups, so the size alone would be met by the old result.
    // Drinks moving to the front shows that the new one has arrived.
    ASSERT_TRUE(waitUntil([&] { return page->sales().size() == 2 && page->sales().first().id == drinks.id; }));
    EXPECT_EQ(page->sales().at(0).name, QStringLiteral("Ichimliklar"));
    EXPECT_EQ(page->sales().at(0).products.first().price, 10000);
    // The 4 from before plus 5 on 5 March; the breads below grow in the same way, 3 + 9 = 12.
    EXPECT_EQ(page->sales().at(0).products.first().amount, 9);
    EXPECT_EQ(page->sales().at(1).products.first().amount, 12);

    // A day again clears the range.
    tap(find(QStringLiteral("dayButton")));
    pickDate(QDate(2025, 3, 4));
    // Both conditions matter: the range has to be gone, and only the bread of 4 March may be left.
    ASSERT_TRUE(waitUntil([&] { return !page->range() && page->sales().size() == 1; }));
    EXPECT_EQ(page->periodText(), QStringLiteral("04-03-2025"));
}

// Sheet names are stricter than category names: at most 31 characters, some characters forbidden,
// and no two names differing only in case. Each case checks that categories colliding under these
// rules lose no rows.
TEST_F(SalesReportsTest, CategorySheetNamesKeepEveryRow)
{
    // One table entry: the rows to write, the sheet names expected in order, and the number of
    // rows each sheet must hold. The description also supplies the file name.
    struct Case {
        const char* what;
        QList<CategoriesExcelModel> rows;
        QStringList sheets;
        QMap<QString, int> rowsPerSheet; // header rows included
    };
    auto row = [](const QString& category, const QString& name) {
        return CategoriesExcelModel{category, name, 1000, 2, QStringLiteral("dona"), 2000};
    };
    // 38 characters long. Cut to 31 it ends after "uchun", so this name and the one with "lar"
    // appended become the same sheet name.
    const QString longName = QStringLiteral("Issiq taomlar va gazaklar uchun maxsus");
    // In the last case each shared sheet holds two groups of a header and one row, hence 4. The
    // spelling met first, "Ichimlik", names the sheet.
    const QList<Case> cases{
        {"no rows: one empty Sheet1", {}, {QStringLiteral("Sheet1")}, {{QStringLiteral("Sheet1"), 0}}},
        {"a category named Sheet1 keeps its rows",
         {row(QStringLiteral("Sheet1"), QStringLiteral("A")), row(QStringLiteral("Non"), QStringLiteral("B"))},
         {QStringLiteral("Sheet1"), QStringLiteral("Non")},
         {{QStringLiteral("Sheet1"), 2}, {QStringLiteral("Non"), 2}}},
        {"forbidden characters and apostrophes replaced",
         {row(QStringLiteral("Choy/Kofe [issiq]?"), QStringLiteral("A")), row(QStringLiteral("'Shirinlik'"), QStringLiteral("B"))},
         {QStringLiteral("Choy_Kofe _issiq__"), QStringLiteral("_Shirinlik_")},
         {{QStringLiteral("Choy_Kofe _issiq__"), 2}, {QStringLiteral("_Shirinlik_"), 2}}},
        {"case clashes and long names share a sheet, each group with its header",
         {row(QStringLiteral("Ichimlik"), QStringLiteral("A")), row(longName, QStringLiteral("B")),
          row(QStringLiteral("ICHIMLIK"), QStringLiteral("C")), row(longName + QStringLiteral("lar"), QStringLiteral("D"))},
         {QStringLiteral("Ichimlik"), longName.left(31)},
         {{QStringLiteral("Ichimlik"), 4}, {longName.left(31), 4}}},
    };
    for (const Case& c : cases) {
        // The first twelve characters of the description name the file, so a new case should
        // differ from the others within them to get a file of its own.
        const QString file = out.filePath(QString::fromLatin1(c.what).left(12) + QStringLiteral(".xlsx"));
        QString error;
        ASSERT_TRUE(CategoriesExcelModel::workbook(c.rows, QStringLiteral("05-03-2025")).save(file, &error))
            << c.what << error.toStdString();
        const test::WorkbookRead read = test::readWorkbookWithPython(file);
        ASSERT_TRUE(read.error.isEmpty()) << c.what << read.error.toStdString();
        EXPECT_EQ(read.sheetNames, c.sheets) << c.what;
        for (auto it = c.rowsPerSheet.cbegin(); it != c.rowsPerSheet.cend(); ++it)
            EXPECT_EQ(read.sheet(it.key()).size(), it.value()) << c.what << " " << it.key().toStdString();
    }
}

// Places are told apart by id and only labelled by name, so two tables with the same name under
// the same father must stay two rows.
TEST_F(SalesReportsTest, PlacesByIdLabelledWithTheirFatherAndTheirWorkbook)
{
    Place hall;
    hall.id = QStringLiteral("hall-a");
    hall.name = QStringLiteral("A");
    Place t1;
    t1.id = QStringLiteral("t1");
    t1.name = QStringLiteral("T1");
    t1.father = std::make_shared<Place>(hall);
    // Copies name and father and changes only the id, which gives a second row with the identical
    // label "A, T1".
    Place twin = t1;
    twin.id = QStringLiteral("t1-b");
    const QDate today = QDate::currentDate();
    // The orders of this test have no lines at all; the sums come from the order price alone.
    putSale(at(today, 9), {}, 30000, t1);
    putSale(at(today, 10), {}, 20000, t1, QStringLiteral("refunded"));
    putSale(at(today, 11), {}, 10000, hall);
    // An order that is still open counts too, and its 70000 puts this table first, as the rows run
    // from the largest sum down.
    putSale(at(today, 12), {}, 70000, twin, QStringLiteral("opened"));
    // Midnight of tomorrow is already outside today, so the hall keeps its 10000.
    putSale(at(today.addDays(1), 0), {}, 99000, hall);

    auto* page = openReport<MonitoringPlacesPage>(12);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    const auto rows = page->model()->records();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.at(0).id, QStringLiteral("t1-b"));
    EXPECT_EQ(rows.at(0).label(), QStringLiteral("A, T1"));
    EXPECT_EQ(rows.at(1).label(), QStringLiteral("A, T1"));
    // The completed and the refunded order together: 30000 + 20000 = 50000, on average 25000.
    EXPECT_EQ(rows.at(1).count, 2);
    EXPECT_DOUBLE_EQ(rows.at(1).sum, 50000);
    EXPECT_DOUBLE_EQ(rows.at(1).average(), 25000);
    EXPECT_EQ(rows.at(2).label(), QStringLiteral("A"));
    EXPECT_DOUBLE_EQ(rows.at(2).sum, 10000);
    EXPECT_TRUE(find<FilterChip>(QStringLiteral("dayButton"))->isSelected());

    answerSaveWith(QStringLiteral("joylar"));
    tap(find(QStringLiteral("exportButton")));
    const QString file = out.filePath(QStringLiteral("joylar.xlsx"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }));
    EXPECT_EQ(proposedName, QStringLiteral("places_report.xlsx"));
    const test::WorkbookRead read = test::readWorkbookWithPython(file);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    const QString sheet = appText(QStringLiteral("places"));
    // This workbook keeps an empty "Sheet1" in front of the sheet with the data, unlike the
    // categories workbook.
    EXPECT_EQ(read.sheetNames, (QStringList{QStringLiteral("Sheet1"), sheet}));
    EXPECT_TRUE(read.sheet(QStringLiteral("Sheet1")).isEmpty());
    EXPECT_EQ(cellsOf(read.sheet(sheet)),
              (QStringList({appText(QStringLiteral("place")), appText(QStringLiteral("orders")),
                            appText(QStringLiteral("total")), QStringLiteral("O'rtacha")})
                       .join(QLatin1Char('|'))
               + QStringLiteral("\nA, T1|1|70000|70000\nA, T1|2|50000|25000\nA|1|10000|10000"))
                  .toStdString());

    // A range of one day covers that whole day; a cancelled dialog writes
    // nothing.
    tap(find(QStringLiteral("rangeButton")));
    // The same day as start and as end. All three rows must remain, which fails if the end is
    // taken as the midnight that opens the day.
    pickDate(today);
    pickDate(today);
    ASSERT_TRUE(waitUntil([&] { return page->range() && !page->isLoading(); }));
    EXPECT_EQ(page->model()->rowCount(), 3);
    EXPECT_FALSE(find<FilterChip>(QStringLiteral("dayButton"))->isSelected());
    // An empty name makes the dialog answer as cancelled.
    answerSaveWith({});
    tap(find(QStringLiteral("exportButton")));
    // Nothing is expected to happen, so there is no condition to wait for, only a span of time in
    // which a wrongly written file would show up.
    settleFor(100);
    // The one file is the earlier joylar.xlsx.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 1);
}

// Starts two loads so that the older one finishes last, and checks that its late answer does not
// replace the newer one.
TEST_F(SalesReportsTest, TheNewestLoadOfAPageWins)
{
    // The day before holds many orders, so its load ends after the load of
    // today started after it.
    const QDate today = QDate::currentDate();
    const QDate busy = today.addDays(-1);
    Isar& isar = IsarDatabase::instance().isar();
    // All orders go in within one transaction instead of one for each. They are a second apart, so
    // 3000 of them span 50 minutes from 08:00 and stay within the day.
    isar.writeTxn([&] {
        for (int i = 0; i < 3000; ++i) {
            Order o;
            o.id = OrderDatabase::generateID();
            o.createdDate = DateTime::local(busy.year(), busy.month(), busy.day(), 8).addSeconds(i).toIso8601();
            o.status = QStringLiteral("completed");
            o.price = 1000;
            o.place.id = QStringLiteral("busy");
            o.place.name = QStringLiteral("Busy");
            isar.collection<OrderIsar>().put(OrderToIsar::toIsar(o));
        }
    });
    putSale(at(today, 9), {}, 5000);
    auto* page = openReport<MonitoringPlacesPage>(12);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    // The two calls follow each other without waiting in between, so the second load starts while
    // the first is still under way.
    page->setDay(busy);
    page->setDay(today);
    // Both workers end, and the older answer reaches the page last.
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading() && Async::workerPool().activeThreadCount() == 0; }));
    // An idle pool only means that the workers have ended; the pause lets answers still on their
    // way reach the page before it is checked.
    settleFor(50);
    ASSERT_EQ(page->model()->rowCount(), 1);
    // Had the older load won, the single row would be "busy".
    EXPECT_EQ(page->model()->record(0).id, QStringLiteral("t1"));
}

// Compares no images. It fills the store with plausible sales and saves pictures of the three
// reports; the assertions only make sure a page has its data before it is grabbed.
TEST_F(SalesReportsTest, Screenshots)
{
    useTranslationsForScreenshots();
    const Category drinks = category(QStringLiteral("c-drinks"), QStringLiteral("Ichimliklar"));
    const Category food = category(QStringLiteral("c-food"), QStringLiteral("Taomlar"));
    const Product cola = product(QStringLiteral("p-cola"), QStringLiteral("Coca-Cola 0.5"), 12000, 25, drinks);
    const Product tea = product(QStringLiteral("p-tea"), QStringLiteral("Ko'k choy"), 5000, 40, drinks);
    const Product osh = product(QStringLiteral("p-osh"), QStringLiteral("Osh"), 45000, 30, food);
    const Product lagman = product(QStringLiteral("p-lagman"), QStringLiteral("Lag'mon"), 38000, 0, food);
    storeProducts({cola, tea, osh, lagman});
    RecipeItem meat;
    meat.amount = 0.15;
    meat.price = 21000;
    awaitTask(RecipeDatabase().saveRecipe(Recipe({meat}, osh, DateTime::now())));
    globalContainer().invalidate(recipesProvider);
    Place hall;
    hall.id = QStringLiteral("hall");
    hall.name = QStringLiteral("Zal");
    const QDate today = QDate::currentDate();
    // The eight orders fall on four tables, two each, at hours 9 to 16. The lagman line is 0 in
    // every other order but adds up to 4, so all four products get a row.
    for (int i = 0; i < 8; ++i) {
        Place table;
        table.id = QStringLiteral("t%1").arg(i % 4);
        table.name = QStringLiteral("Stol %1").arg(i % 4 + 1);
        table.father = std::make_shared<Place>(hall);
        putSale(at(today, 9 + i), {{cola, 1.0 + i % 3}, {osh, 1}, {tea, 2}, {lagman, double(i % 2)}},
                60000 + 15000 * i, table);
    }
    auto* products = openReport<MonitoringProductsPage>(2);
    ASSERT_TRUE(waitUntil([&] { return products->model()->rowCount() == 4; }));
    tap(find(QStringLiteral("byRecipeOption")));
    // A longer pause than in the tests above, so that the page has settled before its picture is
    // taken.
    settleFor(800);
    grabWidgetToPng(navigator, QStringLiteral("monitoring_products"));
    AppRouter::close(products);
    settleFor(100);

    // The dashboard is still there beneath the closed report, so its cards are tapped directly for
    // the next two pages.
    MonitoringPage* dashboard = navigator->findChild<MonitoringPage*>();
    tap(dashboard->card(6));
    MonitoringCategoriesPage* categories = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The search is repeated inside the condition because the page does not exist until the
        // tap has been handled; the assignment keeps the pointer for the steps below.
        return (categories = navigator->findChild<MonitoringCategoriesPage*>()) && categories->model()->rowCount() > 0;
    }));
    settleFor(800);
    grabWidgetToPng(navigator, QStringLiteral("monitoring_categories"));
    categories->setRange(today.addDays(-2), today);
    ASSERT_TRUE(waitUntil([&] { return categories->model()->rowCount() > 0; }));
    settleFor(300);
    grabWidgetToPng(navigator, QStringLiteral("monitoring_categories_range"));
    AppRouter::close(categories);
    settleFor(100);

    tap(dashboard->card(12));
    MonitoringPlacesPage* places = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Waits for loading to end as well, since the page can be found before its rows have come.
        return (places = navigator->findChild<MonitoringPlacesPage*>()) && !places->isLoading();
    }));
    settleFor(800);
    grabWidgetToPng(navigator, QStringLiteral("monitoring_places"));
}
