#pragma once
// How the close route registers a terminal's sale: the same refusals as a
// close on the till (fiscalCloseRefusal), then `fiscalizeOrder`. A module that fails or gives no receipt is a failure,
// never a close without its receipt. Where the module may have registered
// the receipt and cannot tell, the outcome is the question the till's own
// cashier would get (askCashier); the terminal's cashier answers it, and a
// close sent again with the answer "a new receipt" drops the open request
// (cashierChoseNewReceipt) before the sale is registered.

#include "server/start.h"

class FiscalOperations;

// Checks and registers `order` through `fiscal`.
QCoro::Task<FiscalOutcome> fiscalizeServerClose(Order order, FiscalOperations& fiscal);

// The cashier who sent the close of `order` chose a new receipt where the
// module may have registered one: its open sale request is settled.
void cashierChoseNewReceipt(const Order& order);

// The close route's default: a PaymentController without a screen on the
// settings of the request.
Fiscalizer paymentControllerFiscalizer();
