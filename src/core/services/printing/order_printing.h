#pragma once
// What the order logic asks of printing: the kitchen tickets of lines just
// sent to the kitchen, and the customer receipt of an order. The order store
// and the order controller start both without waiting and never depend on
// their result; a failure stays inside the printing service.
//
// The printing service installs its implementation at start-up. Until one is
// installed (and in tests that install nothing) nothing is printed; tests of
// the order logic install a recording fake.

#include "core/model/app_model.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/order_set_model.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// How a customer receipt is printed.
struct ReceiptPrintOptions {
    // True sends the receipt to the place's close printer (or its father
    // place's) instead of its ordinary printer.
    bool useClosePrinter = false;
    // 0 sale or refund (by the order's status), 1 advance, 2 instalment credit.
    int receiptType = 0;
    // The amount paid now, for an advance or a credit.
    std::optional<double> partialAmount;
};

class OrderPrinting {
public:
    virtual ~OrderPrinting() = default;

    // Kitchen tickets of `items` (badges when badge printing is on), then a
    // copy of all of them to the general printer when one is set. Callers
    // pass only non-empty lists.
    virtual QCoro::Task<> printForBack(Order order, QList<OrderItem> items,
                                       std::optional<Employee> employee,
                                       std::optional<QString> message) = 0;

    // The customer receipt (fiscal or plain layout) of `order` with its
    // current price and order number, for the given settings record. Called
    // with default options for the pre-bill.
    virtual QCoro::Task<> printOrderCheck(AppModel settings, Order order,
                                          ReceiptPrintOptions options = {}) = 0;

    // The installed implementation; never null (a silent one until set).
    static OrderPrinting& instance();
    // Installs `printing` (not owned); null restores the silent one.
    static void setInstance(OrderPrinting* printing);
};
