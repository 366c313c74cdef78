#pragma once
// How the close route registers a terminal's sale: the same rules as a
// close on the till. Before registering, the close is refused when the
// fiscal link has been offline too long, when a line of a product that
// requires a marking (and is no dispense sale) has no marking code, or when
// the module's receipt memory is full; the sale is then registered with
// `fiscalizeOrder`. A module that fails or gives no receipt is a failure,
// never a close without its receipt.

#include "server/start.h"

class FiscalOperations;

// Checks and registers `order` through `fiscal`.
QCoro::Task<FiscalOutcome> fiscalizeServerClose(Order order, FiscalOperations& fiscal);

// The close route's default: a PaymentController without a screen on the
// settings of the request.
Fiscalizer paymentControllerFiscalizer();
