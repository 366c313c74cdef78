#include "ui/widgets/fiscal_screen_widget.h"

#include "ui/config/app_router.h"
#include "ui/screens/payment/payment_checkout_sheet.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/show_toast.h"

#include <QPointer>

namespace {

QCoro::Task<bool> askOn(QPointer<QWidget> widget, FiscalScreen::Question question)
{
    if (!widget)
        co_return false;
    // A named value: GCC 12 mishandles braced temporaries inside co_await.
    QuestionDialog dialog{question.title, question.text, question.noText, question.yesText, question.receiptIcon};
    const bool yes = co_await showQuestionDialog(widget, std::move(dialog));
    co_return yes;
}

} // namespace

FiscalScreen fiscalScreenOf(QWidget* context)
{
    QPointer<QWidget> widget(context);
    FiscalScreen screen;
    screen.mounted = [widget] { return !widget.isNull(); };
    screen.toast = [widget](FiscalScreen::ToastKind kind, const QString& text) {
        if (!widget)
            return;
        if (kind == FiscalScreen::ToastKind::error)
            ShowToast::error(widget, text);
        else
            ShowToast::success(widget, text);
    };
    // The coroutine holds its own copy of the guard: the function that
    // started it may be gone before the question is answered.
    screen.ask = [widget](FiscalScreen::Question question) { return askOn(widget, std::move(question)); };
    screen.openCheckout = [widget](PaymentInvoice invoice, Order order, AppModel model,
                                   std::shared_ptr<TavrixPaymentServices> services) {
        if (widget)
            showPaymentCheckoutSheet(widget, std::move(invoice), std::move(order), std::move(model),
                                     std::move(services));
    };
    screen.closeTop = [widget] {
        if (widget)
            AppRouter::close(widget);
    };
    return screen;
}
