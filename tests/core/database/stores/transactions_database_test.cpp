// The money store over the transaction collection, with its outbox entries.

#include "warehouse_store_fixture.h"

#include "support/log_capture.h"

#include "core/database/box/key_value_box.h"
#include "core/database/transactions_database.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/utils/uuid.h"

using test::awaitTask;

namespace {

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
    qint64 stored() { return isar().collection<TransactionIsar>().count(); }
    const QString kT = QStringLiteral("TRANSACTION");
};

} // namespace

TEST_F(TransactionsDatabaseTest, SetGivesANewIdAndTimeAndRecordsTheCreation)
{
    TransactionsDatabase db;
    Transaction t = expense(-50000, QStringLiteral("light"));
    t.id = QStringLiteral("chosen-by-caller");
    t.createdDate = QStringLiteral("2020-01-01T00:00:00.000");
    awaitTask(db.set(t));

    EXPECT_NE(t.id, "chosen-by-caller");
    EXPECT_EQ(Uuid::version(t.id), 1);
    EXPECT_EQ(t.createdDate, "2024-05-01T12:00:00.000");
    const auto read = db.getTransactionById(t.id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value, -50000);
    EXPECT_EQ(read->note, "light");
    EXPECT_EQ(read->category, "Kommunal");
    EXPECT_EQ(read->createdDate, t.createdDate);
    EXPECT_FALSE(db.getTransactionById(QStringLiteral("chosen-by-caller")));
    EXPECT_EQ(outboxEntries(), (QList<OutboxEntry>{{kT, "TRANSACTION_CREATED", t.id, 1, 1}}));
}

TEST_F(TransactionsDatabaseTest, UpdateAndDeleteWorkOnStoredIdsOnly)
{
    TransactionsDatabase db;
    Transaction first = expense(-1000);
    Transaction second = expense(2000);
    awaitTask(db.set(first));
    awaitTask(db.set(second));
    sync();

    Transaction changed = expense(-1500, QStringLiteral("corrected"));
    changed.id = first.id;
    changed.createdDate = QStringLiteral("2024-04-30T10:00:00.000");
    awaitTask(db.update(changed, first.id));
    awaitTask(db.update(changed, QStringLiteral("unknown")));
    EXPECT_EQ(stored(), 2); // replaced under its key
    const auto read = db.getTransactionById(first.id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value, -1500);
    EXPECT_EQ(read->createdDate, "2024-04-30T10:00:00.000"); // every field from the given one

    LogCapture log;
    awaitTask(db.delete_(QStringLiteral("unknown")));
    EXPECT_EQ(log.matching(QStringLiteral("founded: null")).size(), 1);
    awaitTask(db.delete_(second.id));
    EXPECT_EQ(log.matching(QStringLiteral("founded: Transaction(")).size(), 1);
    EXPECT_EQ(stored(), 1);
    EXPECT_FALSE(db.getTransactionById(second.id));

    EXPECT_EQ(entriesOf(sentAndWaiting()), (QList<OutboxEntry>{{kT, "TRANSACTION_CREATED", first.id, 1, 1},
                                            {kT, "TRANSACTION_CREATED", second.id, 1, 2},
                                            {kT, "TRANSACTION_UPDATED", first.id, 2, 3},
                                            {kT, "TRANSACTION_DELETED", second.id, 2, 4}}));
}

TEST_F(TransactionsDatabaseTest, ADayRunsFromItsMidnightToTheNext)
{
    TransactionsDatabase db;
    const auto at = [&](int day, int h, int m, int s, double value) {
        setNow(DateTime::local(2024, 5, day, h, m, s));
        Transaction t = expense(value);
        awaitTask(db.set(t));
    };
    at(1, 0, 0, 0, 1);
    at(1, 23, 59, 59, 2);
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
    EXPECT_EQ(values(DateTime::local(2024, 5, 2, 23, 59, 59)), (QList<double>{4}));

    LogCapture log;
    EXPECT_TRUE(db.getDayTransactions(DateTime::local(2024, 5, 3)).isEmpty());
    EXPECT_EQ(log.matching(QStringLiteral("0 ta transactions")).size(), 1);
}

TEST_F(TransactionsDatabaseTest, ClearEmptiesCollectionAndBoxWithoutOutboxEntries)
{
    TransactionsDatabase db;
    Transaction t = expense(10);
    awaitTask(db.set(t));
    auto box = awaitTask(db.box());
    awaitTask(box->putJson(QStringLiteral("old"), Json{{"id", "old"}}));

    awaitTask(db.clear());
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(box->length(), 0);
    EXPECT_EQ(outboxEntries().size(), 1); // only the creation
}
