// The order store of a main till on a real database file and real boxes:
// one open order per place, the version check, the follow-ups of a write
// (change record, stock, cancellations, tickets), and the final state after
// save, close and delete.

#include "order_store_fixture.h"

#include "core/database/isar_converters.h"
#include "core/database/marking_database.h"
#include "core/database/order_percent_database.h"
#include "core/database/order_write_gate.h"
#include "core/model/order_models/order_query.h"
#include "core/database/transactions_database.h"
#include "core/model/order_models/pending_sale.h"
#include "core/utils/async_mutex.h"

#include "core/database/product_stock.h"

#include "support/fail_device_fs.h"
#include "support/full_disk_vfs.h"
#include "support/log_capture.h"

#include <algorithm>

using test::awaitTask;

namespace {

QStringList amounts(const QList<OrderItem>& items)
{
    QStringList out;
    for (const OrderItem& i : items)
        out << QStringLiteral("%1%2").arg(i.product.name).arg(i.amount);
    return out;
}

} // namespace

TEST_F(OrderStoreTest, InsertThenUpdateUnderTheVersionCheck)
{
    Order first = newOrder(table(), {line(product("a", "Tea"), 1)});
    awaitTask(store.setPlaceOrder(first, std::nullopt, "t1"));
    ASSERT_TRUE(first.isarId);
    EXPECT_EQ(first.orderNumber, QString::number(*first.isarId));
    EXPECT_EQ(first.id.size(), 36);
    // The stored record keeps the number its caller gave.
    EXPECT_EQ(store.getPlaceOrderIsar("t1")->orderNumber, "1714543200000");
    settle();
    sync(); // the creation is sent: the update is an entry of its own

    // Another device that saw no open order is refused: nothing it sent is
    // written over the first one's lines.
    Order blind = newOrder(table(), {line(product("b", "Cake"), 1)}, "2024-05-01T10:00:05.000");
    EXPECT_THROW(awaitTask(store.setPlaceOrder(blind, std::nullopt, "t1")), OrderVersionConflict);

    // A stale baseline is refused with the stored date; nothing changes.
    Order stale = *awaitTask(store.getPlaceOrder("t1"));
    stale.expectedUpdatedDate = "2024-05-01T10:00:00.001";
    stale.updatedDate = "2024-05-01T10:01:00.000";
    stale.products.append(line(product("b", "Cake"), 2));
    try {
        awaitTask(store.updatePlaceOrder(stale, std::nullopt, "t1"));
        FAIL() << "no conflict";
    } catch (const OrderVersionConflict& e) {
        EXPECT_EQ(e.toString(), "OrderVersionConflict: Stale baseline: klient ko'rgan "
                                "updatedDate=2024-05-01T10:00:00.001, serverda=2024-05-01T10:00:00.000");
        EXPECT_EQ(e.currentUpdatedDate(), "2024-05-01T10:00:00.000");
    }
    EXPECT_EQ(awaitTask(store.getPlaceOrder("t1"))->products.size(), 1);

    // From the stored date the update passes, on the same record.
    Order current = *awaitTask(store.getPlaceOrder("t1"));
    current.expectedUpdatedDate = current.updatedDate;
    current.updatedDate = "2024-05-01T10:02:00.000";
    current.products.append(line(product("b", "Cake"), 2));
    awaitTask(store.setPlaceOrder(current, std::nullopt, "t1"));
    EXPECT_EQ(current.isarId, first.isarId);
    EXPECT_EQ(current.id, first.id);
    settle();
    ASSERT_EQ(allOrders().size(), 1);
    EXPECT_EQ(allOrders()[0].products.size(), 2);
    EXPECT_EQ(allOrders()[0].status, "opened");
    EXPECT_FALSE(allOrders()[0].closed);
    EXPECT_EQ(events, (QStringList{"order_created " + first.id + " t1", "order_updated " + first.id + " t1"}));
    EXPECT_EQ(linesOf(sentAndWaiting()).filter("ORDER"),
              (QStringList{"ORDER ORDER_CREATED " + first.id + " v1 #1", "ORDER ORDER_UPDATED " + first.id + " v2 #2"}));
    EXPECT_EQ(auditLines(), (QStringList{"create order " + first.id, "update order " + first.id}));
    // Tickets: everything of the new order, then what the update added.
    EXPECT_EQ(printing.jobs, (QStringList{"tickets " + first.id + " [Tea+1] by - msg=-",
                                          "tickets " + first.id + " [Cake+2] by - msg=-"}));
}

TEST_F(OrderStoreTest, ReadsByIdKeyAndPlace)
{
    Order o = newOrder(table(), {line(product("a", "Tea"), 1)});
    awaitTask(store.setPlaceOrder(o, std::nullopt, "t1"));
    EXPECT_EQ(store.getOrderById(o.id)->id, o.id);
    EXPECT_EQ(store.getOrderById(QString::number(*o.isarId))->id, o.id);
    EXPECT_FALSE(store.getOrderById("no-such-id"));
    EXPECT_EQ(store.getOrderIsar(o.id)->isarId, *o.isarId);

    // An open record of another status (one no copy can give it: a write
    // from a copy keeps the stored state) is not the place's open order, but
    // it is still the record a write updates, and its state stays.
    OrderIsar record = *store.getOrderIsar(o.id);
    record.status = QStringLiteral("confirmed");
    Isar& isar = IsarDatabase::instance().isar();
    isar.writeTxn([&] { isar.collection<OrderIsar>().put(record); });
    EXPECT_FALSE(awaitTask(store.getPlaceOrder("t1")));
    EXPECT_TRUE(store.getPlaceOrderIsar("t1"));
    Order other = *store.getOrderById(o.id);
    other.status = "opened";
    other.products.append(line(product("b", "Cake"), 1));
    awaitTask(store.updatePlaceOrder(other, std::nullopt, "t1"));
    const std::optional<OrderIsar> updated = store.getOrderIsar(o.id);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->isarId, record.isarId);
    EXPECT_EQ(updated->products.size(), 2);
    EXPECT_EQ(updated->status.value_or(QString()), QStringLiteral("confirmed"));
}

TEST_F(OrderStoreTest, UpdateKeepsClosedAndInsertsWhenNothingIsStored)
{
    // A marked item sold, and a portion poured from an opened container.
    Product tea = product("a", "Tea"), oil = product("d", "Oil");
    oil.isDispenseSale = true;
    storeProducts({tea, oil});
    MarkingDatabase markings;
    markings.createMarking(ProductMarking("d", "Oil", "", "OPEN-1", {.status = MarkingStatus::opened}));
    OrderItem marked = line(tea, 1), poured = line(oil, 1);
    marked.markingCode = "SOLD-1";
    poured.markingCode = "OPEN-1";
    const auto markingStates = [&markings] {
        return markings.findByMarkingCode("SOLD-1")->status + ' ' + markings.findByMarkingCode("OPEN-1")->status;
    };
    Order o = newOrder(table(), {marked, poured});
    awaitTask(store.setPlaceOrder(o, std::nullopt, "t1"));
    awaitTask(store.saveOrder(o, {.skipPrint = true}));
    settle();
    EXPECT_EQ(markingStates(), "inSold opened");

    // A copy saying "refunded" refunds nothing (the fiscal step's refund
    // does); the sale stays closed, its marking sold. The refund's write
    // gives back the marking the sale sold, and only that one.
    Order refunded = *store.getOrderById(o.id);
    refunded.status = "refunded";
    awaitTask(store.updatePlaceOrder(refunded, std::nullopt, "t1"));
    EXPECT_TRUE(store.getOrderIsar(o.id)->closed);
    EXPECT_EQ(store.getOrderIsar(o.id)->status, "completed");
    EXPECT_EQ(markingStates(), "inSold opened");
    refunded.status = "refunded";
    awaitTask(store.amendOrder(refunded, OrderPart::refund));
    EXPECT_TRUE(store.getOrderIsar(o.id)->closed);
    EXPECT_EQ(store.getOrderIsar(o.id)->status, "refunded");
    EXPECT_EQ(markingStates(), "inRefund opened");

    // Neither key, id nor open record: a new open record, no previous order
    // (so no tickets and no cancellations).
    printing.jobs.clear();
    Order fresh = newOrder(table("t2", "Table 2"), {line(product("a", "Tea"), 1)});
    awaitTask(store.updatePlaceOrder(fresh, std::nullopt, "t2"));
    settle();
    ASSERT_TRUE(fresh.isarId);
    EXPECT_FALSE(store.getOrderIsar(fresh.id)->closed);
    EXPECT_TRUE(printing.jobs.isEmpty());
}

TEST(OrderChangesTest, SignedChangesPerProduct)
{
    auto item = [](const QString& id, double amount) {
        OrderItem i;
        i.product.id = id;
        i.product.name = id;
        i.amount = amount;
        return i;
    };
    auto withLines = [](QList<OrderItem> lines) {
        Order o;
        o.products = std::move(lines);
        return o;
    };
    struct Case {
        const char* name;
        QList<OrderItem> before;
        QList<OrderItem> after;
        QStringList changes;
    };
    const QList<Case> cases = {
        {"add, new product, removed product", {item("A", 2), item("B", 1)}, {item("A", 3), item("C", 1)},
         {"A1", "C1", "B-1"}},
        {"identical", {item("A", 2)}, {item("A", 2)}, {}},
        // Two lines of one product count together on both sides.
        {"split lines", {item("A", 1), item("A", 1)}, {item("A", 2)}, {}},
        {"lowered across lines", {item("A", 2), item("A", 1)}, {item("A", 1)}, {"A-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(amounts(OrderDatabase::orderChanges(c.after, withLines(c.before))), c.changes);
    }
    EXPECT_EQ(amounts(OrderDatabase::orderChanges({item("A", 2)}, std::nullopt)), QStringList{"A2"});
}

TEST_F(OrderStoreTest, LinesTakenOutBecomeCancellationsWithAuditAndNotice)
{
    setSettings([](AppModel& s) { s.firstDecrease = true; });
    const Product a = product("a", "Choy <issiq>", 100, 10), b = product("b", "Non", 50, 10),
                  c = product("c", "Somsa", 80, 10);
    storeProducts({a, b, c});
    Order o = newOrder(table("t1", "Zal & 1"), {line(a, 2), line(b, 1)});
    awaitTask(store.setPlaceOrder(o, std::nullopt, "t1"));
    settle();
    EXPECT_EQ(stockOf("a"), 8);
    EXPECT_EQ(stockOf("b"), 9);

    Order next = *awaitTask(store.getPlaceOrder("t1"));
    next.expectedUpdatedDate = next.updatedDate;
    next.updatedDate = "2024-05-01T10:05:00.000";
    next.products = {line(a, 3), line(c, 1)};
    awaitTask(store.updatePlaceOrder(next, QString("mijoz voz kechdi"), "t1", person("e2", "Vali", "cashier")));
    settle();

    // Only the changes move stock.
    EXPECT_EQ(stockOf("a"), 7);
    EXPECT_EQ(stockOf("b"), 10);
    EXPECT_EQ(stockOf("c"), 9);
    EXPECT_EQ(printing.jobs.last(), "tickets " + o.id + " [Choy <issiq>+1 Somsa+1 Non-1] by Vali msg=mijoz voz kechdi");

    const QList<OrderCancellationIsar> rows = cancellations();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(*rows[0].productId, "b");
    EXPECT_EQ(*rows[0].amount, 1.0);
    EXPECT_EQ(rows[0].reason, "mijoz voz kechdi");
    EXPECT_EQ(*rows[0].employeeName, "Vali");
    EXPECT_EQ(*rows[0].employeeRole, "cashier");
    EXPECT_EQ(*rows[0].placeName, "Zal & 1");

    QList<AuditLogIsar> logs = awaitTask(LoggerService::getLogs(0, {.actionType = QString("cancel")}));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(json::parse(*logs[0].newValue),
              json::parse(QString(R"({"reason":"mijoz voz kechdi","implicit":false,
                                      "items":[{"productId":"b","productName":"Non","amount":1.0}]})")));
    // Values in the notice are escaped.
    EXPECT_EQ(notices, QStringList{"❌ <b>Element bekor qilindi</b>\n\n📍 Zal &amp; 1\n👤 Vali\n📝 Sabab: mijoz voz kechdi"
                                   "\n\n  - Non x 1"});
}

// A large write's stored record is decoded ahead of it, off the loop; the
// write stores and books what a write that read the record itself would,
// and whatever is written in between is what the write meets.
TEST_F(OrderStoreTest, AWriteMadeReadyAheadMeetsWhatIsStoredWhenItWrites)
{
    const Product a = product("a", "Tea", 100, 10), b = product("b", "Cake", 50, 10), c = product("c", "Pie", 80, 10);
    storeProducts({a, b, c});
    enum class Between { nothing, aCommittedWrite, aWriteInItsTransaction };
    struct Case {
        const char* name;
        Between between;
    };
    const Case cases[] = {
        {"nothing in between", Between::nothing},
        {"another device's write in between", Between::aCommittedWrite},
        {"a write of the same transaction", Between::aWriteInItsTransaction},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString place = QStringLiteral("p%1").arg(++n);
        Order o = newOrder(table(place, place), {line(a, 2), line(b, 1)});
        awaitTask(store.setPlaceOrder(o, std::nullopt, place));
        settle();
        printing.jobs.clear();
        Order next = *awaitTask(store.getPlaceOrder(place));
        next.expectedUpdatedDate = next.updatedDate;
        next.updatedDate = "2024-05-01T10:05:00.000";
        next.products = {line(a, 3), line(c, 1)};
        awaitTask(store.prepareWrite(next, place));

        if (k.between == Between::aWriteInItsTransaction) {
            // Inside a transaction that changed the record, the record read
            // is the changed one.
            Isar& db = IsarDatabase::instance().isar();
            OrderIsar changed = *store.getOrderIsar(o.id);
            changed.updatedDate = QStringLiteral("2024-05-01T10:04:00.000");
            std::optional<QString> seen;
            db.writeTxn([&] {
                GetOrderIsarCollection::orderIsars(db).put(changed);
                seen = OrderWriteGate::recordAt(db, changed.isarId)->updatedDate;
            });
            EXPECT_EQ(seen, "2024-05-01T10:04:00.000");
            OrderDatabase::forgetPreparedWrite();
            continue;
        }
        if (k.between == Between::aCommittedWrite) {
            Order other = *awaitTask(store.getPlaceOrder(place));
            other.expectedUpdatedDate = other.updatedDate;
            other.updatedDate = "2024-05-01T10:04:00.000";
            other.products.append(line(c, 2));
            awaitTask(store.updatePlaceOrder(other, std::nullopt, place));
            settle();
            printing.jobs.clear();
            // The write read a version that is gone: refused, nothing stored.
            EXPECT_THROW(awaitTask(store.updatePlaceOrder(next, std::nullopt, place)), OrderVersionConflict);
            const Order stored = *awaitTask(store.getPlaceOrder(place));
            EXPECT_EQ(stored.updatedDate, "2024-05-01T10:04:00.000");
            EXPECT_EQ(stored.products.size(), 3);
            OrderDatabase::forgetPreparedWrite();
            continue;
        }
        awaitTask(store.updatePlaceOrder(next, QString("voz kechdi"), place, person("e2", "Vali", "cashier")));
        settle();
        OrderDatabase::forgetPreparedWrite();
        const Order stored = *awaitTask(store.getPlaceOrder(place));
        EXPECT_EQ(stored.updatedDate, "2024-05-01T10:05:00.000");
        ASSERT_EQ(stored.products.size(), 2);
        EXPECT_EQ(stored.products[0].product.id, "a");
        EXPECT_EQ(stored.products[0].amount, 3);
        EXPECT_EQ(stored.products[1].product.id, "c");
        EXPECT_EQ(printing.jobs, QStringList{"tickets " + o.id + " [Tea+1 Pie+1 Cake-1] by Vali msg=voz kechdi"});
        ASSERT_EQ(cancellations().size(), 1);
        EXPECT_EQ(*cancellations().last().productId, "b");
    }
}

TEST_F(OrderStoreTest, ABlankReasonIsAnImplicitCancellationByTheOrdersEmployee)
{
    const Product a = product("a", "Tea"), b = product("b", "Cake");
    Order o = newOrder(table(), {line(a, 2), line(b, 0.5)});
    awaitTask(store.setPlaceOrder(o, std::nullopt, "t1"));
    Order next = *awaitTask(store.getPlaceOrder("t1"));
    next.expectedUpdatedDate = next.updatedDate;
    next.products = {};
    awaitTask(store.setPlaceOrder(next, QString("   "), "t1", {.disablePrint = true}));
    settle();

    const QList<OrderCancellationIsar> rows = cancellations();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].reason->startsWith("[SYS] Konflikt"));
    EXPECT_EQ(*rows[0].employeeName, "Ali"); // no actor: the order's employee
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith("⚠️ <b>Sistemaviy konflikt (item yo'qoldi)</b>"));
    EXPECT_TRUE(notices[0].endsWith("\n\n  - Tea x 2\n  - Cake x 0.5"));
    // disablePrint: only the first write's tickets.
    EXPECT_EQ(printing.jobs.size(), 1);
}

TEST_F(OrderStoreTest, StockWithFirstDecreaseHasNoLowerBoundAndConcurrentWritesBothCount)
{
    setSettings([](AppModel& s) { s.firstDecrease = true; });
    const Product a = product("a", "Tea", 100, 1);
    storeProducts({a});
    Order t1 = newOrder(table("t1"), {line(a, 3, "t1")});
    Order t2 = newOrder(table("t2"), {line(a, 2, "t2")});
    // Two writes moving the same product, their follow-ups interleaving.
    awaitTask(store.setPlaceOrder(t1, std::nullopt, "t1"));
    awaitTask(store.setPlaceOrder(t2, std::nullopt, "t2"));
    settle();
    EXPECT_EQ(stockOf("a"), -4);

    // Deleting an open order gives its stock back.
    awaitTask(store.deletePlaceOrder("t1"));
    EXPECT_EQ(stockOf("a"), -1);
}

// A sale's stock step may be marked done in its pending record later than
// its products are written (with the sale's movements). Until then a kill
// makes the next start write the recorded amounts again, so no other sale
// may change those products meanwhile: the second sale of a product waits.
TEST_F(OrderStoreTest, WhileASaleHasNotMarkedItsStockNoOtherSaleChangesItsProducts)
{
    const Product a = product("a", "Tea", 100, 10);
    storeProducts({a});
    AsyncMutex gate;
    auto take = gate.lock();
    ASSERT_TRUE(take.await_ready());
    std::optional<AsyncMutex::Lock> closed(take.await_resume());
    // Each sale's ingredient step (the next step after its stock) waits at
    // the gate.
    OrderDatabase::setIngredientDeduction([&gate](OrderDatabase::IngredientBooking) -> QCoro::Task<> {
        const AsyncMutex::Lock pass = co_await gate.lock();
    });
    Order first = newOrder(table("t1"), {line(a, 3, "t1")});
    Order second = newOrder(table("t2"), {line(a, 2, "t2")});
    awaitTask(store.setPlaceOrder(first, std::nullopt, "t1"));
    awaitTask(store.setPlaceOrder(second, std::nullopt, "t2"));
    settle();

    QCoro::Task<> firstSale = store.saveOrder(first);
    QCoro::Task<> secondSale = store.saveOrder(second);
    QCoreApplication::processEvents();
    ASSERT_FALSE(firstSale.isReady());
    const std::optional<PendingSaleIsar> firstPending = IsarDatabase::instance()
                                                            .isar()
                                                            .collection<PendingSaleIsar>()
                                                            .filter()
                                                            .stringEqualTo(QStringLiteral("saleId"), first.id)
                                                            .findFirst();
    ASSERT_TRUE(firstPending && firstPending->stockTargetsJson);
    // The first sale's stock is written; as long as its record does not say
    // so, the product holds the amount its recorded move leads to.
    if (!firstPending->stockDone) {
        EXPECT_EQ(json::parse(firstPending->stockTargetsJson->toUtf8()),
                  json::parse(QByteArray(R"({"a":{"from":10.0,"by":-3.0}})")));
        EXPECT_EQ(stockOf("a"), 7);
    }

    closed.reset();
    awaitTask(std::move(firstSale));
    awaitTask(std::move(secondSale));
    EXPECT_EQ(stockOf("a"), 5);
    EXPECT_EQ(IsarDatabase::instance().isar().collection<PendingSaleIsar>().count(), 0);
}

// A sale left half booked by a till of the earlier version (its pending
// record lists one object per outbox entry) is booked at the next start:
// the stock it recorded written, its entries stored under the ids it chose,
// once even when some were stored before the kill.
TEST_F(OrderStoreTest, ASaleLeftHalfBookedByTheEarlierVersionIsBookedAtTheNextStart)
{
    storeProducts({product("a", "Tea", 100, 10)});
    Order sold = newOrder(table(), {line(product("a", "Tea", 100, 10), 3)});
    sold.id = OrderDatabase::generateID();
    sold.status = "completed";
    storeRecord(sold);
    Isar& isar = IsarDatabase::instance().isar();
    const OrderIsar record = *isar.collection<OrderIsar>().filter().stringEqualTo("id", sold.id).findFirst();
    const QString incomeChange = "20241215-0900-8000-8000-000000000001";
    const QString orderChange = "20241215-0900-8000-8000-000000000002";
    const QString stockChange = "20241215-0900-8000-8000-000000000003";
    // Its order's entry reached the outbox before the kill.
    awaitTask(LocalChanges::instance().saveChanges(
        {ChangeRequest{Entity::ORDER, OrderEvent::ORDER_UPDATED, sold.id, std::nullopt, orderChange}}));
    PendingSaleIsar pending;
    pending.kind = PendingKind::sale;
    pending.saleId = sold.id;
    pending.orderKey = record.isarId;
    pending.stockAtClose = true;
    pending.stockTargetsJson = R"({"a":7.0})";
    pending.ingredientsDone = true;
    pending.markingsDone = true;
    pending.changesJson = QStringLiteral(
        R"([{"id":"%1","entity":"PRODUCT","event":"PRODUCT_UPDATED","entityId":"a"},)"
        R"({"id":"%2","entity":"TRANSACTION","event":"TRANSACTION_CREATED","entityId":"t1"},)"
        R"({"id":"%3","entity":"ORDER","event":"ORDER_UPDATED","entityId":"%4"}])")
                              .arg(stockChange, incomeChange, orderChange, sold.id);
    isar.writeTxn([&] { isar.collection<PendingSaleIsar>().put(pending); });

    EXPECT_EQ(awaitTask(OrderDatabase(isar).finishPendingSales()), 1);
    EXPECT_EQ(stockOf("a"), 7);
    EXPECT_EQ(isar.collection<PendingSaleIsar>().count(), 0);
    QStringList entries;
    for (const Change& c : outbox())
        entries << QStringLiteral("%1 %2 %3 v%4").arg(c.id, c.eventType.name(), c.entityId).arg(c.entityVersion);
    // One entry per record, each under the id the record listed (the
    // product's a creation not sent yet), the order's not numbered again.
    ASSERT_EQ(entries.size(), 3) << entries.join('\n').toStdString();
    EXPECT_EQ(entries.filter(orderChange), QStringList{orderChange + " ORDER_UPDATED " + sold.id + " v1"});
    EXPECT_EQ(entries.filter(incomeChange), QStringList{incomeChange + " TRANSACTION_CREATED t1 v1"});
    EXPECT_EQ(entries.filter(stockChange).size(), 1);
    EXPECT_TRUE(entries.filter(stockChange).value(0).contains(" PRODUCT_CREATED a "));
}

// A sale whose stock step a refused write left undone (the record of its
// plan, the write of the products, or the record that it is done) is stored
// and answered as stored. The step is settled before the next sale of the
// product, by the sale's own amount, and a start after (with or without
// sales in between) changes nothing.
TEST_F(OrderStoreTest, AStockStepARefusedWriteLeftMovesTheStockByTheSaleBeforeTheNextSale)
{
    // The database and the boxes again, on files that can run out of room.
    FullDiskVfs disk;
    auto boxes = std::make_shared<FailDeviceFileSystem>();
    IsarDatabase::instance().close();
    IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
    BoxStore::init(dir.filePath("database"), boxes);
    Isar& isar = IsarDatabase::instance().isar();

    enum class Refuses { database, boxes };
    struct Case {
        const char* name;
        const char* step; // the disk fills at this step of the sale
        Refuses refuses;
        int salesAfter;   // sold with room before the restart
    };
    const Case cases[] = {
        {"its plan refused", "closed", Refuses::database, 3},
        {"its plan refused, restart at once", "closed", Refuses::database, 0},
        {"its product write refused", "stockPlanned", Refuses::boxes, 3},
        {"its product write refused, restart at once", "stockPlanned", Refuses::boxes, 0},
        {"its mark refused", "stockWritten", Refuses::database, 3},
        {"its mark refused, restart at once", "stockWritten", Refuses::database, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("tea-%1").arg(++n);
        const Product tea = product(id, "Tea", 100, 100);
        storeProducts({tea});
        const auto sell = [&](int k) {
            Order sale = newOrder(table(QStringLiteral("c%1-%2").arg(n).arg(k)), {line(tea, 1)});
            sale.price = 100;
            EXPECT_NO_THROW(awaitTask(store.saveOrder(sale)));
            return sale.id;
        };
        const auto fill = [&](bool full) {
            disk.setFull(full && c.refuses == Refuses::database);
            boxes->writeBudget = full && c.refuses == Refuses::boxes ? 0 : -1;
        };
        OrderDatabase::setSaleStepHook([&](QStringView step) {
            if (step == QLatin1String(c.step))
                fill(true);
        });
        const QString first = sell(0);
        fill(false);
        OrderDatabase::setSaleStepHook({});
        ASSERT_TRUE(store.getOrderById(first));
        EXPECT_EQ(store.getOrderById(first)->status, "completed");
        EXPECT_EQ(isar.collection<PendingSaleIsar>().count(), 1);

        for (int k = 1; k <= c.salesAfter; ++k)
            sell(k);
        settle();
        const double sold = 100 - 1 - c.salesAfter;
        if (c.salesAfter > 0) {
            EXPECT_EQ(stockOf(id), sold);
            EXPECT_EQ(isar.collection<PendingSaleIsar>().count(), 0);
        }

        // A new start: what the process knew is gone, the files are read
        // again.
        ProductStock::forgetOwed();
        BoxStore::init(dir.filePath("database"), boxes);
        awaitTask(OrderDatabase(isar).finishPendingSales());
        EXPECT_EQ(stockOf(id), sold);
        EXPECT_EQ(isar.collection<PendingSaleIsar>().count(), 0);
    }
}

// A sale left half booked by the earlier version recorded the amount its
// products were to be set to. The next start reads it as the sale's own move:
// a product still at the amount before the sale is moved; one that moved
// since (the sale's write reached it, maybe more sales after) is left as it
// is, never set back.
TEST_F(OrderStoreTest, AnAmountRecordedByTheEarlierVersionNeverSetsTheStockBack)
{
    struct Case {
        const char* name;
        double stockNow;
        double expected;
    };
    const Case cases[] = {
        {"not written", 10, 7},
        {"written", 7, 7},
        {"written, sold since", 5, 5},
    };
    Isar& isar = IsarDatabase::instance().isar();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeProducts({product("a", "Tea", 100, c.stockNow)});
        Order sold = newOrder(table(), {line(product("a", "Tea", 100, 10), 3)});
        sold.id = OrderDatabase::generateID();
        sold.status = "completed";
        storeRecord(sold);
        PendingSaleIsar pending;
        pending.kind = PendingKind::sale;
        pending.saleId = sold.id;
        pending.orderKey = isar.collection<OrderIsar>().filter().stringEqualTo("id", sold.id).findFirst()->isarId;
        pending.stockAtClose = true;
        pending.stockTargetsJson = R"({"a":7.0})";
        pending.ingredientsDone = true;
        pending.markingsDone = true;
        pending.changesJson = QStringLiteral("[]");
        isar.writeTxn([&] { isar.collection<PendingSaleIsar>().put(pending); });

        EXPECT_EQ(awaitTask(OrderDatabase(isar).finishPendingSales()), 1);
        EXPECT_EQ(stockOf("a"), c.expected);
        EXPECT_EQ(isar.collection<PendingSaleIsar>().count(), 0);
    }
}

TEST_F(OrderStoreTest, SaveOrderBooksTheSaleOnce)
{
    Product tea = product("a", "Tea", 100, 2), water = product("w", "Water", 50, 7), marked = product("m", "Pills", 30, 5);
    water.unlimited = true;
    marked.barcode = "478000";
    storeProducts({tea, water, marked});
    int deductions = 0;
    OrderDatabase::setIngredientDeduction([&](OrderDatabase::IngredientBooking booking) -> QCoro::Task<> {
        deductions += int(booking.items.size());
        co_return;
    });
    MarkingDatabase markings;
    markings.createMarking(ProductMarking("m", "Pills", "478000", "CODE-1"));

    Order open = newOrder(table(), {line(tea, 5)});
    awaitTask(store.setPlaceOrder(open, std::nullopt, "t1"));
    OrderItem sold = line(marked, 1);
    sold.markingCode = "CODE-2";
    OrderItem soldKnown = line(marked, 1);
    soldKnown.markingCode = "CODE-1";
    // The controller's copy of the open order: no key, its id.
    Order closing = newOrder(table(), {line(tea, 5), line(water, 1), sold, soldKnown});
    closing.id = open.id;
    closing.price = 620;
    closing.paymentTypes = {Percent("cash", 500), Percent("card", 120)};
    settle(); // the opening's follow-ups are recorded
    sync();   // and sent: the sale's entries are entries of their own
    // A draft, or a copy of another order, never takes the open order.
    for (const QString& id : {QString(), QStringLiteral("not-stored")}) {
        Order other = closing;
        other.id = id;
        EXPECT_THROW(awaitTask(store.saveOrder(other)), OrderVersionConflict) << id.toStdString();
    }
    const qsizetype outboxBefore = outboxLines().size();
    awaitTask(store.saveOrder(closing, {.receiptType = 1, .useClosePrinter = true, .incomeNote = "By order"}));
    settle();

    // The place's open record was closed, not a second one written; it
    // carries the id of the order saved.
    ASSERT_EQ(allOrders().size(), 1);
    EXPECT_TRUE(allOrders()[0].closed);
    EXPECT_EQ(allOrders()[0].status, "completed");
    EXPECT_EQ(*allOrders()[0].id, open.id);
    EXPECT_EQ(closing.isarId, open.isarId);
    EXPECT_EQ(closing.orderNumber, QString::number(*open.isarId));
    EXPECT_EQ(stockOf("a"), 0);   // 2 - 5, never below 0
    EXPECT_EQ(stockOf("w"), 7);   // unlimited
    EXPECT_EQ(stockOf("m"), 3);
    EXPECT_EQ(deductions, 4);
    QList<Transaction> money = TransactionsDatabase().getDayTransactions(DateTime::now());
    ASSERT_EQ(money.size(), 1);
    EXPECT_EQ(money[0].paymentType, "cash, card");
    EXPECT_EQ(money[0].value, 620);
    EXPECT_EQ(money[0].category, "Buyurtma");
    EXPECT_EQ(money[0].note, "By order"); // the caller's text
    EXPECT_EQ(markings.findByMarkingCode("CODE-1")->status, "inSold");
    EXPECT_EQ(markings.findByMarkingCode("CODE-2")->status, "inSold");
    // The sale's change records, numbered in the order of its steps.
    QStringList sale;
    for (const QString& l : outboxLines().mid(outboxBefore))
        sale << l.section(' ', 0, 1) + ' ' + l.section(' ', -1);
    const qint64 first = outboxLines()[outboxBefore].section('#', -1).toLongLong();
    const auto seq = [&](int i) { return QStringLiteral(" #%1").arg(first + i); };
    EXPECT_EQ(sale, (QStringList{"PRODUCT PRODUCT_UPDATED" + seq(0), "PRODUCT PRODUCT_UPDATED" + seq(1),
                                 "TRANSACTION TRANSACTION_CREATED" + seq(2), "ORDER ORDER_UPDATED" + seq(3)}));
    EXPECT_EQ(outboxLines().filter("ORDER_UPDATED " + open.id).size(), 1);
    EXPECT_EQ(events.last(), "order_closed " + open.id + " t1");
    EXPECT_EQ(printing.jobs.last(), "receipt " + open.id + " price=620 close=1 type=1");

    // The same close again (a retry): stored again, not booked again.
    printing.jobs.clear();
    awaitTask(store.saveOrder(closing));
    settle();
    EXPECT_EQ(TransactionsDatabase().getDayTransactions(DateTime::now()).size(), 1);
    EXPECT_EQ(stockOf("m"), 3);
    EXPECT_EQ(deductions, 4);
    EXPECT_TRUE(printing.jobs.isEmpty());
}

// A sold amount that is not a number takes no stock (it used to set the
// stock to 0); the sale's other lines take theirs.
TEST_F(OrderStoreTest, ASoldAmountThatIsNotANumberTakesNoStock)
{
    const Product tea = product("a", "Tea", 100, 10), cake = product("b", "Cake", 300, 10),
                  soup = product("s", "Soup", 200, 10);
    storeProducts({tea, cake, soup});
    Order sold = newOrder(table(), {line(tea, std::numeric_limits<double>::quiet_NaN()), line(cake, 2),
                                    line(soup, std::numeric_limits<double>::infinity())});
    awaitTask(store.saveOrder(sold));
    settle();
    EXPECT_EQ(stockOf("a"), 10);
    EXPECT_EQ(stockOf("b"), 8);
    EXPECT_EQ(stockOf("s"), 10);
}

TEST_F(OrderStoreTest, SaveOrderReceiptRules)
{
    struct Case {
        const char* name;
        QList<Percent> payments;
        bool skipPrint;
        bool firstDecrease;
        QString paymentType;
        bool receipt;
        double stock;
    };
    const QList<Case> cases = {
        {"no payment lines", {}, false, false, "cash", true, 9},
        {"online pays: no receipt", {Percent("online", 100)}, false, false, "online", false, 9},
        {"skip print", {Percent("card", 100)}, true, false, "card", false, 9},
        // Never written before, so no stock moved at ordering time: the
        // sale books it whatever firstDecrease says.
        {"a counter sale with firstDecrease on", {}, false, true, "cash", true, 9},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSettings([&](AppModel& s) { s.firstDecrease = c.firstDecrease; });
        const QString id = QStringLiteral("p%1").arg(++n);
        storeProducts({product(id, "Tea", 100, 10)});
        printing.jobs.clear();
        Order o = newOrder(table(id), {line(product(id, "Tea"), 1, id)});
        o.paymentTypes = c.payments;
        awaitTask(store.saveOrder(o, {.skipPrint = c.skipPrint}));
        settle();
        EXPECT_EQ(printing.jobs.size(), c.receipt ? 1 : 0);
        EXPECT_EQ(stockOf(id), c.stock);
        EXPECT_EQ(TransactionsDatabase().getDayTransactions(DateTime::now()).first().paymentType, c.paymentType);
        // Inserted: the change is a creation.
        EXPECT_TRUE(outboxLines().filter("ORDER_CREATED " + o.id).size() == 1);
    }
}

TEST_F(OrderStoreTest, CloseOrderClosesEveryOpenRecordOfThePlace)
{
    // Two open records of one place (written by an older version).
    Isar& isar = IsarDatabase::instance().isar();
    QStringList ids;
    for (int i = 0; i < 2; ++i) {
        Order o = newOrder(table(), {line(product("a", "Tea"), 1)});
        o.id = QStringLiteral("o%1").arg(i);
        OrderIsar record = OrderToIsar::toIsar(o);
        isar.writeTxn([&] { isar.collection<OrderIsar>().put(record); });
        ids << o.id;
    }
    LogCapture log;
    awaitTask(store.closeOrder("t1"));
    for (const OrderIsar& o : allOrders()) {
        EXPECT_TRUE(o.closed);
        EXPECT_EQ(o.status, "completed");
    }
    EXPECT_EQ(log.matching("closeOrder: WARNING — place=t1 uchun 2 ta ochiq buyurtma topildi").size(), 1);
    EXPECT_TRUE(log.text().contains("IDlar: o0, o1"));
    EXPECT_EQ(outboxLines().filter("ORDER_CLOSED").size(), 2);
    EXPECT_TRUE(events.isEmpty());
    // Nothing open any more: a second close does nothing.
    awaitTask(store.closeOrder("t1"));
    EXPECT_EQ(outboxLines().filter("ORDER_CLOSED").size(), 2);
}

TEST_F(OrderStoreTest, DeletePlaceOrderRecordsNotifiesAndTellsTheBot)
{
    awaitTask(store.deletePlaceOrder("t1"));
    EXPECT_TRUE(outboxLines().isEmpty());
    EXPECT_TRUE(events.isEmpty());

    Order o = newOrder(table("t1", "Terrace <1>"), {line(product("a", "Tea"), 1)});
    o.price = 12500.5;
    awaitTask(store.setPlaceOrder(o, std::nullopt, "t1"));
    settle();
    events.clear();
    awaitTask(store.deletePlaceOrder("t1"));
    EXPECT_TRUE(allOrders().isEmpty());
    EXPECT_EQ(outboxLines().last().section(' ', 0, 2), "ORDER ORDER_DELETED " + o.id);
    EXPECT_EQ(events, QStringList{"order_deleted " + o.id + " t1"});
    EXPECT_EQ(notices, QStringList{"🗑 <b>Buyurtma o'chirildi</b>\n\n#1714543200000 | Terrace &lt;1&gt;\n👤 Ali\n💰 12501 UZS"});

    Order quiet = newOrder(table(), {line(product("a", "Tea"), 1)});
    awaitTask(store.setPlaceOrder(quiet, std::nullopt, "t1"));
    awaitTask(store.deletePlaceOrder("t1", true));
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(OrderStoreTest, DayRangeAndEmployeeQueries)
{
    Isar& isar = IsarDatabase::instance().isar();
    auto put = [&](const QString& id, const QString& created, const QString& employee) {
        Order o = newOrder(table(id), {}, created);
        o.id = id;
        o.employee = person(employee, employee);
        OrderIsar record = OrderToIsar::toIsar(o);
        isar.writeTxn([&] { isar.collection<OrderIsar>().put(record); });
    };
    put("start", "2024-05-01T00:00:00.000", "e1");
    put("noon", "2024-05-01T12:00:00.000", "e2");
    put("last", "2024-05-01T23:59:59.999", "e1");
    put("next", "2024-05-02T00:00:00.000", "e1");

    QStringList day;
    for (const OrderIsar& o : store.getDayOrders(DateTime::local(2024, 5, 1, 15)))
        day << *o.id;
    // A day is [00:00, next 00:00): the next midnight belongs to the next day.
    EXPECT_EQ(day, (QStringList{"last", "noon", "start"}));
    EXPECT_EQ(store.getRangeOrders(DateTime::local(2024, 5, 1, 12), DateTime::local(2024, 5, 2)).size(), 3);

    QStringList mine;
    for (const Order& o : awaitTask(store.getEmployeeOrders("e1", DateTime::local(2024, 5, 1), DateTime::local(2024, 5, 2))))
        mine << o.id;
    EXPECT_EQ(mine, (QStringList{"start", "last", "next"}));
    // Only one bound: today's orders (the clock stands on 1 May 2024).
    mine.clear();
    for (const Order& o : awaitTask(store.getEmployeeOrders("e1", DateTime::local(2024, 1, 1))))
        mine << o.id;
    EXPECT_EQ(mine, (QStringList{"start", "last"}));

    // The caller's arrangement is applied to the list, in the worker for a
    // period and on the spot for today.
    const auto reversed = [](QList<Order>& list) { std::reverse(list.begin(), list.end()); };
    mine.clear();
    for (const Order& o : awaitTask(
             store.getEmployeeOrders("e1", DateTime::local(2024, 5, 1), DateTime::local(2024, 5, 2), reversed)))
        mine << o.id;
    EXPECT_EQ(mine, (QStringList{"next", "last", "start"}));
    mine.clear();
    for (const Order& o : awaitTask(store.getEmployeeOrders("e1", std::nullopt, std::nullopt, reversed)))
        mine << o.id;
    EXPECT_EQ(mine, (QStringList{"last", "start"}));
}

TEST_F(OrderStoreTest, PreBillPricesTheStoredOrder)
{
    Place place = table();
    place.percent = 10;
    place.price = 50;
    Order o = newOrder(place, {line(product("a", "Tea", 100), 2)});
    awaitTask(store.setPlaceOrder(o, std::nullopt, "t1"));
    Percent service("Service", 3), tip("Tip", 2);
    OrderPercentDatabase percents;
    awaitTask(percents.set(service));
    awaitTask(percents.set(tip));
    settle();
    printing.jobs.clear();

    awaitTask(store.printOrderRecipe(o.id));
    settle();
    EXPECT_EQ(printing.jobs, QStringList{"receipt " + o.id + " price=282.5 close=0 type=0"});
    // In memory only.
    EXPECT_EQ(store.getOrderById(o.id)->price, 200);

    // The same total as the close: percentNull, fee and the discount.
    struct Case {
        const char* name;
        bool percentNull;
        std::optional<double> fee;
        std::optional<double> discount;
        std::optional<QString> type;
        double price;
        std::optional<double> discountAmount;
    };
    const QList<Case> cases = {
        {"percentNull", true, {}, {}, {}, 250, {}},
        {"fee", true, 10, {}, {}, 275, {}},
        {"percent discount limited to the maximum", true, {}, 80, QString("percent"), 125, 125},
        {"fixed discount above the total", true, {}, 1000, QString("fixed"), 0, 250},
        {"unknown discount type", true, {}, 10, QString("coupon"), 250, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place.percentNull = c.percentNull;
        o.place = place;
        o.feePercent = c.fee;
        o.discountValue = c.discount;
        o.discountType = c.type;
        const OrderDatabase::Total total = OrderDatabase::orderTotal(o, 5, 50);
        EXPECT_DOUBLE_EQ(total.price, c.price);
        EXPECT_EQ(total.discountAmount, c.discountAmount);
    }
}

TEST_F(OrderStoreTest, OrderPermissionsFromTheSettings)
{
    setSettings([](AppModel& s) {
        s.canCahierDecrease = true;
        s.canWaiterDecrease = false;
        s.allowCloseWaiter = false;
    });
    const OrderPermission p = awaitTask(store.getCanCloseOthers());
    EXPECT_TRUE(p.canCahierDecrease);
    EXPECT_FALSE(p.canWaiterDecrease);
    EXPECT_FALSE(p.canClose);
}

// Two devices open one table at the same moment: both saw no open order.
// One wins, the other is refused, re-reads and adds its lines on top: no
// line is lost.
TEST_F(OrderStoreTest, TwoWritersOpeningOnePlaceLoseNoLine)
{
    const Product tea = product("a", "Tea"), cake = product("b", "Cake");
    Order first = newOrder(table(), {line(tea, 1)});
    Order second = newOrder(table(), {line(cake, 2)});
    OrderDatabase otherDevice;

    bool firstRefused = false, secondRefused = false;
    auto open = [](OrderDatabase& s, Order& o, bool& refused) -> QCoro::Task<> {
        try {
            co_await s.setPlaceOrder(o, std::nullopt, "t1");
        } catch (const OrderVersionConflict&) {
            refused = true;
        }
    };
    auto a = open(store, first, firstRefused);
    auto b = open(otherDevice, second, secondRefused);
    awaitTask(std::move(a));
    awaitTask(std::move(b));
    ASSERT_NE(firstRefused, secondRefused);

    Order& loser = firstRefused ? first : second;
    Order there = *awaitTask(store.getPlaceOrder("t1"));
    there.expectedUpdatedDate = there.updatedDate;
    there.updatedDate = "2024-05-01T10:00:01.000";
    there.products.append(loser.products);
    awaitTask(store.updatePlaceOrder(there, std::nullopt, "t1"));
    settle();

    const Order stored = *awaitTask(store.getPlaceOrder("t1"));
    EXPECT_EQ(amounts(stored.products).join(' ').contains("Tea1"), true);
    EXPECT_EQ(amounts(stored.products).join(' ').contains("Cake2"), true);
    EXPECT_TRUE(cancellations().isEmpty());
}

TEST_F(OrderStoreTest, EveryTicketRunNamesTheOrderByItsStoredNumber)
{
    const Product tea = product("tea", "Tea", 5000, 20);
    Order o = newOrder(table("t1"), {line(tea, 1)});
    o.orderNumber = QStringLiteral("1714550400000");
    awaitTask(store.setPlaceOrder(o, std::nullopt, "t1"));
    settle();
    EXPECT_EQ(o.orderNumber, QString::number(*o.isarId)); // the caller's copy gets the key
    Order next = *awaitTask(store.getPlaceOrder("t1"));
    next.expectedUpdatedDate = next.updatedDate;
    next.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    next.products = {line(tea, 3)};
    awaitTask(store.updatePlaceOrder(next, std::nullopt, "t1"));
    settle();
    EXPECT_EQ(printing.ticketNumbers, (QStringList{"1714550400000", "1714550400000"}));
}

// A till without a cloud account never empties its outbox: it holds one
// entry per record, so closes of the same products do not make it grow
// by their stock changes.
TEST_F(OrderStoreTest, ClosesOfTheSameProductsKeepOneOutboxEntryPerProduct)
{
    storeProducts({product("a", "Tea", 100, 1000), product("b", "Cake", 50, 1000)});
    constexpr int kCloses = 100;
    for (int i = 0; i < kCloses; ++i) {
        Order o = newOrder(table(), {line(product("a", "Tea", 100, 1000), 1), line(product("b", "Cake", 50, 1000), 2)});
        awaitTask(store.setPlaceOrder(o, std::nullopt, "t1"));
        settle();
        awaitTask(store.saveOrder(o, {.skipPrint = true}));
        settle();
    }
    EXPECT_EQ(stockOf("a"), 1000 - kCloses);
    QMap<QString, int> perEntity;
    QSet<QString> records;
    for (const Change& c : outbox()) {
        ++perEntity[entityName(c.entityType)];
        EXPECT_FALSE(records.contains(entityName(c.entityType) + '/' + c.entityId)) << c.entityId.toStdString();
        records.insert(entityName(c.entityType) + '/' + c.entityId);
    }
    // The products' entries carry their latest change: the version counts
    // every change recorded.
    EXPECT_EQ(perEntity.value("PRODUCT"), 2);
    EXPECT_EQ(perEntity.value("ORDER"), kCloses);
    EXPECT_EQ(perEntity.value("TRANSACTION"), kCloses);
    for (const Change& c : outbox()) {
        if (c.entityType == Entity::PRODUCT) {
            EXPECT_EQ(c.entityVersion, 1 + kCloses) << c.entityId.toStdString();
        }
    }
}
