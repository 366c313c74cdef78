// The fiscal operations' screen: the Z-report question, the toasts and the
// payment-lines editor on a widget's window.

#include "ui/support/screen_fixture.h"
#include "ui/support/widget_grab.h"

#include "core/utils/async.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/fiscal_screen_widget.h"
#include "ui/widgets/show_toast.h"
#include "ui/screens/order_screens/orders_widgets/order_payment_screen.h"

using FiscalScreenTest = ScreenTest;

TEST_F(FiscalScreenTest, QuestionAnswersOnlyByItsButtons)
{
    const FiscalScreen screen = fiscalScreenOf(home);
    const FiscalScreen::Question question{"Z-Hisobot yopiq", "Chek yozish uchun yangi Z-Hisobot ochish kerak. Ochilsinmi?",
                                          "Yo'q", "Ha, ochilsin", true};
    for (const auto& [button, expected] : {std::pair{"questionYesButton", true}, std::pair{"questionNoButton", false}}) {
        // Stays empty until the question is answered, which keeps "no answer yet" apart from the
        // answer false. Each round needs a fresh one.
        std::optional<bool> answer;
        auto ask = [&]() -> QCoro::Task<> { answer = co_await screen.ask(question); };
        Async::unawaited(ask(), "test");
        ASSERT_EQ(navigator->depth(), 2);
        EXPECT_EQ(find<QLabel>("questionTitle")->text(), "Z-Hisobot yopiq");
        // A tap outside leaves it open.
        QTest::mouseClick(navigator->top()->frame(), Qt::LeftButton, {}, QPoint(5, 5));
        settle();
        // Still 2 after settling, so the outside click neither closed the question nor queued a
        // closing for later.
        EXPECT_EQ(navigator->depth(), 2);
        if (expected)
            grabWidgetToPng(navigator, "fiscal_z_report_question");
        tap(find(button));
        settle();
        EXPECT_EQ(navigator->depth(), 1);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, expected) << button;
    }

    screen.toast(FiscalScreen::ToastKind::error, "Fiscal chek xatolik: OK");
    ASSERT_EQ(ShowToast::shown(home).size(), 1);
    // The screen has a toast kind of its own; this checks that it is translated to the matching
    // kind of the widget layer.
    EXPECT_EQ(ShowToast::shown(home).first()->kind(), ToastKind::error);
    EXPECT_EQ(ShowToast::shown(home).first()->message(), "Fiscal chek xatolik: OK");
}

TEST_F(FiscalScreenTest, NothingIsShownOnceTheWidgetIsGone)
{
    auto* page = new QWidget(home);
    // The screen is a value that outlives the page it was made from, so it has to notice by itself
    // that the widget is gone.
    const FiscalScreen screen = fiscalScreenOf(page);
    EXPECT_TRUE(screen.mounted());
    delete page;
    EXPECT_FALSE(screen.mounted());
    screen.toast(FiscalScreen::ToastKind::error, "late");
    // The home page is still there and could show a toast, so an empty list means that the call
    // was dropped.
    EXPECT_TRUE(ShowToast::shown(home).isEmpty());
}

TEST_F(FiscalScreenTest, PaymentEditorGivesTheSavedLinesOrNone)
{
    const FiscalScreen screen = fiscalScreenOf(home);
    for (const bool saves : {false, true}) {
        // The outer optional tells whether the editor has finished, the inner one whether it was
        // saved. Closed unsaved, the outer has a value and the inner is empty.
        std::optional<std::optional<QList<Percent>>> result;
        auto edit = [&]() -> QCoro::Task<> {
            // Lives in the coroutine's frame, so the list stays valid while the editor is open.
            const QList<Percent> lines = {Percent(QStringLiteral("card"), 40000)};
            result = co_await screen.editPayments(lines, 100000);
        };
        Async::unawaited(edit(), "test");
        settle();
        auto* editor = find<OrderPaymentScreen>("orderPaymentScreen");
        ASSERT_NE(editor, nullptr);
        EXPECT_DOUBLE_EQ(editor->model().total(), 100000);
        ASSERT_EQ(editor->model().lines().size(), 1);
        if (saves) {
            editor->selectType(QStringLiteral("cash"));
            // No amount is typed, so the new line takes what is left of the total: 100000 - 40000
            // = 60000.
            tap(find("paymentAddButton"));
            settle();
            tap(find("paymentSaveButton"));
        } else {
            // A tap outside closes it unsaved.
            QTest::mouseClick(navigator->top()->frame(), Qt::LeftButton, {}, QPoint(5, 5));
        }
        // Ends as soon as the coroutine has stored its result; the 30 s are just the upper limit.
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        EXPECT_EQ(navigator->depth(), 1);
        if (!saves) {
            EXPECT_FALSE(result->has_value());
            continue;
        }
        ASSERT_TRUE(result->has_value());
        ASSERT_EQ((*result)->size(), 2);
        EXPECT_EQ((*result)->at(1).name, "cash");
        // Despite its name, this field holds an amount here and not a share of 100.
        EXPECT_DOUBLE_EQ((*result)->at(1).percent, 60000);
    }
}
