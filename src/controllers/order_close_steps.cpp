// The close of a place's order (OrderController::closeOrder), step by step.
// Each step owns its failures: it tells the cashier, closes the loading
// dialog and says false when the close ends there.
//
// The steps, in this order, and why:
//  1. settle the kept close (KeptClose::settleBeforeClose). A terminal's
//     earlier close of the place whose answer never came goes first: sent
//     again for its own bill, or settled with the main till for a changed
//     one. Nothing new is sent while the main till may still sell that one.
//  2. readTheBill. The place's stored order, and what the panel shows
//     beyond it saved first (a close sells what the cashier sees). A crash
//     after the save leaves an open order holding those lines: the next
//     close reads it as stored.
//  3. makeTheSale. The stored order at the version read, or the draft's
//     counter sale, its id kept on disk before anything is asked for it: a
//     crash from here on leaves that sale on the place after the restart,
//     under the same id, so its receipt is never asked under two ids.
//  4. priceTheSale and checkTheSale. The one total, payment lines adding up
//     to it; refused before any receipt, nothing written.
//  5. holdThePlace. From here until it is stored the place's order is this
//     close's: other writes are refused, one that came before is seen now,
//     before any receipt. The hold lives in memory: a crash releases it.
//  6. registerTheReceipt. The fiscal sale on a main till, recorded against
//     the order's id before it is asked. A crash after the module answered
//     leaves the request on record: the next close reuses that receipt (for
//     the same sum) or asks the cashier, never registers a second silently.
//  7. storeTheSale. A terminal keeps the close on disk before it sends it
//     (KeptClose): a crash or a lost answer leaves it kept, and step 1 of
//     the next close settles it. On a main till the sale, its income and
//     its pending booking are one write; start-up books what a kill left.
//     A sale registered but not stored keeps its receipt on the open order.
//  8. printOnTheTerminal, freeThePlace and startTheInvoice. What follows a
//     stored sale: the terminal's own receipt, the draft sale dropped, the
//     place free, the report, the online invoice. A crash here loses no
//     sale: the draft's kept sale is dropped at the next read of the place
//     once it is stored.

#include "controllers/order_controller.h"

#include "controllers/close_texts.h"
#include "controllers/kept_close.h"
#include "controllers/payment_controller.h"
#include "core/config/app_text.h"
#include "core/database/draft_sale_database.h"
#include "core/database/order_database.h"
#include "core/database/order_percent_database.h"
#include "core/database/order_request_check.h"
#include "core/database/pending_close_database.h"
#include "core/network/api.h"
#include "core/services/order_version_conflict.h"
#include "core/services/printing/order_printing.h"
#include "core/services/remote_write_error.h"
#include "core/utils/async.h"
#include "providers/order_providers.h"
#include "providers/order_set_provider.h"

#include <QDebug>
#include <QPointer>

#include <cmath>

namespace {

const QString kCloseStepsSource = QStringLiteral("order-controller");

void closeStepLog(const QString& line)
{
    qInfo().noquote() << line;
}

// A place without printer settings of its own, whose father is a plain
// place: the receipt goes to this device's own receipt printer.
Place localPrintPlace(const Place& place)
{
    Place copy = place;
    copy.printerParams.reset();
    copy.closePrinterParams.reset();
    if (place.father) {
        auto father = std::make_shared<Place>();
        father->name = place.father->name;
        father->id = place.father->id;
        father->image = place.father->image;
        father->percentNull = place.father->percentNull;
        father->price = place.father->price;
        father->percent = place.father->percent;
        father->freeColor = place.father->freeColor;
        father->updatedDate = QString();
        father->index = 9999;
        copy.father = father;
    }
    return copy;
}

bool isPartialReceipt(const OrderCloseOptions& options)
{
    return options.partialAmount && (options.receiptType == 1 || options.receiptType == 2);
}

} // namespace

// What one close carries from step to step.
struct OrderController::CloseRun {
    std::optional<Customer> customer;
    bool print = true;
    CloseOptions options;
    // The screens' cells; gone when the program tears them down meanwhile.
    QPointer<ProviderContainer> container;
    OrderDatabase store;
    // The stored order the close sells; none: the draft's counter sale.
    std::optional<Order> read;
    Order order;
    bool paysOnline = false;
    OrderDatabase::CloseHold hold;
    // A fiscal receipt was issued for this close.
    bool issued = false;
};

// How the sale's store went.
struct OrderController::CloseStored {
    bool sold = false;
    std::optional<QString> error;
    std::optional<QString> toast;
    // Another close sold this order first: the main till names that sale.
    std::shared_ptr<const Order> soldElsewhere;
};

QCoro::Task<> OrderController::closeOrder(std::optional<Customer> customer, bool print, CloseOptions options)
{
    if (!mounted())
        co_return;
    _context->showLoading();
    CloseRun run{.customer = std::move(customer),
                 .print = print,
                 .options = std::move(options),
                 .container = &_context->providers()};
    // Each result is named before it is tested (g++ 12 breaks a co_await in
    // an if condition whose task suspends).
    const bool keptEnded = co_await KeptClose(_context, _place, _employee).settleBeforeClose();
    if (keptEnded)
        co_return;
    const bool read = co_await readTheBill(run);
    if (!read)
        co_return;
    const bool made = co_await makeTheSale(run);
    if (!made)
        co_return;
    co_await priceTheSale(run);
    if (!checkTheSale(run) || !holdThePlace(run))
        co_return;
    const bool registered = co_await registerTheReceipt(run);
    if (!registered)
        co_return;
    const bool stored = co_await storeTheSale(run);
    if (!stored)
        co_return;
    printOnTheTerminal(run);
    co_await freeThePlace(run);
    startTheInvoice(run);
}

QCoro::Task<bool> OrderController::readTheBill(CloseRun& run)
{
    run.read = run.options.existingOrder;
    if (run.read)
        co_return true;
    std::optional<QString> readError;
    try {
        run.read = co_await run.store.getPlaceOrder(_place.id);
    } catch (const RemoteWriteError& e) {
        // Without the order it would sell the draft instead: nothing is
        // closed.
        readError = CloseTexts::remoteFailure(e, true);
    } catch (...) {
        closeStepLog(QStringLiteral("closeOrder: place order read failed: ") + Async::describeCurrentException());
    }
    // What the panel shows beyond the stored order is saved first.
    if (!readError && run.read && run.container)
        readError = co_await saveBeforeClose(run.store, run.read);
    // Lines read from a stored order the place no longer shows close that
    // order, never a new sale of them.
    if (!readError && !run.read && run.container)
        run.read = orderTheLinesWereReadFrom();
    if (readError) {
        closeLoading();
        toastError(*readError);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> OrderController::makeTheSale(CloseRun& run)
{
    Order& order = run.order;
    if (run.read) {
        order = *run.read;
        // The close sells this copy: the store refuses it when the order
        // changed since.
        order.expectedUpdatedDate = run.read->updatedDate;
        co_return true;
    }
    const QString placeId = _place.id;
    QList<OrderItem> lines;
    if (run.container)
        lines = run.container->notifier(orderSetProvider)->getItemsByPlace(placeId);
    order.createdDate = DateTime::now().toIso8601();
    order.updatedDate = DateTime::now().toIso8601();
    order.customer = run.customer;
    order.employee = _employee;
    order.place = _place;
    order.status = QStringLiteral("opened");
    order.price = lineSum(lines);
    order.products = lines;
    order.orderNumber = QString::number(DateTime::now().millisecondsSinceEpoch());
    // The draft is one sale from its first close on: the same id at every
    // retry (restart included, through what is kept on disk), and the
    // payment lines the cashier chose for it.
    std::optional<QString> keptError;
    if (run.container) {
        auto draft = run.container->notifier(orderSetProvider);
        order.paymentTypes = draft->draftPayments(placeId);
        order.id = draft->saleId(placeId).value_or(OrderDatabase::generateID());
        draft->setSaleId(placeId, order.id);
        try {
            co_await DraftSaleDatabase().keep(placeId, order);
        } catch (...) {
            keptError = Async::describeCurrentException();
        }
    }
    if (keptError) {
        closeStepLog(QStringLiteral("closeOrder: draft sale not kept: ") + *keptError);
        closeLoading();
        toastError(CloseTexts::notSaved());
        co_return false;
    }
    co_return true;
}

QCoro::Task<> OrderController::priceTheSale(CloseRun& run)
{
    Order& order = run.order;
    // The total (one function for every screen, printout and close).
    double percents = 0;
    try {
        const QList<Percent> servicePercents = co_await OrderPercentDatabase().get();
        for (const Percent& p : servicePercents)
            percents += p.percent;
    } catch (...) {
        closeStepLog(QStringLiteral("closeOrder: service percents unreadable: ") + Async::describeCurrentException());
    }
    order.place = _place;
    const OrderDatabase::Total total = OrderDatabase::orderTotal(order, percents, _settings.maxDiscountPercent);
    if (total.discountAmount) {
        order.discountAmount = total.discountAmount;
    } else {
        order.discountValue.reset();
        order.discountType.reset();
        order.discountAmount.reset();
    }
    order.price = total.price;
    if (run.customer)
        order.customer = run.customer;
    if (run.options.scheduledDate)
        order.scheduledDate = run.options.scheduledDate->toIso8601();
    order.status = QStringLiteral("completed");
    order.updatedDate = DateTime::now().toIso8601();
    if (order.paymentTypes.isEmpty()) {
        Percent cash;
        cash.name = QStringLiteral("cash");
        cash.percent = order.price;
        order.paymentTypes.append(cash);
    }
    for (const Percent& p : order.paymentTypes)
        run.paysOnline = run.paysOnline || p.name == QLatin1String("online");
}

bool OrderController::checkTheSale(CloseRun& run)
{
    // The close sells the bill the cashier saw: a total the panel did not
    // show (a line another device stored after the panel's last read) is
    // refused here, before any receipt, and the panel reads the bill again.
    if (run.options.shownTotal
        && std::llround(*run.options.shownTotal * 100) != std::llround(run.order.price * 100)) {
        closeStepLog(QStringLiteral("closeOrder: total %1 is not the %2 the panel showed")
                         .arg(run.order.price, 0, 'f', 2)
                         .arg(*run.options.shownTotal, 0, 'f', 2));
        _billChanged = true;
        closeLoading();
        toastError(appText(QStringLiteral("billChanged")));
        if (run.container)
            refreshPlace();
        return false;
    }
    // What the close sells is checked as a close from any door is, before
    // any receipt: its numbers, and payment lines adding up to this total (a
    // split typed for an earlier total is typed again).
    try {
        OrderRequestCheck::checkSale(run.order);
        return true;
    } catch (const PaymentsDoNotAddUp&) {
        _paymentsRefused = true;
        closeLoading();
        toastError(appText(QStringLiteral("paymentSplitAgain")));
    } catch (const SaleRefused& e) {
        closeLoading();
        toastError(e.text());
    }
    return false;
}

bool OrderController::holdThePlace(CloseRun& run)
{
    // A waiter's device sends the close to the main till, which holds it.
    if (_settings.alwaysWaiter())
        return true;
    std::optional<QString> refused;
    bool changed = false;
    try {
        run.hold = run.store.beginClose(run.order, _place.id);
        return true;
    } catch (const OrderVersionConflict&) {
        changed = true;
        refused = CloseTexts::conflict();
    } catch (const OrderWithoutLines&) {
        refused = OrderWithoutLines::text();
    } catch (const UnsavedLines& e) {
        refused = e.text();
    }
    closeLoading();
    toastError(*refused);
    if (changed && run.container)
        refreshPlace();
    return false;
}

QCoro::Task<bool> OrderController::registerTheReceipt(CloseRun& run)
{
    const CloseOptions& options = run.options;
    if (!options.skipFiscal && _settings.useFiscal && !_settings.alwaysWaiter() && !run.paysOnline && mounted()) {
        const bool fiscalised = co_await fiscalize(run.order, options, run.issued);
        if (!fiscalised)
            co_return false;
    }
    if (options.skipFiscal)
        run.order.clearFiscal();
    co_return true;
}

QCoro::Task<bool> OrderController::storeTheSale(CloseRun& run)
{
    const CloseStored stored = co_await sendTheSale(run);
    run.hold.release();
    if (stored.error) {
        co_await recoverFromAFailedStore(run, stored);
        co_return false;
    }
    if (!stored.sold) {
        // The cashier sent no new receipt where the module may hold one.
        closeLoading();
        co_return false;
    }
    co_return true;
}

QCoro::Task<OrderController::CloseStored> OrderController::sendTheSale(CloseRun& run)
{
    CloseStored out;
    SaveOrderOptions save;
    save.requestId = ApiBase::newRequestId();
    save.skipFiscal = run.options.skipFiscal;
    save.useClosePrinter = true;
    save.incomeNote = appText(QStringLiteral("byOrder"));
    save.skipPrint = !run.print;
    save.receiptType = run.options.receiptType;
    if (run.options.partialAmount)
        save.partialAmount = double(*run.options.partialAmount);
    // A terminal keeps the close on disk before it is sent: when its answer
    // is lost (a restart included), the next close of the place settles
    // this same request first.
    KeptClose kept(_context, _place, _employee);
    bool remote = false;
    try {
        remote = (co_await run.store.connectionStatus()).has_value();
        if (remote) {
            const PendingClose sent{save.requestId, run.order, save.skipFiscal, save.skipPrint, !run.read};
            co_await kept.keep(sent);
        }
    } catch (...) {
        out.error = Async::describeCurrentException();
    }
    bool keepPending = false;
    if (!out.error) {
        try {
            out.sold = co_await kept.send(run.store, run.order, save);
        } catch (const OrderVersionConflict& e) {
            out.error = QString::fromUtf8(e.what());
            out.toast = CloseTexts::conflict();
            out.soldElsewhere = e.soldOrder();
        } catch (const RemoteWriteError& e) {
            keepPending = e.noAnswer();
            out.error = QString::fromUtf8(e.what());
            out.toast = e.noAnswer() ? appText(QStringLiteral("mainTillCloseNoAnswer")) : CloseTexts::closeRefusal(e);
        } catch (...) {
            out.error = Async::describeCurrentException();
        }
    }
    // An answer came: nothing is pending for the place.
    if (remote && !keepPending)
        co_await kept.drop();
    co_return out;
}

QCoro::Task<> OrderController::recoverFromAFailedStore(CloseRun& run, CloseStored stored)
{
    closeStepLog(QStringLiteral("Error saving/closing order: ") + *stored.error);
    // A sale's receipt also stays on the open order; every receipt stays on
    // its request's record, which a retry of the same kind and sum reuses.
    if (run.issued && !isPartialReceipt(run.options))
        co_await keepFiscalResult(run.order);
    // The cashier sees that sale, and the draft keeps only what it did not
    // sell.
    if (stored.soldElsewhere && run.container) {
        KeptClose kept(_context, _place, _employee);
        co_await kept.keepUnsold(*stored.soldElsewhere, !run.read);
        closeLoading();
        toastError(CloseTexts::sold(*stored.soldElsewhere));
        co_return;
    }
    closeLoading();
    toastError(stored.toast.value_or(CloseTexts::notSaved()));
    // The cashier sees the order as it is stored now.
    if (stored.toast == CloseTexts::conflict() && run.container)
        refreshPlace();
}

void OrderController::printOnTheTerminal(const CloseRun& run)
{
    // The receipt on a terminal's own printer.
    if (!_settings.useLocalPrint || !_settings.alwaysWaiter() || run.options.skipFiscal)
        return;
    try {
        Order local = run.order;
        local.place = localPrintPlace(run.order.place);
        closeStepLog(QStringLiteral("Local print mode: chop etish mahalliy ")
                     + _settings.generalPrintName.value_or(QString()) + QLatin1Char('@')
                     + _settings.generalPrintUrl.value_or(QString()) + QStringLiteral(" ga yo'naltirilmoqda"));
        ReceiptPrintOptions printOptions;
        printOptions.useClosePrinter = true;
        printOptions.receiptType = run.options.receiptType;
        if (run.options.partialAmount)
            printOptions.partialAmount = double(*run.options.partialAmount);
        Async::unawaited(OrderPrinting::instance().printOrderCheck(_settings, local, printOptions),
                         kCloseStepsSource);
    } catch (...) {
        closeStepLog(QStringLiteral("Local print failed: ") + Async::describeCurrentException());
    }
}

QCoro::Task<> OrderController::freeThePlace(CloseRun& run)
{
    const QString placeId = _place.id;
    // The draft's sale is stored: nothing of it is kept for a retry.
    if (!run.read) {
        try {
            co_await DraftSaleDatabase().drop(placeId);
        } catch (...) {
            closeStepLog(QStringLiteral("closeOrder: kept draft sale not dropped: ") + Async::describeCurrentException());
        }
    }
    // The place is free.
    if (run.container) {
        try {
            run.container->invalidate(ordersProvider(placeId));
            run.container->invalidate(ordersProvider);
            run.container->invalidate(employeeOrdersProvider);
            run.container->invalidate(orderLengthProvider);
            run.container->notifier(orderSetProvider)->clearPlaceItemsCloser(placeId);
        } catch (...) {
        }
    }
    toastSuccess(appText(QStringLiteral("orderClosedSuccessfully")));
    co_await reportClose(_employee, _place, run.order, run.read);
    closeLoading();
}

void OrderController::startTheInvoice(const CloseRun& run)
{
    // Started once the loading dialog is closed: its checkout sheet opens on
    // top of the screen, and closing the loading dialog (the top route) must
    // not close the sheet instead.
    if (run.options.skipFiscal || !run.paysOnline || !_settings.useTax)
        return;
    closeStepLog(QStringLiteral("starting: send payment request"));
    if (const InvoiceStarter& start = installedInvoiceStarter()) {
        try {
            Async::unawaited(start(_context, _settings, run.order), kCloseStepsSource);
        } catch (...) {
            closeStepLog(QStringLiteral("error: send payment request"));
        }
    }
}
