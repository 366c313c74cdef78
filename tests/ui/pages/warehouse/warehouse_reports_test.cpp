// The warehouse and purchase report pages on real stores: reached from the
// warehouse page's reports tab, their loads, ranges, cards, tables and
// files. With TILL_SCREENSHOT_DIR set the pages are saved as pictures.

#include "ui/support/user_input.h"
#include "ui/pages/warehouse/warehouse_fixture.h"

#include "core/database/isar_converters.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/order_models/order.h"
#include "support/crash_capture.h"
#include "support/workbook_reader.h"
#include "ui/pages/shopping_pages/reports/discount_report_page.h"
#include "ui/pages/shopping_pages/reports/purchase_report_page.h"
#include "ui/pages/shopping_pages/reports/supplier_report_page.h"
#include "ui/pages/warehouse_pages/reports/abc_analysis_page.h"
#include "ui/pages/warehouse_pages/reports/auto_shopping_page.h"
#include "ui/pages/warehouse_pages/reports/income_expense_report_page.h"
#include "ui/pages/warehouse_pages/reports/waste_report_page.h"
#include "ui/pages/warehouse_pages/warehouse_page.h"
#include "ui/pages/warehouse_pages/warehouse_reports_page.h"
#include "ui/services/save_file_dialog.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/app_dialogs.h"

#include <QFile>
#include <QLabel>

#include <qcoro/qcorotimer.h>

using test::awaitTask;

namespace {

// Seeds a store with movements, purchases or orders, opens a report page over the navigator and
// compares what its cards, models and written files show with figures worked out from the seed.
// Data has to be stored before the page opens, because a page loads on opening and the helpers
// wait for that load. move() and book() fill the movement store, openReport() brings up the page,
// card() flattens a card to one string, and exportWith() answers the save dialog. The navigator,
// the temporary directory and the dialog answering come from the base fixture and are shared by
// the helpers.
class WarehouseReportsTest : public WarehouseTest {
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        useTranslationsForScreenshots();
    }
    void TearDown() override
    {
        // Stopped before the base class tears down, so an answer that a failed test left installed
        // does not reach the next one.
        saveDialogs.stop();
        WarehouseTest::TearDown();
    }
    // The default date is evaluated at each call, so moves built without one carry the present
    // moment and fall in a range that ends today.
    static WarehouseTransaction move(const QString& id, double amount, double price, const QString& type,
                                     std::optional<QString> reason = std::nullopt, const DateTime& at = DateTime::now())
    {
        WarehouseTransaction m;
        // One string serves as id, ingredient id and name, so two moves of the same ingredient
        // share an id. The waste test books Go'sht three times and counts on the store keeping
        // them apart.
        m.id = id;
        m.ingredientId = id;
        m.ingredientName = id;
        m.amount = amount;
        m.unitPrice = price;
        m.type = type;
        m.referenceName = reason;
        m.createdDate = at.toIso8601();
        return m;
    }
    static void book(const QList<WarehouseTransaction>& moves)
    {
        for (const WarehouseTransaction& m : moves)
            WarehouseTransactionDatabase().add(m);
    }
    // Opens a report as the reports tab does: a side sheet 0.9 of the window.
    template <typename Page>
    Page* openReport()
    {
        auto* page = new Page(AppColors(false));
        // The page goes under the navigator, which is why tests can also find it with findChild.
        // The returned pointer is for driving it while the sheet is open.
        pushDesktopModal(page, navigator, WarehouseReportsPage::sheetWidthFor(navigator->width()));
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a pointer. After a timeout the test therefore goes on with a
        // page that is still loading.
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        // Taps are aimed at positions on screen, so the sheet must have come to rest before the
        // caller uses it.
        settleFor(sideSheetSlideMs);
        return page;
    }
    static QString card(QWidget* page, const QString& name)
    {
        auto* c = page->findChild<ReportCard*>(name);
        return c ? c->figure() + " / " + c->subtitle() : QStringLiteral("<none>");
    }
    // Returns the file name the page proposed, while the file itself is written to the path given
    // here. That lets a caller check the proposal and then read the file from the test directory.
    QString exportWith(QWidget* button, const QString& file)
    {
        const QString path = dir.filePath(file);
        QString offered;
        // The answer holds offered by reference, so it must not outlive this call; stop() below
        // removes it before the return. The path is held by value.
        saveDialogs.answerBy([&offered, path](const QString& name) -> std::optional<QString> {
            offered = name;
            return path;
        });
        tap(button);
        // The file alone is not enough: while the loading dialog is still the top route it would
        // take the next tap meant for the page.
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(path) && topRoute() != QStringLiteral("AppLoadingDialog"); }));
        saveDialogs.stop();
        return offered;
    }
    void shoot(const QString& name)
    {
        settleFor(80);
        grabWidgetToPng(navigator, QStringLiteral("report_") + name);
    }
};

} // namespace

TEST_F(WarehouseReportsTest, TheWasteReportFromItsTileWithItsViewsFilterAndWorkbook)
{
    navigator->resize(1440, 1024);
    // Waste costs 3 × 10 + 1 × 10 + 4 × 10 = 80 and purchases cost 20 × 20 = 400. The expected
    // figures below follow from these two sums.
    book({move("Sut", -3, 10, "waste", QStringLiteral("spoilage")), move("Go'sht", -1, 10, "waste", QStringLiteral("damaged")),
          move("Go'sht", -4, 10, "waste_auto", QStringLiteral("Osh")), move("Go'sht", 20, 20, "shopping_income")});
    auto* warehouse = show(new WarehousePage);
    tap(warehouse->tabButton(WarehousePage::reports));
    // The cast gives null while another tab's page is still in place, so this waits for the switch
    // itself.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<WarehouseReportsPage*>(warehouse->tabPage()); }));
    auto* tile = warehouse->tabPage()->findChild<QWidget*>(QStringLiteral("reportTile5"));
    ASSERT_NE(tile, nullptr);
    test::click(tile);
    WasteReportPage* page = nullptr;
    // The tile opens the page by its own path, not through openReport(), so the same waits for
    // load and slide are made here. The condition also stores the pointer, which stays null until
    // the page exists.
    ASSERT_TRUE(waitUntil([&] { return (page = navigator->findChild<WasteReportPage*>()) && !page->isLoading(); }));
    settleFor(sideSheetSlideMs);
    EXPECT_EQ(card(page, "totalCard"), "80 UZS / 3 " + appText("transactions").toLower());
    // 80 wasted of 400 bought is 20.0%. Cut to five characters because a subtitle follows the
    // figure.
    EXPECT_EQ(card(page, "percentCard").left(5), QStringLiteral("20.0%"));
    EXPECT_EQ(page->findChild<ReportCard*>("percentCard")->palette().color(QPalette::Window).isValid(), true);
    EXPECT_EQ(rowsOf(page->movementsModel()).size(), 3);
    shoot("waste_transactions");

    tap(page->findChild<QWidget*>("viewTab_byReason"));
    EXPECT_EQ(page->view(), QStringLiteral("byReason"));
    QStringList reasons;
    for (int r = 0; r < page->reasonsModel()->rowCount(); ++r)
        reasons << page->reasonsModel()->text(r, 3).left(5);
    // Shares are of the whole waste of 80: spoilage 30 / 80 = 37.5%, damaged 10 / 80 = 12.5%. The
    // automatic waste of 40 has no row here but still counts in the divisor, so the shares add up
    // to 50% and not 100%.
    EXPECT_EQ(reasons, (QStringList{"37.5%", "12.5%"}));
    shoot("waste_by_reason");
    tap(page->findChild<QWidget*>("viewTab_byIngredient"));
    // Here the divisor is what was bought of the same ingredient: Go'sht lost 10 + 40 = 50 of 400,
    // which is 12.5%. Sut was never bought, so its share is a dash and not a division by zero.
    EXPECT_EQ(page->ingredientsModel()->text(0, 3), QStringLiteral("12.5%"));
    EXPECT_EQ(page->ingredientsModel()->text(1, 3), QStringLiteral("-"));
    shoot("waste_by_ingredient");

    // The filter in force goes to the movement sheet, whatever the view.
    tap(page->findChild<QWidget*>("viewTab_transactions"));
    tap(page->findChild<QWidget*>("filterTab_waste_auto"));
    EXPECT_EQ(rowsOf(page->movementsModel()).size(), 1);
    // The view is changed after the filter is set, so the export starts from a view other than the
    // one being filtered.
    tap(page->findChild<QWidget*>("viewTab_byReason"));
    EXPECT_EQ(exportWith(page->findChild<QWidget*>("reportExportButton"), "waste.xlsx"), QStringLiteral("waste_report.xlsx"));
    const test::WorkbookRead book = test::readWorkbookWithPython(dir.filePath("waste.xlsx"));
    EXPECT_EQ(book.sheetNames, (QStringList{"Summary", "Tranzaksiyalar", "Ingredient bo'yicha", "Sabab bo'yicha"}));
    EXPECT_EQ(book.sheet("Summary").value(4), (QStringList{"Tranzaksiyalar soni", "1"}));
    // The heading row and the one automatic movement left by the filter.
    EXPECT_EQ(book.sheet("Tranzaksiyalar").size(), 2);
}

TEST_F(WarehouseReportsTest, TheNewestLoadWinsAndAFailedLoadEndsWithAnErrorToast)
{
    auto* page = openReport<PurchaseReportPage>();
    // Both parameters are taken by value, so they are copied into the coroutine and survive the
    // sleep. References to the caller's temporary lists would dangle by the time it resumes.
    const auto after = [](int ms, QList<Shopping> rows) -> QCoro::Task<QList<Shopping>> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
        co_return rows;
    };
    Shopping older;
    older.id = QStringLiteral("older");
    Shopping newer = older;
    newer.id = QStringLiteral("newer");
    QStringList applied;
    // The first load takes 80 ms and the second 10 ms, so the older result arrives last. Without a
    // check for the newest load it would overwrite the newer one.
    page->startLoad<QList<Shopping>>(after(80, {older}), [&](QList<Shopping> r) { applied << r.first().id; });
    page->startLoad<QList<Shopping>>(after(10, {newer}), [&](QList<Shopping> r) { applied << r.first().id; });
    EXPECT_TRUE(page->isLoading());
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); })) << applied.join(",").toStdString();
    // Long enough for the 80 ms load to finish as well; without this wait the test would pass
    // before the late result had a chance to be applied.
    settleFor(120);
    EXPECT_EQ(applied, QStringList{"newer"});
    EXPECT_FALSE(page->isLoading());

    // Must exist before the load starts, so that the report of the exception is caught and can be
    // read below.
    CrashCapture crashes;
    page->startLoad<QList<Shopping>>(
        []() -> QCoro::Task<QList<Shopping>> {
            // The sleep puts the throw after startLoad() has returned, so the failure comes
            // through the awaited task and not out of the call.
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            throw std::runtime_error("disk gone");
        }(),
        [&](QList<Shopping>) { applied << "failed"; });
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(applied, QStringList{"newer"});
    EXPECT_TRUE(toasts().contains(appText(QStringLiteral("sorryErrorText"))));
    EXPECT_TRUE(crashes.lines.join("|").contains("disk gone")) << crashes.lines.join("|").toStdString();
    EXPECT_EQ(page->findChild<QWidget*>("reportLoading")->isVisible(), false);
}

TEST_F(WarehouseReportsTest, PickedDaysCoverWholeDaysAndTheSameRangeStartsNoLoad)
{
    const auto stored = [&](const QString& id, const DateTime& at) {
        Shopping s;
        s.id = id;
        s.createdDate = at;
        s.updatedDate = at;
        s.totalPrice = 100;
        awaitTask(ShoppingDatabase().createShopping(s, QString()));
    };
    // These three sit on the edges of the range 1 to 10 March: the last minute of its last day,
    // the first instant after it, and the first instant of its first day.
    stored("late", DateTime::local(2026, 3, 10, 23, 59));
    stored("midnight", DateTime::local(2026, 3, 11, 0, 0));
    stored("first", DateTime::local(2026, 3, 1, 0, 0));
    auto* page = openReport<PurchaseReportPage>();
    page->pickDays(QDate(2026, 3, 1), QDate(2026, 3, 10));
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    QStringList ids;
    for (const Shopping& s : page->model()->records())
        ids << s.id;
    // 23:59 on the last day is inside and the following midnight is outside, so the end day counts
    // in full. The newest purchase comes first.
    EXPECT_EQ(ids, (QStringList{"late", "first"}));
    EXPECT_EQ(page->rangeText(), QStringLiteral("01.03.2026 - 10.03.2026"));
    // Two purchases of 100 make 200. The day count is the difference of the dates, 10 - 1 = 9, not
    // the ten days covered.
    EXPECT_EQ(card(page, "totalCard"), "200 UZS / 9 " + appText("days").toLower());
    bool loaded = false;
    // Connected after the first load is over, so a reset seen here can come only from the second
    // pickDays().
    QObject::connect(page->model(), &QAbstractItemModel::modelReset, [&] { loaded = true; });
    page->pickDays(QDate(2026, 3, 1), QDate(2026, 3, 10));
    settleFor(30);
    EXPECT_FALSE(loaded);
}

TEST_F(WarehouseReportsTest, AbcCardsCountTheClasses)
{
    navigator->resize(1440, 1024);
    // Usage values are 50, 30, 15 and 5, together 100, so the running shares are 50, 80, 95 and
    // 100%. Guruch reaches exactly 80 and is still A, and Piyoz reaches exactly 95 and is still B,
    // which pins both limits as inclusive.
    book({move("Go'sht", -50, 1, "order_deduction"), move("Guruch", -30, 1, "order_deduction"),
          move("Piyoz", -15, 1, "order_deduction"), move("Tuz", -5, 1, "order_deduction"),
          move("Sabzi", -99, 1, "waste")});
    auto* page = openReport<ABCAnalysisPage>();
    QStringList classes;
    for (int r = 0; r < page->model()->rowCount(); ++r)
        classes << page->model()->cell(r, 0).text;
    EXPECT_EQ(classes, (QStringList{"A", "A", "B", "C"}));
    QStringList counts;
    for (const char* letter : {"A", "B", "C"})
        counts << page->findChild<QWidget*>(QStringLiteral("abcCard") + letter)->findChild<QLabel*>("abcCount")->text().left(1);
    EXPECT_EQ(counts, (QStringList{"2", "1", "1"}));
    shoot("abc_cards");
}

TEST_F(WarehouseReportsTest, ASupplierOpensToItsPurchases)
{
    navigator->resize(1440, 1024);
    const auto stored = [&](const QString& id, double total, std::optional<QString> supplier) {
        Shopping s;
        s.id = id;
        s.createdDate = DateTime::now().addSeconds(-3600);
        s.updatedDate = s.createdDate;
        s.totalPrice = total;
        s.supplierName = supplier;
        s.invoiceNumber = QStringLiteral("F-") + id;
        awaitTask(ShoppingDatabase().createShopping(s, QString()));
    };
    stored("1", 300, QStringLiteral("Asl Go'sht"));
    stored("2", 600, QStringLiteral("Bozor"));
    stored("3", 100, QStringLiteral("Asl Go'sht"));
    stored("4", 0, std::nullopt);
    auto* page = openReport<SupplierReportPage>();
    // Grouped by supplier, largest total first: 600, then 300 + 100 = 400, of 1000 in all. The
    // purchase without a supplier keeps its own row even with a total of 0.
    EXPECT_EQ(rowsOf(page->model()),
              (QStringList{"Bozor | 1 | 600 UZS | 60.0% | ▼", "Asl Go'sht | 2 | 400 UZS | 40.0% | ▼",
                           appText("noSupplier") + " | 1 | 0 UZS | 0.0% | ▼"}));
    tapRow(page->table(), 1);
    // Three supplier rows and the two purchases of Asl Go'sht, which are put in right below it at
    // rows 2 and 3.
    EXPECT_EQ(page->model()->rowCount(), 5);
    EXPECT_EQ(page->model()->text(1, 4), QStringLiteral("▲"));
    EXPECT_EQ(page->model()->text(2, 3), QStringLiteral("F-1"));
    shoot("supplier_open");
    tapRow(page->table(), 0);
    // Opening Bozor closes Asl Go'sht: three suppliers and one purchase make 4 rows, where two
    // open groups would make 6. Tapping Bozor again folds it.
    EXPECT_EQ(page->model()->rowCount(), 4);
    tapRow(page->table(), 0);
    EXPECT_EQ(page->model()->rowCount(), 3);
}

TEST_F(WarehouseReportsTest, TheAutomaticListAndTheMovementsAreReadAgainAtEachOpening)
{
    Ingredient salt = ingredient("salt", "Tuz", 4, 1000);
    salt.minStock = 10;
    storeIngredients({salt});
    auto* first = openReport<AutoShoppingPage>();
    // The amount to buy fills up to twice the minimum: 2 × 10 - 4 = 16.
    EXPECT_EQ(first->model()->text(0, 3), QStringLiteral("16"));
    auto* moves = openReport<IncomeExpenseReportPage>();
    EXPECT_EQ(moves->model()->rowCount(), 0);
    // Two sheets are stacked, the movements above the automatic list, so two closes are needed.
    AppRouter::close(navigator);
    AppRouter::close(navigator);
    settleFor(sideSheetSlideMs);

    salt.quantity = -3;
    storeIngredients({salt});
    book({move("Tuz", 2.5, 4000, "shopping_income"), move("Tuz", -1, 4000, "order_deduction"),
          move("Tuz", -0.5, 4000, "waste", QStringLiteral("expired"))});
    auto* again = openReport<AutoShoppingPage>();
    // A stock below zero adds to the amount: 2 × 10 + 3 = 23.
    EXPECT_EQ(again->model()->text(0, 3), QStringLiteral("23"));
    EXPECT_EQ(again->model()->text(0, 5), appText("critical"));
    auto* movesAgain = openReport<IncomeExpenseReportPage>();
    EXPECT_EQ(movesAgain->model()->rowCount(), 3);
    // Income is 2.5 × 4000 = 10 000. Expense joins the deduction and the waste, (1 + 0.5) × 4000 =
    // 6 000, and net is the difference.
    EXPECT_EQ(card(movesAgain, "incomeCard"), QStringLiteral("10 000 UZS / "));
    EXPECT_EQ(card(movesAgain, "expenseCard"), QStringLiteral("6 000 UZS / "));
    EXPECT_EQ(card(movesAgain, "netCard"), QStringLiteral("4 000 UZS / "));
}

TEST_F(WarehouseReportsTest, TheMovementListIsReadPageByPageWhileTheCardsSumEveryMovement)
{
    QList<WarehouseTransaction> moves;
    // Odd numbers are income and even ones deductions, 225 of each at 100, so both cards must show
    // 22 500. A card that summed just the rows read so far would show less.
    for (int i = 0; i < 450; ++i)
        moves << move(QStringLiteral("m%1").arg(i), i % 2 ? 1 : -1, 100, i % 2 ? "shopping_income" : "order_deduction");
    Isar& isar = IsarDatabase::instance().isar();
    // One transaction for the whole list, in place of 450 separate add() calls.
    isar.writeTxn([&] { isar.collection<WarehouseTransaction>().putAll(moves); });
    auto* page = openReport<IncomeExpenseReportPage>();
    EXPECT_EQ(page->model()->rowCount(), IncomeExpenseReportPage::pageSize);
    EXPECT_EQ(page->model()->text(0, 1), QStringLiteral("m449"));
    EXPECT_EQ(card(page, "incomeCard"), QStringLiteral("22 500 UZS / "));
    EXPECT_EQ(card(page, "expenseCard"), QStringLiteral("22 500 UZS / "));
    page->table()->view()->scrollToBottom();
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() > IncomeExpenseReportPage::pageSize; }));
    // Drains the remaining pages; the count and the last row then show that paging neither dropped
    // nor repeated a movement.
    while (page->model()->canFetchMore({}))
        page->model()->fetchMore({});
    EXPECT_EQ(page->model()->rowCount(), 450);
    EXPECT_EQ(page->model()->text(449, 1), QStringLiteral("m0"));
}

TEST_F(WarehouseReportsTest, DiscountCardsAndThePrintFile)
{
    navigator->resize(1440, 1024);
    Isar& isar = IsarDatabase::instance().isar();
    const DateTime today = DateTime::now().startOfDay();
    for (int i = 0; i < 3; ++i) {
        Order o;
        o.id = QStringLiteral("order-%1").arg(i);
        o.orderNumber = QString::number(101 + i);
        // The hours 9, 10 and 11 give a fixed order, so order 103 is the newest and stands first
        // in the table and the file.
        o.createdDate = today.addSeconds(3600 * (9 + i)).toIso8601();
        o.updatedDate = o.createdDate;
        o.status = QStringLiteral("completed");
        // The price is what remains after the discount: 45000 + 5000 = 50000 before it, and 10% of
        // that is the same 5000 as the fixed discount.
        o.price = 45000;
        o.discountAmount = 5000;
        o.discountType = i == 0 ? QStringLiteral("fixed") : QStringLiteral("percent");
        o.discountValue = i == 0 ? 5000 : 10;
        o.employee.fullname = QStringLiteral("Ali");
        isar.writeTxn([&] { isar.collection<OrderIsar>().put(OrderToIsar::toIsar(o)); });
    }
    auto* page = openReport<DiscountReportPage>();
    EXPECT_EQ(page->rangeText().right(10), WarehouseReports::dayText(today));
    EXPECT_TRUE(card(page, "totalCard").startsWith("15 000 UZS / 31 "));
    EXPECT_EQ(card(page, "countCard").left(1), QStringLiteral("3"));
    EXPECT_EQ(card(page, "averageCard").left(9), QStringLiteral("5 000 UZS"));
    EXPECT_EQ(page->model()->text(0, 3), QStringLiteral("10.0 %"));
    shoot("discount_cards");

    const QString path = dir.filePath("discount.csv");
    saveDialogs.answerBy([path](const QString&) -> std::optional<QString> { return path; });
    tap(page->findChild<QWidget*>("reportPrintButton"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    EXPECT_EQ(lines.value(1), (appText("totalDiscount") + ";15000.00").toUtf8());
    // The first order row of the file, with its first column dropped. The 50000.00 is not stored
    // in the order but is price plus discount.
    EXPECT_EQ(lines.value(6).split(';').mid(1), (QList<QByteArray>{"103", "50000.00", "%", "10.00", "5000.00", "45000.00"}));
}

// The reports tab's tiles, light and dark at the window sizes of a till, a
// small till and a phone: each subtitle shows its two lines whole (pictures
// with TILL_SCREENSHOT_DIR).
TEST_F(WarehouseReportsTest, TheReportTilesAtEveryWindowSize)
{
    useTranslationsForScreenshots();
    for (const bool dark : {false, true})
        for (const QSize size : {QSize(1440, 1024), QSize(1280, 800), QSize(390, 844)}) {
            // Resized before the page is built, so its first layout already has the size being
            // pictured.
            navigator->resize(size);
            auto* reports = show(new WarehouseReportsPage(AppColors(dark)));
            settleFor(60);
            ASSERT_NE(reports->findChild<QWidget*>(QStringLiteral("reportTile0")), nullptr);
            grabWidgetToPng(navigator, QStringLiteral("report_tiles_%1x%2_%3")
                                           .arg(size.width())
                                           .arg(size.height())
                                           .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
}

