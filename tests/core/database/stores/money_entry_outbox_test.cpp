// A money entry and its outbox entry are stored together or not at all: the
// outbox's counters live on a device that has no room while the object
// database still takes the entry.

#include "store_fixture.h"

#include "core/database/transactions_database.h"

#include "support/fail_device_fs.h"

using test::awaitTask;

namespace {

class MoneyEntryOutboxTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        BoxStore::init(dir.filePath("database"), boxes);
    }

    static Transaction expense(double value)
    {
        Transaction t;
        t.value = value;
        t.paymentType = QStringLiteral("cash");
        t.category = QStringLiteral("Kommunal");
        return t;
    }
    static QCoro::Task<> create(Transaction& t) { co_await TransactionsDatabase().set(t); }
    // "value" of the stored entry, "-" when none.
    static std::string valueOf(const QString& id)
    {
        const std::optional<Transaction> t = TransactionsDatabase().getTransactionById(id);
        return t ? QString::number(t->value).toStdString() : "-";
    }

    std::shared_ptr<FailDeviceFileSystem> boxes = std::make_shared<FailDeviceFileSystem>();
};

} // namespace

TEST_F(MoneyEntryOutboxTest, AWriteWhoseOutboxEntryHasNoRoomIsTakenBack)
{
    Transaction kept = expense(-1000);
    awaitTask(create(kept));
    handOut(); // the next change of it takes a new number
    const QStringList before = outboxLines();

    boxes->writeBudget = 0;
    Transaction added = expense(-2000);
    EXPECT_THROW(awaitTask(create(added)), DiskFullFailure);
    EXPECT_EQ(valueOf(added.id), "-");

    Transaction changed = kept;
    changed.value = -5000;
    EXPECT_THROW(awaitTask(TransactionsDatabase().update(changed, kept.id)), DiskFullFailure);
    EXPECT_EQ(valueOf(kept.id), "-1000");

    EXPECT_THROW(awaitTask(TransactionsDatabase().delete_(kept.id)), DiskFullFailure);
    EXPECT_EQ(valueOf(kept.id), "-1000");
    boxes->writeBudget = -1;
    EXPECT_EQ(outboxLines(), before);

    awaitTask(TransactionsDatabase().update(changed, kept.id));
    EXPECT_EQ(valueOf(kept.id), "-5000");
    awaitTask(TransactionsDatabase().delete_(kept.id));
    EXPECT_EQ(valueOf(kept.id), "-");
    ASSERT_EQ(outbox().size(), 1);
    EXPECT_EQ(outbox()[0].eventType.name(), "TRANSACTION_DELETED");
}
