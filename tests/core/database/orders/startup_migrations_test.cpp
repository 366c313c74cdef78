// The start-up migrations on real boxes and a real database: each moves its
// data once; a record that cannot be read is skipped, reported and kept, and
// a run after one that stopped half-way stores nothing twice.

#include "order_store_fixture.h"

#include "core/database/box/key_value_box.h"
#include "core/database/marking_database.h"
#include "core/database/transactions_database.h"
#include "core/database/warehouse_migration.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/utils/async.h"

#include "support/log_capture.h"

#include <QFile>

using test::awaitTask;

namespace {

// Keeps each crash report as "source: message" so a test can count them and check their text. It
// installs itself as the sink for all of Async while it lives, and its destructor sets null rather
// than the sink that was there before, so two of them must not overlap.
class RecordingCrashSink : public CrashSink {
public:
    RecordingCrashSink() { Async::setCrashSink(this); }
    ~RecordingCrashSink() override { Async::setCrashSink(nullptr); }
    void report(const QString& source, const QString& message, const QVariantMap&) override
    {
        reports << source + ": " + message;
    }
    QStringList reports;
};

class StartupMigrationsTest : public OrderStoreTest {
protected:
    std::shared_ptr<KeyValueBox> box(const QString& name)
    {
        return awaitTask(BoxStore::instance().open(name));
    }
    // Runs the whole set of migrations and waits for it. A second call in the same test stands for
    // the next start of the program, with the boxes and the database as the first call left them.
    void migrate() { awaitTask(IsarDatabase::instance().runMigrations()); }
    QList<TransactionIsar> transactions()
    {
        return IsarDatabase::instance().isar().collection<TransactionIsar>().filter().findAll();
    }
};

} // namespace

TEST_F(StartupMigrationsTest, AFirstStartOnAnEmptyFolderOnlySetsTheStockFlag)
{
    LogCapture log;
    migrate();
    EXPECT_TRUE(allOrders().isEmpty());
    EXPECT_TRUE(transactions().isEmpty());
    // The flag is written even though there was no stock to move.
    EXPECT_EQ(box(WarehouseMigration::kBoxName)->get(WarehouseMigration::kMigratedKey).toJson(), Json(true));
    EXPECT_TRUE(outbox().isEmpty());
    EXPECT_TRUE(log.matching("migrating completed").isEmpty());
}

TEST_F(StartupMigrationsTest, OldOrdersMoveOnceAsClosedOrdersAndUnreadableOnesStay)
{
    RecordingCrashSink crashLog;
    auto old = box("orders_all");
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        Order o = newOrder(table(QStringLiteral("t%1").arg(i)), {line(product("a", "Tea"), 1)});
        o.id = QStringLiteral("old-%1").arg(i);
        // All three orders carry the same key, so a migration that kept it would write them over
        // one another and fewer than three would be stored.
        o.isarId = 1; // a key of the old store names nothing here
        o.paymentTypes = {Percent("cash", 100)};
        awaitTask(old->putJson(o.id, o.toJson()));
        ids << o.id;
    }
    awaitTask(old->putJson(QString("broken"), Json{{"id", "broken"}, {"price", "not a number"}}));
    // A run that stopped half-way had already stored the first order.
    Order already = Order::fromJson(old->getJson(QString("old-0")));
    // Without the old key the save adds a new row instead of aiming at row 1.
    already.isarId.reset();
    awaitTask(store.saveOrder(already, {.skipPrint = true}));
    settle();
    // Both counts are taken after settle(), so what the save above recorded itself is part of the
    // baseline.
    const int transactionsBefore = int(transactions().size());
    const int changesBefore = int(outbox().size());

    migrate();
    settle();
    const QList<OrderIsar> stored = allOrders();
    ASSERT_EQ(stored.size(), 3);
    for (const OrderIsar& o : stored) {
        EXPECT_TRUE(o.closed);
        EXPECT_EQ(o.status, "completed");
    }
    // The old orders carry a cash payment, yet moving them must not book that money again.
    EXPECT_EQ(int(transactions().size()), transactionsBefore);
    // The two are old-1 and old-2. The order old-0 was already stored, so the run records nothing
    // more for it.
    EXPECT_EQ(int(outbox().size()), changesBefore + 2);
    EXPECT_EQ(outboxLines().filter("ORDER_CREATED old-1").size(), 1);
    EXPECT_TRUE(printing.jobs.isEmpty());
    // The unreadable entry is reported and kept; nothing else is left.
    ASSERT_EQ(crashLog.reports.size(), 1);
    EXPECT_TRUE(crashLog.reports[0].startsWith("migration: An old order that cannot be read was skipped"));
    // The entry of old-0 is gone too: an order found already stored is still cleared from the old
    // box.
    EXPECT_EQ(old->keys(), QList<BoxKey>{BoxKey("broken")});

    // Next start: the bad entry again, nothing stored twice.
    migrate();
    EXPECT_EQ(allOrders().size(), 3);
    // The sink adds up over both runs: one report from each.
    EXPECT_EQ(crashLog.reports.size(), 2);

    // Once the box holds nothing unreadable it is deleted.
    awaitTask(old->deleteKey(QString("broken")));
    awaitTask(old->putJson(QString("last"), newOrder(table("t9"), {}).toJson()));
    // The path is read before the run, because the run deletes the box.
    const QString file = old->dataPath();
    LogCapture log;
    migrate();
    EXPECT_EQ(allOrders().size(), 4);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(log.matching("migrating completed").size(), 1);
}

// The old order names the same place, t1, as an order still open there, so storing it as an open
// order would push the current one out.
TEST_F(StartupMigrationsTest, AnOldOrderNeverReplacesThePlacesOpenOrder)
{
    Order open = newOrder(table("t1"), {line(product("a", "Tea"), 2)});
    awaitTask(store.setPlaceOrder(open, std::nullopt, "t1"));
    settle();
    Order old = newOrder(table("t1"), {line(product("b", "Cake"), 1)});
    old.id = QStringLiteral("old-1");
    awaitTask(box("orders_all")->putJson(old.id, old.toJson()));

    migrate();
    settle();
    const std::optional<Order> stillOpen = awaitTask(store.getPlaceOrder("t1"));
    ASSERT_TRUE(stillOpen);
    EXPECT_EQ(stillOpen->id, open.id);
    EXPECT_EQ(stillOpen->products.size(), 1);
    EXPECT_EQ(stillOpen->products[0].product.id, "a");
    const std::optional<Order> moved = store.getOrderById("old-1");
    ASSERT_TRUE(moved);
    // Being completed is what lets the old order keep its place t1 without taking it over.
    EXPECT_EQ(moved->status, "completed");
    EXPECT_EQ(allOrders().size(), 2);
}

TEST_F(StartupMigrationsTest, OldTransactionsMoveOnceAndGetTheirCategories)
{
    RecordingCrashSink crashLog;
    auto old = box("transactions");
    auto put = [&](const QString& id) {
        Json j = Json{{"id", id}, {"createdDate", "2024-04-01T10:00:00.000"}, {"value", 100.0},
                      {"paymentType", "cash"}, {"note", ""}};
        awaitTask(old->putJson(id, j));
    };
    put("x1");
    put("x2");
    // Its order cannot be read.
    awaitTask(old->putJson(QString("bad"), Json{{"id", "bad"}, {"order", Json{{"id", "z"}}}}));
    // Categories: an order id, an empty one, none, and a category kept.
    Isar& isar = IsarDatabase::instance().isar();
    // Writes a row straight into the collection, so each mix of order id and category is there
    // before the migration starts.
    auto stored = [&](const QString& id, std::optional<QString> orderId, std::optional<QString> category) {
        TransactionIsar t;
        t.id = id;
        t.createdDate = "2024-04-02T10:00:00.000";
        t.value = 1;
        t.paymentType = "cash";
        t.note = "";
        t.orderId = orderId;
        t.category = category;
        isar.writeTxn([&] { isar.collection<TransactionIsar>().put(t); });
    };
    stored("s1", QString("o1"), std::nullopt);
    stored("s2", QString(""), std::nullopt);
    stored("s3", std::nullopt, std::nullopt);
    stored("s4", std::nullopt, QString("Ijara"));
    stored("x1", std::nullopt, QString("Xarid")); // moved by a run that stopped

    LogCapture log;
    migrate();
    QMap<QString, QString> categories;
    // A row left without a category shows as "-" and so fails the comparison, rather than being
    // passed over.
    for (const TransactionIsar& t : transactions())
        categories[*t.id] = t.category.value_or("-");
    // An empty order id counts as none, so s2 gets the same category as s3. The row x1 keeps
    // "Xarid", which shows that the old entry of the same id did not replace it.
    EXPECT_EQ(categories, (QMap<QString, QString>{{"s1", "Buyurtma"}, {"s2", "Boshqa"}, {"s3", "Boshqa"},
                                                  {"s4", "Ijara"}, {"x1", "Xarid"}, {"x2", "Boshqa"}}));
    EXPECT_EQ(old->keys(), QList<BoxKey>{BoxKey("bad")});
    EXPECT_EQ(crashLog.reports.size(), 1);
    // The four are s1, s2, s3 and x2; s4 and x1 had a category already. Counting x2 needs the old
    // box to be moved before the categories are filled in.
    EXPECT_EQ(log.matching("4 ta transaction category migrated").size(), 1);

    migrate();
    EXPECT_EQ(transactions().size(), 6);
}

TEST_F(StartupMigrationsTest, MarkingsAreRelinkedByBarcode)
{
    Product p = product("0b7c9a2e-1111-4222-8333-444455556666", "Pills");
    // The barcode differs from the marking's "000123" only in leading zeros. M-1 must still find
    // this product, so the two cannot be compared as plain text.
    p.barcode = "0123";
    storeProducts({p});
    MarkingDatabase markings;
    markings.createMarking(ProductMarking("000123", "Pills", "000123", "M-1"));
    // This product id is the stored one in capitals, and the barcode is empty. The id counts as
    // wrong, is then tried as a barcode, matches nothing and is left as it was.
    markings.createMarking(ProductMarking("0B7C9A2E-1111-4222-8333-444455556666", "X", "", "M-2"));

    LogCapture log;
    migrate();
    EXPECT_EQ(markings.findByMarkingCode("M-1")->productId, p.id);
    EXPECT_EQ(markings.findByMarkingCode("M-2")->productId, "0B7C9A2E-1111-4222-8333-444455556666");
    // Both markings are counted as wrong, though only M-1 can be relinked.
    EXPECT_EQ(log.matching("Marking migration: 2 ta noto'g'ri productId topildi").size(), 1);
    EXPECT_EQ(log.matching("Marking fix: M-1 -> productId=" + p.id + " (Pills)").size(), 1);
    EXPECT_EQ(log.matching("Marking fix: product topilmadi barcode=0B7C9A2E").size(), 1);
}
