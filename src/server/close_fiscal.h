#pragma once
// How the close route registers a terminal's sale: the same refusals as a
// close on the till (fiscalCloseRefusal), then `fiscalizeOrder`. A module that fails or gives no receipt is a failure,
// never a close without its receipt. Where the module may have registered
// the receipt and cannot tell, the outcome is the question the till's own
// cashier would get (askCashier); the terminal's cashier answers it, and a
// close sent again with the answer gives it to the fiscal step's question
// (NewReceiptChosen), as the till's own cashier answers it: "a new receipt"
// sends one (a receipt kept for another sum is then never booked); "the
// module registered it" books the sale without sending anything
// (confirmedByCashier).

#include "server/start.h"

class FiscalOperations;

// Checks and registers `order` through `fiscal`.
QCoro::Task<FiscalOutcome> fiscalizeServerClose(Order order, FiscalOperations& fiscal);

// The cashier who sent the close of an order answered the question about a
// receipt the module may have registered (or kept for another sum): while
// this lives, the close route's fiscal step of that order takes that answer
// (a new receipt, or the module's receipt confirmed; "not now" is no answer).
class NewReceiptChosen {
public:
    NewReceiptChosen(QString orderId, ReceiptAnswer answer);
    ~NewReceiptChosen();
    NewReceiptChosen(const NewReceiptChosen&) = delete;
    NewReceiptChosen& operator=(const NewReceiptChosen&) = delete;
    static ReceiptAnswer chosen(const QString& orderId);

private:
    QString _orderId;
};

// The close route's default: a PaymentController without a screen on the
// settings of the request.
Fiscalizer paymentControllerFiscalizer();
