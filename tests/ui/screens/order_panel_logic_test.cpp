/*
 * Checks the rules behind the order panel and its payment, discount and fee editors as plain
 * values, without opening a widget. The totals tests build lines, an order and a place, pass them
 * to orderPanelTotals and compare both the numbers and the finished rows. The payment tests are
 * sequences of steps on one model, where the remaining sum and the cleared type after one add are
 * the starting point of the next. The tap test alone needs real time and a running event loop.
 */
#include "ui/screens/order_screens/order_panel_logic.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// A line counts as price times amount: 12 000 × 2 and 9 300 × 1 make the 33 300 used below. The
// place id is the one that the unsaved-lines test gives its place.
OrderItem pricedLine(double price, double amount)
{
    OrderItem item;
    item.product.name = QStringLiteral("Osh");
    item.product.price = price;
    item.amount = amount;
    item.placeId = QStringLiteral("p1");
    return item;
}

// An absent fee, discount or type is different from zero: it stands for an order on which none was
// set.
Order openOrder(std::optional<double> fee, std::optional<double> discount = std::nullopt,
                std::optional<QString> type = std::nullopt)
{
    Order o;
    o.id = QStringLiteral("o1");
    o.feePercent = fee;
    o.discountValue = discount;
    o.discountType = type;
    return o;
}

// Joins label and amount into one string per row, so a single comparison covers the order of the
// rows, their wording, the grouping of digits and the minus sign.
QStringList texts(const OrderPanelTotals& t)
{
    QStringList out;
    for (const auto& r : t.rows)
        out << r.label + QStringLiteral(" = ") + r.amount;
    return out;
}
} // namespace

TEST(OrderPanelTotalsTest, TableOfCases)
{
    struct Case {
        const char* name;
        QList<OrderItem> lines;
        std::optional<Order> order;
        QList<Percent> percents;
        // The highest percentage a discount may take. With 50, a discount of 80 % on 100 000 takes
        // 50 000, while its row still shows the 80.0 % that was entered.
        double max;
        double total;
        // The sum actually taken off, after the limits: a fixed 5 000 on a total of 3 000 counts
        // as 3 000.
        double discount;
        QStringList rows;
    };
    // With fee and discount together, the discount is taken from the sum that includes the fee: 10
    // % of 110 000 is 11 000, which leaves 99 000. The fee row then shows 9 000, the fee's share
    // of 99 000 = 90 000 + 9 000. An unknown discount type takes nothing off and adds no row.
    const QList<Case> cases = {
        {"fee 10 % on 100 000", {pricedLine(100000, 1)}, openOrder(10), {}, 50, 110000, 0,
         {"serviceFeePercent: 10.0 % = 10 000 UZS", "total: = 110 000 UZS"}},
        {"percent 80 limited to 50", {pricedLine(50000, 2)}, openOrder(std::nullopt, 80, QStringLiteral("percent")), {},
         50, 50000, 50000, {"discount: 80.0 % = - 50 000 UZS", "total: = 50 000 UZS"}},
        {"fixed above the total", {pricedLine(1000, 3)}, openOrder(std::nullopt, 5000, QStringLiteral("fixed")), {}, 50,
         0, 3000, {"discount = - 3 000 UZS", "total: = 0 UZS"}},
        {"unknown discount type", {pricedLine(1000, 3)}, openOrder(std::nullopt, 5, QStringLiteral("gift")), {}, 50, 3000,
         0, {"total: = 3 000 UZS"}},
        {"33 300 without an order", {pricedLine(12000, 2), pricedLine(9300, 1)}, std::nullopt, {}, 50, 33300, 0,
         {"total: = 33 300 UZS"}},
        {"33 300 with fee 10", {pricedLine(12000, 2), pricedLine(9300, 1)}, openOrder(10), {}, 50, 36630, 0,
         {"serviceFeePercent: 10.0 % = 3 330 UZS", "total: = 36 630 UZS"}},
        {"service percent without an order", {pricedLine(10000, 1)}, std::nullopt,
         {Percent(QStringLiteral("Xizmat"), 10)}, 50, 11000, 0, {"Xizmat: 10 % = 1 000 UZS", "total: = 11 000 UZS"}},
        {"fee from the total after discount", {pricedLine(100000, 1)},
         openOrder(10, 10, QStringLiteral("percent")), {}, 50, 99000, 11000,
         {"serviceFeePercent: 10.0 % = 9 000 UZS", "discount: 10.0 % = - 11 000 UZS", "total: = 99 000 UZS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrderPanelTotals t = orderPanelTotals(Place(), c.lines, c.order, c.percents, c.max);
        // The percentages are worked out in doubles and may miss the round sum by a tiny fraction,
        // so the numbers are compared with a tolerance.
        EXPECT_NEAR(t.total, c.total, 1e-6);
        EXPECT_NEAR(t.discount, c.discount, 1e-6);
        EXPECT_EQ(texts(t), c.rows);
    }
}

TEST(OrderPanelTotalsTest, PlaceRowsFollowPercentNull)
{
    Order o = openOrder(std::nullopt);
    o.place.price = 5000;
    o.place.percent = 10;
    const QList<Percent> service = {Percent(QStringLiteral("Xizmat"), 10)};
    OrderPanelTotals t = orderPanelTotals(Place(), {pricedLine(10000, 1)}, o, service, 50);
    // 10 000 + 1 000 place percent + (10 000 + 5 000) × 10 % + 5 000
    EXPECT_NEAR(t.total, 17500, 1e-6);
    EXPECT_EQ(texts(t), (QStringList{"placePercent: 10 % = 1 000 UZS", "placePrice = 5 000 UZS",
                                     "Xizmat: 10 % = 1 500 UZS", "total: = 17 500 UZS"}));
    // The flag drops the place's own percentage and the service percentage together, but keeps the
    // fixed place price: 10 000 + 5 000 = 15 000.
    o.place.percentNull = true;
    t = orderPanelTotals(Place(), {pricedLine(10000, 1)}, o, service, 50);
    EXPECT_NEAR(t.total, 15000, 1e-6);
    EXPECT_EQ(texts(t), (QStringList{"placePrice = 5 000 UZS", "total: = 15 000 UZS"}));
}

TEST(OrderPanelTotalsTest, UnsavedLinesArePricedAsTheOrderSavingThemOpens)
{
    // The place's own rules count before the first save, as they do after.
    const QList<Percent> service = {Percent(QStringLiteral("Xizmat"), 10)};
    Place place;
    place.id = QStringLiteral("p1");
    place.percentNull = true;
    // There is no order yet, so the rules have to come from the place argument. Once an order
    // exists, its own place carries them.
    OrderPanelTotals before = orderPanelTotals(place, {pricedLine(100000, 1)}, std::nullopt, service, 50);
    Order saved = openOrder(std::nullopt);
    saved.place = place;
    OrderPanelTotals after = orderPanelTotals(place, {pricedLine(100000, 1)}, saved, service, 50);
    EXPECT_NEAR(before.total, 100000, 1e-6);
    EXPECT_NEAR(after.total, before.total, 1e-6);
    EXPECT_EQ(texts(before), texts(after));

    place.percentNull = false;
    place.price = 5000;
    before = orderPanelTotals(place, {pricedLine(100000, 1)}, std::nullopt, service, 50);
    // The order holds a copy of the place, so the changed price and flag have to be assigned to it
    // again.
    saved.place = place;
    after = orderPanelTotals(place, {pricedLine(100000, 1)}, saved, service, 50);
    // The place price is added before the service percentage is taken: 100 000 + 5 000 = 105 000,
    // 10 % of it is 10 500, together 115 500.
    EXPECT_NEAR(before.total, 115500, 1e-6);
    EXPECT_NEAR(after.total, before.total, 1e-6);
    EXPECT_EQ(texts(before), (QStringList{"placePrice = 5 000 UZS", "Xizmat: 10 % = 10 500 UZS", "total: = 115 500 UZS"}));
}

TEST(OrderPanelCloseTest, CloseRuleMatrix)
{
    struct Case {
        const char* role;
        const char* apiUrl;
        bool allowCloseWaiter;
        bool mayClose;
    };
    // Without a server address the cashier and the administrator may close, and the waiter only
    // with allowCloseWaiter. With an address set, that permission no longer helps the waiter, the
    // administrator is refused too, and the cashier still may.
    const Case cases[] = {
        {"waiter", "http://192.168.1.5:8080", true, false}, {"kassir", "http://192.168.1.5:8080", false, true},
        {"cashier", "", false, true},                      {"waiter", "", true, true},
        {"waiter", "", false, false},                      {"Admin", "", false, true},
        {"admin", "http://192.168.1.5:8080", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + c.apiUrl);
        Employee e;
        e.roleName = QString::fromUtf8(c.role);
        AppModel s;
        s.apiUrl = QString::fromUtf8(c.apiUrl);
        s.allowCloseWaiter = c.allowCloseWaiter;
        EXPECT_EQ(panelMayClose(e, s), c.mayClose);
    }
}

TEST(DeferredTapTest, TapWaitsForAPossibleDoubleTap)
{
    QStringList ran;
    // Both callbacks write to the list by reference, so it is declared before the object that
    // holds them and outlives it.
    DeferredTap close([&] { ran << "tap"; }, [&] { ran << "double"; });
    close.setInterval(30);

    // A double tap: the first tap never runs.
    close.tap();
    close.doubleTap();
    // Twice the interval: if the double tap had not dropped the waiting tap, "tap" would be in the
    // list by now.
    QTest::qWait(60);
    EXPECT_EQ(ran, QStringList{"double"});

    // A single tap runs once the interval has passed, and only once.
    ran.clear();
    close.tap();
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_TRUE(close.pending());
    QTest::qWait(60);
    EXPECT_EQ(ran, QStringList{"tap"});

    // The interval counts from the press: a finger that rested as long as
    // the interval has nothing left to wait for; one that rested part of it
    // waits for the rest only.
    DeferredTap held([&] { ran << "held"; }, [&] { ran << "double"; });
    // Made far longer than the test waits, so a tap that runs soon can only have had its resting
    // time taken off.
    held.setInterval(10000);
    ran.clear();
    // 10 000 ms of rest out of 10 000 leave nothing to wait for. The limit of 5 000 ms below is
    // shorter than the interval, so a tap that counted from the release would fail.
    held.tap(10000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran == QStringList{"held"}; }, 5000));
    // 10 000 − 2 000 leaves 8 000 ms, so the tap is still pending after one round of events.
    held.tap(2000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(held.pending());
    EXPECT_EQ(ran, QStringList{"held"});
    // Takes the place of the pending tap and runs at once: the list is compared without another
    // wait.
    held.doubleTap();
    EXPECT_EQ(ran, (QStringList{"held", "double"}));
}

TEST(OrderPanelPartialSumTest, OnlyWholeNumbersAboveZero)
{
    // The last text is too large for a 64-bit integer and gives no value, just like zero, a
    // negative sum, a fraction or a text without digits.
    for (const QString& ignored : {QString(), QStringLiteral("0"), QStringLiteral("-5"), QStringLiteral("12.5"),
                                   QStringLiteral("abc"), QStringLiteral("99999999999999999999")})
        EXPECT_FALSE(parsePartialSum(ignored).has_value()) << ignored.toStdString();
    EXPECT_EQ(parsePartialSum(QStringLiteral("1200")), 1200);
}

TEST(PaymentEntryModelTest, AddRemoveAndSave)
{
    PaymentEntryModel m(100, {});
    // The field starts with what is still to be paid, here the whole 100, so one payment of
    // everything needs no typing.
    EXPECT_EQ(m.sumText, "100");
    EXPECT_EQ(m.add(), PaymentEntryModel::AddResult::ignored); // no type
    m.selectedType = QStringLiteral("card");
    m.sumText = QStringLiteral("60");
    // A successful add puts the rest into the field, 100 − 60 = 40, and clears the type, so a type
    // has to be chosen again before each line.
    EXPECT_EQ(m.add(), PaymentEntryModel::AddResult::added);
    EXPECT_EQ(m.sumText, "40");
    EXPECT_TRUE(m.selectedType.isEmpty());
    EXPECT_FALSE(m.balanced());
    m.remove(0);
    // The removed 60 is open again, so the field returns to the whole sum.
    EXPECT_EQ(m.sumText, "100");

    // Refused without a change: a comma, letters, texts that read as no
    // finite number, an overpayment.
    m.selectedType = QStringLiteral("cash");
    // An ignored add keeps the chosen type, so it is set once before the loop. 1e999 is beyond the
    // range of a double, and a comma is not read as a decimal point.
    for (const char* text : {"12,5", "abc", "nan", "inf", "-inf", "1e999"}) {
        m.sumText = QString::fromLatin1(text);
        EXPECT_EQ(m.add(), PaymentEntryModel::AddResult::ignored) << text;
    }
    m.sumText = QStringLiteral("100.01");
    // One hundredth too much is already an overpayment, and no line is added.
    EXPECT_EQ(m.add(), PaymentEntryModel::AddResult::exceeds);
    EXPECT_TRUE(m.lines().isEmpty());

    // 0 and sums below it are lines like any other.
    for (const char* text : {"0", "-5"}) {
        // Set in each turn, because the add before it succeeded and cleared the type.
        m.selectedType = QStringLiteral("cash");
        m.sumText = QString::fromLatin1(text);
        EXPECT_EQ(m.add(), PaymentEntryModel::AddResult::added) << text;
    }
    EXPECT_EQ(m.paid(), -5);
    // A negative line raises the rest: the lines make 0 − 5 = −5, and 100 − (−5) = 105.
    EXPECT_EQ(m.sumText, "105");
}

TEST(PaymentEntryModelTest, AFractionOverTheTotalIsAddedButNotSaved)
{
    // 40.0005 overpays by less than the add allows, but the lines no longer
    // equal the total.
    PaymentEntryModel m(100, {});
    m.selectedType = QStringLiteral("card");
    m.sumText = QStringLiteral("60");
    ASSERT_EQ(m.add(), PaymentEntryModel::AddResult::added);
    m.selectedType = QStringLiteral("cash");
    m.sumText = QStringLiteral("40.0005");
    EXPECT_EQ(m.add(), PaymentEntryModel::AddResult::added);
    // The lines make 100.0005, so nothing is left to add, yet they do not balance. The two answers
    // are separate, and saving depends on the second.
    EXPECT_FALSE(m.canAddMore());
    EXPECT_FALSE(m.balanced());
    // Index 1 is the 40.0005 line. Removing it fills the field with 40 again, so the next add uses
    // that without typing and comes out exact.
    m.remove(1);
    m.selectedType = QStringLiteral("cash");
    ASSERT_EQ(m.add(), PaymentEntryModel::AddResult::added);
    EXPECT_TRUE(m.balanced());
}

TEST(PaymentEntryModelTest, RoundingNoiseOfTheTotalStillBalances)
{
    // 100 000 with a 10 % fee is 110 000.00000000001 as a double.
    const double total = 100000 * 1.1;
    PaymentEntryModel m(total, {});
    m.selectedType = QStringLiteral("cash");
    m.sumText = QStringLiteral("110000");
    EXPECT_EQ(m.add(), PaymentEntryModel::AddResult::added);
    // The difference of about 0.00000000001 counts as nothing, both for the rest still to pay and
    // for the balance.
    EXPECT_FALSE(m.canAddMore());
    EXPECT_TRUE(m.balanced());

    // Lines that already overpay (given by the opener): no add panel, no save.
    PaymentEntryModel over(100, {Percent(QStringLiteral("cash"), 150)});
    // The rest is 100 − 150 = −50. A negative rest closes the add panel like a zero one, but does
    // not count as balanced.
    EXPECT_FALSE(over.canAddMore());
    EXPECT_FALSE(over.balanced());

    // A total of 0 is balanced without any line, so an order that costs nothing can be saved as it
    // is.
    PaymentEntryModel empty(0, {});
    EXPECT_FALSE(empty.canAddMore());
    EXPECT_TRUE(empty.balanced());
}

TEST(DiscountEditorTest, PreviewSaveAndKeypad)
{
    using namespace DiscountEditor;
    const QString percent = QStringLiteral("percent");
    const QString fixed = QStringLiteral("fixed");
    // 60 % with a maximum of 50 previews half but is not saved.
    EXPECT_DOUBLE_EQ(previewAmount(QStringLiteral("60"), percent, 200000, 50), 100000);
    // The preview limits the percentage while saving refuses it, so the same text gives a sum in
    // one and an error in the other. The last argument receives the accepted value and is null
    // where nothing is accepted.
    EXPECT_EQ(save(QStringLiteral("60"), percent, 200000, 50, nullptr), SaveResult::exceedsMax);
    double v = 0;
    EXPECT_EQ(save(QStringLiteral("10"), percent, 200000, 50, &v), SaveResult::save);
    EXPECT_DOUBLE_EQ(previewAmount(QStringLiteral("10"), percent, 200000, 50), 20000);
    // A fixed sum equal to the total is saved; above it is refused.
    EXPECT_EQ(save(QStringLiteral("5000"), fixed, 5000, 50, &v), SaveResult::save);
    EXPECT_DOUBLE_EQ(5000 - previewAmount(QStringLiteral("5000"), fixed, 5000, 50), 0);
    // The text is read as a number above 5 000 in spite of its comma; an unreadable text would
    // give remove, as below. The payment and fee fields refuse a comma.
    EXPECT_EQ(save(QStringLiteral("5000,5"), fixed, 5000, 50, nullptr), SaveResult::exceedsTotal);
    // A text without a number above zero means that the discount is to be taken away, so it is not
    // reported as an error.
    for (const QString& removes : {QString(), QStringLiteral("0"), QStringLiteral("-3"), QStringLiteral("x")})
        EXPECT_EQ(save(removes, percent, 100, 50, nullptr), SaveResult::remove) << removes.toStdString();

    EXPECT_EQ(initialText(std::nullopt), "");
    // Whole values are written without a decimal part, so the keypad continues from "15" and not
    // from "15.0".
    EXPECT_EQ(initialText(15.0), "15");
    EXPECT_EQ(initialText(12.5), "12.5");
    EXPECT_EQ(maxText(50), "50");
    EXPECT_EQ(maxText(12.5), "12.5");
    // A second decimal point is ignored, so pressing it twice cannot make the text unreadable.
    EXPECT_EQ(append(append(QStringLiteral("1"), QStringLiteral(".")), QStringLiteral(".")), "1.");
    EXPECT_EQ(backspace(QString()), "");
    EXPECT_EQ(backspace(QStringLiteral("12")), "1");
}

TEST(FeeEditorTest, CommaIsNotANumber)
{
    // The whole text is refused; it is not cut at the comma and read as 12.
    EXPECT_FALSE(parseFeePercent(QStringLiteral("12,5")).has_value());
    EXPECT_EQ(parseFeePercent(QStringLiteral(" 12.5 ")), 12.5);
    // Zero is a real fee and differs from no value, which stands for a text that could not be
    // read.
    EXPECT_EQ(parseFeePercent(QStringLiteral("0")), 0.0);
}
