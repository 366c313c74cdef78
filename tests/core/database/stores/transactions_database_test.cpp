// The money store over the transaction collection, with its outbox entries.

#include "warehouse_store_fixture.h"

#include "support/log_capture.h"

#include "core/database/box/key_value_box.h"
#include "core/database/transactions_database.h"
#include "core/services/transactions_excel_model.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/utils/uuid.h"

using test::awaitTask;

namespace {

// The sign of `value` decides between income and expense, whatever the name says. Id and date stay
// empty because set() gives both.
Transaction expense(double value, const QString& note = QString())
{
    Transaction t;
    t.value = value;
    t.note = note;
    t.paymentType = QStringLiteral("cash");
    t.category = QStringLiteral("Kommunal");
    return t;
}

class TransactionsDatabaseTest : public WarehouseStoreTest {
protected:
    // Counts the rows in the collection itself, so a row left behind or added twice shows even
    // when the store's own reads would hide it.
    qint64 stored() { return isar().collection<TransactionIsar>().count(); }
    const QString kT = QStringLiteral("TRANSACTION");
};

} // namespace

TEST_F(TransactionsDatabaseTest, SetGivesANewIdAndTimeAndRecordsTheCreation)
{
    TransactionsDatabase db;
    Transaction t = expense(-50000, QStringLiteral("light"));
    // Both values are set to be overwritten: set() takes the transaction by reference and writes
    // the new id and time back into it.
    t.id = QStringLiteral("chosen-by-caller");
    t.createdDate = QStringLiteral("2020-01-01T00:00:00.000");
    awaitTask(db.set(t));

    EXPECT_NE(t.id, "chosen-by-caller");
    EXPECT_EQ(Uuid::version(t.id), 1);
    // The time on which the fixture's clock stands still, not the date given above.
    EXPECT_EQ(t.createdDate, "2024-05-01T12:00:00.000");
    const auto read = db.getTransactionById(t.id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value, -50000);
    EXPECT_EQ(read->note, "light");
    EXPECT_EQ(read->category, "Kommunal");
    EXPECT_EQ(read->createdDate, t.createdDate);
    EXPECT_FALSE(db.getTransactionById(QStringLiteral("chosen-by-caller")));
    // The first change of a fresh outbox: version 1 of the record, number 1 in the sequence.
    EXPECT_EQ(outboxEntries(), (QList<OutboxEntry>{{kT, "TRANSACTION_CREATED", t.id, 1, 1}}));
}

TEST_F(TransactionsDatabaseTest, UpdateAndDeleteWorkOnStoredIdsOnly)
{
    TransactionsDatabase db;
    Transaction first = expense(-1000);
    Transaction second = expense(2000);
    awaitTask(db.set(first));
    awaitTask(db.set(second));
    // Empties the outbox. Unsent, the creations would be replaced by the later changes of the same
    // records, and the four entries checked at the end would not be there.
    sync();

    // Built anew rather than copied from `first`, so a field that update() left as stored would
    // show up in the checks below.
    Transaction changed = expense(-1500, QStringLiteral("corrected"));
    changed.id = first.id;
    changed.createdDate = QStringLiteral("2024-04-30T10:00:00.000");
    awaitTask(db.update(changed, first.id));
    // An update under an id that is not stored adds no row and, as the entries below show, records
    // nothing.
    awaitTask(db.update(changed, QStringLiteral("unknown")));
    EXPECT_EQ(stored(), 2); // replaced under its key
    const auto read = db.getTransactionById(first.id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value, -1500);
    EXPECT_EQ(read->createdDate, "2024-04-30T10:00:00.000"); // every field from the given one

    // Must exist before the deletions whose log lines it is to catch.
    LogCapture log;
    awaitTask(db.delete_(QStringLiteral("unknown")));
    EXPECT_EQ(log.matching(QStringLiteral("founded: null")).size(), 1);
    awaitTask(db.delete_(second.id));
    EXPECT_EQ(log.matching(QStringLiteral("founded: Transaction(")).size(), 1);
    EXPECT_EQ(stored(), 1);
    EXPECT_FALSE(db.getTransactionById(second.id));

    // Versions count per record and numbers run through the whole outbox: both creations are
    // version 1 with numbers 1 and 2, then each record's second change is version 2 with numbers 3
    // and 4. The two calls with an unknown id leave no gap.
    EXPECT_EQ(entriesOf(sentAndWaiting()), (QList<OutboxEntry>{{kT, "TRANSACTION_CREATED", first.id, 1, 1},
                                            {kT, "TRANSACTION_CREATED", second.id, 1, 2},
                                            {kT, "TRANSACTION_UPDATED", first.id, 2, 3},
                                            {kT, "TRANSACTION_DELETED", second.id, 2, 4}}));
}

TEST_F(TransactionsDatabaseTest, ADayRunsFromItsMidnightToTheNext)
{
    TransactionsDatabase db;
    // set() takes createdDate from the clock, so a transaction gets its time by moving the clock
    // first.
    const auto at = [&](int day, int h, int m, int s, double value) {
        setNow(DateTime::local(2024, 5, day, h, m, s));
        Transaction t = expense(value);
        awaitTask(db.set(t));
    };
    at(1, 0, 0, 0, 1);
    at(1, 23, 59, 59, 2);
    // Stored after the 23:59:59 row though earlier in the day. Reversed storing order would give
    // 3, 2, 1; sorting by time gives 2, 3, 1.
    at(1, 9, 0, 0, 3);
    at(2, 0, 0, 0, 4);
    at(30, 23, 59, 59, 5); // 30 May, not 1 May

    const auto values = [&](const DateTime& day) {
        QList<double> out;
        for (const Transaction& t : db.getDayTransactions(day))
            out.append(t.value);
        return out;
    };
    EXPECT_EQ(values(DateTime::local(2024, 5, 1, 17, 45)), (QList<double>{2, 3, 1})); // newest first
    EXPECT_EQ(values(DateTime::local(2024, 5, 1)), (QList<double>{2, 3, 1}));
    // Asked at the last second of 2 May, the day still begins at its midnight and so includes the
    // row of 00:00:00.
    EXPECT_EQ(values(DateTime::local(2024, 5, 2, 23, 59, 59)), (QList<double>{4}));

    LogCapture log;
    // A day without rows gives an empty list and still logs its count once.
    EXPECT_TRUE(db.getDayTransactions(DateTime::local(2024, 5, 3)).isEmpty());
    EXPECT_EQ(log.matching(QStringLiteral("0 ta transactions")).size(), 1);
}

// A page of the ledger and its figures: only the rows of the day or range
// asked for (read through the date index), the page cut newest first, and
// the figures over every match of the filter, whatever page is shown.
TEST_F(TransactionsDatabaseTest, ALedgerPageHoldsItsDaysRowsAndSumsEveryMatch)
{
    TransactionsDatabase db;
    struct Row {
        // The minute counts from 23:00 for the April row and from 00:00 for the May rows, so the
        // notes "1/0" to "1/6" run in time order.
        int day, minute;
        double value;
        const char* payment;
        const char* category;
    };
    // The row of value 0 has an empty category: it counts as a match but adds to neither income
    // nor expense.
    const QList<Row> rows = {
        {30, 59, 1000, "cash", "Boshqa"}, // 30 April, the evening before
        {1, 0, 500, "cash", "Buyurtma"},   {1, 1, -200, "card", "Xarid"},     {1, 2, 300, "cash, card", "Buyurtma"},
        {1, 3, -50, "cash", "Xarid"},      {1, 4, 0, "card", ""},             {1, 5, 700, "cash", "Buyurtma"},
        {1, 6, -1000, "card", "Kommunal"}, {2, 0, 4000, "cash", "Buyurtma"}, // 2 May, just after midnight
    };
    for (const Row& r : rows) {
        setNow(r.day == 30 ? DateTime::local(2024, 4, 30, 23, r.minute) : DateTime::local(2024, 5, r.day, 0, r.minute));
        // The note names the row as day/minute, which lets the checks tell which rows a page
        // holds.
        Transaction t = expense(r.value, QStringLiteral("%1/%2").arg(r.day).arg(r.minute));
        t.paymentType = QString::fromLatin1(r.payment);
        t.category = QString::fromLatin1(r.category);
        awaitTask(db.set(t));
    }
    const auto notes = [](const TransactionLedgerPage& p) {
        QStringList out;
        for (const Transaction& t : p.rows)
            out << t.note;
        return out;
    };
    TransactionFilter day;
    // The time of day does not matter: the seven rows lie in the first minutes after midnight and
    // still belong to the day.
    day.day = DateTime::local(2024, 5, 1, 15, 0);
    const TransactionLedgerPage first = awaitTask(db.ledgerPage(day, 1, 3));
    EXPECT_EQ(notes(first), (QStringList{"1/6", "1/5", "1/4"}));
    EXPECT_EQ(first.matches, 7);
    // Income is 500 + 300 + 700 and expense is 200 + 50 + 1000, given as a positive sum. Both
    // cover the seven matches, though the page shows three rows.
    EXPECT_EQ(first.income, 1500.0);
    EXPECT_EQ(first.expense, 1250.0);
    using Sums = QList<QPair<QString, double>>;
    // Signed sums in the order in which each category first appears, newest row first. Buyurtma is
    // 700 + 300 + 500, Xarid is -50 - 200, and the empty category is shown as "-".
    EXPECT_EQ(first.categories, (Sums{{"Kommunal", -1000}, {"Buyurtma", 1500}, {"-", 0}, {"Xarid", -250}}));
    // Grouped by the whole text, so "cash, card" stands apart from "cash" and "card".
    EXPECT_EQ(first.paymentTypes, (Sums{{"card", -1200}, {"cash", 1150}, {"cash, card", 300}}));
    // Seven rows at three a page leave one for the third page; its figures equal those of the
    // first.
    const TransactionLedgerPage third = awaitTask(db.ledgerPage(day, 3, 3));
    EXPECT_EQ(notes(third), QStringList{"1/0"});
    EXPECT_EQ(third.matches, 7);
    EXPECT_EQ(third.income, first.income);

    // The other conditions narrow the figures as they narrow the rows.
    struct Case {
        const char* what;
        TransactionFilter filter;
        qint64 matches;
        double income, expense;
    };
    TransactionFilter range;
    // Both ends are whole days: the row of 30 April at 23:59 and the seven of 1 May make 8, with
    // an income of 1000 + 1500.
    range.rangeStart = DateTime::local(2024, 4, 30);
    range.rangeEnd = DateTime::local(2024, 5, 1);
    range.day = DateTime::local(2024, 5, 2); // a range wins over the day
    TransactionFilter card = day;
    // As a filter, "card" also matches the mixed payment "cash, card": three card rows and the
    // mixed one make 4, and the mixed one brings the income of 300.
    card.paymentType = QStringLiteral("card");
    TransactionFilter spent = day;
    // The row of value 0 is not an expense, so three rows remain.
    spent.sign = TransactionFilter::Sign::expense;
    TransactionFilter bought = day;
    bought.category = QStringLiteral("Xarid");
    const QList<Case> cases = {
        {"range", range, 8, 2500, 1250},  {"whole key card", card, 4, 300, 1200},
        {"expenses", spent, 3, 0, 1250},  {"category", bought, 2, 0, 250},
        {"no day", TransactionFilter(), 9, 6500, 1250},
    };
    for (const Case& c : cases) {
        // A page of 30 holds all nine rows, so the number of rows shown must equal the number of
        // matches.
        const TransactionLedgerPage p = awaitTask(db.ledgerPage(c.filter, 1, 30));
        EXPECT_EQ(p.matches, c.matches) << c.what;
        EXPECT_EQ(p.rows.size(), c.matches) << c.what;
        EXPECT_EQ(p.income, c.income) << c.what;
        EXPECT_EQ(p.expense, c.expense) << c.what;
    }
}

TEST_F(TransactionsDatabaseTest, ClearEmptiesCollectionAndBoxWithoutOutboxEntries)
{
    TransactionsDatabase db;
    Transaction t = expense(10);
    awaitTask(db.set(t));
    auto box = awaitTask(db.box());
    // Put into the box by hand, so that the box has something for clear() to remove.
    awaitTask(box->putJson(QStringLiteral("old"), Json{{"id", "old"}}));

    awaitTask(db.clear());
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(box->length(), 0);
    EXPECT_EQ(outboxEntries().size(), 1); // only the creation
}

// The workbook's date cell: the till's own local times as they stand, other
// forms as the date reader reads them in the local time zone (Tashkent in
// the tests), and a text that is not a date kept whole.
TEST_F(TransactionsDatabaseTest, TheWorkbookDateCellIsTheLocalMinute)
{
    // Seconds are cut off, not rounded: 23:59:59.999999 stays 23:59. The text ending in Z is UTC,
    // and five hours are added for Tashkent. February 2024 has 29 days, so the 30th becomes 1
    // March.
    const QList<std::pair<QString, QString>> cases = {
        {"2024-05-01T09:05:03.012", "2024-05-01 09:05"},
        {"2024-05-01T23:59:59.999999", "2024-05-01 23:59"},
        {"2024-05-01T04:05:03.012Z", "2024-05-01 09:05"},
        {"2024-02-30T09:05:03.012", "2024-03-01 09:05"}, // read as the date reader rolls it over
        {"yesterday", "yesterday"},
    };
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(TransactionsExcel::dateCell(stored), shown) << stored.toStdString();
}
