#pragma once
// The order store: the one way every part of the till reads and writes
// orders. On a main till it works on the order collection; on a terminal
// every operation with a remote path is a request to the main till, whose
// local server runs the same operation on its own store.
//
// Every write of an order record passes one gate (order_write_gate.h), which
// holds every rule of an order write; the store reads, books and follows up.
// Rules it keeps on a main till:
// - A place has at most one open record (`closed` false). setPlaceOrder
//   updates that record instead of inserting a second one. A close ends the
//   one order it sold (closeOrder, which closes every open record of a
//   place, is the older terminal route's).
// - Version check: a write whose `expectedUpdatedDate` is set and differs
//   from the stored `updatedDate` is refused with OrderVersionConflict and
//   writes nothing. A setPlaceOrder without `expectedUpdatedDate` (its
//   writer saw no open order) on a place that has an open record is refused
//   the same way: the writer re-reads and adds its lines to what is there.
//   An updatePlaceOrder without it may add lines, never lower or drop one.
//   The store never sets `updatedDate`; the caller does.
// - A sold record is never rewritten by a write meant for an open order;
//   it takes only its payment lines, and its fiscal fields and a refund
//   from the till's own fiscal step (amendOrder). No open or update ever
//   sets, changes or clears an order's fiscal fields or refunded state.
// - Every quantity a write takes out of an order is stored as a
//   cancellation record in the write's own transaction.
// - Each write is one write transaction, so when a write has returned the
//   order is stored whole.
//
// After setPlaceOrder and updatePlaceOrder have returned, a follow-up runs
// on its own: the change record for the cloud outbox, the stock change when
// the setting `firstDecrease` is on, the audit entry and bot notice of
// cancelled quantities, and the kitchen tickets of what changed. Its
// failures are logged, never passed back. Every stock change of a product
// (here and in saveOrder, deletePlaceOrder) holds that product's lock
// (ProductStock), so concurrent changes of one product all count.
//
// Terminal writes: HTTP 409 raises OrderVersionConflict; no answer or
// another non-2xx answer raises RemoteWriteError (the caller shows it and
// keeps its state), and so does a write that waits in the offline queue
// (it is not done yet). saveOrder, closeOrder and closePlaceOrder are never
// queued for replay; a close the main till could not fiscalise for sure
// (its module may have registered the receipt) raises ReceiptQuestion.
// Every write carries a request id, so a resend never writes twice
// (order_database_repository.h).
//
//   OrderDatabase store;                       // the till's open database
//   order.updatedDate = DateTime::now().toIso8601();
//   order.expectedUpdatedDate = seenUpdatedDate;
//   co_await store.updatePlaceOrder(order, message, placeId, actor);

#include "core/database/order_database_repository.h"
#include "core/database/order_write_gate.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/order_permission.h"
#include "core/services/order_version_conflict.h"
#include "core/services/remote_write_error.h"
#include "core/utils/date_time.h"
#include "core/utils/keyed_async_mutex.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class Isar;
class OfflineQueueService;
struct PendingSaleIsar;
struct AuditLogIsar;
struct ChangeRequest;
class PendingJournal;

// Named arguments of OrderDatabase::setPlaceOrder.
struct SetPlaceOrderOptions {
    // The employee who acts (audit entry, cancellations, tickets).
    std::optional<Employee> actor;
    bool disablePrint = false;
    // A peer's write (a terminal's or an outside waiter application's, by
    // the routes): the lines it raises must be within the stock of counted
    // products, as the order screen allows them before the till's own
    // writes (OrderRequestCheck::checkStock), else SaleRefused.
    bool withinStock = false;
};

// Named arguments of OrderDatabase::saveOrder.
struct SaveOrderOptions {
    // The amount paid now on an advance or credit receipt.
    std::optional<double> partialAmount;
    // 0 sale or refund, 1 advance, 2 instalment credit.
    int receiptType = 0;
    // Terminal: the main till does not fiscalise the order.
    bool skipFiscal = false;
    bool skipPrint = false;
    // The receipt goes to the place's closing printer.
    bool useClosePrinter = false;
    // The note of the sale's income transaction: the caller's text for "by
    // order" in the language shown.
    QString incomeNote;
    // Terminal: the request id of this close; a retry after a lost answer
    // passes the same one. Empty: a fresh one.
    QString requestId;
    // Terminal: the cashier's answer to the main till's question whether a
    // new receipt is to be sent where the module may have registered one.
    bool sendNewReceipt = false;
    // Terminal: the cashier's answer that the module did register it: the
    // sale is booked with that receipt on record, and nothing is sent.
    bool receiptRegistered = false;
};

class OrderDatabase : public OrderDatabaseRepository {
public:
    // On the till's open database (looked up at first use).
    OrderDatabase();
    explicit OrderDatabase(Isar& isar, ApiBase api = ApiBase(), OfflineQueueService* offlineQueue = nullptr);
    // On the till's open database, with this HTTP client (terminal tests).
    explicit OrderDatabase(ApiBase api, OfflineQueueService* offlineQueue = nullptr);

    // A new time-based (version 1) UUID: 36 lower-case characters with hyphens.
    static QString generateID();

    // --- reading -----------------------------------------------------------

    // The place's open order with status "opened". Terminal: GET
    // "order/<place>"; 404 is no order, and no answer or another status
    // raises RemoteWriteError (a failed read is never "no order").
    QCoro::Task<std::optional<Order>> getPlaceOrder(QString placeId);
    // The JSON text of getPlaceOrder's order (`Order::toJson`), or none.
    // On a main till the text is kept per place while the order collection
    // stays unchanged; a product's date that the record lacks is written as
    // now on every call, as `Product::toJson` does.
    QCoro::Task<std::optional<QByteArray>> getPlaceOrderJson(QString placeId);
    // The place's open record whatever its status (first in key order).
    std::optional<OrderIsar> getPlaceOrderIsar(const QString& placeId);
    // By id; when no record has that id and the text is an integer, by key.
    std::optional<Order> getOrderById(const QString& id);
    std::optional<OrderIsar> getOrderIsar(const QString& id);

    // --- opening and updating ----------------------------------------------

    using SetOptions = SetPlaceOrderOptions;
    // Creates the place's open order, or updates its open record (then the
    // version check applies, and a missing `expectedUpdatedDate` is a
    // conflict). The order comes back with `id`, `isarId` and `orderNumber`
    // (the key's decimal text) filled in; the stored record keeps the
    // `orderNumber` the caller gave. `message` travels to the tickets and is
    // the reason of cancelled quantities.
    QCoro::Task<> setPlaceOrder(Order& order, std::optional<QString> message, QString placeId,
                                SetOptions options = {});
    // Overwrites the stored record found by key, else by id, else the
    // place's open record (keeping its `closed` flag), after the version
    // check; inserts an open record when none is found. The order comes back
    // with `id` and `isarId` filled in.
    // `withinStock`: as SetPlaceOrderOptions::withinStock.
    QCoro::Task<> updatePlaceOrder(Order& order, std::optional<QString> message, QString placeId,
                                   std::optional<Employee> actor = std::nullopt, bool withinStock = false);

    // Changes only the named parts of the stored order with the order's id,
    // open or sold, and its `updatedDate` (OrderWriteGate: a sold order takes
    // payment lines and invoice, fiscal fields and a refund only; a discount
    // or fee named for it is a conflict). Nothing is written when no order
    // has the id. Main till: one write with its outbox entry, then the
    // change notice. Terminal: the named parts are put on top of the place's
    // open order as the main till has it and written at that version (a
    // write that lost a race reads again, three times in all); a sold order
    // is sent as it is (the main till takes from it what a sale may change).
    // The order comes back as stored.
    QCoro::Task<> amendOrder(Order& order, OrderParts parts);
    // A large write of `order` at `placeId` (an open or update) made ready
    // off the event loop: the stored record it will meet is read on the
    // loop and decoded on a worker, with its order form, what the write's
    // lines change in it and the lines' stored form. The write and the
    // reads before it take them instead of making them again while the
    // order collection is unchanged since; the loop keeps the checks, the
    // write itself and its bookings. Local only; nothing when nothing is
    // stored. forgetPreparedWrite lets it go (it is kept until then, or until
    // the next one).
    QCoro::Task<> prepareWrite(Order order, QString placeId);
    static void forgetPreparedWrite();
    // Runs the gate's checks of `write` for `order` against what is stored
    // now and writes nothing: raises OrderVersionConflict as the write
    // would (a route answers it before its rights check). Local only.
    void checkWrite(Order order, const OrderWrite& write);

    // --- ending orders -------------------------------------------------------

    using SaveOptions = SaveOrderOptions;
    // Stores the order closed and "completed" and books the sale: stock
    // (unless it moved at ordering time), the income transaction, the
    // ingredient deduction, sold markings, the change record, the audit
    // entry, the notification and the customer receipt. The closed order,
    // its income and a pending-sale record are one write; the other steps
    // follow, each once (finishSale), and start-up finishes what a kill
    // interrupted. The change records of the stock, the income and the
    // order are recorded together, after those writes (one flush of the
    // outbox counters). A sale stored already is not written or booked
    // again when closed with its own lines (what a kill left unbooked is
    // booked now); with other lines it is refused as a version conflict.
    // When the order carries `expectedUpdatedDate` and its stored record is
    // still open, the record must still carry that `updatedDate`, else
    // OrderVersionConflict is raised and nothing is written.
    // A sale never takes another order: a draft (no id) sold on a place that
    // has an open order, or an order now open at another place than its own,
    // is refused the same way.
    QCoro::Task<> saveOrder(Order& order, SaveOptions options = {});

    // A close of a place's order under way. While it is held, every other
    // write that would put or change an order on the place is refused as a
    // version conflict: an open on the empty place, an update, a move or swap
    // onto it or from it, a delete. So what the close sells is what its
    // cashier saw, and nothing appears on the place for the sale to take.
    // Released when dropped; it lives in memory only, so a crash releases it.
    class CloseHold {
    public:
        CloseHold() = default;
        CloseHold(CloseHold&& other) noexcept;
        CloseHold& operator=(CloseHold&& other) noexcept;
        CloseHold(const CloseHold&) = delete;
        CloseHold& operator=(const CloseHold&) = delete;
        ~CloseHold();
        bool held() const { return !_placeId.isEmpty(); }
        // The order's sale is stored already (the same sale, closed again):
        // nothing is to be registered or sold; the place is not held.
        bool soldAlready() const { return _soldAlready; }
        // The close sells the lines stored for its order (false: lines never
        // written before, a counter sale).
        bool storedLines() const { return _storedLines; }
        void release();

    private:
        friend class OrderDatabase;
        QString _placeId;
        bool _soldAlready = false;
        bool _storedLines = false;
    };
    // Takes the place for a close, before any fiscal receipt, and checks that
    // its open order is still the one the closer read (`expectedUpdatedDate`
    // against the stored `updatedDate`, and the same id). Raises
    // OrderVersionConflict when it changed, when the close names no version
    // (or is a draft's) while an order is open on the place, when the order
    // was moved to another place, when it is a sold order with other lines
    // or payment lines, or when another close of the place runs. A sold
    // order closed again with its own lines and payment lines takes no hold
    // and says soldAlready().
    // Local only: a terminal's close is checked on the main till.
    // The close sells the lines stored for the order it names: the order
    // takes them.
    CloseHold beginClose(Order& order, const QString& placeId);
    // The update of `order` at `placeId` would write a sold record (a
    // correction of how its guest paid), on a main till.
    bool correctsSale(const Order& order, const QString& placeId);
    // A close of the place is under way on this till.
    static bool isClosing(const QString& placeId);
    // Ends once no close holds the place (at once when none does).
    static QCoro::Task<> closeEnded(QString placeId);
    // A receipt was issued for `order` but the close could not be stored:
    // its seven fiscal fields go onto the stored open order of that id, in
    // one write (nothing else changes, no follow-up runs), so that a retried
    // close reuses the receipt. False when no open order of that id is
    // stored. Local only.
    bool keepIssuedReceipt(const Order& order);
    // The stored record of the order's id carries a fiscal sign: only this
    // proves an issued receipt (a sign carried by a request never does).
    std::optional<Order> storedReceiptOrder(const QString& orderId);
    // Closes every open record of the place (nothing else changes) and
    // records ORDER_CLOSED for each. Raises OrderVersionConflict while a
    // close holds the place.
    QCoro::Task<> closeOrder(QString placeId);
    // Removes the stored record of `orderId` for good, in one write, and
    // gives it back (none when nothing of that id is stored). Raises
    // OrderVersionConflict for an open order whose place a close holds, and
    // for a sale whose booking is still under way. Local only; what follows
    // a delete (stock, audit, notice) is the caller's.
    std::optional<OrderIsar> removeOrder(const QString& orderId);
    // Sells and closes the place's order (saveOrder); no other record of the
    // place is touched. On a
    // terminal one request to the main till (POST "order-close/<place>")
    // that sells the place's open order at the version the terminal read
    // (`order.expectedUpdatedDate`; none: the place had no open order) and
    // touches no other order; 409 raises OrderVersionConflict, no answer or
    // another status RemoteWriteError; never queued.
    QCoro::Task<> closePlaceOrder(Order& order, QString placeId, SaveOptions options = {});
    // Terminal: what became of a close of the place sent under `requestId`
    // whose answer never came, asked of the main till (POST
    // "order-close-settle/<place>") instead of sending that close again: the
    // sale it made under that id, or none, after which the main till never
    // sells under that id. No answer or a refusal raises RemoteWriteError;
    // nothing sold while a receipt of that order is on record (the module
    // may hold it) raises ReceiptQuestion: the sale is not "not made".
    // `billCleared`: the bill of that close is gone from the terminal (cleared,
    // or another guest's bill on the place): a receipt of it on record is
    // never sold, and the main till lists it for the owner.
    struct KeptCloseOutcome {
        bool sold = false;
        // The sale, when the main till gave it.
        std::shared_ptr<const Order> sale;
    };
    QCoro::Task<KeptCloseOutcome> settleKeptClose(QString placeId, QString requestId, QString orderId,
                                                  bool billCleared = false);
    // Terminal: the order last read from the main till for the place (its
    // id and version with it): what a draft whose lines were read from it
    // closes even when the place shows none any more (sold or deleted
    // elsewhere while this terminal did not hear of it). Forgotten when the
    // place's lines are dropped.
    static std::optional<Order> lastStoredOrder(const QString& placeId);
    static void rememberStoredOrder(const QString& placeId, const Order& order);
    static void forgetStoredOrder(const QString& placeId);
    static void forgetStoredOrders();
    // Removes the place's open record (refused with OrderVersionConflict when
    // it carries an issued receipt: it is closed instead, which books that
    // receipt); gives its stock back when the setting
    // `firstDecrease` is on; records ORDER_DELETED (a failure reaches the
    // caller); notifies; and, unless silent, sends the bot notice. The
    // removal and what is left to book are one write (start-up books what a
    // kill interrupted). Refused with OrderVersionConflict while a close
    // holds the place.
    QCoro::Task<> deletePlaceOrder(QString placeId, bool silent = false);

    // Moves the open order of `source` to `target`, or swaps the open orders
    // of the two places when both have one; each moved order keeps its id,
    // dates, employee and lines, takes the other place and its lines' place
    // ids, and gets a new store key and order number. Stock and kitchen
    // tickets are not touched (nothing was sold or taken back). Main till:
    // one write transaction, so a failure leaves both places as they were.
    // Terminal: one request to the main till (POST "order-move"), which
    // moves there in the same way; any answer but 2xx, or none, fails the
    // call and is never queued. A place moved onto itself changes nothing.
    // The orders go only to places the till keeps, and take those places as
    // it keeps them: an order that would go to a place it does not keep is
    // refused with SaleRefused, nothing moved.
    struct MoveResult {
        std::optional<Order> fromSource; // now the target's order
        std::optional<Order> fromTarget; // now the source's order
    };
    QCoro::Task<MoveResult> movePlaceOrders(Place source, Place target);
    // Called inside the move's transaction after its first write (tests
    // inject a failure there).
    static void setMoveWriteHook(std::function<void()> hook);

    // --- a terminal's request ------------------------------------------------

    // Runs inside the write transaction of this store's next local write
    // (setPlaceOrder, updatePlaceOrder, saveOrder, deletePlaceOrder,
    // movePlaceOrders), once, after everything of the write is put: the main
    // till stores there the id and answer of the request the write serves,
    // so that the two are one unit with the write. `result` is a move's
    // answer ({"fromSource", "fromTarget"}), else null. A write refused
    // (a conflict) or rolled back stores nothing of it.
    using WriteMark = std::function<void(Isar& db, const Json& result)>;
    void markWrite(WriteMark mark) { _mark = std::move(mark); }

    // --- lists ---------------------------------------------------------------

    // The local day of `day`: [00:00, next 00:00), newest first.
    QList<OrderIsar> getDayOrders(const DateTime& day);
    // `createdDate` from `from` to `to`, both included, newest first.
    QList<OrderIsar> getRangeOrders(const DateTime& from, const DateTime& to);
    // The employee's orders of [start, end] in date order (read by a
    // worker); without both bounds, today [00:00, next 00:00) in key order.
    // Terminal: GET "employee-orders/<id>". `arrange`, when given, puts the
    // list in the caller's order before it is handed over: a period's list
    // is arranged by the worker that reads it, off the event loop.
    QCoro::Task<QList<Order>> getEmployeeOrders(QString employeeId, std::optional<DateTime> start = std::nullopt,
                                                std::optional<DateTime> end = std::nullopt,
                                                std::function<void(QList<Order>&)> arrange = {});
    QCoro::Task<OrderPermission> getCanCloseOthers();

    // The pre-bill: prices the stored order with orderTotal (in memory
    // only) and starts its receipt. Terminal: first GET "order-recipe/<id>".
    QCoro::Task<> printOrderRecipe(QString orderId);
    // An order's total, the one every screen, printout and close shows:
    // T = lines; unless the place has `percentNull`, T = S×p×0.01 + S +
    // (S + q)×P/100 (p, q the place's percent and price, P the sum of the
    // service percents); plus the place's price when above 0; times
    // 1 + fee×0.01 when the fee is above 0; less the discount (a percent
    // limited to 0..maxDiscountPercent, a fixed amount; never more than T,
    // never below 0). The total and the discount are rounded to whole tiyin
    // (two decimals, halves away from zero); every amount derived from the
    // total comes from this rounded figure.
    struct Total {
        double price = 0;
        // The discount taken off; none when the order has no valid discount.
        std::optional<double> discountAmount;
    };
    static Total orderTotal(const Order& order, double servicePercentSum, double maxDiscountPercent = 50);

    // Books what is left of a stored sale (stock, ingredients, markings,
    // outbox entries), each step once, and drops its pending record when the
    // sale is whole. False when its outbox entries could not be recorded.
    QCoro::Task<bool> finishSale(QString saleId);
    // Books what is left of one pending record (a sale or an order write).
    QCoro::Task<bool> finishPending(qint64 pendingKey);
    // Start-up, before the till serves: finishes every sale a kill left half
    // booked, oldest first. Gives how many there were.
    QCoro::Task<int> finishPendingSales();

    // --- start-up ------------------------------------------------------------

    // Moves the orders of the older box "orders_all" into the collection as
    // closed orders with their change records (no other effect of a sale),
    // then deletes the box. An entry that cannot be read is skipped and
    // reported to the crash log, and the box is then kept; an order whose id
    // is stored already is not stored again.
    QCoro::Task<> migrateFromBoxDatabase();

    // --- seams ---------------------------------------------------------------

    // The ingredient deduction of a closed order's lines. The warehouse logic
    // installs it at start-up; until then a close deducts nothing.
    //
    // The ingredients live in their own box, so the step is booked once
    // across kills like this: the deduction works out the new stock of every
    // ingredient it touches and, inside the object-database transaction that
    // stores its movements, calls `record` with that plan (a text of its own),
    // the outbox entries of the movements and the outbox entries its writes
    // of the stock will make (`planned`); the sale keeps all three. Then it
    // writes the stock and, while the ingredients are still locked, calls
    // `done` with the outbox entries of those writes, and hands the locks to
    // `keep`: the sale lets them go once the step is marked done or the sale
    // is booked whole (when the writes made the planned entries, the step
    // needs no write of its own). After a kill in between, the next run gets
    // the plan back in `recorded` and writes the same stock again instead of
    // deducting a second time. A deduction that returns without calling
    // `done` booked nothing; one that throws left nothing behind (it takes its
    // movements back and calls `forget`), and the sale stays pending for the
    // next start.
    struct IngredientBooking {
        QList<OrderItem> items;
        std::optional<QString> recorded;
        std::function<void(const QString& plan, const QList<ChangeRequest>& changes,
                           const QList<ChangeRequest>& planned)>
            record;
        std::function<void()> forget;
        std::function<void(const QList<ChangeRequest>& changes)> done;
        std::function<void(std::vector<KeyedAsyncMutex::Lock> locks)> keep;
    };
    using IngredientDeduction = std::function<QCoro::Task<>(IngredientBooking booking)>;
    static void setIngredientDeduction(IngredientDeduction deduction);

    // Called at the step boundaries of a sale's booking, named: "closed"
    // (the closed order, its income and its pending record are stored),
    // "stockPlanned" (the new stock of its products is recorded, not
    // written), "stockWritten" (written, its mark waiting for the
    // movements' transaction) and "recorded" (the outbox entries are
    // stored, the record not yet removed). Kill tests end the process there.
    static void setSaleStepHook(std::function<void(QStringView step)> hook);

    // Follow-ups of earlier writes still running (tests wait for 0).
    static int runningFollowUps();

    // The signed changes per product id between `previous` and the new
    // `lines` (two lines of one product count together): first the new
    // lines' products in order, then products the new lines no longer have.
    // Each change carries the product, place, marking and comment of the
    // product's first line.
    static QList<OrderItem> orderChanges(const QList<OrderItem>& lines, const std::optional<Order>& previous);

private:
    // orderChanges made now (on any thread: it reads nothing but its arguments).
    static QList<OrderItem> orderChangesMade(const QList<OrderItem>& lines, const std::optional<Order>& previous);
    Isar& isar();
    // The place's open record with status "opened" (first in key order).
    std::optional<OrderIsar> openedRecord(const QString& placeId);
    // Books what is left of a pending record whose order record is `record`
    // (finishPending reads both; a close books the ones it just stored).
    // A close's audit entry (`audit`) is written with the removal of the
    // record, once the sale is booked whole.
    QCoro::Task<bool> bookPending(PendingSaleIsar pending, std::optional<OrderIsar> record,
                                  AuditLogIsar* audit = nullptr);
    // The stock step of a pending sale (when stock did not move at ordering
    // time); its change records join the sale's, and its mark waits in
    // `journal` for the record's next write.
    QCoro::Task<> bookStock(Order order, PendingJournal& journal);
    // Sold markings of a closed order; fails alone.
    void bookMarkings(const Order& order);

    // A terminal's close sent to the main till at `path`.
    QCoro::Task<> postClose(const Order& order, const SaveOptions& options, QString path);

    // Inside a write transaction: the mark of markWrite, once.
    void runMark(Isar& db, const Json& result = Json());

    Isar* _isar = nullptr;
    WriteMark _mark;
};
