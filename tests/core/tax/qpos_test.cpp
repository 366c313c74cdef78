// The Qpos module client and its receipt flows against a fake module on
// loopback; the dispatcher's module choice, offline rule and the one-receipt
// rule of a sale.

#include <qcoro/qcorotask.h>

#include "core/database/isar_database.h"
#include "core/database/marking_database.h"
#include "core/tax/qpos_service.h"

#include "fiscal_fixture.h"

using namespace std::chrono_literals;

namespace {

// A report answer the controller goes on from without asking the user. Receipt tests queue it
// ahead of the receipt, because a sale or a refund asks for the report first and the module hands
// out queued answers in order.
Json openReport()
{
    return Json{{"result", {{"OpenTime", "2025-01-31 08:00:00"}, {"CloseTime", ""}}}};
}
// ReceiptSeq goes out as a JSON number, while the client gives it back as text: 17 here is
// compared with "17" in the tests.
Json receipt(int seq, const char* sign)
{
    return Json{{"result", {{"ReceiptSeq", seq}, {"FiscalSign", sign}, {"TerminalID", "UZ1"}}}};
}

// Adds to the shared fiscal fixture a way to read back what the fake module was asked and a
// shortcut to queue its answers. The readers see the requests recorded since the last
// module.clearRequests(), so a test that checks a second flow clears the log first.
class QposTest : public FiscalTest {
protected:
    // The "method" of every request the module got, in order.
    QStringList methods() const
    {
        QStringList out;
        // Every recorded request must carry a textual "method"; comparing the whole list therefore
        // pins the number and order of the calls as well as their names.
        for (const auto& r : module.requests())
            out << r.json()["method"].get<QString>();
        return out;
    }
    Json lastParams(const QString& method) const
    {
        // Searches from the newest request backwards, so when a method was sent more than once its
        // latest parameters are returned.
        for (auto it = module.requests().rbegin(); it != module.requests().rend(); ++it) {
            const Json j = it->json();
            if (j["method"] == json::toUtf8(method))
                return j.value("params", Json());
        }
        // A null value stands both for a method that was not sent and, through the default above,
        // for a request without "params".
        return Json();
    }
    void answer(const Json& body) { module.enqueue("POST", "/api", Answer::json(body)); }
};

// Pins how an answer turns into code, message and data. A "result" key gives code 0 and "OK" even
// when its value is null, but then there is no data. Without "result" the answer's own code is
// used, or -1 if it has none. An answer that is no JSON object gives -1 with a fixed text.
TEST_F(QposTest, ReadsEveryKindOfModuleAnswer)
{
    struct Case {
        const char* name;
        Answer answer;
        qint64 code;
        QString message;
        bool hasData;
    };
    const Case cases[] = {
        {"result object", Answer::json(receipt(17, "F1")), 0, "OK", true},
        {"null result", Answer::json(Json{{"result", nullptr}}), 0, "OK", false},
        {"module code", Answer::json(Json{{"code", 5}, {"message", "ALREADY_OPEN"}}), 5, "ALREADY_OPEN", false},
        {"message only", Answer::json(Json{{"message", "busy"}}), -1, "busy", false},
        {"empty object", Answer::json(Json::object()), -1, "", false},
        {"plain text", Answer::text("hello"), -1, "Unexpected response format", false},
        {"a list", Answer::json(Json::array({1})), -1, "Unexpected response format", false},
    };
    // One client serves the whole table, so a bad answer must not spoil the call after it.
    QposService service(module.baseUrl());
    for (const auto& c : cases) {
        module.enqueue("POST", "/api", c.answer);
        // The request can stay blank, as the fake module answers from its queue whatever is sent.
        const auto r = run(service.saleReceipt(QposSaleRequest{}));
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.data.has_value(), c.hasData) << c.name;
    }
    module.enqueue("POST", "/api", Answer::json(receipt(17, "F1")));
    const auto r = run(service.saleReceipt(QposSaleRequest{}));
    EXPECT_EQ(r.data->receiptSeq, "17");
    EXPECT_EQ(r.data->fiscalSign, "F1");
    EXPECT_EQ(r.data->dateTime, "");
    EXPECT_EQ(r.data->receiptId, "");

    // The envelope: "params" only with parameters, receipts without "Api.".
    module.clearRequests();
    answer(Json{{"result", {{"TerminalSN", "SN9"}, {"ReceiptCount", 3}}}});
    const auto info = run(service.getInfo());
    EXPECT_EQ(info.data->serialNumber, "SN9");
    EXPECT_EQ(info.data->receiptCount, 3);
    // The whole body is compared, so a stray "params" key, even a null one, would fail here.
    EXPECT_EQ(module.requests().at(0).json(), (Json{{"method", "Api.GetInfo"}}));
    EXPECT_EQ(module.requests().at(0).target, "/api");

    // Answers of the wrong types reach the caller.
    answer(Json{{"code", "5"}});
    // The text "5" is not converted to a number. The error leaves the call as an exception instead
    // of becoming a result with code -1, so callers cannot count on a result for each answer.
    EXPECT_THROW(run(service.openZReport()), JsonReadError);
    // A fractional count is refused rather than cut to 2.
    answer(Json{{"result", {{"ReceiptCount", 2.5}}}});
    EXPECT_THROW(run(service.getInfo()), JsonReadError);
}

// Network trouble must come back as an ordinary result with code -1 and a message, not as an
// exception, in contrast to answers of the wrong type.
TEST_F(QposTest, TransportFailuresBecomeCodeMinusOne)
{
    // Has to exist before the calls below, since the log line checked at the end is written during
    // the stalled one.
    LogCapture log;
    // A closed port.
    quint16 closedPort = 0;
    {
        // Starting a real server and closing it yields a port number that was just valid and now
        // has no listener, so the connection is refused.
        FakePeerServer gone;
        closedPort = gone.port();
        gone.close();
    }
    QposService closed(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    const auto refused = run(closed.sendReceipt());
    EXPECT_EQ(refused.code, -1);
    EXPECT_FALSE(refused.message.isEmpty());

    // A stall past the receive time-out.
    QposService slow(module.baseUrl(), PeerHttp::Timeouts{2000ms, 2000ms, 100ms});
    // A route answer stays in force until it is cleared, unlike a queued one; leaving it set would
    // also stall the later steps.
    module.setRouteAnswer("POST", "/api", Answer::stall());
    const auto stalled = run(slow.getInfo());
    EXPECT_EQ(stalled.code, -1);
    EXPECT_EQ(stalled.message, "no answer within 100 ms");
    module.clearRouteAnswer("POST", "/api");

    // A connection that drops before the answer: one request, a failure.
    module.clearRequests();
    module.setRouteAnswer("POST", "/api", Answer::drop());
    EXPECT_EQ(run(QposService(module.baseUrl()).getInfo()).code, -1);
    // The drop is set for the route, so a second attempt would be recorded too. A count of 1 shows
    // that the client does not resend on its own, which matters for receipts: the module may have
    // registered one before the connection broke.
    EXPECT_EQ(module.requests().size(), 1);
    module.clearRouteAnswer("POST", "/api");

    // 500 with a body.
    module.enqueue("POST", "/api", Answer::text("boom", 500));
    const auto failed = run(QposService(module.baseUrl()).closeZReport());
    EXPECT_EQ(failed.code, -1);
    EXPECT_FALSE(failed.message.isEmpty());
    // The failure is logged with the method name and the same text the caller gets as the message.
    EXPECT_FALSE(log.matching("QPOS: Api.GetInfo error — no answer within 100 ms").isEmpty());
}

// Follows one order into its receipt lines: products first, then the place's percent, the service
// percents and the place's price. Amounts are in thousandths, so 3 pieces give 3000 and 0.5 gives
// 500.
TEST_F(QposTest, ReceiptLinesOfAnOrder)
{
    Product marked = product("Milk", 1999.99, QStringLiteral("0101"));
    marked.barcode = QStringLiteral("478");
    Order o = order("o1", {line(marked, 3, QStringLiteral("MARK1")), line(product("Juice", 1000), 0.5, QStringLiteral("MARK2"))});
    o.place.name = QStringLiteral("Hall");
    o.place.percent = 10;
    o.place.price = 1000;
    o.place.priceMxik = QStringLiteral("PM");
    model->feeMxik = QStringLiteral("FEE");
    model->feePackage = QStringLiteral("FP");
    // Tiny yields no line: 0.01 percent of 7499.97 is about 0.75, which is cut to 0. That is why
    // five lines are expected below and not six.
    percents = {Percent(QStringLiteral("Service"), 5), Percent(QStringLiteral("Tiny"), 0.01)};

    auto c = controller();
    const QList<QposReceiptItem> items = run(c.buildReceiptItems(o));
    ASSERT_EQ(items.size(), 5);
    // Price is the line total, not the unit price: 3 * 1999.99 = 5999.97, cut to 5999. The VAT is
    // the part contained in that price, 5999 * 12 / 112 = 642.75, and is rounded to 643 where the
    // price is cut. The text comparison fixes the order of the keys as well.
    EXPECT_EQ(items[0].toJson().dump(),
              R"({"Name":"Milk","SPIC":"0101","Barcode":"478","Label":"MARK1","Units":1,"PackageCode":"","OwnerType":0,)"
              R"("Amount":3000,"Price":5999,"Discount":0,"VATPercent":12,"VAT":643,"Other":0,)"
              R"("CommissionInfo":{"TIN":"","PINFL":""}})");
    EXPECT_EQ(items[1].label, "");
    EXPECT_EQ(items[1].amount, 500);
    // S = 6499.97: the place percent 649, the service percent of S + 1000.
    EXPECT_EQ(items[2].name, "Hall (10.0%)");
    // 10 percent of 6499.97 is 649.997, cut and not rounded.
    EXPECT_EQ(items[2].price, 649);
    EXPECT_EQ(items[2].spic, "FEE");
    EXPECT_EQ(items[3].name, "Service (5.0%)");
    // The base includes the place's price but not its percent line: 5 percent of 7499.97 is
    // 374.9985, cut to 374.
    EXPECT_EQ(items[3].price, 374);
    EXPECT_EQ(items[4].name, "Hall");
    EXPECT_EQ(items[4].price, 1000);
    EXPECT_EQ(items[4].spic, "PM");
    EXPECT_EQ(items[4].packageCode, "FP");
    EXPECT_EQ(items[4].amount, 1000);

    // No VAT, and a place that takes no percents but its price.
    model->vatValue = 0.9;
    // This switches off the service percents along with the place's own. The two products and the
    // place's price remain, which puts the price at index 2.
    o.place.percentNull = true;
    o.place.price = 5000;
    const QList<QposReceiptItem> bare = run(c.buildReceiptItems(o));
    ASSERT_EQ(bare.size(), 3);
    EXPECT_EQ(bare[2].price, 5000);
    for (const auto& item : bare) {
        EXPECT_EQ(item.vatPercent, 0);
        EXPECT_EQ(item.vat, 0);
    }
}

// Runs a whole sale: the controller asks for the report, sends the receipt, and hands back the
// module's data without touching the order. Writing that data into an order is the separate step
// applyReceipt.
TEST_F(QposTest, SaleRegistersTheOrderWithItsPaymentSplit)
{
    Order o = order("o7", {line(product("Tea", 70000), 1)});
    // Here the pairs hold a payment name and a sum of money, not a percentage. The fraction is cut
    // when the sum is sent: 50000.7 becomes 50000.
    o.paymentTypes = {Percent(QStringLiteral("cash"), 50000.7), Percent(QStringLiteral("card"), 20000)};
    // Only the latitude is set; the location is still sent, with 0.0 for the longitude.
    model->latitude = 41.3;
    answer(openReport());
    answer(receipt(17, "F1"));

    auto c = controller();
    const auto result = run(c.fiscalizeOrder(o));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->receiptSeq, "17");
    EXPECT_EQ(methods(), (QStringList{"Api.ZReportInfo", "SaleReceipt"}));
    const Json sale = lastParams("SaleReceipt");
    EXPECT_EQ(sale["Cashier"], "Kassir");
    EXPECT_EQ(sale["ReceiptNumber"], "o7");
    EXPECT_EQ(sale["ReceivedCash"], 50000);
    EXPECT_EQ(sale["ReceivedCard"], 20000);
    EXPECT_EQ(sale["Time"], "2025-01-31 14:05:09");
    EXPECT_EQ(sale["Location"].dump(), R"({"Latitude":41.3,"Longitude":0.0})");
    EXPECT_EQ(lastParams("Api.ZReportInfo"), (Json{{"Number", 0}}));
    // A Qpos sale does not count as an upload.
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(toasts.isEmpty());

    // The receipt number changes from the text "17" to the integer 17. The answer had no receipt
    // id, so that field of the order stays unset.
    const Order closed = PaymentController::applyReceipt(o, *result);
    EXPECT_EQ(closed.fiscalReceiptSeq, 17);
    EXPECT_EQ(closed.fiscalSign, "F1");
    EXPECT_EQ(closed.fiscalTerminalId, "UZ1");
    EXPECT_FALSE(closed.fiscalReceiptId);

    // A null result is a failure with the module's "OK".
    answer(openReport());
    answer(Json{{"result", nullptr}});
    EXPECT_FALSE(run(c.fiscalizeOrder(order("o8", {line(product("Tea", 1), 1)}))));
    // The client reports code 0 and "OK" for a null result, so a check of the code alone would
    // take this for a registered sale. The missing data is what makes it fail.
    EXPECT_EQ(toasts, QStringList{"error: Fiscal chek xatolik: OK"});
}

// Each row gives the user's reply and the module's answer to the opening, then the requests and
// toasts that must follow. A refusal ends the sale silently, a failed opening ends it with a
// toast, and without a screen the report is opened without a question.
TEST_F(QposTest, ClosedZReportIsOpenedOnlyWhenTheUserSaysYes)
{
    struct Case {
        const char* name;
        bool withScreen;
        bool yes;
        Json openAnswer;
        bool registered;
        QStringList methods;
        QStringList toasts;
    };
    const Json closedReport{{"result", {{"OpenTime", "2025-01-30 08:00:00"}, {"CloseTime", "2025-01-30 22:00:00"}}}};
    const Case cases[] = {
        {"yes", true, true, Json{{"result", "opened"}}, true, {"Api.ZReportInfo", "Api.OpenZReport", "SaleReceipt"}, {}},
        {"no", true, false, Json(), false, {"Api.ZReportInfo"}, {}},
        {"no screen", false, false, Json{{"result", "opened"}}, true,
         {"Api.ZReportInfo", "Api.OpenZReport", "SaleReceipt"}, {}},
        {"already open", true, true, Json{{"code", 3}, {"message", "ZREPORT_ALREADY_OPEN"}}, true,
         {"Api.ZReportInfo", "Api.OpenZReport", "SaleReceipt"}, {}},
        {"open fails", true, true, Json{{"code", 9}, {"message", "FM_ERROR"}}, false,
         {"Api.ZReportInfo", "Api.OpenZReport"}, {"error: Z-Hisobot ochishda xatolik: FM_ERROR"}},
    };
    for (const auto& c : cases) {
        module.clearRequests();
        toasts.clear();
        questions.clear();
        answerYes = c.yes;
        answer(closedReport);
        // A null entry means that no opening request is expected. Queuing an answer anyway would
        // leave it for the next row's first request.
        if (!c.openAnswer.is_null())
            answer(c.openAnswer);
        // Queued only when the sale should get that far, for the same reason.
        if (c.registered)
            answer(receipt(1, "S"));
        auto pc = controller(c.withScreen);
        // The row's name serves as the order id, so each row sells a different order.
        EXPECT_EQ(run(pc.fiscalizeOrder(order(QString::fromLatin1(c.name), {line(product("Tea", 10), 1)}))).has_value(),
                  c.registered)
            << c.name;
        EXPECT_EQ(methods(), c.methods) << c.name;
        EXPECT_EQ(toasts, c.toasts) << c.name;
        EXPECT_EQ(questions.size(), c.withScreen ? 1 : 0) << c.name;
    }
    // The list is cleared at the start of each row, so this is the question of the last one, "open
    // fails". The assertion guards the indexing below.
    ASSERT_FALSE(questions.isEmpty());
    EXPECT_EQ(questions[0].title, "Z-Hisobot yopiq");
    EXPECT_EQ(questions[0].text, "Chek yozish uchun yangi Z-Hisobot ochish kerak. Ochilsinmi?");
    EXPECT_EQ(questions[0].noText, "Yo'q");
    EXPECT_EQ(questions[0].yesText, "Ha, ochilsin");
}

// A refund must name the sale it reverses. The four fiscal fields stored on the order become
// RefundInfo, with the number 42 sent as the text "42", and the receipt number is the order id
// with "-refund" added.
TEST_F(QposTest, RefundSendsTheSaleReference)
{
    Order o = order("o9", {line(product("Tea", 100), 1)});
    o.fiscalReceiptSeq = 42;
    o.fiscalTerminalId = QStringLiteral("UZ1");
    o.fiscalDateTime = QStringLiteral("2025-01-31 14:05:09");
    o.fiscalSign = QStringLiteral("F42");
    answer(openReport());
    answer(receipt(43, "R43"));
    auto c = controller();
    const auto result = run(c.fiscalRefundOrder(o));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->fiscalSign, "R43");
    const Json refund = lastParams("RefundReceipt");
    EXPECT_EQ(refund["ReceiptNumber"], "o9-refund");
    EXPECT_EQ(refund["RefundInfo"].dump(),
              R"({"TerminalID":"UZ1","ReceiptSeq":"42","DateTime":"2025-01-31 14:05:09","FiscalSign":"F42"})");
    EXPECT_EQ(toasts, QStringList{"success: Qaytarish cheki muvaffaqiyatli yozildi"});

    // Without a sale receipt nothing is sent, even for a refunded order;
    // a refunded order is refused with a toast.
    module.clearRequests();
    toasts.clear();
    // This order is both unsold and refunded, which shows the order of the checks: the missing
    // sale receipt is noticed first and ends the call without a toast.
    Order unsold = order("o10", {});
    unsold.status = QStringLiteral("refunded");
    EXPECT_FALSE(run(c.fiscalRefundOrder(unsold)));
    EXPECT_TRUE(toasts.isEmpty());
    o.status = QStringLiteral("refunded");
    EXPECT_FALSE(run(c.fiscalRefundOrder(o)));
    EXPECT_EQ(toasts, QStringList{"error: Bu buyurtma allaqachon qaytarilgan"});
    // Covers both refused calls: neither gets as far as asking for the report.
    EXPECT_TRUE(module.requests().isEmpty());
}

// The module type is matched exactly, including case: "fds" and "rahmat" have their own ports,
// while "FDS" and unknown names fall back to the qpos address.
TEST_F(QposTest, ModuleChoiceAndBaseAddress)
{
    struct Case {
        const char* type;
        const char* base;
    };
    const Case cases[] = {
        {"fds", "http://127.0.0.1:3449"},       {"rahmat", "http://127.0.0.1:12346"},
        {"qpos", "http://127.0.0.1:2040"},      {"FDS", "http://127.0.0.1:2040"},
        {"Rahmat", "http://127.0.0.1:2040"},    {"anything", "http://127.0.0.1:2040"},
    };
    for (const auto& c : cases) {
        AppModel m;
        m.fiscalType = QString::fromLatin1(c.type);
        EXPECT_EQ(PaymentController(m).fiscalBaseUrl(), c.base) << c.type;
    }
    AppModel empty;
    empty.fiscalDriveUrl = QString();
    EXPECT_EQ(PaymentController(empty).fiscalBaseUrl(), "");

    // Advance and credit receipts exist on FDS and Rahmat only.
    LogCapture log;
    model->fiscalType = QStringLiteral("qpos");
    auto c = controller();
    Order o = order("o1", {line(product("Tea", 10), 1)});
    // With a receipt number on the order, the refusals below come from the module type, as the two
    // log lines confirm. They go to the log only, so the user sees no toast.
    o.fiscalReceiptSeq = 5;
    EXPECT_FALSE(run(c.fiscalizeCreditPayment(o, 1000)));
    EXPECT_FALSE(run(c.fiscalizeAdvancePayment(o, 1000)));
    EXPECT_TRUE(module.requests().isEmpty());
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_EQ(log.matching("Credit receipts are only supported with FDS or Rahmat").size(), 1);
    EXPECT_EQ(log.matching("Advance receipts are only supported with FDS or Rahmat").size(), 1);
}

// The limit is inclusive: 47 h 59 min is still fine and exactly 48 h is too long. A time in the
// future, an unreadable one or none at all does not count as too long, and neither does any age
// while fiscal use is off.
TEST_F(QposTest, OfflineTooLongFromFortyEightWholeHours)
{
    // The ages are counted back from the fixture's clock value, so the rows on the boundary do not
    // depend on when the test runs.
    const DateTime at = DateTime::fromMicrosecondsSinceEpoch(now);
    struct Case {
        const char* name;
        bool useFiscal;
        std::optional<QString> last;
        bool expected;
    };
    const Case cases[] = {
        {"47 h 59 min", true, at.addSeconds(-(47 * 3600 + 59 * 60)).toIso8601(), false},
        {"48 h", true, at.addSeconds(-48 * 3600).toIso8601(), true},
        {"a week", true, at.addDays(-7).toIso8601(), true},
        {"future", true, at.addDays(3).toIso8601(), false},
        {"no date", true, QStringLiteral("yesterday"), false},
        {"absent", true, std::nullopt, false},
        {"fiscal off", false, at.addDays(-7).toIso8601(), false},
    };
    for (const auto& c : cases) {
        model->useFiscal = c.useFiscal;
        model->lastOfdSyncTime = c.last;
        EXPECT_EQ(controller().isOfflineTooLong(), c.expected) << c.name;
    }
}

// A successful upload stamps the current time on the model and saves it, which is the time the
// offline rule measures from.
TEST_F(QposTest, UploadRenewsTheLastSyncTime)
{
    answer(Json{{"result", true}});
    auto c = controller();
    EXPECT_TRUE(run(c.syncFiscalReceipts()));
    ASSERT_EQ(saved.size(), 1);
    // Both the saved copy and the model in memory are checked; updating just one would make them
    // disagree after a restart.
    EXPECT_EQ(saved[0].lastOfdSyncTime, "2025-01-31T14:05:09.000");
    EXPECT_EQ(model->lastOfdSyncTime, "2025-01-31T14:05:09.000");
    EXPECT_EQ(toasts, QStringList{"success: Cheklar muvaffaqiyatli sinxronlandi"});

    answer(Json{{"code", 2}, {"message", "NO_NET"}});
    EXPECT_FALSE(run(c.syncFiscalReceipts()));
    EXPECT_EQ(toasts.last(), "error: Sinxronlash xato: NO_NET");

    // Closing the day uploads first and then closes; it renews nothing.
    module.clearRequests();
    // Unlike for a sale, a null result to the upload does not stop the flow: the close request
    // still follows.
    answer(Json{{"result", nullptr}});
    answer(Json{{"result", "closed"}});
    EXPECT_TRUE(run(c.closeFiscalDay()));
    EXPECT_EQ(methods(), (QStringList{"Api.SendReceipt", "Api.CloseZReport"}));
    EXPECT_EQ(toasts.last(), "success: Z-Hisobot muvaffaqiyatli yopildi");
    // Still the single save from the first upload, so neither the failed upload nor closing the
    // day has stored a new time.
    EXPECT_EQ(saved.size(), 1);
}

// Two closes of one order started together are one (the second waits and
// sees the first's receipt on record: FiscalRequestsTest); here, a close
// whose answer comes late, and what proves a receipt to a retry.
TEST_F(QposTest, ARetriedCloseReusesOnlyAReceiptTheStoredOrderProves)
{
    Order o = order("o5", {line(product("Tea", 10), 1)});
    answer(openReport());
    // Answers the second request, the sale itself, by holding it open until releaseStalled is
    // called.
    module.enqueue("POST", "/api", Answer::stall());
    auto first = controller();
    // The outer optional tells whether the call has finished, the inner one whether it produced a
    // receipt.
    std::optional<std::optional<QposReceiptInfo>> firstResult;
    // The coroutine reaches its captures through this lambda object, so the lambda needs a name
    // and must outlive the run; a temporary would be gone by the time the late answer resumes it.
    auto firstRun = [&]() -> QCoro::Task<> { firstResult = co_await first.fiscalizeOrder(o); };
    auto running = firstRun();
    // Waits for the report and the sale request, so that there is a stalled answer to release.
    ASSERT_TRUE(module.waitForRequests(2));
    module.releaseStalled(Answer::json(receipt(17, "F1")));
    // Keeps the event loop turning, which the suspended coroutine needs in order to resume.
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstResult.has_value(); }, 5000));
    ASSERT_TRUE(*firstResult);
    EXPECT_EQ(methods().count("SaleReceipt"), 1);

    // A retried close of an order that was fiscalised reuses its receipt,
    // proved by the stored order with its id only.
    module.clearRequests();
    const Order fiscalised = PaymentController::applyReceipt(o, **firstResult);
    stored[o.id] = fiscalised;
    // The order passed in carries no receipt; it is matched to the stored one by its id. Not even
    // the report is asked for.
    EXPECT_EQ(run(first.fiscalizeOrder(o))->receiptSeq, "17");
    EXPECT_TRUE(module.requests().isEmpty());

    // A sign the order brings along without a stored one proves nothing:
    // the module is asked.
    stored.clear();
    answer(openReport());
    answer(receipt(18, "F2"));
    EXPECT_EQ(run(first.fiscalizeOrder(fiscalised))->fiscalSign, "F2");
    EXPECT_EQ(methods().count("SaleReceipt"), 1);

    // A success without the sign or the receipt number is no receipt.
    for (const Json& empty : {Json{{"result", {{"TerminalID", "UZ1"}}}},
                              Json{{"result", {{"FiscalSign", "F3"}, {"TerminalID", "UZ1"}}}}}) {
        toasts.clear();
        answer(openReport());
        answer(empty);
        EXPECT_FALSE(run(first.fiscalizeOrder(o))) << empty.dump();
        EXPECT_EQ(toasts, QStringList{"error: Fiscal chek xatolik: modul chek ma'lumotini qaytarmadi"});
    }
}

} // namespace

namespace {

// The refund's receipt gives back no marking: the write that stores the
// refund does, so that a refund the till could not store leaves them sold.
TEST_F(QposTest, ARefundReceiptLeavesTheMarkingsAsTheyAre)
{
    // MarkingDatabase is given no database of its own, so the shared instance has to be open
    // before the markings are written.
    IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
    MarkingDatabase markings;
    markings.createMarkings({ProductMarking("p1", "Milk", "478", "SOLD-1", {.status = MarkingStatus::inSold}),
                             ProductMarking("p1", "Milk", "478", "KEPT-1", {.status = MarkingStatus::inWarehouse})});
    // One line per situation: a sold marking, one still in the warehouse, and a code the database
    // does not hold, which must not make the refund fail.
    Order o = order("o9", {line(product("Milk", 100), 1, QStringLiteral("SOLD-1")),
                           line(product("Milk", 100), 1, QStringLiteral("KEPT-1")),
                           line(product("Milk", 100), 1, QStringLiteral("UNKNOWN"))});
    o.fiscalReceiptSeq = 42;
    answer(openReport());
    answer(receipt(43, "R43"));
    PaymentController c(screen(), model, services());
    EXPECT_TRUE(run(c.fiscalRefundOrder(o)));
    EXPECT_EQ(markings.findByMarkingCode("SOLD-1")->status, MarkingStatus::inSold);
    EXPECT_EQ(markings.findByMarkingCode("KEPT-1")->status, MarkingStatus::inWarehouse);
    // The instance is shared by the whole process, so it is closed again here. The checks above
    // are EXPECTs, and a failed one does not skip this step.
    IsarDatabase::instance().close();
}

} // namespace
