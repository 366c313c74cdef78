/*
 * Forwards a controller's screen events to the dialog, route and toast helpers, passing the
 * calling widget as their context. Each event tests the guarded widget pointer first, and the two
 * questions answer without asking when it is null.
 */
#include "ui/widgets/widget_controller_context.h"

#include "providers/provider.h"
#include "ui/config/app_router.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/show_toast.h"

WidgetControllerContext::WidgetControllerContext(QWidget* context, ProviderContainer* providers)
    : _context(context), _providers(providers)
{
}

void WidgetControllerContext::showLoading()
{
    if (_context)
        showAppLoadingDialog(_context);
}

void WidgetControllerContext::closeRoute()
{
    if (_context)
        AppRouter::close(_context);
}

void WidgetControllerContext::showError(const QString& message)
{
    if (_context)
        ShowToast::error(_context, message);
}

void WidgetControllerContext::showSuccess(const QString& message)
{
    if (_context)
        ShowToast::success(_context, message);
}

void WidgetControllerContext::showInfo(const QString& message)
{
    if (_context)
        ShowToast::info(_context, message);
}

// The question is taken by value, so the coroutine's frame owns the text while the dialog is
// awaited.
QCoro::Task<bool> WidgetControllerContext::confirm(QString question)
{
    if (!_context)
        co_return false;
    // Lives in the coroutine frame, so the callback's reference stays valid across the await; if
    // the callback never runs, the answer is false.
    bool confirmed = false;
    co_await showConfirmDialog(_context, [&confirmed] { confirmed = true; }, question);
    co_return confirmed;
}

QCoro::Task<ReceiptAnswer> WidgetControllerContext::askReceipt(QString question)
{
    if (!_context)
        co_return ReceiptAnswer::notNow;
    const QString title = QStringLiteral("Fiskal chek");
    const ReceiptAnswer answer = co_await showReceiptQuestionDialog(_context, title, std::move(question));
    co_return answer;
}

ProviderContainer& WidgetControllerContext::providers()
{
    // A null container given at construction selects the global one, looked up on each call.
    return _providers ? *_providers : globalContainer();
}
