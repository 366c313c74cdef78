/*
 * Connects the fiscal and payment logic to the window of one widget through a set of callbacks.
 * Each callback keeps a QPointer to that widget and tests it at the moment of the call, so a late
 * call finds either a living widget or a quiet default: no, not now or nothing. The invoice
 * starter handed to OrderController builds the same set for the screen that closed the order.
 */
#include "ui/widgets/fiscal_screen_widget.h"

#include "controllers/order_controller.h"
#include "ui/config/app_router.h"
#include "ui/screens/payment/payment_checkout_sheet.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/widget_controller_context.h"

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

QCoro::Task<> startInvoice(ControllerContextPtr context, AppModel settings, Order order)
{
    // The closing screen's widget; a context of no widget (or of one already
    // gone) still stores the invoice but shows nothing.
    const auto* widgetContext = dynamic_cast<const WidgetControllerContext*>(context.get());
    PaymentController controller(fiscalScreenOf(widgetContext ? widgetContext->widget() : nullptr),
                                 std::make_shared<AppModel>(std::move(settings)));
    // The controller lives in this coroutine's frame, so awaiting createInvoice() keeps it alive
    // until that work ends; passing the task on unawaited would leave it running on a destroyed
    // controller.
    co_await controller.createInvoice(std::move(order), [] {});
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
    // This lambda is no coroutine, it only returns one: a coroutine lambda would read `widget`
    // through the lambda object, which may be destroyed while the dialog is open. The small inner
    // one captures nothing, so it can outlive its lambda.
    screen.askReceipt = [widget](QString title, QString text) -> QCoro::Task<ReceiptAnswer> {
        if (!widget)
            return []() -> QCoro::Task<ReceiptAnswer> { co_return ReceiptAnswer::notNow; }();
        return showReceiptQuestionDialog(widget, std::move(title), std::move(text));
    };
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
    screen.editPayments = [widget](QList<Percent> lines,
                                   double total) -> QCoro::Task<std::optional<QList<Percent>>> {
        if (!widget)
            return []() -> QCoro::Task<std::optional<QList<Percent>>> { co_return std::nullopt; }();
        return editPaymentLines(widget, AppStateSource::currentColors(), std::move(lines), total);
    };
    return screen;
}

void installOnlineInvoiceStarter()
{
    OrderController::setInvoiceStarter(startInvoice);
}
