#pragma once
// The order actions an order screen starts for one place: opening the
// place's order from the draft, replacing its lines, storing its payment
// lines, printing its pre-bill and closing it. The class-level operations
// serve the whole till: a place's open order, the decrease tests, the
// overwrite of a stored order after a payment or refund, and the delete of a
// stored order with its stock.
//
// What callers rely on:
//  - every instance action does nothing when its screen is no longer shown;
//    it shows the loading dialog and closes it on every ending path while
//    the screen is shown; toasts are left out once the screen is gone (the
//    work itself goes on: a close whose screen was closed while the fiscal
//    module answered still stores the sale);
//  - one open per place at a time (a process-wide set of place ids); an
//    open refused because another device opened the place first re-reads
//    the place and writes its draft lines on top of what it finds;
//  - addItems carries the `updatedDate` it started from; a version conflict
//    re-reads the order and puts the draft's own changes (what it holds
//    beyond its baseline) on top of what another device stored, up to three
//    times, then shows the other-device toast and leaves the draft as it
//    was;
//  - every write carries a request id; a write that got no answer stays
//    pending and the next save of the place sends it again with that id
//    first, so a lost answer never doubles a line. A terminal's close that
//    got no answer is kept on disk (KeptClose); the next close of the place
//    settles it first: sent again for its own bill, asked of the main till
//    for a changed one; a save of the place, and the cashier clearing its
//    bill, settle it at once (KeptClose). Sold, the sale is shown and what the draft holds beyond it stays on the place as a
//    new order; a changed bill never travels under the earlier close's id;
//  - a close sells what the panel shows: lines added or raised since the
//    last save are saved first (as addItems saves them), and a refused save
//    refuses the close with its reason;
//  - where the main till cannot tell whether its module registered a
//    terminal's receipt, the cashier is asked whether to send a new one,
//    and the answer goes back with the same request;
//  - a failed read or write of the main till is a toast in the user's
//    words, and the draft stays as it was;
//  - a close computes the total with OrderDatabase::orderTotal, registers
//    the sale with the fiscal module on a main till (refusals and failures
//    end the close with the stored order left open), stores it completed,
//    clears the place's draft, and reports to the audit log and the bot.
//    A sale registered but not stored keeps its fiscal result on the open
//    order, so the retry reuses that receipt instead of issuing a second.
//    A close with a payment line "online" (and `useTax` on, fiscalisation
//    not skipped) registers no fiscal sale; it starts the online invoice
//    through the installed starter, unawaited, once its loading dialog is
//    closed.
//
//   OrderController controller(context, employee, place, settings);
//   co_await controller.openOrder(lines, customer, note, note, std::nullopt);
//   co_await controller.closeOrder(std::nullopt, true);

#include "core/database/order_write_gate.h"
#include "core/model/app_model.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/percent_model.h"
#include "core/model/other_models/customer_model.h"
#include "core/model/place_models/place_model.h"
#include "core/utils/date_time.h"
#include "providers/controller_context.h"
#include "providers/order_set_provider.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class FiscalOperations;
class OrderDatabase;
struct SaveOrderOptions;
class ProviderContainer;
struct SetPlaceOrderOptions;

// Named arguments of OrderController::closeOrder.
struct OrderCloseOptions {
    // The order to close; none: the place's open order, else one built
    // from the draft.
    std::optional<Order> existingOrder;
    // The sum of an advance (receiptType 1) or credit (2) receipt.
    std::optional<qint64> partialAmount;
    int receiptType = 0;
    std::optional<DateTime> scheduledDate;
    // No fiscal registration, no local print, no online invoice.
    bool skipFiscal = false;
    // The total the cashier's panel showed when the close was tapped: a sale
    // whose total is another (a line stored by another device that the
    // panel had not shown yet) is refused before any receipt, and the place
    // is read again so that the panel shows the bill it would sell.
    std::optional<double> shownTotal;
};

class OrderController {
public:
    // Makes the fiscal operations for one close (the payment controller over
    // the screen, by default).
    using FiscalFactory = std::function<std::shared_ptr<FiscalOperations>(ControllerContextPtr, AppModel)>;
    // Starts the online invoice of a closed order that pays online, over the
    // screen that closed it and with the close's settings record; not waited
    // for. The screens install one that opens the checkout sheet; without
    // one no invoice is made.
    using InvoiceStarter = std::function<QCoro::Task<>(ControllerContextPtr, AppModel, Order)>;

    OrderController(ControllerContextPtr context, Employee employee, Place place, AppModel settings);

    // Stores a new open order of the place with `lines`.
    QCoro::Task<> openOrder(QList<OrderItem> lines, std::optional<Customer> customer, std::optional<QString> message,
                            std::optional<QString> note, std::optional<DateTime> scheduledDate);
    // Replaces the lines of the place's open order.
    QCoro::Task<> addItems(QList<OrderItem> lines, std::optional<Customer> customer, std::optional<QString> message,
                           std::optional<QString> note, std::optional<DateTime> scheduledDate);
    // Stores the payment lines of `order`. Store failures reach the caller.
    QCoro::Task<> saveOrderPayments(QList<Percent> payments, Order order);
    // The pre-bill of the stored order.
    QCoro::Task<> printCheck(QString orderId);

    using CloseOptions = OrderCloseOptions;
    // `print` false: the store prints no customer receipt.
    QCoro::Task<> closeOrder(std::optional<Customer> customer, bool print, CloseOptions options = {});
    // The last close was refused before any receipt because its payment
    // lines do not add up to its total (typed for an earlier one): the
    // cashier types them again.
    bool paymentsRefused() const { return _paymentsRefused; }
    // The last close was refused before any receipt because its total was
    // not the one the panel showed.
    bool billChanged() const { return _billChanged; }

    // --- class level ---------------------------------------------------------

    static QCoro::Task<std::optional<Order>> getCurrentOrder(QString placeId);
    // The new lines lower the stored ones where the current employee may
    // not: per product id, all lines of a product together.
    static bool hasNegative(ProviderContainer& container, const QList<OrderItem>& lines,
                            const QList<OrderItem>& stored);
    // What the draft holds of the line's product in its place is below the
    // baseline, and the current employee may not do that.
    static bool hasNegativeItem(ProviderContainer& container, const OrderItem& line);
    // Stores the named parts of a stored order: after a payment, an online
    // invoice or a refund its payment lines and invoice, fiscal fields and
    // refund (the default); the order page's discount or fee of an open
    // order. Everything else stays as stored (OrderDatabase::amendOrder); a
    // sold order never takes a discount or fee. Store failures, a version
    // conflict included, reach the caller.
    static QCoro::Task<> onUpdateOrder(Order order,
                                       OrderParts parts = OrderPart::payments | OrderPart::fiscal | OrderPart::refund);
    // Deletes a stored order for good, giving back the stock it took.
    static QCoro::Task<> onDeleteOrder(QString orderId);

    // Seams; an empty function restores the default.
    static void setFiscalFactory(FiscalFactory factory);
    static void setInvoiceStarter(InvoiceStarter starter);

    // The place's order is read again and the draft follows it (what the
    // cashier added since stays on top).
    static void readPlaceAgain(ProviderContainer& container, const QString& placeId);
    // The audit entry and the bot notice of a stored close.
    static QCoro::Task<> reportClose(Employee employee, Place place, Order order, std::optional<Order> read);

    // The audit log's plain text of a JSON value: maps in braces with
    // "key: value" pairs separated by ", ", lists in brackets, nothing
    // quoted.
    static QString plainText(const Json& value);

private:
    bool mounted() const;
    void closeLoading();
    void toastError(const QString& text);
    void toastSuccess(const QString& text);
    // The place's order is read again and the draft follows it.
    void refreshPlace();
    // The steps of closeOrder, in their order (order_close_steps.cpp says
    // why); each tells the cashier of its own failure and gives false when
    // the close ends there.
    struct CloseRun;
    struct CloseStored;
    QCoro::Task<bool> readTheBill(CloseRun& run);
    QCoro::Task<bool> makeTheSale(CloseRun& run);
    QCoro::Task<> priceTheSale(CloseRun& run);
    bool checkTheSale(CloseRun& run);
    bool holdThePlace(CloseRun& run);
    QCoro::Task<bool> registerTheReceipt(CloseRun& run);
    QCoro::Task<bool> storeTheSale(CloseRun& run);
    void printOnTheTerminal(const CloseRun& run);
    QCoro::Task<> freeThePlace(CloseRun& run);
    void startTheInvoice(const CloseRun& run);
    // Parts of the steps: the close sent (and kept on a terminal), and what
    // a failed store leaves the cashier with.
    QCoro::Task<CloseStored> sendTheSale(CloseRun& run);
    QCoro::Task<> recoverFromAFailedStore(CloseRun& run, CloseStored stored);
    // The fiscal half of a close; false when the close ends here.
    QCoro::Task<bool> fiscalize(Order& order, const CloseOptions& options, bool& issued);
    // Keeps an issued receipt on the open order after a failed save.
    QCoro::Task<> keepFiscalResult(Order order);
    // The lines the draft holds beyond `read` (the place's stored order) are
    // saved as "Saqlash" saves them, and `read` becomes what was stored;
    // gives what the cashier reads when that save was refused.
    QCoro::Task<std::optional<QString>> saveBeforeClose(OrderDatabase& store, std::optional<Order>& read);
    // The stored order the place's lines were read from, when the place
    // shows none any more (sold or deleted elsewhere unheard of): the close
    // carries its id and version, never selling those lines as a new sale.
    std::optional<Order> orderTheLinesWereReadFrom();
    // The installed invoice starter (empty: none).
    static const InvoiceStarter& installedInvoiceStarter();
    // The sum of the lines' amounts at their products' prices.
    static double lineSum(const QList<OrderItem>& lines);
    // What a save changes of the order besides its lines.
    struct OrderEdits {
        std::optional<Customer> customer;
        std::optional<QString> message;
        std::optional<QString> note;
        std::optional<DateTime> scheduledDate;
    };
    // The written order; none and no error: the place has no open order.
    struct OnTopResult {
        std::optional<Order> written = std::nullopt;
        std::optional<QString> error = std::nullopt; // what the cashier reads
        // The order the lines were saved in was sold elsewhere: that sale.
        std::shared_ptr<const Order> sold = nullptr;
    };
    // Puts what `lines` hold beyond `baseline` (none: the order as first
    // read here) on top of the place's stored order and writes it; a write
    // that lost a race to another device re-reads and tries again, three
    // times in all.
    QCoro::Task<OnTopResult> writeOnTop(OrderDatabase& store, QList<OrderItem> lines,
                                        std::optional<OrderSetNotifier::Baseline> baseline, OrderEdits edits);
    // One write of the place's order with a fresh request id, pending in the
    // draft until an answer came (see OrderSetNotifier::PendingWrite).
    // `builtFrom`: the draft lines the order was made from.
    QCoro::Task<> sendOpen(OrderDatabase& store, Order& order, std::optional<QString> message,
                           SetPlaceOrderOptions options, QList<OrderItem> builtFrom);
    QCoro::Task<> sendUpdate(OrderDatabase& store, Order& order, std::optional<QString> message,
                             QList<OrderItem> builtFrom);
    QCoro::Task<> sendWrite(OrderDatabase& store, Order& order, std::optional<QString> message,
                            SetPlaceOrderOptions options, bool open, QList<OrderItem> builtFrom);
    // Sends a pending write of the place again with its request id and
    // takes its outcome into the draft and into `lines` (the lines this save
    // goes on with); throws RemoteWriteError while the main till still does
    // not answer.
    QCoro::Task<> settlePendingWrite(OrderDatabase& store, QList<OrderItem>& lines);

    ControllerContextPtr _context;
    Employee _employee;
    Place _place;
    AppModel _settings;
    bool _paymentsRefused = false;
    bool _billChanged = false;
};
