#pragma once
// The controllers' screen context bound to the widget of the calling screen:
// the loading dialog, route closes, toasts and the confirm dialog of the
// screen kit, shown in that widget's window, and the process's state
// container (or one given). Once the widget is gone the screen events do
// nothing, so a controller that finishes after its screen closed touches no
// freed widget.
//
//     auto ctx = std::make_shared<WidgetControllerContext>(this);
//     Async::unawaited(CategoryController(ctx).create(category), "category");

#include "providers/controller_context.h"

#include <QPointer>
#include <QWidget>

class WidgetControllerContext : public ControllerContext {
public:
    explicit WidgetControllerContext(QWidget* context, ProviderContainer* providers = nullptr);

    void showLoading() override;
    void closeRoute() override;
    void showError(const QString& message) override;
    void showSuccess(const QString& message) override;
    void showInfo(const QString& message) override;
    QCoro::Task<bool> confirm(QString question) override;
    QCoro::Task<ReceiptAnswer> askReceipt(QString question) override;
    ProviderContainer& providers() override;
    bool mounted() const override { return !_context.isNull(); }
    // The calling widget; null once it is gone.
    QWidget* widget() const { return _context; }

private:
    QPointer<QWidget> _context;
    ProviderContainer* _providers;
};
