/*
 * Checks how orders, their lines, payments, invoices, permissions and order requests are read from
 * JSON, written back and copied. Most tests parse a short text, read a record from it and compare
 * either single fields or the exact written text, so key order and number form count as well as
 * values. The order tests build their input with minimalOrder, which joins the constants below and
 * takes extra keys as text. A last test looks at the ids made for new orders.
 */
#include "core/database/order_database.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/order_permission.h"
#include "core/utils/uuid.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

Json j(const std::string& text)
{
    return json::parse(QByteArray::fromStdString(text));
}

// Comparing text and not JSON values makes the order of the keys and the form of the numbers, such
// as 5000.0 against 5000, part of the check.
std::string dump(const Json& v)
{
    return json::dump(v).toStdString();
}

// The PIN is filled in, so the tests can see it kept in the record and blank in the written form.
const std::string kEmployee =
    R"({"fullname":"Ali","createdDate":"","description":null,"phone":null,"id":"e1",)"
    R"("roleName":"cashier","roleId":"r1","pincode":"1234"})";
const std::string kPlace = R"({"id":"t1","name":"T1"})";
const std::string kProduct =
    R"({"name":"Tea","cratedDate":"2024-01-01T00:00:00.000","updatedDate":"2024-01-01T00:00:00.000",)"
    R"("id":"p1","price":5000.0})";

// The extra text goes in just before the closing brace, so it has to start with a comma, as in
// ,"note":5. The price is an integer and the list is empty; both spots are also used by tests that
// replace them.
std::string minimalOrder(const std::string& extra = {})
{
    return R"({"employee":)" + kEmployee + R"(,"place":)" + kPlace
        + R"(,"price":15000,"products":[])" + extra + "}";
}

TEST(OrderJsonTest, ReaderFailures)
{
    // Each text has one thing wrong that the reader must refuse. Where replace and find are used,
    // find runs on a second string built from the same parts, so its position also fits the first.
    // The lengths 5 and 2 are those of 15000 and [].
    const std::pair<const char*, std::string> cases[] = {
        {"no employee", R"({"place":{},"price":1.0,"products":[]})"},
        {"no place", R"({"employee":)" + kEmployee + R"(,"price":1.0,"products":[]})"},
        {"no price", R"({"employee":)" + kEmployee + R"(,"place":{},"products":[]})"},
        {"no products", R"({"employee":)" + kEmployee + R"(,"place":{},"price":1.0})"},
        {"text price", minimalOrder().replace(minimalOrder().find("15000"), 5, R"("15000")")},
        {"isarId 7.0", minimalOrder(R"(,"isarId":7.0)")},
        {"fiscalReceiptSeq 3.5", minimalOrder(R"(,"fiscalReceiptSeq":3.5)")},
        {"note number", minimalOrder(R"(,"note":5)")},
        {"products not list", minimalOrder().replace(minimalOrder().find("[]"), 2, "{}")},
        {"invoice not map", minimalOrder(R"(,"paymentInvoice":"inv")")},
        {"invoice real amount", minimalOrder(R"(,"paymentInvoice":{"amount":1.5})")},
        {"payment text sum", minimalOrder(R"(,"paymentTypes":[{"name":"cash","percent":"1"}])")},
        {"line without placeId",
         minimalOrder().replace(minimalOrder().find("[]"), 2,
                                R"([{"product":)" + kProduct + R"(,"amount":1}])")},
        {"line text amount",
         minimalOrder().replace(minimalOrder().find("[]"), 2,
                                R"([{"product":)" + kProduct + R"(,"amount":"1","placeId":"t1"}])")},
        {"line bad product",
         minimalOrder().replace(minimalOrder().find("[]"), 2,
                                R"([{"product":{"price":1},"amount":1,"placeId":"t1"}])")},
    };
    // The name is printed on failure, since the line number is the same for all the cases.
    for (const auto& [name, text] : cases)
        EXPECT_THROW(Order::fromJson(j(text)), JsonReadError) << name;
}

TEST(OrderJsonTest, ReaderDefaultsAndWidening)
{
    // Integers are accepted where a real is kept, so feePercent 10 reads as 10.0. The other way
    // round fails: isarId 7.0 is refused although its value is whole. A null paymentTypes reads as
    // an empty list.
    const Order o = Order::fromJson(j(minimalOrder(R"(,"isarId":7,"paymentTypes":null,)"
                                                   R"("feePercent":10,"fiscalReceiptSeq":12)")));
    EXPECT_EQ(o.id, "");
    EXPECT_EQ(o.createdDate, "");
    EXPECT_EQ(o.updatedDate, "");
    EXPECT_TRUE(o.paymentTypes.isEmpty());
    EXPECT_EQ(o.price, 15000.0);
    EXPECT_EQ(*o.isarId, 7);
    EXPECT_EQ(*o.feePercent, 10.0);
    EXPECT_EQ(*o.fiscalReceiptSeq, 12);
    EXPECT_EQ(o.employee.pincode, "1234");
    EXPECT_FALSE(o.customer || o.paymentInvoice || o.status || o.expectedUpdatedDate);

    // Reading puts the payment name in its normal form: " NAQD PUL" is trimmed, put in lower case
    // and then found to mean cash.
    const Order paid = Order::fromJson(
        j(minimalOrder(R"(,"paymentTypes":[{"name":" NAQD PUL","percent":15000}])")));
    EXPECT_EQ(paid.paymentTypes.at(0).name, "cash");
    EXPECT_EQ(paid.paymentTypes.at(0).percent, 15000.0);
}

TEST(OrderJsonTest, GoldenTextOfABareOrder)
{
    Order o = Order::fromJson(j(minimalOrder(R"(,"id":"o1","createdDate":"c","updatedDate":"u")")));
    // The place is written by its own writer, so this test fixes where the place stands in the
    // order but not what it looks like inside.
    const std::string placeJson = dump(o.place.toJson());
    const std::string employeeJson =
        R"({"fullname":"Ali","createdDate":"","description":null,"phone":null,"id":"e1",)"
        R"("roleName":"cashier","roleId":"r1","pincode":""})";
    // Absent fields are written as null, with one exception: expectedUpdatedDate has no key at all
    // when unset. The order has no number of its own, so orderNumber takes the id, o1.
    EXPECT_EQ(dump(o.toJson()),
              R"({"isarId":null,"feePercent":null,"place":)" + placeJson
                  + R"(,"id":"o1","createdDate":"c","updatedDate":"u","customer":null,"employee":)"
                  + employeeJson
                  + R"(,"status":null,"realPrice":null,"price":15000.0,"note":null,)"
                    R"("scheduledDate":null,"products":[],"paymentTypes":[],"orderNumber":"o1",)"
                    R"("paymentInvoice":null,"fiscalSign":null,"fiscalQrUrl":null,)"
                    R"("fiscalReceiptSeq":null,"fiscalTerminalId":null,"fiscalDateTime":null,)"
                    R"("fiscalAppletVersion":null,"fiscalReceiptId":null,"discountValue":null,)"
                    R"("discountType":null,"discountAmount":null})");
    // The record keeps its employee's PIN; only the written form drops it.
    EXPECT_EQ(o.employee.pincode, "1234");

    // With an empty id the fallback gives an empty text, not null. Once a number is set, it wins
    // over the id.
    o.id = "";
    EXPECT_EQ(o.toJson()["orderNumber"], "");
    o.orderNumber = "17";
    o.expectedUpdatedDate = "u0";
    const Json withBaseline = o.toJson();
    EXPECT_EQ(withBaseline["orderNumber"], "17");
    // The bare form has 27 keys; the version baseline adds one more, at the end.
    EXPECT_EQ(withBaseline.size(), 28u);
    EXPECT_EQ(withBaseline.back(), "u0");
}

TEST(OrderJsonTest, FullOrderRoundTrip)
{
    // The text is already in the form the writer uses, or it could not come back unchanged: reals
    // have a decimal point, the invoice amount is an integer, the PIN is blank and the payment
    // name is normal. The order number 3 differs from the id o1, so the fallback would show. The Z
    // of paymentTime must stay, while the customer's created time has none.
    const std::string text =
        R"({"isarId":3,"feePercent":10.0,"place":{"index":1,"updatedDate":"x","name":"T1","price":null,)"
        R"("id":"t1","percent":12.5,"image":null,"percentNull":true,"percentMxik":null,)"
        R"("percentPackage":null,"priceMxik":null,"pricePackage":null,"printerParams":null,)"
        R"("closePrinterParams":null,"freeColor":"ff0000","children":[],"father":null},)"
        R"("id":"o1","createdDate":"2024-05-01T09:30:00.000","updatedDate":"2024-05-01T09:31:00.000",)"
        R"("customer":{"id":"c1","name":"Vali","phone":"","note":null,"address":null,)"
        R"("created":"2024-03-05T00:00:00.000","updated":null},"employee":{"fullname":"Ali",)"
        R"("createdDate":"","description":null,"phone":null,"id":"e1","roleName":"cashier",)"
        R"("roleId":"r1","pincode":""},"status":"opened","realPrice":16000.0,"price":15000.0,)"
        R"("note":"n","scheduledDate":"2024-05-01T12:00:00.000","products":[{"placeId":"t1",)"
        R"("product":{"name":"Tea","cratedDate":"2024-01-01T00:00:00.000",)"
        R"("updatedDate":"2024-01-01T00:00:00.000","description":null,"images":null,)"
        R"("measure":null,"color":null,"size":null,"package":null,"mxik":null,"barcode":null,)"
        R"("price":5000.0,"amount":1.0,"percent":0.0,"id":"p1","productId":null,"category":null,)"
        R"("unlimited":false,"requiresMarking":false,"isDispenseSale":false,"oldImage":null,)"
        R"("index":9999,"presetAmounts":null,"useRecipeCost":false},"amount":3.0,)"
        R"("markingCode":"m","comment":"hot"}],"paymentTypes":[{"id":"","name":"debt",)"
        R"("percent":15000.0,"updatedDate":""}],"orderNumber":"3","paymentInvoice":{"id":"i",)"
        R"("branchId":"b","orderId":"o1","invoiceUuid":"u","invoiceId":"7","amount":15000,)"
        R"("status":"success","cardPan":"8600","ps":"uzcard","receiptUrl":null,"checkoutUrl":null,)"
        R"("shortLink":null,"ofdReceiptUrl":null,"paymentTime":"2024-05-01T09:35:00.000Z",)"
        R"("createdAt":null},"fiscalSign":"s","fiscalQrUrl":"q","fiscalReceiptSeq":42,)"
        R"("fiscalTerminalId":"t","fiscalDateTime":"d","fiscalAppletVersion":"v",)"
        R"("fiscalReceiptId":"r","discountValue":10.0,"discountType":"percent",)"
        R"("discountAmount":1500.0,"expectedUpdatedDate":"2024-05-01T09:30:30.000"})";
    EXPECT_EQ(dump(Order::fromJson(j(text)).toJson()), text);
}

TEST(OrderCopyTest, ReplacementsAndClearingFlags)
{
    Order o = Order::fromJson(j(minimalOrder(
        R"(,"id":"o1","discountValue":10,"discountType":"percent","discountAmount":1500,)"
        R"("paymentInvoice":{"id":"i"},"expectedUpdatedDate":"u0","note":"a")")));

    // A clearing flag wins over a value given in the same call: the discount amount of 99 is
    // ignored, and one flag clears value, type and amount together.
    const Order cleared = o.copyWith({.discountAmount = 99.0,
                                      .paymentInvoice = PaymentInvoice{},
                                      .setDiscountToNull = true,
                                      .setPaymentInvoiceToNull = true});
    EXPECT_FALSE(cleared.discountValue || cleared.discountType || cleared.discountAmount);
    EXPECT_FALSE(cleared.paymentInvoice);
    // The source had the baseline u0, but the copy has none, although no argument here mentions
    // it. Its key must then be gone from the JSON, not written as null.
    EXPECT_FALSE(cleared.expectedUpdatedDate);
    EXPECT_FALSE(cleared.toJson().contains("expectedUpdatedDate"));

    // A field that is not named keeps its value, so only the amount and the price change here and
    // the discount value stays 10.
    const Order kept = o.copyWith({.discountAmount = 99.0, .price = 1.0});
    EXPECT_EQ(*kept.discountAmount, 99.0);
    EXPECT_EQ(*kept.discountValue, 10.0);
    EXPECT_EQ(kept.paymentInvoice->id, "i");
    EXPECT_EQ(*kept.note, "a");
    EXPECT_EQ(kept.price, 1.0);
    EXPECT_EQ(kept.id, "o1");

    OrderItem line;
    line.placeId = "t1";
    line.markingCode = "m";
    line.comment = "c";
    // The same rule holds for a line: clearComment beats the new comment, and the marking code,
    // which is not named, stays.
    const OrderItem noComment = line.copyWith({.amount = 2.0, .comment = "x", .clearComment = true});
    EXPECT_FALSE(noComment.comment);
    EXPECT_EQ(noComment.amount, 2.0);
    EXPECT_EQ(noComment.placeId, "t1");
    EXPECT_EQ(*noComment.markingCode, "m");
    EXPECT_EQ(*line.copyWith({.comment = "x"}).comment, "x");
}

TEST(OrderItemJsonTest, OptionalKeysOnlyWhenSet)
{
    OrderItem line = OrderItem::fromJson(
        j(R"({"product":)" + kProduct + R"(,"amount":2,"placeId":"t1"})"));
    EXPECT_EQ(line.amount, 2.0);
    // Unlike the order, a line leaves out markingCode and comment when they are not set, so just
    // three keys remain, with placeId first.
    Json written = line.toJson();
    std::vector<std::string> keys;
    for (auto it = written.begin(); it != written.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"placeId", "product", "amount"}));
}

TEST(PercentTest, NormalizePaymentType)
{
    // Spaces at both ends are cut and letters put in lower case, Cyrillic ones too, before known
    // words are mapped. Spaces inside are not joined: "NAQD PUL" becomes cash, but "naqd  pul"
    // with two spaces matches nothing and stays. An unknown word is kept in its trimmed lower-case
    // form, so " Bank " gives bank.
    const std::pair<QString, QString> cases[] = {
        {"NAQD PUL", "cash"},       {"  Karta  ", "card"},    {"Наличные", "cash"},
        {"Debt", "debt"},           {"НАСИЯ", "debt"},         {"онлайн", "online"},
        {"naqd  pul", "naqd  pul"}, {" Bank ", "bank"},        {"", ""},
        {"другое", "other"},        {"Uzcard", "uzcard"},      {"БОШҚА", "other"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Percent::normalizePaymentType(in), out) << in.toStdString();
}

TEST(PercentTest, JsonForms)
{
    const Percent p = Percent::fromJson(j(R"({"name":"Uzcard","percent":50000})"));
    EXPECT_EQ(p.name, "uzcard");
    EXPECT_EQ(p.percent, 50000.0);
    EXPECT_EQ(p.id, "");
    // Missing keys give empty texts and 0.0, but a key with a value of the wrong kind is an error.
    const Percent empty = Percent::fromJson(j("{}"));
    EXPECT_EQ(empty.name, "");
    EXPECT_EQ(empty.percent, 0.0);
    EXPECT_THROW(Percent::fromJson(j(R"({"percent":"5"})")), JsonReadError);
    EXPECT_THROW(Percent::fromJson(j(R"({"id":5})")), JsonReadError);

    // The constructor keeps the name just as it was given. Only the written form is trimmed and in
    // lower case, so the record and its JSON can differ.
    const Percent service("  Service ", 10, "s1");
    EXPECT_EQ(dump(service.toJson()), R"({"id":"s1","name":"service","percent":10.0,"updatedDate":""})");
    EXPECT_EQ(service.name, "  Service ");
}

TEST(OrderPermissionTest, ReadNeverFails)
{
    const auto read = [](const char* text) { return OrderPermission::fromJson(j(text)); };
    const OrderPermission empty = read("{}");
    EXPECT_FALSE(empty.canClose || empty.canCahierDecrease || empty.canWaiterDecrease);
    const OrderPermission closeOnly = read(R"({"canClose":true})");
    EXPECT_TRUE(closeOnly.canClose);
    EXPECT_FALSE(closeOnly.canCahierDecrease || closeOnly.canWaiterDecrease);
    const OrderPermission all = read(R"({"canClose":true,"canCahierDecrease":true,"canWaiterDecrease":true})");
    EXPECT_TRUE(all.canClose && all.canCahierDecrease && all.canWaiterDecrease);
    // One value of the wrong kind turns off every permission, even canClose, which was true in the
    // text. The permissions are not read one by one past a bad value.
    const OrderPermission bad = read(R"({"canClose":true,"canWaiterDecrease":"yes"})");
    EXPECT_FALSE(bad.canClose || bad.canCahierDecrease || bad.canWaiterDecrease);
    // Input that is not an object gives no permissions either, and no exception.
    EXPECT_FALSE(OrderPermission::fromJson(j("[1]")).canClose);
}

TEST(OrderModelTest, RequestForm)
{
    // Only placeId and items are needed. The other fields stay absent when read and come out as
    // null when written.
    const OrderModel bare = OrderModel::fromJson(j(R"({"placeId":"t1","items":[]})"));
    EXPECT_FALSE(bare.note || bare.id || bare.placeFatherId || bare.customerName);
    EXPECT_EQ(dump(bare.toJson()),
              R"({"note":null,"id":null,"placeFatherId":null,"placeId":"t1","customerName":null,)"
              R"("customerPhone":null,"scheduledDate":null,"items":[]})");

    const OrderModel full = OrderModel::fromJson(
        j(R"({"placeId":"t1","placeFatherId":"h","note":"n","items":[{"amount":2,"productId":"p"}]})"));
    EXPECT_EQ(full.items.at(0).amount, 2.0);
    EXPECT_EQ(dump(full.items.at(0).toJson()), R"({"amount":2.0,"productId":"p"})");

    // A null items list is refused here, whereas an order takes a null paymentTypes as an empty
    // list. A bad line inside items fails the whole request.
    for (const char* bad : {R"({"placeId":"t1"})", R"({"placeId":"t1","items":null})",
                            R"({"items":[]})", R"({"placeId":"t1","items":[{"amount":"2","productId":"p"}]})",
                            R"({"placeId":"t1","items":[],"note":1})"})
        EXPECT_THROW(OrderModel::fromJson(j(bad)), JsonReadError) << bad;
}

TEST(PaymentInvoiceTest, JsonForms)
{
    // A null amount reads as 0, and a date text that cannot be parsed leaves the time absent. A
    // number in place of a date text is still an error, as the loop below shows.
    const PaymentInvoice p = PaymentInvoice::fromJson(
        j(R"({"amount":null,"paymentTime":"not a date","createdAt":"2024-05-01T09:00:00"})"));
    EXPECT_EQ(p.amount, 0);
    EXPECT_EQ(p.id, "");
    EXPECT_FALSE(p.paymentTime);
    // The input has whole seconds only; the writer always adds the milliseconds.
    EXPECT_EQ(p.toJson()["createdAt"], "2024-05-01T09:00:00.000");
    // All 15 keys are written even when most of the fields are absent.
    EXPECT_EQ(p.toJson().size(), 15u);
    for (const char* bad : {R"({"amount":1.5})", R"({"id":1})", R"({"paymentTime":1})"})
        EXPECT_THROW(PaymentInvoice::fromJson(j(bad)), JsonReadError) << bad;
    // The three state checks depend on the status text, and success must satisfy just one of them.
    PaymentInvoice s;
    s.status = "success";
    EXPECT_TRUE(s.isSuccess());
    EXPECT_FALSE(s.isError() || s.isReverted());
}

TEST(OrderDatabaseTest, GeneratedIdsAreTimeBasedAndDistinct)
{
    // The two ids are made one right after the other, when a purely time-based value would be most
    // likely to repeat.
    const QString a = OrderDatabase::generateID();
    const QString b = OrderDatabase::generateID();
    // 36 characters are the 32 hex digits and 4 hyphens of a UUID, and version 1 is the time-based
    // kind.
    EXPECT_EQ(a.size(), 36);
    EXPECT_EQ(Uuid::version(a), 1);
    EXPECT_NE(a, b);
}

} // namespace
