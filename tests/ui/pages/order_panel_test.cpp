// The order panel on real stores: the line cards' amounts and texts, the
// line detail sheet's keys, the panel's totals, a reasoned decrease of a
// saved line, and one whole sale on the main till from the PIN login to the
// receipt.

#include "ui/pages/order_taking_fixture.h"
#include "providers/order_set_provider.h"

#include "controllers/order_controller.h"
#include "controllers/payment_controller.h"
#include "core/cloud/local_changes.h"
#include "core/database/order_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/database/transactions_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/services/printing/till_order_printing.h"
#include "core/services/telegram/telegram_bot_service.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "ui/pages/cashier_pages/cashier_page.h"
#include "ui/pages/login_page.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/order_pages/table_choose_screen.h"
#include "ui/pages/test_records.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/screens/order_screens/order_discount_fee.h"
#include "ui/screens/order_screens/order_item_card.h"
#include "ui/screens/order_screens/order_item_detail.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/screens/order_screens/order_panel_summary.h"
#include "ui/screens/order_screens/orders_widgets/order_payment_screen.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/text_controller.h"

#include "support/fake_print_service.h"
#include "support/manual_timers.h"
#include "ui/support/window_input.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QWindow>

using test::awaitTask;

// ------------------------------------------------------------------ texts

TEST(OrderLineText, AmountFieldTextsAndSteps)
{
    // Trailing zeros and binary noise are dropped: 0.1 + 0.2 is 0.30000000000000004 as a double
    // and must read "0.3".
    EXPECT_EQ(OrderLineText::formatDecimal(2.0), "2");
    EXPECT_EQ(OrderLineText::formatDecimal(1.250), "1.25");
    EXPECT_EQ(OrderLineText::formatDecimal(0.1 + 0.2), "0.3");
    // The comparison is exact. A plain 0.3 - 0.1 gives 0.19999999999999998, so the step has to
    // round its result to equal the literal 0.2.
    EXPECT_EQ(OrderLineText::stepped(0.3, -0.1), 0.2) << "not 0.19999…";
    EXPECT_EQ(OrderLineText::stepped(1.9, 0.1), 2.0);
    // A comma counts as the decimal point and spaces are dropped, inside the number too. Text that
    // is no number gives nullopt, which callers can tell from a typed 0.
    EXPECT_EQ(OrderLineText::tryParseNum("1,5"), 1.5);
    EXPECT_EQ(OrderLineText::tryParseNum(" 1 000 "), 1000.0);
    EXPECT_EQ(OrderLineText::tryParseNum("abc"), std::nullopt);
}

// The model takes a price and an amount and keeps two texts, amount and sum. Keys edit the active
// one and the other is worked out from it through the price.
TEST(OrderItemDetail, KeysFollowTheChosenFieldAndSaveUnrounded)
{
    // Amount 1: "2" without a chosen field is appended to the amount.
    OrderItemDetailModel a(12000, 1);
    a.key("2");
    // No field was chosen before the key, so the key itself made the amount active. The sum
    // follows as 12 × 12 000 = 144 000.
    EXPECT_EQ(a.active, OrderItemDetailModel::Field::amount);
    EXPECT_EQ(a.amountText, "12");
    EXPECT_EQ(a.sumText, "144000");
    EXPECT_EQ(a.saveAmount(), 12.0);

    // Price 3, by sum: cleared and 10 typed gives 3.333 shown, 10 / 3 saved.
    OrderItemDetailModel b(3, 1);
    // The sum starts as "3", from 3 × 1, so the first backspace already empties it.
    b.active = OrderItemDetailModel::Field::sum;
    b.backspace();
    b.backspace(); // on an empty text: nothing
    EXPECT_EQ(b.sumText, "");
    b.key("1");
    b.key("0");
    EXPECT_EQ(b.amountText, "3.333");
    // Compared exactly with 10 / 3: an amount read back from the shown "3.333" would fail here,
    // and the line would then come to 9.999 instead of 10.
    EXPECT_EQ(b.saveAmount(), 10.0 / 3);

    // Two points: not a number; the sum shows one unit and nothing saves.
    OrderItemDetailModel c(5000, 2);
    c.key(".");
    c.key(".");
    EXPECT_EQ(c.amountText, "2..");
    EXPECT_EQ(c.sumText, "5000");
    EXPECT_EQ(c.saveAmount(), std::nullopt);
}

namespace {

// Takes the place of the fiscal module: it answers at once with a fixed receipt and notes what it
// was asked to register, so a test can tell one registration from two.
class FakeFiscal : public FiscalOperations {
public:
    // The order is taken by value, so the coroutine owns its copy. The sign returned here is what
    // the whole sale test looks for in the closed order.
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeOrder(Order order) override
    {
        sales << order.price;
        QposReceiptInfo r;
        r.fiscalSign = QStringLiteral("SIGN-1");
        r.qrCodeUrl = QStringLiteral("https://ofd/check/1");
        r.receiptSeq = QStringLiteral("101");
        r.terminalId = QStringLiteral("TERM-1");
        r.dateTime = QStringLiteral("20261214120000");
        r.appletVersion = QStringLiteral("3.1");
        co_return r;
    }
    // Borrows the receipt of fiscalizeOrder, which also notes a sale; the continuation removes
    // that entry again. An advance of 1200 thus leaves 1200 in `advances` and nothing in `sales`.
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeAdvancePayment(Order order, qint64 amount) override
    {
        advances << amount;
        co_return co_await fiscalizeOrder(order).then([this](auto r) {
            sales.removeLast();
            return r;
        });
    }
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeCreditPayment(Order, qint64) override
    {
        // An empty result stands for no receipt.
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QposFiscalInfo>> checkFiscalStatus() override { co_return std::nullopt; }
    bool isOfflineTooLong() const override { return false; }
    QList<double> sales;
    QList<qint64> advances;
};

// Adds to the order-taking fixture the helpers that open the panel and read or tap its cards. The
// delays and the fiscal factory changed by these tests are static, so TearDown puts them back for
// the tests that follow.
class OrderPanelTest : public OrderTakingTest {
protected:
    void SetUp() override
    {
        OrderTakingTest::SetUp();
        // With no delay the refresh after a payment costs the tests no waiting time.
        OrderItemsPage::paymentRefreshDelayMs = 0;
    }
    // Follow-ups of the order store can still run when a test body ends. They are given up to 5 s
    // before the base class takes down what they work on.
    void TearDown() override
    {
        (void)QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000);
        // A zero left here by one test would also hold for every later test of the same program.
        OrderItemsPage::paymentRefreshDelayMs = 300;
        OrderDiscountFee::closeDelayMs = 200;
        OrderPercentFee::closeDelayMs = 300;
        // The factory lambda shares ownership of the FakeFiscal, so clearing it also lets that
        // object go.
        OrderController::setFiscalFactory({});
        OrderTakingTest::TearDown();
    }
    // An open order "o1" on table 1 holding two of `product`, saved before
    // the panel opens.
    void storeOpenOrder(const Product& product)
    {
        // The order sits on place "t1", so a test must open the menu with that id to see it.
        Order o = openPlaceOrder("o1", namedPlace("t1", "1"));
        OrderItem line;
        line.product = product;
        line.amount = 2;
        line.placeId = "t1";
        o.products = {line};
        o.price = 2 * product.price;
        storePlaceOrder(o);
        // Comes after the store's write, so that the panel takes up the saved order and not an
        // earlier state of the table.
        OrderTaking::invalidateAllPlaceOrders();
    }
    // Returns as soon as the panel exists. Its lines and its open order can come later, so callers
    // wait for those themselves; null means that no panel appeared in time.
    OrderItemsPage* openMenu(const Place& place)
    {
        // Awaited before the page is built, since the mode decides which kind of cards it shows.
        awaitTask(setMenuMode(globalContainer(), false)); // the full cards
        auto* page = new MenuPage(place);
        AppRouter::open(navigator, page);
        OrderItemsPage* panel = nullptr;
        waitUntil([&] { return (panel = navigator->findChild<OrderItemsPage*>()) != nullptr; });
        return panel;
    }
    // Gives an empty text while the panel has no summary, so a comparison fails with a readable
    // value instead of a crash.
    QString totalText(OrderItemsPage* panel)
    {
        if (!panel->summary())
            return {};
        auto* rows = panel->summary()->findChild<QWidget*>(QStringLiteral("panelTotals"));
        QList<QLabel*> labels = rows->findChildren<QLabel*>();
        // The grand total is taken to be the last label of the block. A label added below it would
        // change what all these tests read.
        return labels.isEmpty() ? QString() : labels.last()->text();
    }
    // Reads the texts from the model's roles, one string per line in panel order, for example
    // "Plov 3 dona 36 000 UZS".
    QStringList cards(OrderItemsPage* panel)
    {
        QStringList out;
        for (int i = 0; i < panel->model()->rowCount(); ++i) {
            const QModelIndex index = panel->model()->index(i);
            out << QStringLiteral("%1 %2 %3")
                       .arg(index.data(OrderLineModel::NameRole).toString(),
                            index.data(OrderLineModel::AmountRole).toString(),
                            index.data(OrderLineModel::SumRole).toString());
        }
        return out;
    }
    // Taps a part of the card of `row` as the pointer would.
    void tapPart(OrderItemsPage* panel, int row, OrderLinePart part)
    {
        // The parts of a card are drawn by the delegate and are no widgets of their own, so the
        // point to click is worked out from the card's rectangle and the state of its row.
        OrderLinesView* view = panel->lines();
        const QRect card = view->cardRect(row);
        const QRect r = view->lineDelegate()->partRect(card, panel->model()->row(row), part);
        // An empty rectangle has no meaningful centre to click. The assertion leaves only this
        // helper, not the calling test.
        ASSERT_FALSE(r.isEmpty());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }
};

} // namespace

// ------------------------------------------------------------------ panel

TEST_F(OrderPanelTest, CardsTotalsAndTypedAmounts)
{
    storeProducts({stockedProduct("p", "Plov", 12000), stockedProduct("c", "Choy", 1500)});
    login("Boss", "Admin");
    OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
    ASSERT_NE(panel, nullptr);
    // Waits until the panel has settled on its empty view, so the lines added next are the only
    // source of rows.
    ASSERT_TRUE(waitUntil([&] { return panel->showsEmptyView(); }));

    OrderItem plov;
    plov.product = stockedProduct("p", "Plov", 12000);
    plov.amount = 3;
    plov.placeId = "t1";
    // Copied for the place id; product and amount are replaced below.
    OrderItem tea = plov;
    tea.product = stockedProduct("c", "Choy", 1500);
    tea.amount = 2;
    OrderTaking::addItem(plov, panel);
    OrderTaking::addItem(tea, panel);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 2; }));
    EXPECT_FALSE(panel->showsEmptyView());
    // 3 × 12 000 = 36 000 and 2 × 1 500 = 3 000, together the 39 000 of the total.
    EXPECT_EQ(cards(panel), (QStringList{"Plov 3 dona 36 000 UZS", "Choy 2 dona 3 000 UZS"}));
    EXPECT_EQ(totalText(panel), "39 000 UZS");
    EXPECT_TRUE(panel->model()->row(0).changed) << "no saved order: every line is new";

    // The amount field: "1,5" and Enter sets 1.5; letters change nothing.
    QLineEdit* editor = panel->lines()->editAmount(1);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "2");
    editor->setText("1,5");
    QTest::keyClick(editor, Qt::Key_Return);
    // Enter is followed through to the draft, which is where the new amount has to arrive, and not
    // just to the text on the card.
    ASSERT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf("t1").value(1).amount == 1.5; }));
    // The editor is asked for again for each edit, as the earlier one need not outlive its Enter.
    editor = panel->lines()->editAmount(1);
    editor->setText("abc");
    QTest::keyClick(editor, Qt::Key_Return);
    // There is no change to wait for, so a fixed 30 ms gives a wrong write the time to show up.
    waitUntil([] { return false; }, 30);
    EXPECT_EQ(OrderTaking::draftLinesOf("t1").value(1).amount, 1.5);
    // 36 000 + 1.5 × 1 500 = 38 250, so the refused letters left the total alone as well.
    EXPECT_EQ(totalText(panel), "38 250 UZS");

    // Plus on the full card, then the new line's minus down to nothing.
    tapPart(panel, 0, OrderLinePart::plus);
    ASSERT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf("t1").value(0).amount == 4; }));
    editor = panel->lines()->editAmount(1);
    // An amount of 0 removes the line instead of keeping an empty one. What stays is 4 × 12 000 =
    // 48 000.
    editor->setText("0");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));
    EXPECT_EQ(totalText(panel), "48 000 UZS");

    // Leaving the page with the amount field open changes nothing.
    QPointer<OrderItemsPage> gone(panel);
    // The 9 is typed without Enter, so it is still pending when the page goes.
    panel->lines()->editAmount(0)->setText("9");
    AppRouter::open(navigator, new MenuPage(namedPlace("t2", "2")));
    // Once the old panel is destroyed its editor is gone too, and a late write of the 9 would
    // already be in the draft.
    ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
    EXPECT_EQ(OrderTaking::draftLinesOf("t1").value(0).amount, 4);
}

// One line goes through three kinds of input: a comment on the wide card, steps on the phone card,
// and a swipe. The phone part opens a new page, while the draft of the table carries over.
TEST_F(OrderPanelTest, CommentsByDoubleTapAndPhoneStepsAndSwipe)
{
    const Product plov = stockedProduct("p", "Plov", 12000);
    storeProducts({plov});
    login("Boss", "Admin");
    OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
    ASSERT_NE(panel, nullptr);
    // The returned item is kept, because the later updates are copies of it and so address this
    // same line.
    const OrderItem line = addLine(plov, 1, "t1", panel);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));

    // A double tap on the full card edits the comment; a blank one removes it.
    auto comment = [&](const QString& text) {
        // Worked out afresh on each call from the row as it stands then.
        const QRect body = panel->lines()->lineDelegate()->partRect(panel->lines()->cardRect(0),
                                                                    panel->model()->row(0), OrderLinePart::body);
        QTest::mouseDClick(panel->lines()->viewport(), Qt::LeftButton, {}, body.center());
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "CommentDialog"; }));
        find<AppTextField>(QStringLiteral("commentField"))->controller()->setText(text);
        tap(find(QStringLiteral("commentSave")));
        ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    };
    comment("  No onions ");
    // The text is stored trimmed, so "  No onions " becomes "No onions".
    ASSERT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf("t1").value(0).comment == "No onions"; }));
    EXPECT_EQ(panel->model()->index(0).data(OrderLineModel::CommentRole).toString(), "No onions");
    comment("   ");
    // A comment of spaces leaves no value at all, not an empty string.
    ASSERT_TRUE(waitUntil([&] { return !OrderTaking::draftLinesOf("t1").value(0).comment.has_value(); }));

    // The phone card: minus 1 on 0.5 does nothing, minus 0.1 on 0.3 gives 0.2.
    navigator->resize(390, 844);
    AppRouter::open(navigator, new MenuPage(namedPlace("t1", "1")));
    // The old wide panel may still be found for a moment. Asking for the phone look makes sure the
    // taps below go to the new one.
    ASSERT_TRUE(waitUntil([&] {
        panel = navigator->findChild<OrderItemsPage*>();
        return panel && panel->model()->rowCount() == 1 && panel->lines()
               && panel->lines()->lineDelegate()->look() == OrderLineLook::phone;
    }));
    OrderTaking::updateItem(line.copyWith({.amount = 0.5}), panel);
    // The tap acts on the row as the panel shows it, so the new amount must have reached the model
    // first.
    ASSERT_TRUE(waitUntil([&] { return panel->model()->row(0).line.amount == 0.5; }));
    tapPart(panel, 0, OrderLinePart::minusOne);
    // Again nothing should happen, so the time is fixed. 0.5 - 1 would be below zero, and the tap
    // is ignored instead of removing the line.
    waitUntil([] { return false; }, 30);
    EXPECT_EQ(OrderTaking::draftLinesOf("t1").value(0).amount, 0.5);
    OrderTaking::updateItem(line.copyWith({.amount = 0.3}), panel);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->row(0).line.amount == 0.3; }));
    tapPart(panel, 0, OrderLinePart::minusTenth);
    // Waits for any change, not for 0.2, so that a badly rounded 0.19999999999999998 reaches the
    // exact check below and shows there with its value.
    ASSERT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf("t1").value(0).amount != 0.3; }));
    EXPECT_EQ(OrderTaking::draftLinesOf("t1").value(0).amount, 0.2);

    // A swipe towards the start deletes the new line without a question.
    const QRect card = panel->lines()->cardRect(0);
    QWidget* viewport = panel->lines()->viewport();
    // Pressed 10 px and released 150 px from the right edge: a drag of 140 px to the left.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(card.right() - 10, card.center().y()));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(card.right() - 150, card.center().y()));
    ASSERT_TRUE(waitUntil([&] { return OrderTaking::draftLinesOf("t1").isEmpty(); }));
    // No dialog lies on top: the line was never saved, so there is nothing to give a reason for.
    EXPECT_EQ(topRoute(), "MenuPage");
}

TEST_F(OrderPanelTest, ReasonedDecreaseOfASavedLineIsSavedAndRecorded)
{
    AppModel model;
    // The single preset becomes the chip "reasonChip0" tapped below.
    model.cancelReasons = {"Guest left"};
    saveSettings(model);
    const Product plov = stockedProduct("p", "Plov", 12000);
    storeProducts({plov});
    login("Boss", "Admin");
    storeOpenOrder(plov);
    OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
    ASSERT_NE(panel, nullptr);
    // The checks below compare the line with its saved order, so both must have loaded.
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1 && panel->openOrder(); }));
    // The amount equals the saved one, unlike in a draft without an order, where each line counts
    // as changed.
    EXPECT_FALSE(panel->model()->row(0).changed);
    EXPECT_TRUE(panel->model()->row(0).showDelete) << "the administrator may decrease";

    // Dismissed: nothing changes.
    tapPart(panel, 0, OrderLinePart::minus);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "CancelReasonDialog"; }));
    AppRouter::close(navigator);
    waitUntil([] { return false; }, 30);
    EXPECT_EQ(OrderTaking::draftLinesOf("t1").value(0).amount, 2);

    // A preset chip, then confirm: the draft, the stored order and the
    // card's record follow.
    tapPart(panel, 0, OrderLinePart::minus);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "CancelReasonDialog"; }));
    tap(find(QStringLiteral("reasonChip0")));
    tap(find(QStringLiteral("confirmButton")));
    // Polls the store and not the draft, since the write comes some time after the tap on confirm.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<Order> stored = awaitTask(OrderDatabase().getPlaceOrder("t1"));
        return stored && stored->products.value(0).amount == 1;
    }));
    EXPECT_EQ(OrderTaking::draftLinesOf("t1").value(0).amount, 1);
    // The records are read after the follow-ups have ended, so a second record written late would
    // be caught too.
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    Isar& isar = IsarDatabase::instance().isar();
    QStringList records;
    for (const OrderCancellationIsar& r :
         isar.collection<OrderCancellationIsar>().filter().findAll())
        records << QStringLiteral("%1 %2 %3").arg(*r.productName).arg(*r.amount).arg(r.reason.value_or("-"));
    // One record for the one unit taken out, written with the store's update.
    EXPECT_EQ(records, (QStringList{"Plov 1 Guest left"}));
}

// Follows one order from draft to close: saved, discounted, given a fee and freed of it, paid by
// card, then closed by an advance receipt. Each step builds on the state left by the one before,
// so they can't be reordered.
TEST_F(OrderPanelTest, ExtrasDiscountFeeAndPartialSum)
{
    AppModel model;
    model.useFiscal = true;
    model.fiscalType = "fds";
    saveSettings(model);
    auto fiscal = std::make_shared<FakeFiscal>();
    // Every call of the factory returns this same object, so the test can read what was registered
    // whichever controller asked for it.
    OrderController::setFiscalFactory([fiscal](ControllerContextPtr, AppModel) { return fiscal; });
    OrderDiscountFee::closeDelayMs = 0;
    OrderPercentFee::closeDelayMs = 0;
    const Product plov = stockedProduct("p", "Plov", 100000);
    storeProducts({plov});
    login("Dilnoza", "Kassir");
    OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
    ASSERT_NE(panel, nullptr);
    // 2 × 100 000 = 200 000 is the base of all sums below.
    addLine(plov, 2, "t1", panel);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1; }));

    // Without an open order: payment lines stay with the draft (the close
    // books them); the discount is refused.
    Percent card;
    card.name = QStringLiteral("card");
    // In a payment line `percent` holds the sum paid, not a rate: this is 200 000 by card.
    card.percent = 200000;
    Async::unawaited(panel->savePayments({card}), "test");
    panel->openDiscount();
    waitUntil([] { return false; }, 30);
    // The list holds one toast only, so the refusal came from the discount and saving the payments
    // raised none.
    EXPECT_EQ(toasts(), (QStringList{"saveOrderFirst"}));
    ASSERT_EQ(OrderTaking::container().notifier(orderSetProvider)->draftPayments("t1").size(), 1);
    EXPECT_EQ(OrderTaking::container().notifier(orderSetProvider)->draftPayments("t1").first().name, "card");
    EXPECT_EQ(topRoute(), "MenuPage");
    QStringList entries;
    for (const CustomPopupItem& item : panel->extrasItems())
        entries << item.title;
    // Compared as a whole list, so the order of the entries and the absence of further ones are
    // checked too.
    EXPECT_EQ(entries, (QStringList{"orderNote", "serviceFeePercent", "addDiscount", "advanceReceipt", "creditReceipt",
                                    "testCheck"}));

    // The delivery texts travel as the ad-hoc customer until a customer is
    // chosen.
    panel->openDelivery();
    auto* delivery = find<OrderDeliveryScreen>(QStringLiteral("orderDeliveryScreen"));
    ASSERT_NE(delivery, nullptr);
    delivery->phone()->setText(" +998 90 123 45 67 ");
    delivery->address()->setText(" Navoi 5 ");
    delivery->save();
    // The address is sent as the customer's name, and both texts are trimmed. The empty id tells
    // such a customer from one that was chosen.
    EXPECT_EQ(panel->customerToSend().name, "Navoi 5");
    EXPECT_EQ(panel->customerToSend().phone, "+998 90 123 45 67");
    EXPECT_EQ(panel->customerToSend().id, "");
    Customer chosen;
    chosen.id = "c1";
    chosen.name = "Aziz";
    panel->setCustomer(chosen);
    // A chosen customer takes precedence but does not overwrite the typed texts, which is why
    // removing the tile below brings "Navoi 5" back.
    EXPECT_EQ(panel->customerToSend().id, "c1");
    tap(find<QWidget>(QStringLiteral("customerTile"))->findChild<QWidget*>(QStringLiteral("tileRemove")));
    EXPECT_EQ(panel->customerToSend().name, "Navoi 5");

    tap(find(QStringLiteral("panelSaveButton")));
    // The discount and the fee below need an open order, and the panel must be on top again before
    // the next sheet opens.
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && topRoute() == "MenuPage"; }));
    EXPECT_EQ(panel->openOrder()->customer->name, "Navoi 5");

    // 10 % typed on the discount keypad of 200 000.
    panel->openDiscount();
    auto* discount = find<OrderDiscountFee>(QStringLiteral("orderDiscountFee"));
    ASSERT_NE(discount, nullptr);
    discount->keypad()->append("1");
    discount->keypad()->append("0");
    // The preview is the sum taken off, 10 % of 200 000, while the order stores the rate 10.0
    // together with its type "percent".
    EXPECT_EQ(discount->previewAmount(), 20000);
    discount->save();
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder() && panel->openOrder()->discountValue == 10.0; }));
    EXPECT_EQ(panel->openOrder()->discountType, "percent");
    EXPECT_EQ(totalText(panel), "180 000 UZS");

    // A fee typed with a comma is no number: the fee is removed.
    panel->openFee();
    auto* fee = find<OrderPercentFee>(QStringLiteral("orderPercentFee"));
    ASSERT_NE(fee, nullptr);
    fee->text()->setText("10");
    fee->save();
    // The first fee has to be in the order before the second edit, or its removal could not be
    // told from a fee that was never set.
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder() && panel->openOrder()->feePercent == 10.0; }));
    panel->openFee();
    fee = find<OrderPercentFee>(QStringLiteral("orderPercentFee"));
    // The sheet is looked up again until it is there, as the second opening need not show it at
    // once.
    ASSERT_TRUE(waitUntil([&] { return (fee = find<OrderPercentFee>(QStringLiteral("orderPercentFee"))) != nullptr; }));
    // Unlike the amount field of a card, which reads "1,5" as 1.5, this field takes no comma.
    fee->text()->setText("12,5");
    fee->save();
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder() && !panel->openOrder()->feePercent; }));

    // The card line typed for 200 000 before the discount is typed again for
    // the 180 000 the bill now shows, else no receipt is given for it.
    card.percent = 180000;
    Async::unawaited(panel->savePayments({card}), "test");
    // With an open order the lines go into the order itself and replace its list, so one line of
    // 180 000 is left and not two.
    ASSERT_TRUE(waitUntil([&] {
        return panel->openOrder() && panel->openOrder()->paymentTypes.size() == 1
               && panel->openOrder()->paymentTypes.first().percent == 180000;
    }));

    // The advance receipt: empty, 0, -5 and 12.5 keep the dialog; 1200 closes
    // the order with an advance of 1200.
    bool done = false;
    // Panel and flag are passed as parameters, so the coroutine keeps them in its frame after this
    // temporary lambda has ended.
    Async::unawaited(
        [](OrderItemsPage* p, bool* d) -> QCoro::Task<> {
            // A local of the coroutine, so the callback lives as long as the dialog that may call
            // it.
            const auto receipt = [p](qint64 amount) -> QCoro::Task<> { co_await p->partialReceipt(1, amount); };
            co_await OrderItemsPage::_showPartialPaymentDialog(p, receipt, QStringLiteral("advanceReceipt"));
            *d = true;
        }(panel, &done),
        "test");
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "PartialPaymentDialog"; }));
    auto* sum = find<AppTextField>(QStringLiteral("partialSumField"));
    // The sum must be a whole number above zero, since the receipt takes it as a qint64; 12.5 is
    // refused, not rounded.
    for (const char* text : {"", "0", "-5", "12.5"}) {
        sum->controller()->setText(text);
        tap(find(QStringLiteral("partialSumConfirm")));
        EXPECT_EQ(topRoute(), "PartialPaymentDialog") << text;
    }
    sum->controller()->setText("1200");
    tap(find(QStringLiteral("partialSumConfirm")));
    // Waits for the end of the whole coroutine and not just for the dialog to go, so the receipt
    // has been asked for by then.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(fiscal->advances, QList<qint64>{1200});
    // The advance must not be registered as a sale of the whole order as well.
    EXPECT_TRUE(fiscal->sales.isEmpty());
}

// Same saved line as in the administrator's test, but this role may not go below the 2 already
// saved. Units added since then may be taken back.
TEST_F(OrderPanelTest, AWaiterWithoutTheRightStaysAtTheSavedAmount)
{
    const Product plov = stockedProduct("p", "Plov", 12000);
    storeProducts({plov});
    login("Aziz", "Ofitsant");
    storeOpenOrder(plov);
    OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 1 && panel->openOrder(); }));
    // Used for the next two checks only; after each tap the row is read from the model again, as
    // the reference need not follow the update.
    const OrderLineRow& saved = panel->model()->row(0);
    EXPECT_FALSE(saved.showDelete);
    EXPECT_FALSE(saved.showMinus);

    // Plus makes the line new: the minus shows and goes back without a
    // question, then hides again.
    tapPart(panel, 0, OrderLinePart::plus);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->row(0).line.amount == 3; }));
    // At 3 against 2 saved there is one unsaved unit to give back. At 2 the limit is reached and
    // the minus goes away.
    EXPECT_TRUE(panel->model()->row(0).showMinus);
    tapPart(panel, 0, OrderLinePart::minus);
    ASSERT_TRUE(waitUntil([&] { return panel->model()->row(0).line.amount == 2; }));
    EXPECT_EQ(topRoute(), "MenuPage");
    EXPECT_FALSE(panel->model()->row(0).showMinus);

    // Typing 1 is refused.
    QLineEdit* editor = panel->lines()->editAmount(0);
    ASSERT_NE(editor, nullptr);
    editor->setText("1");
    QTest::keyClick(editor, Qt::Key_Return);
    // 1 is below the saved 2. The entry is refused with a toast, and both draft and card go on
    // showing 2.
    ASSERT_TRUE(waitUntil([&] { return toasts().contains("doNotDecreaseText"); }));
    EXPECT_EQ(OrderTaking::draftLinesOf("t1").value(0).amount, 2);
    EXPECT_EQ(panel->model()->index(0).data(OrderLineModel::AmountRole).toString(), "2 dona");
}

// ------------------------------------------------------------------ a whole sale

TEST_F(OrderPanelTest, PinLoginTableTapScanAndCloseWithCashAndCard)
{
    // The main till with a fiscal module, stock taken at the first save,
    // a receipt printer and a kitchen printer.
    AppModel model;
    model.useFiscal = true;
    model.firstDecrease = true;
    // `token` and `refresh` carry the address and name of the receipt printer here, matching the
    // first entry of the printer list below.
    model.token = "ipp://receipt";
    model.refresh = "Receipt";
    model.generalPrintUrl = "ipp://kitchen";
    model.generalPrintName = "Kitchen";
    saveSettings(model);
    FakePrinting printing;
    // Taken after saveSettings, so the printing side sees the printers chosen above.
    printing.settings = settings();
    printing.service->printers = {{"ipp://receipt", "Receipt"}, {"ipp://kitchen", "Kitchen"}};
    PrintingContext::Scope printScope(printing.context());
    TillOrderPrinting tillPrinting;
    // The instance is a local object handed over by pointer, so it is set back to null at the end,
    // before the object goes out of scope.
    OrderPrinting::setInstance(&tillPrinting);
    auto fiscal = std::make_shared<FakeFiscal>();
    OrderController::setFiscalFactory([fiscal](ControllerContextPtr, AppModel) { return fiscal; });

    // Both start with a stock of 10, from which the checks at the end count down. The tea has a
    // barcode, as it is scanned and not tapped.
    storeProducts({stockedProduct("p", "Plov", 12000, 10), stockedProduct("c", "Choy", 1500, 10, QString("4780000000017"))});
    awaitTask(seedPlaces({namedPlace("t1", "1")}));
    // The places were written straight to the store, so the provider has to read them again.
    globalContainer().invalidate(placesProvider);
    const Employee cashier = addEmployee("Dilnoza", "Kassir", "4321");

    // PIN login.
    auto* login = new LoginPageHarom(settings(), AppColors(false), false, cashier);
    AppRouter::open(navigator, login);
    // Each digit has its own key, found by name. Nothing confirms the entry: the last digit alone
    // leads on to the cashier page.
    for (QChar d : QStringLiteral("4321"))
        tap(find(QStringLiteral("pinKey") + d));
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "CashierPage"; }));
    auto* home = qobject_cast<CashierPage*>(find<CashierPage>(QString()));
    ASSERT_NE(home, nullptr);

    // The table.
    home->setTabIndex(1);
    TableChooseScreen* places = nullptr;
    // The cast gives null while the tab shows some other widget, and the card can only be tapped
    // once the table has loaded.
    ASSERT_TRUE(waitUntil([&] {
        places = qobject_cast<TableChooseScreen*>(home->currentTab());
        return places && places->model()->rowCount() == 1;
    }));
    places->tapCard(0);
    ASSERT_TRUE(waitUntil([&] { return topRoute() == "MenuPage"; }));
    auto* menu = find<MenuPage>(QString());
    ASSERT_NE(menu, nullptr);
    OrderItemsPage* panel = nullptr;
    // The taps and scans below need both products in the menu, not just the page on the screen.
    ASSERT_TRUE(waitUntil([&] {
        panel = navigator->findChild<OrderItemsPage*>();
        return panel && menu->productMenu() && menu->productMenu()->model()->rowCount() == 2;
    }));

    // Three taps on the plov tile, two scans of the tea.
    OrderHalfPage* tiles = menu->productMenu();
    // The order of the tiles is not taken for granted; the plov is looked up by its id.
    int plovTile = tiles->model()->tileProduct(0).id == "p" ? 0 : 1;
    QSignalSpy taps(tiles, &OrderHalfPage::tileTapHandled);
    for (int i = 1; i <= 3; ++i) {
        tiles->tapTile(plovTile);
        // Each tap is waited for until it has been handled, so the three follow one another and
        // none is lost or merged.
        ASSERT_TRUE(waitUntil([&] { return taps.count() == i; }));
    }
    QSignalSpy scans(menu, &MenuPage::scanHandled);
    // Time between keys is set by hand from here on, so the 20 ms gaps of the scan do not depend
    // on how fast the machine runs the test.
    ManualClock clock;
    QWindow* window = navigator->windowHandle();
    // A plain barcode is no marking code: each scan adds one tea.
    for (int i = 1; i <= 2; ++i) {
        for (QChar ch : QStringLiteral("4780000000017")) {
            // For the digits 0 to 9 the character code equals the Qt key code, so one value serves
            // both. The keys go to the window, as from a scanner with no field chosen.
            QKeyEvent press(QEvent::KeyPress, Qt::Key(ch.unicode()), Qt::NoModifier, QString(ch));
            QApplication::sendEvent(window, &press);
            clock.advanceMs(20);
        }
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(window, &enter);
        // Enter ends a code. The first scan must be handled before the second begins, so the same
        // code counts twice.
        ASSERT_TRUE(waitUntil([&] { return scans.count() == i; }));
    }
    EXPECT_FALSE(toasts().contains("alreadySold"));
    ASSERT_TRUE(waitUntil([&] { return panel->model()->rowCount() == 2; }));
    EXPECT_EQ(cards(panel), (QStringList{"Plov 3 dona 36 000 UZS", "Choy 2 dona 3 000 UZS"}));
    EXPECT_EQ(totalText(panel), "39 000 UZS");

    // Save opens the order (the kitchen gets its ticket).
    tap(find(QStringLiteral("panelSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return panel->openOrder().has_value() && topRoute() == "MenuPage"; }));

    // Cash 20 000 and card for the rest.
    panel->openPayments();
    auto* payments = find<OrderPaymentScreen>(QStringLiteral("orderPaymentScreen"));
    ASSERT_NE(payments, nullptr);
    payments->selectType("cash");
    find<AppTextField>(QStringLiteral("paymentSumField"))->controller()->setText("20000");
    payments->add();
    payments->selectType("card");
    // With 20 000 of the 39 000 entered in cash, choosing the card fills in the 19 000 still due.
    EXPECT_EQ(payments->model().sumText, "19000");
    payments->add();
    payments->save();
    ASSERT_TRUE(waitUntil([&] {
        return panel->openOrder() && panel->openOrder()->paymentTypes.size() == 2 && topRoute() == "MenuPage";
    }));
    EXPECT_EQ(panel->paymentLines().size(), 2);

    // Close with a tap.
    tap(find(QStringLiteral("panelCloseButton")));
    std::optional<OrderIsar> closed;
    // The panel may already have moved on, so the closed order is looked for in the store itself
    // and copied out when first seen.
    ASSERT_TRUE(waitUntil([&] {
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (o.closed)
                closed = o;
        return closed.has_value();
    }));
    // Stock, money and outbox are read below only after the follow-ups of the close have ended.
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return printing.service->attempts.contains("ipp://receipt"); }));

    const Order order = Order::fromIsar(*closed);
    EXPECT_EQ(order.status, "completed");
    EXPECT_EQ(order.price, 39000);
    QStringList paid;
    for (const Percent& p : order.paymentTypes)
        paid << QStringLiteral("%1 %2").arg(p.name).arg(p.percent);
    EXPECT_EQ(paid, (QStringList{"cash 20000", "card 19000"}));
    // `closed` was copied as soon as the order was seen closed, so the fiscal sign was in the
    // store no later than the close itself.
    EXPECT_EQ(order.fiscalSign, "SIGN-1");
    EXPECT_EQ(fiscal->sales, QList<double>{39000}) << "the sale is registered once";
    EXPECT_TRUE(OrderTaking::draftLinesOf("t1").isEmpty());
    // The table is free again: neither a draft nor a stored order is left on it.
    EXPECT_FALSE(awaitTask(OrderDatabase().getPlaceOrder("t1")).has_value());

    // Stock and money.
    QHash<QString, double> stock;
    for (const Product& p : awaitTask(ProductDatabase().getAll()))
        stock.insert(p.id, p.amount);
    // 10 - 3 = 7 plov and 10 - 2 = 8 tea. The stock goes down at the first save here, and a second
    // decrease at the close would leave 4 and 6.
    EXPECT_EQ(stock.value("p"), 7);
    EXPECT_EQ(stock.value("c"), 8);
    double income = 0;
    // Adds up all of the day's transactions: 20 000 cash and 19 000 by card. Money booked twice
    // would make the sum larger.
    for (const Transaction& t : TransactionsDatabase().getDayTransactions(DateTime::now()))
        income += t.value;
    EXPECT_EQ(income, 39000);

    // Outbox and audit.
    QStringList outbox;
    for (const Change& c : awaitTask(LocalChanges::instance().getChanges()))
        if (c.entityType == Entity::ORDER)
            outbox << c.eventType.name();
    EXPECT_TRUE(outbox.contains("ORDER_CREATED")) << outbox.join(", ").toStdString();
    EXPECT_FALSE(audit().filter("order").isEmpty()) << audit().join("; ").toStdString();

    // Paper: the kitchen ticket and the customer receipt.
    EXPECT_TRUE(printing.service->attempts.contains("ipp://kitchen")) << printing.service->attempts.join(", ").toStdString();
    // The exact count matters for the customer's receipt: a second attempt would fail here, while
    // the kitchen ticket is only asked to be there.
    EXPECT_EQ(printing.service->attempts.count("ipp://receipt"), 1);
    OrderPrinting::setInstance(nullptr);
}

// The draft is closed without a save before it, so the close has to create the order as well. That
// makes the number of stored orders a direct count of closes.
TEST_F(OrderPanelTest, DoubleTapOnCloseClosesOnceWithReceiptAndFiscal)
{
    AppModel model;
    model.useFiscal = true;
    model.token = "ipp://receipt";
    model.refresh = "Receipt";
    saveSettings(model);
    FakePrinting printing;
    printing.settings = settings();
    printing.service->printers = {{"ipp://receipt", "Receipt"}};
    PrintingContext::Scope printScope(printing.context());
    TillOrderPrinting tillPrinting;
    OrderPrinting::setInstance(&tillPrinting);
    auto fiscal = std::make_shared<FakeFiscal>();
    OrderController::setFiscalFactory([fiscal](ControllerContextPtr, AppModel) { return fiscal; });
    const Product plov = stockedProduct("p", "Plov", 12000);
    storeProducts({plov});
    login("Dilnoza", "Kassir");
    OrderItemsPage* panel = openMenu(namedPlace("t1", "1"));
    ASSERT_NE(panel, nullptr);
    addLine(plov, 1, "t1", panel);
    // The tap is aimed at a place on the screen, so the button must be visible and the line loaded
    // before it.
    ASSERT_TRUE(waitUntil([&] {
        QWidget* close = find(QStringLiteral("panelCloseButton"));
        return panel->model()->rowCount() == 1 && close && close->isVisible();
    }));

    // A cashier with a queue taps twice: the first tap shows at once (the
    // close runs under its loading dialog) and the second starts nothing.
    QWidget* close = find(QStringLiteral("panelCloseButton"));
    // The page may be replaced once the order is closed, so later checks go through this pointer.
    QPointer<OrderItemsPage> shown(panel);
    test::doubleClickOnWindow(close);
    // Counts the closed orders in the whole store, adding 1 for each true flag.
    const auto closedOrders = [] {
        int n = 0;
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            n += o.closed;
        return n;
    };
    // The close began on the tap itself: it runs, or has already ended.
    EXPECT_TRUE(panel->closing() || closedOrders() == 1);
    std::optional<OrderIsar> closed;
    ASSERT_TRUE(waitUntil([&] {
        for (const OrderIsar& o : IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll())
            if (o.closed)
                closed = o;
        return closed.has_value();
    }));
    ASSERT_TRUE(QTest::qWaitFor([] { return OrderDatabase::runningFollowUps() == 0; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return printing.service->attempts.contains("ipp://receipt"); }));
    // A second close or print would come after the first receipt; without this pause the counts of
    // one below could be read too early.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(fiscal->sales, QList<double>{12000}) << "the sale is registered, once";
    EXPECT_EQ(printing.service->attempts.count("ipp://receipt"), 1);
    // Open orders are counted too, so a second order created but not closed would also fail.
    EXPECT_EQ(IsarDatabase::instance().isar().collection<OrderIsar>().filter().findAll().size(), 1)
        << "one close only";
    // If the page still lives, it must have left its closing state.
    if (shown) {
        EXPECT_FALSE(shown->closing());
    }
    OrderPrinting::setInstance(nullptr);
}
