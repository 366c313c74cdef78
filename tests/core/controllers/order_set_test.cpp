// The order draft over a real order store: merging lines, the stock check,
// baselines and the decrease right, deleting lines (and with the last one
// the stored order), and the refresh after a change elsewhere.

#include "order_state_fixture.h"

#include "support/log_capture.h"

using test::awaitTask;

TEST_F(OrderStateTest, AddItemMergesWithinAPlaceUnderTheStockCheck)
{
    login(waiter());
    const Product none = product("z", "Empty", 100, 0);
    const Product five = product("f", "Five", 100, 5);
    Product free = product("u", "Free", 100, 5);
    free.unlimited = true;
    Product water = product("m", "Water", 100, 10);
    water.requiresMarking = true;

    struct Step {
        OrderItem line;
        QStringList draft;
        QStringList events;
    };
    const QList<Step> steps = {
        // No stock at all: refused with a toast.
        {line(none, 1), {}, {"error:productStockError"}},
        // More than the stock of a new line: refused with a toast.
        {line(five, 6), {}, {"error:productStockError"}},
        {line(five, 4), {"Fivex4@t1"}, {}},
        // 4 + 2 is above the stock of 5: silently refused.
        {line(five, 2), {"Fivex4@t1"}, {}},
        {line(free, 4), {"Fivex4@t1", "Freex4@t1"}, {}},
        {line(free, 2), {"Fivex4@t1", "Freex6@t1"}, {}},
        // Another place gets its own line.
        {line(five, 1, "t2"), {"Fivex4@t1", "Freex6@t1", "Fivex1@t2"}, {}},
        // Marked units: one line per code; the same code again merges.
        {marked(water, "code-1"), {"Fivex4@t1", "Freex6@t1", "Fivex1@t2", "Waterx1@t1#code-1"}, {}},
        {marked(water, "code-2"),
         {"Fivex4@t1", "Freex6@t1", "Fivex1@t2", "Waterx1@t1#code-1", "Waterx1@t1#code-2"},
         {}},
        {marked(water, "code-1"),
         {"Fivex4@t1", "Freex6@t1", "Fivex1@t2", "Waterx2@t1#code-1", "Waterx1@t1#code-2"},
         {}},
    };
    for (const Step& s : steps) {
        ctx->events.clear();
        draft()->addItem(s.line, ctx);
        EXPECT_EQ(draftLines(), s.draft) << s.line.product.name.toStdString();
        EXPECT_EQ(ctx->events, s.events) << s.line.product.name.toStdString();
    }
    EXPECT_EQ(draft()->getThisProduct(QString("t1"), "m"), "3");
    EXPECT_EQ(draft()->getThisProduct(std::nullopt, "m"), std::nullopt);
    EXPECT_TRUE(draft()->haveProduct("t2", "f"));
    EXPECT_FALSE(draft()->haveProduct("t2", "u"));
}

// A draft change reads the product list again only when the stored
// products changed since it was read (a busy menu of thousands of products
// must not be decoded on every tap), and then the draft sees the change.
TEST_F(OrderStateTest, DraftChangesReadTheProductsAgainOnlyAfterTheyChanged)
{
    login(waiter());
    Product cola = product("c", "Cola", 100, 10);
    awaitTask(ProductDatabase().set(cola));
    EXPECT_EQ(awaitTask(container().future(productsProvider)).value(0).amount, 10);

    LogCapture log;
    draft()->addItem(line(cola, 1), ctx);
    draft()->addItem(line(cola, 1), ctx);
    settle();
    EXPECT_TRUE(log.matching("products loaded").isEmpty());

    // The stock changes in the store with no cell told (another device's
    // close, say): the next draft change brings it to the list.
    cola.amount = 3;
    awaitTask(ProductDatabase().update(cola, cola.id));
    draft()->addItem(line(cola, 1), ctx);
    EXPECT_EQ(awaitTask(container().future(productsProvider)).value(0).amount, 3);
    EXPECT_EQ(log.matching("products loaded").size(), 1);

    // The box cleared and opened anew counts as a change too.
    awaitTask(ProductDatabase().clear());
    draft()->addItem(line(cola, 1, "t2"), ctx);
    EXPECT_TRUE(awaitTask(container().future(productsProvider)).isEmpty());
}

TEST_F(OrderStateTest, BaselinesAndTheDecreaseRight)
{
    Product tea = product("a", "Tea", 100, 50);
    Product water = product("m", "Water", 100, 50);
    storeOpen(table(), {line(tea, 2), marked(water, "c1"), marked(water, "c2")});

    login(waiter());
    awaitTask(draft()->loadOrderForPlace("t1"));
    EXPECT_TRUE(draft()->isPlaceSaved("t1"));
    // Two lines of one product count together.
    EXPECT_EQ(draft()->getBaselineAmount("t1", "m"), 2);
    EXPECT_EQ(draft()->getBaselineAmount("t1", "nothing"), 0);
    EXPECT_EQ(draft()->getBaselineAmount("t9", "a"), 0);

    struct Case {
        const char* what;
        Employee employee;
        bool waiterRight;
        bool cashierRight;
        double teaAmount;
        bool allowed;
    };
    const QList<Case> cases = {
        {"waiter down to the baseline", waiter(), false, false, 2, true},
        {"waiter below the baseline", waiter(), false, false, 1, false},
        {"waiter with the right", waiter(), true, false, 1, true},
        {"cashier with only the waiter right", cashier(), true, false, 1, false},
        {"cashier with the cashier right", cashier(), false, true, 1, true},
        {"administrator", admin(), false, false, 1, true},
        {"nobody logged in, whatever the settings", noRightsPlaceholder(), true, true, 1, false},
    };
    for (const Case& c : cases) {
        allowDecrease(c.waiterRight, c.cashierRight);
        login(c.employee);
        draft()->updateItem(line(tea, 2), ctx); // back to the saved amount
        ctx->events.clear();
        draft()->updateItem(line(tea, c.teaAmount), ctx);
        EXPECT_EQ(draft()->getItemsByPlace("t1")[0].amount, c.allowed ? c.teaAmount : 2) << c.what;
        EXPECT_EQ(ctx->events, c.allowed ? QStringList() : QStringList{"error:doNotDecreaseText: Tea"}) << c.what;
    }

    // Deleting one marked unit leaves 1 of the 2 saved: refused for a waiter
    // without the right, and the store is not touched.
    allowDecrease(false, false);
    login(waiter());
    ctx->events.clear();
    awaitTask(draft()->deleteItem(marked(water, "c2"), ctx, std::nullopt));
    EXPECT_EQ(ctx->events, QStringList{"error:doNotDecreaseText"});
    EXPECT_EQ(draft()->getItemsByPlace("t1").size(), 3);
    // addMultiple (not a refresh) counts the given lines of a product: one
    // water line is below the 2 saved, so nothing is added.
    ctx->events.clear();
    draft()->addMultiple({line(tea, 1, "t2"), marked(water, "c9", "t1")}, ctx);
    EXPECT_EQ(ctx->events, QStringList{"error:doNotDecreaseText: Water"});
    EXPECT_TRUE(draft()->getItemsByPlace("t2").isEmpty());
    draft()->addMultiple({line(tea, 1, "t2")}, ctx);
    EXPECT_EQ(draft()->getItemsByPlace("t2").size(), 1);

    // The shorter test of clear: a cashier without the cashier right keeps
    // everything, an administrator empties the draft.
    login(cashier());
    awaitTask(draft()->loadOrderForPlace("t7")); // takes the permission
    draft()->clear();
    EXPECT_FALSE(draftLines().isEmpty());
    login(admin());
    draft()->clear();
    EXPECT_TRUE(draftLines().isEmpty());
    EXPECT_FALSE(draft()->isPlaceSaved("t1"));
}

TEST_F(OrderStateTest, DeletingLinesWritesTheStoredOrderAndTheLastOneDeletesIt)
{
    const Product tea = product("a", "Tea", 100, 50);
    const Product cake = product("b", "Cake", 300, 50);
    const Order stored = storeOpen(table(), {line(tea, 2), line(cake, 1)});
    login(admin());
    awaitTask(draft()->loadOrderForPlace("t1"));

    awaitTask(draft()->deleteItem(line(cake, 1), ctx, stored, QString("guest left")));
    settle();
    EXPECT_EQ(draftLines(), QStringList{"Teax2@t1"});
    ASSERT_EQ(allOrders().size(), 1);
    EXPECT_EQ(allOrders()[0].products.size(), 1);
    EXPECT_EQ(*allOrders()[0].price, 200);
    ASSERT_EQ(cancellations().size(), 1);
    EXPECT_EQ(*cancellations()[0].productName, "Cake");
    EXPECT_EQ(cancellations()[0].reason, QString("guest left"));

    // The last line: the stored order goes, and so does the baseline.
    awaitTask(draft()->deleteItem(line(tea, 2), ctx, std::nullopt));
    settle();
    EXPECT_TRUE(draftLines().isEmpty());
    EXPECT_TRUE(allOrders().isEmpty());
    EXPECT_FALSE(draft()->isPlaceSaved("t1"));
    EXPECT_TRUE(events.contains("order_deleted " + stored.id + " t1"));
}

TEST_F(OrderStateTest, RefreshReplacesTheSavedPartAndKeepsUnsavedLines)
{
    const Product tea = product("a", "Tea", 100, 50);
    const Product cake = product("b", "Cake", 300, 50);
    const Order stored = storeOpen(table("t1"), {line(tea, 2)});
    login(admin());
    awaitTask(draft()->loadOrderForPlace("t1"));
    draft()->addItem(line(tea, 1, "t2"), ctx); // a new draft, never saved
    draft()->updateItem(line(tea, 5), ctx);    // an unsaved edit of t1: +3
    draft()->addItem(line(cake, 1), ctx);      // an unsaved line of t1

    // A refresh replaces only the saved part of the place: what the cashier
    // added stays on top, the other place is untouched, the place's lines
    // come last.
    draft()->addMultiple({line(tea, 3)}, nullptr, true);
    EXPECT_EQ(draftLines(), (QStringList{"Teax1@t2", "Teax6@t1", "Cakex1@t1"}));
    EXPECT_EQ(draft()->getBaselineAmount("t1", "a"), 3);
    EXPECT_EQ(draft()->getBaselineAmount("t1", "b"), 0);
    draft()->addMultiple({}, nullptr, true);
    EXPECT_EQ(draftLines(), (QStringList{"Teax1@t2", "Teax6@t1", "Cakex1@t1"}));

    // Another device changed t1 back to 2: the unsaved +3 and the cake stay.
    awaitTask(refreshOrderState(container(), {"t1"}));
    EXPECT_EQ(draftLines(), (QStringList{"Teax1@t2", "Teax5@t1", "Cakex1@t1"}));
    EXPECT_EQ(draft()->getBaselineAmount("t1", "a"), 2);
    // An unsaved decrease is kept the same way.
    draft()->updateItem(line(tea, 1), ctx);
    draft()->addMultiple({line(tea, 4)}, nullptr, true);
    EXPECT_EQ(draftLines(), (QStringList{"Teax1@t2", "Teax3@t1", "Cakex1@t1"}));

    // The order was closed elsewhere: the saved place empties, the new draft
    // of t2 stays.
    awaitTask(store.closeOrder("t1"));
    awaitTask(refreshOrderState(container(), {"t1"}));
    EXPECT_EQ(draftLines(), QStringList{"Teax1@t2"});
    EXPECT_FALSE(draft()->isPlaceSaved("t1"));
    Q_UNUSED(stored);
}

// What a save writes over the stored lines: a comment changed in the draft
// since the lines were saved goes on; one the draft never touched leaves
// another device's comment alone.
TEST_F(OrderStateTest, CommentsChangedSinceTheSaveGoOnTopOfTheStoredLines)
{
    const Product osh = product("o", "Osh", 30000, 50);
    const Product wine = product("w", "Wine", 90000, 50);
    const auto with = [](OrderItem l, std::optional<QString> comment, std::optional<QString> code = std::nullopt) {
        l.comment = std::move(comment);
        l.markingCode = std::move(code);
        return l;
    };
    const auto shown = [](const QList<OrderItem>& lines) {
        QStringList out;
        for (const OrderItem& l : lines)
            out << QStringLiteral("%1x%2%3%4").arg(l.product.name, QString::number(l.amount),
                                                   l.markingCode ? "#" + *l.markingCode : QString(),
                                                   l.comment ? "*" + *l.comment : QString());
        return out;
    };
    struct Case {
        const char* name;
        QList<OrderItem> stored, draft, saved;
        QStringList expected;
    };
    const QList<Case> cases{
        {"raised with a comment", {line(osh, 2)}, {with(line(osh, 3), "piyozsiz")}, {line(osh, 2)}, {"Oshx3*piyozsiz"}},
        {"a comment on a saved amount", {line(osh, 2)}, {with(line(osh, 2), "sovuq")}, {line(osh, 2)},
         {"Oshx2*sovuq"}},
        {"a comment changed", {with(line(osh, 2), "issiq")}, {with(line(osh, 2), "sovuq")},
         {with(line(osh, 2), "issiq")}, {"Oshx2*sovuq"}},
        {"a comment removed", {with(line(osh, 2), "issiq")}, {line(osh, 2)}, {with(line(osh, 2), "issiq")},
         {"Oshx2"}},
        {"another device's comment stays", {with(line(osh, 2), "sovuq")}, {with(line(osh, 3), "issiq")},
         {with(line(osh, 2), "issiq")}, {"Oshx3*sovuq"}},
        {"a marked unit's comment goes to its own line",
         {with(line(wine, 1), {}, "A"), with(line(wine, 1), {}, "B")},
         {with(line(wine, 1), {}, "A"), with(line(wine, 1), "sovg'a", "B")},
         {with(line(wine, 1), {}, "A"), with(line(wine, 1), {}, "B")}, {"Winex1#A", "Winex1#B*sovg'a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(OrderSetNotifier::withUnsavedOnTop(c.stored, c.draft, OrderSetNotifier::Baseline::of(c.saved))),
                  c.expected);
    }
}
