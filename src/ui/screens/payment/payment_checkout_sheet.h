#pragma once
// The online checkout: the QR code of an invoice's payment page, its status,
// and what follows it. The sheet follows the invoice over the payment
// service's event stream; when that stream fails before its first event, or
// ends, it polls the status instead. A final status stops both; on success
// the sheet shows the paid view, stores the full invoice on the order,
// prints the receipt and closes itself after a few seconds. Each accepted
// update is stored on the order while the sheet is open.
//
// Object names: "paymentCheckoutSheet", "checkoutQr", "checkoutAmount",
// "paymentStatusBadge", "checkoutPrintButton", "checkoutPaymentTypeButton",
// "checkoutSuccess", "checkoutCloseButton".

#include "core/cloud/models/payment_invoice.h"
#include "core/cloud/tavrix_payment_services.h"
#include "core/config/app_colors.h"
#include "core/model/app_model.h"
#include "core/model/order_models/order_model.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;

// The status badge: tinted box, icon, text, spinner while waiting.
class PaymentStatusBadge : public QWidget {
    Q_OBJECT
public:
    explicit PaymentStatusBadge(QString status, QWidget* parent = nullptr);
    void setStatus(const QString& status);
    const QString& status() const { return _status; }
    // The text shown: the translation of the status's key, or the status
    // itself for an unknown one.
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _status;
    QTimer _spin;
    int _angle = 0;
};

class PaymentCheckoutSheet : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // Writes the changed order back (the order controller's update).
        std::function<QCoro::Task<>(Order)> storeOrder;
        // Prints the customer receipt; with a checkout link it ends with the
        // link's QR code.
        std::function<QCoro::Task<>(AppModel, Order, std::optional<QString>)> printReceipt;
        // The payment-lines editor over `context`: the saved lines, or none
        // when it closed without saving.
        std::function<QCoro::Task<std::optional<QList<Percent>>>(QWidget*, AppColors, QList<Percent>, double)>
            editPayments;
        std::chrono::milliseconds autoClose{5000};
    };
    static Hooks defaultHooks();

    enum class State { listening, polling, paid, failed };

    PaymentCheckoutSheet(PaymentInvoice invoice, Order order, AppModel model,
                         std::shared_ptr<TavrixPaymentServices> services, Hooks hooks, QWidget* parent = nullptr);
    ~PaymentCheckoutSheet() override;

    const PaymentInvoice& invoice() const { return _invoice; }
    State state() const { return _state; }

private:
    void startSse();
    void startPolling();
    void onStatusUpdate(const QString& status);
    void onInvoiceUpdate(const PaymentInvoice& incoming);
    QCoro::Task<> fetchFullInvoice();
    void startAutoCloseTimer();
    void printCheckout();
    QCoro::Task<> changePaymentType();
    void stopFollowing();
    void closeSheet();
    QWidget* buildCheckoutView();
    QWidget* buildSuccessView();
    void redraw();

    const PaymentInvoice _openedWith;
    const Order _order;
    const AppModel _model;
    std::shared_ptr<TavrixPaymentServices> _services;
    Hooks _hooks;

    PaymentInvoice _invoice;
    State _state = State::listening;
    std::unique_ptr<PaymentEventStream> _sse;
    std::unique_ptr<PaymentStatusPoll> _poll;
    bool _sseReceived = false;
    QTimer _autoClose;
    bool _closing = false;

    QStackedWidget* _views = nullptr;
    QLabel* _qr = nullptr;
    QLabel* _amount = nullptr;
    PaymentStatusBadge* _badge = nullptr;
    QLabel* _successAmount = nullptr;
};

// Opens the sheet as a side sheet over `context`, not waited for.
void showPaymentCheckoutSheet(QWidget* context, PaymentInvoice invoice, Order order, AppModel model,
                              std::shared_ptr<TavrixPaymentServices> services,
                              PaymentCheckoutSheet::Hooks hooks = PaymentCheckoutSheet::defaultHooks());

// The payment-lines editor (OrderPaymentScreen) as a side sheet over
// `context`, for lines that cover `total`. Completes when it has closed: with
// the lines it saved, or none when it closed without saving.
QCoro::Task<std::optional<QList<Percent>>> editPaymentLines(QWidget* context, AppColors colors, QList<Percent> lines,
                                                            double total);
