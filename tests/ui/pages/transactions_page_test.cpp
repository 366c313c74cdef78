// The money ledger on real stores: pages of 30, ranges of whole days, whole
// payment keys, the totals, the editor's sign, date and employee, typed
// amounts that are not numbers, the live reload and the workbook export
// read back by an independent reader.

#include "ui/pages/staff_money_fixture.h"

#include "core/config/localization.h"
#include "core/database/transaction_category_database.h"
#include "core/extensions/double_formatter.h"
#include "core/services/printer_services.h"
#include "core/utils/date_time.h"
#include "ui/pages/main_page.h"
#include "ui/pages/transactions_page/add_transaction_page.h"
#include "ui/pages/transactions_page/transactions_dashboard.h"
#include "ui/pages/transactions_page/transactions_filter.h"
#include "ui/pages/transactions_page/transactions_page.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/filter_chip.h"
#include "ui/support/widget_grab.h"

#include "support/workbook_reader.h"

#include <QFileDialog>
#include <QFontMetricsF>
#include <QListView>
#include <QScopeGuard>
#include <QScrollBar>

#include <cmath>

#include "ui/services/save_file_dialog.h"

using test::awaitTask;

namespace {

// Drives the ledger page through its widgets over transactions kept in a real store, then compares
// rows, labels, toasts and stored records with what was put in. A test usually stores its rows,
// opens the page, which starts on today, changes a filter or taps a button, and calls waitLoaded
// before reading anything, because the page reloads asynchronously. The tests share the navigator,
// the provider container and the store through the base fixture, so the current employee and the
// window size have to be set before the step that depends on them.
class TransactionsPageTest : public StaffMoneyTest {
protected:
    // Hands the page back even if the wait runs out, so a page that is still loading shows up in
    // the caller's first expectation and not here.
    TransactionsPage* openPage()
    {
        auto* page = show(new TransactionsPage);
        waitUntil([&] { return !page->isLoading(); });
        return page;
    }
    // Rows meant for the freshly opened page take their date from here: the page starts on the
    // current day, and a row with a fixed date stays out of sight until a day, a range or an
    // employee is chosen.
    static QString todayAt(int hour, int minute = 0)
    {
        const QDate d = QDate::currentDate();
        return DateTime::local(d.year(), d.month(), d.day(), hour, minute).toIso8601();
    }
    static QStringList notes(const QList<Transaction>& list)
    {
        QStringList out;
        for (const Transaction& t : list)
            out << t.note;
        return out;
    }
    // Two awaited writes: the row is stored first, then the note is added under the same id. The
    // returned copy carries the note as well, so a caller can change another field and update with
    // it without losing the note.
    Transaction storeNoted(double value, const QString& date, const QString& note, const QString& payment = QStringLiteral("cash"),
                           const QString& category = QStringLiteral("Boshqa"))
    {
        Transaction t = storeTransaction(value, date, payment, category);
        t.note = note;
        awaitTask(TransactionsDatabase().update(t, t.id));
        return t;
    }
    // The short settle comes first because a filter change or a store write may not have started
    // its reload yet. Without it isLoading() could still be false from the previous load, and the
    // wait would end at once on old rows. ASSERT_TRUE leaves only this helper, so after a failed
    // wait the calling test still runs on.
    void waitLoaded(TransactionsPage* page)
    {
        settleFor(20);
        ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    }
};

} // namespace

// A full page offers the next button even when nothing follows it: with exactly 30 rows page 2 can
// be opened and is empty. A page with fewer than 30 rows has no next button.
TEST_F(TransactionsPageTest, PagesOfThirtyWithTheNextButtonAtExactlyThirty)
{
    EXPECT_EQ(TransactionsPage::pagerText(1), QStringLiteral("1 (1 - 30)"));
    EXPECT_EQ(TransactionsPage::pagerText(2), QStringLiteral("2 (31 - 60)"));
    for (int i = 0; i < 30; ++i)
        storeTransaction(-(i + 1) * 1000.0, todayAt(8, i));
    TransactionsPage* page = openPage();
    ASSERT_EQ(page->pageRows().size(), 30);
    // Row i is stored at 08:i with -(i + 1) * 1000, so the newest one, i = 29 at 08:29, holds
    // -30000.
    EXPECT_EQ(page->pageRows().first().value, -30000.0); // newest first
    EXPECT_EQ(find<QLabel>(QStringLiteral("pageLabel"))->text(), QStringLiteral("1 (1 - 30)"));
    EXPECT_EQ(find(QStringLiteral("previousPageButton")), nullptr);
    tap(find(QStringLiteral("nextPageButton")));
    waitLoaded(page);
    EXPECT_EQ(page->page(), 2);
    EXPECT_TRUE(page->pageRows().isEmpty());
    // The count is that of the whole narrowed list, so it stays 30 although page 2 has no rows.
    EXPECT_EQ(page->narrowedCount(), 30);
    EXPECT_TRUE(find(QStringLiteral("emptyView"))->isVisible());
    // The pager is hidden together with the empty page's rows, so its previous button can't be
    // tapped here; the test gets back to page 1 through a filter change.
    EXPECT_FALSE(find(QStringLiteral("pager"))->isVisible());
    // Every filter change returns to page 1.
    page->chooseSign(TransactionFilter::Sign::expense);
    waitLoaded(page);
    EXPECT_EQ(page->page(), 1);

    // A 31st row: page 2 holds it, with the previous button and no next.
    storeTransaction(5.0, todayAt(7));
    waitLoaded(page);
    // The added row is an income, which the expense sign keeps out. With both signs shown the list
    // has 31 rows, and 07:00 is older than every 08:xx row, so the new one lands alone on page 2.
    page->chooseSign(TransactionFilter::Sign::all);
    waitLoaded(page);
    tap(find(QStringLiteral("nextPageButton")));
    waitLoaded(page);
    ASSERT_EQ(page->pageRows().size(), 1);
    EXPECT_EQ(find<QLabel>(QStringLiteral("pageLabel"))->text(), QStringLiteral("2 (31 - 60)"));
    EXPECT_NE(find(QStringLiteral("previousPageButton")), nullptr);
    EXPECT_EQ(find(QStringLiteral("nextPageButton")), nullptr);
}

// 65 of today's transactions among other days': the pager's buttons step
// through pages that follow one another newest first, with no row missed or
// shown twice, and the totals on every page are those of all 65.
TEST_F(TransactionsPageTest, PagesFollowOneAnotherAndTheTotalsCoverEveryPage)
{
    // Both sums are kept as positive amounts, the way the labels show them; only the net is a
    // difference.
    double income = 0;
    double expense = 0;
    QStringList newestFirst;
    for (int i = 0; i < 65; ++i) {
        // Every fourth row is an expense: i = 0 gives -1000 and i = 4 gives -1004, while i = 1
        // gives 1000 and i = 2 gives 1500. That makes 17 expenses and 48 incomes, mixed over all
        // three pages.
        const double value = i % 4 == 0 ? -(1000.0 + i) : 500.0 * (i + 1);
        // One row a minute, carried into the next hour: i = 59 is 08:59 and i = 60 is 09:00. No
        // two rows share a time, so newest first has exactly one right order.
        storeNoted(value, todayAt(8 + i / 60, i % 60), QStringLiteral("t%1").arg(i),
                   i % 3 ? QStringLiteral("cash") : QStringLiteral("card"),
                   i % 2 ? QStringLiteral("Boshqa") : QStringLiteral("Xarid"));
        (value >= 0 ? income : expense) += std::fabs(value);
        // Times rise with i, so prepending builds the expected order: t64 first, t0 last.
        newestFirst.prepend(QStringLiteral("t%1").arg(i));
    }
    const QDate yesterday = QDate::currentDate().addDays(-1);
    // One minute before today begins, the closest a foreign row can come. This row and the older
    // one carry large amounts, so if either slipped into the day, the totals would no longer
    // match.
    storeNoted(777777, DateTime::local(yesterday.year(), yesterday.month(), yesterday.day(), 23, 59).toIso8601(),
               QStringLiteral("yesterday"));
    storeNoted(-888888, QStringLiteral("2025-06-01T12:00:00.000"), QStringLiteral("long ago"));
    TransactionsPage* page = openPage();
    const auto totalsAreAllRows = [&] {
        EXPECT_EQ(find<QLabel>(QStringLiteral("incomeValue"))->text(), DoubleFormatter::priceUZS(income));
        EXPECT_EQ(find<QLabel>(QStringLiteral("expenseValue"))->text(), DoubleFormatter::priceUZS(expense));
        EXPECT_EQ(find<QLabel>(QStringLiteral("netValue"))->text(), DoubleFormatter::priceUZS(income - expense));
    };
    QStringList seen;
    // 65 rows make pages of 30, 30 and 5. The loop taps next only twice, since the short third
    // page has no next button.
    for (int p = 1; p <= 3; ++p) {
        EXPECT_EQ(find<QLabel>(QStringLiteral("pageLabel"))->text(), TransactionsPage::pagerText(p));
        totalsAreAllRows();
        seen << notes(page->pageRows());
        if (p < 3) {
            tap(find(QStringLiteral("nextPageButton")));
            waitLoaded(page);
        }
    }
    EXPECT_EQ(find(QStringLiteral("nextPageButton")), nullptr);
    // Comparing the joined pages with the full list, in order, catches a row missed or repeated
    // where two pages meet, which a check of page sizes would not.
    EXPECT_EQ(seen, newestFirst);
    tap(find(QStringLiteral("previousPageButton")));
    waitLoaded(page);
    EXPECT_EQ(page->page(), 2);
    // Page 2 covers positions 30 to 59 of the newest-first list, that is t34 down to t5.
    EXPECT_EQ(notes(page->pageRows()), newestFirst.mid(30, 30));
    totalsAreAllRows();
}

// The stored times sit on the edges of the range from 3 to 5 March: the last millisecond of the
// 2nd and the first of the 6th must stay out, the first of the 3rd and the last of the 5th must be
// in.
TEST_F(TransactionsPageTest, ARangeCoversWholeDaysAndADayItsOwnDate)
{
    storeNoted(1, QStringLiteral("2026-03-02T23:59:59.999"), "2 Mar");
    storeNoted(1, QStringLiteral("2026-03-03T00:00:00.000"), "3 Mar");
    storeNoted(1, QStringLiteral("2026-03-04T12:00:00.000"), "4 Mar");
    storeNoted(1, QStringLiteral("2026-03-05T23:59:59.999"), "5 Mar");
    storeNoted(1, QStringLiteral("2026-03-06T00:00:00.000"), "6 Mar");
    TransactionsPage* page = openPage();
    // The page opens on today alone, so the March rows are stored but not counted.
    EXPECT_EQ(page->narrowedCount(), 0);
    page->chooseRange(QDate(2026, 3, 3), QDate(2026, 3, 5));
    waitLoaded(page);
    EXPECT_EQ(notes(page->pageRows()), (QStringList{"5 Mar", "4 Mar", "3 Mar"}));
    EXPECT_EQ(find<FilterChip>(QStringLiteral("rangeChip"))->label(), QStringLiteral("03.03 — 05.03"));
    EXPECT_FALSE(find<FilterChip>(QStringLiteral("dayChip"))->isSelected());
    ASSERT_NE(find(QStringLiteral("clearRangeChip")), nullptr);

    // A day clears the range; clearing a range returns to the kept day.
    page->chooseDay(QDate(2026, 3, 6));
    waitLoaded(page);
    EXPECT_EQ(notes(page->pageRows()), QStringList{"6 Mar"});
    // A chosen day and a range exclude each other; the day has to reset the range, or both would
    // narrow the list at once.
    EXPECT_FALSE(page->rangeStart().has_value());
    page->chooseRange(QDate(2026, 3, 2), QDate(2026, 3, 3));
    waitLoaded(page);
    EXPECT_EQ(notes(page->pageRows()), (QStringList{"3 Mar", "2 Mar"}));
    tap(find(QStringLiteral("clearRangeChip")));
    waitLoaded(page);
    EXPECT_EQ(notes(page->pageRows()), QStringList{"6 Mar"});

    // An employee clears the day: every day of that employee is listed.
    Employee e;
    e.id = QStringLiteral("e7");
    e.fullname = QStringLiteral("Bobur");
    Transaction t = storeNoted(1, QStringLiteral("2026-01-10T10:00:00.000"), "Bobur's");
    // storeNoted takes no employee, so the row gets one through a further update under its id.
    t.employee = e;
    awaitTask(TransactionsDatabase().update(t, t.id));
    page->chooseEmployee(e);
    waitLoaded(page);
    EXPECT_FALSE(page->day().has_value());
    EXPECT_EQ(notes(page->pageRows()), QStringList{"Bobur's"});
    page->chooseEmployee(std::nullopt);
    waitLoaded(page);
    // Unlike clearing a range, clearing the employee does not bring the earlier day back. With
    // neither day, range nor employee set, the five March rows and Bobur's are all listed, which
    // gives 6.
    EXPECT_EQ(page->narrowedCount(), 6);
}

// A stored payment type may hold several keys joined by a comma. "cash, card" matches "card"
// because one of its keys is equal to it, while "uzcard" and "mastercard" merely contain those
// letters and must not match.
TEST_F(TransactionsPageTest, APaymentTypeMatchesWholeKeysOnly)
{
    const QString day = todayAt(10);
    storeNoted(1, day, "card", QStringLiteral("card"));
    storeNoted(1, day, "cash and card", QStringLiteral("cash, card"));
    storeNoted(1, day, "uzcard", QStringLiteral("uzcard"));
    storeNoted(1, day, "mastercard", QStringLiteral("mastercard"));
    storeNoted(1, day, "cash", QStringLiteral("cash"));
    storeNoted(-1, day, "card expense", QStringLiteral("card"), QStringLiteral("Xarid"));
    TransactionsPage* page = openPage();
    page->choosePaymentType(QStringLiteral("card"));
    waitLoaded(page);
    QStringList found = notes(page->pageRows());
    // The rows share one timestamp, so their order among themselves is not part of what is tested;
    // sorting makes the comparison independent of it.
    found.sort();
    EXPECT_EQ(found, (QStringList{"card", "card expense", "cash and card"}));
    // Other filters still apply; the sign "income" holds 0 and more.
    page->chooseCategory(QStringLiteral("Xarid"));
    waitLoaded(page);
    EXPECT_EQ(notes(page->pageRows()), QStringList{"card expense"});
    page->chooseCategory(std::nullopt);
    page->chooseSign(TransactionFilter::Sign::income);
    waitLoaded(page);
    // Clearing the category leaves the payment type in force. Of the three rows paid by card,
    // "card expense" is negative, so "card" and "cash and card" remain.
    EXPECT_EQ(page->narrowedCount(), 2);
}

TEST_F(TransactionsPageTest, TheTotalsDropZeroSumsAndSortByAbsoluteValue)
{
    QList<Transaction> list;
    auto add = [&](double value, const QString& payment, std::optional<QString> category) {
        Transaction t;
        t.value = value;
        t.paymentType = payment;
        t.category = category;
        list.append(t);
    };
    add(-300, QStringLiteral("cash"), QStringLiteral("Xarid"));
    add(100, QStringLiteral("cash"), QStringLiteral("Ijara"));
    add(-100, QStringLiteral("card"), QStringLiteral("Ijara"));
    add(50, QStringLiteral("cash, card"), std::nullopt);
    add(-2000, QStringLiteral("card"), QStringLiteral("Kommunal"));
    const TransactionFigures f = TransactionFigures::of(list);
    // Income and expense add up the rows by sign, before any grouping: 100 + 50 = 150 and 300 +
    // 100 + 2000 = 2400, so the net is -2250.
    EXPECT_EQ(f.income, 150.0);
    EXPECT_EQ(f.expense, 2400.0);
    EXPECT_EQ(f.net, -2250.0);
    // "Ijara" sums to 100 - 100 = 0 and drops out, though both of its rows still count in income
    // and expense. The others are ordered by size regardless of sign: 2000, 300, 50. The row
    // without a category is listed under "-".
    const TransactionSums categories = TransactionsDashboard::shownLines(f.categories);
    ASSERT_EQ(categories.size(), 3);
    EXPECT_EQ(categories[0], qMakePair(QStringLiteral("Kommunal"), -2000.0));
    EXPECT_EQ(categories[1], qMakePair(QStringLiteral("Xarid"), -300.0));
    EXPECT_EQ(categories[2], qMakePair(QStringLiteral("-"), 50.0));
    // A combined type is a line of its own and is not split between its keys: "card" has -100 -
    // 2000 = -2100, "cash" has -300 + 100 = -200 and "cash, card" has 50.
    const TransactionSums payments = TransactionsDashboard::shownLines(f.payments);
    ASSERT_EQ(payments.size(), 3);
    EXPECT_EQ(payments[0].second, -2100.0);
    EXPECT_EQ(payments[2].first, Printing::capitalized(appText(QStringLiteral("cash, card"))));
    EXPECT_TRUE(TransactionsDashboard::shownLines({{QStringLiteral("Ijara"), 0.0}}).isEmpty());

    // Shown: an expense-only day gives 0 income and a red negative balance.
    storeTransaction(-5000, todayAt(9), QStringLiteral("cash"), QStringLiteral("Xarid"));
    TransactionsPage* page = openPage();
    ASSERT_NE(find(QStringLiteral("TransactionsDashboard")), nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("incomeValue"))->text(), DoubleFormatter::priceUZS(0));
    EXPECT_EQ(find<QLabel>(QStringLiteral("expenseValue"))->text(), DoubleFormatter::priceUZS(5000));
    EXPECT_EQ(find<QLabel>(QStringLiteral("netValue"))->palette().color(QPalette::WindowText), AppColors::warning());
    // A day without transactions removes the dashboard altogether instead of showing it with
    // zeros.
    page->chooseDay(QDate(2025, 1, 1));
    waitLoaded(page);
    EXPECT_EQ(find(QStringLiteral("TransactionsDashboard")), nullptr);
}

TEST_F(TransactionsPageTest, TheEditorStoresTheSignedAmountAndAnEditKeepsDateAndEmployee)
{
    Employee cashier;
    cashier.id = QStringLiteral("e1");
    cashier.fullname = QStringLiteral("Dilnoza");
    // The current employee is set before the editor saves, because a new transaction is stored
    // with whoever is current at that time.
    globalContainer().setState(currentEmployeeProvider, cashier);
    TransactionsPage* page = openPage();
    tap(find(QStringLiteral("AddTransactionBtn")));
    settleFor(40);
    auto* editor = navigator->findChild<AddTransactionPage*>();
    ASSERT_NE(editor, nullptr);
    // A new entry starts as an expense, which is why the 5000 typed further down is stored as
    // -5000 without touching the sign buttons.
    EXPECT_TRUE(editor->isExpense());
    EXPECT_EQ(editor->paymentType(), QStringLiteral("cash"));
    EXPECT_EQ(editor->category(), QStringLiteral("Boshqa"));

    // Amounts that are not finite numbers are refused; nothing is stored.
    for (const char* bad : {"", "abc", "5,5", "nan", "inf", "1e999"}) {
        // The list mixes text that is no number with values that parse but aren't finite: "1e999"
        // is well formed yet beyond the range of a double.
        type("transactionAmountField", QString::fromLatin1(bad));
        // The last refusal's toast is cleared away first: each refusal
        // shows its own.
        closeToasts();
        confirmSheet();
        EXPECT_TRUE(waitUntil([&] { return toasts().contains(appText(QStringLiteral("amountInputError"))); }, 30000))
            << bad;
    }
    EXPECT_TRUE(storedTransactions().isEmpty());

    // Spaces around the amount are accepted, in contrast to the refused inputs above.
    type("transactionAmountField", " 5000 ");
    type("transactionNoteField", "Ijara to'lovi");
    confirmSheet();
    // Waits for the row and for the editor to be gone, since the second part of the test looks for
    // a new editor and must not find this one.
    ASSERT_TRUE(waitUntil([&] { return storedTransactions().size() == 1 && !navigator->findChild<AddTransactionPage*>(); }));
    const Transaction stored = storedTransactions().first();
    EXPECT_EQ(stored.value, -5000.0);
    EXPECT_EQ(stored.note, QStringLiteral("Ijara to'lovi"));
    ASSERT_TRUE(stored.employee.has_value());
    EXPECT_EQ(stored.employee->id, cashier.id);
    EXPECT_TRUE(stored.createdDate.startsWith(QDate::currentDate().toString(Qt::ISODate)));
    // The live reload lists it.
    ASSERT_TRUE(waitUntil([&] { return page->pageRows().size() == 1; }));

    // Edited by another cashier: 5000.0 with "exitSumm" active; the date and
    // the employee stay.
    Transaction older = stored;
    // Moved to 00:05 so that a date rewritten by the edit would differ from the kept one. It is
    // still today, so the page goes on listing the row.
    older.createdDate = todayAt(0, 5);
    awaitTask(TransactionsDatabase().update(older, older.id));
    Employee other;
    other.id = QStringLiteral("e2");
    other.fullname = QStringLiteral("Aziz");
    globalContainer().setState(currentEmployeeProvider, other);
    waitLoaded(page);
    page->editTransaction(storedTransactions().first());
    settleFor(40);
    editor = navigator->findChild<AddTransactionPage*>();
    ASSERT_NE(editor, nullptr);
    // The field shows the amount without its sign; the stored -5000 is split into 5000.0 and the
    // active "exitSumm" button. Tapping "enterSumm" is therefore enough to turn it into +5000.
    EXPECT_EQ(fieldText("transactionAmountField"), QStringLiteral("5000.0"));
    EXPECT_TRUE(find(QStringLiteral("exitSummButton"))->property("active").toBool());
    EXPECT_EQ(fieldText("transactionEmployeeField"), QStringLiteral("Dilnoza"));
    tap(find(QStringLiteral("enterSummButton")));
    confirmSheet();
    // value(0) yields a default transaction if the list is empty, so polling can't read past its
    // end.
    ASSERT_TRUE(waitUntil([&] { return storedTransactions().value(0).value == 5000.0; }));
    const Transaction edited = storedTransactions().first();
    // The same id shows that the edit replaced the stored row and did not add a second one.
    EXPECT_EQ(edited.id, stored.id);
    EXPECT_EQ(edited.createdDate, older.createdDate);
    EXPECT_EQ(edited.employee.value_or(Employee()).id, cashier.id);
}

TEST_F(TransactionsPageTest, ANewCategoryIsOfferedAtOnceAndByTheFilter)
{
    TransactionsPage* page = openPage();
    page->editTransaction(std::nullopt);
    settleFor(40);
    auto* editor = navigator->findChild<AddTransactionPage*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitUntil([&] { return editor->categories().size() == 6; }));
    // A blank name and one that already exists add nothing. The count is then read from the
    // database, so a duplicate that was stored but not shown would be noticed too.
    editor->addCategory(QStringLiteral("   "));
    editor->addCategory(QStringLiteral("Boshqa"));
    settleFor(40);
    EXPECT_EQ(awaitTask(TransactionCategoryDatabase().getAll()).size(), 6);
    // The name is trimmed before it is stored, and the new category becomes the editor's selected
    // one.
    editor->addCategory(QStringLiteral(" Reklama "));
    ASSERT_TRUE(waitUntil([&] { return editor->categories().size() == 7; }));
    EXPECT_EQ(editor->category(), QStringLiteral("Reklama"));
    AppRouter::close(editor);
    settleFor(40);
    // The filter's next rebuild offers it as the last entry.
    page->chooseSign(TransactionFilter::Sign::all);
    waitLoaded(page);
    settleFor(40);
    tap(find(QStringLiteral("categoryChip")));
    // The seventh category is reached as popupItem7, so this wait fails as long as the menu offers
    // only the first six.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupItem7")) != nullptr; }));
    tap(find(QStringLiteral("popupItem7")));
    waitLoaded(page);
    EXPECT_TRUE(find<QWidget>(QStringLiteral("categoryChip")) != nullptr);
}

TEST_F(TransactionsPageTest, TheExportHoldsTheWholeNarrowedListUnderFixedHeaders)
{
    // 31 rows, one more than a page holds. Days cycle through 3, 4 and 5 March and the minute is
    // i, so i = 0 at 10:00 on the 3rd is the oldest. It also carries the note that starts with
    // "=", which a spreadsheet could take for a formula.
    for (int i = 0; i < 31; ++i)
        storeNoted(i % 2 ? 1000.0 : -250.5, QStringLiteral("2026-03-0%1T10:%2:00.000").arg(3 + i % 3).arg(i, 2, 10, QLatin1Char('0')),
                   i == 0 ? QStringLiteral("=1+2") : QStringLiteral("n%1").arg(i));
    TransactionsPage* page = openPage();
    page->chooseRange(QDate(2026, 3, 3), QDate(2026, 3, 5));
    waitLoaded(page);
    ASSERT_EQ(page->narrowedCount(), 31);
    EXPECT_EQ(page->pageRows().size(), 30);
    tap(find(QStringLiteral("exportButton")));
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = SaveFileDialog::shownDialog()) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Faylni saqlash"));
    EXPECT_EQ(dialog->selectedFiles().value(0).section(QLatin1Char('/'), -1),
              QStringLiteral("03.03.2026 - 05.03.2026_transactions.xlsx"));
    const QString path = dir.filePath(QStringLiteral("ledger.xlsx"));
    ASSERT_TRUE(test::answerSaveDialog(path));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); })) << toasts().join(QStringLiteral("|")).toStdString();
    // The loading view is gone with the export.
    ASSERT_TRUE(waitUntil([&] { return topRoute() != QStringLiteral("AppLoadingDialog"); }));
    settleFor(40);
    const test::WorkbookRead read = test::readWorkbookWithPython(path);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.sheetNames, QStringList{"Sheet1"});
    const QList<QStringList> rows = read.sheet(QStringLiteral("Sheet1"));
    // One header row and the 31 transactions; an export of the visible page alone would give 31
    // rows in total.
    ASSERT_EQ(rows.size(), 32);
    EXPECT_EQ(rows[0], (QStringList{"Sana", "Summa", "To'lov turi", "Kategoriya", "Izoh", "Xodim"}));
    // Oldest last: the first stored transaction, whose note stays text.
    EXPECT_EQ(rows[31], (QStringList{"2026-03-03 10:00", "-250.5", "cash", "Boshqa", "=1+2", "-"}));
}

// The ledger beside the administrator's sidebar, in Russian, by real input:
// at 1280 x 800 the date column shows the whole date with its time and the
// payment-type menu stays inside the window (its last entry is reached and
// applies); narrowed to 1000 px the rows follow the window as the header
// does, with no horizontal scroll bar, and a row's delete button is where
// it is drawn.
TEST_F(TransactionsPageTest, TheRowsFollowTheWindowAndTheirDatesAndMenuFitIt)
{
    Localization& l10n = Localization::instance();
    const AppLocale before = l10n.locale();
    l10n.setLocale(AppLocale{QStringLiteral("ru"), QStringLiteral("RU")});
    // The locale belongs to a shared instance and would carry over into later tests. The guard
    // puts it back on every way out, including the early return of a failed ASSERT.
    const auto restore = qScopeGuard([&] { l10n.setLocale(before); });
    Employee cashier;
    cashier.id = QStringLiteral("e1");
    cashier.fullname = QStringLiteral("Dilnoza Karimova");
    for (int i = 0; i < 3; ++i)
        storeNoted(150000 + i, todayAt(23, 58), QStringLiteral("Аренда за сентябрь %1").arg(i), QStringLiteral("card"),
                   QStringLiteral("Xarid"));
    // The one row with an employee. Its id is kept because the delete button is looked for on this
    // row later.
    Transaction withEmployee = storeTransaction(-42000, todayAt(9, 5), QStringLiteral("cash"), QStringLiteral("Boshqa"),
                                                cashier);
    globalContainer().setState(currentEmployeeProvider, Employees::administrator());
    navigator->resize(1280, 800);
    show(new MainPage);
    tap(find(QStringLiteral("sidebar_transactions")));
    TransactionsPage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = navigator->findChild<TransactionsPage*>()) && page->isVisible(); }));
    waitLoaded(page);
    auto* list = find<QListView>(QStringLiteral("ledgerList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 4);

    // The whole date and time in the date column, in whichever month (the
    // shown rows' and every other).
    const QFontMetricsF fm(AppFonts::regular(14));
    QStringList dates;
    for (int row = 0; row < 4; ++row)
        dates << TransactionsPage::dateText(page->pageRows()[row].createdDate);
    // Month names differ in width, so a column that fits today's date might still cut another
    // month's; one date from each month is measured.
    for (int month = 1; month <= 12; ++month)
        dates << TransactionsPage::dateText(DateTime::local(2026, month, 28, 23, 58).toIso8601());
    const QRectF content = QRectF(list->visualRect(list->model()->index(0, 0))).adjusted(40, 2, -40, -2);
    for (const QString& date : dates)
        EXPECT_GE(TransactionsPage::columns(content)[0].width() - 8, fm.horizontalAdvance(date)) << date.toStdString();
    grabWidgetToPng(navigator, QStringLiteral("ledger_ru_1280x800"));

    // The payment-type menu lies inside the window; its last entry is
    // reached and applies.
    tap(find(QStringLiteral("paymentTypeChip")));
    QWidget* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = find(QStringLiteral("popupMenu"))) != nullptr; }));
    // A condition that can't come true makes waitUntil use up its whole time. This is a plain
    // pause, which lets the menu settle before it is measured.
    waitUntil([] { return false; }, 40);
    const QRect menuInWindow(menu->mapTo(navigator, QPoint(0, 0)), menu->size());
    EXPECT_TRUE(navigator->rect().contains(menuInWindow)) << menuInWindow.bottom() << " of " << navigator->height();
    grabWidgetToPng(navigator, QStringLiteral("ledger_ru_payment_menu"));
    const int last = Transaction::values.size();
    tap(find(QStringLiteral("popupItem%1").arg(last)));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) == nullptr; }));
    waitLoaded(page);
    // The chosen payment type may have narrowed the list. It is cleared so that all four rows are
    // back for the checks at the smaller width.
    page->choosePaymentType(std::nullopt);
    waitLoaded(page);
    ASSERT_EQ(list->model()->rowCount(), 4);

    // Narrowed: every row within the list, no horizontal scroll bar, and the
    // delete button of the employee's row under the finger.
    navigator->resize(1000, 800);
    waitUntil([] { return false; }, 60);
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    for (int row = 0; row < 4; ++row)
        EXPECT_LE(list->visualRect(list->model()->index(row, 0)).right(), list->viewport()->width()) << row;
    grabWidgetToPng(navigator, QStringLiteral("ledger_ru_1000x800"));
    // The row is found by its id, so the click does not rely on the sort order; -1 stays if the
    // page doesn't list it.
    int employeeRow = -1;
    for (int row = 0; row < 4; ++row)
        if (page->pageRows()[row].id == withEmployee.id)
            employeeRow = row;
    ASSERT_GE(employeeRow, 0);
    const QRect rowRect = list->visualRect(list->model()->index(employeeRow, 0));
    // The delete button: the last of the two at the row's right end.
    test::click(list->viewport(), QPoint(rowRect.right() - 24 - 16 - 8 - 20, rowRect.center().y()));
    // Either outcome proves that the click hit the button: a confirmation is asked for, or the row
    // is deleted at once and three of the four remain.
    ASSERT_TRUE(waitUntil([&] {
        return find(QStringLiteral("confirmDialog")) != nullptr || notes(storedTransactions()).size() == 3;
    })) << "the delete button was not where it is drawn";
}

TEST_F(TransactionsPageTest, OnAPhoneTheTitleIsWholeNoBandStaysOverTheRowsAndEscapeClosesTheMenu)
{
    storeNoted(120000, todayAt(9, 5), QStringLiteral("Ijara"));
    // Resized before the page is created, so it is laid out for the phone width from the start.
    navigator->resize(390, 844);
    TransactionsPage* page = openPage();
    waitUntil([] { return false; }, 60);
    grabWidgetToPng(navigator, QStringLiteral("ledger_390x844"));

    // The title whole beside (or over) the export button, never under it.
    auto* title = page->findChild<QLabel*>(QStringLiteral("pageTitle"));
    ASSERT_NE(title, nullptr);
    // The full text is measured against the room inside the label, so a title that is cut or
    // shortened on screen fails even though text() is still complete.
    EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()), title->contentsRect().width())
        << title->text().toStdString() << " in " << title->width();
    QWidget* exportButton = find(QStringLiteral("exportButton"));
    ASSERT_NE(exportButton, nullptr);
    const QRect titleBox(title->mapTo(navigator, QPoint(0, 0)), title->size());
    const QRect exportBox(exportButton->mapTo(navigator, QPoint(0, 0)), exportButton->size());
    EXPECT_FALSE(titleBox.intersects(exportBox));

    // Rows on two lines have no column titles, and nothing holds their room.
    auto* header = page->findChild<QWidget*>(QStringLiteral("ledgerHeader"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->height(), 0);

    // Escape closes the payment-type menu as a tap outside does, and
    // chooses nothing.
    tap(find(QStringLiteral("paymentTypeChip")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) != nullptr; }));
    // Key presses go to the active window, so the navigator is activated before Escape is sent.
    // The result of that wait is ignored; whether the menu closes is what decides.
    navigator->activateWindow();
    (void)QTest::qWaitForWindowActive(navigator);
    test::press(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("popupMenu")) == nullptr; }));
    EXPECT_EQ(page->filter().paymentType, std::nullopt);
    EXPECT_EQ(page->pageRows().size(), 1);
}
