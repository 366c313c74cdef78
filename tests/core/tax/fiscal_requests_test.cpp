// Receipts once across kills, late answers and failed saves: every receipt
// request is recorded in the object database before it goes to the module,
// a receipt that comes back is recorded at once, and what a request left
// without an answer became is asked of the module before anything new is
// sent. A receipt that the module may hold is never sent again without the
// cashier's choice. The modules are fakes on loopback that register every
// request they get, answered or not.

#include "core/database/fiscal_request_database.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/tax/qpos_service.h"

#include "support/fake_fiscal_module.h"

#include "fiscal_fixture.h"

using namespace std::chrono_literals;

namespace {

class FiscalRequestsTest : public FiscalTest {
protected:
    void SetUp() override
    {
        FiscalTest::SetUp();
        isar = &IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
    }
    void TearDown() override
    {
        IsarDatabase::instance().close();
        FiscalTest::TearDown();
    }

    // A controller that records its requests, on `fiscal`; `adjust` changes
    // its services and screen first.
    using Adjust = std::function<void(PaymentController::Services&, FiscalScreen&)>;
    PaymentController recording(FakeFiscalModule& fiscal, bool withScreen = true,
                                std::chrono::milliseconds timeout = 300ms, const Adjust& adjust = {})
    {
        model->fiscalType = &fiscal == &rahmatModule ? QStringLiteral("rahmat")
                            : &fiscal == &fdsModule ? QStringLiteral("fds")
                                                    : QStringLiteral("qpos");
        model->fiscalDriveUrl = fiscal.baseUrl();
        PaymentController::Services s = services();
        s.requests = std::make_shared<FiscalRequestDatabase>(*isar);
        s.timeouts = PeerHttp::Timeouts{timeout, timeout, timeout};
        FiscalScreen sc = screen();
        if (adjust)
            adjust(s, sc);
        return PaymentController(withScreen ? std::optional<FiscalScreen>(sc) : std::nullopt, model, s);
    }

    // What a till killed while the module answered leaves behind: the
    // request on record, no answer.
    void leftBySomeKill(const QString& orderId, const QString& kind, double amount, const QString& module,
                        std::optional<QString> lastSeq)
    {
        FiscalRequestIsar r;
        r.orderId = orderId;
        r.kind = kind;
        r.amount = amount;
        r.module = module;
        r.lastReceiptSeq = std::move(lastSeq);
        FiscalRequestDatabase(*isar).record(r);
    }

    qint64 records() { return isar->collection<FiscalRequestIsar>().count(); }

    Isar* isar = nullptr;
    FakeFiscalModule qposModule{FakeFiscalModule::Type::qpos};
    FakeFiscalModule rahmatModule{FakeFiscalModule::Type::rahmat};
    FakeFiscalModule fdsModule{FakeFiscalModule::Type::fds};
};

// The module takes the sale and its answer comes after the client gave up,
// or never (the connection drops while it answers); the cashier closes
// again. An answer that comes late is recorded against its request, and the
// retry gets that receipt back. Without it the module is asked before
// anything is sent: Rahmat lists the receipt, which the retry gets back;
// Qpos only shows its counter moved on, so the cashier chooses, and without
// a screen nothing is sent.
TEST_F(FiscalRequestsTest, ALateAnswerGivesNoSecondReceipt)
{
    enum Module { qpos, fds, rahmat };
    struct Case {
        const char* name;
        Module module;
        bool heardLate;     // the answer comes after the client's limit; else it is lost
        bool withScreen;
        bool yes;
        int receipts;       // sale receipts at the module in the end
        bool retryGetsOne;  // the retry gives a receipt back
        int questions;
    };
    const Case cases[] = {
        {"qpos, heard late", qpos, true, true, true, 1, true, 0},
        {"fds, heard late", fds, true, true, true, 1, true, 0},
        {"rahmat, heard late", rahmat, true, true, true, 1, true, 0},
        {"rahmat lists it", rahmat, false, true, true, 1, true, 0},
        {"qpos, the cashier sends no other", qpos, false, true, false, 1, false, 1},
        {"qpos, the cashier sends another", qpos, false, true, true, 2, true, 1},
        {"qpos without a screen", qpos, false, false, true, 1, false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFiscalModule& fiscal = c.module == rahmat ? rahmatModule : c.module == fds ? fdsModule : qposModule;
        // The FDS drive names no order on its receipts: its sales are filed
        // under "".
        const auto salesOf = [&](const QString& id) { return fiscal.receiptsOf(c.module == fds ? QString() : id); };
        const int fdsBefore = fdsModule.receiptsOf(QString());
        questions.clear();
        answerYes = c.yes;
        const Order o = order(QStringLiteral("late-%1").arg(++n), {line(product("Tea", 70000), 1)});

        fiscal.holdAnswers = c.heardLate;
        fiscal.dropAnswers = !c.heardLate;
        auto first = recording(fiscal, c.withScreen);
        EXPECT_FALSE(run(first.fiscalizeOrder(o)));
        ASSERT_EQ(salesOf(o.id) - (c.module == fds ? fdsBefore : 0), 1);
        fiscal.dropAnswers = false;
        if (c.heardLate) {
            fiscal.releaseAnswers();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const auto r = FiscalRequestDatabase(*isar).latest(o.id, FiscalRequestKind::sale);
                    return r && *r->state == FiscalRequestState::issued;
                },
                10000));
        }

        auto retry = recording(fiscal, c.withScreen);
        const std::optional<QposReceiptInfo> again = run(retry.fiscalizeOrder(o));
        EXPECT_EQ(again.has_value(), c.retryGetsOne);
        EXPECT_EQ(salesOf(o.id) - (c.module == fds ? fdsBefore : 0), c.receipts);
        if (c.module != qpos && again) {
            EXPECT_EQ(again->fiscalSign, fiscal.receipts.last().sign);
        }
        ASSERT_EQ(questions.size(), c.questions);
        if (c.questions) {
            EXPECT_TRUE(questions[0].text.contains(PaymentController::mayHaveRegisteredText()))
                << questions[0].text.toStdString();
        }
        // Once more: the kept receipt (or the cashier's no) holds.
        const int before = salesOf(o.id);
        auto third = recording(fiscal, c.withScreen);
        const std::optional<QposReceiptInfo> kept = run(third.fiscalizeOrder(o));
        EXPECT_EQ(salesOf(o.id), before);
        if (again && kept) {
            EXPECT_EQ(kept->fiscalSign, again->fiscalSign);
        }
    }
}

// The bill is cleared while the module's answer is late: the receipt that
// then comes is the module's all the same, kept on record and listed for
// the owner as a cleared bill's receipt, never sold; the order's next close
// is a sale of its own.
TEST_F(FiscalRequestsTest, ALateSaleAnswerOfAClearedBillIsKeptForTheOwner)
{
    int n = 0;
    for (FakeFiscalModule* fiscal : {&qposModule, &fdsModule}) {
        SCOPED_TRACE(fiscal == &fdsModule ? "fds" : "qpos");
        const Order o = order(QStringLiteral("cleared-%1").arg(++n), {line(product("Osh", 40000), 1)});
        fiscal->holdAnswers = true;
        EXPECT_FALSE(run(recording(*fiscal, false).fiscalizeOrder(o)));
        ASSERT_TRUE(FiscalRequestDatabase(*isar).markBillCleared(o.id));
        fiscal->releaseAnswers();
        const auto cleared = [&] { return FiscalRequestDatabase(*isar).latest(o.id, FiscalRequestKind::sale); };
        ASSERT_TRUE(QTest::qWaitFor([&] { return cleared() && *cleared()->state == FiscalRequestState::issued; }, 10000));
        const FiscalRequestIsar kept = *cleared();
        const QString keptSign = fiscal->receipts.last().sign;
        EXPECT_TRUE(kept.billCleared);
        EXPECT_EQ(FiscalRequestDatabase::receiptOf(kept).fiscalSign, keptSign);
        FiscalRequestDatabase requests(*isar);
        const QStringList listed = PaymentController::awaitingAnswerLines(requests);
        ASSERT_EQ(listed.size(), 1);
        EXPECT_TRUE(listed[0].startsWith(QStringLiteral("#") + o.id)) << listed[0].toStdString();

        const std::optional<QposReceiptInfo> next = run(recording(*fiscal, false).fiscalizeOrder(o));
        ASSERT_TRUE(next);
        EXPECT_NE(next->fiscalSign, keptSign);
        EXPECT_EQ(next->fiscalSign, fiscal->receipts.last().sign);
        const std::optional<FiscalRequestIsar> still = requests.get(kept.isarId);
        ASSERT_TRUE(still);
        EXPECT_EQ(*still->state, FiscalRequestState::issued);
        EXPECT_TRUE(still->billCleared);
        for (const FiscalRequestIsar& r : FiscalRequestDatabase(*isar).listedForOwner())
            isar->writeTxn([&] { isar->collection<FiscalRequestIsar>().remove(r.isarId); });
    }
}

// A kill left a request on record without an answer. The next start lists
// it at once for the owner (it cannot be told yet), and the module is asked
// before any new request: a counter that has not moved means nothing was
// issued; a listed receipt is taken as the order's; a counter that moved
// without a receipt list is the cashier's choice. The same whether the
// till's start came first or not, and after a start killed while it asked
// the module (the request already `unknown`, never answered).
TEST_F(FiscalRequestsTest, ARequestAKillLeftIsSettledBeforeAnyNewOne)
{
    struct Case {
        const char* name;
        bool rahmat;
        bool issuedBeforeTheKill; // the module registered it
        bool listRefused;
        int receipts;             // the order's sale receipts in the end
        int questions;
    };
    const Case cases[] = {
        {"qpos, nothing issued", false, false, false, 1, 0},
        {"qpos, issued", false, true, false, 1, 1},
        {"rahmat, nothing issued", true, false, false, 1, 0},
        {"rahmat, issued and listed", true, true, false, 1, 0},
        {"rahmat, issued, no list", true, true, true, 1, 1},
    };
    int n = 0;
    for (const int starts : {0, 1, 2})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(starts == 0   ? "without a start between"
                     : starts == 1 ? "after the till's start"
                                   : "after a start killed while it asked the module");
        FakeFiscalModule& fiscal = c.rahmat ? rahmatModule : qposModule;
        fiscal.refuseList = c.listRefused;
        questions.clear();
        answerYes = false;
        const Order o = order(QStringLiteral("kill-%1").arg(++n), {line(product("Tea", 5000), 2)});
        leftBySomeKill(o.id, FiscalRequestKind::sale, o.price, c.rahmat ? "rahmat" : "qpos",
                       QString::number(fiscal.seq));
        if (c.issuedBeforeTheKill)
            fiscal.receipts.append({o.id, 3, ++fiscal.seq, QStringLiteral("K%1").arg(fiscal.seq), 10000, false});
        if (starts == 2) {
            // That start marked the request and began asking about it; its
            // process ended before the answer was settled.
            run(OrderDatabase(*isar).finishPendingSales());
            QList<qint64> asked;
            for (const FiscalRequestIsar& r : FiscalRequestDatabase(*isar).unanswered())
                asked.append(r.isarId);
            ASSERT_EQ(asked.size(), 1);
            FiscalRequestDatabase::askedAbout(asked);
        }
        if (starts > 0) {
            run(OrderDatabase(*isar).finishPendingSales());
            // Listed at once, before the module is asked anything.
            const QList<FiscalRequestIsar> listed = FiscalRequestDatabase(*isar).listedForOwner();
            ASSERT_EQ(listed.size(), 1);
            EXPECT_EQ(*listed[0].orderId, o.id);
            EXPECT_EQ(*listed[0].state, FiscalRequestState::unknown);
            EXPECT_TRUE(FiscalRequestDatabase(*isar).unanswered().size() == 1);
        }

        auto pc = recording(fiscal);
        const std::optional<QposReceiptInfo> got = run(pc.fiscalizeOrder(o));
        EXPECT_EQ(fiscal.receiptsOf(o.id), c.receipts);
        EXPECT_EQ(questions.size(), c.questions);
        EXPECT_EQ(got.has_value(), c.questions == 0);
        if (got && c.issuedBeforeTheKill) {
            EXPECT_EQ(got->fiscalSign, fiscal.receipt(o.id)->sign);
        }
        fiscal.refuseList = false;
        // Settled: nothing is left for the next start to ask about.
        EXPECT_TRUE(FiscalRequestDatabase(*isar).unanswered().isEmpty());
        for (const FiscalRequestIsar& r : FiscalRequestDatabase(*isar).listedForOwner())
            isar->writeTxn([&] { isar->collection<FiscalRequestIsar>().remove(r.isarId); });
    }
}

// An advance or credit whose close was not stored keeps its receipt on
// record: the retry of the same order, kind and sum gets it back; another
// sum, or another kind, is not that receipt.
TEST_F(FiscalRequestsTest, KeptAdvanceAndCreditReceiptsServeOnlyTheSameOrderKindAndSum)
{
    Order o = order(QStringLiteral("adv-1"), {line(product("Cake", 120000), 1)});
    o.fiscalReceiptSeq = 7;
    o.fiscalSign = QStringLiteral("SALE7");
    auto pc = recording(rahmatModule);

    const std::optional<QposReceiptInfo> advance = run(pc.fiscalizeAdvancePayment(o, 50000));
    ASSERT_TRUE(advance);
    EXPECT_EQ(run(pc.fiscalizeAdvancePayment(o, 50000))->fiscalSign, advance->fiscalSign);
    EXPECT_EQ(rahmatModule.receiptsOf(o.id, 8), 1);

    const std::optional<QposReceiptInfo> credit = run(pc.fiscalizeCreditPayment(o, 50000));
    ASSERT_TRUE(credit);
    EXPECT_NE(credit->fiscalSign, advance->fiscalSign);
    EXPECT_EQ(run(pc.fiscalizeCreditPayment(o, 50000))->fiscalSign, credit->fiscalSign);
    EXPECT_EQ(rahmatModule.receiptsOf(o.id, 10), 1);

    // Another sum: the cashier is asked; without a yes nothing is sent.
    answerYes = false;
    EXPECT_FALSE(run(pc.fiscalizeAdvancePayment(o, 30000)));
    EXPECT_EQ(rahmatModule.receiptsOf(o.id, 8), 1);
    ASSERT_EQ(questions.size(), 1);
    answerYes = true;
    EXPECT_TRUE(run(pc.fiscalizeAdvancePayment(o, 30000)));
    EXPECT_EQ(rahmatModule.receiptsOf(o.id, 8), 2);
}

// A refund started from a copy taken before an earlier refund: the stored
// order says "refunded", and nothing is sent. A refund whose answer was lost
// is not sent again either.
TEST_F(FiscalRequestsTest, ARefundIsCheckedAgainstTheStoredOrder)
{
    Order sold = order(QStringLiteral("r1"), {line(product("Tea", 100), 1)});
    sold.status = QStringLiteral("completed");
    sold.fiscalReceiptSeq = 42;
    sold.fiscalSign = QStringLiteral("F42");
    sold.fiscalTerminalId = QStringLiteral("UZ1");
    sold.fiscalDateTime = QStringLiteral("2025-01-31 14:05:09");
    Order refunded = sold;
    refunded.status = QStringLiteral("refunded");
    stored[sold.id] = refunded;

    auto pc = recording(qposModule);
    EXPECT_FALSE(run(pc.fiscalRefundOrder(sold)));
    EXPECT_EQ(qposModule.receiptsOf(sold.id, 4), 0);
    EXPECT_EQ(toasts, QStringList{"error: Bu buyurtma allaqachon qaytarilgan"});

    // Not refunded yet: the refund goes once, and a retry whose first answer
    // never came back (the screen copy still says "completed") gets it back.
    stored[sold.id] = sold;
    qposModule.answerDelayMs = 0;
    const std::optional<QposReceiptInfo> refund = run(pc.fiscalRefundOrder(sold));
    ASSERT_TRUE(refund);
    EXPECT_EQ(run(pc.fiscalRefundOrder(sold))->fiscalSign, refund->fiscalSign);
    EXPECT_EQ(qposModule.receiptsOf(sold.id, 4), 1);
}

// A refund the module registered after the till gave up waiting: the order
// stays sold until the module is next asked (the next start, or the shift's
// close before its Z report), which finds the refund receipt in the
// module's list and stores the refund with it, once; no second refund
// receipt is ever sent.
TEST_F(FiscalRequestsTest, ARefundTheModuleAnsweredLateIsBookedWhenItIsFound)
{
    struct Case {
        const char* name;
        bool atTheShiftClose;
    };
    const Case cases[] = {{"at the next start", false}, {"at the shift's close", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Order sold = order(QStringLiteral("late-refund-%1").arg(++n), {line(product("Osh", 99000), 1)});
        sold.status = QStringLiteral("completed");
        sold.fiscalReceiptSeq = 42;
        sold.fiscalSign = QStringLiteral("F42");
        sold.fiscalTerminalId = QStringLiteral("T1");
        sold.fiscalDateTime = QStringLiteral("2025-01-31 14:05:09");
        stored[sold.id] = sold;
        QList<Order> booked;
        const auto controller = [&](std::chrono::milliseconds timeout) {
            return recording(rahmatModule, true, timeout, [&](PaymentController::Services& s, FiscalScreen&) {
                s.updateOrder = [&](Order o) -> QCoro::Task<> {
                    booked.append(o);
                    stored[o.id] = o;
                    co_return;
                };
            });
        };

        // The module answers after the till's limit.
        rahmatModule.answerDelayMs = 3000;
        {
            auto pc = controller(300ms);
            EXPECT_FALSE(run(pc.fiscalRefundOrder(sold)));
        }
        rahmatModule.answerDelayMs = 0;
        ASSERT_EQ(rahmatModule.receiptsOf(sold.id, 4), 1);
        EXPECT_EQ(stored[sold.id].status, QStringLiteral("completed"));
        EXPECT_TRUE(booked.isEmpty());

        answerYes = true;
        questions.clear();
        auto pc = controller(2000ms);
        if (c.atTheShiftClose) {
            run(pc.closeFiscalDay());
        } else {
            run(OrderDatabase(*isar).finishPendingSales());
            run(pc.startupSync());
        }
        ASSERT_EQ(booked.size(), 1);
        EXPECT_EQ(booked[0].status, QStringLiteral("refunded"));
        EXPECT_EQ(booked[0].fiscalSign, rahmatModule.receipt(sold.id, 4)->sign);
        EXPECT_EQ(booked[0].fiscalReceiptSeq, rahmatModule.receipt(sold.id, 4)->seq);
        EXPECT_TRUE(questions.isEmpty());

        // Asked again, and refunded again: nothing more is booked or sent.
        run(pc.startupSync());
        EXPECT_FALSE(run(pc.fiscalRefundOrder(sold)));
        EXPECT_EQ(booked.size(), 1);
        EXPECT_EQ(rahmatModule.receiptsOf(sold.id, 4), 1);
        std::printf("late refund (%s): module refund receipts %d, booked %lld as %s with %s\n", c.name,
                    rahmatModule.receiptsOf(sold.id, 4), static_cast<long long>(booked.size()),
                    qPrintable(booked[0].status.value_or(QString())), qPrintable(booked[0].fiscalSign.value_or(QString())));
    }
}

// The module registered Osh and Kofe (52,000); the guest dropped the Kofe
// before the sale was stored, and the bill is closed again at 40,000. The
// question names what the module holds (its sum and lines) and the bill as
// it is now, and each answer books what the module holds: "registered"
// books the sale with nothing sent, its request kept as confirmed by the
// cashier; "not registered" sends a receipt of 40,000 and keeps the 52,000
// one on record for the owner, never booked on the sale; "not now" books and
// sends nothing, and the request stays as it was.
TEST_F(FiscalRequestsTest, TheQuestionNamesWhatTheModuleHoldsAndEachAnswerBooksIt)
{
    struct Case {
        const char* name;
        ReceiptAnswer answer;
        bool receipt;      // a receipt comes back
        bool confirmed;    // booked on the cashier's word
        int receipts;      // the order's sale receipts at the module
        QString listedAs;  // the 52,000 request on the owner's list ("" none)
    };
    const Case cases[] = {
        {"registered", ReceiptAnswer::registered, false, true, 1, FiscalRequestState::confirmed},
        {"not registered", ReceiptAnswer::sendNew, true, false, 2, FiscalRequestState::issued},
        {"not now", ReceiptAnswer::notNow, false, false, 1, QString()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Product osh = product("Osh", 40000), kofe = product("Kofe", 12000);
        const Order before = order(QStringLiteral("changed-%1").arg(++n), {line(osh, 1), line(kofe, 1)});
        Order now = before;
        now.products = {line(osh, 1)};
        now.price = 40000;
        QStringList asked;
        const auto controller = [&] {
            return recording(qposModule, true, 2000ms, [&](PaymentController::Services&, FiscalScreen& sc) {
                sc.askReceipt = [&, answer = c.answer](QString, QString text) -> QCoro::Task<ReceiptAnswer> {
                    asked << text;
                    co_return answer;
                };
            });
        };
        {
            auto first = controller();
            ASSERT_TRUE(run(first.fiscalizeOrder(before)));
        }
        auto pc = controller();
        const std::optional<QposReceiptInfo> got = run(pc.fiscalizeOrder(now));

        ASSERT_EQ(asked.size(), 1);
        const QString& q = asked[0];
        EXPECT_TRUE(q.startsWith(QStringLiteral("#") + before.id)) << q.toStdString();
        EXPECT_TRUE(q.contains(DoubleFormatter::priceUZS(52000) + QStringLiteral(": Osh x1, Kofe x1"))) << q.toStdString();
        EXPECT_TRUE(q.contains(appText(QStringLiteral("fiscalBillNow"))
                                   .arg(DoubleFormatter::priceUZS(40000) + QStringLiteral(": Osh x1"))))
            << q.toStdString();
        EXPECT_EQ(got.has_value(), c.receipt);
        EXPECT_EQ(pc.confirmedByCashier(), c.confirmed);
        EXPECT_EQ(qposModule.receiptsOf(before.id), c.receipts);
        if (got)
            EXPECT_EQ(got->fiscalSign, qposModule.receipts.last().sign);
        QString listedAs;
        for (const FiscalRequestIsar& r : FiscalRequestDatabase(*isar).listedForOwner())
            if (*r.orderId == before.id && FiscalRequestDatabase::sameSum(r.amount, 52000))
                listedAs = *r.state;
        EXPECT_EQ(listedAs, c.listedAs);
        // Cleared for the next case.
        for (const FiscalRequestIsar& r : FiscalRequestDatabase(*isar).listedForOwner())
            isar->writeTxn([&] { isar->collection<FiscalRequestIsar>().remove(r.isarId); });
    }
}

// A request that a live operation still waits for is that operation's:
// another order's sale, settling what is left open before its own, neither
// drops it (the module has not counted it yet) nor decides it. The receipt
// that then comes is recorded against it, and the retry of a close that was
// not stored gets that one receipt back.
TEST_F(FiscalRequestsTest, ARequestStillAwaitedIsLeftToItsOperation)
{
    for (const bool rahmat : {false, true}) {
        SCOPED_TRACE(rahmat ? "rahmat" : "qpos");
        FakeFiscalModule& fiscal = rahmat ? rahmatModule : qposModule;
        const QString prefix = rahmat ? QStringLiteral("r-") : QStringLiteral("q-");
        const Order a = order(prefix + "waiting", {line(product("Tea", 5000), 1)});
        const Order b = order(prefix + "other", {line(product("Cake", 9000), 1)});

        fiscal.holdUnregistered = true;
        auto first = recording(fiscal, false, 20s);
        std::optional<std::optional<QposReceiptInfo>> firstResult;
        auto firstRun = [&]() -> QCoro::Task<> { firstResult = co_await first.fiscalizeOrder(a); };
        auto running = firstRun();
        ASSERT_TRUE(QTest::qWaitFor([&] { return fiscal.heldCount() == 1; }, 10000));
        fiscal.holdUnregistered = false;

        auto second = recording(fiscal, false, 20s);
        ASSERT_TRUE(run(second.fiscalizeOrder(b)));
        const std::optional<FiscalRequestIsar> waiting = FiscalRequestDatabase(*isar).latest(a.id, FiscalRequestKind::sale);
        ASSERT_TRUE(waiting);
        EXPECT_EQ(*waiting->state, FiscalRequestState::sent);

        fiscal.releaseHeld();
        ASSERT_TRUE(QTest::qWaitFor([&] { return firstResult.has_value(); }, 10000));
        ASSERT_TRUE(*firstResult);
        auto retry = recording(fiscal, false, 20s);
        const std::optional<QposReceiptInfo> again = run(retry.fiscalizeOrder(a));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->fiscalSign, (*firstResult)->fiscalSign);
        EXPECT_EQ(fiscal.receiptsOf(a.id), 1);
        EXPECT_EQ(fiscal.receiptsOf(b.id), 1);
    }
}

// Two fiscal operations of one order started together are one: the second
// waits for the first and gets its receipt. Two refunds of one sale give
// one refund receipt; two sales of one order one sale receipt.
TEST_F(FiscalRequestsTest, TwoOperationsOfOneOrderAtOnceAreOne)
{
    struct Case {
        const char* name;
        bool refund;
    };
    for (const Case c : {Case{"two refunds", true}, Case{"two sales", false}}) {
        SCOPED_TRACE(c.name);
        Order o = order(QStringLiteral("twice-%1").arg(c.refund), {line(product("Tea", 4000), 2)});
        if (c.refund) {
            o.status = QStringLiteral("completed");
            o.fiscalReceiptSeq = 42;
            o.fiscalSign = QStringLiteral("F42");
            o.fiscalTerminalId = QStringLiteral("UZ1");
            o.fiscalDateTime = QStringLiteral("2025-01-31 14:05:09");
            stored[o.id] = o;
        }
        questions.clear();
        toasts.clear();
        auto first = recording(qposModule, true, 20s);
        auto second = recording(qposModule, true, 20s);
        std::optional<std::optional<QposReceiptInfo>> results[2];
        auto start = [&](PaymentController& pc, int i) -> QCoro::Task<> {
            std::optional<QposReceiptInfo> result;
            if (c.refund)
                result = co_await pc.fiscalRefundOrder(o);
            else
                result = co_await pc.fiscalizeOrder(o);
            results[i] = result;
        };
        auto one = start(first, 0);
        auto two = start(second, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return results[0].has_value() && results[1].has_value(); }, 10000));
        ASSERT_TRUE(*results[0]);
        ASSERT_TRUE(*results[1]);
        EXPECT_EQ((*results[1])->fiscalSign, (*results[0])->fiscalSign);
        EXPECT_EQ(qposModule.receiptsOf(o.id, c.refund ? 4 : 3), 1);
        EXPECT_TRUE(questions.isEmpty());
        EXPECT_TRUE(toasts.filter(QStringLiteral("error:")).isEmpty()) << toasts.join(" | ").toStdString();
    }
}

} // namespace

namespace {

// A sale whose receipt the module may have registered, left `unknown` after
// its draft was dropped: closing the shift asks the cashier about it, by the
// order's id and sum, before the Z report, and waits: "no" leaves the day
// open, "yes" closes it. It stays on record until someone answers.
TEST_F(FiscalRequestsTest, TheShiftCloseAsksAboutAReceiptTheModuleMayHaveRegistered)
{
    leftBySomeKill(QStringLiteral("counter-7"), FiscalRequestKind::sale, 2019, "qpos", QStringLiteral("4"));
    FiscalRequestDatabase store(*isar);
    for (const FiscalRequestIsar& r : store.unanswered())
        store.markUnknown(r.isarId);
    // One the module says it never registered (its counter has not moved)
    // is settled first, and is no question.
    leftBySomeKill(QStringLiteral("counter-8"), FiscalRequestKind::sale, 5000, "qpos", QString::number(qposModule.seq));

    for (const bool closeAnyway : {false, true}) {
        SCOPED_TRACE(closeAnyway ? "closed anyway" : "left open");
        questions.clear();
        answerYes = closeAnyway;
        const qsizetype moduleCalls = qposModule.server.requests().size();
        auto pc = recording(qposModule);
        const bool closed = run(pc.closeFiscalDay());

        ASSERT_EQ(questions.size(), 1);
        const QString& text = questions[0].text;
        EXPECT_TRUE(text.contains(QStringLiteral("#counter-7 (") + DoubleFormatter::priceUZS(2019))) << text.toStdString();
        EXPECT_TRUE(text.contains(PaymentController::mayHaveRegisteredText())) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("#counter-8"))) << text.toStdString();
        if (!closeAnyway) {
            EXPECT_FALSE(closed);
            // The Z report waits: the module was asked only its state.
            const QList<FakePeerServer::Request>& calls = qposModule.server.requests();
            for (qsizetype i = moduleCalls; i < calls.size(); ++i)
                EXPECT_EQ(calls[i].json().value("method", std::string()), "Api.GetInfo");
        }
        EXPECT_EQ(store.awaitingCashier().size(), 1);
        EXPECT_EQ(records(), 1);
    }
}

} // namespace

namespace {

// The cashier's answer from the fiscal page to a sale the module may have
// registered: "registered" keeps the request as the module's, so a close of
// that order still asks before another receipt (and "no" sends none);
// "not registered" settles it, so the close sends its receipt without a
// question. Either way the shift's close tells of it no more, and an answer
// to a request answered meanwhile changes nothing.
TEST_F(FiscalRequestsTest, AnAnswerFromTheFiscalPageSettlesWhatTheCloseAndTheShiftCloseSee)
{
    struct Case {
        const char* name;
        bool receiptStands;
        int questions;
        int receipts; // the order's sale receipts at the module in the end
    };
    const Case cases[] = {{"the receipt stands", true, 1, 0}, {"not registered", false, 0, 1}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Order o = order(QStringLiteral("answered-%1").arg(++n), {line(product("Tea", 5000), 2)});
        leftBySomeKill(o.id, FiscalRequestKind::sale, o.price, "qpos", QStringLiteral("1"));
        FiscalRequestDatabase store(*isar);
        const qint64 key = store.unanswered().first().isarId;
        store.markUnknown(key);
        ASSERT_EQ(PaymentController::awaitingAnswerLines(store).size(), 1);

        EXPECT_TRUE(PaymentController::answerAwaiting(store, key, c.receiptStands));
        EXPECT_FALSE(PaymentController::answerAwaiting(store, key, !c.receiptStands));
        EXPECT_TRUE(PaymentController::awaitingAnswerLines(store).isEmpty());
        toasts.clear();
        run(recording(qposModule).closeFiscalDay());
        EXPECT_TRUE(toasts.filter(QStringLiteral("#answered-")).isEmpty()) << toasts.join(QStringLiteral(" | ")).toStdString();

        questions.clear();
        answerYes = false;
        auto pc = recording(qposModule);
        const std::optional<QposReceiptInfo> got = run(pc.fiscalizeOrder(o));
        EXPECT_EQ(questions.size(), c.questions);
        EXPECT_EQ(qposModule.receiptsOf(o.id), c.receipts);
        EXPECT_EQ(got.has_value(), c.receipts == 1);
        if (c.receiptStands) {
            ASSERT_EQ(questions.size(), 1);
            EXPECT_TRUE(questions[0].text.startsWith(QStringLiteral("#") + o.id)) << questions[0].text.toStdString();
        }
    }
}

} // namespace
