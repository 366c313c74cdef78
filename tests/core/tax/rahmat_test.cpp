// The Rahmat client, its receipt lines and requests, and its flows against a
// fake module on loopback.

#include "core/tax/rahmat_service.h"

#include "fiscal_fixture.h"

namespace {

// The operations in these tests are posted to this one path and differ by module_operation_type in
// the body, so the order in which answers are queued decides which operation receives which.
const QString kOps = QStringLiteral("/api/v1/operations");
const QString kContragents = QStringLiteral("/api/v1/contragents");
// Value the flows are expected to send as shift_id and to keep in model->rahmatShiftId after a
// successful sale. A failed sale or an accepted shift close clears the model's copy.
const QString kNil = QStringLiteral("00000000-0000-0000-0000-000000000000");

// Builds an accepted sale answer whose receipt number is the caller's. The other fields are
// constant, so a test that cares which queued answer it got compares the number.
Json rahmatReceipt(const char* seq)
{
    return Json{{"success", true},
                {"data",
                 {{"receipt_id", "r-1"},
                  {"receipt_gnk_terminalid", "EP1"},
                  {"receipt_gnk_receiptseq", seq},
                  {"receipt_gnk_fiscalsign", "FS"},
                  {"receipt_gnk_datetime", "20250131140509"},
                  {"receipt_gnk_qrcodeurl", "https://ofd/r"}}}};
}

// Two kinds of test share this fixture. Some call RahmatService directly and check how it reads an
// answer; others go through controller() and check the request bodies, the model, the saved copies
// and the toasts. In both, answers are queued on the fake module before the call, because the
// client may ask several things within one flow.
class RahmatTest : public FiscalTest {
protected:
    void SetUp() override
    {
        FiscalTest::SetUp();
        model->fiscalType = QStringLiteral("rahmat");
    }
    // The controller's sale, advance, credit, refund and shift close read the registration data
    // before they post, so they need one such answer per call. The id ends up in
    // model->rahmatTerminalId and "SN1" in model->fiscalSerialNumber.
    void answerTerminal(const char* id = "EP1")
    {
        module.enqueue("GET", kContragents,
                       Answer::json(Json{{"module_gnk_terminalid", id}, {"module_terminalid", "SN1"}}));
    }
    void answerOperation(const Json& body) { module.enqueue("POST", kOps, Answer::json(body)); }
    // Bodies come in order of arrival and include the shift report a flow may ask for first, so
    // tests take last() for the operation they mean. module.clearRequests() empties this list too.
    QList<Json> operations() const
    {
        QList<Json> out;
        for (const auto& r : module.requestsTo("POST", kOps))
            out << r.json();
        return out;
    }
};

TEST_F(RahmatTest, BaseAddressIsNormalised)
{
    const QString base = module.baseUrl();
    // Blanks at both ends, trailing slashes and one "/api/v1" go, because the client appends that
    // path itself.
    EXPECT_EQ(RahmatService::normalizeBaseUrl("  " + base + "/api/v1//  "), base);
    // The suffix is cut once, not repeatedly: of a doubled "/api/v1/api/v1" one stays.
    EXPECT_EQ(RahmatService::normalizeBaseUrl(base + "/api/v1/api/v1"), base + "/api/v1");
    EXPECT_EQ(RahmatService::normalizeBaseUrl(base + "/"), base);

    answerOperation(Json{{"success", true}, {"data", Json::object()}});
    RahmatOperationRequest r;
    r.moduleOperationType = 3;
    // The constructor has to normalise as well: with the address kept as typed, the request line
    // checked below would carry "/api/v1" twice.
    run(RahmatService(" " + base + "/api/v1// ").operationWithReceipt(r));
    ASSERT_EQ(module.requests().size(), 1);
    EXPECT_EQ(module.requests()[0].line(), "POST /api/v1/operations");
    EXPECT_EQ(module.requests()[0].header("Accept"), "application/json");
}

TEST_F(RahmatTest, AnswersBecomeDataOrFailureTexts)
{
    // The operation number in code also picks the method under test: 7 goes through
    // operationWithShiftInfo, the others through operationWithReceipt. It reappears in the failure
    // text as "operation N".
    struct Case {
        const char* name;
        qint64 code;
        Answer answer;
        bool success;
        QString error;
        QString receiptId;
    };
    // The answer may wrap its data or be the data itself, and a numeric receipt_id 77 is read as
    // "77". A refusal joins code and message, giving "code=12 | Smena yopiq"; where "data" is a
    // text it serves as the message, even with code 200. A code sent as text does not make a
    // failure. For status 500 the error is the body itself, without the operation prefix.
    const Case cases[] = {
        {"data inside", 3, Answer::json(Json{{"success", true}, {"code", 0}, {"data", {{"receipt_id", "in"}}}}), true, "", "in"},
        {"object itself", 3, Answer::json(Json{{"receipt_id", 77}}), true, "", "77"},
        {"refused", 3, Answer::json(Json{{"success", false}, {"code", 12}, {"message", "Smena yopiq"}}), false,
         "operation 3: code=12 | Smena yopiq", ""},
        {"code 200 with a text", 7, Answer::json(Json{{"code", 200}, {"data", "ok"}}), false, "operation 7: code=200 | ok", ""},
        {"code as text is no error", 3, Answer::json(Json{{"code", "12"}, {"receipt_id", "t"}}), true, "", "t"},
        {"plain text", 3, Answer::text("Internal"), false, "operation 3: kutilmagan javob (String)", ""},
        {"500 with JSON", 3, Answer::json(Json{{"error", "db down"}}, 500), false, R"({"error":"db down"})", ""},
    };
    RahmatService service(module.baseUrl());
    for (const auto& c : cases) {
        // A fresh capture per case, so the count of log lines below belongs to this answer alone.
        LogCapture log;
        module.enqueue("POST", kOps, c.answer);
        RahmatOperationRequest r;
        r.moduleOperationType = c.code;
        // The shift report has its own result type without a receipt id, so success and error are
        // compared here and the receipt checks are skipped.
        if (c.code == 7) {
            const auto shift = run(service.operationWithShiftInfo(r));
            EXPECT_EQ(shift.success, c.success) << c.name;
            EXPECT_EQ(shift.error, c.error) << c.name;
            continue;
        }
        const auto receipt = run(service.operationWithReceipt(r));
        EXPECT_EQ(receipt.success, c.success) << c.name;
        EXPECT_EQ(receipt.error, c.error) << c.name;
        // A failed answer need not carry data, and reading the id through an empty value would be
        // undefined.
        if (receipt.data) {
            EXPECT_EQ(receipt.data->receiptId, c.receiptId) << c.name;
        }
        // Wrapped in QString so that the texts are compared; two char pointers would be compared
        // by address.
        if (QString(c.name) == "plain text") {
            EXPECT_EQ(log.matching("Rahmat: javob JSON emas: Internal").size(), 1);
        }
    }

    // Registration data: a list gives its first object; an empty list fails.
    module.enqueue("GET", kContragents, Answer::json(Json::array({Json{{"module_gnk_terminalid", 42}}})));
    EXPECT_EQ(run(service.getContragents()).data->moduleGnkTerminalId, "42");
    module.enqueue("GET", kContragents, Answer::json(Json::array()));
    // The failure text names the shape that arrived, "List" here and "String" for the plain text
    // above, so a changed module answer can be recognised from the message.
    EXPECT_EQ(run(service.getContragents()).error, "GetContragents: kutilmagan javob (List)");

    // Stored receipts: a broken inner receipt stays, a non-object is skipped.
    const Json inner{{"Time", "2025-01-31 18:05:00"}, {"ReceivedCash", "150000"},
                     {"Items", Json::array({Json{{"Name", "Tea"}, {"Amount", 1000}, {"VAT", 1607}}, 5})}};
    // The inner receipt is JSON written as text inside JSON, while ReceiptSeq stands beside it. A
    // text that cannot be parsed therefore costs the inner fields but not the entry: of the three
    // entries here two remain, the second without time and lines.
    module.enqueue("GET", "/api/v1/receipts",
                   Answer::json(Json{{"items", Json::array({Json{{"Receipt", json::dumpString(inner)}, {"ReceiptSeq", 9}},
                                                            Json{{"Receipt", "{broken"}}, "skip"})}}));
    const auto list = run(service.getReceipts());
    ASSERT_TRUE(list.success);
    // Stops the test here on a wrong size, because the checks below index both entries.
    ASSERT_EQ(list.data->size(), 2);
    EXPECT_EQ((*list.data)[0].time->toIso8601(), "2025-01-31T18:05:00.000");
    EXPECT_EQ((*list.data)[0].receivedCash, 150000);
    // The bare 5 among the items is no object and adds nothing, so the total is the tea's 1607.
    EXPECT_EQ((*list.data)[0].totalVatTiyin(), 1607);
    EXPECT_EQ((*list.data)[0].receiptSeq, "9");
    EXPECT_FALSE((*list.data)[1].time);
    EXPECT_TRUE((*list.data)[1].lines.isEmpty());
    // The client asks for pages of 500. The paging test below relies on the same size for its
    // request counts.
    EXPECT_EQ(module.requests().last().query.queryItemValue("limit"), "500");

    const Json twelve("12.9");
    const Json flag(true);
    // Numeric text is cut, not rounded, so "12.9" gives 12. A null pointer stands for an absent
    // value and gives 0, and a boolean gives 0 even when it is true.
    EXPECT_EQ(rahmat::asInt(&twelve), 12);
    EXPECT_EQ(rahmat::asInt(nullptr), 0);
    EXPECT_EQ(rahmat::asInt(&flag), 0);
}

TEST_F(RahmatTest, ReceiptsAreReadPageByPageUntilAShortPage)
{
    RahmatService service(module.baseUrl());
    // Numbers the receipts by their place in the store, so the last ReceiptSeq of a complete
    // reading is the count minus one.
    const auto receipts = [](int from, int n) {
        Json page = Json::array();
        for (int i = from; i < from + n; ++i)
            page.push_back(Json{{"ReceiptSeq", i}, {"ModuleOperationType", 3}});
        return page;
    };
    struct Case {
        const char* name;
        bool honoursStart; // a module that ignores "start" answers its first page each time
        int stored;
        int requests;
        int read;
    };
    // With 1001 stored, the starts 0, 500 and 1000 give 500, 500 and 1 receipts, and the short
    // page ends the reading. With exactly 500 the first page is full, so a second request is
    // needed to learn that nothing follows. Where "start" is ignored, the second answer repeats
    // the first: it must be neither added nor followed by a third request, or the reading would
    // not end.
    for (const Case& c : {Case{"two full pages and a short one", true, 1001, 3, 1001},
                          Case{"exactly one full page", true, 500, 2, 500},
                          Case{"start ignored", false, 1200, 2, 500}}) {
        module.clearRequests();
        // The responder refers to c and receipts by reference, so it is replaced in each round and
        // removed at the end of the test, before those objects are gone.
        module.setResponder([&](const FakePeerServer::Request& r) -> std::optional<Answer> {
            const int start = c.honoursStart ? r.query.queryItemValue("start").toInt() : 0;
            const int limit = r.query.queryItemValue("limit").toInt();
            // A start at or past the end gives an empty page: for 500 stored and start 500 the
            // count is min(500, 0) = 0. The outer max keeps it from going negative.
            return Answer::json(Json{{"items", receipts(start, std::max(0, std::min(limit, c.stored - start)))}});
        });
        const auto list = run(service.getReceipts());
        ASSERT_TRUE(list.success) << c.name;
        EXPECT_EQ(module.requests().size(), c.requests) << c.name;
        ASSERT_EQ(list.data->size(), c.read) << c.name;
        EXPECT_EQ(list.data->last().receiptSeq, QString::number(c.read - 1)) << c.name;
    }
    module.setResponder({});
}

TEST_F(RahmatTest, ReceiptLinesAndTheirDiscount)
{
    auto c = controller();
    struct Case {
        const char* name;
        QList<double> totals;
        double discount;
        QList<double> expected;
    };
    // The order's discount is spread in proportion to the line totals: 1000 over 30000 and 10000
    // takes 750 and 250. Shares are rounded to two decimals and the last line takes the remainder,
    // so 100 over three equal lines is 33.33, 33.33 and 33.34. A discount above the receipt stops
    // at zero instead of making lines negative.
    const Case cases[] = {
        {"two lines", {30000, 10000}, 1000, {29250, 9750}},
        {"three thirds", {10000, 10000, 10000}, 100, {10000 - 33.33, 10000 - 33.33, 10000 - 33.34}},
        {"more than the receipt", {300, 100}, 1000, {0, 0}},
    };
    for (const auto& cs : cases) {
        QList<OrderItem> lines;
        for (double t : cs.totals)
            lines << line(product("P", t), 1);
        Order o = order("o", lines);
        o.discountAmount = cs.discount;
        const auto items = run(c.buildRahmatReceiptItems(o));
        ASSERT_EQ(items.size(), cs.expected.size()) << cs.name;
        for (qsizetype i = 0; i < items.size(); ++i) {
            EXPECT_NEAR(items[i].totalProductPrice, cs.expected[i], 1e-6) << cs.name << " line " << i;
            // The share is already taken off the line total, so the separate discount field stays
            // 0; filling both would state the discount twice.
            EXPECT_EQ(items[i].productDiscount, 0) << cs.name;
        }
    }

    Product tea = product("Tea", 2000, QStringLiteral("MX"));
    tea.barcode = QStringLiteral("478");
    tea.package = QStringLiteral("PK");
    // Half a tea at 2000 makes a line total of 1000 while product_price stays the unit price. The
    // bun has no mark and a whole count, for contrast.
    Order o = order("o1", {line(tea, 0.5, QStringLiteral("CODE")), line(product("Bun", 1000), 1)});
    // The fraction checks that the rate goes out as a whole number: 12.9 is sent as 12.
    model->vatValue = 12.9;
    auto items = run(c.buildRahmatReceiptItems(o));
    // Comparing the dumped text fixes the key order and the number form too: sums are written as
    // 2000.0 but the VAT percent as 12. The mark, the classifier code and the package code go out
    // under more than one key.
    EXPECT_EQ(items[0].toJson().dump(),
              R"({"classifier_class_code":"MX","product_name":"Tea","product_price":2000.0,"total_product_price":1000.0,)"
              R"("product_discount":0.0,"product_without_vat":false,"count":0.5,"product_vat_percent":12,"other":0.0,)"
              R"("is_bottling":true,"no_check_mark":false,"product_mark":"CODE","product_label":"CODE",)"
              R"("product_barcode":"478","product_barcodes":[{"type":null,"barcode":"478"}],"ikpu":"MX",)"
              R"("packageCode":"PK","product_package":"PK","product_package_name":"dona"})");
    EXPECT_FALSE(items[1].isBottling);

    // A rate of zero has to switch productWithoutVat on as well as send 0 percent.
    model->vatValue = 0;
    o = order("o2", {line(product("Soup", 50000), 1)});
    // The place's charge becomes a receipt line of its own after the products, with count 1: 10
    // percent of 50000 is 5000.
    o.place.percent = 10;
    items = run(c.buildRahmatReceiptItems(o));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].productName, "Table 1 (10.0%)");
    EXPECT_EQ(items[1].totalProductPrice, 5000);
    EXPECT_EQ(items[1].count, 1);
    EXPECT_TRUE(items[1].productWithoutVat);
    EXPECT_EQ(items[1].productVatPercent, 0);

    // With no percent on the place, its fixed price is charged instead. Both ways come to 5000
    // here, so it is the name without "(10.0%)" that shows which one was used.
    o.place.percentNull = true;
    o.place.price = 5000;
    // The expected size stays two, so this 10 percent entry must not add a third line.
    percents = {Percent(QStringLiteral("Service"), 10)};
    items = run(c.buildRahmatReceiptItems(o));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[1].productName, "Table 1");
    EXPECT_EQ(items[1].totalProductPrice, 5000);
}

TEST_F(RahmatTest, SaleFindsTheTerminalAndSendsTiyinSums)
{
    // Registration data without a terminal id: the shift report names it.
    module.enqueue("GET", kContragents, Answer::json(Json{{"module_gnk_terminalid", ""}}));
    answerOperation(Json{{"success", true}, {"data", {{"shiftData", {{"module_gnk_terminalid", "EP9"}}}}}});
    answerOperation(rahmatReceipt("31"));
    // The fractions are deliberate: the total and the cash part both end in .7, which the sums
    // sent below must drop alike.
    Order o = order("o1", {line(product("Tea", 40000.7), 1)});
    o.paymentTypes = {Percent(QStringLiteral("cash"), 30000.7), Percent(QStringLiteral("card"), 10000)};
    auto c = controller();
    const auto result = run(c.fiscalizeOrder(o));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->receiptId, "r-1");
    EXPECT_EQ(result->receiptSeq, "31");
    // applyReceipt returns the order with the receipt's fields filled in; the later refund and
    // credit requests are built from such fields.
    EXPECT_EQ(PaymentController::applyReceipt(o, *result).fiscalReceiptId, "r-1");

    const QList<Json> ops = operations();
    ASSERT_EQ(ops.size(), 2);
    // The shift report is asked for because the registration data gave an empty terminal id, and
    // it has to come before the sale, which carries the id.
    EXPECT_EQ(ops[0]["module_operation_type"], 7);
    const Json& sale = ops[1];
    EXPECT_EQ(sale["module_operation_type"], 3);
    // Sums are cut to whole units before they become tiyin: 40000.7 is sent as 4000000, not
    // 4000070. The cash part is cut the same way, so 3000000 + 1000000 still equals the receipt
    // sum.
    EXPECT_EQ(sale["receipt_sum"], 4000000);
    EXPECT_EQ(sale["receipt_gnk_receivedcash"], 3000000);
    EXPECT_EQ(sale["receipt_gnk_receivedcard"], 1000000);
    EXPECT_EQ(sale["receipt_gnk_terminalid"], "EP9");
    EXPECT_EQ(sale["module_gnk_terminalid"], "EP9");
    EXPECT_EQ(sale["shift_id"], json::toUtf8(kNil));
    EXPECT_EQ(sale["queue_number"], "o1");
    EXPECT_EQ(sale["receipt_gnk_time"], "2025-01-31 14:05:09");
    EXPECT_EQ(model->rahmatTerminalId, "EP9");
    // Saved once for the terminal id, once with the renewed sync time.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[1].rahmatShiftId, kNil);
    // The same moment as receipt_gnk_time above, but in ISO form with milliseconds; the two
    // layouts are not interchangeable.
    EXPECT_EQ(saved[1].lastOfdSyncTime, "2025-01-31T14:05:09.000");

    // A failed sale forgets the shift marker; the next sale sets it again.
    answerTerminal();
    answerOperation(Json{{"success", false}, {"message", "Smena topilmadi"}});
    EXPECT_FALSE(run(c.fiscalizeOrder(order("o2", {line(product("Tea", 1), 1)}))));
    EXPECT_FALSE(model->rahmatShiftId);
    // The cleared marker must reach the saved settings too, otherwise a restart would bring it
    // back.
    EXPECT_FALSE(saved.last().rahmatShiftId);
    EXPECT_EQ(toasts, QStringList{"error: Fiscal chek xatolik: operation 3: Smena topilmadi"});
    // What was learned about the terminal is kept although the sale failed: the registration data
    // now names EP1, which replaces the EP9 taken from the shift report.
    EXPECT_EQ(model->rahmatTerminalId, "EP1");
    EXPECT_EQ(model->fiscalSerialNumber, "SN1");
    answerTerminal();
    answerOperation(rahmatReceipt("32"));
    EXPECT_TRUE(run(c.fiscalizeOrder(order("o3", {line(product("Tea", 1), 1)}))));
    EXPECT_EQ(model->rahmatShiftId, kNil);
}

TEST_F(RahmatTest, ModuleNotRunning)
{
    // The port is taken from a server that really listened and was then closed, so connecting
    // fails at once and no fixed port number has to be assumed free.
    quint16 closedPort = 0;
    {
        FakePeerServer gone;
        closedPort = gone.port();
        gone.close();
    }
    model->fiscalDriveUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
    auto c = controller();
    EXPECT_FALSE(run(c.fiscalizeOrder(order("o1", {line(product("Tea", 1), 1)}))));
    EXPECT_EQ(toasts, QStringList{"error: FM aloqa yo'q. Fiskal modul serveri ishlamayapti."});
    // The fixture's own module is still running; an empty request list proves that the flow used
    // the address from the model.
    EXPECT_TRUE(module.requests().isEmpty());
}

TEST_F(RahmatTest, AdvanceCreditAndRefundRequests)
{
    auto c = controller();
    // The price keeps a half on purpose: an advance or credit sends the order total with its
    // fraction, 120000.5 as 12000050, unlike the sale's receipt_sum.
    Order o = order("o1", {line(product("Sofa", 120000.5), 1)});
    answerTerminal();
    answerOperation(rahmatReceipt("40"));
    ASSERT_TRUE(run(c.fiscalizeAdvancePayment(o, 50000)));
    Json sent = operations().last();
    EXPECT_EQ(sent["module_operation_type"], 8);
    EXPECT_EQ(sent["receipt_sum"], 5000000);
    EXPECT_EQ(sent["receipt_gnk_receivedcard"], 0);
    // An advance names no products; what was paid and what the order costs stand in "payment"
    // instead.
    EXPECT_EQ(sent["items"], Json::array());
    EXPECT_EQ(sent["payment"].dump(),
              R"({"type":"avance","avansed":5000000,"paid":5000000,"credited":0,"total_sum":12000050})");

    // A credit without the sale receipt sends nothing and shows nothing.
    module.clearRequests();
    EXPECT_FALSE(run(c.fiscalizeCreditPayment(o, 1000)));
    EXPECT_TRUE(module.requests().isEmpty());
    EXPECT_TRUE(toasts.isEmpty());

    // These three values tie a credit payment to its sale. Sign and number are repeated inside
    // "payment", and the sign also stands at the top level of the request.
    o.fiscalReceiptSeq = 31;
    o.fiscalSign = QStringLiteral("FS31");
    o.fiscalTerminalId = QStringLiteral("EP1");
    answerTerminal();
    answerOperation(rahmatReceipt("41"));
    ASSERT_TRUE(run(c.fiscalizeCreditPayment(o, 1000)));
    sent = operations().last();
    EXPECT_EQ(sent["module_operation_type"], 10);
    EXPECT_EQ(sent["receipt_gnk_fiscalsign"], "FS31");
    // The payment of 1000 appears as both paid and credited, 100000 tiyin, while avansed is 0;
    // total_sum remains that of the whole order.
    EXPECT_EQ(sent["payment"].dump(),
              R"({"type":"credit","avansed":0,"paid":100000,"credited":100000,"total_sum":12000050,)"
              R"("receipt_gnk_fiscalsign":"FS31","receipt_gnk_receiptseq":31})");

    // A refund needs the sale's date and time; without it nothing is sent.
    module.clearRequests();
    EXPECT_FALSE(run(c.fiscalRefundOrder(o)));
    // The whole list is compared, so this also shows that the accepted advance and credit above
    // produced no toast.
    EXPECT_EQ(toasts, QStringList{"error: Qaytarish uchun asl chek fiskal ma'lumotlari yetishmaydi"});
    EXPECT_TRUE(module.requests().isEmpty());

    // The stored date and time is sent without separators, as 20250131140509 in RefundInfo.
    o.fiscalDateTime = QStringLiteral("2025-01-31 14:05:09");
    answerTerminal();
    answerOperation(rahmatReceipt("42"));
    ASSERT_TRUE(run(c.fiscalRefundOrder(o)));
    sent = operations().last();
    EXPECT_EQ(sent["module_operation_type"], 4);
    EXPECT_EQ(sent["RefundInfo"].dump(),
              R"({"TerminalID":"EP1","ReceiptSeq":31,"DateTime":"20250131140509","FiscalSign":"FS31"})");
    // The sale's receipt id is optional for a refund: the key is left out, not sent empty, until
    // the order has a fiscalReceiptId. The next refund has one and sends it in two places.
    EXPECT_FALSE(sent.contains("receipt_sale_id"));
    EXPECT_EQ(toasts.last(), "success: Qaytarish cheki muvaffaqiyatli yozildi");

    o.fiscalReceiptId = QStringLiteral("r-1");
    answerTerminal();
    answerOperation(rahmatReceipt("43"));
    ASSERT_TRUE(run(c.fiscalRefundOrder(o)));
    sent = operations().last();
    EXPECT_EQ(sent["receipt_sale_id"], "r-1");
    EXPECT_EQ(sent["RefundInfo"]["ReceiptSaleId"], "r-1");

    // A refusal of the module shows its text.
    toasts.clear();
    // Both calls get the same refusal, so the toasts differ in their opening words and operation
    // number. The order already holds its sale receipt, without which the credit would stop before
    // posting.
    for (const bool advance : {true, false}) {
        answerTerminal();
        answerOperation(Json{{"success", false}, {"code", 12}, {"message", "Smena yopiq"}});
        EXPECT_FALSE(run(advance ? c.fiscalizeAdvancePayment(o, 100) : c.fiscalizeCreditPayment(o, 100)));
    }
    EXPECT_EQ(toasts, QStringList({"error: Bo'nak cheki xatolik: operation 8: code=12 | Smena yopiq",
                                   "error: Kredit cheki xatolik: operation 10: code=12 | Smena yopiq"}));
}

TEST_F(RahmatTest, ShiftCloseStatusAndSync)
{
    auto c = controller();
    // Three outcomes have to be told apart: result covers the return value, the closing time and
    // the shift marker, while renewsSync stands alone because an empty shift counts as done
    // without renewing the sync time.
    struct Case {
        const char* name;
        Json answer;
        bool result;
        QString toast;
        bool renewsSync;
    };
    // The module refuses to close a shift without sales. That refusal is recognised by its message
    // and treated as success, since there is nothing left to close; another refusal such as "FM
    // band" stays an error.
    const Case cases[] = {
        {"closed", Json{{"success", true}, {"data", Json::object()}}, true, "success: Z-Hisobot muvaffaqiyatli yopildi", true},
        {"empty shift", Json{{"success", false}, {"message", "Smenada не было продаж"}}, true,
         "success: Smenada sotuv bo'lmagani uchun Z-hisobot yopilmadi (bo'sh smena)", false},
        {"refused", Json{{"success", false}, {"message", "FM band"}}, false, "error: Z-Hisobot yopishda xato: operation 2: FM band",
         false},
    };
    for (const auto& cs : cases) {
        // Requests and the three model fields are put back in each round, so that has_value()
        // below speaks about this case and not about the one before.
        module.clearRequests();
        model->lastOfdSyncTime.reset();
        model->rahmatShiftClosedAt.reset();
        model->rahmatShiftId = kNil;
        answerTerminal();
        answerOperation(cs.answer);
        EXPECT_EQ(run(c.closeFiscalDay()), cs.result) << cs.name;
        EXPECT_EQ(toasts.last(), cs.toast) << cs.name;
        EXPECT_EQ(model->lastOfdSyncTime.has_value(), cs.renewsSync) << cs.name;
        EXPECT_EQ(model->rahmatShiftClosedAt.has_value(), cs.result) << cs.name;
        // The marker survives a refused close, because the shift is then still open.
        EXPECT_EQ(model->rahmatShiftId.has_value(), !cs.result) << cs.name;
        const Json sent = operations().last();
        EXPECT_EQ(sent["module_operation_type"], 2) << cs.name;
        EXPECT_EQ(sent["shift_id"], json::toUtf8(kNil)) << cs.name;
        EXPECT_EQ(sent["module_gnk_id"], "EP1") << cs.name;
        EXPECT_EQ(sent["receipt_gnk_datetime"], sent["receipt_gnk_time"]) << cs.name;
    }

    // Status without a shift report: from the registration data, no
    // receipt number and no counts (the receipt limit never stops a sale).
    answerOperation(Json{{"success", false}, {"message", "X yo'q"}});
    answerTerminal("EP5");
    // Emptied first, so that the EP5 checked below must come from this status call.
    model->rahmatTerminalId.reset();
    const auto status = run(c.checkFiscalStatus());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->terminalId, "EP5");
    EXPECT_EQ(status->serialNumber, "SN1");
    EXPECT_EQ(status->currentReceiptSeq, "");
    EXPECT_EQ(status->receiptMaxCount, 0);
    EXPECT_EQ(model->rahmatTerminalId, "EP5");

    // Synchronisation: an answering shift report, then only the registration data.
    answerOperation(Json{{"success", true}, {"data", Json::object()}});
    // No registration answer is queued: an accepted shift report is enough for a synchronisation.
    EXPECT_TRUE(run(c.syncFiscalReceipts()));
    EXPECT_EQ(toasts.last(), "success: Cheklar muvaffaqiyatli sinxronlandi");
    answerOperation(Json{{"success", false}, {"message", "X yo'q"}});
    answerTerminal();
    // A refused shift report is not yet a failure. The registration data is read next, and when it
    // answers, the result is success with a different text.
    EXPECT_TRUE(run(c.syncFiscalReceipts()));
    EXPECT_EQ(toasts.last(), "success: Cheklar avtomatik sinxronlanmoqda");
    answerOperation(Json{{"success", false}, {"message", "X yo'q"}});
    // With both sources failing, the toast gives the first failure, that of operation 7, not the
    // 503.
    module.enqueue("GET", kContragents, Answer::text("down", 503));
    EXPECT_FALSE(run(c.syncFiscalReceipts()));
    EXPECT_EQ(toasts.last(), "error: Sinxronlash xato: operation 7: X yo'q");
}

// The shift close writes the fields it changed on top of the stored record:
// what a settings section saved after the close's copy was read stays.
TEST_F(RahmatTest, TheShiftCloseWritesOnlyItsOwnFields)
{
    // Stores the record as the controller's model knows it; the changes below go to a separate
    // copy, so the model becomes out of date compared with the store.
    run(AppStateDatabase().updateApp(*model));
    AppModel saved = *model;
    saved.shopName = QStringLiteral("Choyxona");
    saved.vatValue = 15;
    run(AppStateDatabase().updateApp(saved));

    PaymentController::Services own = services();
    // Without this hook the controller writes through its own store, the path under test here; the
    // fixture's hook would only have collected copies.
    own.saveSettings = {}; // the till's own store
    PaymentController c(screen(), model, own);
    answerTerminal();
    answerOperation(Json{{"success", true}, {"data", Json::object()}});
    ASSERT_TRUE(run(c.closeFiscalDay()));

    const AppModel stored = run(AppStateDatabase().getApp());
    // The controller's model still has the old name and VAT. Had the close written the whole
    // model, these two checks would find the old values again.
    EXPECT_EQ(stored.shopName, QStringLiteral("Choyxona"));
    EXPECT_EQ(stored.vatValue, 15);
    // Compared with the model instead of a fixed text: what matters is that the store and the
    // model hold the same closing time.
    EXPECT_EQ(stored.rahmatShiftClosedAt, model->rahmatShiftClosedAt);
    EXPECT_TRUE(stored.rahmatShiftClosedAt.has_value());
    EXPECT_EQ(stored.rahmatTerminalId, std::optional<QString>(QStringLiteral("EP1")));
    EXPECT_EQ(stored.fiscalSerialNumber, std::optional<QString>(QStringLiteral("SN1")));
    EXPECT_EQ(stored.lastOfdSyncTime, std::optional<QString>(QStringLiteral("2025-01-31T14:05:09.000")));
}

} // namespace
