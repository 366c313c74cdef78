#pragma once
// The order printing of the till: kitchen tickets and badges through
// PrinterMultipleServices, customer receipts through PrinterServices. A
// failure is reported to the crash log and never reaches the order logic.

#include "core/services/printing/order_printing.h"
#include "core/services/printing/print_service.h"

#include <memory>

class TillOrderPrinting final : public OrderPrinting {
public:
    QCoro::Task<> printForBack(Order order, QList<OrderItem> items, std::optional<Employee> employee,
                               std::optional<QString> message) override;
    QCoro::Task<> printOrderCheck(AppModel settings, Order order, ReceiptPrintOptions options = {}) override;
};

// Start-up: the CUPS printing service, `dialog` as the print dialog (may be
// null), `notify` as the cashier's notice (may be empty) and the local
// stores as sources become the printing context, and the till's order
// printing is installed for the order logic.
void installPrinting(std::shared_ptr<PrintDialogService> dialog, std::function<void(QString)> notify = {});
