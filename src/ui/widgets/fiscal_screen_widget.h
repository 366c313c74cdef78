#pragma once
// The screen side of the fiscal operations: toasts and the modal question
// (a receipt to write needs an open Z-report) on the window of a widget.

#include "controllers/payment_controller.h"

#include <QWidget>

// Toasts and questions on `context` while it exists; nothing after it is
// gone.
FiscalScreen fiscalScreenOf(QWidget* context);
