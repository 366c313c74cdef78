/*
 * Drives the payment sheet as a user would: choose a type, enter an amount, add it, then save or
 * remove lines. open() shows the sheet for a total and any lines already paid, and its callback
 * puts the saved lines into a shared optional. The tests check that the sheet proposes the amount
 * still due and that save succeeds only when the lines equal the total.
 */
#include "ui/screens/order_screens/orders_widgets/order_payment_screen.h"
#include "ui/support/screen_fixture.h"
#include "ui/support/widget_grab.h"

#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"

class OrderPaymentScreenTest : public ScreenTest {
protected:
    OrderPaymentScreen* open(double total, QList<Percent> lines = {})
    {
        auto* sheet = new OrderPaymentScreen(AppColors(false), total, std::move(lines),
                                             [this](QList<Percent> l) { saved = l; });
        pushDesktopModal(sheet, home, 560);
        settle();
        return sheet;
    }
    // Empty until the save callback runs, which keeps "not saved" apart from "saved with no
    // lines".
    std::optional<QList<Percent>> saved;
    OrderPaymentScreen* sheet = nullptr;
};

TEST_F(OrderPaymentScreenTest, CashCoversTheTotalAndSaveHandsTheLinesBack)
{
    // In binary floating point this product comes out slightly above 110000; the field must still
    // show a whole number.
    sheet = open(100000 * 1.1);
    EXPECT_EQ(sheet->findChild<TextController*>()->text(), "110000");
    sheet->selectType(QStringLiteral("cash"));
    tap(find(QStringLiteral("paymentAddButton")));
    settle();
    ASSERT_EQ(sheet->model().lines().size(), 1);
    EXPECT_FALSE(find(QStringLiteral("paymentAddPanel"))->isVisible());
    grabWidgetToPng(sheet, QStringLiteral("order_payment_sheet_light"));

    tap(find(QStringLiteral("paymentSaveButton")));
    settle();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->size(), 1);
    EXPECT_EQ(saved->at(0).name, "cash");
    // The amount paid travels in the percent field; it is not a percentage here.
    EXPECT_DOUBLE_EQ(saved->at(0).percent, 110000);
    EXPECT_TRUE(saved->at(0).id.isEmpty());
}

TEST_F(OrderPaymentScreenTest, RefusalsKeepTheSheetAndItsLines)
{
    // 60 of 100 is already paid, so the field proposes 40.
    sheet = open(100, {Percent(QStringLiteral("card"), 60, QStringLiteral("x1"), QStringLiteral("d"))});
    EXPECT_EQ(sheet->findChild<TextController*>()->text(), "40");
    // A comma and texts that are no finite number are ignored without a
    // message.
    sheet->selectType(QStringLiteral("cash"));
    for (const QString& text : {QStringLiteral("12,5"), QStringLiteral("nan"), QStringLiteral("inf")}) {
        sheet->findChild<TextController*>()->setText(text);
        tap(find(QStringLiteral("paymentAddButton")));
        settle();
    }
    EXPECT_EQ(sheet->model().lines().size(), 1);
    EXPECT_TRUE(ShowToast::shown(home).isEmpty());

    // 40.0005 is within what an add may overpay, but the lines no longer
    // equal the total: save refuses until it is removed.
    sheet->findChild<TextController*>()->setText(QStringLiteral("40.0005"));
    tap(find(QStringLiteral("paymentAddButton")));
    settle();
    ASSERT_EQ(sheet->model().lines().size(), 2);
    EXPECT_FALSE(find(QStringLiteral("paymentAddPanel"))->isVisible());
    tap(find(QStringLiteral("paymentSaveButton")));
    settle();
    EXPECT_FALSE(saved.has_value());
    ASSERT_EQ(ShowToast::shown(home).size(), 1);
    EXPECT_EQ(ShowToast::shown(home).at(0)->message(), "paymentSummError");
    // The toast must be gone before the next refusal, or the later size check could count the old
    // one.
    ShowToast::shown(home).at(0)->dismiss();
    (void)QTest::qWaitFor([&] { return ShowToast::shown(home).isEmpty(); }, 2000);
    tap(find(QStringLiteral("paymentRemove1")));
    settle();
    sheet->selectType(QStringLiteral("cash"));

    // 60 + 41 = 101 is too far over the total, so the add itself is refused, with the same message
    // as save.
    sheet->findChild<TextController*>()->setText(QStringLiteral("41"));
    tap(find(QStringLiteral("paymentAddButton")));
    settle();
    ASSERT_EQ(ShowToast::shown(home).size(), 1);
    EXPECT_EQ(ShowToast::shown(home).at(0)->message(), "paymentSummError");

    // Only the 60 is left in the list, so save refuses again and the sheet stays open.
    tap(find(QStringLiteral("paymentSaveButton")));
    settle();
    EXPECT_FALSE(saved.has_value());
    EXPECT_NE(find(QStringLiteral("orderPaymentScreen")), nullptr);

    // A line the sheet was opened with can be removed too; the whole 100 is then due.
    tap(find(QStringLiteral("paymentRemove0")));
    settle();
    EXPECT_TRUE(sheet->model().lines().isEmpty());
    EXPECT_EQ(sheet->findChild<TextController*>()->text(), "100");
}
