#pragma once
// How the close route registers a terminal's sale: the same refusals as a
// close on the till (fiscalCloseRefusal), then `fiscalizeOrder`. A module that fails or gives no receipt is a failure,
// never a close without its receipt. Where the module may have registered
// the receipt and cannot tell, the outcome is the question the till's own
// cashier would get (askCashier); the terminal's cashier answers it, and a
// close sent again with the answer "a new receipt" gives that answer to the
// fiscal step's question (NewReceiptChosen), as the till's own cashier
// answers it: a receipt kept for another sum is then never booked.

#include "server/start.h"

class FiscalOperations;

// Checks and registers `order` through `fiscal`.
QCoro::Task<FiscalOutcome> fiscalizeServerClose(Order order, FiscalOperations& fiscal);

// The cashier who sent the close of an order chose a new receipt where the
// module may have registered one (or kept one for another sum): while this
// lives, the close route's fiscal step of that order answers its question
// "send a new receipt?" with yes.
class NewReceiptChosen {
public:
    explicit NewReceiptChosen(QString orderId);
    ~NewReceiptChosen();
    NewReceiptChosen(const NewReceiptChosen&) = delete;
    NewReceiptChosen& operator=(const NewReceiptChosen&) = delete;
    static bool chosen(const QString& orderId);

private:
    QString _orderId;
};

// The close route's default: a PaymentController without a screen on the
// settings of the request.
Fiscalizer paymentControllerFiscalizer();
