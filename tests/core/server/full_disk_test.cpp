// The main till's disk has no room: every door that writes says so in the
// till's words (507), names no file, and stores nothing of the write — the
// record and its outbox entry together or neither. Once there is room the
// same request is stored once, with its entry. A close whose receipt the
// module issued while the disk filled keeps that receipt and books it once
// there is room, never asking the module for a second one.
//
// The main till's routes on loopback over real stores; a Qpos module on
// loopback that registers what it is sent; the object database and the
// outbox through a file layer that fills on demand, the boxes on a device
// that does the same.

#include "order_route_fixture.h"

#include "controllers/order_controller.h"
#include "controllers/payment_controller.h"
#include "controllers/warehouse_controller.h"
#include "core/config/app_text.h"
#include "core/database/category_database.h"
#include "core/database/app_state_database.h"
#include "core/database/box_write_journal.h"
#include "core/database/customer_database.h"
#include "core/database/marking_database.h"
#include "core/database/product_stock.h"
#include "core/database/recipe_database.h"
#include "core/database/shopping_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/product_models/shopping_model.h"
#include "core/utils/disk_full.h"
#include "core/model/order_models/pending_sale.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "server/close_fiscal.h"

#include "core/controllers/recording_context.h"
#include "support/fail_device_fs.h"
#include "support/fake_fiscal_module.h"
#include "support/full_disk_vfs.h"

#include <QUuid>

class FullDiskTest : public OrderRouteTest {
protected:
    // A new ingredient "Flour" with its first stock, as the route takes it.
    static Json ingredientBody(const QString& id, double quantity)
    {
        const QString now = DateTime::now().toIso8601();
        return Json{{"id", id},         {"name", "Flour"},  {"quantity", quantity}, {"unitPrice", 2000.0},
                    {"createdAt", now}, {"updatedAt", now}};
    }
    // A purchase of 10 of the ingredient at 2,500 each.
    static Shopping tenFlourBought(const QString& id, const QString& flourId)
    {
        Shopping purchase;
        purchase.id = id;
        purchase.createdDate = purchase.updatedDate = DateTime::now();
        RecipeItem line;
        line.ingredient = *test::awaitTask(RecipeDatabase().getIngredient(flourId));
        line.amount = 10;
        line.price = 2500;
        purchase.items = {line};
        purchase.totalPrice = 25000;
        return purchase;
    }
    static double stockOf(const QString& id)
    {
        const std::optional<Ingredient> i = test::awaitTask(RecipeDatabase().getIngredient(id));
        return i ? i->quantity : -1.0;
    }
    // Each ingredient whose stock is not the sum of its movements: "id stock/moved".
    static QStringList unbooked()
    {
        QStringList out;
        for (const Ingredient& i : test::awaitTask(RecipeDatabase().getIngredients())) {
            double moved = 0;
            for (const WarehouseTransaction& m : WarehouseTransactionDatabase().getByIngredient(i.id))
                moved += m.amount.get();
            if (moved != i.quantity)
                out << QStringLiteral("%1 %2/%3").arg(i.id).arg(i.quantity).arg(moved);
        }
        return out;
    }

    void SetUp() override
    {
        // The till's own fiscal step, as production runs it.
        fiscalizer = paymentControllerFiscalizer();
        OrderRouteTest::SetUp();
        saveSettings([this](AppModel& m) {
            m.fiscalType = QStringLiteral("qpos");
            m.fiscalDriveUrl = module.baseUrl();
        });
        Employee boss;
        boss.fullname = QStringLiteral("Boss");
        boss.pincode = QStringLiteral("4321");
        boss.roleName = QStringLiteral("admin");
        boss.roleId = QStringLiteral("role-admin");
        test::awaitTask(EmployeeDatabase().set(boss));
        // The boxes again, on a device that can run out of room.
        BoxStore::init(dir.filePath("database"), boxes);
    }

    void TearDown() override
    {
        fill(Room::everywhere);
        // What the stores noted of the writes the disk refused.
        crashes.entries.removeIf([](const RecordingCrashSink::Entry& e) {
            return e.message.contains(QLatin1String("disk is full"))
                   || e.message.contains(QLatin1String("No space left"));
        });
        OrderRouteTest::TearDown();
    }

    enum class Room { everywhere, noneForTheDatabases, none };
    void fill(Room room)
    {
        disk.setFull(room != Room::everywhere);
        boxes->writeBudget = room == Room::none ? 0 : -1;
    }

    // The "error" of a JSON answer; the body of any other.
    static QString errorOf(const HttpResult& r)
    {
        try {
            return json::stringOr(r.json(), "error");
        } catch (const std::exception&) {
            return QString::fromUtf8(r.body);
        }
    }
    // The records of a list route whose `key` is `name`.
    int recordsNamed(const QString& list, const char* key, const QString& name)
    {
        int n = 0;
        const HttpResult r = get(list, "4321");
        EXPECT_EQ(r.status, 200) << list.toStdString() << ": " << r.body.constData();
        for (const Json& record : r.json())
            n += json::stringOr(record, key) == name;
        return n;
    }
    // The outbox entries of that entity: "EVENT id" each.
    QStringList entriesOf(Entity entity)
    {
        QStringList out;
        for (const Change& c : outbox())
            if (c.entityType == entity)
                out << c.eventType.name() + QLatin1Char(' ') + c.entityId;
        return out;
    }

    Order closing(const Order& open)
    {
        Order c = open;
        c.expectedUpdatedDate = open.updatedDate;
        c.status = QStringLiteral("completed");
        return c;
    }
    HttpResult close(const Order& c) { return send("POST", "/api/v2/order-close/" + c.place.id, c.toJson(), "5678"); }
    void settle() { ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000)); }
    // "sign seq status" of the stored order.
    std::string fiscalOf(const QString& id)
    {
        const std::optional<Order> o = OrderDatabase().getOrderById(id);
        if (!o)
            return "-";
        return QStringLiteral("%1 %2 %3")
            .arg(o->fiscalSign.value_or(QStringLiteral("null")),
                 o->fiscalReceiptSeq ? QString::number(*o->fiscalReceiptSeq) : QStringLiteral("null"),
                 o->status.value_or(QStringLiteral("null")))
            .toStdString();
    }

    FullDiskVfs disk;
    std::shared_ptr<FailDeviceFileSystem> boxes = std::make_shared<FailDeviceFileSystem>();
    FakeFiscalModule module{FakeFiscalModule::Type::qpos};
};

// Each door that saves a record with an outbox entry, on a disk with no room
// for the databases (the boxes still take a write) and with no room at all:
// 507 in the till's words, no path, the record and the outbox as before.
// With room again, the same save stores one record and its entry.
TEST_F(FullDiskTest, ASaveTheDiskHasNoRoomForStoresNothingAndIsStoredOnceWithRoom)
{
    start();
    struct Door {
        const char* name;
        const char* path;
        const char* list;
        const char* key;
        Entity entity;
        Json body;
    };
    Employee vali;
    vali.fullname = QStringLiteral("Vali");
    vali.pincode = QStringLiteral("2468");
    vali.roleName = QStringLiteral("waiter");
    vali.roleId = QStringLiteral("waiter");
    Customer aziz;
    aziz.name = QStringLiteral("Aziz");
    aziz.phone = QStringLiteral("+998901234567");
    const Door doors[] = {
        {"product", "/api/v2/products", "/api/v2/products", "name", Entity::PRODUCT,
         Json{{"id", "p-full"}, {"name", "Lemonade"}, {"price", 7000.0}}},
        {"place", "/api/v2/places", "/api/v2/places", "name", Entity::PLACE,
         Json{{"name", "T9"}, {"percent", 10}, {"percentNull", false}}},
        {"employee", "/api/v2/employees", "/api/v2/employees", "fullname", Entity::EMPLOYEE,
         vali.toJson()},
        {"category", "/api/v2/categories", "/api/v2/categories", "name", Entity::CATEGORY,
         Json{{"name", "Drinks"}, {"id", ""}}},
        {"customer", "/api/v2/customer", "/api/v2/customer", "name", Entity::CUSTOMER,
         aziz.toJson()},
    };
    const std::pair<const char*, Room> fullDisks[] = {
        {"no room for the databases", Room::noneForTheDatabases},
        {"no room at all", Room::none},
    };
    for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        const QString list = QString::fromLatin1(door.list);
        const QString recordName = json::stringOr(door.body, door.key);
        const QStringList entriesBefore = entriesOf(door.entity);
        for (const auto& [disk, room] : fullDisks) {
            SCOPED_TRACE(disk);
            fill(room);
            const HttpResult r = send("POST", QString::fromLatin1(door.path), door.body, "4321");
            fill(Room::everywhere);
            EXPECT_EQ(r.status, 507) << r.body.constData();
            EXPECT_EQ(errorOf(r), appText(QStringLiteral("mainTillDiskFull"))) << r.body.constData();
            EXPECT_FALSE(r.body.contains(dir.path().toUtf8())) << r.body.constData();
            EXPECT_EQ(recordsNamed(list, door.key, recordName), 0);
            EXPECT_EQ(entriesOf(door.entity), entriesBefore);
        }
        const HttpResult saved = send("POST", QString::fromLatin1(door.path), door.body, "4321");
        EXPECT_EQ(saved.status, 200) << saved.body.constData();
        EXPECT_EQ(recordsNamed(list, door.key, recordName), 1);
        EXPECT_EQ(entriesOf(door.entity).size(), entriesBefore.size() + 1);
    }
}

// A close with the fiscal module on, on a full disk: the disk full before
// the module is asked (nothing sent), and the disk filling while the module
// answers (its receipt is kept). Both answer 507; with room again the same
// close sells the order with one receipt of the module, never asking the
// cashier whether to send another.
TEST_F(FullDiskTest, ACloseOnAFullDiskIsSoldWithOneReceiptOnceThereIsRoom)
{
    start();
    struct Case {
        const char* name;
        bool fillWhileTheModuleAnswers;
        int receiptsWhileFull;
    };
    const Case cases[] = {
        {"full before the close", false, 0},
        {"filling while the module answers", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Order open = OrderRouteTest::open(t1, {OS::line(tea, 3)});
        const Order body = closing(open);
        if (c.fillWhileTheModuleAnswers)
            module.answerDelay = [this] {
                fill(Room::noneForTheDatabases);
                return 0;
            };
        else
            fill(Room::noneForTheDatabases);
        const HttpResult full = close(body);
        module.answerDelay = {};
        EXPECT_EQ(full.status, 507) << full.body.constData();
        EXPECT_EQ(errorOf(full), appText(QStringLiteral("mainTillDiskFull"))) << full.body.constData();
        EXPECT_EQ(module.receiptsOf(open.id), c.receiptsWhileFull);
        fill(Room::everywhere);
        settle();
        EXPECT_EQ(linesAt(t1.id), "Teax3");

        const HttpResult sold = close(body);
        settle();
        EXPECT_EQ(sold.status, 200) << sold.body.constData();
        EXPECT_EQ(module.receiptsOf(open.id), 1);
        const FakeFiscalModule::Receipt* receipt = module.receipt(open.id);
        ASSERT_NE(receipt, nullptr);
        EXPECT_EQ(fiscalOf(open.id),
                  QStringLiteral("%1 %2 completed").arg(receipt->sign).arg(receipt->seq).toStdString());
        EXPECT_EQ(linesAt(t1.id), "-");
    }
}

// A counter sale whose body names no id, sent under a request id and refused
// for want of room after the module registered its receipt. The same
// request sent again with room is that sale, booked on that receipt; a
// request under another id, or for another place, is another sale with a
// receipt of its own.
TEST_F(FullDiskTest, ACounterSaleSentAgainUnderItsRequestIdIsTheSaleTheModuleHoldsAReceiptOf)
{
    start();
    struct Case {
        const char* name;
        bool sameId;
        bool samePlace;
        int receipts; // at the module once the second request is sold
    };
    const Case cases[] = {
        {"the same request", true, true, 1},
        {"another request id", false, true, 2},
        {"the same request id for another place", true, false, 2},
    };
    const auto sell = [this](const Place& place, const QByteArray& requestId) {
        Order body = orderAt(place, {OS::line(tea, 1, place.id)});
        body.status = QStringLiteral("completed");
        return httpRequest("POST", url("/api/v2/order-close/" + place.id), json::dump(body.toJson()),
                           {{"pin", "5678"}, {"Idempotency-Key", requestId}});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray requestId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        const qsizetype receiptsBefore = module.receipts.size();
        const qsizetype salesBefore = sales().size();
        module.answerDelay = [this] {
            fill(Room::noneForTheDatabases);
            return 0;
        };
        const HttpResult full = sell(t1, requestId);
        module.answerDelay = {};
        fill(Room::everywhere);
        settle();
        EXPECT_EQ(full.status, 507) << full.body.constData();
        ASSERT_EQ(module.receipts.size(), receiptsBefore + 1);
        const FakeFiscalModule::Receipt first = module.receipts.last();
        EXPECT_EQ(sales().size(), salesBefore);

        const HttpResult sold = sell(c.samePlace ? t1 : t2, c.sameId ? requestId : requestId + "-2");
        settle();
        EXPECT_EQ(sold.status, 200) << sold.body.constData();
        EXPECT_EQ(module.receipts.size(), receiptsBefore + c.receipts);
        EXPECT_EQ(sales().size(), salesBefore + 1);
        EXPECT_EQ(fiscalOf(first.orderId),
                  c.receipts == 1 ? QStringLiteral("%1 %2 completed").arg(first.sign).arg(first.seq).toStdString()
                                  : "-");
    }
}

// Each write that spans files, on a disk that fills part-way through it: the
// disk refuses its 1st, 2nd, ... write (of the databases, their logs, the
// outbox and the box files, counted together) and every write after, until
// a run of the write meets no refusal. After each run, with room again: the
// answer says what is stored (200 all of it, 507 none); the next write of
// the same product finds the stock moved by every sale stored and by
// nothing else; every record stored has its outbox entry, and one that is
// gone has its deletion's; and a new start changes nothing.
// The writes of the sweep, one test each so that each has its own time.
// A change of stock of the warehouse: its ingredients, its movements and
// the record it belongs to, with their outbox entries.
enum class StockWrite { none, purchase, newIngredient, waste, countCompletion, ingredientDelete };
struct SweepWrite {
    const char* name;
    bool openFirst = false; // a sale of an order opened with room before
    bool productDelete = false;
    StockWrite stockWrite = StockWrite::none;
    bool refund = false; // the fiscal refund of a sale, as the order sheet stores it
};
const SweepWrite kSweepWrites[] = {
    {"ACounterSale"},
    {"TheCloseOfAnOpenOrder", true},
    {"AProductsDelete", false, true},
    {"APurchase", false, false, StockWrite::purchase},
    {"ANewIngredientWithItsFirstStock", false, false, StockWrite::newIngredient},
    {"AWaste", false, false, StockWrite::waste},
    {"ACountsCompletion", false, false, StockWrite::countCompletion},
    {"AnIngredientsDelete", false, false, StockWrite::ingredientDelete},
    {"ARefundOfASale", false, false, StockWrite::none, true},
};

class FullDiskSweep : public FullDiskTest, public ::testing::WithParamInterface<SweepWrite> {
protected:
    // A start anew on the same files: what the process knew is gone.
    void restart()
    {
        ProductStock::forgetOwed();
        BoxStore::init(dir.filePath("database"), boxes);
        test::awaitTask(OrderDatabase().finishPendingSales());
    }
    void sweepStockWrite(StockWrite kind);
    void sweepRefund();
    // Runs the write answered as stored, and as not.
    int storedRuns = 0;
    int refusedRuns = 0;
    void TearDown() override
    {
        RecordProperty("answered200", storedRuns);
        RecordProperty("answered507", refusedRuns);
        FullDiskTest::TearDown();
    }
};

// The change of stock of the row, on a disk that takes n writes: after each
// run, with room again, the answer says what is stored (the record, its
// movements and the stock they add up to, or none of them); every
// ingredient's stock is the sum of its movements; a record stored has its
// outbox entry, and a write not stored leaves the outbox as it was; the
// next change of the same ingredient is stored; and a new start changes
// nothing.
void FullDiskSweep::sweepStockWrite(StockWrite kind)
{
    start();
    const QString flourId = QStringLiteral("sweep-flour");
    ASSERT_EQ(send("POST", "/api/v2/ingredients", ingredientBody(flourId, 1000), "4321").status, 200);
    const auto movementCount = [] {
        return IsarDatabase::instance().isar().collection<WarehouseTransaction>().filter().count();
    };
    const auto waste = [this, &flourId](double amount) {
        return send("POST", "/api/v2/warehouse-transactions",
                    Json{{"ingredientId", flourId}, {"amount", -amount}, {"type", "waste"}}, "4321");
    };
    WarehouseController warehouse{recordingContext()};
    // The outbox: "ENTITY EVENT record id version seq" a line.
    const auto outboxRows = [this] {
        QStringList rows;
        for (const Change& c : outbox())
            rows << QStringLiteral("%1 %2 %3 %4 v%5 s%6")
                        .arg(entityName(c.entityType), c.eventType.name(), c.entityId, c.id)
                        .arg(c.entityVersion)
                        .arg(c.eventSeq);
        return rows.join(QLatin1Char('\n')).toStdString();
    };

    for (int n = 0;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 400) << "the disk still met the write";
        const QString doomedId = QStringLiteral("sweep-doomed-%1").arg(n);
        if (kind == StockWrite::ingredientDelete)
            ASSERT_EQ(send("POST", "/api/v2/ingredients", ingredientBody(doomedId, 5), "4321").status, 200);
        const qint64 movementsBefore = movementCount();
        const double flourBefore = stockOf(flourId);
        // The write: its record (none for a waste), what it moves flour by,
        // and how many movements it books.
        QString recordId;
        Entity entity = Entity::INGREDIENT;
        double flourMoves = 0;
        std::function<int()> write;
        std::function<bool()> recordStored;
        switch (kind) {
        case StockWrite::purchase: {
            recordId = QStringLiteral("sweep-purchase-%1").arg(n);
            const Shopping purchase = tenFlourBought(recordId, flourId);
            entity = Entity::SHOPPING;
            flourMoves = 10;
            write = [this, body = purchase.toMap()] { return send("POST", "/api/v2/shopping", body, "4321").status; };
            recordStored = [recordId] {
                return test::awaitTask(ShoppingDatabase().getShopping(recordId)).has_value();
            };
            break;
        }
        case StockWrite::newIngredient: {
            recordId = QStringLiteral("sweep-new-%1").arg(n);
            write = [this, body = ingredientBody(recordId, 5)] {
                return send("POST", "/api/v2/ingredients", body, "4321").status;
            };
            recordStored = [recordId] {
                return test::awaitTask(RecipeDatabase().getIngredient(recordId)).has_value();
            };
            break;
        }
        case StockWrite::waste:
            flourMoves = -5;
            write = [&waste] { return waste(5).status; };
            break;
        case StockWrite::countCompletion: {
            InventoryCount count = test::awaitTask(warehouse.startInventoryCount());
            for (InventoryCountItem& item : count.items)
                item.actualQuantity = item.ingredientId == flourId ? item.systemQuantity - 3 : item.systemQuantity;
            recordId = count.id;
            flourMoves = -3;
            write = [&warehouse, count] {
                try {
                    test::awaitTask(warehouse.completeInventoryCount(count));
                    return 200;
                } catch (const DiskFullFailure&) {
                    return 507;
                }
            };
            recordStored = [recordId] {
                const std::optional<InventoryCount> c = test::awaitTask(InventoryCountDatabase().get(recordId));
                return c && c->status == InventoryCount::statusCompleted;
            };
            break;
        }
        case StockWrite::ingredientDelete:
            recordId = doomedId;
            write = [this, doomedId] {
                return send("DELETE", "/api/v2/ingredients", Json{{"id", doomedId}}, "4321").status;
            };
            // Stored: gone.
            recordStored = [doomedId] { return !test::awaitTask(RecipeDatabase().getIngredient(doomedId)); };
            break;
        case StockWrite::none:
            FAIL();
        }
        const qint64 booked = kind == StockWrite::newIngredient || flourMoves != 0 ? 1 : 0;
        const std::string outboxBefore = outboxRows();

        // The disk takes n writes, then none.
        disk.writesLeft(n);
        boxes->takeWrite = [] { return FullDiskVfs::takeWrite(); };
        const int status = write();
        const bool refused = FullDiskVfs::isFull();
        boxes->takeWrite = {};
        fill(Room::everywhere);

        ASSERT_TRUE(status == 200 || status == 507) << status;
        const bool stored = status == 200;
        (stored ? storedRuns : refusedRuns)++;
        const auto whole = [&] {
            if (recordStored)
                EXPECT_EQ(recordStored(), stored);
            EXPECT_EQ(movementCount(), movementsBefore + (stored ? booked : 0));
            EXPECT_EQ(stockOf(flourId), flourBefore + (stored ? flourMoves : 0));
            EXPECT_EQ(unbooked(), QStringList());
            if (stored && !recordId.isEmpty() && kind != StockWrite::countCompletion)
                EXPECT_EQ(entriesOf(entity).filter(recordId).size(), 1);
            if (!stored)
                EXPECT_EQ(outboxRows(), outboxBefore);
        };
        whole();
        // A new start changes nothing, and leaves no write to put back.
        restart();
        whole();
        EXPECT_EQ(IsarDatabase::instance().isar().collection<BoxWriteJournalIsar>().count(), 0);
        // The next change of the same ingredient is stored.
        ASSERT_EQ(waste(1).status, 200);
        EXPECT_EQ(stockOf(flourId), flourBefore + (stored ? flourMoves : 0) - 1);
        EXPECT_EQ(unbooked(), QStringList());
        if (!refused)
            break;
    }
}

// The fiscal refund of a sold order, as the order sheet makes it (the
// module's refund receipt, then the refunded copy stored), on a disk that
// takes n writes: after each run, with room again, the answer says what is
// stored: the order refunded with its money and its item's marking given back
// and the outbox entries of both, or the order still sold with no money given
// back and its marking sold. The stock stays as the sale left it either way,
// and a new start changes nothing. A refund not stored is stored by its retry
// with room, on the receipt the module gave the first time if it gave one.
void FullDiskSweep::sweepRefund()
{
    saveSettings([](AppModel& m) { m.useFiscal = true; });
    start();
    const Product sweetTea = OS::product(QStringLiteral("sweep-tea"), QStringLiteral("Sweet tea"), 5000, 1000);
    test::awaitTask(ProductDatabase().set(sweetTea));
    const auto stock = [] {
        const std::optional<Product> p = test::awaitTask(ProductDatabase().getProductById(QStringLiteral("sweep-tea")));
        return p ? p->amount : -1.0;
    };
    int placeNo = 0;
    // A counter sale of the product with room, its sale receipt from the
    // module; the item sold carries its own marking code.
    const auto sell = [&] {
        const Place place = OS::table(QStringLiteral("s%1").arg(++placeNo), QStringLiteral("Sweep"));
        test::awaitTask(seedPlaces({place}));
        OrderItem item = OS::line(sweetTea, 1, place.id);
        item.markingCode = QStringLiteral("sweep-code-%1").arg(placeNo);
        Order body = orderAt(place, {item});
        body.status = QStringLiteral("completed");
        const HttpResult r = close(body);
        settle();
        EXPECT_EQ(r.status, 200) << r.body.constData();
        std::optional<Order> sold;
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (o.closed && o.place->id == place.id)
                sold = Order::fromIsar(o);
        return sold;
    };
    // The refund as the order sheet makes it: 200 stored, 507 refused for
    // want of room, 0 when the fiscal step gave nothing and said nothing.
    const auto refund = [](const Order& sale, PaymentController& fiscal) {
        try {
            const std::optional<QposReceiptInfo> receipt = test::awaitTask(fiscal.fiscalRefundOrder(sale));
            if (!receipt)
                return 0;
            test::awaitTask(OrderController::onUpdateOrder(PaymentController::refundedCopy(sale, *receipt)));
            return 200;
        } catch (const DiskFullFailure&) {
            return 507;
        }
    };
    // The version of the order's outbox entry (one entry a record).
    const auto orderVersion = [this](const QString& orderId) {
        qint64 version = 0;
        for (const Change& c : outbox())
            if (c.entityType == Entity::ORDER && c.entityId == orderId)
                version = std::max(version, c.entityVersion);
        return version;
    };
    // What is stored of the order's refund: "status, money given back, the
    // state of its item's marking, the changes of the order's outbox
    // entry"; a money entry without its outbox entry is named.
    const auto refundOf = [&](const QString& orderId, qint64 orderVersionBefore) {
        const std::optional<Order> o = OrderDatabase().getOrderById(orderId);
        QStringList out{o ? o->status.value_or(QStringLiteral("null")) : QStringLiteral("gone")};
        QStringList markings;
        for (const OrderItem& l : o ? o->products : QList<OrderItem>()) {
            const std::optional<ProductMarking> m = MarkingDatabase().findByMarkingCode(l.markingCode.value_or(""));
            markings << QStringLiteral("marking %1").arg(m ? m->status : QStringLiteral("none"));
        }
        const QStringList moneyEntries = entriesOf(Entity::TRANSACTION);
        Isar& isar = IsarDatabase::instance().isar();
        for (const TransactionIsar& t : isar.collection<TransactionIsar>().filter().findAll()) {
            if (t.orderId != orderId || !(*t.value < 0))
                continue;
            out << QStringLiteral("out %1").arg(-*t.value);
            if (moneyEntries.filter(*t.id).size() != 1)
                out << QStringLiteral("its outbox entries: %1").arg(moneyEntries.filter(*t.id).size());
        }
        out << markings << QStringLiteral("order entry +%1").arg(orderVersion(orderId) - orderVersionBefore);
        return out.join(QStringLiteral(", ")).toStdString();
    };
    const auto refunded = [](const Order& sale) {
        return QStringLiteral("refunded, out %1, marking inRefund, order entry +1").arg(sale.price).toStdString();
    };
    const auto sold = [] { return std::string("completed, marking inSold, order entry +0"); };

    for (int n = 0;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 400) << "the disk still met the write";
        const std::optional<Order> sale = sell();
        ASSERT_TRUE(sale && sale->fiscalReceiptSeq);
        const double stockSold = stock();
        const qint64 orderEntries = orderVersion(sale->id);
        PaymentController fiscal(test::awaitTask(AppStateDatabase().getApp()));

        // The disk takes n writes, then none.
        disk.writesLeft(n);
        boxes->takeWrite = [] { return FullDiskVfs::takeWrite(); };
        const int status = refund(*sale, fiscal);
        const bool refused = FullDiskVfs::isFull();
        boxes->takeWrite = {};
        fill(Room::everywhere);
        settle();

        ASSERT_TRUE(status == 200 || status == 507) << status;
        const bool stored = status == 200;
        (stored ? storedRuns : refusedRuns)++;
        const std::string expected = stored ? refunded(*sale) : sold();
        // The next write with room (a sale) books what the write left to
        // book; a new start changes nothing.
        ASSERT_TRUE(sell());
        EXPECT_EQ(refundOf(sale->id, orderEntries), expected);
        EXPECT_EQ(stock(), stockSold - 1);
        restart();
        EXPECT_EQ(refundOf(sale->id, orderEntries), expected);
        EXPECT_EQ(stock(), stockSold - 1);
        EXPECT_EQ(IsarDatabase::instance().isar().collection<PendingSaleIsar>().count(), 0);
        if (!stored) {
            // The retry with room refunds it, with one refund receipt.
            PaymentController again(test::awaitTask(AppStateDatabase().getApp()));
            EXPECT_EQ(refund(*OrderDatabase().getOrderById(sale->id), again), 200);
            settle();
            EXPECT_EQ(refundOf(sale->id, orderEntries), refunded(*sale));
        }
        EXPECT_EQ(module.receiptsOf(sale->id, 4), 1);
        if (!refused)
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, FullDiskSweep, ::testing::ValuesIn(kSweepWrites),
                         [](const ::testing::TestParamInfo<SweepWrite>& info) { return std::string(info.param.name); });

TEST_P(FullDiskSweep, AWriteIsWholeWhicheverOfItsFileWritesTheDiskRefuses)
{
    if (GetParam().refund) {
        sweepRefund();
        return;
    }
    saveSettings([](AppModel& m) { m.useFiscal = false; });
    if (GetParam().stockWrite != StockWrite::none) {
        sweepStockWrite(GetParam().stockWrite);
        return;
    }
    start();
    Product sweetTea = OS::product(QStringLiteral("sweep-tea"), QStringLiteral("Sweet tea"), 5000, 1000);
    test::awaitTask(ProductDatabase().set(sweetTea));
    const auto stock = [] {
        const std::optional<Product> p = test::awaitTask(ProductDatabase().getProductById(QStringLiteral("sweep-tea")));
        return p ? p->amount : -1.0;
    };
    // The closed orders of the sweep's product and their income, and the
    // outbox entries of each.
    struct Stored {
        int sales = 0;
        double sold = 0;
        int unrecordedSales = 0;
        int unrecordedIncomes = 0;
    };
    const auto stored = [this] {
        Stored s;
        const QStringList orderEntries = entriesOf(Entity::ORDER);
        const QStringList incomeEntries = entriesOf(Entity::TRANSACTION);
        Isar& isar = IsarDatabase::instance().isar();
        for (const OrderIsar& o : isar.collection<OrderIsar>().filter().findAll()) {
            const Order order = Order::fromIsar(o);
            const bool ofSweep = std::any_of(order.products.begin(), order.products.end(),
                                             [](const OrderItem& l) { return l.product.id == "sweep-tea"; });
            if (!o.closed || !ofSweep)
                continue;
            ++s.sales;
            for (const OrderItem& l : order.products)
                s.sold += l.amount;
            if (orderEntries.filter(order.id).isEmpty())
                ++s.unrecordedSales;
        }
        for (const TransactionIsar& t : isar.collection<TransactionIsar>().filter().findAll()) {
            if (t.value > 0 && incomeEntries.filter(*t.id).isEmpty())
                ++s.unrecordedIncomes;
        }
        return s;
    };
    int placeNo = 0;
    const auto sale = [&](bool openFirst) {
        const Place place = OS::table(QStringLiteral("s%1").arg(++placeNo), QStringLiteral("Sweep"));
        test::awaitTask(seedPlaces({place}));
        Order body = orderAt(place, {OS::line(sweetTea, 1, place.id)});
        if (openFirst)
            body = closing(open(place, {OS::line(sweetTea, 1, place.id)}));
        else
            body.status = QStringLiteral("completed");
        return body;
    };

    const SweepWrite& w = GetParam();
    {
        for (int n = 0;; ++n) {
            SCOPED_TRACE(n);
            ASSERT_LT(n, 400) << "the disk still met the write";
            const Stored before = stored();
            const double stockBefore = stock();
            Product doomed = OS::product(QStringLiteral("doomed-%1").arg(n), QStringLiteral("Doomed"), 100);
            std::optional<Order> body;
            if (w.productDelete)
                test::awaitTask(ProductDatabase().set(doomed));
            else
                body = sale(w.openFirst);
            const QStringList productEntries = entriesOf(Entity::PRODUCT);

            // The disk takes n writes, then none.
            disk.writesLeft(n);
            boxes->takeWrite = [] { return FullDiskVfs::takeWrite(); };
            const HttpResult r = w.productDelete
                                     ? send("DELETE", "/api/v2/products", Json{{"id", doomed.id.toStdString()}}, "4321")
                                     : close(*body);
            const bool refused = FullDiskVfs::isFull();
            boxes->takeWrite = {};
            fill(Room::everywhere);
            settle();

            ASSERT_TRUE(r.status == 200 || r.status == 507) << r.status << " " << r.body.constData();
            if (r.status == 507)
                EXPECT_EQ(errorOf(r), appText(QStringLiteral("mainTillDiskFull")));
            const bool answeredStored = r.status == 200;
            (answeredStored ? storedRuns : refusedRuns)++;
            if (w.productDelete) {
                const bool gone = !test::awaitTask(ProductDatabase().getProductById(doomed.id));
                EXPECT_EQ(gone, answeredStored);
                const QStringList added = entriesOf(Entity::PRODUCT).mid(productEntries.size());
                EXPECT_EQ(entriesOf(Entity::PRODUCT).filter("PRODUCT_DELETED " + doomed.id).size(), gone ? 1 : 0)
                    << added.join(", ").toStdString();
            } else {
                EXPECT_EQ(stored().sales, before.sales + (answeredStored ? 1 : 0));
            }
            // The next write of the product: a sale with room.
            EXPECT_EQ(close(sale(false)).status, 200);
            settle();
            const Stored now = stored();
            EXPECT_EQ(stock(), 1000 - now.sold) << "before: " << stockBefore;
            EXPECT_EQ(now.unrecordedSales, 0);
            EXPECT_EQ(now.unrecordedIncomes, 0);
            restart();
            EXPECT_EQ(stock(), 1000 - now.sold);
            EXPECT_EQ(stored().sales, now.sales);
            EXPECT_EQ(IsarDatabase::instance().isar().collection<PendingSaleIsar>().count(), 0);
            if (!refused)
                break;
        }
    }
}

// A change of stock that the process never finished — it ended after the
// boxes took the write and before the object database's transaction, as a
// kill or a power cut ends it — is put back by the next start: every
// ingredient's stock is again the sum of its movements, the record is
// absent and the boxes hold exactly what they held. A change that was
// stored before it stays as it is.
TEST_F(FullDiskTest, AStockChangeCutOffBeforeItsLastStepIsPutBackAtTheNextStart)
{
    using RecordWrite::BoxWriteJournal;
    struct Row {
        const char* name;
        StockWrite kind;
    };
    const Row rows[] = {
        {"a purchase", StockWrite::purchase},
        {"a new ingredient with its first stock", StockWrite::newIngredient},
        {"a waste", StockWrite::waste},
    };
    saveSettings([](AppModel& m) { m.useFiscal = false; });
    const QString flourId = QStringLiteral("cut-flour");
    ASSERT_EQ(send("POST", "/api/v2/ingredients", ingredientBody(flourId, 1000), "4321").status, 200);
    // Every key and typed value of the boxes the writes touch.
    const auto boxContents = [] {
        QList<std::pair<QString, BoxValue>> out;
        for (const QString name : {QStringLiteral("ingredients"), QStringLiteral("shopping")}) {
            const std::shared_ptr<KeyValueBox> box = test::awaitTask(BoxStore::instance().open(name));
            for (const BoxKey& key : box->keys())
                out.append({name + QLatin1Char('/') + key.toString(), box->get(key)});
        }
        return out;
    };
    const auto journalled = [] { return IsarDatabase::instance().isar().collection<BoxWriteJournalIsar>().count(); };
    const auto restart = [this] {
        ProductStock::forgetOwed();
        BoxStore::init(dir.filePath("database"), boxes);
        test::awaitTask(OrderDatabase().finishPendingSales());
    };
    // The row's write, the n-th of its kind: its answer, and its record's id
    // (none for a waste) and whether that record is stored.
    struct Write {
        int status = 0;
        QString recordId;
        std::function<bool()> recordStored;
    };
    const auto write = [&](StockWrite kind, int n) {
        Write w;
        switch (kind) {
        case StockWrite::purchase: {
            w.recordId = QStringLiteral("cut-purchase-%1").arg(n);
            const Shopping purchase = tenFlourBought(w.recordId, flourId);
            w.status = send("POST", "/api/v2/shopping", purchase.toMap(), "4321").status;
            w.recordStored = [id = w.recordId] { return test::awaitTask(ShoppingDatabase().getShopping(id)).has_value(); };
            break;
        }
        case StockWrite::newIngredient:
            w.recordId = QStringLiteral("cut-new-%1").arg(n);
            w.status = send("POST", "/api/v2/ingredients", ingredientBody(w.recordId, 5), "4321").status;
            w.recordStored = [id = w.recordId] {
                return test::awaitTask(RecipeDatabase().getIngredient(id)).has_value();
            };
            break;
        default:
            w.status = send("POST", "/api/v2/warehouse-transactions",
                            Json{{"ingredientId", flourId}, {"amount", -5}, {"type", "waste"}}, "4321")
                           .status;
            w.recordStored = [] { return true; };
        }
        return w;
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Write stored = write(row.kind, 1);
        ASSERT_EQ(stored.status, 200);
        ASSERT_EQ(journalled(), 0);
        const double flour = stockOf(flourId);
        const QList<std::pair<QString, BoxValue>> before = boxContents();

        const qsizetype noted = crashes.entries.size();
        BoxWriteJournal::endBeforeLastStep = true;
        const Write cut = write(row.kind, 2);
        BoxWriteJournal::endBeforeLastStep = false;
        ASSERT_NE(cut.status, 200);
        // The server's note of the request the process "ended" in.
        ASSERT_EQ(crashes.entries.size(), noted + 1);
        crashes.entries.removeLast();
        // What the process left: the boxes written, the movements not.
        ASSERT_NE(unbooked(), QStringList());
        ASSERT_EQ(journalled(), 1);

        restart();
        EXPECT_EQ(unbooked(), QStringList());
        EXPECT_EQ(stockOf(flourId), flour);
        EXPECT_TRUE(boxContents() == before);
        EXPECT_EQ(journalled(), 0);
        if (!cut.recordId.isEmpty())
            EXPECT_FALSE(cut.recordStored());
        EXPECT_TRUE(stored.recordStored());
        // The next change is stored, and a start after it changes nothing.
        ASSERT_EQ(write(StockWrite::waste, 3).status, 200);
        restart();
        EXPECT_EQ(stockOf(flourId), flour - 5);
        EXPECT_EQ(unbooked(), QStringList());
    }
}
