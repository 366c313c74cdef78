// The report pages of orders, payments, purchases and ingredients on real
// stores, opened from the dashboard's cards as a user would, down to the
// saved workbooks read back with an independent reader.

#include "ui/support/user_input.h"
#include "ui/pages/monitoring_fixture.h"

#include "core/database/isar_converters.h"
#include "core/database/order_database.h"
#include "core/database/recipe_database.h"
#include "core/database/shopping_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "providers/order_providers.h"
#include "providers/warehouse_providers.h"
#include "ui/pages/main_page.h"
#include "ui/pages/monitoring_pages/monitoring_ingredients_page.h"
#include "ui/pages/monitoring_pages/monitoring_orders_page.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"
#include "ui/pages/monitoring_pages/monitoring_payments_page.h"
#include "ui/pages/monitoring_pages/monitoring_shopping_page.h"
#include "ui/screens/monitoring_screen/monitoring_card_screen.h"
#include "ui/screens/warehouse_charts/ingredient_charts_screen.h"
#include "ui/services/save_file_dialog.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/record_list.h"

#include "support/log_capture.h"
#include "support/workbook_reader.h"

#include <QCalendarWidget>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

using test::awaitTask;

namespace {

// Orders, purchases, ingredients and movements are written into the real store, then a report is
// opened from its card and its model, labels and saved workbook are compared with the seeds. The
// helpers drive menus, date pickers and the save dialog through the widgets, so a test has to seed
// first, open the page and wait for status 1 before it reads figures.
class MonitoringOrdersTest : public MonitoringTest {
protected:
    // The providers live in the global container and would otherwise keep values computed from an
    // earlier test's store. They are dropped after the base fixture has run its setup, so the next
    // read sees this test's data.
    void SetUp() override
    {
        StaffMoneyTest::SetUp();
        globalContainer().invalidate(orderLengthProvider);
        globalContainer().invalidate(dayPaymentsProvider);
        globalContainer().invalidate(ingredientsProvider);
        globalContainer().invalidate(shoppingProvider);
    }
    // Stops answering dialogs before the base fixture takes down the rest.
    void TearDown() override
    {
        saveDialogs.stop();
        StaffMoneyTest::TearDown();
    }

    // The id doubles as the name, so the tests can look an ingredient up by either. Without a
    // price the ingredient is stored as unpriced, which the export shows as 0.
    static void putIngredient(const QString& id, double quantity, std::optional<double> price)
    {
        Ingredient g;
        g.id = id;
        g.name = id;
        g.quantity = quantity;
        g.unitPrice = price;
        g.measure = QStringLiteral("kg");
        // The quantity sets the hour of creation and with it the expected order of the rows: 0, 3
        // and 5 give 9, 12 and 14 o'clock. Fractions are cut off and a negative quantity counts as
        // 0. Quantities must stay below 15 to keep the hour valid.
        g.createdAt = DateTime::local(2026, 1, 1, 9 + int(quantity < 0 ? 0 : quantity));
        g.updatedAt = g.createdAt;
        // Waits for the save, so the ingredient is in the store before the page opens. The usage
        // figures in the tests are the sums of the movements that putMovement adds.
        awaitTask(RecipeDatabase().saveIngredient(g, std::nullopt, StockBooking::BookedByCaller));
    }

    // One record of the ingredient movement log.
    static void putMovement(const QString& id, double amount, const DateTime& when, bool fromShopping)
    {
        IngredientTransaction t;
        // This is the ingredient's id, not a key of the record: several movements share it, and
        // the service collects an ingredient's records by it.
        t.id = id;
        t.amount = amount;
        t.createdDate = when.toIso8601();
        t.updatedDate = when.toIso8601();
        ProductIsar p;
        p.id = QStringLiteral("plov");
        p.name = QStringLiteral("Plov");
        t.product = p;
        // Tells a purchase from a sale. Both amounts are positive, and the ingredients page adds
        // them together as usage.
        t.fromShopping = fromShopping;
        Isar& isar = IsarDatabase::instance().isar();
        isar.writeTxn([&] { isar.collection<IngredientTransaction>().put(t); });
    }

    static QString at(QDate day, int hour)
    {
        return DateTime::local(day.year(), day.month(), day.day(), hour).toIso8601();
    }

    // Stores an order directly, with any status and payment lines. The price and the payments are
    // independent, so a test can make them disagree on purpose, as the payments test does.
    void putOrder(const QString& created, double price, const QString& status = "completed",
                  const QList<Percent>& payments = {})
    {
        Order o;
        o.id = OrderDatabase::generateID();
        o.createdDate = created;
        o.updatedDate = created;
        o.status = status;
        o.price = price;
        o.paymentTypes = payments;
        o.place.id = QStringLiteral("t1");
        o.place.name = QStringLiteral("Table 1");
        Isar& isar = IsarDatabase::instance().isar();
        OrderIsar record = OrderToIsar::toIsar(o);
        // Kept in step with the status, since a stored order carries both: only "opened" is not
        // closed.
        record.closed = status != QLatin1String("opened");
        isar.writeTxn([&] { isar.collection<OrderIsar>().put(record); });
    }

    // Taps the header button `buttonName` and then the item `text` of its
    // menu.
    void chooseFromMenu(QWidget* page, const QString& buttonName, const QString& text)
    {
        auto* button = page->findChild<QPushButton*>(buttonName);
        ASSERT_NE(button, nullptr);
        tap(button);
        // The menu is a child of its button, so the year menu and the month menu can't be mistaken
        // for each other.
        auto* menu = button->findChild<QMenu*>();
        // The position of an entry means something only once the menu is on the screen, so the
        // click has to wait for that.
        ASSERT_TRUE(waitUntil([&] { return menu && menu->isVisible(); }));
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                // Clicks in the middle of the entry, as a user would, instead of triggering the
                // action directly.
                test::click(menu, menu->actionGeometry(action).center());
                return;
            }
        }
        // Reached when no entry has exactly this text. A failure here ends only this helper, and
        // the test itself goes on.
        FAIL() << "no menu item " << text.toStdString();
    }

    // Picks `day` in the next date picker that opens.
    void pickDate(QDate day)
    {
        QCalendarWidget* calendar = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            calendar = find<QCalendarWidget>(QStringLiteral("datePickerCalendar"));
            // Comparing with the calendar used last keeps the second of two pickers in a row from
            // being mistaken for the first, which may still be closing.
            return calendar && calendar != lastCalendar.data();
        }));
        // Held by a guarded pointer that turns null when the widget is deleted, so the next
        // comparison never uses a dangling address.
        lastCalendar = calendar;
        calendar->setSelectedDate(day);
        // Looks for the button inside the calendar's own window, so an older picker that is still
        // around can't receive the tap.
        tap(calendar->window()->findChild<QPushButton*>(QStringLiteral("pickerOkButton")));
    }

    // Reads a saved workbook; the reader wants the extension in the name.
    static test::WorkbookRead readBack(const QString& path)
    {
        // A path that already ends in .xlsx is read in place. Any other file is copied beside
        // itself under a name the reader takes, and the saved file keeps its own name.
        if (path.endsWith(QStringLiteral(".xlsx")))
            return test::readWorkbookWithPython(path);
        const QString copy = path + QStringLiteral(".copy.xlsx");
        // QFile::copy refuses to overwrite, so a copy left from an earlier read would otherwise be
        // read again instead of the new workbook.
        QFile::remove(copy);
        QFile::copy(path, copy);
        return test::readWorkbookWithPython(copy);
    }

    // The path typed into the save dialog from now on (none: cancelled);
    // the default names it offered are in saveDialogs.offered.
    void answerSaveDialog(std::optional<QString> path) { saveDialogs.answerWith(path); }

    // Reduces the days to their counts, so a whole month can be compared with one list.
    static QList<double> countsOf(const QList<MonitoringDayStat>& days)
    {
        QList<double> out;
        for (const MonitoringDayStat& d : days)
            out.append(double(d.count));
        return out;
    }

    // A folder of its own for each test, removed afterwards, so a file that exists there was
    // written by this test.
    QTemporaryDir out;
    // Another name for the list kept by the dialog helper. It grows with each dialog during a
    // test, so the tests look at its size or its last entry.
    QStringList& offeredNames = saveDialogs.offered;
    QPointer<QCalendarWidget> lastCalendar;
};

// Returns a reference to the model's own list. The tests that keep the result across a reload
// assign it to a plain QList, which holds the old records while the model changes.
template <typename T>
const QList<T>& recordsOf(RecordListModel<T>* model)
{
    return model->records();
}

} // namespace

// Starts with the current month, walks through other months and years, then adds an order and
// exports. The figures of day one are used throughout: three orders at first and four after the
// addition.
TEST_F(MonitoringOrdersTest, OrdersPageCountsEveryDayOfTheMonthAndExportsIt)
{
    const QDate today = QDate::currentDate();
    // The seeds go to the first of the month because that day is part of the page's month whatever
    // today's date is.
    const QDate first(today.year(), today.month(), 1);
    // Open, completed and refunded orders all count.
    putOrder(at(first, 9), 100, QStringLiteral("opened"));
    putOrder(at(first, 10), 250, QStringLiteral("completed"));
    putOrder(at(first, 11), 1000, QStringLiteral("refunded"));
    // Must not show in the current month. It also gives last month a figure of its own, so a
    // mix-up between two loads would be visible.
    putOrder(at(first.addMonths(-1), 12), 70); // last month

    auto* page = openReport<MonitoringOrdersPage>(3);
    ASSERT_NE(page, nullptr);
    // Status 1 means that the figures are in; 0 is the loading state.
    ASSERT_TRUE(waitUntil([&] { return page->status() == 1; }));
    QList<MonitoringDayStat> days = recordsOf(page->model());
    // There is a row for each day of the month, with or without orders.
    ASSERT_EQ(days.size(), first.daysInMonth());
    EXPECT_EQ(days[0].count, 3);
    // 100 + 250 + 1,000: the opened and the refunded order count with their full price.
    EXPECT_EQ(days[0].total, 1350);
    EXPECT_EQ(days[0].date, DateTime::local(first.year(), first.month(), 1));
    // The last day stands for the days without orders, which are present with zeros.
    EXPECT_EQ(days.last().count, 0);
    EXPECT_EQ(days.last().total, 0);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("yearButton"))->text(), QString::number(today.year()));

    // The menus: the year offers last, this and next year whatever is
    // chosen; the months are the fixed names.
    const int lastYear = today.year() - 1;
    chooseFromMenu(page, QStringLiteral("yearButton"), QString::number(lastYear));
    chooseFromMenu(page, QStringLiteral("monthButton"), QStringLiteral("Fevral"));
    // The status alone could still belong to the load before the last pick, so the month is
    // checked with it.
    ASSERT_TRUE(waitUntil([&] { return page->status() == 1 && page->month() == 2; }));
    EXPECT_EQ(page->year(), lastYear);
    EXPECT_EQ(page->model()->rowCount(), QDate(lastYear, 2, 1).daysInMonth());
    QStringList years;
    // Read after last year was chosen, which shows that the entries depend on today and not on the
    // selection.
    for (QAction* a : find<QPushButton>(QStringLiteral("yearButton"))->findChild<QMenu*>()->actions())
        years << a->text();
    EXPECT_EQ(years, (QStringList{QString::number(lastYear), QString::number(today.year()),
                                  QString::number(today.year() + 1)}));
    // Set directly, since the menu needn't offer 2024. February of that leap year has to give 29
    // rows.
    page->setMonth(2024, 2);
    ASSERT_TRUE(waitUntil([&] { return page->status() == 1 && page->year() == 2024; }));
    EXPECT_EQ(page->model()->rowCount(), 29);

    // Months picked one after the other while the first still loads: only
    // the last one is ever drawn.
    page->setMonth(first.addMonths(-1).year(), first.addMonths(-1).month());
    // Follows the call above without returning to the event loop, so the first load can't have
    // been shown yet.
    page->setMonth(today.year(), today.month());
    ASSERT_TRUE(waitUntil([&] { return page->status() == 1; }));
    // Leaves time for the overtaken load to come in late. If it were applied, the figures below
    // would be last month's.
    settleFor(200);
    EXPECT_EQ(page->month(), today.month());
    days = recordsOf(page->model());
    ASSERT_EQ(days.size(), first.daysInMonth());
    // Three orders belong to this month, while last month has just one on another figure.
    EXPECT_EQ(days[0].count, 3);

    // A new order shows without reopening the page.
    putOrder(at(first, 13), 50.5);
    globalContainer().invalidate(orderLengthProvider); // what an order change does
    // The page has to reload by itself after the provider is invalidated, and the total becomes
    // 1,350 + 50.5 = 1,400.5.
    ASSERT_TRUE(waitUntil([&] { return page->model()->record(0).count == 4; }));
    EXPECT_EQ(page->model()->record(0).total, 1400.5);
    // The depth with just the report open. After the export it must be reached again, which shows
    // that the loading dialog is gone.
    const int sheetDepth = navigator->depth();

    // Cancelled: nothing written, the console says so.
    {
        // The inner block ends this capture before the second export starts its own, so the
        // messages of the two don't mix.
        LogCapture log;
        answerSaveDialog(std::nullopt);
        tap(page->findChild<QWidget*>(QStringLiteral("exportButton")));
        // The offered name proves that the dialog was asked. Only then does the absence of a file
        // mean that the cancel worked.
        ASSERT_TRUE(waitUntil([&] { return offeredNames.size() == 1; }));
        settleFor(50);
        // Exactly one message, so a cancel reported twice would fail as well.
        EXPECT_EQ(log.matching(QStringLiteral("Fayl tanlanmadi")).size(), 1);
        EXPECT_EQ(offeredNames.first(), QStringLiteral("orders_report.xlsx"));
        EXPECT_EQ(navigator->findChildren<MonitoringOrdersPage*>().size(), 1);
    }

    // Saved: one row per day, without extension added to the chosen path.
    LogCapture log;
    // Deliberately without an extension, since this page must write to the path as it was typed.
    const QString path = out.filePath(QStringLiteral("orders"));
    answerSaveDialog(path);
    tap(page->findChild<QWidget*>(QStringLiteral("exportButton")));
    // Waits for the log line too, because the file can exist before its content is complete.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path) && !log.matching(QStringLiteral("Excel file saved at ")).isEmpty(); }));
    EXPECT_EQ(log.matching(QStringLiteral("Excel file saved at ")).first(), QStringLiteral("Excel file saved at ") + path);
    const test::WorkbookRead book = readBack(path);
    ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
    EXPECT_EQ(book.sheetNames, QStringList{QStringLiteral("Sheet1")});
    const QList<QStringList> rows = book.sheet(QStringLiteral("Sheet1"));
    // The header plus one row per day.
    ASSERT_EQ(rows.size(), first.daysInMonth() + 1);
    EXPECT_EQ(rows[0], (QStringList{"Sana", "Hafta kuni", "Buyurtmalar soni", "Buyurtmalar umumiy narxi"}));
    // The weekday as the formatter gives it; the count a whole number, the
    // total a real.
    EXPECT_EQ(rows[1], (QStringList{QLocale().toString(first, QStringLiteral("d-MMMM, yyyy")),
                                    QLocale().toString(first, QStringLiteral("dddd")), "4", "1400.5"}));
    // Skips the date and the weekday. The day without orders is exported with zeros rather than
    // left out.
    EXPECT_EQ(rows.last().mid(2), (QStringList{"0", "0"}));
    // The loading dialog has closed.
    EXPECT_TRUE(waitUntil([&] { return navigator->depth() == sheetDepth; }));
}

// The orders are chosen so that each rule changes the cash figure: the second line of a type, a
// refunded order and an order of another day must not count, while an opened order does.
TEST_F(MonitoringOrdersTest, PaymentsPageSumsTheFirstLineOfEachTypeAndExportsAllTypes)
{
    const QDate today = QDate::currentDate();
    // Of the two cash lines only the first, 100, counts. "bitcoin" isn't one of the page's types
    // and must neither add a row nor end up in another one.
    putOrder(at(today, 9), 350, QStringLiteral("completed"),
             {Percent(QStringLiteral("cash"), 100), Percent(QStringLiteral("cash"), 50),
              Percent(QStringLiteral("card"), 200), Percent(QStringLiteral("bitcoin"), 999)});
    // Still open but already counted: 100 + 30.5 makes 130.5 for cash.
    putOrder(at(today, 10), 30.5, QStringLiteral("opened"), {Percent(QStringLiteral("cash"), 30.5)});
    // With this refund counted, cash would be above 1,000.
    putOrder(at(today, 11), 1000, QStringLiteral("refunded"), {Percent(QStringLiteral("cash"), 1000)});
    putOrder(at(today.addDays(-1), 11), 40, QStringLiteral("completed"), {Percent(QStringLiteral("payme"), 40)});

    auto* page = openReport<MonitoringPaymentsPage>(5);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->status() == 1; }));
    // Reads the text that the list draws, through the subtitle role. An unknown key gives an empty
    // text, which can't be confused with the "0 UZS" of a type without payments.
    const auto sumOf = [&](const QString& key) {
        for (int i = 0; i < page->model()->rowCount(); ++i)
            if (page->model()->record(i).first == key)
                return page->model()->data(page->model()->index(i), RecordRoles::Subtitle).toString();
        return QString();
    };
    // All sixteen types are listed, whether they were used or not, with "cash" first and "other"
    // last.
    ASSERT_EQ(page->model()->rowCount(), 16);
    EXPECT_EQ(page->model()->record(0).first, QStringLiteral("cash"));
    EXPECT_EQ(page->model()->record(15).first, QStringLiteral("other"));
    // 130.5 rounded for display. The workbook further down keeps the half.
    EXPECT_EQ(sumOf(QStringLiteral("cash")), QStringLiteral("131 UZS"));
    EXPECT_EQ(sumOf(QStringLiteral("card")), QStringLiteral("200 UZS"));
    // The only payme payment was made yesterday.
    EXPECT_EQ(sumOf(QStringLiteral("payme")), QStringLiteral("0 UZS"));

    // Exported: every type, labels the keys with an upper-case first letter.
    const QString period = QLocale().toString(today, QStringLiteral("d-MMMM"));
    const QString path = out.filePath(QStringLiteral("payments.xlsx"));
    // Taken before the export, so it is the depth without the loading dialog.
    const int depth = navigator->depth();
    answerSaveDialog(path);
    tap(page->findChild<QWidget*>(QStringLiteral("exportButton")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    EXPECT_EQ(offeredNames.last(), period + QStringLiteral("_payments_report.xlsx"));
    const test::WorkbookRead book = readBack(path);
    ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
    const QList<QStringList> rows = book.sheet(QStringLiteral("Sheet1"));
    // The header and the sixteen types.
    ASSERT_EQ(rows.size(), 17);
    EXPECT_EQ(rows[0], (QStringList{"To'lov turi", "Summa", "Sana"}));
    // The exact sum, not the rounded text from the list, under the key with a capital first
    // letter.
    EXPECT_EQ(rows[1], (QStringList{"Cash", "130.5", period}));
    EXPECT_EQ(rows[2], (QStringList{"Card", "200", period}));
    EXPECT_EQ(rows[16], (QStringList{"Other", "0", period}));
    // The loading dialog closes with the export, and with a cancel too.
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == depth; }));
    answerSaveDialog(std::nullopt);
    tap(page->findChild<QWidget*>(QStringLiteral("exportButton")));
    // The earlier export left one name, so a second one shows that this dialog was asked as well.
    ASSERT_TRUE(waitUntil([&] { return offeredNames.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == depth; }));

    // Yesterday, picked in the calendar: only its own orders.
    tap(page->findChild<QWidget*>(QStringLiteral("dayChip")));
    // Goes through the picker, so the day has to reach the page the way a user's choice does.
    pickDate(today.addDays(-1));
    // Waits for the day as well as the status, which may still be 1 from today's figures.
    ASSERT_TRUE(waitUntil([&] { return page->day() == today.addDays(-1) && page->status() == 1; }));
    EXPECT_EQ(sumOf(QStringLiteral("cash")), QStringLiteral("0 UZS"));
    // The payment that was missing from today's list appears here, and the cash orders of today
    // are gone.
    EXPECT_EQ(sumOf(QStringLiteral("payme")), QStringLiteral("40 UZS"));
}

// Two purchases on one day check the summing, and one in the last minute of the previous month
// checks the border between months.
TEST_F(MonitoringOrdersTest, PurchasesPageCountsTheMonthByDayAndExportsIt)
{
    const QDate today = QDate::currentDate();
    const QDate first(today.year(), today.month(), 1);
    // Creates a purchase through the database class and waits for it, so it is stored before the
    // page opens. Each gets a fresh id, so two purchases of one day remain two records.
    const auto purchase = [](const DateTime& created, double total) {
        Shopping s;
        s.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        s.createdDate = created;
        s.updatedDate = created;
        s.totalPrice = total;
        awaitTask(ShoppingDatabase().createShopping(s, QString()));
    };
    // The second of the month, so the figures belong in the second row. A day shifted by one would
    // show.
    purchase(DateTime::local(first.year(), first.month(), 2, 9), 1000);
    purchase(DateTime::local(first.year(), first.month(), 2, 18), 500);
    // Stepping back from the first gives the right last day for a month of any length, and crosses
    // into the previous year in January.
    const QDate lastOfPrevious = first.addDays(-1);
    purchase(DateTime::local(lastOfPrevious.year(), lastOfPrevious.month(), lastOfPrevious.day(), 23, 59), 70.25);

    auto* page = openReport<MonitoringShoppingPage>(8);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->status() == 1; }));
    // One zero for each day of the month. Position 1 is the 2nd, where both purchases lie, and
    // comparing the whole list also proves the other days empty.
    QList<double> expected(first.daysInMonth(), 0);
    expected[1] = 2;
    EXPECT_EQ(countsOf(recordsOf(page->model())), expected);
    EXPECT_EQ(page->model()->record(1).total, 1500);
    EXPECT_EQ(find<QLabel>(QStringLiteral("monthSummary"))->text(), QStringLiteral("shopping: 2"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("monthSummaryTotal"))->text(), DoubleFormatter::priceUZS(1500));

    // The purchase of the previous month's last day counts there only.
    chooseFromMenu(page, QStringLiteral("yearButton"), QString::number(lastOfPrevious.year()));
    // Chosen by name, so the list of names is indexed with the month minus one. The year is picked
    // first because in January the previous month lies in another year.
    chooseFromMenu(page, QStringLiteral("monthButton"), MonitoringTexts::monthNames().at(lastOfPrevious.month() - 1));
    ASSERT_TRUE(waitUntil([&] { return page->month() == lastOfPrevious.month() && page->status() == 1; }));
    // Rows count from 0, so the last day of the month sits at its number minus one.
    EXPECT_EQ(page->model()->record(lastOfPrevious.day() - 1).count, 1);
    EXPECT_EQ(find<QLabel>(QStringLiteral("monthSummary"))->text(), QStringLiteral("shopping: 1"));

    const QString path = out.filePath(QStringLiteral("stats.xlsx"));
    answerSaveDialog(path);
    tap(page->findChild<QWidget*>(QStringLiteral("exportButton")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    EXPECT_EQ(offeredNames.last(), QStringLiteral("shopping_stats_report.xlsx"));
    const test::WorkbookRead book = readBack(path);
    ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
    const QList<QStringList> rows = book.sheet(QStringLiteral("Sheet1"));
    // As many rows as the previous month has days, plus the header.
    ASSERT_EQ(rows.size(), lastOfPrevious.day() + 1);
    EXPECT_EQ(rows[0], (QStringList{"Sana", "Hafta kuni", "Xaridlar soni", "Umumiy summa"}));
    // The fraction in 70.25 survives the export, and the day is the last one although the purchase
    // was made at 23:59.
    EXPECT_EQ(rows.last(), (QStringList{QLocale().toString(lastOfPrevious, QStringLiteral("d-MMMM, yyyy")),
                                        QLocale().toString(lastOfPrevious, QStringLiteral("dddd")), "1", "70.25"}));
    EXPECT_EQ(rows[1].mid(2), (QStringList{"0", "0"}));
}

// Three ingredients cover the cases of the report: no stock, no price, and a fractional price. The
// movements lie on today and yesterday, so one can be told from the other when the period moves.
TEST_F(MonitoringOrdersTest, IngredientsPageSumsUsageShowsStockAndExportsEveryDay)
{
    // The stock of 0, 3 and 5 also fixes the row order through the creation time: rice is row 0,
    // salt row 1 and oil row 2.
    putIngredient(QStringLiteral("rice"), 0, 1000);
    putIngredient(QStringLiteral("salt"), 3, std::nullopt);
    putIngredient(QStringLiteral("oil"), 5, 20.5);
    const DateTime today = DateTime::now().startOfDay();
    // A purchase of 10 and a sale of 2 on the same day: usage 12.
    putMovement(QStringLiteral("rice"), 10, today.addSeconds(9 * 3600), true);
    // Later on the same day than the purchase, which makes it the first of the two when the
    // records are listed newest first.
    putMovement(QStringLiteral("rice"), 2, today.addSeconds(13 * 3600), false);
    // Yesterday late in its last second.
    putMovement(QStringLiteral("oil"), 4, today.addMicroseconds(-500000), false);

    // The oil movement seeded just above lies half a second before midnight, at 23:59:59.5
    // yesterday.
    auto* page = openReport<MonitoringIngredientsPage>(4);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->status() == 1; }));
    ASSERT_EQ(page->model()->rowCount(), 3);
    const IngredientCard rice = page->model()->record(0);
    EXPECT_EQ(rice.ingredient.id, QStringLiteral("rice"));
    // Usage is the sum of the amounts, 10 + 2. The purchase isn't set off against the sale.
    EXPECT_EQ(rice.usage.amount, 12);
    EXPECT_EQ(page->model()->record(2).usage.amount, 0); // oil moved yesterday only

    // Stock colours.
    const QColor red(Qt::red), orange(0xFF, 0xA5, 0x00), green = QColor::fromRgba(0xFF0BC266);
    // Exactly 0 is red. Low stock and negative stock are both orange, and 5 is already green.
    for (const auto& [quantity, colour] : {std::pair{0.0, red}, {3.0, orange}, {-2.0, orange}, {5.0, green}})
        EXPECT_EQ(MonitoringIngredientsPage::stockColor(quantity), colour) << quantity;

    // A range ending yesterday takes in yesterday to its last instant.
    const QDate day = QDate::currentDate();
    tap(page->findChild<QWidget*>(QStringLiteral("rangeButton")));
    // The range button opens two pickers one after the other, and pickDate tells them apart by the
    // calendar it used last.
    pickDate(day.addDays(-2));
    pickDate(day.addDays(-1));
    ASSERT_TRUE(waitUntil([&] { return page->to().day() == day.addDays(-1).day() && page->status() == 1; }));
    // The movement at 23:59:59.5 is included, so the end of the range is the end of that day and
    // not its start.
    EXPECT_EQ(page->model()->record(2).usage.amount, 4);
    // Rice moved only today, which now lies outside the range.
    EXPECT_EQ(page->model()->record(0).usage.amount, 0);

    // Three days exported: the empty "Sheet1", then one sheet per day with
    // every ingredient; ".xlsx" is added to a bare name.
    page->setPeriod(DateTime::local(day.addDays(-2).year(), day.addDays(-2).month(), day.addDays(-2).day()),
                    DateTime::local(day.year(), day.month(), day.day()));
    // No extension here, and unlike the orders page this export adds it: the file is read back
    // under ".xlsx" below.
    const QString path = out.filePath(QStringLiteral("ingredients"));
    answerSaveDialog(path);
    // Set up before the tap, so an export that ends quickly is still counted.
    QSignalSpy ended(page, &MonitoringIngredientsPage::exportEnded);
    tap(page->findChild<QWidget*>(QStringLiteral("exportButton")));
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));
    EXPECT_EQ(offeredNames.last(), QStringLiteral("ingredients.xlsx"));
    const test::WorkbookRead book = readBack(path + QStringLiteral(".xlsx"));
    ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
    QStringList names{QStringLiteral("Sheet1")};
    // Counts down from two days ago to today, so the sheets are expected from oldest to newest.
    // names[1] is then two days ago, names[2] yesterday and names[3] today.
    for (int i = 2; i >= 0; --i)
        names << day.addDays(-i).toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(book.sheetNames, names);
    EXPECT_TRUE(book.sheet(QStringLiteral("Sheet1")).isEmpty());
    // Rows in the store's order; every ingredient on every day.
    const auto rowOf = [&](const QString& sheet, const QString& name) {
        // Finds a row by the ingredient's name in the second column. A missing ingredient gives an
        // empty row, which fails the comparison.
        for (const QStringList& row : book.sheet(sheet))
            if (row.value(1) == name)
                return row;
        return QStringList();
    };
    // The header and all three ingredients, on quiet days too.
    for (const QString& sheet : names.mid(1))
        EXPECT_EQ(book.sheet(sheet).size(), 4) << sheet.toStdString();
    EXPECT_EQ(book.sheet(names[3])[0], (QStringList{"Sana", "Tovar", "Tovar narxi", "Sarflangan miqdori", "Jami summa",
                                                    "Joriy qoldiq", "Qoldiq qiymati"}));
    // 12 used at 1,000 is 12,000. The stock columns are 0 because rice has none left.
    EXPECT_EQ(rowOf(names[3], "rice"), (QStringList{names[3], "rice", "1000", "12", "12000", "0", "0"}));
    // A missing price is written as 0, so the value of the 3 in stock is 0 as well.
    EXPECT_EQ(rowOf(names[3], "salt"), (QStringList{names[3], "salt", "0", "0", "0", "3", "0"}));
    // 4 × 20.5 = 82 for the usage and 5 × 20.5 = 102.5 for the stock.
    EXPECT_EQ(rowOf(names[2], "oil"), (QStringList{names[2], "oil", "20.5", "4", "82", "5", "102.5"}));
    // The stock columns show the present quantity on each day's sheet, so they are the same here
    // as on the day with the movement.
    EXPECT_EQ(rowOf(names[1], "oil"), (QStringList{names[1], "oil", "20.5", "0", "0", "5", "102.5"}));

    // The printout holds the days with movements only, and of each day the
    // ingredients that moved; a period without movements prints nothing.
    IngredientTransactionsService service(IsarDatabase::instance().isar(), page->from(), page->to());
    const QList<IngredientReportDay> printed = service.reportDays(awaitTask(RecipeDatabase().getIngredients()));
    // Of the three days only yesterday, with oil, and today, with rice, had movements. The
    // workbook has a sheet for the third day too, the printout doesn't.
    ASSERT_EQ(printed.size(), 2);
    EXPECT_EQ(printed[0].date, names[2]);
    ASSERT_EQ(printed[1].items.size(), 1);
    EXPECT_EQ(printed[1].items[0].name, QStringLiteral("rice"));
    EXPECT_EQ(printed[1].items[0].amount, 12);
    EXPECT_EQ(printed[1].items[0].total, 12000);
    // A period far from the movements, which were seeded around today.
    const DateTime quietDay = DateTime::local(2025, 3, 1);
    EXPECT_TRUE(IngredientTransactionsService(IsarDatabase::instance().isar(), quietDay, quietDay.addDays(2))
                    .reportDays(awaitTask(RecipeDatabase().getIngredients()))
                    .isEmpty());

    // The records of one ingredient, newest first, for its charts.
    page->setPeriod(today, today);
    ASSERT_TRUE(waitUntil([&] { return page->status() == 1 && page->model()->record(0).usage.amount == 12; }));
    // Asks the page's own service, so the records are limited to the period set just above.
    const QList<IngredientTransaction> riceRecords = awaitTask(page->service()->records(QStringLiteral("rice")));
    ASSERT_EQ(riceRecords.size(), 2);
    // The sale at 13:00 comes before the purchase at 9:00.
    EXPECT_EQ(riceRecords[0].amount.get(), 2);
    EXPECT_EQ(riceRecords[1].fromShopping, true);
    // The product is stored with the movement, so its name is at hand without a lookup.
    EXPECT_EQ(riceRecords[1].product->name, QStringLiteral("Plov"));

    // A tap on a card opens the ingredient's charts over its movements.
    auto* list = page->list();
    // The cards are drawn by the list and aren't widgets of their own, so the click goes to the
    // viewport at the place of the first row.
    test::click(list->viewport(), list->visualRect(page->model()->index(0)).center());
    IngredientChartsScreen* charts = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (charts = navigator->findChild<IngredientChartsScreen*>()) != nullptr; }));
}

// Two periods are set in quick succession, and movements just outside the second one tell which of
// them the page finally shows.
TEST_F(MonitoringOrdersTest, IngredientsPageReadsItsPeriodOffTheLoopAndTheNewestPeriodWins)
{
    // Equal quantities give both ingredients the same creation time. Rice is read as row 0 and
    // salt as row 1.
    putIngredient(QStringLiteral("rice"), 7, 1000);
    putIngredient(QStringLiteral("salt"), 7, 10);
    const DateTime first = DateTime::local(2025, 3, 1);
    // Over 1-3 March: a purchase of 10 and a sale of 2 of rice (the last at
    // the last day's 23:59:59.5), salt sold on 4 March only.
    putMovement(QStringLiteral("rice"), 10, first.addSeconds(10 * 3600), true);
    // Three days on and half a second back is 3 March at 23:59:59.5, the last moment that belongs
    // to the period.
    putMovement(QStringLiteral("rice"), 2, first.addDays(3).addMicroseconds(-500000), false);
    // Exactly the midnight that ends the period, so it must be left out.
    putMovement(QStringLiteral("salt"), 3, first.addDays(3), false);
    // On 28 February, a day too early. The wider period set first includes both salt movements and
    // would show 3 + 5 = 8.
    putMovement(QStringLiteral("salt"), 5, first.addDays(-1), false);

    auto* page = openReport<MonitoringIngredientsPage>(4);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->status() == 1; }));
    // The period is read in the worker. A worker may already be done when its
    // answer is awaited, so right after the period is set the page either
    // shows its loading state with nothing read yet, or has its figures.
    page->setPeriod(first.addDays(-1), first.addDays(3));
    // Which branch runs depends on the worker's speed, so both are accepted. What is ruled out is
    // a page that says loading while its service has data, or the other way round.
    if (page->status() == 0) {
        EXPECT_FALSE(page->service()->loaded());
    } else {
        EXPECT_TRUE(page->service()->loaded());
    }
    // A second period picked before the first has come in: only it is shown.
    page->setPeriod(first, first.addDays(2));
    ASSERT_TRUE(waitUntil([&] { return page->status() == 1; }));
    // A few turns of the event loop give the answer for the first period a chance to arrive late
    // and do its damage before the checks.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(page->from(), first);
    EXPECT_EQ(page->model()->record(0).usage.amount, 12);
    // An 8 here would mean that the first, wider period had been drawn over the second.
    EXPECT_EQ(page->model()->record(1).usage.amount, 0);
    // Built by a lambda that is called on the spot, which keeps the path and the spy local. As it
    // returns a value it can only use EXPECT, since a fatal check needs a function returning void.
    const test::WorkbookRead book = [&] {
        const QString path = out.filePath(QStringLiteral("ingredients.xlsx"));
        answerSaveDialog(path);
        QSignalSpy ended(page, &MonitoringIngredientsPage::exportEnded);
        tap(page->findChild<QWidget*>(QStringLiteral("exportButton")));
        EXPECT_TRUE(waitUntil([&] { return ended.count() == 1; }));
        return readBack(path);
    }();
    // Row 1 is the first ingredient below the header, rice, and column 3 is the amount used.
    // value() gives an empty text if the sheet is short, so a missing sheet fails the comparison
    // instead of stopping the run.
    EXPECT_EQ(book.sheet(QStringLiteral("2025-03-01")).value(1).value(3), QStringLiteral("10"));
    // The sale from the last half second of 3 March is put on that day's sheet.
    EXPECT_EQ(book.sheet(QStringLiteral("2025-03-03")).value(1).value(3), QStringLiteral("2"));
}

// Fills the store with a plausible month and takes one picture of each of the four reports. It
// checks that the pages open, load and close, not their figures.
TEST_F(MonitoringOrdersTest, Screenshots)
{
    useTranslationsForScreenshots();
    const QDate today = QDate::currentDate();
    // Only days up to today get data, so the rest of the month stays empty in the picture.
    for (int d = 1; d <= today.day(); ++d) {
        const QDate day(today.year(), today.month(), d);
        // Gives between one and five orders a day in a fixed pattern, without chance: on day 1 it
        // is 7 % 5 + 1 = 3, on day 5 it is 0 + 1 = 1.
        for (int i = 0; i < (d * 7) % 5 + 1; ++i) {
            // Runs from 85,000 to 160,000 in steps of 15,000, so neighbouring days differ. The
            // first order of day 1 costs 100,000.
            const double price = 85000 + 15000 * ((i + d) % 6);
            putOrder(at(day, 9 + i), price, "completed",
                     {Percent(i % 2 ? QStringLiteral("card") : QStringLiteral("cash"), price)});
        }
        // Every third day gets a purchase that grows with the date: 480,000 on the 3rd and 510,000
        // on the 6th.
        if (d % 3 == 0) {
            Shopping s;
            s.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            s.createdDate = DateTime::local(day.year(), day.month(), d, 10);
            s.updatedDate = s.createdDate;
            s.totalPrice = 450000 + 10000 * d;
            awaitTask(ShoppingDatabase().createShopping(s, QString()));
        }
    }
    // Quantities of 42, 3 and 0 bring all three stock colours into the picture: green, orange and
    // red.
    const QList<std::tuple<QString, double, double>> stock = {
        {QStringLiteral("Guruch"), 42, 14000}, {QStringLiteral("Sabzi"), 3, 6000}, {QStringLiteral("Go'sht"), 0, 98000}};
    int n = 0;
    for (const auto& [name, quantity, price] : stock) {
        Ingredient g;
        g.id = QStringLiteral("g%1").arg(n);
        g.name = name;
        g.quantity = quantity;
        g.unitPrice = price;
        g.measure = QStringLiteral("kg");
        // The counter goes up here, after the id was built from it. The amount further down
        // therefore uses the raised value: 2.5 for the first ingredient, then 5 and 7.5.
        g.createdAt = DateTime::local(2026, 1, 1, 9 + n++);
        g.updatedAt = g.createdAt;
        awaitTask(RecipeDatabase().saveIngredient(g, std::nullopt, StockBooking::BookedByCaller));
        IngredientTransaction t;
        t.id = g.id;
        t.amount = 2.5 * n;
        t.createdDate = DateTime::now().toIso8601();
        t.updatedDate = t.createdDate.get();
        t.product = ProductIsar();
        Isar& isar = IsarDatabase::instance().isar();
        isar.writeTxn([&] { isar.collection<IngredientTransaction>().put(t); });
    }

    // The last argument is a null pointer used only for its type, which tells the lambda which
    // page class to look for. A fatal check inside leaves just the lambda, not the test.
    const auto shoot = [&](int card, const QString& name, auto* typeTag) {
        using Page = std::remove_pointer_t<decltype(typeTag)>;
        auto* dashboard = navigator->findChild<MonitoringPage*>();
        tap(dashboard->card(card));
        Page* page = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (page = navigator->findChild<Page*>()) && page->status() == 1; }));
        // Lets the page finish sliding in and drawing before the picture is taken, in short steps
        // that keep the event loop running.
        for (int i = 0; i < 12; ++i)
            settleFor(50);
        grabWidgetToPng(navigator, name);
        AppRouter::close(page);
        // The page has to be gone before the next call, which taps a card on the dashboard beneath
        // it.
        ASSERT_TRUE(waitUntil([&] { return navigator->findChild<Page*>() == nullptr; }));
    };
    // The first report goes through openReport because that also opens the dashboard. The
    // following ones reuse that dashboard, as a second call would open another main page.
    ASSERT_NE(openReport<MonitoringOrdersPage>(3), nullptr);
    for (int i = 0; i < 12; ++i)
        settleFor(50);
    grabWidgetToPng(navigator, QStringLiteral("monitoring_orders"));
    AppRouter::close(navigator->findChild<MonitoringOrdersPage*>());
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<MonitoringOrdersPage*>() == nullptr; }));
    shoot(5, QStringLiteral("monitoring_payments"), static_cast<MonitoringPaymentsPage*>(nullptr));
    shoot(8, QStringLiteral("monitoring_shopping"), static_cast<MonitoringShoppingPage*>(nullptr));
    shoot(4, QStringLiteral("monitoring_ingredients"), static_cast<MonitoringIngredientsPage*>(nullptr));
}
