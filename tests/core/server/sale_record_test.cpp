// A sale is made from the till's own record, whoever sends its close: the
// main till's close routes on loopback, with the till's own fiscal step and
// a Qpos module on loopback that registers what it is sent. The request
// says how the guest paid; the lines, their prices, the total and every
// figure derived from it (the stored sale, its cash line, its income, the
// module's items and ReceivedCash, the printed receipt) come from the
// till's record. The fiscal fields are the fiscal step's alone.

#include "order_route_fixture.h"

#include "controllers/order_controller.h"
#include "controllers/payment_controller.h"
#include "core/config/app_text.h"
#include "core/config/font_utils.h"
#include "core/database/transactions_database.h"
#include "core/network/api.h"
#include "core/services/printer_services.h"
#include "server/close_fiscal.h"

#include "support/fake_fiscal_module.h"
#include "support/full_disk_vfs.h"
#include "support/pdf_reader.h"

#include <QRegularExpression>

namespace {

// Keeps every receipt the sale sends to the printer, as it was sent.
class SaleReceiptKeeper : public RecordingPrinting {
public:
    QCoro::Task<> printOrderCheck(AppModel settings, Order order, ReceiptPrintOptions options) override
    {
        receipts.append({settings, order});
        co_await RecordingPrinting::printOrderCheck(std::move(settings), std::move(order), options);
    }
    QList<QPair<AppModel, Order>> receipts;
};

} // namespace

class SaleRecordTest : public OrderRouteTest {
protected:
    void SetUp() override
    {
        // The till's own fiscal step, as production runs it.
        fiscalizer = paymentControllerFiscalizer();
        OrderRouteTest::SetUp();
        OrderPrinting::setInstance(&kept);
        saveSettings([this](AppModel& m) {
            m.fiscalType = QStringLiteral("qpos");
            m.fiscalDriveUrl = module.baseUrl();
        });
        test::awaitTask(ProductDatabase().set(osh));
        // Stock for every sale of the tables below (a sale past it is refused).
        Product stockedTea = tea;
        stockedTea.amount = 1000;
        test::awaitTask(ProductDatabase().set(stockedTea));
        test::awaitTask(FontUtils::instance().init());
    }

    void TearDown() override
    {
        OrderRouteTest::TearDown();
    }

    HttpResult close(const QString& path, const Order& order, const QByteArray& requestId = {})
    {
        QList<QPair<QByteArray, QByteArray>> headers = withPin("5678");
        if (!requestId.isEmpty())
            headers.append({ApiBase::kRequestIdHeader, requestId});
        return httpRequest("POST", url(path), json::dump(order.toJson()), headers);
    }
    void settle() { ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000)); }

    // The sold record of the place (the last one).
    std::optional<Order> saleAt(const QString& placeId)
    {
        std::optional<Order> found;
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (o.closed && o.place.isSet() && o.place->id == placeId)
                found = Order::fromIsar(o);
        return found;
    }
    // "Teax3@5000,..." of an order's lines.
    static std::string pricedLines(const Order& o)
    {
        QStringList out;
        for (const OrderItem& l : o.products)
            out << QStringLiteral("%1x%2@%3").arg(l.product.name).arg(l.amount).arg(l.product.price);
        return out.join(',').toStdString();
    }
    // "cash 15000,..." of an order's payment lines.
    static std::string paymentLines(const Order& o)
    {
        QStringList out;
        for (const Percent& p : o.paymentTypes)
            out << QStringLiteral("%1 %2").arg(p.name).arg(p.percent);
        return out.join(',').toStdString();
    }
    QList<double> incomes()
    {
        QList<double> out;
        for (const Transaction& t : TransactionsDatabase().getDayTransactions(DateTime::now()))
            out << t.value;
        std::sort(out.begin(), out.end());
        return out;
    }
    // The module's figures of the order's sale receipt: "items=.. cash=.. card=..".
    std::string moduleSale(const QString& orderId)
    {
        const FakeFiscalModule::Receipt* r = module.receipt(orderId);
        if (!r)
            return "none";
        return QStringLiteral("items=%1 cash=%2 card=%3").arg(r->items).arg(r->cash).arg(r->card).toStdString();
    }
    // The totals the receipt printed for the order prints, in order
    // ("Jami: 15 000 UZS" read back as 15000).
    QList<qint64> printedTotals(const QString& orderId)
    {
        for (const auto& [settings, order] : kept.receipts) {
            if (order.id != orderId)
                continue;
            const QByteArray pdf = PrinterServices(settings, order).buildDocument(CheckOptions{}, {}, QImage()).toPdf();
            QList<qint64> totals;
            const QString label = appText(QStringLiteral("total"));
            for (const QString& line : test::readPdf(pdf).texts()) {
                if (!line.startsWith(label) || !line.contains(QStringLiteral("UZS")))
                    continue;
                QString digits = line;
                digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
                totals << digits.toLongLong();
            }
            return totals;
        }
        return {};
    }

    // Fiscal fields and state of a stored order: "sign seq status".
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
    std::string lines(const QString& placeId) { return linesAt(placeId).toStdString(); }

    // Sells the place's open order through the one-request close.
    Order sellOpen(const Place& place, QList<Percent> payments = {})
    {
        const std::optional<Order> open = stored(place.id);
        if (!open) {
            ADD_FAILURE() << "no open order at " << place.id.toStdString();
            return {};
        }
        Order closing = *open;
        closing.expectedUpdatedDate = closing.updatedDate;
        closing.status = QStringLiteral("completed");
        closing.paymentTypes = std::move(payments);
        const HttpResult r = close("/api/v2/order-close/" + place.id, closing);
        EXPECT_EQ(r.status, 200) << r.body.constData();
        settle();
        return OrderDatabase().getOrderById(closing.id).value_or(Order());
    }

    const Product osh = OS::product("osh", "Osh", 30000, 50);
    FakeFiscalModule module{FakeFiscalModule::Type::qpos};
    SaleReceiptKeeper kept;
};

// Tea x3 at 5,000 and Osh x2 at 30,000: whatever the body says of the money,
// the stored sale, its cash line and income, the module's items and
// ReceivedCash and the two totals of the printed receipt are the till's
// total; payment lines that do not add up to it are refused before any
// receipt, in the payment sheet's words.
TEST_F(SaleRecordTest, TheSaleIsTheTillsRecordWhateverTheBodySaysOfTheMoney)
{
    enum class Kind { table, counter, raised };
    struct Case {
        const char* name;
        const char* path; // "<place>" is the case's place
        Kind kind;
        double bodyLinePrice; // 0: as stored
        QList<Percent> payments;
        int status;
        const char* lines;  // the stored sale's lines
        double total;
    };
    const QString summError = appText(QStringLiteral("paymentSummError"));
    const Case cases[] = {
        {"body cash 1, one-request close", "/api/v2/order-close/<place>", Kind::table, 0, {Percent("cash", 1)}, 400,
         "", 0},
        {"body cash 1, older close", "/api/v2/orders", Kind::table, 0, {Percent("cash", 1)}, 400, "", 0},
        {"body lines at 1 and cash 15,000", "/api/v2/order-close/<place>", Kind::table, 1, {Percent("cash", 15000)},
         200, "Teax3@5000", 15000},
        {"cash and card adding up", "/api/v2/orders", Kind::table, 0,
         {Percent("cash", 10000), Percent("card", 5000)}, 200, "Teax3@5000", 15000},
        {"counter sale with lines at 1, one-request close", "/api/v2/order-close/<place>", Kind::counter, 1, {}, 200,
         "Teax3@5000", 15000},
        {"counter sale with lines at 1, older close", "/api/v2/orders", Kind::counter, 1, {}, 200, "Teax3@5000",
         15000},
        {"opened at 30,000, raised to 35,000, closed at its version", "/api/v2/order-close/<place>", Kind::raised, 0,
         {}, 200, "Oshx2@30000", 60000},
    };
    int n = 0;
    QList<double> booked;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Place place = OS::table(QStringLiteral("s%1").arg(++n), QStringLiteral("Table"));
        Order closing;
        if (c.kind == Kind::counter) {
            closing = orderAt(place, {OS::line(tea, 3, place.id)});
            closing.id.clear();
        } else if (c.kind == Kind::raised) {
            Product at30 = osh;
            at30.price = 30000;
            test::awaitTask(ProductDatabase().set(at30));
            closing = open(place, {OS::line(at30, 2, place.id)});
            Product at35 = osh;
            at35.price = 35000;
            test::awaitTask(ProductDatabase().set(at35));
            closing.expectedUpdatedDate = closing.updatedDate;
        } else {
            closing = open(place, {OS::line(tea, 3, place.id)});
            closing.expectedUpdatedDate = closing.updatedDate;
        }
        if (c.bodyLinePrice > 0)
            for (OrderItem& l : closing.products)
                l.product.price = c.bodyLinePrice;
        closing.status = QStringLiteral("completed");
        closing.price = 1;
        closing.paymentTypes = c.payments;
        const int receiptsBefore = int(module.receipts.size());
        const HttpResult r = close(QString(c.path).replace("<place>", place.id), closing);
        settle();
        EXPECT_EQ(r.status, c.status) << r.body.constData();
        if (r.status != c.status)
            continue;
        if (c.status != 200) {
            EXPECT_EQ(json::stringOr(r.json(), "error"), summError) << r.body.constData();
            EXPECT_EQ(int(module.receipts.size()), receiptsBefore);
            EXPECT_FALSE(saleAt(place.id));
            EXPECT_EQ(lines(place.id), "Teax3");
            EXPECT_EQ(incomes(), booked);
            continue;
        }
        const std::optional<Order> sale = saleAt(place.id);
        ASSERT_TRUE(sale);
        booked << c.total;
        std::sort(booked.begin(), booked.end());
        EXPECT_EQ(sale->price, c.total);
        EXPECT_EQ(pricedLines(*sale), c.lines);
        const std::string paid =
            c.payments.isEmpty() ? QStringLiteral("cash %1").arg(c.total).toStdString() : paymentLines(closing);
        EXPECT_EQ(paymentLines(*sale), paid);
        const qint64 cash = c.payments.isEmpty() ? qint64(c.total) : qint64(c.payments[0].percent);
        EXPECT_EQ(moduleSale(sale->id), QStringLiteral("items=%1 cash=%2 card=%3")
                                            .arg(qint64(c.total))
                                            .arg(cash)
                                            .arg(qint64(c.total) - cash)
                                            .toStdString());
        EXPECT_EQ(sale->fiscalSign.value_or(QString()).toStdString(),
                  module.receipt(sale->id) ? module.receipt(sale->id)->sign.toStdString() : "none");
        EXPECT_EQ(incomes(), booked);
        EXPECT_EQ(printedTotals(sale->id), QList<qint64>({qint64(c.total), qint64(c.total)}));
    }
}

// A hall whose table charges 10 % service and 2,000 for the table: a close
// whose body's copy of the table charges nothing (or says the table takes no
// service percent) sells at the till's own charges, for a stored order and
// a counter sale alike.
TEST_F(SaleRecordTest, ThePlacesChargesAreTheTillsWhateverTheBodysCopyOfThePlaceSays)
{
    Place table = OS::table(QStringLiteral("vip1"), QStringLiteral("VIP 1"));
    table.percent = 10;
    table.price = 2000;
    Place hall = OS::table(QStringLiteral("vip"), QStringLiteral("VIP"));
    hall.children = QList<Place>{table};
    test::awaitTask(seedPlaces({hall}));
    // Tea x3 at 5,000: 15,000 + 10 % + 2,000.
    const double total = 18500;
    QList<double> booked;
    for (const bool counter : {false, true}) {
        SCOPED_TRACE(counter ? "counter sale" : "stored order");
        Order closing;
        if (counter) {
            closing = orderAt(table, {OS::line(tea, 3, table.id)});
            closing.id.clear();
        } else {
            closing = open(table, {OS::line(tea, 3, table.id)});
            closing.expectedUpdatedDate = closing.updatedDate;
        }
        closing.place.percent = 0;
        closing.place.percentNull = true;
        closing.place.price = 0;
        closing.status = QStringLiteral("completed");
        closing.price = 15000;
        const HttpResult r = close("/api/v2/order-close/" + table.id, closing);
        settle();
        ASSERT_EQ(r.status, 200) << r.body.constData();
        const std::optional<Order> sale = saleAt(table.id);
        ASSERT_TRUE(sale);
        EXPECT_EQ(sale->price, total);
        EXPECT_EQ(paymentLines(*sale), "cash 18500");
        booked << total;
        EXPECT_EQ(incomes(), booked);
        // The lines' sum, then the total with the table's charges.
        EXPECT_EQ(printedTotals(sale->id), QList<qint64>({15000, qint64(total)}));
    }
}

// Two cashiers close one table at the version both read, A paying cash, B by
// card: B's close is a conflict that carries the sale, and nothing more is
// registered, booked or printed. Only A's request again, or the same lines
// and payment lines, get the first close's answer.
TEST_F(SaleRecordTest, ASecondCloseOfASoldOrderIsItsFirstOnlyWhenItSaysTheSame)
{
    const Order read = open(t1, {OS::line(tea, 1)});
    Order byA = read;
    byA.expectedUpdatedDate = read.updatedDate;
    byA.status = QStringLiteral("completed");
    byA.paymentTypes = {Percent("cash", 5000)};
    ASSERT_EQ(close("/api/v2/order-close/t1", byA, "close-a").status, 200);
    settle();
    const std::optional<Order> sold = OrderDatabase().getOrderById(read.id);
    ASSERT_TRUE(sold && sold->status == "completed");
    const QList<double> booked = incomes();
    const int printedBefore = int(kept.receipts.size());

    struct Case {
        const char* name;
        const char* path;
        QByteArray requestId;
        double teaAmount;
        QList<Percent> payments;
        int status;
    };
    const Case cases[] = {
        {"A's request again, whatever it carries", "/api/v2/order-close/t1", "close-a", 1, {Percent("card", 5000)}, 200},
        {"the same lines and payment lines", "/api/v2/order-close/t1", "close-a2", 1, {Percent("cash", 5000)}, 200},
        {"the same lines, no payment lines (all cash)", "/api/v2/orders", "", 1, {}, 200},
        {"B paying by card", "/api/v2/order-close/t1", "close-b", 1, {Percent("card", 5000)}, 409},
        {"B paying by card, older close", "/api/v2/orders", "", 1, {Percent("card", 5000)}, 409},
        {"B with another line", "/api/v2/order-close/t1", "close-b2", 2, {Percent("cash", 10000)}, 409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Order byB = byA;
        byB.products[0].amount = c.teaAmount;
        byB.paymentTypes = c.payments;
        const HttpResult r = close(c.path, byB, c.requestId);
        settle();
        EXPECT_EQ(r.status, c.status) << r.body.constData();
        if (c.status == 409) {
            const Json sale = r.json().value("soldOrder", Json());
            ASSERT_TRUE(sale.is_object()) << r.body.constData();
            const Order shown = Order::fromJson(sale);
            EXPECT_EQ(shown.id.toStdString(), read.id.toStdString());
            EXPECT_EQ(shown.status.value_or(QString()).toStdString(), "completed");
            EXPECT_EQ(paymentLines(shown), "cash 5000");
        }
        EXPECT_EQ(module.receiptsOf(read.id), 1);
        EXPECT_EQ(incomes(), booked);
        EXPECT_EQ(int(kept.receipts.size()), printedBefore);
        const Order now = *OrderDatabase().getOrderById(read.id);
        EXPECT_EQ(paymentLines(now), "cash 5000");
        EXPECT_EQ(now.fiscalSign.value_or(QString()).toStdString(), sold->fiscalSign.value_or(QString()).toStdString());
    }
}

// A copy of a sale or of an open order, sent by every door a copy has (the
// update route with and without a version, the open route, a terminal's
// payment-line save), never sets, changes or clears the fiscal fields or
// the refunded state; the till's own refund does.
TEST_F(SaleRecordTest, ACopyNeverWritesTheFiscalFieldsOrTheRefundedState)
{
    open(t1, {OS::line(tea, 1)});
    const Order sold = sellOpen(t1);
    const std::string asSold = fiscalOf(sold.id);
    ASSERT_TRUE(module.receipt(sold.id));
    ASSERT_EQ(asSold, QStringLiteral("%1 %2 completed")
                          .arg(module.receipt(sold.id)->sign)
                          .arg(module.receipt(sold.id)->seq)
                          .toStdString());

    struct Case {
        const char* name;
        const char* method;
        bool version;
        const char* status;
        const char* sign; // null: the fields cleared
    };
    const Case soldCases[] = {
        {"no version, fields cleared", "PUT", false, "completed", nullptr},
        {"no version, a sign the module never issued", "PUT", false, "completed", "FAKE-1"},
        {"at its version, fields cleared", "PUT", true, "completed", nullptr},
        {"status refunded, no refund receipt", "PUT", false, "refunded", nullptr},
        {"status refunded with a sign", "PUT", true, "refunded", "FAKE-2"},
    };
    for (const Case& c : soldCases) {
        SCOPED_TRACE(c.name);
        Order copy = *OrderDatabase().getOrderById(sold.id);
        copy.clearFiscal();
        if (c.sign) {
            copy.fiscalSign = QString::fromLatin1(c.sign);
            copy.fiscalReceiptSeq = 999;
        }
        copy.status = QString::fromLatin1(c.status);
        if (c.version)
            copy.expectedUpdatedDate = copy.updatedDate;
        else
            copy.expectedUpdatedDate.reset();
        const HttpResult r = send(c.method, "/api/v2/order/t1", copy.toJson(), "5678");
        // A refund is the fiscal step's: a copy saying refunded is refused.
        if (copy.status == QStringLiteral("refunded"))
            EXPECT_EQ(r.status, 400) << r.body.constData();
        else
            EXPECT_TRUE(r.status == 200 || r.status == 409) << r.status << " " << r.body.constData();
        EXPECT_EQ(fiscalOf(sold.id), asSold);
    }

    // The till's own refund writes the refund receipt and the state.
    const Order readBeforeRefund = *OrderDatabase().getOrderById(sold.id);
    AppModel settings = test::awaitTask(AppStateDatabase().getApp());
    PaymentController fiscal(std::nullopt, std::make_shared<AppModel>(settings));
    const std::optional<QposReceiptInfo> refund = test::awaitTask(fiscal.fiscalRefundOrder(readBeforeRefund));
    ASSERT_TRUE(refund);
    Order refunded = PaymentController::applyReceipt(readBeforeRefund, *refund);
    refunded.status = QStringLiteral("refunded");
    test::awaitTask(OrderController::onUpdateOrder(refunded));
    const std::string asRefunded = fiscalOf(sold.id);
    ASSERT_TRUE(module.receipt(sold.id, 4));
    ASSERT_EQ(asRefunded, QStringLiteral("%1 %2 refunded")
                              .arg(module.receipt(sold.id, 4)->sign)
                              .arg(module.receipt(sold.id, 4)->seq)
                              .toStdString());

    // A terminal's payment-line save from the copy read before the refund:
    // the payment lines change, the refund stays.
    Order fromTheSheet = readBeforeRefund;
    fromTheSheet.paymentTypes = {Percent("card", 5000)};
    EXPECT_EQ(outcome(terminal->amendOrder(fromTheSheet, OrderPart::payments | OrderPart::fiscal | OrderPart::refund)),
              200);
    EXPECT_EQ(fiscalOf(sold.id), asRefunded);
    EXPECT_EQ(paymentLines(*OrderDatabase().getOrderById(sold.id)), "card 5000");

    // An open order keeps the receipt its failed close left on it, and a
    // new one takes none from its copy.
    const Order openT2 = open(t2, {OS::line(tea, 1, "t2")});
    Order issued = openT2;
    issued.fiscalSign = QStringLiteral("FS1001");
    issued.fiscalReceiptSeq = 1001;
    ASSERT_TRUE(OrderDatabase().keepIssuedReceipt(issued));
    const std::string kept1001 = fiscalOf(openT2.id);
    ASSERT_EQ(kept1001, "FS1001 1001 opened");
    Order added = *stored("t2");
    added.clearFiscal();
    added.expectedUpdatedDate = added.updatedDate;
    added.updatedDate = QStringLiteral("2024-05-01T10:05:00.000");
    added.products.append(OS::line(cake, 1, "t2"));
    EXPECT_EQ(send("PUT", "/api/v2/order/t2", added.toJson(), "5678").status, 200);
    EXPECT_EQ(lines("t2"), "Teax1,Cakex1");
    EXPECT_EQ(fiscalOf(openT2.id), kept1001);
    Order reopened = *stored("t2");
    reopened.fiscalSign = QStringLiteral("FAKE-3");
    reopened.fiscalReceiptSeq = 3;
    reopened.expectedUpdatedDate = reopened.updatedDate;
    EXPECT_EQ(send("POST", "/api/v2/order/t2", reopened.toJson(), "5678").status, 200);
    EXPECT_EQ(fiscalOf(openT2.id), kept1001);

    const Place t3 = OS::table(QStringLiteral("t3"), QStringLiteral("Bar"));
    Order fresh = orderAt(t3, {OS::line(tea, 1, "t3")});
    fresh.fiscalSign = QStringLiteral("FAKE-4");
    fresh.fiscalReceiptSeq = 4;
    EXPECT_EQ(send("POST", "/api/v2/order/t3", fresh.toJson(), "5678").status, 200);
    const std::optional<Order> atT3 = stored("t3");
    ASSERT_TRUE(atT3);
    EXPECT_EQ(fiscalOf(atT3->id), "null null opened");
}

// A close whose receipt was issued but whose save failed leaves the open
// order carrying it: a waiter's delete, the terminal's and the
// administrator's, is refused with the reason, and the close books that
// receipt without asking the module for a second one.
TEST_F(SaleRecordTest, AnOpenOrderCarryingAnIssuedReceiptIsClosedNeverDeleted)
{
    // Waiters may clear bills here: the issued receipt alone refuses.
    saveSettings([](AppModel& m) { m.canWaiterDecrease = true; });
    const Order read = open(t1, {OS::line(tea, 1)});
    Order issued = read;
    issued.fiscalSign = QStringLiteral("FS1001");
    issued.fiscalReceiptSeq = 1001;
    issued.fiscalQrUrl = QStringLiteral("https://ofd/FS1001");
    ASSERT_TRUE(OrderDatabase().keepIssuedReceipt(issued));

    const HttpResult r = send("DELETE", "/api/v2/order/t1", Json::object(), "1234");
    EXPECT_EQ(r.status, 409) << r.body.constData();
    EXPECT_TRUE(json::stringOr(r.json(), "message").contains("o'chirib bo'lmaydi")) << r.body.constData();
    EXPECT_EQ(outcome(terminal->deletePlaceOrder("t1")), 409);
    EXPECT_THROW(test::awaitTask(OrderController::onDeleteOrder(read.id)), OrderVersionConflict);
    EXPECT_EQ(fiscalOf(read.id), "FS1001 1001 opened");
    EXPECT_EQ(lines("t1"), "Teax1");

    const Order sold = sellOpen(t1);
    EXPECT_EQ(fiscalOf(sold.id), "FS1001 1001 completed");
    EXPECT_EQ(module.receiptsOf(read.id), 0);
    EXPECT_EQ(incomes(), QList<double>({5000}));
}

// With firstDecrease on, stock moves when lines are written; a counter
// sale's lines never were, so its close books them: 100 -> 98 for two teas,
// by either close route, as through a table.
TEST_F(SaleRecordTest, ACounterSaleBooksItsStockWhateverFirstDecreaseSays)
{
    saveSettings([](AppModel& m) { m.firstDecrease = true; });
    Product stocked = tea;
    stocked.amount = 100;
    test::awaitTask(ProductDatabase().set(stocked));
    const auto teaStock = [] { return test::awaitTask(ProductDatabase().getProductById("tea"))->amount; };

    struct Case {
        const char* name;
        const char* path;
        bool table;
    };
    const Case cases[] = {
        {"counter sale, one-request close", "/api/v2/order-close/c1", false},
        {"counter sale, older close", "/api/v2/orders", false},
        {"through a table", "/api/v2/order-close/c1", true},
    };
    const Place counter = OS::table(QStringLiteral("c1"), QStringLiteral("Counter"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double before = teaStock();
        Order closing;
        if (c.table) {
            closing = open(counter, {OS::line(stocked, 2, "c1")});
            settle();
            closing.expectedUpdatedDate = closing.updatedDate;
        } else {
            closing = orderAt(counter, {OS::line(stocked, 2, "c1")});
            closing.id.clear();
        }
        closing.status = QStringLiteral("completed");
        const HttpResult r = close(c.path, closing);
        settle();
        ASSERT_EQ(r.status, 200) << r.body.constData();
        EXPECT_EQ(teaStock(), before - 2);
    }
    EXPECT_EQ(teaStock(), 94);
}

// Every number a request carries is refused at the door, whichever door:
// the two close routes (a table's close, a counter sale) and a terminal's
// writes. The table holds Tea x3 (15,000); Cake has 10 in stock. A refused
// request answers 400 in the till's words and leaves no sale, no income, no
// receipt asked of the module, the table's order as it was and Cake's stock.
TEST_F(SaleRecordTest, ANumberNoScreenWouldGiveIsRefusedAtEveryDoorBeforeAnythingIsStored)
{
    const Order read = open(t1, {OS::line(tea, 3)});
    const auto cakeStock = [] { return test::awaitTask(ProductDatabase().getProductById("cake"))->amount; };
    const double cakeBefore = cakeStock();
    // A table's close at the version read.
    const auto tableClose = [&] {
        Order o = read;
        o.expectedUpdatedDate = read.updatedDate;
        o.status = QStringLiteral("completed");
        return o.toJson();
    };
    // A counter sale at the second table: Tea x3 and the case's Cake.
    const auto counterSale = [&](double cakes) {
        Order o = orderAt(t2, {OS::line(tea, 3, t2.id), OS::line(cake, cakes, t2.id)});
        o.id.clear();
        o.status = QStringLiteral("completed");
        return o.toJson();
    };
    // A terminal's copy of the table's order at its version, Cake added.
    const auto tableWrite = [&](double cakes) {
        Order o = read;
        o.expectedUpdatedDate = read.updatedDate;
        o.products.append(OS::line(cake, cakes));
        return o.toJson();
    };
    const auto withKey = [](Json j, const char* key, Json value) {
        j[key] = std::move(value);
        return j;
    };
    const auto withPayments = [](Json j, Json lines) {
        j["paymentTypes"] = std::move(lines);
        return j;
    };
    // The last line's amount replaced.
    const auto withLine = [](Json j, Json amount) {
        j["products"].back()["amount"] = std::move(amount);
        return j;
    };
    const auto pay = [](const char* name, double sum) { return Json{{"name", name}, {"percent", sum}}; };
    const auto text = [](const Json& j, const char* from, const char* to) {
        return json::dump(j).replace(from, to);
    };
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        QByteArray body;
        const char* error; // the text's key
    };
    const Json close = tableClose();
    const Case cases[] = {
        {"fee 1e18 on the table's close", "POST", "/api/v2/order-close/t1",
         json::dump(withKey(close, "feePercent", 1e18)), "feePercentInvalid"},
        {"fee -100 on the older close", "POST", "/api/v2/orders",
         json::dump(withKey(close, "feePercent", -100)), "feePercentInvalid"},
        {"fee -10 on a counter sale", "POST", "/api/v2/orders",
         json::dump(withKey(counterSale(1), "feePercent", -10)), "feePercentInvalid"},
        {"fee 1e18 written on the open order", "PUT", "/api/v2/order/t1",
         json::dump(withKey(tableWrite(1), "feePercent", 1e18)), "feePercentInvalid"},
        {"Cake x-1 in a counter sale", "POST", "/api/v2/orders",
         json::dump(counterSale(-1)), "quantityInvalid"},
        {"Cake x1e12 in a counter sale", "POST", "/api/v2/order-close/t2",
         json::dump(counterSale(1e12)), "quantityInvalid"},
        {"Cake x1e18 in a counter sale", "POST", "/api/v2/orders",
         json::dump(counterSale(1e18)), "quantityInvalid"},
        {"Cake x1e9 in a counter sale: a sum past the module's", "POST", "/api/v2/orders",
         json::dump(counterSale(1e9)), "sumTooLarge"},
        {"Cake x-1 written by a terminal", "PUT", "/api/v2/order/t1",
         json::dump(tableWrite(-1)), "quantityInvalid"},
        {"Cake x0 written by a terminal", "POST", "/api/v2/order/t1",
         json::dump(tableWrite(0)), "quantityInvalid"},
        {"cash -15,000 and card 30,000", "POST", "/api/v2/order-close/t1",
         
             json::dump(withPayments(close, Json::array({pay("cash", -15000), pay("card", 30000)}))),
         "paymentLineInvalid"},
        {"a payment method the till does not know", "POST", "/api/v2/orders",
         json::dump(withPayments(close, Json::array({pay("bitcoin", 15000)}))),
         "paymentLineInvalid"},
        {"a NaN quantity", "POST", "/api/v2/orders", text(withLine(counterSale(1), 7654321), "7654321", "NaN"),
         "requestValueInvalid"},
        {"an Infinity fee", "POST", "/api/v2/order-close/t1", text(withKey(close, "feePercent", 7654321), "7654321",
                                                                      "Infinity"),
         "requestValueInvalid"},
        {"a fee as a string", "POST", "/api/v2/order-close/t1",
         json::dump(withKey(close, "feePercent", "10")), "requestValueInvalid"},
        {"a null price", "POST", "/api/v2/orders",
         json::dump(withKey(close, "price", nullptr)), "requestValueInvalid"},
        {"a quantity as a string, written by a terminal", "PUT", "/api/v2/order/t1",
         json::dump(withLine(tableWrite(1), "1")), "requestValueInvalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult r = httpRequest(c.method, url(QString::fromLatin1(c.path)), c.body, withPin("5678"));
        settle();
        EXPECT_EQ(r.status, 400) << r.body.constData();
        EXPECT_EQ(json::stringOr(r.json(), "error"), appText(QString::fromLatin1(c.error))) << r.body.constData();
        EXPECT_TRUE(module.receipts.isEmpty());
        EXPECT_TRUE(sales().isEmpty());
        EXPECT_TRUE(incomes().isEmpty());
        EXPECT_EQ(lines("t1"), "Teax3");
        EXPECT_FALSE(stored("t1")->feePercent);
        EXPECT_EQ(lines("t2"), "-");
        EXPECT_EQ(cakeStock(), cakeBefore);
    }
    // The table's own close still sells it.
    EXPECT_EQ(sellOpen(t1).price, 15000);
}

// A counter sale whose body names a place the till does not keep, with that
// place's percent and price: the place lends no charges. Tea x3 sells for
// 15,000: the sale, its cash line and income, the module's items and
// ReceivedCash, and both printed totals.
TEST_F(SaleRecordTest, APlaceTheTillDoesNotKeepLendsNoCharges)
{
    const struct {
        const char* name;
        double percent;
        double price;
    } cases[] = {
        {"percent -90", -90, 0},
        {"percent -100 and price -1,000", -100, -1000},
        {"percent 1e18", 1e18, 0},
        {"price 1e18", 0, 1e18},
    };
    int n = 0;
    QList<double> booked;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Place nowhere = OS::table(QStringLiteral("nowhere%1").arg(++n), QStringLiteral("Nowhere"));
        nowhere.percent = c.percent;
        nowhere.price = c.price;
        Order sale = orderAt(nowhere, {OS::line(tea, 3, nowhere.id)});
        sale.id.clear();
        sale.status = QStringLiteral("completed");
        const HttpResult r = close("/api/v2/orders", sale);
        settle();
        ASSERT_EQ(r.status, 200) << r.body.constData();
        const std::optional<Order> sold = saleAt(nowhere.id);
        ASSERT_TRUE(sold);
        EXPECT_EQ(sold->price, 15000);
        EXPECT_EQ(paymentLines(*sold), "cash 15000");
        booked << 15000;
        EXPECT_EQ(incomes(), booked);
        EXPECT_EQ(moduleSale(sold->id), "items=15000 cash=15000 card=0");
        EXPECT_EQ(printedTotals(sold->id), QList<qint64>({15000, 15000}));
    }
}

// A 15,000 sale paid cash: a correction of how its guest paid (the update
// route with the sale's copy) is stored only when its lines add up to the
// total, each line a known method and not negative; the income moves with
// the lines; an invoice the body carries is never stored; and with
// allowCloseWaiter off a waiter may not make it, a cashier may.
TEST_F(SaleRecordTest, ACorrectionOfASalesPaymentLinesAddsUpMovesTheIncomeAndNeedsTheRightToClose)
{
    open(t1, {OS::line(tea, 3)});
    const Order sold = sellOpen(t1);
    ASSERT_EQ(sold.price, 15000);
    const QString summError = appText(QStringLiteral("paymentSummError"));
    const QString lineError = appText(QStringLiteral("paymentLineInvalid"));
    const auto incomeTypes = [] {
        QStringList out;
        for (const Transaction& t : TransactionsDatabase().getDayTransactions(DateTime::now()))
            out << QStringLiteral("%1 %2").arg(t.paymentType).arg(t.value);
        return out.join(';').toStdString();
    };
    const auto pay = [](const char* name, double sum) { return Json{{"name", name}, {"percent", sum}}; };
    const Json invoice{{"id", "inv-1"},     {"branchId", "b"},      {"orderId", sold.id.toStdString()},
                       {"invoiceUuid", "u"}, {"invoiceId", "i"},     {"amount", 1500000},
                       {"status", "success"}};
    struct Case {
        const char* name;
        bool waiterMayClose;
        QByteArray pin;
        Json payments;
        Json invoice;
        int status;
        QString error;
        const char* stored; // the sale's payment lines after
        const char* income; // its income's payment type and value after
    };
    const Case cases[] = {
        {"cash 1", true, "1234", Json::array({pay("cash", 1)}), nullptr, 400, summError, "cash 15000", "cash 15000"},
        {"none", true, "1234", Json::array(), nullptr, 400, summError, "cash 15000", "cash 15000"},
        {"cash -15,000", true, "1234", Json::array({pay("cash", -15000)}), nullptr, 400, lineError, "cash 15000",
         "cash 15000"},
        {"cash 1e18", true, "1234", Json::array({pay("cash", 1e18)}), nullptr, 400, lineError, "cash 15000",
         "cash 15000"},
        {"a line without an amount", true, "1234", Json::array({Json{{"name", "cash"}}}), nullptr, 400, summError,
         "cash 15000", "cash 15000"},
        {"a made-up online invoice", true, "1234", Json::array({pay("cash", 15000)}), invoice, 200, {}, "cash 15000",
         "cash 15000"},
        {"cash 10,000 and card 5,000", true, "1234", Json::array({pay("cash", 10000), pay("card", 5000)}), nullptr,
         200, {}, "cash 10000,card 5000", "cash, card 15000"},
        {"the waiter, allowCloseWaiter off", false, "1234", Json::array({pay("card", 15000)}), nullptr, 403,
         QStringLiteral("Ofitsiant buyurtmani yopa olmaydi"), "cash 10000,card 5000", "cash, card 15000"},
        {"the cashier, allowCloseWaiter off", false, "5678", Json::array({pay("card", 15000)}), nullptr, 200, {},
         "card 15000", "card 15000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saveSettings([&](AppModel& m) { m.allowCloseWaiter = c.waiterMayClose; });
        Json copy = OrderDatabase().getOrderById(sold.id)->toJson();
        copy["paymentTypes"] = c.payments;
        copy["paymentInvoice"] = c.invoice;
        const HttpResult r = send("PUT", "/api/v2/order/t1", copy, c.pin);
        settle();
        EXPECT_EQ(r.status, c.status) << r.body.constData();
        if (!c.error.isEmpty())
            EXPECT_EQ(json::stringOr(r.json(), "error"), c.error) << r.body.constData();
        const Order now = *OrderDatabase().getOrderById(sold.id);
        EXPECT_EQ(paymentLines(now), c.stored);
        EXPECT_FALSE(now.paymentInvoice);
        EXPECT_EQ(now.price, 15000);
        EXPECT_EQ(incomeTypes(), c.income);
        EXPECT_EQ(module.receiptsOf(sold.id), 1);
    }
}

class FullDiskSaleTest : public SaleRecordTest {
protected:
    FullDiskVfs disk;
};

// The main till's disk has no room: a terminal's writes and a close are
// refused with an answer that says so, nothing of them is stored and no
// kitchen ticket goes out for them, and once there is room again the order
// is sold as it stood.
TEST_F(FullDiskSaleTest, AWriteTheDiskHasNoRoomForSaysTheMainTillsDiskIsFull)
{
    saveSettings([](AppModel& m) { m.useFiscal = false; });
    const Order read = open(t1, {OS::line(tea, 1)});
    Order added = read;
    added.expectedUpdatedDate = read.updatedDate;
    added.products.append(OS::line(cake, 1));
    Order closing = read;
    closing.expectedUpdatedDate = read.updatedDate;
    closing.status = QStringLiteral("completed");
    settle();
    kept.jobs.clear();
    disk.setFull(true);
    const struct {
        const char* name;
        const char* method;
        const char* path;
        Json body;
    } cases[] = {
        {"a terminal's open", "POST", "/api/v2/order/t2", orderAt(t2, {OS::line(cake, 2, t2.id)}).toJson()},
        {"a terminal's write", "PUT", "/api/v2/order/t1", added.toJson()},
        {"a close", "POST", "/api/v2/order-close/t1", closing.toJson()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult r = send(c.method, QString::fromLatin1(c.path), c.body, "5678");
        EXPECT_EQ(r.status, 507) << r.body.constData();
        EXPECT_EQ(json::stringOr(r.json(), "error"), appText(QStringLiteral("mainTillDiskFull")))
            << r.body.constData();
    }
    disk.setFull(false);
    settle();
    // The store's own note of the transactions the disk refused.
    crashes.entries.removeIf([](const RecordingCrashSink::Entry& e) {
        return e.message.contains(QLatin1String("disk is full"));
    });
    EXPECT_EQ(lines("t1"), "Teax1");
    EXPECT_EQ(lines("t2"), "-");
    EXPECT_EQ(kept.jobs.join(", ").toStdString(), "");
    EXPECT_TRUE(sales().isEmpty());
    EXPECT_TRUE(incomes().isEmpty());
    EXPECT_EQ(sellOpen(t1).price, 5000);
}
