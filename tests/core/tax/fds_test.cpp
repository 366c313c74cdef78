// The FDS client, its receipt flows and its secret store against a fake
// fiscal-drive service on loopback.

#include "core/tax/fds_service.h"

#include "fiscal_fixture.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

// Apart from List, these routes end in the factory id FM1, so a test whose drive has another id
// must spell out its own path.
const QString kList = QStringLiteral("/FiscalDrive/List");
const QString kInfo = QStringLiteral("/FiscalDrive/Info/FM1");
const QString kZInfo = QStringLiteral("/FiscalDrive/ZReport/Info/FM1");
const QString kGetTx = QStringLiteral("/FiscalDrive/Receipt/GetTXID/FM1");
const QString kRegTx = QStringLiteral("/FiscalDrive/Receipt/RegisterTXID/FM1");

Json fdsReceipt(int seq, const char* sign)
{
    return Json{{"TerminalID", "UZ7"}, {"ReceiptSeq", seq}, {"DateTime", "20250131140511"}, {"FiscalSign", sign},
                {"QRCodeURL", "https://ofd/q"}};
}

class FdsTest : public FiscalTest {
protected:
    // The base SetUp must run first, as it prepares the stores and the model. The type set here
    // makes the payment controller take the FDS path.
    void SetUp() override
    {
        FiscalTest::SetUp();
        model->fiscalType = QStringLiteral("fds");
    }
    QStringList paths() const
    {
        QStringList out;
        for (const auto& r : module.requests())
            out << r.path;
        return out;
    }
    // A drive with an open Z-report that registers receipts.
    void answerOpenDrive(bool locked = false)
    {
        // Queues the two answers read before a receipt: the drive's state, then its Z-report. With
        // Locked true the controller also calls State/Sync between them, so a test passing true
        // must queue that answer as well.
        module.enqueue("POST", kInfo, Answer::json(Json{{"TerminalID", "UZ7"}, {"Locked", locked}}));
        // An empty CloseTime is what marks the report as open; with both times filled in the
        // controller would ask the cashier instead of registering.
        module.enqueue("POST", kZInfo, Answer::json(Json{{"OpenTime", "2025-01-31 08:00:00"}, {"CloseTime", ""}}));
    }
    void answerReceipt(int seq, const char* sign)
    {
        // GetTXID takes the receipt and answers with a plain-text id; RegisterTXID then confirms
        // that id, here TX-1, and returns the fiscal data.
        module.enqueue("POST", kGetTx, Answer::text("TX-1"));
        module.enqueue("POST", kRegTx, Answer::json(fdsReceipt(seq, sign)));
    }
    // The receipt body travels with GetTXID, so that request is the one to inspect. last() needs
    // at least one such request, so call this only after a receipt was sent.
    Json sentReceipt() const { return module.requestsTo("POST", kGetTx).last().json(); }
};

// Drives the service without a controller. The first sale shows the drive lookup and both
// registration steps; the table then fails each step in turn, and the end covers wrongly typed and
// empty answers.
TEST_F(FdsTest, SaleReceiptFindsTheDriveAndRegistersInTwoSteps)
{
    FdsService service(module.baseUrl(), QString());
    // An empty stored id counts as none; a numeric id becomes its text.
    module.enqueue("POST", kList, Answer::json(Json::array({Json{{"FactoryID", 1}}, Json{{"FactoryID", "FM2"}}})));
    module.enqueue("POST", "/FiscalDrive/Receipt/GetTXID/1", Answer::text("TX-9"));
    module.enqueue("POST", "/FiscalDrive/Receipt/RegisterTXID/1", Answer::json(fdsReceipt(5, "S5")));
    FdsReceiptRequest request;
    request.items = {FdsReceiptItem{}};
    const auto sale = run(service.saleReceipt(request));
    ASSERT_TRUE(sale.success);
    EXPECT_EQ(sale.data->receiptSeq, 5);
    // The first entry of the list wins and its id is kept in the service; FM2 is ignored.
    EXPECT_EQ(service.factoryId(), "1");
    const auto reg = module.requestsTo("POST", "/FiscalDrive/Receipt/RegisterTXID/1").at(0);
    EXPECT_EQ(reg.query.queryItemValue("TXID"), "TX-9");
    const auto get = module.requestsTo("POST", "/FiscalDrive/Receipt/GetTXID/1").at(0);
    EXPECT_EQ(get.header("Content-Type"), "application/json");
    // No labels, no key; owner type and "other" always 0.
    EXPECT_EQ(get.json()["Items"][0].dump(),
              R"({"Name":"","SPIC":"","Barcode":"","PackageCode":"","OwnerType":0,"Price":0,"Amount":0,)"
              R"("Discount":0,"Other":0,"VATPercent":0,"VAT":0})");
    EXPECT_FALSE(get.json().contains("RefundInfo"));

    struct Case {
        const char* name;
        // Answers are queued in call order, and the expected paths stop at the step that fails: a
        // failed GetTXID must not be followed by RegisterTXID.
        QList<std::pair<QString, Answer>> answers;
        QString error;
        QStringList paths;
    };
    const QList<Case> cases = {
        {"no drive", {{kList, Answer::json(Json::array())}}, "FM topilmadi", {kList}},
        {"GetTXID 500", {{kList, Answer::json(Json::array({Json{{"FactoryID", "FM1"}}}))},
                         {kGetTx, Answer::text("drive busy", 500)}},
         "GetTXID xato: drive busy", {kList, kGetTx}},
        {"RegisterTXID not an object", {{kList, Answer::json(Json::array({Json{{"FactoryID", "FM1"}}}))},
                                        {kGetTx, Answer::text("TX-2")}, {kRegTx, Answer::text("done")}},
         "Unexpected response", {kList, kGetTx, kRegTx}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        module.clearRequests();
        for (const auto& [path, answer] : c.answers)
            module.enqueue("POST", path, answer);
        // A new service without an id for each case, so the lookup runs again and List comes first
        // in every path list.
        FdsService fresh(module.baseUrl());
        const auto r = run(fresh.saleReceipt(request));
        EXPECT_FALSE(r.success) << c.name;
        EXPECT_EQ(r.errorText(), c.error) << c.name;
        EXPECT_EQ(paths(), c.paths) << c.name;
        // Only the last case gets this far. The drive has already issued an id by then, so the log
        // must name it: a retry would need TX-2.
        if (c.paths.contains(kRegTx)) {
            EXPECT_EQ(log.matching("FDS: RegisterTXID xato, TXID=TX-2 — qayta urinish mumkin").size(), 1);
        }
    }

    // Values of the wrong type are a format error, not a failure.
    module.enqueue("POST", kGetTx, Answer::text("TX-3"));
    module.enqueue("POST", kRegTx, Answer::json(Json{{"ReceiptSeq", "seven"}}));
    FdsService known(module.baseUrl(), QStringLiteral("FM1"));
    // The read error leaves the call as an exception and is not folded into a failed result, so
    // callers of the service must be ready for both.
    EXPECT_THROW(run(known.saleReceipt(request)), JsonReadError);
    module.enqueue("POST", kInfo, Answer::json(Json{{"Locked", "yes"}}));
    EXPECT_THROW(run(known.getInfo("FM1")), JsonReadError);

    // An answer without data: 204 fails with no text.
    module.enqueue("POST", "/FiscalDrive/ZReport/Open/FM1", Answer::empty(204));
    const auto opened = run(known.openZReport("FM1"));
    EXPECT_FALSE(opened.success);
    EXPECT_EQ(opened.errorText(), "");
    EXPECT_EQ(module.requestsTo("POST", "/FiscalDrive/ZReport/Open/FM1").at(0).query.queryItemValue("DateTime", QUrl::FullyDecoded),
              "2025-01-31 14:05:09");
}

// The lock key must not reach the log, whether the drive refuses the lock or accepts it, so the
// capture starts before the first call.
TEST_F(FdsTest, LockSendsKeyAndDigestAndNeverLogsThem)
{
    LogCapture log;
    const QString key = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    FdsService service(module.baseUrl(), QStringLiteral("FM1"));
    module.enqueue("POST", "/POS/Lock/FM1", Answer::text("locked out", 403));
    EXPECT_FALSE(run(service.lockPos("FM1", key)).success);
    // A refused lock leaves the service without a key: it may hold only a key that the drive has
    // accepted.
    EXPECT_FALSE(service.secretKey());
    module.enqueue("POST", "/POS/Lock/FM1", Answer::empty(200));
    EXPECT_TRUE(run(service.lockPos("FM1", key)).success);
    EXPECT_EQ(service.secretKey(), key);

    const QString sent = module.requests().last().query.queryItemValue("SecretKey");
    // SecretKey is the key followed by the hex SHA-256 of its text: 64 + 64 = 128 characters.
    // mid(64) below relies on the key being 64 long.
    EXPECT_EQ(sent.size(), key.size() + 64);
    EXPECT_TRUE(sent.startsWith(key));
    EXPECT_EQ(sent.mid(64), QString::fromLatin1(
                                QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex()));
    // Looks for the first 16 characters only, so a shortened key in the log is caught as well.
    EXPECT_FALSE(log.text().contains(key.left(16)));
    EXPECT_FALSE(log.text().contains("SecretKey"));
}

TEST_F(FdsTest, ReceiptLinesWithVatFeesAndDiscountShares)
{
    Product bread = product("Bread", 1200, QStringLiteral("M1"));
    Product beer = product("Beer", 100);
    beer.isDispenseSale = true;
    Order o = order("o1", {line(bread, 2.5, QStringLiteral("LBL")), line(beer, 1, QStringLiteral("KEG"))});
    auto c = controller();
    QList<FdsReceiptItem> items = run(c.buildFdsReceiptItems(o));
    ASSERT_EQ(items.size(), 2);
    // The price is the line's total, 1200 × 2.5 = 3000, not the unit price.
    EXPECT_EQ(items[0].price, 3000);
    // Amounts go out in thousandths: 2.5 becomes 2500.
    EXPECT_EQ(items[0].amount, 2500);
    // VAT is contained in the price, so at 12 percent it is 3000 × 12 / 112 = 321.4, rounded to
    // 321.
    EXPECT_EQ(items[0].vat, 321);
    EXPECT_EQ(items[0].labels, QStringList{"LBL"});
    EXPECT_TRUE(items[1].labels.isEmpty()); // a dispensed portion carries no marking

    // Shares follow each line's part of the total, and VAT is worked out on what is left after the
    // share. Lines of 300 and 100 split a discount of 100 into 75 and 25; their VAT is 225 × 12 /
    // 112 = 24 and 75 × 12 / 112 = 8.
    struct Case {
        const char* name;
        QList<double> prices;
        double discount;
        QList<qint64> shares;
        QList<qint64> vats;
    };
    // Four lines of 1 with a discount of 2 are due a half each; rounded up, they would give away
    // 4, so each share is capped by what remains: 1, 1, 0, 0. A discount of 1000 on 400 stops at
    // the line prices and leaves nothing to tax.
    const Case cases[] = {
        {"75 / 25", {300, 100}, 100, {75, 25}, {24, 8}},
        {"never more than the discount", {1, 1, 1, 1}, 2, {1, 1, 0, 0}, {0, 0, 0, 0}},
        {"more than the receipt", {300, 100}, 1000, {300, 100}, {0, 0}},
    };
    for (const auto& cs : cases) {
        QList<OrderItem> lines;
        for (double price : cs.prices)
            lines << line(product("P", price), 1);
        Order d = order("d", lines);
        d.discountAmount = cs.discount;
        items = run(c.buildFdsReceiptItems(d));
        QList<qint64> shares, vats;
        for (const auto& item : items) {
            shares << item.discount;
            vats << item.vat;
        }
        EXPECT_EQ(shares, cs.shares) << cs.name;
        EXPECT_EQ(vats, cs.vats) << cs.name;
    }
}

TEST_F(FdsTest, SaleOpensNothingWhenTheReportIsOpenAndRenewsTheSyncTime)
{
    // With the id stored beforehand the controller does not look for a drive, so no List request
    // is expected.
    run(FdsSecretDB().saveFactoryId("FM1"));
    answerOpenDrive(true);
    module.enqueue("POST", "/FiscalDrive/State/Sync/FM1", Answer::empty(200));
    answerReceipt(12, "S12");
    Order o = order("o1", {line(product("Bread", 1200), 2.5)});
    o.paymentTypes = {Percent(QStringLiteral("cash"), 1000), Percent(QStringLiteral("uzcard"), 2000)};
    auto c = controller();
    const auto result = run(c.fiscalizeOrder(o));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->receiptSeq, "12");
    EXPECT_EQ(result->qrCodeUrl, "https://ofd/q");
    EXPECT_EQ(result->appletVersion, "");
    // State, sync, report, then the receipt's two steps. ZReport/Open is absent because the report
    // is already open.
    EXPECT_EQ(paths(), (QStringList{kInfo, "/FiscalDrive/State/Sync/FM1", kZInfo, kGetTx, kRegTx}));
    const Json sent = sentReceipt();
    EXPECT_EQ(sent["Time"], "2025-01-31 14:05:11"); // two seconds ahead
    EXPECT_EQ(sent["Type"], 0);
    EXPECT_EQ(sent["Operation"], 0);
    EXPECT_EQ(sent["ReceivedCash"], 1000);
    EXPECT_EQ(sent["ReceivedCard"], 2000);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].lastOfdSyncTime, "2025-01-31T14:05:09.000");

    // A failed registration: toast, nothing saved.
    answerOpenDrive();
    module.enqueue("POST", kGetTx, Answer::text("no paper", 500));
    EXPECT_FALSE(run(c.fiscalizeOrder(order("o2", {line(product("Tea", 1), 1)}))));
    EXPECT_EQ(toasts, QStringList{"error: Fiscal chek xatolik: GetTXID xato: no paper"});
    EXPECT_EQ(saved.size(), 1);
}

TEST_F(FdsTest, GuardWithoutADriveOrWithAClosedReport)
{
    module.setRouteAnswer("POST", kList, Answer::json(Json::array()));
    auto c = controller();
    EXPECT_FALSE(run(c.fiscalizeOrder(order("o1", {line(product("Tea", 1), 1)}))));
    EXPECT_EQ(toasts, QStringList{"error: FM topilmadi"});
    EXPECT_TRUE(module.requestsTo("POST", kGetTx).isEmpty());
    module.clearRouteAnswer("POST", kList);

    // A report with both times set is closed: the question, then "no".
    run(FdsSecretDB().saveFactoryId("FM1"));
    toasts.clear();
    module.clearRequests();
    answerYes = false;
    module.enqueue("POST", kInfo, Answer::json(Json{{"Locked", false}}));
    module.enqueue("POST", kZInfo, Answer::json(Json{{"OpenTime", "2025-01-30 08:00:00"}, {"CloseTime", "2025-01-30 23:00:00"}}));
    EXPECT_FALSE(run(c.fiscalizeOrder(order("o2", {line(product("Tea", 1), 1)}))));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].receiptIcon);
    EXPECT_EQ(paths(), (QStringList{kInfo, kZInfo}));
    // Declining is the cashier's choice, not an error, so no toast is shown.
    EXPECT_TRUE(toasts.isEmpty());
}

// Advance and credit receipts hold one line for the sum paid in place of the order's products, and
// the advance line keeps the product's SPIC. Type tells the receipts apart: 0 sale, 1 advance, 2
// credit.
TEST_F(FdsTest, AdvanceAndCreditPayments)
{
    run(FdsSecretDB().saveFactoryId("FM1"));
    Order o = order("o1", {line(product("Sofa", 50000, QStringLiteral("MX")), 1)});
    auto c = controller();

    // A credit needs the sale receipt: nothing is sent without it.
    EXPECT_FALSE(run(c.fiscalizeCreditPayment(o, 5000)));
    EXPECT_TRUE(module.requests().isEmpty());
    EXPECT_TRUE(toasts.isEmpty());

    answerOpenDrive();
    answerReceipt(20, "A20");
    ASSERT_TRUE(run(c.fiscalizeAdvancePayment(o, 11200)));
    Json sent = sentReceipt();
    EXPECT_EQ(sent["Type"], 1);
    EXPECT_EQ(sent["ReceivedCash"], 11200);
    EXPECT_EQ(sent["AdvanceContractID"], "o1");
    EXPECT_EQ(sent["Items"][0]["Name"], "Bo'nak to'lov");
    EXPECT_EQ(sent["Items"][0]["SPIC"], "MX");
    EXPECT_EQ(sent["Items"][0]["VAT"], 1200);

    // These four fields identify the sale receipt; with them filled in, the credit refused above
    // can go out.
    o.fiscalReceiptSeq = 19;
    o.fiscalDateTime = QStringLiteral("2025-01-31 14:05:09");
    o.fiscalTerminalId = QStringLiteral("UZ7");
    o.fiscalSign = QStringLiteral("S19");
    // A rate of 0.5 becomes 0 as a whole percent, and the VAT must follow that 0: taken at 0.5,
    // 5000 would give about 25 and disagree with the percent sent.
    model->vatValue = 0.5;
    answerOpenDrive();
    answerReceipt(21, "C21");
    ASSERT_TRUE(run(c.fiscalizeCreditPayment(o, 5000)));
    sent = sentReceipt();
    EXPECT_EQ(sent["Type"], 2);
    EXPECT_EQ(sent["Items"][0]["Name"], "Bo'lib to'lash");
    EXPECT_EQ(sent["Items"][0]["VATPercent"], 0);
    EXPECT_EQ(sent["Items"][0]["VAT"], 0);
    EXPECT_EQ(sent["SaleReceiptInfo"].dump(),
              R"({"TerminalID":"UZ7","ReceiptSeq":19,"DateTime":"20250131140509","FiscalSign":"S19"})");
    EXPECT_FALSE(sent.contains("AdvanceContractID"));
    EXPECT_EQ(saved.size(), 2);

    // A refusal of the module shows its text; the upload time stays.
    for (const bool advance : {true, false}) {
        answerOpenDrive();
        module.enqueue("POST", kGetTx, Answer::text("no paper", 500));
        EXPECT_FALSE(run(advance ? c.fiscalizeAdvancePayment(o, 100) : c.fiscalizeCreditPayment(o, 100)));
    }
    EXPECT_EQ(toasts, QStringList({"error: Bo'nak cheki xatolik: GetTXID xato: no paper",
                                   "error: Kredit cheki xatolik: GetTXID xato: no paper"}));
    EXPECT_EQ(saved.size(), 2);
}

TEST_F(FdsTest, SecretStoreKeepsTheLockKeyEncrypted)
{
    FdsSecretDB db;
    EXPECT_FALSE(run(db.getFactoryId()));
    EXPECT_FALSE(run(db.getSecretKey()));

    const QString key = FdsSecretDB::generateLockKey();
    ASSERT_EQ(key.size(), 64);
    run(db.saveSecretKey(key));
    EXPECT_EQ(run(db.getSecretKey()), key);
    auto box = run(BoxStore::instance().open(FdsSecretDB::kBoxName));
    // Reads the box directly, past the decryption in getSecretKey, to see what is really stored.
    const QString stored = box->get(FdsSecretDB::kSecretKeyKey).toString();
    // 64 bytes of key plus a full 16-byte padding block make 80 bytes, which is 108 characters in
    // Base64.
    EXPECT_EQ(stored.size(), 108);
    EXPECT_EQ(QByteArray::fromBase64(stored.toLatin1()).size(), 80);
    EXPECT_NE(stored, key);

    // The installation's cipher values live in the owner-only file.
    const QString secrets = dir.filePath("secrets/secrets.json");
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    // This check gives the next one its meaning: a missing file reports no permissions at all and
    // would pass it for nothing.
    EXPECT_TRUE(QFile::permissions(secrets) & QFile::ReadOwner);
    EXPECT_FALSE(QFile::permissions(secrets) & others);

    // Values written with given cipher values stay readable with them.
    FdsSecretDB::resetLoadedCipher();
    const QByteArray given = "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6";
    const QByteArray iv = "Q1r2S3t4U5v6W7x8";
    auto store = SecretStore::process();
    run(store->write(FdsSecretDB::kCipherKeyName, given));
    run(store->write(FdsSecretDB::kCipherIvName, iv));
    run(box->put(FdsSecretDB::kSecretKeyKey, FdsSecretDB::encrypt("older-key", given, iv)));
    EXPECT_EQ(run(FdsSecretDB().getSecretKey()), "older-key");

    LogCapture log;
    // A value that cannot be decrypted reads as no key, with one log line, and does not throw.
    run(box->put(FdsSecretDB::kSecretKeyKey, QStringLiteral("%%% not base64")));
    EXPECT_FALSE(run(db.getSecretKey()));
    EXPECT_EQ(log.matching("FdsSecretDB: getSecretKey error: ").size(), 1);
}

// The secret store and the service working together: detectDrive picks a drive and stores its id,
// lockDrive makes a key, sends it and keeps it.
TEST_F(FdsTest, DetectingAndLockingTheDrive)
{
    FdsSecretDB db;
    FdsService service(module.baseUrl());
    module.enqueue("POST", kList, Answer::json(Json::array({Json{{"FactoryID", "FM1"}}, Json{{"FactoryID", "FM2"}}})));
    EXPECT_TRUE(run(db.detectDrive(service)));
    EXPECT_EQ(run(db.getFactoryId()), "FM1");

    module.enqueue("POST", "/POS/Lock/FM1", Answer::empty(200));
    EXPECT_TRUE(run(db.lockDrive(service)));
    const std::optional<QString> first = run(db.getSecretKey());
    ASSERT_TRUE(first);
    EXPECT_EQ(module.requests().last().query.queryItemValue("SecretKey").left(64), *first);

    // When the drive refuses a new key the stored one has to stay, since it is still the key the
    // drive was locked with.
    module.enqueue("POST", "/POS/Lock/FM1", Answer::text("no", 500));
    EXPECT_FALSE(run(db.lockDrive(service)));
    EXPECT_EQ(run(db.getSecretKey()), first);
}

} // namespace
