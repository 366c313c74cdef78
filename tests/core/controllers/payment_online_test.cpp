// The online half of the payment controller: receipt lines of an invoice.

#include "controllers/payment_controller.h"

#include <gtest/gtest.h>

namespace {

// Checks how an order turns into receipt lines, and what creating or refunding an online invoice
// does to the order and the screen. The line builder is called directly with plain values. The
// invoice tests run the payment client against a fake HTTP service: an answer is queued, the
// controller makes its call, and the test reads the orders handed to the update callback and the
// screen events. A successful answer changes the stored order; a refused one stores nothing and
// shows a toast.
OrderItem ofdLine(const QString& name, double price, double amount, std::optional<QString> mxik = std::nullopt)
{
    OrderItem item;
    item.product.name = name;
    item.product.price = price;
    item.product.mxik = std::move(mxik);
    item.amount = amount;
    return item;
}

QStringList describe(const QList<OfdItem>& items)
{
    QStringList out;
    // Code and package go into one arg call, so a percent sign in the first cannot be taken for a
    // placeholder. Names such as "Zal (10.0%)" do not disturb the earlier calls, because no digit
    // follows the sign.
    for (const OfdItem& i : items)
        out << QStringLiteral("%1 x%2 @%3 =%4 [%5/%6]")
                   .arg(i.name)
                   .arg(i.qty)
                   .arg(i.price)
                   .arg(i.total)
                   .arg(i.mxik, i.packageCode);
    return out;
}

} // namespace

TEST(OfdItemsTest, LinesPercentsPlacePriceAndFee)
{
    AppModel model;
    model.feeMxik = "FEE";
    model.feePackage = "PK";

    Order order;
    // Quantity and price each lose their fraction before they are multiplied: 2.5 x 1000.9 becomes
    // 2 x 1000 = 2000. The percent lines still work from the exact sum.
    order.products = {ofdLine("Osh", 1000.9, 2.5, "MX1"), ofdLine("Choy", 500, 1)};
    order.place.name = "Zal";
    order.place.percent = 10;
    // The place percent has its own code and takes 10 % of S alone: 300.225 becomes 300. Adding
    // the place price first would give 400.
    order.place.percentMxik = "PM";
    order.place.price = 1000.7;
    order.price = 3300;
    order.feePercent = 10;
    // S = 2502.25 + 500 = 3002.25
    const QList<Percent> percents = {Percent("Xizmat", 5), Percent("Tiny", 0.01)};
    EXPECT_EQ(describe(PaymentController::buildOfdItems(order, percents, model)),
              QStringList({"Osh x2 @1000 =2000 [MX1/]", "Choy x1 @500 =500 [/]",
                           "Zal (10.0%) x1 @300 =300 [PM/PK]",
                           // 5 % of S + place price = 200.1475 -> 200; 0.01 % is below 1: no line
                           "Xizmat (5.0%) x1 @200 =200 [FEE/PK]",
                           "Zal x1 @1000 =1000 [FEE/PK]",
                           // 3300 - 3300 / 1.1 = 300
                           "Service fee (10.0%) x1 @300 =300 [FEE/PK]"}));

    // percentNull: no percent lines, but the place price stays.
    order.place.percentNull = true;
    order.feePercent.reset();
    EXPECT_EQ(describe(PaymentController::buildOfdItems(order, percents, model)),
              QStringList({"Osh x2 @1000 =2000 [MX1/]", "Choy x1 @500 =500 [/]", "Zal x1 @1000 =1000 [FEE/PK]"}));

    const Json j = OfdItem{.qty = 2, .price = 1000, .mxik = "M", .total = 2000, .packageCode = "P", .name = "Osh"}.toJson();
    EXPECT_EQ(json::dumpString(j),
              R"({"qty":2,"price":1000,"mxik":"M","total":2000,"packageCode":"P","name":"Osh"})");
}

// ---- invoice and refund against a fake payment service

#include "core/cloud/tavrix_payment_services.h"

#include "support/await_task.h"
#include "support/fake_peer_server.h"

using test::awaitTask;
using Answer = FakePeerServer::Answer;

class PaymentOnlineTest : public ::testing::Test {
protected:
    // Builds a controller whose services and screen callbacks write into the fixture. The lambdas
    // hold the fixture's pointer and read mounted and editorAnswer when called, so a test may
    // change both after building, but the controller must not be used once the fixture is gone.
    PaymentController controller(bool withScreen)
    {
        PaymentController::Services s;
        s.servicePercents = []() -> QCoro::Task<QList<Percent>> { co_return QList<Percent>{Percent("Xizmat", 10)}; };
        s.updateOrder = [this](Order o) -> QCoro::Task<> {
            stored.append(o);
            co_return;
        };
        s.paymentServices = [this] {
            TavrixPaymentServices::Options o;
            o.baseUrl = service.baseUrl();
            o.token = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t"); };
            return std::make_shared<TavrixPaymentServices>(o);
        };
        std::optional<FiscalScreen> screen;
        if (withScreen) {
            FiscalScreen f;
            f.mounted = [this] { return mounted; };
            f.toast = [this](FiscalScreen::ToastKind, const QString& text) { events << "toast " + text; };
            f.openCheckout = [this](PaymentInvoice i, Order o, AppModel, std::shared_ptr<TavrixPaymentServices>) {
                events << "checkout " + i.invoiceUuid + " " + o.paymentInvoice->invoiceUuid;
            };
            f.closeTop = [this] { events << "closeTop"; };
            f.editPayments = [this](QList<Percent> lines, double total) -> QCoro::Task<std::optional<QList<Percent>>> {
                events << QStringLiteral("editor %1 lines of %2").arg(lines.size()).arg(total);
                co_return editorAnswer;
            };
            screen = f;
        }
        return PaymentController(screen, std::make_shared<AppModel>(), s);
    }
    // 15000 online and 5000 cash make up the price of 20000. A refund takes the online part away
    // and leaves the cash line.
    static Order paidOnline()
    {
        Order o;
        o.id = "o1";
        o.price = 20000;
        OrderItem item;
        item.product.name = "Osh";
        item.product.price = 20000;
        item.amount = 1;
        o.products = {item};
        o.paymentTypes = {Percent("online", 15000), Percent("cash", 5000)};
        return o;
    }
    static Json invoice(const QString& status)
    {
        return Json{{"orderId", "o1"}, {"invoiceUuid", "u-1"}, {"amount", 20000}, {"status", status}};
    }

    FakePeerServer service;
    QList<Order> stored;
    QStringList events;
    bool mounted = true;
    std::optional<QList<Percent>> editorAnswer;
};

TEST_F(PaymentOnlineTest, CreateInvoiceStoresItOpensTheCheckoutOrShowsTheRefusal)
{
    service.enqueue("POST", "/payment/api/v1/pos/invoice", Answer::json(invoice("draft")));
    bool created = false;
    PaymentController c = controller(true);
    const Order updated = awaitTask(c.createInvoice(paidOnline(), [&] { created = true; }));
    ASSERT_TRUE(updated.paymentInvoice);
    EXPECT_TRUE(created);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].paymentInvoice->invoiceUuid, "u-1");
    EXPECT_EQ(events, QStringList({"checkout u-1 u-1"}));
    const Json body = service.requests().last().json();
    // The whole price is invoiced, not just the 15000 of the online line.
    EXPECT_EQ(body["amount"], 20000);
    EXPECT_EQ(body["ofdItems"].size(), 2u); // the line and the service percent

    service.enqueue("POST", "/payment/api/v1/pos/invoice", Answer::json(Json{{"error", "no branch"}}, 400));
    events.clear();
    const Order same = awaitTask(c.createInvoice(paidOnline(), [&] {}));
    EXPECT_FALSE(same.paymentInvoice);
    // The toast shows the service's answer body unchanged, and the order comes back without an
    // invoice. The count below stays at 1 because the refusal stored nothing.
    EXPECT_EQ(events, QStringList({R"(toast {"error":"no branch"})"}));
    EXPECT_EQ(stored.size(), 1);
}

TEST_F(PaymentOnlineTest, ARefundIsStoredEvenWhenTheScreenIsGone)
{
    Order order = paidOnline();
    order.paymentInvoice = PaymentInvoice::fromJson(invoice("success"));
    struct Case {
        const char* name;
        bool screen;
        bool mounted;
        std::optional<QList<Percent>> editor;
        QStringList events;
        QStringList finalLines;
    };
    // On a mounted screen the editor opens with the one remaining cash line against the full
    // 20000, and its answer replaces the lines; an empty answer becomes a single cash line of
    // 20000. Without a mounted screen no dialog is touched and cash 5000 stands, although it is
    // less than the price.
    const QList<Case> cases = {
        {"no screen: cash stays", false, false, std::nullopt, {}, {"cash 5000"}},
        {"screen gone: stored all the same", true, false, std::nullopt, {}, {"cash 5000"}},
        {"editor saves card", true, true, QList<Percent>{Percent("card", 20000)},
         {"closeTop", "editor 1 lines of 20000"}, {"card 20000"}},
        {"editor saves nothing paid: one cash line", true, true, QList<Percent>{},
         {"closeTop", "editor 1 lines of 20000"}, {"cash 20000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stored.clear();
        events.clear();
        mounted = c.mounted;
        editorAnswer = c.editor;
        service.enqueue("POST", "/payment/api/v1/pos/u-1/refund", Answer::json(invoice("revert")));
        // Built anew in each case because the screen, present or absent, is fixed when the
        // controller is constructed.
        PaymentController pc = controller(c.screen);
        awaitTask(pc.refundPayment(order));
        EXPECT_EQ(events, c.events);
        // Only the last write is examined, so the number of writes during a refund is left open.
        ASSERT_FALSE(stored.isEmpty());
        EXPECT_FALSE(stored.last().paymentInvoice);
        QStringList lines;
        for (const Percent& p : stored.last().paymentTypes)
            lines << p.name + " " + QString::number(p.percent);
        EXPECT_EQ(lines, c.finalLines);
    }

    // A refused refund changes nothing.
    stored.clear();
    events.clear();
    mounted = true;
    // The 409 ends the refund before a dialog closes or the editor opens, even though the screen
    // is mounted.
    service.enqueue("POST", "/payment/api/v1/pos/u-1/refund", Answer::json(Json{{"error", "too late"}}, 409));
    PaymentController pc = controller(true);
    awaitTask(pc.refundPayment(order));
    EXPECT_TRUE(stored.isEmpty());
    EXPECT_EQ(events, QStringList({R"(toast {"error":"too late"})"}));
}
