// A terminal's order controller against a real main till in a process of
// its own, through a proxy on loopback that drops answers and refuses
// connections: a lost answer, a retry or a race never doubles or drops a
// line or a sale.

#include "order_state_fixture.h"

#include "controllers/order_controller.h"
#include "core/config/app_text.h"
#include "core/database/draft_sale_database.h"
#include "core/database/pending_close_database.h"
#include "core/services/offline_queue_service.h"

#include "support/loopback_proxy.h"
#include "support/main_till_process.h"
#include "support/terminal_session_scope.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cstdio>

using test::awaitTask;

namespace {

class TerminalMainTillTest : public OrderStateTest {
protected:
    static Json seed()
    {
        Employee w = person("w1", "Wally", "waiter");
        w.pincode = "1111";
        Json settings{{"pincode", "9999"}, {"canWaiterDecrease", false}, {"canCahierDecrease", false}};
        // The main till sells only products it has: the catalogue the
        // terminal's lines come from.
        Json products = Json::array();
        for (int n = 1; n <= 9; ++n)
            products.push_back(item(n).product.toJson());
        return Json{{"settings", settings}, {"employees", Json::array({w.toJson()})}, {"products", products}};
    }

    void SetUp() override
    {
        OrderStateTest::SetUp();
        ASSERT_TRUE(till.start()) << till.output().constData();
        proxy = std::make_unique<test::LoopbackProxy>(till.port());
        session.setAddress(QStringLiteral("127.0.0.1"), proxy->port());
        login(waiter());
    }

    void TearDown() override
    {
        proxy.reset();
        till.stop();
        OrderStateTest::TearDown();
    }

    // One terminal: its own screen context, draft and logged-in waiter.
    std::shared_ptr<RecordingContext> terminal()
    {
        auto c = recordingContext();
        c->container.setState(currentEmployeeProvider, waiter());
        return c;
    }

    OrderController controller(const std::shared_ptr<RecordingContext>& c, const QString& placeId = "t1")
    {
        return OrderController(c, waiter(), table(placeId), AppModel());
    }

    // Adds the lines to the terminal's draft and saves the place: opens its
    // order when the draft holds nothing saved of it, else updates it.
    void save(const std::shared_ptr<RecordingContext>& c, const QString& placeId, QList<OrderItem> add = {})
    {
        auto d = c->container.notifier(orderSetProvider);
        for (const OrderItem& l : add)
            d->addItem(l, nullptr);
        awaitTask(saving(c, placeId));
    }
    QCoro::Task<> saving(std::shared_ptr<RecordingContext> c, QString placeId)
    {
        auto d = c->container.notifier(orderSetProvider);
        OrderController oc = controller(c, placeId);
        const QList<OrderItem> lines = d->getItemsByPlace(placeId);
        if (d->isPlaceSaved(placeId))
            co_await oc.addItems(lines, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        else
            co_await oc.openOrder(lines, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }

    // "name×amount" of the main till's open order of the place, in order;
    // "-" when it has none.
    QStringList stored(const QString& placeId)
    {
        const Json dump = till.dump();
        QStringList out;
        int open = 0;
        for (const Json& o : dump["orders"]) {
            if (o["closed"].get<bool>() || o["place"]["id"] != placeId.toStdString())
                continue;
            ++open;
            for (const Json& l : o["products"])
                out << QStringLiteral("%1x%2").arg(json::stringOr(l["product"], "name"),
                                                   QString::number(l["amount"].get<double>()));
        }
        if (open == 0)
            return {QStringLiteral("-")};
        if (open > 1)
            out.prepend(QStringLiteral("%1 open orders").arg(open));
        return out;
    }

    static OrderItem item(int n, double amount = 1, const QString& placeId = "t1")
    {
        const QString id = QStringLiteral("p%1").arg(n, 2, 10, QLatin1Char('0'));
        Product p = product(id, id, 1000 + n, 1000);
        p.unlimited = true;
        return line(p, amount, placeId);
    }

    test::MainTillProcess till{seed()};
    std::unique_ptr<test::LoopbackProxy> proxy;
    TerminalSessionScope session{QString(), 8080, QStringLiteral("1111")};
};

QStringList errorsOf(const RecordingContext& c)
{
    QStringList out;
    for (const QString& e : c.events)
        if (e.startsWith("error:"))
            out << e.mid(6);
    return out;
}

// "name×amount ..." of every sale of the place on the main till, sorted, and
// how many incomes those sales booked.
struct PlaceSales {
    QStringList lines;
    int incomes = 0;
};
PlaceSales salesOf(const Json& dump, const QString& placeId)
{
    PlaceSales out;
    for (const Json& o : dump["orders"]) {
        if (!o["closed"].get<bool>() || o["place"]["id"] != placeId.toStdString())
            continue;
        QStringList lines;
        for (const Json& l : o["products"])
            lines << QStringLiteral("%1x%2").arg(json::stringOr(l["product"], "name"),
                                                 QString::number(l["amount"].get<double>()));
        out.lines << lines.join(' ');
        for (const Json& t : dump["incomes"])
            out.incomes += t["order"].is_object() && t["order"]["id"] == o["id"] ? 1 : 0;
    }
    out.lines.sort();
    return out;
}

TEST_F(TerminalMainTillTest, ALostAnswerToAnOpenOrASaveNeverWritesTwice)
{
    // The main till stores the order, and its answer is lost on the way.
    proxy->dropAnswers("POST /api/v2/order/t1");
    save(ctx, "t1", {item(5, 2), item(6)});
    // Whether the transport resent it or the terminal reported the outage,
    // the next save settles it: the order holds the lines once.
    save(ctx, "t1");
    EXPECT_EQ(stored("t1"), QStringList({"p05x2", "p06x1"}));
    EXPECT_EQ(proxy->dropped.size(), 1);

    // The same for an update: the answer of the first PUT is lost.
    ctx->events.clear();
    proxy->dropAnswers("PUT /api/v2/order/t1");
    save(ctx, "t1", {item(1)});
    save(ctx, "t1");
    EXPECT_EQ(stored("t1"), QStringList({"p05x2", "p06x1", "p01x1"}));
    // Nobody else changed the order: no conflict is reported.
    for (const QString& e : errorsOf(*ctx))
        EXPECT_FALSE(e.contains("Boshqa qurilma")) << e.toStdString();
    EXPECT_EQ(draftLines(), QStringList({"p05x2@t1", "p06x1@t1", "p01x1@t1"}));
}

TEST_F(TerminalMainTillTest, AWriteSettledAfterItsLostAnswerKeepsWhatAnotherDeviceAdded)
{
    save(ctx, "t1", {item(1)});
    auto other = terminal();
    awaitTask(other->container.notifier(orderSetProvider)->loadOrderForPlace("t1"));
    save(other, "t1", {item(2)});

    // This terminal's save merges the other device's line in; its answer
    // is lost (also to the transport's own resend), so the next save
    // settles it first.
    proxy->dropAnswers("PUT /api/v2/order/t1", 2);
    save(ctx, "t1", {item(3)});
    ASSERT_EQ(errorsOf(*ctx), QStringList({appText("mainTillNoAnswer")}));
    ctx->events.clear();
    save(ctx, "t1", {item(4)});

    EXPECT_EQ(errorsOf(*ctx), QStringList());
    EXPECT_EQ(stored("t1"), QStringList({"p01x1", "p02x1", "p03x1", "p04x1"}));
    EXPECT_EQ(draftLines(), QStringList({"p01x1@t1", "p02x1@t1", "p03x1@t1", "p04x1@t1"}));
}

TEST_F(TerminalMainTillTest, ALineAddedWhileTheSavedOrderIsReadAgainStays)
{
    // The save reads the stored order again when it is done; the cashier
    // adds a line before that read is back.
    save(ctx, "t1", {item(1)});
    draft()->addItem(item(2), nullptr);
    awaitTask(ctx->container.future(ordersProvider(QStringLiteral("t1"))));
    QCoreApplication::processEvents();

    EXPECT_EQ(draftLines(), QStringList({"p01x1@t1", "p02x1@t1"}));
    save(ctx, "t1");
    EXPECT_EQ(stored("t1"), QStringList({"p01x1", "p02x1"}));
}

TEST_F(TerminalMainTillTest, ACloseWhoseAnswerIsLostSellsOnceHoweverOftenItIsRetried)
{
    save(ctx, "t1", {item(5, 2), item(6)});
    ASSERT_EQ(stored("t1"), QStringList({"p05x2", "p06x1"}));

    // Every answer is lost, also a resend by the transport; the waiter
    // closes again after each error.
    proxy->dropAnswers("POST /api/v2/order-close/t1", 3);
    for (int i = 0; i < 4; ++i) {
        ctx->events.clear();
        awaitTask(controller(ctx).closeOrder(std::nullopt, false));
        if (errorsOf(*ctx).isEmpty())
            break;
        EXPECT_EQ(errorsOf(*ctx), QStringList({appText("mainTillCloseNoAnswer")}));
    }
    settle();

    const Json dump = till.dump();
    int closed = 0;
    for (const Json& o : dump["orders"])
        closed += o["closed"].get<bool>() ? 1 : 0;
    EXPECT_EQ(closed, 1) << json::dumpString(dump).toStdString();
    EXPECT_EQ(dump["incomes"].size(), 1u);
    EXPECT_EQ(stored("t1"), QStringList({"-"}));
    EXPECT_TRUE(ctx->events.contains("success:" + appText("orderClosedSuccessfully")));
}

TEST_F(TerminalMainTillTest, ACloseNeverTakesAnotherDevicesNewOrder)
{
    save(ctx, "t1", {item(1)});
    const std::optional<Order> seen = awaitTask(OrderController::getCurrentOrder("t1"));
    ASSERT_TRUE(seen);
    auto other = terminal();
    // The other device closes the order and opens a new one on the place
    // while this one still shows the old order.
    awaitTask(controller(other).closeOrder(std::nullopt, false));
    save(other, "t1", {item(2)});

    awaitTask(controller(ctx).closeOrder(std::nullopt, false, {.existingOrder = seen}));
    // The new order is still open; this close sold nothing of it.
    EXPECT_EQ(stored("t1"), QStringList({"p02x1"}));
    EXPECT_EQ(till.dump()["incomes"].size(), 1u);
}

// Two cashiers close one table at the version both read, the first paying
// cash, the second by card: the second is shown the sale the first made, and
// its panel keeps nothing of what that sale sold.
TEST_F(TerminalMainTillTest, ASecondCloseOfASoldOrderShowsTheSaleAndClearsItsLines)
{
    auto a = terminal();
    auto b = terminal();
    save(a, "t1", {item(1), item(2, 2)});
    auto bDraft = b->container.notifier(orderSetProvider);
    awaitTask(bDraft->loadOrderForPlace("t1"));
    std::optional<Order> seen = awaitTask(OrderController::getCurrentOrder("t1"));
    ASSERT_TRUE(seen);
    ASSERT_EQ(bDraft->getItemsByPlace("t1").size(), 2);

    awaitTask(controller(a).closeOrder(std::nullopt, false));
    ASSERT_TRUE(errorsOf(*a).isEmpty()) << a->events.join(" | ").toStdString();

    Percent card;
    card.name = QStringLiteral("card");
    card.percent = 1001 + 2 * 1002;
    seen->paymentTypes = {card};
    b->events.clear();
    awaitTask(controller(b).closeOrder(std::nullopt, false, {.existingOrder = seen}));
    settle();

    const QStringList shown = errorsOf(*b);
    ASSERT_EQ(shown.size(), 1) << b->events.join(" | ").toStdString();
    EXPECT_TRUE(shown.first().startsWith(appText("closeSoldBefore"))) << shown.first().toStdString();
    EXPECT_TRUE(shown.first().contains("p01 x1") && shown.first().contains("p02 x2")) << shown.first().toStdString();
    // Not "another device updated this order".
    EXPECT_FALSE(b->events.join(" | ").contains("Boshqa qurilma")) << b->events.join(" | ").toStdString();
    EXPECT_TRUE(bDraft->getItemsByPlace("t1").isEmpty());
    EXPECT_FALSE(bDraft->isPlaceSaved("t1"));
    EXPECT_FALSE(awaitTask(PendingCloseDatabase().get("t1")));

    const Json dump = till.dump();
    int sales = 0;
    for (const Json& o : dump["orders"])
        sales += o["closed"].get<bool>() ? 1 : 0;
    EXPECT_EQ(sales, 1) << json::dumpString(dump).toStdString();
    ASSERT_EQ(dump["incomes"].size(), 1u);
    EXPECT_EQ(stored("t1"), QStringList({"-"}));
}

TEST_F(TerminalMainTillTest, ASaveToAMainTillThatIsSwitchedOffSaysNothingWasSent)
{
    // Straight to the main till, without the proxy, and the till is off:
    // the connection is refused and nothing leaves the device.
    session.setAddress(QStringLiteral("127.0.0.1"), till.port());
    till.stop();
    save(ctx, "t1", {item(1)});
    ASSERT_FALSE(errorsOf(*ctx).isEmpty());
    EXPECT_EQ(errorsOf(*ctx).first(), appText("mainTillNotReached"));
    EXPECT_FALSE(errorsOf(*ctx).contains(appText("mainTillNoAnswer")));
    EXPECT_EQ(draftLines(), QStringList({"p01x1@t1"}));
}

TEST_F(TerminalMainTillTest, AfterAnOutageTheFirstSaveAddsOnlyWhatIsNew)
{
    save(ctx, "t1", {item(1, 2), item(2)});
    ASSERT_EQ(stored("t1"), QStringList({"p01x2", "p02x1"}));

    proxy->setRefusing(true);
    ctx->events.clear();
    save(ctx, "t1", {item(3)});
    // The cashier reads what happened, and the typed line is kept.
    EXPECT_EQ(errorsOf(*ctx), QStringList({appText("mainTillNoAnswer")}));
    EXPECT_EQ(draftLines(), QStringList({"p01x2@t1", "p02x1@t1", "p03x1@t1"}));

    proxy->setRefusing(false);
    // Both ways a screen may save: an update, or an open that finds the
    // place taken and puts its own changes on top.
    auto d = draft();
    awaitTask(controller(ctx).openOrder(d->getItemsByPlace("t1"), std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt));
    EXPECT_EQ(stored("t1"), QStringList({"p01x2", "p02x1", "p03x1"}));
    save(ctx, "t1");
    EXPECT_EQ(stored("t1"), QStringList({"p01x2", "p02x1", "p03x1"}));
}

TEST_F(TerminalMainTillTest, TwoTerminalsAddingToOneOrderAtOnceKeepBothLines)
{
    auto a = terminal();
    auto b = terminal();
    save(a, "t1", {item(1)});
    awaitTask(b->container.notifier(orderSetProvider)->loadOrderForPlace("t1"));

    for (int round = 0; round < 4; ++round) {
        a->container.notifier(orderSetProvider)->addItem(item(10 + round), nullptr);
        b->container.notifier(orderSetProvider)->addItem(item(20 + round), nullptr);
        OrderController ca = controller(a);
        OrderController cb = controller(b);
        QCoro::Task<> first = ca.addItems(a->container.notifier(orderSetProvider)->getItemsByPlace("t1"),
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        QCoro::Task<> second = cb.addItems(b->container.notifier(orderSetProvider)->getItemsByPlace("t1"),
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        awaitTask(std::move(first));
        awaitTask(std::move(second));
    }
    QStringList all = stored("t1");
    all.sort();
    EXPECT_EQ(all, QStringList({"p01x1", "p10x1", "p11x1", "p12x1", "p13x1", "p20x1", "p21x1", "p22x1", "p23x1"}));
    EXPECT_TRUE(errorsOf(*a).isEmpty()) << errorsOf(*a).join('\n').toStdString();
    EXPECT_TRUE(errorsOf(*b).isEmpty()) << errorsOf(*b).join('\n').toStdString();
}

TEST_F(TerminalMainTillTest, ThreeTerminalsOnTwoTablesWhileAnswersAreDroppedStoreEveryLineOnce)
{
    // TILL_STRESS_SEED replays a run whose seed a failure printed.
    bool seeded = false;
    const quint32 fixedSeed = qEnvironmentVariable("TILL_STRESS_SEED").toUInt(&seeded);
    const quint32 seedValue = seeded ? fixedSeed : QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seedValue);
    proxy->dropAtRandom("P", 0.3, seedValue); // POST and PUT
    QRandomGenerator pick(seedValue);

    QList<std::shared_ptr<RecordingContext>> terminals{terminal(), terminal(), terminal()};
    const QStringList places{"t1", "t2"};
    QHash<QString, QString> placeOf; // product id -> place
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        // Each terminal adds a line to a table of the seed's choice, and
        // the three save at once.
        QStringList placeOfTerminal;
        std::vector<QCoro::Task<>> saves;
        for (int t = 0; t < terminals.size(); ++t) {
            const QString placeId = places[pick.bounded(2)];
            placeOfTerminal << placeId;
            const OrderItem added = item(10 * (t + 1) + round, 1, placeId);
            placeOf.insert(added.product.id, placeId);
            auto d = terminals[t]->container.notifier(orderSetProvider);
            if (d->getItemsByPlace(placeId).isEmpty())
                awaitTask(d->loadOrderForPlace(placeId));
            d->addItem(added, nullptr);
        }
        for (int t = 0; t < terminals.size(); ++t)
            saves.push_back(saving(terminals[t], placeOfTerminal[t]));
        for (QCoro::Task<>& task : saves)
            awaitTask(std::move(task));
        // What a terminal shows as saved is stored exactly once.
        for (int t = 0; t < terminals.size(); ++t) {
            const QString placeId = placeOfTerminal[t];
            auto d = terminals[t]->container.notifier(orderSetProvider);
            for (const OrderItem& l : d->getItemsByPlace(placeId)) {
                if (d->getBaselineAmount(placeId, l.product.id) > 0) {
                    EXPECT_EQ(stored(placeId).count(l.product.name + "x1"), 1) << l.product.name.toStdString();
                }
            }
        }
    }
    // A lost answer is the only trouble a terminal reported.
    for (const auto& t : terminals) {
        for (const QString& e : errorsOf(*t))
            EXPECT_EQ(e.toStdString(), appText("mainTillNoAnswer").toStdString());
        t->events.clear();
    }
    // The answers come through again: each terminal's next save settles
    // what it left pending.
    proxy->dropAtRandom("P", 0, seedValue);
    for (const auto& t : terminals)
        for (const QString& placeId : places)
            if (!t->container.notifier(orderSetProvider)->getItemsByPlace(placeId).isEmpty())
                save(t, placeId);

    for (const QString& placeId : places) {
        QStringList expected;
        for (auto it = placeOf.cbegin(); it != placeOf.cend(); ++it)
            if (it.value() == placeId)
                expected << it.key() + "x1";
        QStringList got = stored(placeId);
        if (expected.isEmpty())
            expected << "-";
        expected.sort();
        got.sort();
        EXPECT_EQ(got.join(' ').toStdString(), expected.join(' ').toStdString()) << placeId.toStdString();
    }
    EXPECT_TRUE(till.dump()["incomes"].empty());
    for (const auto& t : terminals)
        EXPECT_EQ(errorsOf(*t).join('\n').toStdString(), "");
}


// A close whose answer was lost (the link drops it), then one more line,
// then "Yopish" again, with and without a restart of the terminal in
// between, for a saved order and a counter sale: the first close is
// settled as it was sent (the main till sold it), the cashier sees that
// sale, and the new line stays on the place until its own close sells it.
// No line is lost, none is sold twice.
TEST_F(TerminalMainTillTest, AChangedBillAfterALostCloseIsNeverSoldUnderThatClose)
{
    struct Case {
        const char* name;
        bool saved;
        bool restart;
    };
    const Case cases[] = {
        {"saved order", true, false},
        {"saved order, terminal restarted", true, true},
        {"counter sale", false, false},
        {"counter sale, terminal restarted", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString placeId = QStringLiteral("c%1").arg(++n);
        auto d = draft();
        if (c.saved)
            save(ctx, placeId, {item(5, 2, placeId)});
        else
            d->addItem(item(5, 2, placeId), nullptr);
        ctx->events.clear();

        // The close's answer is lost, and so is that of the transport's own
        // resend.
        const QByteArray closeLine = "POST /api/v2/order-close/" + placeId.toUtf8();
        const qsizetype droppedBefore = proxy->dropped.size();
        proxy->dropAnswers(closeLine, 2);
        awaitTask(controller(ctx, placeId).closeOrder(std::nullopt, false));
        ASSERT_EQ(errorsOf(*ctx), QStringList({appText("mainTillCloseNoAnswer")}));
        ASSERT_EQ(proxy->dropped.size(), droppedBefore + 2);

        if (c.restart) {
            // What the terminal kept on disk is all it knows now.
            ctx = terminal();
            reopenBoxes();
            d = draft();
            awaitTask(d->loadOrderForPlace(placeId));
        }
        ctx->events.clear();
        d->addItem(item(6, 1, placeId), nullptr);
        awaitTask(controller(ctx, placeId).closeOrder(std::nullopt, false));
        settle();

        // The first close was sold as it was sent; the cashier is shown it,
        // and the new line waits on the place.
        QStringList sold;
        const Json first = till.dump();
        for (const Json& o : first["orders"]) {
            if (o["place"]["id"] != placeId.toStdString())
                continue;
            EXPECT_TRUE(o["closed"].get<bool>());
            QStringList lines;
            for (const Json& l : o["products"])
                lines << QStringLiteral("%1x%2").arg(json::stringOr(l["product"], "name"),
                                                     QString::number(l["amount"].get<double>()));
            sold << lines.join(' ');
        }
        EXPECT_EQ(sold, QStringList({"p05x2"}));
        EXPECT_EQ(errorsOf(*ctx), QStringList()) << ctx->events.join(" | ").toStdString();
        bool shown = false;
        for (const QString& e : ctx->events)
            shown = shown || (e.startsWith("success:") && e.contains("p05 x2"));
        EXPECT_TRUE(shown) << ctx->events.join(" | ").toStdString();
        EXPECT_EQ(draftLines(), QStringList({QStringLiteral("p06x1@") + placeId}));
        EXPECT_FALSE(d->isPlaceSaved(placeId));
        EXPECT_FALSE(awaitTask(PendingCloseDatabase().get(placeId)));

        // Its own close sells the new line, as a new sale.
        ctx->events.clear();
        awaitTask(controller(ctx, placeId).closeOrder(std::nullopt, false));
        settle();
        EXPECT_TRUE(ctx->events.contains("success:" + appText("orderClosedSuccessfully")))
            << ctx->events.join(" | ").toStdString();
        sold.clear();
        int incomes = 0;
        const Json dump = till.dump();
        for (const Json& o : dump["orders"]) {
            if (o["place"]["id"] != placeId.toStdString())
                continue;
            QStringList lines;
            for (const Json& l : o["products"])
                lines << QStringLiteral("%1x%2").arg(json::stringOr(l["product"], "name"),
                                                     QString::number(l["amount"].get<double>()));
            sold << lines.join(' ');
            for (const Json& t : dump["incomes"])
                incomes += t["order"].is_object() && t["order"]["id"] == o["id"] ? 1 : 0;
        }
        sold.sort();
        EXPECT_EQ(sold, QStringList({"p05x2", "p06x1"}));
        EXPECT_EQ(incomes, 2);
        EXPECT_TRUE(draftLines().isEmpty());
        EXPECT_FALSE(awaitTask(DraftSaleDatabase().get(placeId)));
    }
}


// A close whose request never reached the main till (the link dropped it on
// the way), kept by the terminal for a retry; with and without a restart of
// the terminal. The guest leaves and the cashier swipes the bill away; the
// next guest's bill is closed: the kept close is settled with the main till
// by its request id (nothing was sold under it), the cashier is told so, and
// only the new bill is sold, once. The kept request, should it still arrive,
// never sells.
TEST_F(TerminalMainTillTest, AKeptCloseOfAClearedBillIsSettledAsNotMadeAndNeverSold)
{
    int n = 0;
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "terminal restarted" : "terminal kept running");
        const QString placeId = QStringLiteral("k%1").arg(++n);
        auto d = draft();
        d->addItem(item(9, 1, placeId), nullptr);
        d->addItem(item(8, 1, placeId), nullptr);
        ctx->events.clear();
        proxy->cutRequests("POST /api/v2/order-close/" + placeId.toUtf8(), 2);
        awaitTask(controller(ctx, placeId).closeOrder(std::nullopt, false));
        ASSERT_EQ(errorsOf(*ctx), QStringList({appText("mainTillCloseNoAnswer")}));
        ASSERT_FALSE(proxy->cutOff.isEmpty());
        const std::optional<PendingClose> kept = awaitTask(PendingCloseDatabase().get(placeId));
        ASSERT_TRUE(kept);

        if (restart) {
            ctx = terminal();
            reopenBoxes();
            d = draft();
            awaitTask(d->loadOrderForPlace(placeId));
            ASSERT_EQ(d->getItemsByPlace(placeId).size(), 2);
        }
        // The guest has left: both lines are swiped away.
        for (const OrderItem& l : d->getItemsByPlace(placeId))
            awaitTask(d->deleteItem(l, ctx, std::nullopt));
        ASSERT_TRUE(d->getItemsByPlace(placeId).isEmpty());

        // The next guest orders one line, and the cashier closes.
        d->addItem(item(3, 1, placeId), nullptr);
        ctx->events.clear();
        awaitTask(controller(ctx, placeId).closeOrder(std::nullopt, false));
        settle();
        const QString events = ctx->events.join(" | ");
        EXPECT_EQ(salesOf(till.dump(), placeId).lines, QStringList({"p03x1"})) << events.toStdString();
        EXPECT_EQ(salesOf(till.dump(), placeId).incomes, 1);
        EXPECT_TRUE(ctx->events.contains("success:" + appText("keptCloseNotMade"))) << events.toStdString();
        EXPECT_TRUE(ctx->events.contains("success:" + appText("orderClosedSuccessfully"))) << events.toStdString();
        EXPECT_FALSE(events.contains(appText("closeSoldBefore"))) << events.toStdString();
        EXPECT_TRUE(d->getItemsByPlace(placeId).isEmpty());
        EXPECT_FALSE(awaitTask(PendingCloseDatabase().get(placeId)));

        // The kept request arrives after all: refused, nothing sold.
        Order late = kept->order;
        SaveOrderOptions again;
        again.requestId = kept->requestId;
        EXPECT_THROW(awaitTask(OrderDatabase().closePlaceOrder(late, placeId, again)), OrderVersionConflict);
        settle();
        const PlaceSales sales = salesOf(till.dump(), placeId);
        EXPECT_EQ(sales.lines, QStringList({"p03x1"}));
        std::printf("kept close of a cleared bill (%s): sales [%s], %d incomes; shown: %s\n",
                    restart ? "terminal restarted" : "no restart", qPrintable(sales.lines.join(", ")),
                    sales.incomes, qPrintable(events));
    }
}

// A saved order's close that never reached the main till, then one more
// line added by the cashier: the next close is not answered "another device
// updated this order"; the cashier is told the earlier close was not made,
// and the bill as it stands is sold now, once.
TEST_F(TerminalMainTillTest, AKeptCloseOfASavedOrderChangedByItsCashierClosesTheBillAsItStands)
{
    save(ctx, "t1", {item(5, 2)});
    ctx->events.clear();
    proxy->cutRequests("POST /api/v2/order-close/t1", 2);
    awaitTask(controller(ctx).closeOrder(std::nullopt, false));
    ASSERT_EQ(errorsOf(*ctx), QStringList({appText("mainTillCloseNoAnswer")}));

    draft()->addItem(item(6), nullptr);
    ctx->events.clear();
    awaitTask(controller(ctx).closeOrder(std::nullopt, false));
    settle();
    const QString events = ctx->events.join(" | ");
    EXPECT_EQ(errorsOf(*ctx), QStringList()) << events.toStdString();
    EXPECT_FALSE(events.contains("Boshqa qurilma")) << events.toStdString();
    EXPECT_TRUE(ctx->events.contains("success:" + appText("keptCloseNotMade"))) << events.toStdString();
    EXPECT_TRUE(ctx->events.contains("success:" + appText("orderClosedSuccessfully"))) << events.toStdString();
    EXPECT_EQ(salesOf(till.dump(), "t1").lines, QStringList({"p05x2 p06x1"}));
    EXPECT_EQ(salesOf(till.dump(), "t1").incomes, 1);
    EXPECT_EQ(stored("t1"), QStringList({"-"}));
    EXPECT_TRUE(draftLines().isEmpty());
}

// A terminal that did not hear that the main till sold its table (its
// channel is down) still shows the order's lines. A close of them, with a
// line added or as they were, is a close of that order: never a second sale
// of those lines as a counter sale. The cashier is shown the sale, and only
// the line added since stays on the place.
TEST_F(TerminalMainTillTest, LinesReadFromAnOrderSoldElsewhereAreNeverSoldAgain)
{
    int n = 0;
    for (const bool added : {true, false}) {
        SCOPED_TRACE(added ? "a line added" : "as they were");
        const QString placeId = QStringLiteral("s%1").arg(++n);
        save(ctx, placeId, {item(4, 1, placeId)});
        ASSERT_EQ(stored(placeId), QStringList({"p04x1"}));
        auto d = draft();
        awaitTask(d->loadOrderForPlace(placeId));
        ASSERT_TRUE(d->isPlaceSaved(placeId));

        // Another device sells the table; nothing tells this terminal.
        std::optional<Order> sold = awaitTask(OrderDatabase().getPlaceOrder(placeId));
        ASSERT_TRUE(sold);
        sold->expectedUpdatedDate = sold->updatedDate;
        sold->status = QStringLiteral("completed");
        const SaveOrderOptions elsewhere;
        awaitTask(OrderDatabase().closePlaceOrder(*sold, placeId, elsewhere));
        settle();
        ASSERT_EQ(salesOf(till.dump(), placeId).lines, QStringList({"p04x1"}));

        if (added)
            d->addItem(item(4, 1, placeId), nullptr);
        ctx->events.clear();
        awaitTask(controller(ctx, placeId).closeOrder(std::nullopt, false));
        settle();
        const QString events = ctx->events.join(" | ");
        EXPECT_EQ(salesOf(till.dump(), placeId).lines, QStringList({"p04x1"})) << events.toStdString();
        EXPECT_EQ(salesOf(till.dump(), placeId).incomes, 1);
        std::printf("table sold elsewhere, terminal unaware (%s): sales [%s]; draft after [%s]; shown: %s\n",
                    added ? "+1 then close" : "close as shown",
                    qPrintable(salesOf(till.dump(), placeId).lines.join(", ")), qPrintable(draftLines().join(", ")),
                    qPrintable(events));
        // The cashier is shown that sale, never a close of their own.
        bool shown = false;
        for (const QString& e : ctx->events)
            shown = shown || (e.contains(appText("closeSoldBefore")) && e.contains("p04 x1"));
        EXPECT_TRUE(shown) << events.toStdString();
        if (added) {
            EXPECT_EQ(draftLines(), QStringList({QStringLiteral("p04x1@") + placeId}));
            EXPECT_FALSE(d->isPlaceSaved(placeId));
            d->clearPlaceItemsCloser(placeId);
        } else {
            EXPECT_TRUE(d->getItemsByPlace(placeId).isEmpty()) << events.toStdString();
        }
    }
}

// The same terminal's "Saqlash" of lines read from an order another device
// deleted meanwhile: the save names that order's version, and the main till
// refuses it; the order is never made anew from the terminal's copy.
TEST_F(TerminalMainTillTest, ASaveOfLinesReadFromADeletedOrderNeverMakesItAnew)
{
    save(ctx, "t1", {item(4)});
    ASSERT_EQ(stored("t1"), QStringList({"p04x1"}));
    auto d = draft();
    ASSERT_TRUE(d->isPlaceSaved("t1"));
    // Deleted by the administrator on another device.
    session.setPin(QStringLiteral("9999"));
    awaitTask(OrderDatabase().deletePlaceOrder("t1"));
    session.setPin(QStringLiteral("1111"));
    ASSERT_EQ(stored("t1"), QStringList({"-"}));

    d->addItem(item(4), nullptr);
    ctx->events.clear();
    save(ctx, "t1");
    settle();
    EXPECT_EQ(stored("t1"), QStringList({"-"})) << ctx->events.join(" | ").toStdString();
    EXPECT_TRUE(salesOf(till.dump(), "t1").lines.isEmpty());
    EXPECT_EQ(errorsOf(*ctx).size(), 1) << ctx->events.join(" | ").toStdString();
}

// A close after lines were added to a bill whose split was typed for the
// earlier total: the added lines are saved, nothing is sold, and the cashier
// is told to type the split for the new total (not that nothing was saved).
TEST_F(TerminalMainTillTest, ASplitTypedForTheEarlierTotalIsTypedAgainAfterTheAddedLinesAreSaved)
{
    save(ctx, "t1", {item(1)});
    std::optional<Order> open = awaitTask(OrderController::getCurrentOrder("t1"));
    ASSERT_TRUE(open);
    Percent cash, card;
    cash.name = QStringLiteral("cash");
    cash.percent = 500;
    card.name = QStringLiteral("card");
    card.percent = 501;
    awaitTask(controller(ctx).saveOrderPayments({cash, card}, *open));
    awaitTask(draft()->loadOrderForPlace("t1"));
    draft()->addItem(item(2), nullptr);
    ctx->events.clear();
    awaitTask(controller(ctx).closeOrder(std::nullopt, false));
    settle();

    const QStringList shown = errorsOf(*ctx);
    ASSERT_EQ(shown.size(), 1) << ctx->events.join(" | ").toStdString();
    EXPECT_EQ(shown.first(), appText("paymentSplitAgain"));
    // The line added before the close is stored; nothing was sold.
    EXPECT_EQ(stored("t1"), QStringList({"p01x1", "p02x1"}));
    EXPECT_TRUE(till.dump()["incomes"].empty());
}

// "Yopish" on a terminal first saves the lines added since the last save,
// as "Saqlash" does. A save the main till did not answer refuses the close
// with its reason: nothing is sold while the order may lack the line. The
// next close settles that save and sells every line once.
TEST_F(TerminalMainTillTest, ACloseWhoseSaveFirstGotNoAnswerSellsNothingUntilItIsSettled)
{
    save(ctx, "t1", {item(1, 2)});
    draft()->addItem(item(2), nullptr);
    ctx->events.clear();
    proxy->dropAnswers("PUT /api/v2/order/t1", 2);
    awaitTask(controller(ctx).closeOrder(std::nullopt, false));
    EXPECT_EQ(errorsOf(*ctx), QStringList({appText("mainTillNoAnswer")}));
    EXPECT_TRUE(till.dump()["incomes"].empty());
    EXPECT_EQ(draftLines(), QStringList({"p01x2@t1", "p02x1@t1"}));

    ctx->events.clear();
    awaitTask(controller(ctx).closeOrder(std::nullopt, false));
    settle();
    EXPECT_EQ(errorsOf(*ctx), QStringList());
    const Json dump = till.dump();
    ASSERT_EQ(dump["orders"].size(), 1u);
    const Order sold = Order::fromJson(dump["orders"][0]);
    EXPECT_EQ(sold.status, "completed");
    QStringList lines;
    for (const OrderItem& l : sold.products)
        lines << QStringLiteral("%1x%2").arg(l.product.name).arg(l.amount);
    EXPECT_EQ(lines, QStringList({"p01x2", "p02x1"}));
    EXPECT_EQ(dump["incomes"].size(), 1u);
    EXPECT_TRUE(draftLines().isEmpty());
}

// The till ships built with g++ 12, which breaks a co_await written inside
// the condition of an if, while, for or switch (a ?:, && or || in it
// included) when the awaited task suspends: the task's frame is mishandled
// when it resumes its caller, and the caller goes on over freed memory (a
// terminal's close sent to a place id made of heap bytes, then "free():
// invalid pointer"). The sanitized tree is built with clang, which compiles
// that shape correctly, so no road test can show it there: every source of
// the program is kept free of it by reading it. A named result first, then
// the test of it, is the safe form. A range-for over an awaited list is not
// a condition and stays allowed.

// The code of a source with comments and the contents of string and
// character literals blanked (line breaks kept, so lines still count).
QString codeOnly(const QString& text)
{
    QString out = text;
    enum class In { code, line, block, string, character, raw };
    In in = In::code;
    QString rawEnd;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        switch (in) {
        case In::code:
            if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
                in = In::line;
                out[i] = QLatin1Char(' ');
            } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
                in = In::block;
                out[i] = QLatin1Char(' ');
            } else if (c == QLatin1Char('"') && i > 0 && text[i - 1] == QLatin1Char('R')) {
                const qsizetype open = text.indexOf(QLatin1Char('('), i);
                rawEnd = QLatin1Char(')') + text.mid(i + 1, open - i - 1) + QLatin1Char('"');
                in = In::raw;
            } else if (c == QLatin1Char('"')) {
                in = In::string;
            } else if (c == QLatin1Char('\'')) {
                // A quote inside a number (1'000, 0xFF'FF) separates digits;
                // any other opens a character literal (u'{' included).
                qsizetype word = i;
                while (word > 0 && (text[word - 1].isLetterOrNumber() || text[word - 1] == QLatin1Char('_')))
                    --word;
                if (word == i || !text[word].isDigit())
                    in = In::character;
            }
            break;
        case In::line:
            if (c == QLatin1Char('\n'))
                in = In::code;
            else
                out[i] = QLatin1Char(' ');
            break;
        case In::block:
            if (c == QLatin1Char('*') && next == QLatin1Char('/')) {
                out[i] = out[i + 1] = QLatin1Char(' ');
                ++i;
                in = In::code;
            } else if (c != QLatin1Char('\n')) {
                out[i] = QLatin1Char(' ');
            }
            break;
        case In::string:
        case In::character:
            if (c == QLatin1Char('\\') && next != QLatin1Char('\n')) {
                out[i] = out[i + 1] = QLatin1Char(' ');
                ++i;
            } else if (c == QLatin1Char(in == In::string ? '"' : '\'')) {
                in = In::code;
            } else if (c != QLatin1Char('\n')) {
                out[i] = QLatin1Char(' ');
            }
            break;
        case In::raw:
            if (text.mid(i, rawEnd.size()) == rawEnd) {
                i += rawEnd.size() - 1;
                in = In::code;
            } else if (c != QLatin1Char('\n')) {
                out[i] = QLatin1Char(' ');
            }
            break;
        }
    }
    return out;
}

// "file:line: condition" for each if/while/for/switch whose parenthesised
// head awaits.
QStringList coAwaitsInConditions(const QString& name, const QString& text)
{
    static const QRegularExpression keyword(QStringLiteral(R"(\b(if|while|switch|for)\s*\()"));
    static const QRegularExpression awaits(QStringLiteral(R"(\bco_await\b)"));
    const QString code = codeOnly(text);
    QStringList found;
    for (QRegularExpressionMatchIterator it = keyword.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        qsizetype end = m.capturedEnd();
        bool topLevelSemicolon = false;
        for (int depth = 1; end < code.size() && depth > 0; ++end) {
            if (code[end] == QLatin1Char('('))
                ++depth;
            else if (code[end] == QLatin1Char(')'))
                --depth;
            else if (code[end] == QLatin1Char(';') && depth == 1)
                topLevelSemicolon = true;
        }
        const QString head = code.mid(m.capturedEnd(), end - 1 - m.capturedEnd());
        if (!head.contains(awaits))
            continue;
        if (m.captured(1) == QLatin1String("for") && !topLevelSemicolon)
            continue; // a range-for: its list is awaited before the loop starts
        const qsizetype line = code.left(m.capturedStart()).count(QLatin1Char('\n')) + 1;
        found << QStringLiteral("%1:%2: %3%4)").arg(name).arg(line).arg(m.captured(0), head.simplified());
    }
    return found;
}

// "file:line: statement" for each statement that awaits and holds a
// conditional expression (?:), anywhere in it: g++ 12 destroys twice a value
// of class type that a ?: makes in a statement that awaits, whether the
// co_await is one of its operands or the ?: is an argument of the awaited
// call (a double free at any optimisation; clang is right).
QStringList conditionalsInAwaitingStatements(const QString& name, const QString& text)
{
    static const QRegularExpression awaits(QStringLiteral(R"(\bco_await\b)"));
    const QString code = codeOnly(text);
    QStringList found;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= code.size(); ++i) {
        if (i < code.size() && code[i] != QLatin1Char(';') && code[i] != QLatin1Char('{') && code[i] != QLatin1Char('}'))
            continue;
        const QString statement = code.mid(start, i - start);
        if (statement.contains(QLatin1Char('?')) && statement.contains(awaits)) {
            const qsizetype first = statement.indexOf(QRegularExpression(QStringLiteral("\\S")));
            const qsizetype line = code.left(start + first).count(QLatin1Char('\n')) + 1;
            found << QStringLiteral("%1:%2: %3").arg(name).arg(line).arg(statement.simplified());
        }
        start = i + 1;
    }
    return found;
}

// "file:line: value" for each co_return of a value that lives on past the
// coroutine: reached through a pointer, an optional's or iterator's `*`, a
// subscript, or a member of the object. QCoro takes a co_returned lvalue of
// the task's type by a forwarding reference and moves from it, so such a
// statement empties what others still hold (a build shared by the readers
// of the dashboard handed the second reader an empty result). The safe
// forms name what is returned: a local copy, or std::move where moving is
// meant.
QStringList coReturnsOfLastingLvalues(const QString& name, const QString& text)
{
    static const QRegularExpression returns(QStringLiteral(R"(\bco_return\s+([^;{}]*);)"));
    static const QRegularExpression path(
        QStringLiteral(R"(^\*?[A-Za-z_]\w*((\.|->)[A-Za-z_]\w*|\[[^\]]*\])*$)"));
    const QString code = codeOnly(text);
    QStringList found;
    for (QRegularExpressionMatchIterator it = returns.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString value = m.captured(1).simplified();
        value.remove(QLatin1Char(' '));
        if (!path.match(value).hasMatch())
            continue;
        const bool lasting = value.contains(QStringLiteral("->")) || value.contains(QLatin1Char('['))
            || value.startsWith(QLatin1Char('*')) || value.startsWith(QLatin1Char('_'));
        if (!lasting)
            continue;
        const qsizetype line = code.left(m.capturedStart()).count(QLatin1Char('\n')) + 1;
        found << QStringLiteral("%1:%2: co_return %3").arg(name).arg(line).arg(value);
    }
    return found;
}

// "file:line: loop" for each endless loop (for (;;), while (true)) whose
// body awaits. g++ 12 at -O2 and above miscompiles a coroutine that loops
// back over an awaited call: its partial redundancy elimination keeps what
// the loop reads of the coroutine's frame (the fields of a place id or of
// options copied into the awaited call) in registers and stack slots
// across the suspension, and the next turn uses them after the frame was
// resumed from another stack: a terminal's close sent to a place id made
// of freed bytes, then "free(): invalid pointer" (clang, and g++ with
// -fno-tree-pre, are right). The safe form is written out turn by turn.
QStringList awaitsInEndlessLoops(const QString& name, const QString& text)
{
    static const QRegularExpression loop(QStringLiteral(R"(\b(for\s*\(\s*;\s*;\s*\)|while\s*\(\s*true\s*\))\s*\{)"));
    static const QRegularExpression awaits(QStringLiteral(R"(\bco_await\b)"));
    const QString code = codeOnly(text);
    QStringList found;
    for (QRegularExpressionMatchIterator it = loop.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        qsizetype end = m.capturedEnd();
        for (int depth = 1; end < code.size() && depth > 0; ++end) {
            if (code[end] == QLatin1Char('{'))
                ++depth;
            else if (code[end] == QLatin1Char('}'))
                --depth;
        }
        if (!code.mid(m.capturedEnd(), end - m.capturedEnd()).contains(awaits))
            continue;
        const qsizetype line = code.left(m.capturedStart()).count(QLatin1Char('\n')) + 1;
        found << QStringLiteral("%1:%2: %3").arg(name).arg(line).arg(m.captured(1).simplified());
    }
    return found;
}

// "file:line: what" for each statement that awaits and makes, outside a
// lambda's body, a temporary by braces (`Type{...}`, `{...}` as an argument,
// designated initialisers) or a lambda that captures by value. g++ 12 gets
// the lifetime of such a temporary wrong when the statement also awaits: an
// aggregate made in place for the awaited call (the outbox entry of a store
// write, `ChangeRequest{...}`) or a lambda's copied captures lose one
// reference, so the strings they hold are freed while a copy still uses
// them (a double free at exit, at any optimisation; clang is right). A value
// made in a statement of its own, or returned by a function, is safe; a
// class with a constructor is too, but the rule is kept simple: name it
// first. Aggregates made with parentheses do not compile with clang 14, which
// builds the sanitized tree, so they need no finder.
QStringList temporariesInAwaitingStatements(const QString& name, const QString& text)
{
    QString code = codeOnly(text);
    // Preprocessor lines hold no statements.
    for (qsizetype at = 0; at < code.size();) {
        qsizetype end = code.indexOf(QLatin1Char('\n'), at);
        if (end < 0)
            end = code.size();
        const QString line = code.mid(at, end - at).trimmed();
        if (line.startsWith(QLatin1Char('#'))) {
            for (qsizetype k = at; k < end; ++k)
                code[k] = QLatin1Char(' ');
            while (end < code.size() && code.mid(at, end - at).trimmed().endsWith(QLatin1Char('\\'))) {
                at = end + 1;
                end = code.indexOf(QLatin1Char('\n'), at);
                if (end < 0)
                    end = code.size();
                for (qsizetype k = at; k < end; ++k)
                    code[k] = QLatin1Char(' ');
            }
        }
        at = end + 1;
    }
    const auto isWord = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    const auto before = [&](qsizetype i) {
        while (i > 0 && code[i - 1].isSpace())
            --i;
        return i - 1; // the last non-space before i, or -1
    };
    const auto wordEndingAt = [&](qsizetype last) {
        qsizetype first = last;
        while (first > 0 && (isWord(code[first - 1]) || code[first - 1] == QLatin1Char(':')))
            --first;
        return code.mid(first, last - first + 1);
    };
    enum class Kind { statements, parens, lambdaParams, lambdaBody, braces };
    struct Frame {
        Kind kind;
        qsizetype open;
        // For frames that hold statements: where the current one started,
        // whether it awaits and what it makes.
        qsizetype start = 0;
        bool awaits = false;
        QStringList makes;
    };
    QList<Frame> frames = {Frame{Kind::statements, -1}};
    QStringList found;
    const auto owner = [&]() -> Frame& {
        for (qsizetype k = frames.size() - 1; k >= 0; --k) {
            if (frames[k].kind == Kind::statements || frames[k].kind == Kind::lambdaBody)
                return frames[k];
        }
        return frames.first();
    };
    const auto endStatement = [&](Frame& f, qsizetype end) {
        if (f.awaits && !f.makes.isEmpty()) {
            qsizetype first = f.start;
            while (first < end && code[first].isSpace())
                ++first;
            const qsizetype line = code.left(first).count(QLatin1Char('\n')) + 1;
            found << QStringLiteral("%1:%2: %3: %4")
                         .arg(name)
                         .arg(line)
                         .arg(f.makes.join(QStringLiteral(", ")), code.mid(first, end - first).simplified().left(160));
        }
        f.start = end + 1;
        f.awaits = false;
        f.makes.clear();
    };
    // The closing `)` of a lambda's parameters, kept until its body opens.
    qsizetype lambdaParamsClosedAt = -2;
    qsizetype lambdaCaptureClosedAt = -2;
    static const QRegularExpression awaitWord(QStringLiteral(R"(\bco_await\b)"));
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == QLatin1Char('c') && (i == 0 || !isWord(code[i - 1])) && code.mid(i, 8) == QLatin1String("co_await")
            && (i + 8 >= code.size() || !isWord(code[i + 8]))) {
            owner().awaits = true;
            i += 7;
        } else if (c == QLatin1Char('[')) {
            const qsizetype p = before(i);
            static const QStringList introAfter = {QStringLiteral("return"), QStringLiteral("co_return"),
                                                   QStringLiteral("co_await"), QStringLiteral("co_yield"),
                                                   QStringLiteral("throw"), QStringLiteral("else"), QStringLiteral("do")};
            const bool intro = p < 0
                || !(isWord(code[p]) || code[p] == QLatin1Char(')') || code[p] == QLatin1Char(']')
                     || code[p] == QLatin1Char('['))
                || (isWord(code[p]) && introAfter.contains(wordEndingAt(p)));
            if (intro && i + 1 < code.size() && code[i + 1] == QLatin1Char('[')) {
                // An attribute.
                const qsizetype end = code.indexOf(QStringLiteral("]]"), i);
                i = end < 0 ? code.size() : end + 1;
                continue;
            }
            frames.append(Frame{intro ? Kind::lambdaParams : Kind::parens, i});
        } else if (c == QLatin1Char('(')) {
            const qsizetype p = before(i);
            frames.append(Frame{p >= 0 && p == lambdaCaptureClosedAt ? Kind::lambdaParams : Kind::parens, i});
        } else if (c == QLatin1Char(']') || c == QLatin1Char(')')) {
            if (frames.size() < 2)
                continue;
            const Frame f = frames.takeLast();
            if (c == QLatin1Char(']') && f.kind == Kind::lambdaParams) {
                // A lambda's captures: by value unless every one is by reference.
                const qsizetype after = [&] {
                    qsizetype k = i + 1;
                    while (k < code.size() && code[k].isSpace())
                        ++k;
                    return k;
                }();
                const bool isLambda = after < code.size()
                    && (code[after] == QLatin1Char('(') || code[after] == QLatin1Char('{')
                        || code.mid(after, 7) == QLatin1String("mutable"));
                if (isLambda) {
                    lambdaCaptureClosedAt = i;
                    const QString captures = code.mid(f.open + 1, i - f.open - 1).simplified();
                    bool byValue = false;
                    for (const QString& part : captures.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                        const QString one = part.trimmed();
                        if (!one.startsWith(QLatin1Char('&')) && one != QLatin1String("this"))
                            byValue = true;
                    }
                    if (byValue)
                        owner().makes << QStringLiteral("lambda [%1]").arg(captures);
                }
            } else if (c == QLatin1Char(')') && f.kind == Kind::lambdaParams) {
                lambdaParamsClosedAt = i;
            }
        } else if (c == QLatin1Char('{')) {
            const qsizetype p = before(i);
            const QChar pc = p >= 0 ? code[p] : QChar();
            const QString word = p >= 0 && isWord(pc) ? wordEndingAt(p) : QString();
            // The start of the lambda this `{` may open, past a trailing
            // return type and specifiers.
            qsizetype head = p;
            if (isWord(pc) || pc == QLatin1Char('>')) {
                const qsizetype arrow = code.lastIndexOf(QStringLiteral("->"), i);
                if (arrow > lambdaParamsClosedAt && lambdaParamsClosedAt >= 0
                    && code.mid(lambdaParamsClosedAt + 1, arrow - lambdaParamsClosedAt - 1).trimmed().isEmpty()
                    && !code.mid(arrow, i - arrow).contains(QRegularExpression(QStringLiteral("[;{}()]"))))
                    head = lambdaParamsClosedAt;
                else if (word == QLatin1String("mutable") || word == QLatin1String("noexcept"))
                    head = before(p - word.size() + 1);
            }
            const bool lambda = head >= 0 && (head == lambdaParamsClosedAt || head == lambdaCaptureClosedAt);
            const Kind enclosing = frames.last().kind;
            const bool atStatementLevel = enclosing == Kind::statements || enclosing == Kind::lambdaBody;
            // A namespace's, class's or enum's body holds declarations and
            // functions, as a block holds statements.
            static const QRegularExpression container(QStringLiteral(
                R"(^\s*(template\s*<[^;{}]*>\s*)?(namespace|struct|class|union|enum|extern)\b)"));
            const bool opensContainer = atStatementLevel
                && container.match(code.mid(frames.last().start, i - frames.last().start)).hasMatch();
            if (lambda) {
                frames.append(Frame{Kind::lambdaBody, i, i + 1});
            } else if (opensContainer) {
                endStatement(frames.last(), i);
                frames.append(Frame{Kind::statements, i, i + 1});
            } else if (atStatementLevel
                       && (pc == QLatin1Char(')') || pc == QLatin1Char(';') || pc == QLatin1Char('{')
                           || pc == QLatin1Char(':')
                           || pc == QLatin1Char('}') || p < 0
                           || QStringList{QStringLiteral("else"), QStringLiteral("try"), QStringLiteral("do"),
                                          QStringLiteral("const"), QStringLiteral("override"), QStringLiteral("final"),
                                          QStringLiteral("noexcept"), QStringLiteral("namespace")}
                                  .contains(word))) {
                // A block: what stands before it (an if's head) is a statement.
                endStatement(frames.last(), i);
                frames.append(Frame{Kind::statements, i, i + 1});
            } else {
                // Braces that make a value. `Type name{...}` names it; after a
                // word that ends a type in an expression, `(`, `,`, `=` or
                // return it is a temporary.
                bool temporary = true;
                if (!word.isEmpty()) {
                    const qsizetype q = before(p - word.size() + 1);
                    const QString previousWord = q >= 0 && isWord(code[q]) ? wordEndingAt(q) : QString();
                    const bool afterKeyword = QStringList{QStringLiteral("return"), QStringLiteral("co_return"),
                                                          QStringLiteral("co_await"), QStringLiteral("co_yield"),
                                                          QStringLiteral("throw"), QStringLiteral("new")}
                                                  .contains(previousWord);
                    if (q >= 0 && (isWord(code[q]) || code[q] == QLatin1Char('>') || code[q] == QLatin1Char('*')
                                   || code[q] == QLatin1Char('&'))
                        && !afterKeyword)
                        temporary = false; // a declaration: `Type name{`
                    if (QStringList{QStringLiteral("struct"), QStringLiteral("class"), QStringLiteral("enum"),
                                    QStringLiteral("union"), QStringLiteral("namespace")}
                            .contains(word))
                        temporary = false;
                } else if (pc == QLatin1Char('"')) {
                    temporary = false; // extern "C" {
                }
                if (temporary)
                    owner().makes << QStringLiteral("braces %1{").arg(word);
                frames.append(Frame{Kind::braces, i});
            }
        } else if (c == QLatin1Char('}')) {
            if (frames.size() < 2)
                continue;
            Frame f = frames.takeLast();
            if (f.kind == Kind::statements || f.kind == Kind::lambdaBody)
                endStatement(f, i);
            if (f.kind == Kind::statements)
                frames.last().start = i + 1;
        } else if (c == QLatin1Char(';')) {
            const Kind k = frames.last().kind;
            if (k == Kind::statements || k == Kind::lambdaBody)
                endStatement(frames.last(), i);
        }
    }
    return found;
}

// `finder` over every source of the program.
QStringList foundInProgram(QStringList (*finder)(const QString&, const QString&))
{
    const QDir root = QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../../.."));
    QStringList sources = {QStringLiteral("main.cpp")};
    QDirIterator files(root.filePath(QStringLiteral("src")), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
        QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        sources << root.relativeFilePath(files.next());
    EXPECT_GT(sources.size(), 100) << root.absolutePath().toStdString();
    QStringList found;
    for (const QString& file : sources) {
        QFile f(root.filePath(file));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << root.filePath(file).toStdString();
        found << finder(file, QString::fromUtf8(f.readAll()));
    }
    return found;
}

// `finder` over every test source: the test programs are built by the same
// compilers.
QStringList foundInTests(QStringList (*finder)(const QString&, const QString&))
{
    const QDir root = QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../../.."));
    QStringList found;
    QDirIterator files(root.filePath(QStringLiteral("tests")), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
        QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        found << finder(root.relativeFilePath(path), QString::fromUtf8(f.readAll()));
    }
    return found;
}

TEST(CoAwaitSources, NoCoAwaitInsideAConditionAnywhereInTheProgram)
{
    // The finder itself: each shape it must catch, and what it must let by.
    const QStringList caught = coAwaitsInConditions(QStringLiteral("t"),
        QStringLiteral("if (!co_await a()) x();\n"
                       "while (n > 0\n && co_await b()) {}\n"
                       "switch (co_await c()) {}\n"
                       "for (;;co_await d()) {}\n"
                       "if (a && (ok ? co_await e() : false)) {}\n"
                       "if (auto v = co_await f()) {}\n"));
    EXPECT_EQ(caught.size(), 6) << caught.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(caught.value(1).startsWith(QStringLiteral("t:2: "))) << caught.value(1).toStdString();
    EXPECT_EQ(coAwaitsInConditions(QStringLiteral("t"),
                  QStringLiteral("const bool ok = co_await a();\nif (ok) co_await b();\n"
                                 "for (const X& x : co_await list()) {}\n"
                                 "// if (co_await a())\n/* while (co_await b()) */\n"
                                 "log(\"if (co_await c())\"); q = \"http://x\"; if (y) {}\n"
                                 "if (at == 1'000 || v[at] != u'{' || v[at] != '\\'') {}\n")),
        QStringList());

    const QStringList found = foundInProgram(coAwaitsInConditions);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST(CoAwaitSources, NoConditionalExpressionInAStatementThatAwaits)
{
    const QStringList caught = conditionalsInAwaitingStatements(QStringLiteral("t"),
        QStringLiteral("std::optional<X> s = a ? co_await f() : std::nullopt;\n"
                       "co_await g(a ? QString(\"x\") : QString(),\n b);\n"
                       "const Y y = co_await ok() ? Y(1) : Y(2);\n"
                       "co_return a ? co_await h() : 0;\n"));
    EXPECT_EQ(caught.size(), 4) << caught.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(caught.value(1).startsWith(QStringLiteral("t:2: "))) << caught.value(1).toStdString();
    EXPECT_EQ(conditionalsInAwaitingStatements(QStringLiteral("t"),
                  QStringLiteral("const QString x = a ? b : c;\nco_await g(x);\n"
                                 "co_await run([&] { return a ? b : c; });\n"
                                 "co_await log(\"a ? b : c\", '?'); // a ? co_await b() : c\n"
                                 "if (ok) co_await b(); else x = a ? 1 : 2;\n")),
        QStringList());

    const QStringList found = foundInProgram(conditionalsInAwaitingStatements);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST(CoAwaitSources, NoEndlessLoopAwaitsInTheCloseOfATerminal)
{
    const QStringList caught = awaitsInEndlessLoops(QStringLiteral("t"),
        QStringLiteral("for (;;) {\n  try { co_await a(id); } catch (...) {}\n}\n"
                       "while (true) { x(); if (y) { co_await b(); } }\n"));
    EXPECT_EQ(caught.size(), 2) << caught.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(caught.value(1).startsWith(QStringLiteral("t:4: "))) << caught.value(1).toStdString();
    EXPECT_EQ(awaitsInEndlessLoops(QStringLiteral("t"),
                  QStringLiteral("co_await a();\nfor (;;) { x(); }\nwhile (true) { if (y) break; }\n"
                                 "// for (;;) { co_await a(); }\nfor (;;) { log(\"co_await\"); }\n")),
        QStringList());

    // The loops of this shape left elsewhere in the program are listed here
    // until they are written out; none may be added, and the terminal's
    // close sends never loop.
    const QStringList known = {QStringLiteral("src/core/network/one_shot_http.cpp"),
                               QStringLiteral("src/providers/provider.h"),
                               QStringLiteral("src/server/order_routes.cpp"),
                               QStringLiteral("src/ui/services/save_file_dialog.cpp")};
    QStringList found = foundInProgram(awaitsInEndlessLoops);
    found.removeIf([&](const QString& f) { return known.contains(f.section(QLatin1Char(':'), 0, 0)); });
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST(CoAwaitSources, NoCoReturnMovesFromAValueThatOutlivesTheCoroutine)
{
    const QStringList caught = coReturnsOfLastingLvalues(QStringLiteral("t"),
        QStringLiteral("co_return running->built;\n"
                       "co_return *refusal;\n"
                       "co_return kept[name];\n"
                       "co_return _cached;\n"
                       "co_return this->value;\n"
                       "co_return box -> days . list;\n"));
    EXPECT_EQ(caught.size(), 6) << caught.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(caught.value(1).startsWith(QStringLiteral("t:2: "))) << caught.value(1).toStdString();
    EXPECT_EQ(coReturnsOfLastingLvalues(QStringLiteral("t"),
                  QStringLiteral("co_return built;\nco_return std::move(*refusal);\nco_return answer.data;\n"
                                 "co_return f(x->y);\nco_return a->b == 1;\nco_return co_await g(p->q);\n"
                                 "co_return;\nco_return QString(x->y);\nco_return qint64(days->readable);\n"
                                 "// co_return a->b;\nlog(\"co_return *x;\");\n")),
        QStringList());

    const QStringList found = foundInProgram(coReturnsOfLastingLvalues);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST(CoAwaitSources, NoBracedTemporaryOrCopyingLambdaInAStatementThatAwaits)
{
    const QStringList caught = temporariesInAwaitingStatements(QStringLiteral("t"),
        QStringLiteral("void f() {\n"
                       "    co_await put(b, id, ChangeRequest{Entity::PLACE, PlaceEvent::PLACE_CREATED, id});\n"
                       "    co_await s.print(q, pdf, {.limit = 5});\n"
                       "    const int n = co_await run(worker, {});\n"
                       "    co_await modify(p, id, [amount](Product& x) { x.amount = amount; });\n"
                       "    if (ok) co_await later([=]() -> QCoro::Task<> { co_await a(); }, Req{id});\n"
                       "    auto g = [id]() -> QCoro::Task<> { co_await put(Req{id}); };\n"
                       "    co_return co_await f(std::pair{a, b});\n"
                       "}\n"));
    EXPECT_EQ(caught.size(), 7) << caught.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(caught.value(1).startsWith(QStringLiteral("t:3: "))) << caught.value(1).toStdString();
    const QStringList letBy = temporariesInAwaitingStatements(QStringLiteral("t"),
        QStringLiteral("namespace a {\nstruct S { int x{0}; };\n"
                       "QCoro::Task<> f(QString id) const {\n"
                       "    ChangeRequest change{Entity::PLACE, PlaceEvent::PLACE_CREATED, id};\n"
                       "    co_await put(b, id, std::move(change));\n"
                       "    co_await modify(p, id, [&](Product& x) { x.amount = amount; });\n"
                       "    co_await run([this] { return Req{id}; });\n"
                       "    r.add(\"GET\", [this](RequestPtr q) -> QCoro::Task<HttpAnswer> { co_return co_await get(q); });\n"
                       "    if (co_await ok()) {\n        x = Req{id};\n    } else {\n        co_await b();\n    }\n"
                       "    for (const X& x : co_await list()) { y = Y{x}; }\n"
                       "    const QList<int> v = {1, 2}; co_await use(v);\n"
                       "    try { co_await a(); } catch (...) { }\n"
                       "    [[maybe_unused]] const int n = co_await c(v[0]);\n"
                       "    // co_await put(Req{id});\n    log(\"co_await put(Req{id})\");\n"
                       "}\n}\n"));
    EXPECT_TRUE(letBy.isEmpty()) << letBy.join(QLatin1Char('\n')).toStdString();

    QStringList found = foundInProgram(temporariesInAwaitingStatements);
    found << foundInTests(temporariesInAwaitingStatements);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

} // namespace

