// The online checkout sheet driven through its states against a fake
// payment service on loopback (events and status on one address), and the
// order close that opens it.

#include "ui/pages/shell_fixture.h"
#include "ui/support/screen_fixture.h"
#include "ui/support/widget_grab.h"

#include "controllers/payment_controller.h"
#include "core/cloud/cloud_config.h"
#include "core/cloud/cloud_token_db.h"
#include "ui/widgets/widget_controller_context.h"

#include "support/fake_sse_streamer.h"
#include "ui/screens/order_screens/orders_widgets/order_payment_screen.h"
#include "ui/screens/payment/payment_checkout_sheet.h"

#include "ui/widgets/text_controller.h"

#include <QAbstractAnimation>
#include <QLabel>
#include <QVariantAnimation>

using namespace std::chrono_literals;
using Plan = FakeSseStreamer::Plan;

namespace {

// Both paths are served by the one fake streamer. The last part of the status path is the
// invoiceUuid that invoiceText() writes, so the two have to change together.
const QString kEvents = QStringLiteral("/payment/api/v1/pos/events");
const QString kStatus = QStringLiteral("/payment/api/v1/pos/u-1");

// Gives the invoice both as the service's answer and, through fromJson in open(), as the invoice
// the sheet starts with. The events pushed by the tests refer to the same "o1" and "u-1"; other
// ids would be ignored.
QByteArray invoiceText(const QString& status, const QString& receipt = {})
{
    Json j{{"id", "r1"}, {"branchId", "b1"}, {"orderId", "o1"}, {"invoiceUuid", "u-1"}, {"invoiceId", "77"},
           {"amount", 125000}, {"status", status}, {"checkoutUrl", "https://pay.example/c/u-1"}};
    // Without a receipt the key is left out, not written as an empty string, so the print hook
    // sees no value and records "-".
    if (!receipt.isEmpty())
        j["receiptUrl"] = receipt;
    return json::dump(j);
}

} // namespace

// Shows the real sheet on the home screen with a real payment service object that talks to the
// loopback streamer. The hooks only note what the sheet asks for, so a test reads the outcome from
// `stored` and `printed`.
class PaymentCheckoutSheetTest : public ScreenTest {
protected:
    // Opens the sheet on a draft invoice and returns once it has slid in. Plans for the first
    // event request must be set before this call, since the sheet may connect while it settles. It
    // returns void because the ASSERT macros can only be used in a void function.
    void open()
    {
        TavrixPaymentServices::Options o;
        o.baseUrl = streamer.url(QString());
        o.token = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t"); };
        // Sixty reads 20 ms apart give a test roughly 1.2 s, plus the time of the reads, to queue
        // its answers before the attempts run out.
        o.poll = {.attempts = 60, .interval = 20ms};
        o.sseRetry = 10ms;
        // A refused stream is retried every 10 ms and given up after 60 ms, so the fallback to
        // polling comes quickly.
        o.sseGiveUp = 60ms;
        PaymentCheckoutSheet::Hooks hooks;
        // Records the invoice status of each stored order in call order, with "none" for an order
        // whose invoice was dropped. The hooks capture the fixture and not the sheet, so they
        // still work after the sheet is gone.
        hooks.storeOrder = [this](Order order) -> QCoro::Task<> {
            stored << (order.paymentInvoice ? order.paymentInvoice->status : QStringLiteral("none"));
            co_return;
        };
        hooks.printReceipt = [this](AppModel, Order order, std::optional<QString> link) -> QCoro::Task<> {
            printed << order.paymentInvoice.value_or(PaymentInvoice()).receiptUrl.value_or("-") + " "
                           + link.value_or("-");
            co_return;
        };
        hooks.editPayments = editPaymentLines;
        // The sheet has to go well before the 800 ms answer in the late details test, so raising
        // this value means raising that delay too.
        hooks.autoClose = 300ms;
        Order order;
        order.id = "o1";
        // The price, the single "online" line and the invoice amount are all 125000; the editor's
        // total is checked against the same figure.
        order.price = 125000;
        order.paymentTypes = {Percent(QStringLiteral("online"), 125000)};
        AppModel model;
        model.isDark = dark;
        PaymentInvoice invoice = PaymentInvoice::fromJson(json::parse(invoiceText("draft")));
        showPaymentCheckoutSheet(home, invoice, order, model, std::make_shared<TavrixPaymentServices>(o), hooks);
        settle();
        sheet = find<PaymentCheckoutSheet>("paymentCheckoutSheet");
        ASSERT_NE(sheet, nullptr);
        waitUntilInView();
    }
    // The top side sheet has slid fully into view.
    void waitUntilInView()
    {
        // A route without a transition counts as in view at once. The 30 s is only an upper limit,
        // as the wait ends when the animation stops.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                Route* top = navigator->top();
                return top && (!top->transition() || top->transition()->state() == QAbstractAnimation::Stopped);
            },
            30000));
        settle();
    }
    // A picture of the window in the light and the dark theme.
    void shoot(const QString& name) { grabWidgetToPng(navigator, name + (dark ? "_dark" : "_light")); }
    // Looks the badge up afresh at each call, so it can be polled in a wait, but only while the
    // sheet is open: the result of find() is used without a null check.
    QString badge() const { return find<PaymentStatusBadge>("paymentStatusBadge")->status(); }

    FakeSseStreamer streamer;
    // Becomes null when the sheet is destroyed, which is how the tests see that it has closed.
    QPointer<PaymentCheckoutSheet> sheet;
    QStringList stored;
    QStringList printed;
    bool dark = false;
};

// The flows in the light and the dark theme, with a picture of each state.
class PaymentCheckoutThemeTest : public PaymentCheckoutSheetTest, public ::testing::WithParamInterface<bool> {
protected:
    // The theme must be chosen here, before the test body calls open(), because open() copies
    // `dark` into the model.
    void SetUp() override
    {
        PaymentCheckoutSheetTest::SetUp();
        dark = GetParam();
        useTranslationsForScreenshots();
    }
};

// Each TEST_P of this fixture runs twice, and the names end in "light" or "dark" to tell the runs
// apart.
INSTANTIATE_TEST_SUITE_P(Themes, PaymentCheckoutThemeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

TEST_P(PaymentCheckoutThemeTest, FollowsTheEventStreamToPaidThenStoresPrintsAndCloses)
{
    // An event of another invoice changes nothing; then progress, then paid.
    streamer.enqueueFor(kEvents, Plan::stream({"data: {\"orderId\":\"o9\",\"invoiceUuid\":\"u-9\",\"status\":\"success\"}\n\n"}));
    // This answer is for the read of the full invoice that follows the success event. The events
    // carry no receipt, so the printed address can only come from here.
    streamer.enqueueFor(kStatus, FakeSseStreamer::json(invoiceText("success", "https://r.example/1")));
    open();
    EXPECT_EQ(find<QLabel>("checkoutAmount")->text(), "125000 UZS");
    // Wait for the connection before pushing, so that the pushed events have a reader.
    ASSERT_TRUE(QTest::qWaitFor([&] { return streamer.openStreams() == 1; }, 10000));
    settle();
    EXPECT_EQ(badge(), "draft");
    EXPECT_EQ(sheet->state(), PaymentCheckoutSheet::State::listening);
    shoot("checkout_1_stream");

    // This event names the invoice only by its uuid and the later success event only by its order
    // id, so the test covers both ways of matching.
    streamer.push("data: {\"invoiceUuid\":\"u-1\",\"status\":\"progress\"}\n\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return badge() == QString("progress"); }, 10000));
    shoot("checkout_2_stream_progress");

    streamer.push("id: 5\ndata: {\"orderId\":\"o1\",\"status\":\"success\"}\n\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->state() == PaymentCheckoutSheet::State::paid; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("checkoutSuccess")->isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return printed.size() == 1; }, 10000));
    shoot("checkout_3_paid");
    EXPECT_EQ(printed[0], "https://r.example/1 -");
    // The success event stores the order once, and the full invoice with its receipt stores it
    // again, hence "success" twice.
    EXPECT_EQ(stored, QStringList({"progress", "success", "success"}));
    // The event stream was closed when the payment was final.
    ASSERT_TRUE(QTest::qWaitFor([&] { return streamer.openStreams() == 0; }, 10000));

    // The sheet closes itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 10000));
    // Depth 1 means only the home route is left.
    EXPECT_EQ(navigator->depth(), 1);
    shoot("checkout_4_closed_after_paid");
}

TEST_F(PaymentCheckoutSheetTest, APaymentWhoseDetailsComeAfterTheSheetClosedIsStillStoredAndPrinted)
{
    // The service confirms the payment, but its full invoice comes back only
    // after the sheet has closed itself.
    streamer.setDefaultPlan(Plan::stream({}));
    open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return streamer.openStreams() == 1; }, 10000));
    // The sheet closes about 300 ms after the payment and this answer takes 800 ms, which leaves
    // around half a second in which the sheet is gone and nothing may have been printed yet.
    FakeSseStreamer::Plan late = FakeSseStreamer::json(invoiceText("success", "https://r.example/2"));
    late.delayMs = 800;
    streamer.enqueueFor(kStatus, late);
    streamer.push("data: {\"orderId\":\"o1\",\"status\":\"success\"}\n\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 10000));
    // Printing waits for the full invoice, so the list must still be empty at this point.
    EXPECT_TRUE(printed.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return printed.size() == 1; }, 10000));
    EXPECT_EQ(printed[0], "https://r.example/2 -");
    EXPECT_EQ(stored, QStringList({"success", "success"}));
}

TEST_P(PaymentCheckoutThemeTest, PollsWhenTheStreamNeverConnectsAndAnErrorStays)
{
    // The status reads are refused (and polled again) until the answers
    // are queued.
    streamer.setDefaultPlan(Plan::answer(401));
    open();
    // The 401 default also refuses the event stream, and that is what drives the sheet into
    // polling.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->state() == PaymentCheckoutSheet::State::polling; }, 10000));
    shoot("checkout_5_poll");
    // Successive polls take these answers in order. The first repeats the status the sheet already
    // has and causes no store, so `stored` starts with "progress".
    streamer.enqueueFor(kStatus, FakeSseStreamer::json(invoiceText("draft")));
    streamer.enqueueFor(kStatus, FakeSseStreamer::json(invoiceText("progress")));
    streamer.enqueueFor(kStatus, FakeSseStreamer::json(invoiceText("error")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return badge() == QString("error"); }, 10000));
    EXPECT_EQ(sheet->state(), PaymentCheckoutSheet::State::failed);
    shoot("checkout_6_error_stays");
    // Nothing follows the invoice any more, and the sheet stays open.
    const int asked = streamer.requests().size();
    // 400 ms covers twenty poll intervals and is longer than the 300 ms auto close, so one wait
    // shows both that the polling has ended and that the sheet stays.
    QTest::qWait(400);
    EXPECT_EQ(streamer.requests().size(), asked);
    EXPECT_FALSE(sheet.isNull());
    EXPECT_EQ(stored, QStringList({"progress", "error"}));
    tap(find("checkoutPrintButton"));
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return printed.size() == 1; }, 30000));
    // An unpaid invoice has no receipt, so the button prints the checkout link instead.
    EXPECT_EQ(printed[0], "- https://pay.example/c/u-1");
}

TEST_F(PaymentCheckoutSheetTest, PaymentTypeButtonEditsTheLinesThenClosesTheSheet)
{
    useTranslationsForScreenshots();
    streamer.setDefaultPlan(Plan::stream({}));
    // Lines without "online" drop the invoice; keeping "online" keeps the
    // invoice the sheet was opened with, whatever it shows now.
    for (const bool keepOnline : {false, true}) {
        SCOPED_TRACE(keepOnline);
        // Both rounds share the fixture, so the list is emptied for each one.
        stored.clear();
        open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return streamer.openStreams() == 1; }, 10000));
        streamer.push("data: {\"invoiceUuid\":\"u-1\",\"status\":\"progress\"}\n\n");
        // The sheet must have moved on to "progress" before the editor opens; otherwise the
        // "draft" expected at the end would not prove that the original invoice was put back.
        ASSERT_TRUE(QTest::qWaitFor([&] { return stored.size() == 1; }, 10000));

        tap(find("checkoutPaymentTypeButton"));
        settle();
        waitUntilInView();
        auto* editor = find<OrderPaymentScreen>("orderPaymentScreen");
        ASSERT_NE(editor, nullptr);
        // The editor starts from the order's own lines, here the single online line.
        ASSERT_EQ(editor->model().lines().size(), 1);
        EXPECT_EQ(editor->model().lines()[0].name, "online");
        EXPECT_DOUBLE_EQ(editor->model().total(), 125000);
        if (!keepOnline) {
            editor->remove(0);
            editor->selectType(QStringLiteral("cash"));
            tap(find("paymentAddButton"));
            settle();
            grabWidgetToPng(navigator, "checkout_7_payment_type_editor");
        }
        tap(find("paymentSaveButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 10000));
        // The save stores the order once more: with "draft" if the online line was kept, with no
        // invoice if it was replaced by cash.
        EXPECT_EQ(stored, QStringList({"progress", keepOnline ? "draft" : "none"}));
        EXPECT_EQ(navigator->depth(), 1);
        // The old stream has to be gone before the next round, or that round's wait for one open
        // stream could be met by it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return streamer.openStreams() == 0; }, 10000));
    }
}

// A close paid online, end to end on real stores: the order close starts the
// invoice at the fake payment service, the checkout sheet opens over the
// closing screen, follows the event stream to "success" and the paid
// invoice ends up on the stored order.

namespace {

const QString kInvoice = QStringLiteral("/payment/api/v1/pos/invoice");

// Builds a token of header, payload and empty signature, each part in base64url without padding.
// `exp` is in seconds since the epoch, as the JWT standard has it.
QString unsignedJwt(qint64 exp)
{
    const auto part = [](const QByteArray& j) {
        return j.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part(R"({"alg":"none"})") + '.'
                               + part(QByteArray(R"({"exp":)") + QByteArray::number(exp) + "}") + '.');
}

// Runs the order close against the app's default stores, with only the payment service replaced by
// the streamer.
class OnlineCloseTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The address is shared by the whole process, so it is set before any close and cleared
        // again in TearDown().
        CloudConfig::setApiBaseUrl(streamer.url(QString()));
        const qint64 exp = QDateTime::currentSecsSinceEpoch() + 3600;
        // The two tokens expire one and two hours from now, so neither runs out during a test. The
        // save is awaited so that a close finds them stored.
        test::awaitTask(CloudTokenDB().saveToken(CloudToken{unsignedJwt(exp), unsignedJwt(exp + 3600), "b1", 3600}));
        screen = new QWidget;
        screen->setObjectName(QStringLiteral("closingScreen"));
        AppRouter::open(navigator, screen);
    }
    void TearDown() override
    {
        CloudConfig::setApiBaseUrl({});
        ShellTest::TearDown();
    }

    // An open order of one table, paid with the given payment lines.
    static Order orderPaidWith(QList<Percent> payments)
    {
        Place place;
        place.id = QStringLiteral("p1");
        place.name = QStringLiteral("Stol 1");
        Product product;
        product.id = QStringLiteral("pr1");
        product.name = QStringLiteral("Osh");
        product.price = 125000;
        OrderItem line;
        line.product = product;
        line.amount = 1;
        Order order;
        order.id = QStringLiteral("o1");
        order.place = place;
        order.status = QStringLiteral("opened");
        order.products = {line};
        // One item at 125000 makes the price, which the payment lines given by the tests match.
        order.price = 125000;
        order.paymentTypes = std::move(payments);
        order.createdDate = QStringLiteral("2026-12-14T12:00:00.000");
        order.orderNumber = QStringLiteral("1");
        return order;
    }

    // Waits for the close to finish, because the controller is a local that must outlive its
    // coroutine. The context comes from `screen`, which SetUp() has already put on the navigator.
    void close(const Order& order, bool useTax = true)
    {
        AppModel model;
        model.useTax = useTax;
        Employee cashier;
        cashier.id = QStringLiteral("e1");
        cashier.fullname = QStringLiteral("Kassir");
        OrderController controller(std::make_shared<WidgetControllerContext>(screen), cashier, order.place, model);
        OrderCloseOptions options;
        options.existingOrder = order;
        test::awaitTask(controller.closeOrder(std::nullopt, false, options));
    }

    // Reads the store anew at each call, so it can be polled. It only looks up "o1" and may hold
    // no order.
    static std::optional<Order> stored()
    {
        return test::awaitTask(PaymentController::defaultServices().storedOrder(QStringLiteral("o1")));
    }

    FakeSseStreamer streamer;
    QPointer<QWidget> screen;
};

} // namespace

TEST_F(OnlineCloseTest, TheCloseOpensTheCheckoutAndThePaymentReachesTheStoredOrder)
{
    streamer.enqueueFor(kInvoice, FakeSseStreamer::json(invoiceText("draft")));
    streamer.enqueueFor(kEvents, Plan::stream({}));
    streamer.enqueueFor(kStatus, FakeSseStreamer::json(invoiceText("success", "https://r.example/1")));

    close(orderPaidWith({Percent(QStringLiteral("online"), 125000)}));
    ASSERT_TRUE(waitUntil([&] { return find<PaymentCheckoutSheet>("paymentCheckoutSheet") != nullptr; }));
    QPointer<PaymentCheckoutSheet> sheet = find<PaymentCheckoutSheet>("paymentCheckoutSheet");
    // The invoice was asked for the order's whole price, and is on the
    // closed order already.
    ASSERT_FALSE(streamer.requests().isEmpty());
    EXPECT_EQ(streamer.requests().first().target, "/payment/api/v1/pos/invoice");
    ASSERT_TRUE(stored() && stored()->paymentInvoice);
    EXPECT_EQ(stored()->status, "completed");
    EXPECT_EQ(stored()->paymentInvoice->status, "draft");

    ASSERT_TRUE(waitUntil([&] { return streamer.openStreams() == 1; }));
    streamer.push("data: {\"orderId\":\"o1\",\"status\":\"success\"}\n\n");
    // The pointer is tested first because the sheet can vanish while the wait is running.
    ASSERT_TRUE(waitUntil([&] { return sheet && sheet->state() == PaymentCheckoutSheet::State::paid; }));
    // The full invoice (with its receipt link) is stored on the order.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Order> o = stored();
        return o && o->paymentInvoice && o->paymentInvoice->receiptUrl == QStringLiteral("https://r.example/1");
    }));
    EXPECT_EQ(stored()->paymentInvoice->status, "success");
    EXPECT_EQ(stored()->paymentTypes.size(), 1);

    tap(find("checkoutCloseButton"));
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
    // The checkout goes away without taking the closing screen below it along.
    EXPECT_EQ(topRoute(), AppRouter::routeName(screen));
}

// Each close breaks one condition: the first has an online line but no tax setting, the second has
// the tax setting but only cash.
TEST_F(OnlineCloseTest, NoInvoiceWithoutTheTaxSettingOrAnOnlineLine)
{
    close(orderPaidWith({Percent(QStringLiteral("online"), 125000)}), false);
    Order cash = orderPaidWith({Percent(QStringLiteral("cash"), 125000)});
    // Its own order and place ids keep the second close apart from the first order, which is
    // already in the stores.
    cash.id = QStringLiteral("o2");
    cash.place.id = QStringLiteral("p2");
    close(cash);
    // The condition is never true, so this simply lets events run for a while and gives an
    // unwanted request time to show up.
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(streamer.requests().isEmpty());
    EXPECT_EQ(find<PaymentCheckoutSheet>("paymentCheckoutSheet"), nullptr);
}
