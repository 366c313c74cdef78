/*
 * Sends the till's kitchen tickets and customer receipts to the printer services and turns a
 * thrown error into a report, so the caller's order flow goes on. Both print calls keep the error
 * as text inside the handler, where the exception is still current, and report it afterwards.
 * installPrinting fills one PrintingContext, installs it, and then registers the ticket remaker
 * and the instance that the order logic uses.
 */
#include "core/services/printing/till_order_printing.h"

#include "core/services/printer_multiple_services.h"
#include "core/services/printer_services.h"
#include "core/services/printing/cups_print_service.h"
#include "core/utils/async.h"

QCoro::Task<> TillOrderPrinting::printForBack(Order order, QList<OrderItem> items, std::optional<Employee> employee,
                                              std::optional<QString> message)
{
    QString failure;
    try {
        co_await PrinterMultipleServices().printForBack(std::move(order), std::move(items), std::move(employee),
                                                        std::move(message));
    } catch (...) {
        failure = Async::describeCurrentException();
    }
    if (!failure.isEmpty())
        Async::reportError(QStringLiteral("printing"), QStringLiteral("kitchen print failed: ") + failure);
}

QCoro::Task<> TillOrderPrinting::printOrderCheck(AppModel settings, Order order, ReceiptPrintOptions options)
{
    QString failure;
    // Copied first because order is moved into PrinterServices below, while the failure report
    // still needs the id.
    const QString orderId = order.id;
    try {
        CheckOptions check;
        check.useClosePrinter = options.useClosePrinter;
        check.receiptType = options.receiptType;
        check.partialAmount = options.partialAmount;
        co_await PrinterServices(std::move(settings), std::move(order)).printOrderCheck(check);
    } catch (...) {
        failure = Async::describeCurrentException();
    }
    if (!failure.isEmpty())
        Async::reportError(QStringLiteral("printing"), QStringLiteral("receipt print failed: ") + failure,
                           {{QStringLiteral("orderId"), orderId}});
}

void installPrinting(std::shared_ptr<PrintDialogService> dialog, std::function<void(QString)> notify)
{
    PrintingContext context = PrintingContext::fromLocalStores();
    CupsPrintService::Config cups;
    // The withdrawal ends before the caller stops waiting for it.
    cups.withdrawTimeout = context.withdrawLimit * 4 / 5;
    context.service = std::make_shared<CupsPrintService>(cups);
    context.dialog = std::move(dialog);
    context.notify = std::move(notify);
    PrintingContext::install(std::move(context));
    Printing::registerRemaker(QStringLiteral("kitchen"), &PrinterMultipleServices::remakeTicket);
    // Static because setInstance receives only an address: a plain local would be destroyed on
    // return and leave later print calls with a dangling pointer.
    static TillOrderPrinting printing;
    OrderPrinting::setInstance(&printing);
}
