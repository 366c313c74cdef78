// The order controller's open, add, payment, overwrite and delete actions
// over a real order store (and, for the terminal cases, a fake main till on
// loopback), asserted as the recorded screen events and the stored state.

#include "order_state_fixture.h"

#include "controllers/order_controller.h"
#include "controllers/warehouse_monitoring_controller.h"
#include "core/database/box/box_store.h"
#include "core/database/box/key_value_box.h"
#include "core/database/recipe_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/order_models/pending_sale.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/warehouse_models/warehouse_transaction.h"

#include "support/fail_device_fs.h"
#include "support/fake_peer_server.h"
#include "support/log_capture.h"
#include "support/terminal_session_scope.h"

#include <QScopeGuard>
#include <QTest>

using Answer = FakePeerServer::Answer;
using test::awaitTask;

namespace {

class OrderControllerTest : public OrderStateTest {
protected:
    OrderController controller(const Employee& who, const Place& place = table())
    {
        return OrderController(ctx, who, place, AppModel());
    }

    // Plov (stock 10), made of 1.5 of the ingredient "meat" (stock 10).
    Product storePlovOfMeat(RecipeDatabase& recipes)
    {
        Ingredient meat;
        meat.id = meat.name = "meat";
        meat.quantity = 10;
        awaitTask(recipes.saveIngredient(meat, std::nullopt, StockBooking::BookedByCaller));
        RecipeItem recipeLine;
        recipeLine.ingredient = meat;
        recipeLine.amount = 1.5;
        Product plov = product("p", "Plov", 100, 10);
        storeProducts({plov});
        awaitTask(recipes.saveRecipe(Recipe({recipeLine}, plov, DateTime::now())));
        return plov;
    }
};

} // namespace

TEST_F(OrderControllerTest, OpenStoresTheDraftAndSyncsTheBaseline)
{
    login(waiter());
    const Product tea = product("a", "Tea", 100, 50);
    draft()->addItem(line(tea, 2), ctx);
    ctx->events.clear();

    awaitTask(controller(waiter()).openOrder(draft()->getItemsByPlace("t1"), std::nullopt, QString("window"),
                                             QString("window"), std::nullopt));
    EXPECT_EQ(ctx->events, (QStringList{"loading", "success:orderCreatedSuccessfully", "close"}));
    ASSERT_EQ(allOrders().size(), 1);
    const OrderIsar stored = allOrders()[0];
    EXPECT_EQ(stored.orderNumber->size(), 13); // epoch milliseconds
    EXPECT_EQ(stored.status, "opened");
    EXPECT_EQ(*stored.price, 200);
    EXPECT_EQ(stored.note, "window");
    // The place is read again: the draft is now a saved place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return draft()->isPlaceSaved("t1"); }, 30000));
    EXPECT_EQ(draft()->getBaselineAmount("t1", "a"), 2);
    settle();
    EXPECT_TRUE(auditLines().contains("create order " + QString(*stored.id)));
}

TEST_F(OrderControllerTest, AnOpenRefusedBecauseTheTableIsTakenAddsItsLinesOnTop)
{
    // Another device opened the table first.
    const Product tea = product("a", "Tea", 100, 50);
    const Product cake = product("b", "Cake", 300, 50);
    storeOpen(table(), {line(tea, 2)});

    login(waiter());
    awaitTask(controller(waiter()).openOrder({line(tea, 1), line(cake, 1)}, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt));
    EXPECT_EQ(ctx->events, (QStringList{"loading", "success:orderCreatedSuccessfully", "close"}));
    ASSERT_EQ(allOrders().size(), 1);
    const OrderIsar stored = allOrders()[0];
    ASSERT_EQ(stored.products.size(), 2);
    EXPECT_EQ(stored.products[0].amount, 3);
    EXPECT_EQ(stored.products[1].product->name, "Cake");
    EXPECT_EQ(*stored.price, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return draft()->getBaselineAmount("t1", "a") == 3; }, 30000));
}

TEST_F(OrderControllerTest, AddItemsKeepsTheDecreaseRuleAndTheScheduledDate)
{
    const Product tea = product("a", "Tea", 100, 50);
    const Product cake = product("b", "Cake", 300, 50);
    Order first = newOrder(table(), {line(tea, 2), line(cake, 1)});
    first.scheduledDate = "2024-05-02T19:00:00.000";
    awaitTask(store.setPlaceOrder(first, std::nullopt, "t1"));
    settle();

    // No open order (closed or deleted elsewhere): the dialog closes and
    // the cashier is told.
    awaitTask(controller(admin(), table("t9")).addItems({line(tea, 1, "t9")}, std::nullopt, std::nullopt,
                                                        std::nullopt, std::nullopt));
    EXPECT_EQ(ctx->events, (QStringList{"loading", "close",
                                        "error:Boshqa qurilma shu buyurtmani yangiladi. Yangi holat ko'rsatildi - "
                                        "qayta tekshiring."}));

    // A waiter without the right drops the cake: refused, nothing written.
    login(waiter());
    ctx->events.clear();
    awaitTask(controller(waiter()).addItems({line(tea, 2)}, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(ctx->events, (QStringList{"loading", "close", "error:doNotDecreaseText"}));
    EXPECT_EQ(allOrders()[0].products.size(), 2);

    // The same list by an administrator is written; the stored scheduled
    // date stays when none is given.
    login(admin());
    ctx->events.clear();
    awaitTask(controller(admin()).addItems({line(tea, 2)}, std::nullopt, QString("no cake"), std::nullopt,
                                           std::nullopt));
    EXPECT_EQ(ctx->events, (QStringList{"loading", "close"}));
    settle();
    ASSERT_EQ(allOrders()[0].products.size(), 1);
    EXPECT_EQ(*allOrders()[0].price, 200);
    EXPECT_EQ(allOrders()[0].scheduledDate, "2024-05-02T19:00:00.000");
    EXPECT_EQ(draft()->getBaselineAmount("t1", "b"), 0);
    ASSERT_EQ(cancellations().size(), 1);
    EXPECT_EQ(cancellations()[0].reason, QString("no cake"));

    // hasNegative: nothing stored is never a decrease; an empty list is.
    login(waiter());
    EXPECT_FALSE(OrderController::hasNegative(container(), {}, {}));
    EXPECT_TRUE(OrderController::hasNegative(container(), {}, {line(tea, 1)}));
    // Two lines of one product count together.
    EXPECT_FALSE(OrderController::hasNegative(container(), {line(tea, 1), line(tea, 1)}, {line(tea, 2)}));
}

// A comment put on a line that is already saved is stored with the next
// save, goes to the kitchen with the line's change, and the draft keeps
// showing it after the order is read again.
TEST_F(OrderControllerTest, ACommentOnASavedLineIsSavedPrintedAndKept)
{
    const Product osh = product("o", "Osh", 30000, 50);
    OrderItem hot = line(osh, 2, "t2");
    hot.comment = QStringLiteral("issiq");
    const Order first = storeOpen(table(), {line(osh, 2)});
    const Order second = storeOpen(table("t2", "Table 2"), {hot});
    login(waiter());
    const auto commentsOf = [&](const QString& placeId) {
        QStringList out;
        for (const OrderItem& l : draft()->getItemsByPlace(placeId))
            out << QStringLiteral("%1x%2*%3").arg(l.product.name, QString::number(l.amount), l.comment.value_or("-"));
        return out;
    };
    const auto saveDraft = [&](const QString& placeId) {
        awaitTask(controller(waiter(), table(placeId)).addItems(draft()->getItemsByPlace(placeId), std::nullopt,
                                                                std::nullopt, std::nullopt, std::nullopt));
        settle();
        awaitTask(refreshOrderState(container(), {placeId}));
    };
    const auto storedComment = [&](const QString& id) {
        return store.getOrderById(id)->products.value(0).comment.value_or("-");
    };
    printing.jobs.clear();

    // Osh saved x2, raised to 3 with "piyozsiz".
    awaitTask(draft()->loadOrderForPlace("t1"));
    OrderItem raised = draft()->getItemsByPlace("t1").value(0);
    raised.amount = 3;
    raised.comment = QStringLiteral("piyozsiz");
    draft()->updateItem(raised, ctx);
    saveDraft("t1");
    EXPECT_EQ(storedComment(first.id), "piyozsiz");
    EXPECT_EQ(printing.jobs, QStringList{"tickets " + first.id + " [Osh+1*piyozsiz] by Wally msg=-"});
    EXPECT_EQ(commentsOf("t1"), QStringList{"Oshx3*piyozsiz"});

    // A saved "issiq" changed to "sovuq": stored and kept on screen.
    awaitTask(draft()->loadOrderForPlace("t2"));
    OrderItem cold = draft()->getItemsByPlace("t2").value(0);
    cold.comment = QStringLiteral("sovuq");
    draft()->updateItem(cold, ctx);
    saveDraft("t2");
    EXPECT_EQ(storedComment(second.id), "sovuq");
    EXPECT_EQ(commentsOf("t2"), QStringList{"Oshx2*sovuq"});
}

TEST_F(OrderControllerTest, TerminalOpenGuardAndVersionConflict)
{
    FakePeerServer till;
    TerminalSessionScope session(till.host(), till.port(), QStringLiteral("4826"));
    const Product tea = product("a", "Tea", 100, 50);
    login(admin());

    // The first open waits for the main till; a second tap is dropped.
    till.setRouteAnswer("POST", "/api/v2/order/t1", Answer::stall());
    till.setRouteAnswer("GET", "/api/v2/order/t1", Answer::empty(404));
    LogCapture log;
    OrderController c = controller(admin());
    auto first = c.openOrder({line(tea, 1)}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !till.requestsTo("POST", "/api/v2/order/t1").isEmpty(); }, 5000));
    awaitTask(c.openOrder({line(tea, 1)}, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(log.matching("duplikat chaqiruv").size(), 1);
    till.releaseStalled(Answer::json(Json{{"message", "success"}}));
    awaitTask(std::move(first));
    EXPECT_EQ(till.requestsTo("POST", "/api/v2/order/t1").size(), 1);
    EXPECT_EQ(ctx->events, (QStringList{"loading", "success:orderCreatedSuccessfully", "close"}));

    // Another device changed the order: the main till answers 409 to every
    // attempt (the order is re-read and the change put on top each time).
    Order seen = newOrder(table(), {line(tea, 2)});
    seen.id = "o-1";
    till.setRouteAnswer("GET", "/api/v2/order/t1", Answer::json(seen.toJson()));
    till.setRouteAnswer("PUT", "/api/v2/order/t1", Answer::json(Json{{"error", "version_conflict"}}, 409));
    draft()->syncBaselineFromOrder("t1", {line(tea, 2)});
    ctx->events.clear();
    awaitTask(c.addItems({line(tea, 3)}, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(ctx->events,
              (QStringList{"loading", "close",
                           "error:Boshqa qurilma shu buyurtmani yangiladi. Yangi holat ko'rsatildi - qayta "
                           "tekshiring."}));
    EXPECT_EQ(draft()->getBaselineAmount("t1", "a"), 2);
    EXPECT_EQ(till.requestsTo("PUT", "/api/v2/order/t1").size(), 3);
    const Json sent = till.requestsTo("PUT", "/api/v2/order/t1").last().json();
    EXPECT_EQ(sent["expectedUpdatedDate"], "2024-05-01T10:00:00.000");

    // No answer at all is shown too, and the draft stays.
    till.setRouteAnswer("PUT", "/api/v2/order/t1", Answer::empty(500));
    ctx->events.clear();
    awaitTask(c.addItems({line(tea, 3)}, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_EQ(ctx->events.size(), 3);
    EXPECT_EQ(ctx->events[2], "error:mainTillRefused");
}

TEST_F(OrderControllerTest, AWriteWithoutAnAnswerSaysItMayBeSavedAndReadsTheOrderAgain)
{
    FakePeerServer till;
    TerminalSessionScope session(till.host(), till.port(), QStringLiteral("4826"));
    const Product tea = product("a", "Tea", 100, 50);
    login(admin());
    Order stored = newOrder(table(), {line(tea, 1)});
    stored.id = "o-1";
    till.setRouteAnswer("GET", "/api/v2/order/t1", Answer::empty(404));
    OrderController c = controller(admin());
    const auto reads = [&] { return till.requestsTo("GET", "/api/v2/order/t1").size(); };

    // The main till may have stored the order; its answer never came.
    till.setRouteAnswer("POST", "/api/v2/order/t1", Answer::drop());
    qsizetype before = reads();
    awaitTask(c.openOrder({line(tea, 1)}, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(ctx->events.last(), "error:mainTillNoAnswer");
    EXPECT_TRUE(QTest::qWaitFor([&] { return reads() > before; }, 5000)) << "the order is not read again";

    // A payment while the main till answers nothing: the same words, never
    // the store's own text, and the order is read again.
    till.setRouteAnswer("GET", "/api/v2/order/t1", Answer::json(stored.toJson()));
    till.setRouteAnswer("PUT", "/api/v2/order/t1", Answer::drop());
    ctx->events.clear();
    before = reads();
    bool escaped = false;
    try {
        awaitTask(c.saveOrderPayments({}, stored));
    } catch (...) {
        escaped = true;
    }
    EXPECT_FALSE(escaped);
    EXPECT_EQ(ctx->events, (QStringList{"loading", "close", "error:mainTillNoAnswer"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reads() > before; }, 5000)) << "the order is not read again";
}

TEST_F(OrderControllerTest, OverwriteAfterPaymentAndDeleteWithItsStock)
{
    Product tea = product("a", "Tea", 100, 10);
    Product free = product("u", "Free", 100, 10);
    free.unlimited = true;
    storeProducts({tea, free});
    const Order open = storeOpen(table(), {line(tea, 2), line(free, 1)});

    // Payment lines, then a refund overwrite: "completed" never replaces a
    // stored "refunded".
    login(admin());
    Percent card;
    card.name = "card";
    card.percent = 300;
    awaitTask(controller(admin()).saveOrderPayments({card}, *awaitTask(store.getPlaceOrder("t1"))));
    EXPECT_EQ(allOrders()[0].paymentTypes.size(), 1);
    Order refunded = Order::fromIsar(allOrders()[0]);
    refunded.status = "refunded";
    awaitTask(OrderController::onUpdateOrder(refunded));
    Order later = Order::fromIsar(allOrders()[0]);
    later.status = "completed";
    awaitTask(OrderController::onUpdateOrder(later));
    EXPECT_EQ(allOrders()[0].status, "refunded");
    EXPECT_FALSE(allOrders()[0].closed);

    // Deleting an id that is not stored does nothing.
    awaitTask(OrderController::onDeleteOrder("nothing"));
    EXPECT_EQ(allOrders().size(), 1);

    // An open order without firstDecrease took no stock: none comes back.
    awaitTask(OrderController::onDeleteOrder(open.id));
    EXPECT_TRUE(allOrders().isEmpty());
    EXPECT_EQ(stockOf("a"), 10);

    // A closed order took its stock at the close: it comes back, never for
    // an unlimited product.
    Order sold = storeOpen(table(), {line(tea, 3), line(free, 2)});
    awaitTask(store.saveOrder(sold));
    settle();
    EXPECT_EQ(stockOf("a"), 7);
    awaitTask(OrderController::onDeleteOrder(sold.id));
    EXPECT_EQ(stockOf("a"), 10);
    EXPECT_EQ(stockOf("u"), 10);
    settle();
    EXPECT_TRUE(auditLines().contains("delete order " + sold.id));
}

// The ingredient box refuses the stock write of a sale's deduction: no
// movement is left without its stock change, the sale stays pending, and the
// next start books the ingredients once.
TEST_F(OrderControllerTest, AnIngredientStockWriteThatFailsLeavesNothingAndIsBookedAtTheNextStart)
{
    static std::shared_ptr<FailDeviceFileSystem> device;
    device = std::make_shared<FailDeviceFileSystem>();
    BoxStore::init(dir.filePath("database"), device);
    const auto restore = qScopeGuard([] {
        OrderDatabase::setIngredientDeduction({});
        device.reset();
    });
    OrderDatabase::setIngredientDeduction([](OrderDatabase::IngredientBooking booking) -> QCoro::Task<> {
        device->writeBudget = 0; // the disk is full while the ingredients are written
        const auto freed = qScopeGuard([] { device->writeBudget = -1; });
        co_await WarehouseMonitoringController::bookSaleIngredients(std::move(booking));
    });
    RecipeDatabase recipes;
    const Product plov = storePlovOfMeat(recipes);
    Isar& isar = IsarDatabase::instance().isar();
    const auto movedMeat = [&] {
        QList<double> moved;
        for (const WarehouseTransaction& m : isar.collection<WarehouseTransaction>().filter().findAll())
            moved.append(*m.amount);
        return moved;
    };

    Order sold = storeOpen(table(), {line(plov, 2)});
    awaitTask(store.saveOrder(sold));
    settle();
    EXPECT_EQ(awaitTask(recipes.getIngredient("meat"))->quantity, 10);
    EXPECT_TRUE(movedMeat().isEmpty());
    EXPECT_EQ(isar.collection<IngredientTransaction>().count(), 0);
    ASSERT_EQ(isar.collection<PendingSaleIsar>().count(), 1);
    EXPECT_FALSE(isar.collection<PendingSaleIsar>().filter().findAll()[0].ingredientsDone);

    // The next start, on a disk with room.
    OrderDatabase::setIngredientDeduction(&WarehouseMonitoringController::bookSaleIngredients);
    reopenBoxes();
    EXPECT_EQ(awaitTask(OrderDatabase(isar).finishPendingSales()), 1);
    EXPECT_EQ(awaitTask(recipes.getIngredient("meat"))->quantity, 7);
    EXPECT_EQ(movedMeat(), QList<double>{-3});
    EXPECT_EQ(isar.collection<IngredientTransaction>().count(), 1);
    EXPECT_EQ(isar.collection<PendingSaleIsar>().count(), 0);
    EXPECT_EQ(outboxLines().filter("INGREDIENT_TRANSACTION_CREATED meat").size(), 1);
}

// The entries a sale's ingredient step plans with its movements are the
// ones its writes make when nothing changes in between; when something does
// (here the ingredient is deleted meanwhile, so the write makes it anew),
// the sale records what the writes made.
TEST_F(OrderControllerTest, AnIngredientStepWhoseWritesMakeOtherEntriesThanPlannedRecordsWhatTheyMade)
{
    RecipeDatabase recipes;
    const Product plov = storePlovOfMeat(recipes);
    const std::shared_ptr<KeyValueBox> ingredients = awaitTask(BoxStore::instance().open("ingredients"));
    std::optional<QCoro::Task<>> deletion;
    OrderDatabase::setIngredientDeduction([&](OrderDatabase::IngredientBooking booking) -> QCoro::Task<> {
        booking.record = [&, record = booking.record](const QString& plan, const QList<ChangeRequest>& changes,
                                                      const QList<ChangeRequest>& planned) {
            record(plan, changes, planned);
            deletion.emplace(ingredients->deleteKey("meat")); // the box changes at the call
        };
        co_await WarehouseMonitoringController::bookSaleIngredients(std::move(booking));
    });
    const auto restore = qScopeGuard([] { OrderDatabase::setIngredientDeduction({}); });
    Order sold = storeOpen(table(), {line(plov, 2)});
    settle();
    handOut(); // what follows takes entries of its own

    awaitTask(store.saveOrder(sold));
    settle();
    awaitTask(std::move(*deletion));
    EXPECT_EQ(awaitTask(recipes.getIngredient("meat"))->quantity, 7);
    Isar& isar = IsarDatabase::instance().isar();
    EXPECT_EQ(isar.collection<PendingSaleIsar>().count(), 0);
    EXPECT_EQ(outboxLines().filter(" meat ").filter("INGREDIENT INGREDIENT_").size(), 1);
    EXPECT_EQ(outboxLines().filter("INGREDIENT INGREDIENT_CREATED meat").size(), 1) << outboxLines().join('\n').toStdString();
}

// A closed order also took its recipes' ingredients at the close; deleting
// the sale gives them back with the product stock, each change booked.
TEST_F(OrderControllerTest, DeletingAClosedOrderGivesItsIngredientsBack)
{
    OrderDatabase::setIngredientDeduction(&WarehouseMonitoringController::bookSaleIngredients);
    const auto restore = qScopeGuard([] { OrderDatabase::setIngredientDeduction({}); });
    RecipeDatabase recipes;
    Ingredient meat;
    meat.id = "meat";
    meat.name = "meat";
    meat.quantity = 10;
    Ingredient bones = meat;
    bones.id = bones.name = "bones";
    bones.quantity = 1;
    awaitTask(recipes.saveIngredient(meat, std::nullopt, StockBooking::BookedByCaller));
    awaitTask(recipes.saveIngredient(bones, std::nullopt, StockBooking::BookedByCaller));
    RecipeItem recipeLine;
    recipeLine.ingredient = meat;
    recipeLine.amount = 1.0;
    recipeLine.bruttoAmount = 1.2;
    recipeLine.byproducts = QList<ByproductItem>{{"bones", "bones", 0.1, std::nullopt}};
    Product plov = product("p", "Plov", 100, 10);
    storeProducts({plov});
    awaitTask(recipes.saveRecipe(Recipe({recipeLine}, plov, DateTime::now())));

    Order sold = storeOpen(table(), {line(plov, 2)});
    awaitTask(store.saveOrder(sold));
    settle();
    ASSERT_NEAR(awaitTask(recipes.getIngredient("meat"))->quantity, 7.6, 1e-9);
    ASSERT_NEAR(awaitTask(recipes.getIngredient("bones"))->quantity, 1.2, 1e-9);

    awaitTask(OrderController::onDeleteOrder(sold.id));

    EXPECT_NEAR(awaitTask(recipes.getIngredient("meat"))->quantity, 10, 1e-9);
    EXPECT_NEAR(awaitTask(recipes.getIngredient("bones"))->quantity, 1, 1e-9);
    EXPECT_EQ(stockOf("p"), 10);
    double booked = 0;
    for (const WarehouseTransaction& m : WarehouseTransactionDatabase().getByIngredient("meat")) {
        if (*m.type == WarehouseTransactionType::orderDeduction)
            booked += *m.amount;
    }
    EXPECT_NEAR(booked, 0, 1e-9);
}
