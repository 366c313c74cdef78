/*
 * Checks how an order becomes a printed receipt: page size, choice of printer, VAT figures, the
 * rows of the plain and fiscal layouts, and what follows when sending fails. Layout tests go
 * through page(), which builds the document, writes it as PDF and reads its text lines back, so
 * they compare what the paper would show. Dispatch tests run printOrderCheck() under a
 * PrintingContext::Scope and then look at the jobs, attempts, dialogs and notices gathered by the
 * fake. Settings have to be changed on the fake before the call under test. The fixture is new for
 * each test, but PrintFailures is a singleton that outlives it, so the test that fills it also
 * clears it.
 */
#include "core/config/font_utils.h"
#include "core/database/order_database.h"
#include "core/services/printer_services.h"
#include "core/services/printing/print_failures.h"

#include "support/await_task.h"
#include "support/fake_print_service.h"
#include "support/log_capture.h"
#include "support/pdf_reader.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The id is the lower-cased name, so two lines with the same name share an id. The fiscal fields
// (mxik, barcode, measure, marking code) stay unset, and a test that wants their rows fills them
// in.
OrderItem receiptLine(const QString& name, double price, double amount)
{
    OrderItem item;
    item.product.id = name.toLower();
    item.product.name = name;
    item.product.price = price;
    item.amount = amount;
    return item;
}

// Gives a completed order with an employee, a table and its hall, so a test changes only what it
// is about. The price is the bare sum of the lines, without service, fee or discount; tests that
// need another total overwrite it.
Order sampleOrder(QList<OrderItem> items)
{
    Order order;
    order.id = QStringLiteral("0b6f3c1e-order");
    // Printed as the order number while it is set; without it the receipt falls back to
    // orderNumber.
    order.isarId = 57;
    order.orderNumber = QStringLiteral("1714550000000");
    order.createdDate = QStringLiteral("2024-05-01T12:00:00.000");
    // Half an hour after createdDate on purpose: the receipt's date row shows 12:30, which tells
    // the two fields apart.
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    order.status = QStringLiteral("completed");
    order.employee.fullname = QStringLiteral("Ali Valiyev");
    order.employee.roleName = QStringLiteral("kassir");
    order.place.id = QStringLiteral("table-5");
    order.place.name = QStringLiteral("Stol 5");
    // A new hall for each call, so a test can change printer settings through place.father without
    // touching another order.
    auto hall = std::make_shared<Place>();
    hall->id = QStringLiteral("hall-1");
    hall->name = QStringLiteral("Zal 1");
    order.place.father = hall;
    order.products = std::move(items);
    double sum = 0;
    for (const OrderItem& item : order.products)
        sum += item.amount * item.product.price;
    // For example, one line of 30 000 and two of 10 000 give 50 000.
    order.price = sum;
    return order;
}

// A null argument leaves its key out altogether, which is not the same as an empty text; the
// choice table needs a map that has a url and no name.
Json printerMap(const char* url, const char* name)
{
    Json map = Json::object();
    if (url)
        map["url"] = url;
    if (name)
        map["name"] = name;
    return map;
}

// Builds the contained Json directly from the map, so an empty object still gives an optional that
// holds a value. The choice table depends on that difference between an empty map and none.
std::optional<Json> some(const Json& map)
{
    return std::optional<Json>(std::in_place, map);
}

class Receipt : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Waited for before a test body runs, since the fonts are loaded by a task and the
        // documents are laid out with them.
        test::awaitTask(FontUtils::instance().init());
        // The token serves as the url of the receipt printer and refresh as its name; the tests
        // below expect exactly these two when no place map applies.
        fake.settings.token = QStringLiteral("ipp://receipt");
        fake.settings.refresh = QStringLiteral("Receipt printer");
    }

    // Builds the receipt without sending it, so the page keeps its full designed height; only
    // printOrderCheck() cuts it to the content. A non-empty sample name also keeps the PDF under
    // that name.
    test::PdfPage page(const Order& order, const CheckOptions& options = {}, const QString& sample = {})
    {
        // The scope has to stay open until the task has been awaited, because the building runs
        // inside that wait.
        PrintingContext::Scope scope(fake.context());
        const pdf::Document doc = test::awaitTask(PrinterServices(fake.settings, order).buildCheck(options));
        const QByteArray bytes = doc.toPdf();
        if (!sample.isEmpty())
            test::keepSample(sample, bytes);
        return test::readPdf(bytes);
    }

    FakePrinting fake;
};

// Pins the height formula from both sides: pageHeightMm() by itself, and the page box of a
// finished PDF. A plain receipt takes 2900 mm plus 30 for each line, so three lines give 2990.
// MXIK adds 10 for each line (3020), and a payment link adds 200 (3100).
TEST_F(Receipt, PageHeightFollowsLinesMxikFiscalAndQr)
{
    struct Case {
        int lines;
        bool printMxik;
        bool fiscal;
        QString checkoutUrl;
        double mm;
    } cases[] = {
        {3, false, false, {}, 2990},
        {0, false, false, {}, 2900},
        {3, true, false, {}, 3020},
        {0, false, false, QStringLiteral("https://pay.example/x"), 3100},
        // Fiscal: 30n + 20n + 80, and its QR code: 300.
        {2, false, true, {}, 60 + 40 + 80 + 300 + 2800},
    };
    for (const Case& c : cases) {
        // A copy, so the flags of one row do not carry over to the next or to the page checks
        // after the loop.
        AppModel settings = fake.settings;
        settings.printMxik = c.printMxik;
        settings.useFiscal = c.fiscal;
        QList<OrderItem> items;
        for (int i = 0; i < c.lines; ++i)
            items << receiptLine(QStringLiteral("Item %1").arg(i), 1000, 1);
        Order order = sampleOrder(items);
        // The setting alone does not make a receipt fiscal: the order also needs its sign and its
        // QR link.
        if (c.fiscal) {
            order.fiscalSign = QStringLiteral("FS1");
            order.fiscalQrUrl = QStringLiteral("https://ofd.example/q");
        }
        PrinterServices receipt(settings, order);
        CheckOptions options;
        // Rows without a link leave the option at its default rather than setting it to an empty
        // text.
        if (!c.checkoutUrl.isEmpty())
            options.checkoutUrl = c.checkoutUrl;
        EXPECT_DOUBLE_EQ(receipt.pageHeightMm(options), c.mm) << c.lines << " lines";
    }

    // The page box as written (whole points, so within one point).
    for (double width : {72.0, 80.0}) {
        // The width follows the setting while the height stays the same, since it depends on the
        // lines and not on the roll.
        fake.settings.receiptWidth = width;
        const test::PdfPage threeLines = page(sampleOrder({receiptLine("A", 1, 1), receiptLine("B", 1, 1), receiptLine("C", 1, 1)}));
        EXPECT_NEAR(threeLines.sizePt.width(), width * pdf::kPointsPerMm, 1);
        EXPECT_NEAR(threeLines.sizePt.height(), 2990 * pdf::kPointsPerMm, 1);
        EXPECT_NEAR(page(sampleOrder({})).sizePt.height(), 2900 * pdf::kPointsPerMm, 1);
    }
}

// Pins the order of the search. A place without a map takes its parent's; a map that is present
// but empty or lacks a name goes straight to the receipt printer from the settings, without asking
// the parent. The close printer has its own map and does not fall back to printerParams.
TEST_F(Receipt, PrinterChoiceTable)
{
    const Json own = printerMap("ipp://own", "Own");
    const Json parent = printerMap("ipp://hall", "Hall");
    struct Case {
        const char* what;
        std::optional<Json> placeMap;
        std::optional<Json> fatherMap;
        std::optional<Json> placeCloseMap;
        bool useClosePrinter;
        QString expected;
    } cases[] = {
        {"own map", some(own), some(parent), std::nullopt, false, QStringLiteral("Own")},
        {"null map takes the parent's", std::nullopt, some(parent), std::nullopt, false, QStringLiteral("Hall")},
        {"empty map is not replaced", some(Json::object()), some(parent), std::nullopt, false,
         QStringLiteral("Receipt printer")},
        {"url without name", some(printerMap("ipp://own", nullptr)), some(parent), std::nullopt, false,
         QStringLiteral("Receipt printer")},
        {"no maps at all", std::nullopt, std::nullopt, std::nullopt, false, QStringLiteral("Receipt printer")},
        {"close printer ignores printerParams", some(own), std::nullopt, std::nullopt, true,
         QStringLiteral("Receipt printer")},
        {"close printer map", some(own), std::nullopt, some(printerMap("ipp://bar", "Bar")), true,
         QStringLiteral("Bar")},
    };
    for (const Case& c : cases) {
        Order order = sampleOrder({receiptLine("A", 1, 1)});
        order.place.printerParams = c.placeMap;
        order.place.closePrinterParams = c.placeCloseMap;
        // Writes into the hall that sampleOrder() has just made for this order, so the rows stay
        // independent.
        order.place.father->printerParams = c.fatherMap;
        EXPECT_EQ(PrinterServices(fake.settings, order).choosePrinter(c.useClosePrinter).name, c.expected) << c.what;
    }

    // A map entry that is not a text sends the receipt to the print dialog.
    Order order = sampleOrder({receiptLine("A", 1, 1)});
    Json broken = Json::object();
    // The name is valid, so the number in place of the url is the only thing wrong with this map.
    broken["url"] = 5;
    broken["name"] = "Own";
    order.place.printerParams = some(broken);
    PrintingContext::Scope scope(fake.context());
    test::awaitTask(PrinterServices(fake.settings, order).printOrderCheck());
    // Nothing goes to the receipt printer from the settings either, unlike with an empty map.
    EXPECT_TRUE(fake.service->jobs.isEmpty());
    EXPECT_EQ(fake.dialog->shown.size(), 1);
}

// The tax is contained in the total, so it is total × rate / (100 + rate), rounded to two places:
// 5000 × 12 / 112 = 535.714, giving 535.71. A rate of zero gives zero. formatVat() prints whole
// sums without decimals and others with two, so 1339.5 becomes 1339.50.
TEST_F(Receipt, VatFigures)
{
    EXPECT_DOUBLE_EQ(PrinterServices::vatFromTotal(112, 12), 12);
    EXPECT_DOUBLE_EQ(PrinterServices::vatFromTotal(100, 12), 10.71);
    EXPECT_DOUBLE_EQ(PrinterServices::vatFromTotal(5000, 12), 535.71);
    EXPECT_DOUBLE_EQ(PrinterServices::vatFromTotal(11200, 12), 1200);
    EXPECT_DOUBLE_EQ(PrinterServices::vatFromTotal(5000, 0), 0);
    EXPECT_EQ(PrinterServices::formatVat(1500), QStringLiteral("1500"));
    EXPECT_EQ(PrinterServices::formatVat(10.71), QStringLiteral("10.71"));
    EXPECT_EQ(PrinterServices::formatVat(1339.5), QStringLiteral("1339.50"));
    EXPECT_EQ(PrinterServices::vatLabel(12), QStringLiteral("QQS (12%)"));
    EXPECT_EQ(PrinterServices::vatLabel(12.5), QStringLiteral("QQS (12.5%)"));
}

// Compares every row of a plain receipt in order, so a row that is added, lost or moved fails the
// test. The figures are chosen to show which value each row is taken from.
TEST_F(Receipt, PlainReceiptOfAClosedOrder)
{
    fake.settings.shopAddress = QStringLiteral("Toshkent, Amir Temur 1");
    fake.settings.printPhone = QStringLiteral("+998 90 123 45 67");
    fake.settings.useFiscal = true;
    fake.servicePercents = {Percent(QStringLiteral("Xizmat"), 10)};
    Order order = sampleOrder({receiptLine("osh", 1234.5, 1), receiptLine("Choy", 5000, 2)});
    order.place.percent = 10;
    // A place price of zero still prints its row, and a VAT row of 0 beneath it.
    order.place.price = 0;
    order.feePercent = 12;
    // Deliberately not the sum of the lines. The first total row is worked out from the products
    // (11 235), the last one prints this stored price.
    order.price = 112;
    order.discountType = QStringLiteral("percent");
    order.discountValue = 10;
    // Not 10 % of any sum here, which shows that the receipt prints the stored amount beside the
    // percentage and does not work it out again.
    order.discountAmount = 5000;
    Customer delivery;
    // Lower case in the order, capitalised on paper, as the product osh is too.
    delivery.name = QStringLiteral("chilonzor 5");
    delivery.phone = QStringLiteral("+998901112233");
    order.customer = delivery;
    order.paymentTypes = {Percent(QStringLiteral("cash"), 100), Percent(QStringLiteral("uzcard"), 12)};
    order.fiscalSign = QStringLiteral("FS-777");
    // No QR link: a registered sale that is not a fiscal receipt prints plain.
    const test::PdfPage p = page(order, {}, QStringLiteral("receipt"));
    // Each service is taken from the product sum of 11 234.5, not from the one before it. The
    // fee's base is that sum with both services added: 11 234.5 + 1 123.45 + 1 123.45 = 13 481.4.
    // Each VAT row belongs to the row above it, so 1 617.77 of fee contains 173.33.
    const QStringList expected = {
        QStringLiteral("Tavrix"),
        QStringLiteral("Toshkent, Amir Temur 1"),
        QStringLiteral("order: 57"),
        QStringLiteral("products amo. pri. tota"),
        QStringLiteral("Osh 1 1 235 1 235"),
        QStringLiteral("Choy 2 5 000 10 000"),
        QStringLiteral("total: 11 235 UZS"),
        QStringLiteral("placePrice: 0 UZS"),
        QStringLiteral("QQS (12%): 0"),
        // 11 235 × 10 × 0.01 is a hair below 1 123.5 in binary.
        QStringLiteral("placePercent (10.0%): 1 123 UZS"),
        QStringLiteral("QQS (12%): 120.37"),
        QStringLiteral("Xizmat: 10.0 % 1 123 UZS"),
        QStringLiteral("QQS (12%): 120.37"),
        // The fee as the one total charges it: 12 % of 13 481.4.
        QStringLiteral("serviceFeePercent: 12.0 % 1 618 UZS"),
        QStringLiteral("QQS (12%): 173.33"),
        QStringLiteral("discount: 10.0 % - 5 000 UZS"),
        QStringLiteral("delivery"),
        QStringLiteral("address: Chilonzor 5"),
        QStringLiteral("phone: +998901112233"),
        QStringLiteral("Kassir: Ali Valiyev"),
        QStringLiteral("placeNameLabel: Stol 5, Zal 1"),
        QStringLiteral("contact: +998 90 123 45 67"),
        QStringLiteral("createdDate: 2024.05.01 12:30"),
        QStringLiteral("status: completed"),
        QStringLiteral("total: 112 UZS"),
        QStringLiteral("Cash 100 UZS"),
        QStringLiteral("Uzcard 12 UZS"),
        QStringLiteral("thanksForOrder"),
        QStringLiteral("v2.8.210"),
    };
    EXPECT_EQ(p.texts(), expected) << p.texts().join(QLatin1Char(0x0a)).toStdString();
    // Line sums end at the right margin (2 mm); the shop name is centred.
    const double right = p.sizePt.width() - 2 * pdf::kPointsPerMm;
    // A row is read back as one line from the name to its sum, so the right edge of its box is
    // where the sum ends.
    EXPECT_NEAR(p.find(QStringLiteral("Choy")).box.right(), right, 1.5);
    EXPECT_NEAR(p.find(QStringLiteral("Tavrix")).box.center().x(), p.sizePt.width() / 2, 1.5);
    EXPECT_NEAR(p.find(QStringLiteral("Osh")).box.left(), 2 * pdf::kPointsPerMm, 1.5);
}

// An order that is not completed prints as a bill to be paid: no shop name, payment lines or
// closing words. The second half completes the same order and adds a payment link, which brings
// the payment lines back but still keeps the closing words off.
TEST_F(Receipt, PreBillPaymentLinkAndFixedDiscount)
{
    Order order = sampleOrder({receiptLine("Lag'mon", 30000, 1)});
    order.status = QStringLiteral("opened");
    // Makes the receipt fall back to the long orderNumber, checked as its first row.
    order.isarId.reset();
    // A fixed discount prints its amount alone, without a percentage.
    order.discountType = QStringLiteral("fixed");
    order.discountAmount = 2000;
    // Present from the start, so the missing Cash row below comes from the status and not from an
    // empty list.
    order.paymentTypes = {Percent(QStringLiteral("cash"), 28000)};
    test::PdfPage p = page(order, {}, QStringLiteral("prebill"));
    EXPECT_EQ(p.lines.first().text, QStringLiteral("order: 1714550000000"));
    EXPECT_TRUE(p.contains(QStringLiteral("discount - 2 000 UZS")));
    EXPECT_TRUE(p.contains(QStringLiteral("status: opened")));
    EXPECT_FALSE(p.contains(QStringLiteral("Tavrix")));
    EXPECT_FALSE(p.contains(QStringLiteral("Cash")));
    EXPECT_FALSE(p.contains(QStringLiteral("thanksForOrder")));

    // A payment link on a completed order: payment lines, no thank-you box,
    // the scan-and-pay block.
    order.status = QStringLiteral("completed");
    fake.settings.byeText = QStringLiteral("Rahmat!");
    p = page(order, {.checkoutUrl = QStringLiteral("https://pay.example/inv/42")}, QStringLiteral("payment-link"));
    EXPECT_TRUE(p.contains(QStringLiteral("Cash 28 000 UZS")));
    EXPECT_FALSE(p.contains(QStringLiteral("Rahmat!")));
    // The check for the Cash row above has to hold as well: if that row were missing, this
    // comparison of positions would prove little.
    EXPECT_GT(p.indexOf(QStringLiteral("scanAndPay")), p.indexOf(QStringLiteral("Cash")));
}

// Takes over the set-up and page() of the plain receipt and adds an order that meets the
// conditions for the fiscal layout.
class FiscalReceiptPrint : public Receipt {
protected:
    // Also changes the settings of the fake, so it has to run before the receipt is built. As an
    // argument of page() it does, because arguments are evaluated before the body starts.
    Order fiscalOrder()
    {
        fake.settings.useFiscal = true;
        fake.settings.shopName = QStringLiteral("Oqtepa Lavash");
        fake.settings.shopInn = QStringLiteral("301234567");
        fake.settings.fiscalSerialNumber = QStringLiteral("VK-0001");
        // Only this line carries the fiscal product fields; Cola goes without, so its MXIK,
        // barcode, measure and marking rows have to be missing.
        OrderItem lavash = receiptLine("Lavash", 30000, 1);
        lavash.product.mxik = QStringLiteral("10202001001000000");
        lavash.product.barcode = QStringLiteral("4780000000017");
        lavash.product.measure = QStringLiteral("dona");
        lavash.markingCode = QStringLiteral("0104780000000017215abc");
        Order order = sampleOrder({lavash, receiptLine("Cola", 10000, 2)});
        // Adds up to the order price of 50 000, with cash and card apart so that each has its own
        // row.
        order.paymentTypes = {Percent(QStringLiteral("cash"), 30000), Percent(QStringLiteral("uzcard"), 20000)};
        order.fiscalSign = QStringLiteral("901234567890");
        order.fiscalQrUrl = QStringLiteral("https://ofd.soliq.uz/check?t=UZ1&r=345&c=20240501&s=901234567890");
        order.fiscalReceiptSeq = 345;
        order.fiscalTerminalId = QStringLiteral("UZ191211502345");
        // A minute later than updatedDate; the date row shows 12:31, so a fiscal receipt takes its
        // time from here and drops the seconds.
        order.fiscalDateTime = QStringLiteral("2024-05-01T12:31:05");
        return order;
    }
};

TEST_F(FiscalReceiptPrint, SaleSplitsCashAndCardAndIdentifiesTheModule)
{
    const test::PdfPage p = page(fiscalOrder(), {}, QStringLiteral("fiscal-receipt"));
    // The VAT of the whole sale is 50 000 × 12 / 112 = 5357.14. Adding up the two rounded line
    // figures, 3214.29 and 2142.86, would give 5357.15, so the total must not be made from the
    // printed rows.
    const QStringList expected = {
        QStringLiteral("Oqtepa Lavash"),
        QStringLiteral("STIR: 301234567"),
        QStringLiteral("Chek: #345"),
        QStringLiteral("Kassir: Ali Valiyev"),
        QStringLiteral("Sana: 2024.05.01 12:31"),
        QStringLiteral("products amo. pri. tota"),
        QStringLiteral("Lavash 1 30 000 30 000"),
        QStringLiteral("MXIK: 10202001001000000"),
        QStringLiteral("Shtrix-kod: 4780000000017"),
        QStringLiteral("O'lch. birligi: dona"),
        QStringLiteral("Markirovka: 0104780000000017215abc"),
        QStringLiteral("QQS (12%): 3214.29"),
        QStringLiteral("Cola 2 10 000 20 000"),
        QStringLiteral("QQS (12%): 2142.86"),
        QStringLiteral("Jami: 50 000 UZS"),
        QStringLiteral("QQS (12%): 5357.14 UZS"),
        QStringLiteral("Naqd: 30 000 UZS"),
        QStringLiteral("Karta: 20 000 UZS"),
        QStringLiteral("total: 50 000 UZS"),
        QStringLiteral("Virtual kassa S/R: VK-0001"),
        QStringLiteral("Virtual kassa versiyasi: v2.8.210"),
        QStringLiteral("FM raqami: UZ191211502345"),
        QStringLiteral("Chek raqami: 345"),
        QStringLiteral("Fiskal belgisi: 901234567890"),
        QStringLiteral("Chek turi: Sotuv"),
        QStringLiteral("QR-kod"),
        QStringLiteral("FS: 901234567890"),
        QStringLiteral("thanksForOrder"),
        QStringLiteral("v2.8.210"),
    };
    EXPECT_EQ(p.texts(), expected) << p.texts().join(QLatin1Char(0x0a)).toStdString();
}

// Takes one fiscal order through the other receipt types. The status makes a refund, while
// receiptType picks the advance (1) and the instalment (2).
TEST_F(FiscalReceiptPrint, RefundAdvanceAndInstalmentLayouts)
{
    Order refund = fiscalOrder();
    refund.status = QStringLiteral("refunded");
    // An online payment counts as card, and without any cash the cash row is left out rather than
    // printed as zero.
    refund.paymentTypes = {Percent(QStringLiteral("online"), 50000)};
    test::PdfPage p = page(refund,
                           {.originalReceiptSeq = 340,
                            .originalDateTime = QStringLiteral("2024-04-30 18:00:00"),
                            .originalFiscalSign = QStringLiteral("800000000001"),
                            .originalTerminalId = QStringLiteral("UZ191211502345")},
                           QStringLiteral("refund-receipt"));
    EXPECT_FALSE(p.contains(QStringLiteral("Naqd:")));
    EXPECT_TRUE(p.contains(QStringLiteral("Karta: 50 000 UZS")));
    const int type = p.indexOf(QStringLiteral("Chek turi: Qaytarish"));
    const int original = p.indexOf(QStringLiteral("Asl chek ma'lumotlari"));
    // Has to hold before the order of rows means anything: a position below zero would let the
    // next comparison pass for a missing row.
    ASSERT_GE(type, 0);
    EXPECT_GT(original, type);
    EXPECT_GT(p.indexOf(QStringLiteral("Asl chek raqami: 340")), original);
    EXPECT_TRUE(p.contains(QStringLiteral("Asl chek sanasi: 2024-04-30 18:00:00")));
    EXPECT_GT(p.indexOf(QStringLiteral("QR-kod")), original);

    Order advance = fiscalOrder();
    // The price of 50 000 stays, so there is still a sum to divide between cash and card.
    advance.paymentTypes.clear();
    p = page(advance, {.receiptType = 1, .partialAmount = 50000}, QStringLiteral("advance-receipt"));
    // Too wide for one row of a 72 mm roll: the sum stands under its label.
    const int partial = p.indexOf(QStringLiteral("Bo'nak summasi:"));
    // Stops the test here if the label is missing, because the next lines use the position as an
    // index.
    ASSERT_GE(partial, 0);
    EXPECT_EQ(p.lines[partial + 1].text, QStringLiteral("50 000 UZS"));
    EXPECT_NEAR(p.lines[partial + 1].box.right(), p.sizePt.width() - 2 * pdf::kPointsPerMm, 1.5);
    EXPECT_TRUE(p.contains(QStringLiteral("Chek turi: Bo'nak")));
    // Without payment lines the whole price counts as cash.
    EXPECT_TRUE(p.contains(QStringLiteral("Naqd: 50 000 UZS")));
    // The order still has its QR link; it is the receipt type that drops this row.
    EXPECT_FALSE(p.contains(QStringLiteral("QR-kod")));

    // The shorter label leaves room for the sum, so here both stand in one row.
    p = page(advance, {.receiptType = 2, .partialAmount = 20000});
    EXPECT_TRUE(p.contains(QStringLiteral("To'l. summa: 20 000 UZS")));
    EXPECT_TRUE(p.contains(QStringLiteral("Chek turi: Bo'lib to'lash")));

    // A registered sale without its QR link is not a fiscal receipt.
    Order noLink = fiscalOrder();
    // Sign, terminal and sequence number all remain, so the missing link alone turns the receipt
    // back to the plain layout.
    noLink.fiscalQrUrl = QString();
    EXPECT_TRUE(page(noLink).contains(QStringLiteral("order: 57")));
}

// Follows one long receipt through printOrderCheck() to the spooler. By the height formula its
// page is designed at 200 × 30 + 2900 = 8900 mm, and what is sent has to be cut to the content
// without losing the first or last row.
TEST_F(Receipt, DispatchCutsThePageAndTheJobCarriesIt)
{
    QList<OrderItem> lines;
    // Prices rise by 1000 a line, so each row differs and the total is 1000 × 200 × 201 / 2 = 20
    // 100 000.
    for (int i = 1; i <= 200; ++i)
        lines << receiptLine(QStringLiteral("Taom %1").arg(i), 1000 * i, 1);
    Order order = sampleOrder(lines);
    order.place.closePrinterParams = some(printerMap("ipp://bar", "Bar"));
    PrintingContext::Scope scope(fake.context(std::chrono::milliseconds(50)));

    test::awaitTask(PrinterServices(fake.settings, order).printOrderCheck({.useClosePrinter = true}));
    ASSERT_EQ(fake.service->jobs.size(), 1);
    const FakePrintService::Job& job = fake.service->jobs.first();
    test::keepSample(QStringLiteral("receipt-200-lines"), job.pdf);
    EXPECT_EQ(job.printer.url, QStringLiteral("ipp://bar"));
    // The job names its own page, so the queue's paper neither crops nor
    // shrinks it.
    EXPECT_FALSE(job.options.usePrinterSettings);
    const test::PdfPage printed = test::readPdf(job.pdf);
    // The page size named in the job and the one inside the PDF must agree, since the job does not
    // rely on the printer's settings.
    EXPECT_NEAR(printed.sizePt.height(), job.options.pageSizePt.height(), 1);
    EXPECT_NEAR(printed.sizePt.width(), job.options.pageSizePt.width(), 1);
    // Content only: far below the designed page of 8 900 mm, head to foot.
    EXPECT_LT(test::mm(printed.sizePt.height()), 1500);
    EXPECT_EQ(printed.lines.first().text, QStringLiteral("Tavrix"));
    EXPECT_TRUE(printed.contains(QStringLiteral("Taom 200 1 200 000 200 000")));
    EXPECT_TRUE(printed.contains(QStringLiteral("total: 20 100 000 UZS")));
    EXPECT_EQ(printed.lines.last().text, QStringLiteral("v2.8.210"));
    // A receipt that prints at the first attempt leaves nothing on the screen.
    EXPECT_TRUE(fake.dialog->shown.isEmpty());
    EXPECT_TRUE(fake.notices.isEmpty());
}

// Runs one receipt through four ways of failing. What happens depends on two things: how the
// printer answers, and whether the spooler can still list its queues. Without that list there is
// nothing to offer in a dialog, so the failure is kept in PrintFailures instead.
TEST_F(Receipt, AFailedReceiptSaysWhyAndOffersTheQueuesTheSpoolerLists)
{
    Order order = sampleOrder({receiptLine("Osh", 35000, 2)});
    PrinterInfo bar;
    bar.url = QStringLiteral("Bar-Queue");
    bar.name = QStringLiteral("Bar");
    PrinterInfo receipt = Printing::receiptPrinter(fake.settings);
    // The failed printer stands second, so a dialog that simply suggested the first queue would be
    // caught below.
    fake.service->printers = {bar, receipt};
    using Mode = FakePrintService::Mode;
    struct Case {
        const char* what;
        Mode mode;
        Mode listMode;
        std::optional<QString> chosen;
        int dialogs;
        QList<QString> attempts;
        int notices;
        // Left listed with the failures, to be sent again.
        int listed = 0;
    } cases[] = {
        {"a refusal without error ends there", Mode::AnswerFalse, Mode::Accept, std::nullopt, 0, {"ipp://receipt"}, 0},
        {"an error: the dialog, cancelled", Mode::Fail, Mode::Accept, std::nullopt, 1, {"ipp://receipt"}, 1},
        {"no answer: the dialog, another queue chosen", Mode::Hang, Mode::Accept, QStringLiteral("Bar-Queue"), 1,
         {"ipp://receipt", "Bar-Queue"}, 1},
        {"a spooler that does not list its queues: no dialog, a lasting row", Mode::Fail, Mode::Hang, std::nullopt, 0,
         {"ipp://receipt"}, 2, 1},
    };
    // A failing ASSERT leaves the function at once; the guard still empties the shared list, so
    // later tests do not find this one's rows.
    auto cleared = qScopeGuard([] { PrintFailures::instance().clear(); });
    for (const Case& c : cases) {
        // The fake and the failure list are used by all four rows, so everything they gathered is
        // emptied first. Otherwise the counts of one row would include those of the rows before
        // it.
        PrintFailures::instance().clear();
        FakePrinting& f = fake;
        f.service->jobs.clear();
        f.service->attempts.clear();
        f.dialog->shown.clear();
        f.notices.clear();
        // Applies to this url only; Bar-Queue keeps accepting, which lets the retry in the third
        // row succeed.
        f.service->setMode(QStringLiteral("ipp://receipt"), c.mode);
        f.service->setListMode(c.listMode);
        // Without an answer the dialog counts as cancelled.
        f.dialog->answer.reset();
        if (c.chosen)
            f.dialog->answer = PrintDialogChoice{.printerUrl = *c.chosen, .outputFile = {}};
        // The short limit is what ends the rows whose printer or queue list hangs.
        PrintingContext::Scope scope(f.context(std::chrono::milliseconds(50)));
        test::awaitTask(PrinterServices(f.settings, order).printOrderCheck());

        // Attempts include sends that failed, while jobs hold the accepted ones: the third row has
        // two attempts and one job.
        EXPECT_EQ(f.service->attempts, c.attempts) << c.what;
        // An ASSERT, because the row at position 0 is read through a pointer right after it.
        ASSERT_EQ(PrintFailures::instance().count(), c.listed) << c.what;
        if (c.listed) {
            const PrintFailure* row = PrintFailures::instance().at(0);
            EXPECT_EQ(row->what, QStringLiteral("receipt"));
            EXPECT_TRUE(row->subject.contains(QString::number(*order.isarId))) << row->subject.toStdString();
        }
        ASSERT_EQ(f.dialog->shown.size(), c.dialogs) << c.what;
        ASSERT_EQ(f.notices.size(), c.notices) << c.what;
        if (c.notices) {
            // The cashier reads which printer failed, in our own words only.
            EXPECT_TRUE(f.notices.first().contains(QStringLiteral("Receipt printer"))) << c.what;
            // These are the words that come with the failure itself; they belong in the detail of
            // the dialog, not in the notice.
            EXPECT_FALSE(f.notices.first().contains(c.mode == Mode::Fail ? QStringLiteral("is not reachable")
                                                                         : QStringLiteral("no answer")))
                << f.notices.first().toStdString();
        }
        if (c.dialogs) {
            const PrintDialogRequest& shown = f.dialog->shown.first();
            EXPECT_EQ(shown.suggested, QStringLiteral("ipp://receipt")) << "the failed printer, not the first queue";
            EXPECT_EQ(shown.printers.size(), 2);
            // The dialog says which printer failed, as the notice does, with
            // the spooler's words beneath; both name the order the receipt is of.
            EXPECT_TRUE(shown.title.contains(QStringLiteral("Receipt printer"))) << shown.title.toStdString();
            if (c.mode == Mode::Fail) {
                EXPECT_TRUE(shown.detail.contains(QStringLiteral("is not reachable"))) << shown.detail.toStdString();
            } else {
                // Cut off by the limit: the printing is not known yet, and the
                // cut-off's own account is no word of the service's.
                EXPECT_TRUE(shown.mayStillPrint && shown.notYetKnown);
                EXPECT_TRUE(shown.detail.isEmpty()) << shown.detail.toStdString();
            }
            // The notice opens with the subject and closes with the title, so the notice and the
            // dialog tell the cashier the same thing.
            EXPECT_TRUE(f.notices.first().endsWith(shown.title)) << f.notices.first().toStdString();
            EXPECT_TRUE(shown.subject.contains(QString::number(*order.isarId)))
                << shown.subject.toStdString();
            EXPECT_TRUE(f.notices.first().startsWith(shown.subject)) << f.notices.first().toStdString();
            // The dialog is given the finished receipt, not a blank page: 2 × 35 000 = 70 000.
            EXPECT_TRUE(test::readPdf(shown.pdf).contains(QStringLiteral("Osh 2 35 000 70 000")));
        }
        if (c.chosen) {
            ASSERT_EQ(f.service->jobs.size(), 1) << c.what;
            // The job for the chosen queue names its own page as well, just as the first attempt
            // would.
            EXPECT_FALSE(f.service->jobs.first().options.usePrinterSettings);
            EXPECT_NEAR(test::readPdf(f.service->jobs.first().pdf).sizePt.height(),
                        f.service->jobs.first().options.pageSizePt.height(), 1);
        }
    }
}

// With neither url nor name in the settings there is nothing to try: the spooler is not called,
// and the cashier gets a single notice instead of a dialog.
TEST_F(Receipt, WithoutAReceiptPrinterOneNoticeAndNoDialog)
{
    fake.settings.token.clear();
    fake.settings.refresh.clear();
    Order order = sampleOrder({receiptLine("Osh", 35000, 1)});
    PrintingContext::Scope scope(fake.context(std::chrono::milliseconds(50)));
    test::awaitTask(PrinterServices(fake.settings, order).printOrderCheck());
    EXPECT_TRUE(fake.service->attempts.isEmpty());
    EXPECT_TRUE(fake.dialog->shown.isEmpty());
    EXPECT_EQ(fake.notices, QList<QString>{QStringLiteral("noReceiptPrinter")});
}

// Covers two things on one receipt: names too long for their column, and a total that the printed
// rows must add up to when service, fee and discount all apply.
TEST_F(Receipt, NamesAreCutAtTheColumnEdgeAndFeeAndDiscountAddUpToTheTotal)
{
    fake.servicePercents = {Percent(QStringLiteral("Xizmat"), 5)};
    Order order = sampleOrder({receiptLine("Шашлык из баранины", 60000, 1),
                               receiptLine("Qo'zichoq go'shtidan kabob", 40000, 1)});
    order.feePercent = 10;
    order.discountType = QStringLiteral("percent");
    order.discountValue = 10;
    // As the close stores it: the one total and its discount.
    const OrderDatabase::Total total = OrderDatabase::orderTotal(order, 5);
    order.price = total.price;
    order.discountAmount = total.discountAmount;
    const test::PdfPage p = page(order, {}, QStringLiteral("fee-and-discount"));

    // Cut where the column ends, not after the last whole word.
    EXPECT_TRUE(p.find(QStringLiteral("Шашлык")).text.startsWith(QStringLiteral("Шашлык из ба"))) << p.find(QStringLiteral("Шашлык")).text.toStdString();
    EXPECT_TRUE(p.find(QStringLiteral("Qo'zichoq")).text.startsWith(QStringLiteral("Qo'zichoq g")));
    // The cut name must not push the figures out: amount, price and sum still stand in the same
    // row.
    EXPECT_TRUE(p.find(QStringLiteral("Шашлык")).text.endsWith(QStringLiteral("1 60 000 60 000")));

    // 100 000 + 5 000 service, then the fee on that: 10 500, then 10 %
    // off 115 500: 11 550. The rows add up to the total charged.
    EXPECT_TRUE(p.contains(QStringLiteral("total: 100 000 UZS")));
    EXPECT_TRUE(p.contains(QStringLiteral("Xizmat: 5.0 % 5 000 UZS")));
    const int fee = p.indexOf(QStringLiteral("serviceFeePercent: 10.0"));
    ASSERT_GE(fee, 0) << p.texts().join('\n').toStdString();
    // A row too wide for the roll puts its sum on a line of its own, so the label is joined with
    // the two lines after it before the search.
    EXPECT_TRUE(p.texts().mid(fee, 3).join(' ').contains(QStringLiteral("10 500 UZS"))) << p.texts().join('\n').toStdString();
    EXPECT_TRUE(p.contains(QStringLiteral("discount: 10.0 % - 11 550 UZS")));
    EXPECT_TRUE(p.contains(QStringLiteral("total: 103 950 UZS")));
    // Repeats the sum of the printed rows, 103 950, against the price that orderTotal() gave.
    EXPECT_NEAR(100000 + 5000 + 10500 - 11550, order.price, 0.01);
}

TEST_F(Receipt, ALargeLogoIsScaledOnceAndKeptUntilTheFileChanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logo.jpg"));
    // Four to three, so the height after scaling can be checked as three quarters of the width.
    QImage big(3200, 2400, QImage::Format_RGB32);
    big.fill(Qt::darkBlue);
    ASSERT_TRUE(big.save(path, "JPEG", 50));
    fake.settings.imagePath = path;

    const QImage first = Printing::shopLogo(fake.settings);
    // An ASSERT, since a null picture would make the comparisons that follow meaningless.
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.width(), Printing::kLogoMaxPixels);
    EXPECT_EQ(first.height(), Printing::kLogoMaxPixels * 3 / 4);
    // The next receipt takes the kept picture: nothing is read or scaled again.
    EXPECT_EQ(Printing::shopLogo(fake.settings).cacheKey(), first.cacheKey());
    // The receipt still draws it across the roll.
    Order order = sampleOrder({receiptLine("Osh", 35000, 1)});
    // The same order is laid out with and without the picture, so the difference in height is the
    // logo alone: three quarters of the content width plus a small gap.
    const pdf::Document drawn = PrinterServices(fake.settings, order).buildDocument({}, {}, first);
    const pdf::Document without = PrinterServices(fake.settings, order).buildDocument({}, {}, QImage());
    const double contentWidth = drawn.page().widthPt - drawn.page().margins.left() - drawn.page().margins.right();
    EXPECT_NEAR(drawn.contentHeight() - without.contentHeight(), contentWidth * 3 / 4 + 2, 3);

    // A new picture at the same path is read anew.
    QImage small(200, 100, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(path, "JPEG", 50));
    QFile(path).setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    // A picture this small keeps its own width; it is not enlarged.
    EXPECT_EQ(Printing::shopLogo(fake.settings).width(), 200);
}

// A logo that cannot be decoded or a date that cannot be parsed costs the receipt only that part;
// the receipt itself is still sent.
TEST_F(Receipt, UnreadableLogoAndDateAreLeftOut)
{
    QTemporaryDir dir;
    const QString logo = dir.filePath(QStringLiteral("logo.png"));
    QFile file(logo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture at all");
    // Closed before printing, so the bytes are in the file when the logo is read.
    file.close();
    fake.settings.imagePath = logo;
    Order order = sampleOrder({receiptLine("Osh", 35000, 1)});
    // createdDate is still valid, yet the date row disappears: the receipt does not fall back to
    // it.
    order.updatedDate = QStringLiteral("yesterday");
    PrintingContext::Scope scope(fake.context());
    test::awaitTask(PrinterServices(fake.settings, order).printOrderCheck());
    ASSERT_EQ(fake.service->jobs.size(), 1);
    const test::PdfPage printed = test::readPdf(fake.service->jobs.first().pdf);
    EXPECT_TRUE(printed.contains(QStringLiteral("status: completed")));
    EXPECT_FALSE(printed.contains(QStringLiteral("createdDate")));
}

// The invoice feeds both the payment block on paper and a line in the log. The log may name the
// status, the amount and the last four digits of the card, but neither the full number nor the
// receipt link.
TEST_F(Receipt, OnlinePaymentBlockAndTheInvoiceLogHoldNoCardNumber)
{
    fake.settings.useTax = true;
    Order order = sampleOrder({receiptLine("Osh", 35000, 1)});
    order.paymentTypes = {Percent(QStringLiteral("online"), 35000)};
    PaymentInvoice invoice;
    invoice.status = QStringLiteral("success");
    invoice.amount = 35000;
    invoice.ps = QStringLiteral("click");
    invoice.cardPan = QStringLiteral("8600490412341234");
    invoice.receiptUrl = QStringLiteral("https://pay.example/receipt/secret-token");
    invoice.ofdReceiptUrl = QStringLiteral("https://ofd.example/r/1");
    order.paymentInvoice = invoice;
    // Has to exist before the receipt is built, because the line is logged during the building.
    LogCapture log;
    const test::PdfPage p = page(order, {}, QStringLiteral("online-payment"));
    EXPECT_TRUE(p.contains(QStringLiteral("paymentSuccess")));
    EXPECT_TRUE(p.contains(QStringLiteral("paymentType click")));
    // The payment block prints the amount without grouping the thousands, unlike the other rows.
    EXPECT_TRUE(p.contains(QStringLiteral("total 35000 UZS")));
    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral("status=success amount=35000 card=**** 1234"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("8600490412341234")));
    EXPECT_FALSE(text.contains(QStringLiteral("secret-token")));
}

} // namespace
