#pragma once
// How the close route registers a terminal's sale: the same refusals as a
// close on the till (fiscalCloseRefusal), then `fiscalizeOrder`. A module that fails or gives no receipt is a failure,
// never a close without its receipt.

#include "server/start.h"

class FiscalOperations;

// Checks and registers `order` through `fiscal`.
QCoro::Task<FiscalOutcome> fiscalizeServerClose(Order order, FiscalOperations& fiscal);

// The close route's default: a PaymentController without a screen on the
// settings of the request.
Fiscalizer paymentControllerFiscalizer();
