#pragma once
// The screen side of the fiscal operations: toasts and the modal question
// (a receipt to write needs an open Z-report) on the window of a widget.

#include "controllers/payment_controller.h"

#include <QWidget>

// Toasts and questions on `context` while it exists; nothing after it is
// gone. The online half opens the checkout sheet and the payment-lines
// editor over it.
FiscalScreen fiscalScreenOf(QWidget* context);

// Makes the order close start the invoice of an order paid online: a
// payment controller over the screen that closed it creates the invoice
// and, while that screen is shown, opens the checkout sheet.
void installOnlineInvoiceStarter();
