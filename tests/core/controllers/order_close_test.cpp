// Closing a place's order: the total (one function for every screen and the
// close), the default cash line, the fiscal checks and registration through
// a fake fiscal module that can succeed, refuse, fail and hang, the stored
// result, the audit entry and the bot notice. The flows are compared as the
// recorded screen events, including a screen closed while the close awaits
// the fiscal module.

#include "order_state_fixture.h"

#include "controllers/order_controller.h"
#include "controllers/payment_controller.h"
#include "core/config/app_text.h"
#include "core/database/order_percent_database.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <sqlite3.h>

using test::awaitTask;

namespace {

class FakeFiscal : public FiscalOperations {
public:
    // `blank`: a success that carries no receipt data.
    enum class Mode { succeed, refuse, fail, hang, blank };

    // The text is logged before `answer()` runs. A waiting test can therefore take `calls.size()
    // == 1` as the sign that the close has reached the module.
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeOrder(Order order) override
    {
        calls << QStringLiteral("sale %1").arg(order.price);
        co_return co_await answer();
    }
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeAdvancePayment(Order, qint64 amount) override
    {
        calls << QStringLiteral("advance %1").arg(amount);
        co_return co_await answer();
    }
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeCreditPayment(Order, qint64 amount) override
    {
        calls << QStringLiteral("credit %1").arg(amount);
        co_return co_await answer();
    }
    // Empty unless a test fills `status`. An empty status does not stop a close: the plain sales
    // in these tests go through without one.
    QCoro::Task<std::optional<QposFiscalInfo>> checkFiscalStatus() override { co_return status; }
    bool isOfflineTooLong() const override { return offline; }

    // Read when an answer is worked out, not when the test builds the controller, so a test may
    // change it between two closes or while a close is waiting.
    Mode mode = Mode::succeed;
    bool offline = false;
    std::optional<QposFiscalInfo> status;
    QStringList calls;
    // A hanging answer waits for this timer to fire.
    QTimer* gate = nullptr;
    // Grows only on a full success; a refused, failed or blank answer leaves it alone. SIGN-1
    // therefore names the first receipt really issued, whatever was asked before it.
    int issued = 0;

private:
    // The one place where the outcome is decided. The hang comes first and the other modes are
    // tested after it, so the mode is looked at again once the gate has fired. A mode that is
    // still `hang` at that point matches none of the later tests and ends as a success.
    QCoro::Task<std::optional<QposReceiptInfo>> answer()
    {
        // `gate` has to point to a live timer before `hang` is set, and the timer must fire after
        // this wait has begun, since an earlier timeout is not remembered.
        if (mode == Mode::hang)
            co_await qCoro(gate, &QTimer::timeout);
        // The exception travels through the `co_await` of the request to the close, which shows
        // its text: "module down" ends up in "Fiskal chek xatosi: module down".
        if (mode == Mode::fail)
            throw std::runtime_error("module down");
        // An empty optional and an empty receipt are different answers. After the first the close
        // shows no message of its own, after the second it reports that the module returned no
        // receipt data; both leave the order open.
        if (mode == Mode::refuse)
            co_return std::nullopt;
        if (mode == Mode::blank)
            co_return QposReceiptInfo{};
        // The number feeds the sign, the link and the sequence together: the first receipt gets
        // SIGN-1, a link ending in /1 and the sequence "101". The offset of 100 keeps a sequence
        // from being mistaken for the counter itself.
        ++issued;
        QposReceiptInfo r;
        r.fiscalSign = QStringLiteral("SIGN-%1").arg(issued);
        r.qrCodeUrl = QStringLiteral("https://ofd/check/%1").arg(issued);
        r.receiptSeq = QString::number(100 + issued);
        r.terminalId = QStringLiteral("TERM-1");
        r.dateTime = QStringLiteral("20240501100000");
        r.appletVersion = QStringLiteral("3.1");
        co_return r;
    }
};

// Runs real closes against the store with the fiscal module replaced by one shared `FakeFiscal`. A
// test prepares an order or a draft, sets how the fake answers, closes through `controller()`, and
// then compares the recorded screen events, the fake's calls and the stored order.
class OrderCloseTest : public OrderStateTest {
protected:
    // The base set-up goes first, because the settings and the login below work on what it
    // prepares.
    void SetUp() override
    {
        OrderStateTest::SetUp();
        // The factory ignores the context and settings it is given and hands out the same object
        // each time, so a test sees the requests of every controller it builds in one `calls`
        // list.
        OrderController::setFiscalFactory([this](ControllerContextPtr, AppModel) { return fiscal; });
        setSettings([](AppModel& m) { m.telegramNotifyOrderClose = true; });
        login(admin());
    }
    // Both hooks are static and hold lambdas that capture `this`. Left in place, they would point
    // into a destroyed fixture when the next test closes an order. The invoice hook is cleared
    // here too, although a single test sets it.
    void TearDown() override
    {
        OrderController::setFiscalFactory({});
        OrderController::setInvoiceStarter({});
        OrderStateTest::TearDown();
    }

    // Fiscalisation is off unless asked for. The settings given to the controller are built here
    // from defaults, apart from that one switch.
    OrderController controller(const Place& place = table(), bool useFiscal = false)
    {
        AppModel settings;
        settings.useFiscal = useFiscal;
        return OrderController(ctx, admin(), place, settings);
    }

    // Stores each value as a record of its own under the same name, so equal values stay separate
    // and add up: {5, 5} makes a service charge of 10%.
    void addServicePercents(const QList<double>& values)
    {
        for (double v : values) {
            Percent p;
            p.name = QStringLiteral("service");
            p.percent = v;
            awaitTask(OrderPercentDatabase().set(p));
        }
    }

    // Gives the first closed order it meets, or nothing. It identifies a sale only while the test
    // has closed a single order; tests that close several read the order by its id instead.
    std::optional<OrderIsar> closedOrder()
    {
        for (const OrderIsar& o : allOrders()) {
            if (o.closed)
                return o;
        }
        return std::nullopt;
    }

    // Shared with the controllers through the factory. Resetting it by assigning to `*fiscal`
    // changes the object in place, so the factory keeps handing out the one the test looks at.
    std::shared_ptr<FakeFiscal> fiscal = std::make_shared<FakeFiscal>();
};

// The id is fixed to "t1", which is also the key the tests use to read the open order and the
// draft back. With `percentNull` set, the place's percent and the service percents are left out of
// the total, while the place's price still counts.
Place placeWith(std::optional<double> percent, std::optional<double> price, bool percentNull = false)
{
    Place p;
    p.id = "t1";
    p.name = "Table 1";
    p.percent = percent;
    p.price = price;
    p.percentNull = percentNull;
    return p;
}

} // namespace

// Closes the same two lines under different charges and discounts. The lines come to 2 x 10000 +
// 5000 = 25000, the figure from which the expected totals below start.
TEST_F(OrderCloseTest, TotalsDiscountsAndTheCashLine)
{
    addServicePercents({5, 5});
    const Product big = product("a", "Plov", 10000, 100);
    const Product small = product("b", "Salad", 5000, 100);

    struct Case {
        const char* what;
        Place place;
        std::optional<double> fee;
        std::optional<double> discountValue;
        std::optional<QString> discountType;
        double total;
        std::optional<double> discountAmount;
    };
    // First case: 25000 + 10% of it (2500) + the place price 3000 + 10% service on 28000 (2800) =
    // 33300. With `percentNull` both percents go and 28000 is left; a fee of 10% on that gives
    // 30800. The discount of 80% is held to 50%, so 12500, and the fixed 30000 is held to the
    // total of 25000, which leaves 0 and not a negative price.
    const QList<Case> cases = {
        {"place percent, price and service percents", placeWith(10, 3000), {}, {}, {}, 33300, {}},
        {"percentNull keeps only the place price", placeWith(10, 3000, true), {}, {}, {}, 28000, {}},
        {"fee on top", placeWith(10, 3000, true), 10, {}, {}, 30800, {}},
        {"a fee of 0 changes nothing", placeWith(10, 3000, true), 0, {}, {}, 28000, {}},
        {"percent discount limited to half", placeWith({}, {}, true), {}, 80, "percent", 12500, 12500},
        {"fixed discount above the total", placeWith({}, {}, true), {}, 30000, "fixed", 0, 25000},
        {"unknown discount type takes nothing", placeWith({}, {}, true), {}, 10, "coupon", 25000, 0},
        {"a discount of 0 is cleared", placeWith({}, {}, true), {}, 0, "fixed", 25000, {}},
    };
    for (const Case& c : cases) {
        Order open = newOrder(c.place, {line(big, 2), line(small, 1)});
        open.feePercent = c.fee;
        open.discountValue = c.discountValue;
        open.discountType = c.discountType;
        // The place is free again at this point, since the close of the previous case took its
        // order off; each case therefore starts with a fresh order on "t1".
        awaitTask(store.setPlaceOrder(open, std::nullopt, "t1"));
        settle();
        ctx->events.clear();
        awaitTask(controller(c.place).closeOrder(std::nullopt, false));
        settle();
        EXPECT_EQ(ctx->events, (QStringList{"loading", "success:orderClosedSuccessfully", "close"})) << c.what;
        const std::optional<Order> closed = store.getOrderById(open.id);
        ASSERT_TRUE(closed) << c.what;
        EXPECT_DOUBLE_EQ(closed->price, c.total) << c.what;
        EXPECT_EQ(closed->discountAmount, c.discountAmount) << c.what;
        // An absent amount is not the same as 0. A discount of 0 is wiped with its value and type,
        // while the unknown type "coupon" ends with an amount of 0.
        if (!c.discountAmount) {
            EXPECT_FALSE(closed->discountValue) << c.what;
            EXPECT_FALSE(closed->discountType) << c.what;
        }
        EXPECT_EQ(closed->status, "completed") << c.what;
        // No payment lines: one cash line of the total.
        ASSERT_EQ(closed->paymentTypes.size(), 1) << c.what;
        EXPECT_EQ(closed->paymentTypes[0].name, "cash") << c.what;
        // In a payment line `percent` holds the sum of money paid, not a percentage.
        EXPECT_DOUBLE_EQ(closed->paymentTypes[0].percent, c.total) << c.what;
        EXPECT_TRUE(fiscal->calls.isEmpty()) << c.what; // fiscalisation is off
    }
}

// Each case stops the close at a different point. The first three are refused before any request,
// so `calls` stays empty; the last two reach the module and log "sale 1000". In none of them may
// the order be closed or lost.
TEST_F(OrderCloseTest, FiscalRefusalsLeaveTheOrderOpen)
{
    Product water = product("m", "Water", 4000, 100);
    water.requiresMarking = true;
    Product tap = product("d", "Tap water", 1000, 100);
    // The tap water needs marking too, but it is sold by dispensing, so it passes without a code.
    // That is why the message in the case with both lines names Water alone, and why the other
    // cases can use this product to get past the marking check.
    tap.requiresMarking = true;
    tap.isDispenseSale = true;
    const QString markingText = "'Water' uchun markirovka kodi kiritilishi shart.";

    struct Case {
        const char* what;
        std::function<void(FakeFiscal&)> setUp;
        QList<OrderItem> lines;
        QStringList events;
        QStringList calls;
    };
    QposFiscalInfo full;
    // The memory counts as full as soon as the count reaches the maximum: 500 of 500 already
    // refuses.
    full.receiptCount = 500;
    full.receiptMaxCount = 500;
    const QList<Case> cases = {
        {"offline too long", [](FakeFiscal& f) { f.offline = true; }, {line(tap, 1)},
         {"loading", "close", "error:48 soatdan ortiq OFD bilan aloqa yo'q. Sinxronlashni amalga oshiring."}, {}},
        {"a marked product without its code", [](FakeFiscal&) {}, {line(tap, 1), line(water, 1)},
         {"loading", "close", "error:" + markingText}, {}},
        {"fiscal memory full", [full](FakeFiscal& f) { f.status = full; }, {line(tap, 1)},
         {"loading", "close", "error:Fiskal modul xotirasi to'lgan. Yangi chek yozib bo'lmaydi."}, {}},
        {"the module refuses (it showed its own toast)", [](FakeFiscal& f) { f.mode = FakeFiscal::Mode::refuse; },
         {line(tap, 1)}, {"loading", "close"}, {"sale 1000"}},
        {"the module fails", [](FakeFiscal& f) { f.mode = FakeFiscal::Mode::fail; }, {line(tap, 1)},
         {"loading", "close", "error:Fiskal chek xatosi: module down"}, {"sale 1000"}},
    };
    // One order without lines is stored once and then given new lines for each case. This works
    // because a refused close leaves it open.
    storeOpen(placeWith({}, {}, true), {});
    for (const Case& c : cases) {
        *fiscal = {};
        // Runs after the fake was reset, so an offline flag, a status or a mode from the case
        // before cannot cause this case's refusal.
        c.setUp(*fiscal);
        Order open = *awaitTask(store.getPlaceOrder("t1"));
        open.products = c.lines;
        // Names the version this change was based on. The store compares it with the stored date
        // and throws `OrderVersionConflict` when they differ.
        open.expectedUpdatedDate = open.updatedDate;
        awaitTask(store.updatePlaceOrder(open, std::nullopt, "t1"));
        settle();
        ctx->events.clear();
        awaitTask(controller(placeWith({}, {}, true), true).closeOrder(std::nullopt, true));
        EXPECT_EQ(ctx->events, c.events) << c.what;
        EXPECT_EQ(fiscal->calls, c.calls) << c.what;
        EXPECT_FALSE(closedOrder()) << c.what;
        EXPECT_TRUE(awaitTask(store.getPlaceOrder("t1"))) << c.what;
    }
    // A limit of 0 never refuses.
    *fiscal = {};
    QposFiscalInfo noLimit;
    // 900 receipts would be over any limit of 500, but `receiptMaxCount` is left at its default,
    // so the close goes through. It sells the single tap water line that the last case stored.
    noLimit.receiptCount = 900;
    fiscal->status = noLimit;
    awaitTask(controller(placeWith({}, {}, true), true).closeOrder(std::nullopt, true));
    EXPECT_EQ(fiscal->calls, QStringList{"sale 1000"});
    EXPECT_TRUE(closedOrder());
}

TEST_F(OrderCloseTest, RegisteredSaleIsStoredAuditedAndAnnounced)
{
    // The angle brackets are there to show that the notice escapes names, and the PIN below to
    // show that it does not get into the audit entry.
    Employee cook = person("e1", "Ali <Cook>");
    cook.pincode = "9876";
    Product plov = product("a", "Plov", 10000, 100);
    // The blanks around the measure must be trimmed: the notice reads "2 porsiya - Plov" with
    // single spaces.
    plov.measure = " porsiya ";
    Order open = newOrder(placeWith({}, {}, true), {line(plov, 2), line(product("b", "Tea", 2500, 100), 0.5)});
    open.employee = cook;
    awaitTask(store.setPlaceOrder(open, std::nullopt, "t1"));
    settle();

    awaitTask(controller(placeWith({}, {}, true), true).closeOrder(std::nullopt, true));
    settle();
    EXPECT_EQ(ctx->events, (QStringList{"loading", "success:orderClosedSuccessfully", "close"}));
    EXPECT_EQ(fiscal->calls, QStringList{"sale 21250"});
    const std::optional<Order> closed = store.getOrderById(open.id);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->fiscalSign, "SIGN-1");
    EXPECT_EQ(closed->fiscalQrUrl, "https://ofd/check/1");
    // The module gives the sequence as the text "101"; the order stores it as a number.
    EXPECT_EQ(closed->fiscalReceiptSeq, 101);
    EXPECT_EQ(closed->fiscalTerminalId, "TERM-1");
    EXPECT_FALSE(awaitTask(store.getPlaceOrder("t1")));
    EXPECT_TRUE(draft()->getItemsByPlace("t1").isEmpty());
    // The receipt of the store (print on), at the closing printer.
    EXPECT_TRUE(printing.jobs.contains("receipt " + open.id + " price=21250 close=1 type=0"));

    // The audit entry: the order as closed, the order as read before, no PIN.
    const QList<AuditLogIsar> logs = awaitTask(LoggerService::getLogs(0, {.logType = "order", .actionType = "close"}));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].itemId, open.id);
    const QString newValue = logs[0].newValue.value_or("");
    const QString oldValue = logs[0].oldValue.value_or("");
    // The two sides of the entry are written differently. The new value is JSON with quoted keys,
    // the old one is the plain text made by `plainText`, with neither keys nor texts quoted. A
    // search that fits one will not fit the other.
    EXPECT_TRUE(newValue.contains("\"status\":\"completed\""));
    EXPECT_TRUE(oldValue.startsWith("{isarId: " + QString::number(*open.isarId) + ", feePercent: null, place: {"));
    EXPECT_TRUE(oldValue.contains(", id: " + open.id + ", "));
    EXPECT_FALSE(newValue.contains("9876"));
    EXPECT_FALSE(oldValue.contains("9876"));

    // The bot notice, escaped.
    ASSERT_EQ(notices.size(), 1);
    // The number after # is the record's `isarId`, not the order's id. A whole amount is written
    // without decimals (2) and a fractional one with two (0.50).
    EXPECT_EQ(notices[0], "✅ <b>Buyurtma yopildi</b>\n\n#" + QString::number(*closed->isarId)
                              + " | Table 1\n👤 Ali &lt;Cook&gt;\n💰 21250 UZS\n\n<b>Mahsulotlar:</b>\n"
                                "  • 2 porsiya - Plov\n  • 0.50 - Tea");
}

// Once the module has registered a sale, it has to be stored even if the screen that started the
// close is gone. The test holds the close at the module's answer, unmounts the screen, and then
// lets the answer through.
TEST_F(OrderCloseTest, ScreenClosedWhileTheModuleAnswersStillStoresTheSale)
{
    storeOpen(placeWith({}, {}, true), {line(product("a", "Plov", 10000, 100), 1)});
    QTimer gate;
    gate.setSingleShot(true);
    fiscal->gate = &gate;
    fiscal->mode = FakeFiscal::Mode::hang;
    // Kept in a local variable because the close is still running inside this controller while the
    // test goes on; a temporary would be destroyed under it.
    OrderController c = controller(placeWith({}, {}, true), true);
    auto closing = c.closeOrder(std::nullopt, false);
    // Turns the event loop until the request is logged. By then the close is suspended on the
    // gate, so what follows truly happens while the answer is pending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fiscal->calls.size() == 1; }, 30000));
    EXPECT_EQ(ctx->events, QStringList{"loading"});

    ctx->isMounted = false; // the cashier left the screen
    // Set before the gate opens, so that a later request would be answered at once instead of
    // waiting for a single-shot timer that has already fired.
    fiscal->mode = FakeFiscal::Mode::succeed;
    // With an interval of 0 the timer fires on a later turn of the event loop, which `awaitTask`
    // below provides; it does not fire inside this call.
    gate.start(0);
    awaitTask(std::move(closing));
    settle();
    // Nothing more is shown, but the registered sale is stored.
    EXPECT_EQ(ctx->events, QStringList{"loading"});
    ASSERT_TRUE(closedOrder());
    EXPECT_EQ(closedOrder()->fiscalSign, "SIGN-1");
    EXPECT_TRUE(draft()->getItemsByPlace("t1").isEmpty());
}

// The receipt is issued before the closed order is saved, so a failed save must not lose it. The
// order stays open with the sign on it, and the retry closes with that sign instead of asking the
// module again.
TEST_F(OrderCloseTest, ASaveThatFailsAfterTheReceiptKeepsItForTheRetry)
{
    const Order open = storeOpen(placeWith({}, {}, true), {line(product("a", "Plov", 10000, 100), 1)});

    // The disk refuses to store a closed order (the open one may change).
    sqlite3* raw = nullptr;
    // A second connection to the same database file, used to add and drop the trigger from outside
    // the store.
    ASSERT_EQ(sqlite3_open(dir.filePath("default.sqlite").toUtf8().constData(), &raw), SQLITE_OK);
    // The trigger aborts only updates that set `x_closed` to 1. An update that leaves the order
    // open still passes, and that is how the receipt can be written onto it after the close was
    // refused.
    const char* refuse =
        "CREATE TRIGGER refuse_close BEFORE UPDATE ON c_OrderIsar WHEN NEW.x_closed = 1 "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END;";
    ASSERT_EQ(sqlite3_exec(raw, refuse, nullptr, nullptr, nullptr), SQLITE_OK);

    awaitTask(controller(placeWith({}, {}, true), true).closeOrder(std::nullopt, true));
    EXPECT_EQ(ctx->events, (QStringList{"loading", "close", "error:Buyurtmani saqlashda xatolik yuz berdi"}));
    // Exactly one request so far. The same single entry is expected again after the retry, as
    // `calls` is not cleared in between.
    EXPECT_EQ(fiscal->calls, QStringList{"sale 10000"});
    // The open order carries the issued receipt.
    std::optional<Order> kept = awaitTask(store.getPlaceOrder("t1"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->fiscalSign, "SIGN-1");

    // The retry, once the disk takes it again, reuses that receipt.
    ASSERT_EQ(sqlite3_exec(raw, "DROP TRIGGER refuse_close;", nullptr, nullptr, nullptr), SQLITE_OK);
    // The trigger is dropped first, since it is part of the database and would outlive this
    // connection.
    sqlite3_close(raw);
    ctx->events.clear();
    awaitTask(controller(placeWith({}, {}, true), true).closeOrder(std::nullopt, true));
    EXPECT_EQ(ctx->events, (QStringList{"loading", "success:orderClosedSuccessfully", "close"}));
    EXPECT_EQ(fiscal->calls, QStringList{"sale 10000"}); // no second receipt
    const std::optional<Order> closed = store.getOrderById(open.id);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, "completed");
    EXPECT_EQ(closed->fiscalSign, "SIGN-1");
}

TEST_F(OrderCloseTest, DraftCloseSkipFiscalAndPartialReceipts)
{
    // Nothing stored: the draft's lines are closed; no old value.
    const Product plov = product("a", "Plov", 10000, 100);
    // Puts the line in the draft alone. With no order stored for the place, the close has to take
    // its lines from there.
    draft()->addItem(line(plov, 1), ctx);
    fiscal->status = std::nullopt;
    OrderController::CloseOptions skip;
    // Wins over the controller's `useFiscal`, which is on here: the sale is stored, nothing is
    // asked of the module and the order has no sign.
    skip.skipFiscal = true;
    ctx->events.clear();
    awaitTask(controller(placeWith({}, {}, true), true).closeOrder(std::nullopt, false, skip));
    settle();
    EXPECT_TRUE(fiscal->calls.isEmpty());
    ASSERT_TRUE(closedOrder());
    EXPECT_FALSE(closedOrder()->fiscalSign);
    const QList<AuditLogIsar> logs = awaitTask(LoggerService::getLogs(0, {.logType = "order", .actionType = "close"}));
    ASSERT_EQ(logs.size(), 1);
    // The old value is the order as it was stored before the close, and for a sale from the draft
    // there was none.
    EXPECT_FALSE(logs[0].oldValue);

    // Advance with an amount; credit without one is a sale receipt.
    struct Case {
        int receiptType;
        std::optional<qint64> partial;
        QString call;
    };
    // An amount makes type 1 an advance and type 2 a credit receipt, registered for that amount
    // and not for the order's 10000. The last case has type 1 without an amount and is registered
    // as a sale of the full price.
    const QList<Case> cases = {{1, 5000, "advance 5000"}, {2, 3000, "credit 3000"}, {1, std::nullopt, "sale 10000"}};
    for (const Case& c : cases) {
        fiscal->calls.clear();
        // Stored anew for each case, because the close before it took the order off the place.
        storeOpen(placeWith({}, {}, true), {line(plov, 1)});
        OrderController::CloseOptions o;
        o.receiptType = c.receiptType;
        o.partialAmount = c.partial;
        awaitTask(controller(placeWith({}, {}, true), true).closeOrder(std::nullopt, false, o));
        EXPECT_EQ(fiscal->calls, QStringList{c.call});
        settle();
    }
}

TEST_F(OrderCloseTest, AnOrderPaidOnlineStartsItsInvoiceAfterTheLoadingDialogClosed)
{
    // Writes into the same list as the screen events, so the comparison below also proves that the
    // invoice comes after "close". The arguments are checked as the starter receives them: the
    // order is already completed and carries its price.
    OrderController::setInvoiceStarter([this](ControllerContextPtr context, AppModel settings, Order order) -> QCoro::Task<> {
        EXPECT_EQ(context, ctx);
        ctx->events << QStringLiteral("invoice %1 %2 useTax=%3").arg(order.status.value_or(QString())).arg(order.price).arg(settings.useTax);
        co_return;
    });
    const Product plov = product("a", "Plov", 10000, 100);
    // Online and the tax setting: the invoice, and no fiscal receipt even
    // with fiscalisation on. Skipping fiscalisation, no tax setting or no
    // online line: no invoice.
    struct Case {
        QString payment;
        bool useTax;
        bool skipFiscal;
        bool invoice;
    };
    // An invoice needs the online payment, the tax setting and fiscalisation not skipped, all at
    // once. The third case shows that without the tax setting an online payment gets neither an
    // invoice nor a fiscal receipt; cash is registered as usual.
    const QList<Case> cases = {{"online", true, false, true},
                               {"online", true, true, false},
                               {"online", false, false, false},
                               {"cash", true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payment.toStdString() + " tax=" + std::to_string(c.useTax) + " skip=" + std::to_string(c.skipFiscal));
        Order open = storeOpen(placeWith({}, {}, true), {line(plov, 1)});
        // Set on the copy after it was stored. The close learns of these payments only because the
        // copy is passed as `existingOrder`.
        open.paymentTypes = {Percent(c.payment, 10000)};
        AppModel settings;
        settings.useFiscal = true;
        settings.useTax = c.useTax;
        OrderController::CloseOptions options;
        options.existingOrder = open;
        options.skipFiscal = c.skipFiscal;
        ctx->events.clear();
        fiscal->calls.clear();
        awaitTask(OrderController(ctx, admin(), placeWith({}, {}, true), settings).closeOrder(std::nullopt, false, options));
        settle();
        QStringList expected = {"loading", "success:orderClosedSuccessfully", "close"};
        if (c.invoice)
            expected << "invoice completed 10000 useTax=1";
        EXPECT_EQ(ctx->events, expected);
        EXPECT_EQ(fiscal->calls, c.payment == "cash" ? QStringList{"sale 10000"} : QStringList());
    }
}

// The receipt is for the lines that were read when the close began. If a line could be added while
// the module answers, the stored order and its receipt would differ, so both ways of writing to
// the place must be refused until the close is over.
TEST_F(OrderCloseTest, ALineAddedWhileTheModuleAnswersIsRefusedAndTheCloseSellsWhatWasRead)
{
    const Product plov = product("a", "Plov", 10000, 100);
    const Product cake = product("c", "Cake", 3000, 100);
    const Order read = storeOpen(placeWith({}, {}, true), {line(plov, 1)});
    QTimer gate;
    gate.setSingleShot(true);
    fiscal->gate = &gate;
    fiscal->mode = FakeFiscal::Mode::hang;
    OrderController c = controller(placeWith({}, {}, true), true);
    auto closing = c.closeOrder(std::nullopt, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fiscal->calls.size() == 1; }, 30000));

    // A waiter adds Cake x2 to the copy he holds: refused while the close
    // runs, so he re-reads; nothing is booked for it.
    Order added = read;
    added.products.append(line(cake, 2));
    added.expectedUpdatedDate = read.updatedDate;
    added.updatedDate = DateTime::now().toIso8601();
    EXPECT_THROW(awaitTask(store.updatePlaceOrder(added, std::nullopt, "t1")), OrderVersionConflict);
    // The second way in: setting a new order on the place instead of updating the old one. It must
    // not replace an order whose receipt is being registered.
    Order opened = newOrder(placeWith({}, {}, true), {line(cake, 2)});
    opened.expectedUpdatedDate = read.updatedDate;
    EXPECT_THROW(awaitTask(store.setPlaceOrder(opened, std::nullopt, "t1")), OrderVersionConflict);

    fiscal->mode = FakeFiscal::Mode::succeed;
    gate.start(0);
    awaitTask(std::move(closing));
    settle();
    EXPECT_EQ(ctx->events, (QStringList{"loading", "success:orderClosedSuccessfully", "close"}));
    const std::optional<Order> closed = store.getOrderById(read.id);
    ASSERT_TRUE(closed);
    // Still the one Plov that was read; the two refused writes left nothing behind, and the price
    // matches the "sale 10000" sent to the module.
    EXPECT_EQ(closed->products.size(), 1);
    EXPECT_EQ(closed->price, 10000);
    EXPECT_EQ(fiscal->calls, QStringList{"sale 10000"});
    // The place is free again for the next order.
    Order next = newOrder(placeWith({}, {}, true), {line(cake, 2)});
    // The same kind of write that threw during the close is accepted now, so the refusal ends with
    // the close.
    awaitTask(store.setPlaceOrder(next, std::nullopt, "t1"));
    EXPECT_TRUE(awaitTask(store.getPlaceOrder("t1")));
}

// A cashier whose screen is out of date must not sell a bill that another device has changed. The
// close is refused before the module is asked, as a receipt could not be taken back by refusing
// later, and the current order is brought to the screen.
TEST_F(OrderCloseTest, ACloseOfAStaleCopyIsRefusedBeforeAnyReceiptAndShowsTheNewOrder)
{
    const Product plov = product("a", "Plov", 10000, 100);
    const Product cake = product("c", "Cake", 3000, 100);
    const Order seen = storeOpen(placeWith({}, {}, true), {line(plov, 1)});
    // Another device adds Cake x2 after the cashier's screen read the order.
    Order added = seen;
    added.products.append(line(cake, 2));
    added.expectedUpdatedDate = seen.updatedDate;
    // A fixed date that differs from the one in `seen`. That difference is what makes the
    // cashier's copy stale.
    added.updatedDate = QStringLiteral("2030-01-01T10:00:00.000");
    awaitTask(store.updatePlaceOrder(added, std::nullopt, "t1"));
    settle();

    OrderController::CloseOptions options;
    // Makes the close work from the old copy. Without it the close reads the stored order, as the
    // second close below does, and there is nothing stale to refuse.
    options.existingOrder = seen;
    ctx->events.clear();
    awaitTask(controller(placeWith({}, {}, true), true).closeOrder(std::nullopt, false, options));
    settle();
    EXPECT_TRUE(fiscal->calls.isEmpty());
    ASSERT_EQ(ctx->events.size(), 3);
    EXPECT_TRUE(ctx->events[2].startsWith("error:Boshqa qurilma")) << ctx->events[2].toStdString();
    EXPECT_FALSE(closedOrder());
    const std::optional<Order> open = awaitTask(store.getPlaceOrder("t1"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->products.size(), 2);
    // The screen shows the order as it is now.
    EXPECT_TRUE(QTest::qWaitFor([&] { return draftLines().size() == 2; }, 30000)) << draftLines().join(", ").toStdString();

    // Closing what is there now sells both lines.
    awaitTask(controller(placeWith({}, {}, true), true).closeOrder(std::nullopt, false));
    settle();
    ASSERT_TRUE(closedOrder());
    // 10000 for the Plov and 2 x 3000 for the cakes.
    EXPECT_EQ(closedOrder()->price, 16000.0);
}

// Checks three ways a sign could be wrong: a success without data, a sign found only on the
// caller's copy, and a later save that brings another sign. Only what the module issued and the
// store kept may count.
TEST_F(OrderCloseTest, OnlyAStoredReceiptCountsAndABlankAnswerIsNoReceipt)
{
    const Product plov = product("a", "Plov", 10000, 100);
    Order open = storeOpen(placeWith({}, {}, true), {line(plov, 1)});

    // A success without receipt data: the order stays open.
    fiscal->mode = FakeFiscal::Mode::blank;
    awaitTask(controller(placeWith({}, {}, true), true).closeOrder(std::nullopt, false));
    EXPECT_EQ(ctx->events, (QStringList{"loading", "close", "error:Fiskal chek xatosi: modul chek ma'lumotini qaytarmadi"}));
    EXPECT_FALSE(closedOrder());

    // A sign only the copy carries is not an issued receipt: the module is
    // asked, and the stored order gets the module's sign.
    fiscal->mode = FakeFiscal::Mode::succeed;
    fiscal->calls.clear();
    OrderController::CloseOptions options;
    // Read again from the store, so that the copy is current and its sign is the only thing wrong
    // with it.
    options.existingOrder = *awaitTask(store.getPlaceOrder("t1"));
    options.existingOrder->fiscalSign = QStringLiteral("FAKE");
    awaitTask(controller(placeWith({}, {}, true), true).closeOrder(std::nullopt, false, options));
    settle();
    EXPECT_EQ(fiscal->calls, QStringList{"sale 10000"});
    ASSERT_TRUE(closedOrder());
    // SIGN-1 and not SIGN-2, because the blank answer before did not count as an issued receipt.
    EXPECT_EQ(closedOrder()->fiscalSign, "SIGN-1");

    // A second save of the closed order with another sign keeps the real one.
    Order again = *store.getOrderById(open.id);
    again.fiscalSign = QStringLiteral("OTHER");
    // A plain save, not a close. The sign already stored wins over the one in the order being
    // saved.
    awaitTask(store.saveOrder(again, {.skipPrint = true}));
    EXPECT_EQ(store.getOrderById(open.id)->fiscalSign, "SIGN-1");
}

TEST(OrderTotalRounding, AWholeTotalStaysWholeUpToTheFiscalCashSum)
{
    // Every whole line sum with an ordinary fee whose exact total is whole
    // reaches the cash line and the fiscal cash sum as that whole figure.
    int checked = 0;
    for (qint64 sum = 1000; sum <= 64000; sum += 500) {
        for (int fee : {1, 3, 5, 7, 10, 12, 15, 18, 20, 25}) {
            if ((sum * (100 + fee)) % 100 != 0)
                continue;
            // Worked out in whole numbers as the figure to compare with: 1000 with a fee of 7%
            // gives 1000 x 107 / 100 = 1070.
            const qint64 exact = sum * (100 + fee) / 100;
            Order o;
            o.place.percentNull = true;
            OrderItem item;
            item.product.price = double(sum);
            item.amount = 1;
            o.products = {item};
            o.feePercent = fee;
            o.price = OrderDatabase::orderTotal(o, 0).price;
            // Compared exactly on purpose. A total of 1069.9999999 would look right on a screen,
            // yet it fails here before it can reach the cash sum.
            ASSERT_EQ(o.price, double(exact)) << sum << " + " << fee << "%";
            o.paymentTypes = {Percent(QStringLiteral("cash"), o.price)};
            ASSERT_EQ(calcPayments(o).cash, exact) << sum << " + " << fee << "%";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    // Tiyin: halves away from zero, and the discount is rounded the same way.
    Order o;
    o.place.percentNull = true;
    OrderItem item;
    // 1000.125 has an exact binary form, so this is a true half and must go up to 1000.13, not to
    // the even 1000.12.
    item.product.price = 1000.125;
    item.amount = 1;
    o.products = {item};
    EXPECT_EQ(OrderDatabase::orderTotal(o, 0).price, 1000.13);
    o.products[0].product.price = 999.99;
    o.discountValue = 33.333;
    o.discountType = QStringLiteral("fixed");
    const OrderDatabase::Total t = OrderDatabase::orderTotal(o, 0);
    EXPECT_EQ(t.discountAmount, 33.33);
    // 999.99 - 33.333 = 966.657, rounded to 966.66. The discount of 33.33 and this price add up to
    // 999.99 again.
    EXPECT_EQ(t.price, 966.66);
}

// The one total against the exact total rounded once, worked out in whole
// numbers: prices in tiyin, amounts in thousandths, percents in hundredths of
// a percent. The discount is what lies between the total before it and the
// total, so the two add up on every receipt.
TEST(OrderTotalRounding, EveryTotalIsTheExactTotalRoundedOnce)
{
    using Wide = __int128;
    // Halves away from zero of numerator / denominator (denominator > 0).
    const auto roundedDiv = [](Wide numerator, Wide denominator) {
        // Rounds the absolute value and puts the sign back afterwards. For 5 / 2 it computes (10 +
        // 2) / 4 = 3, and for -5 / 2 it gives -3.
        const Wide whole = (numerator < 0 ? -numerator : numerator);
        const Wide q = (2 * whole + denominator) / (2 * denominator);
        return numerator < 0 ? -q : q;
    };
    // 100% in hundredths of a percent. Multiplying by it also moves a figure four decimal places
    // down the scale, so terms with and without a percent can be added.
    constexpr Wide kE4 = 10000;
    const QList<qint64> prices{150000, 1234567, 999999, 4500000, 33333, 12505, 7777700};
    const QList<qint64> amounts{1000, 2000, 500, 1500, 250, 3000, 333, 1250};
    const QList<qint64> placePercents{0, 500, 1250, 1500};
    const QList<qint64> placePrices{0, 500000};
    const QList<qint64> servicePercents{0, 500, 750, 1000, 1500};
    const QList<qint64> fees{0, 300, 1000, 1250};
    struct Discount {
        QString type;
        qint64 value; // hundredths of a percent, or tiyin
    };
    const QList<Discount> discounts{{{}, 0},          {"percent", 500},  {"percent", 700},   {"percent", 1250},
                                    {"percent", 3300}, {"percent", 5000}, {"percent", 8000}, {"fixed", 100000},
                                    {"fixed", 123456}};
    int checked = 0;
    int wrong = 0;
    QStringList off; // the first few, to read
    for (qint64 price : prices)
        for (qint64 amount : amounts)
            for (bool percentNull : {false, true})
                for (qint64 placePercent : placePercents)
                    for (qint64 placePrice : placePrices)
                        for (qint64 service : servicePercents)
                            for (qint64 fee : fees)
                                for (const Discount& discount : discounts) {
                                    // percentNull leaves out both percents: one of each is enough.
                                    if (percentNull && (placePercent > 0 || service > 0))
                                        continue;
                                    // Exactly, in 1e-5, 1e-9, 1e-13 and 1e-17 som.
                                    const Wide s5 = Wide(price) * amount;
                                    // Example: 1500.00 x 1 with place percent 5, place price
                                    // 5000.00 and service 5%. The line is 1.5e8; t9 is 7.5e10 +
                                    // 1.5e12 + 6.5e8 x 500 = 1.9e12, and the place price below
                                    // adds 5e12. 6.9e12 in units of 1e-9 is 6900: 1500 + 75 + 325
                                    // + 5000. Service is taken on the lines and the place price,
                                    // but not on the place percent.
                                    Wide t9 = percentNull ? s5 * kE4
                                                          : s5 * placePercent + s5 * kE4 + (s5 + Wide(placePrice) * 1000) * service;
                                    if (placePrice > 0)
                                        t9 += Wide(placePrice) * 10000000;
                                    const Wide t13 = t9 * (kE4 + fee);
                                    // Without a discount this only changes the scale. These values
                                    // pass 1e22 for the larger prices, far over what 64 bits hold,
                                    // hence the 128-bit type. A percent is cut to 5000, that is
                                    // 50%, and a fixed sum to the total, so the result cannot go
                                    // below zero.
                                    Wide x17 = t13 * kE4;
                                    if (discount.type == "percent")
                                        x17 = t13 * (kE4 - std::min<qint64>(discount.value, 5000));
                                    else if (discount.type == "fixed")
                                        x17 = (t13 - std::min<Wide>(Wide(discount.value) * 100000000000, t13)) * kE4;
                                    // Both figures are rounded from the exact value, one time
                                    // each: 1e15 and 1e11 bring the two scales to tiyin. The
                                    // discount is then their difference and is not rounded
                                    // separately, otherwise the three figures could be one tiyin
                                    // apart.
                                    const qint64 expected = qint64(roundedDiv(x17, Wide(1000000000000000)));
                                    const qint64 expectedBefore = qint64(roundedDiv(t13, Wide(100000000000)));

                                    Order o;
                                    o.place.percentNull = percentNull;
                                    o.place.percent = placePercent / 100.0;
                                    // A zero is left unset here, as with the fee below, so these
                                    // rounds also cover an order that has no such value at all.
                                    if (placePrice > 0)
                                        o.place.price = placePrice / 100.0;
                                    OrderItem item;
                                    item.product.price = price / 100.0;
                                    item.amount = amount / 1000.0;
                                    o.products = {item};
                                    if (fee > 0)
                                        o.feePercent = fee / 100.0;
                                    if (!discount.type.isEmpty()) {
                                        o.discountType = discount.type;
                                        o.discountValue = discount.value / 100.0;
                                    }
                                    // The 50 goes with the cap of 5000 hundredths of a percent in
                                    // the exact calculation; the two have to be changed together.
                                    const OrderDatabase::Total total = OrderDatabase::orderTotal(o, service / 100.0, 50);
                                    ++checked;
                                    // The figures as whole tiyin (a double holds 0.01 only nearly).
                                    const bool priceRight = std::llround(total.price * 100) == expected
                                                            && total.price == double(expected) / 100;
                                    // Without a discount type the amount is not looked at. With
                                    // one it must be present, even where it comes to 0.
                                    const bool discountRight =
                                        discount.type.isEmpty()
                                        || (total.discountAmount
                                            && std::llround(*total.discountAmount * 100) == expectedBefore - expected);
                                    // Keeps the text of the first five mismatches so the failure
                                    // stays readable, while `wrong` goes on counting.
                                    if ((!priceRight || !discountRight) && off.size() < 5)
                                        off << QStringLiteral("%1 x %2, place %3%% +%4 null=%5, service %6, fee %7, "
                                                              "%8 %9: %10 (discount %11), exact %12")
                                                   .arg(price / 100.0).arg(amount / 1000.0).arg(placePercent / 100.0)
                                                   .arg(placePrice / 100.0).arg(percentNull).arg(service / 100.0)
                                                   .arg(fee / 100.0).arg(discount.type).arg(discount.value)
                                                   .arg(total.price, 0, 'f', 6)
                                                   .arg(total.discountAmount.value_or(-1), 0, 'f', 6)
                                                   .arg(expected / 100.0, 0, 'f', 2);
                                    if (!priceRight || !discountRight)
                                        ++wrong;
                                }
    EXPECT_EQ(wrong, 0) << "of " << checked << ":\n" << off.join('\n').toStdString();
    // Makes sure the `continue` above does not empty the test. Per price and amount there are 4 x
    // 2 x 5 x 4 x 9 = 1440 rounds with percents and 2 x 4 x 9 = 72 without; times 7 x 8 that is
    // 84672.
    EXPECT_GT(checked, 80000);
}

// The menu's product list is read again after every close; of 30 stored
// products only the two whose stock the close lowered are decoded again.
TEST_F(OrderCloseTest, TheProductListAfterACloseDecodesOnlyTheProductsTheCloseChanged)
{
    QList<Product> catalogue;
    for (int i = 0; i < 30; ++i)
        catalogue << product(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Dish %1").arg(i), 1000, 50);
    storeProducts(catalogue);
    storeOpen(placeWith({}, {}, true), {line(catalogue[3], 2), line(catalogue[7], 1)});
    ASSERT_EQ(awaitTask(container().future(productsProvider)).size(), 30);

    // The counter keeps running, so the test compares differences. It is read after the first full
    // load, whose decoding must not be counted.
    const qint64 decodedBefore = ProductDatabase::productsDecoded();
    awaitTask(controller(placeWith({}, {}, true)).closeOrder(std::nullopt, false));
    settle();
    // Forces the list to be built again; the check is about how much of that second build has to
    // be decoded.
    container().invalidate(productsProvider);
    const QList<Product> after = awaitTask(container().future(productsProvider));
    EXPECT_EQ(ProductDatabase::productsDecoded() - decodedBefore, 2);
    ASSERT_EQ(after.size(), 30);
    for (const Product& p : after) {
        // From a stock of 50 the close took 2 of p03 and 1 of p07. The other 28 must still show
        // 50, so a reused product is also checked for its contents.
        const double expected = p.id == "p03" ? 48 : p.id == "p07" ? 49 : 50;
        EXPECT_EQ(p.amount, expected) << p.id.toStdString();
    }

    // A deleted product leaves the list without any product decoded.
    awaitTask(ProductDatabase().delete_(QStringLiteral("p11")));
    container().invalidate(productsProvider);
    EXPECT_EQ(awaitTask(container().future(productsProvider)).size(), 29);
    // Still 2 since the first reading: neither the deletion nor the shorter list decoded a product
    // again.
    EXPECT_EQ(ProductDatabase::productsDecoded() - decodedBefore, 2);
}

// The audit entry's text of the order as read: keys and values as they come,
// ", " between them, texts unquoted, numbers as the JSON writer writes them.
TEST(OrderClosePlainText, AValueIsWrittenAsTheAuditTextOfIt)
{
    // The cases hold what is easily lost on the way to text: 5000.0 keeps its ".0", the largest
    // unsigned and the smallest signed 64-bit numbers keep all their digits, and 1e300 gets a plus
    // sign. Escaped quotes come out as plain quotes, also when a text is the whole value.
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"a":1,"b":[true,null,"x y",false],"c":{},"d":[],"e":-2.5,"f":5000.0,"g":{"h":"ўз 😀"}})",
         "{a: 1, b: [true, null, x y, false], c: {}, d: [], e: -2.5, f: 5000.0, g: {h: ўз 😀}}"},
        {R"([18446744073709551615,-9223372036854775808,1e300,0.1,[[]],[{}]])",
         "[18446744073709551615, -9223372036854775808, 1e+300, 0.1, [[]], [{}]]"},
        {R"("plain \"quoted\"")", "plain \"quoted\""},
        {"null", "null"},
        {"{}", "{}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrderController::plainText(json::parse(QByteArray(c.json))).toStdString(), std::string(c.text)) << c.json;
}

// The cashier closes a table whose draft has no lines: nothing is sold, no
// receipt is asked of the module, and the cashier reads why.
TEST_F(OrderCloseTest, ACloseOfAnEmptyDraftSellsNothingAndAsksNoReceipt)
{
    // No line is added to the draft and no order is stored, so the close finds nothing to sell
    // either way.
    ctx->events.clear();
    awaitTask(controller(placeWith({}, {}, true), true).closeOrder(std::nullopt, true));
    settle();
    EXPECT_EQ(ctx->events, (QStringList{"loading", "close", "error:" + OrderWithoutLines::text()}));
    EXPECT_TRUE(fiscal->calls.isEmpty());
    EXPECT_TRUE(allOrders().isEmpty());
}

// The till's own close checks the stored order as a close from any door is
// checked, before its receipt: an order stored before the gate checked its
// numbers (a fee of 1e18, a line of -1), or a split typed for an earlier
// total, is refused in the till's words; nothing is registered or sold, and
// a split that no longer adds up asks the cashier to type it again.
TEST_F(OrderCloseTest, AStoredOrderWhoseNumbersNoScreenGivesIsRefusedBeforeTheReceipt)
{
    const Product plov = product("a", "Plov", 10000, 100);
    struct Case {
        const char* what;
        std::function<void(OrderIsar&)> stored;
        const char* error;
        bool splitAgain;
    };
    // The order is sound before each change: two Plov make 20000. The third case leaves the lines
    // alone and adds payments of 10000 + 5000 = 15000, which is the only one that asks for the
    // split again.
    const QList<Case> cases = {
        {"a fee of 1e18", [](OrderIsar& o) { o.feePercent = 1e18; }, "feePercentInvalid", false},
        {"a line of -1", [](OrderIsar& o) { o.products[0].amount = -1; }, "quantityInvalid", false},
        {"a split typed for 15,000 on a bill of 20,000",
         [](OrderIsar& o) { o.paymentTypes = {PercentIsar{.amount = 10000, .name = "cash"},
                                              PercentIsar{.amount = 5000, .name = "card"}}; },
         "paymentSplitAgain", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Order open = storeOpen(table(), {line(plov, 2)});
        // Written as an older till stored it, past today's checks.
        OrderIsar record = *store.getOrderIsar(open.id);
        // Changes the stored record and puts it straight into the collection, since saving through
        // the store could refuse such numbers and the close would never meet them.
        c.stored(record);
        Isar& db = IsarDatabase::instance().isar();
        db.writeTxn([&] { db.collection<OrderIsar>().put(record); });
        ctx->events.clear();
        fiscal->calls.clear();
        // Named rather than temporary, because `paymentsRefused()` is read from the same
        // controller after its close has ended.
        OrderController closing = controller(table(), true);
        awaitTask(closing.closeOrder(std::nullopt, false));
        settle();
        EXPECT_EQ(ctx->events, (QStringList{"loading", "close", "error:" + appText(QString::fromLatin1(c.error))}));
        EXPECT_EQ(closing.paymentsRefused(), c.splitAgain);
        EXPECT_TRUE(fiscal->calls.isEmpty());
        EXPECT_FALSE(closedOrder());
        ASSERT_TRUE(store.getOrderIsar(open.id));
        EXPECT_FALSE(store.getOrderIsar(open.id)->closed);
        // The refused order is still on the place, so it has to be removed before the next case
        // stores its own.
        awaitTask(store.deletePlaceOrder("t1", true));
        settle();
    }
}
