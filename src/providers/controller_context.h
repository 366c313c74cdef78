#pragma once
// What a controller may do to the screen that called it, without seeing a
// widget: open the non-dismissible loading dialog, close the top route (the
// dialog, then the sheet or page beneath it), show a toast, ask a yes/no
// question, and reach the state container whose cells it refreshes.
//
// The screens hand a controller the widget form of this context
// (WidgetControllerContext in the UI library, bound to the calling widget);
// tests hand it one that records the events. The context outlives the
// controller's coroutines (it is held by shared pointer), and once the
// calling widget is gone its screen events do nothing.

#include "core/services/receipt_question.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class ProviderContainer;

class ControllerContext {
public:
    virtual ~ControllerContext() = default;

    // The non-dismissible loading dialog over the screen.
    virtual void showLoading() = 0;
    // Closes the top route.
    virtual void closeRoute() = 0;
    virtual void showError(const QString& message) = 0;
    virtual void showSuccess(const QString& message) = 0;
    // An information toast; a context without one shows it as a success.
    virtual void showInfo(const QString& message) { showSuccess(message); }
    // Shows the confirm dialog with `question`; true when the user said yes.
    virtual QCoro::Task<bool> confirm(QString question) = 0;
    // The question about a receipt the fiscal module may have registered,
    // with its three answers (see ReceiptAnswer). A context without such a
    // dialog asks `confirm`: yes sends a new receipt, no is "not now".
    virtual QCoro::Task<ReceiptAnswer> askReceipt(QString question)
    {
        const bool yes = co_await confirm(std::move(question));
        co_return yes ? ReceiptAnswer::sendNew : ReceiptAnswer::notNow;
    }
    // The container whose cells the controller invalidates.
    virtual ProviderContainer& providers() = 0;
    // False once the calling screen is gone.
    virtual bool mounted() const { return true; }
};

using ControllerContextPtr = std::shared_ptr<ControllerContext>;
