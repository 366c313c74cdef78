#pragma once
// The one gate of every write that stores an order record on a main till.
// The order store calls pass() inside the write's transaction, before it
// puts anything, and stores the record it gives back; a refused write raises
// OrderVersionConflict (409 to a route) and nothing is stored. A terminal's
// writes reach this gate on the main till through its routes.
//
// The rules, all here:
// - Open or being sold. A sold (closed) record is never rewritten by a write
//   meant for an open order, whatever version it names: an open or update
//   whose order is still "opened", or that names a discount or fee, is a
//   conflict. A sold record changes only by what happens to a sale: a
//   refund (status "refunded") and its own fiscal fields (the till's
//   fiscal step's amendment), its payment lines and payment invoice (an
//   amendment, or a copy of the sale: an update takes nothing else from
//   it); its lines, prices and every other field stay as sold. A close of
//   a sold record sells nothing again: the same sale (the same amounts per
//   product, the same payment lines) writes nothing, another one is a
//   conflict.
// - Versions. A write naming `expectedUpdatedDate` is refused when the
//   stored record carries another `updatedDate`. An open on a place that has
//   an open order must name one (the writer saw no open order; it re-reads
//   and adds its lines on top). An update naming none may add lines and
//   raise amounts but never lowers or drops what is stored: it did not see
//   it. An amendment (amend) names the parts it changes and takes everything
//   else from the stored record, so it needs no version.
// - The close hold. While a close holds a place, every write that would put
//   or change an order on it is refused: an open on the empty place, an
//   update, an amendment of its open order, a move or swap onto it or from
//   it, a delete. A sale never takes another order: a draft sold while an
//   order is open on the place, an order moved away since it was read, or a
//   close naming no version of the open order is refused before any receipt
//   (checkClose).
// - Closing a place's open records at once (closePlace) closes only records
//   still open on that place, as they stand, and only while no close holds
//   it.
// - A delete (remove) takes the record of the order's id, never another
//   one: an open order while no close holds its place, a sold one (the
//   administrator's correction of the history) once its sale is booked
//   whole; a sale whose booking is still under way is a conflict.
// - A close sells something: an order with no lines is refused before any
//   receipt (OrderWithoutLines). It sells what its caller shows: lines the
//   stored order does not have (not saved yet) are refused before any
//   receipt (UnsavedLines), so that the caller saves first.
// - Numbers. A copy's lines, fee, discount and payment lines, and the parts
//   an amendment changes, are what the till's screens allow
//   (OrderRequestCheck), else SaleRefused; a correction of a sold order's
//   payment lines adds up to its total, and takes no payment invoice from
//   the copy (only the till's own payment step stores one).
// - A sale is made from the till's own record (priceSale): lines stored for
//   the order keep the price the till gave them, lines never written before
//   (a counter sale) take the till's product; the stored product lends a
//   receipt only its classifier fields. The payment lines say how the guest
//   paid: none books the whole total as cash, lines that do not add up to
//   it are refused before any receipt (SaleRefused).
// - A record's state changes only through its own door: a close completes
//   it, the refund refunds it. A write from a copy (open, update) keeps the
//   stored record's state, and a new record from a copy is open, whatever
//   state the copy carries.
// - Fiscal fields belong to the fiscal step: a write from a copy (open,
//   update) never sets, changes or clears them or the refunded state; an
//   open order carrying an issued receipt is never deleted (it is closed,
//   which books that receipt). A close of a sold order is its first close
//   only with the same lines and the same payment lines.
// - A kept receipt serves only its own sale (keptReceiptServes): a receipt
//   kept on the stored order is reused by a retried close, never asked
//   again, while it is issued (a fiscal sign, not refunded) and the order's
//   latest sale request did not keep it for another sum (the bill changed
//   after it was issued). Any other receipt is not this sale's: it goes to
//   the fiscal module's rules, which ask the cashier before anything new is
//   sent. Every close, the till's own and a terminal's, asks this one rule.
// - Records. A place holds at most one open record; an update never moves
//   an order to another place; an open never takes the id of a stored
//   record of another place or a sold one.
//
// The store keeps its reads and its booking: what a write books (stock,
// cancellations, outbox entries, tickets) follows from the record the gate
// let through.

#include "core/database/isar_converters.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/order_model.h"

#include <QFlags>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

class FiscalRequestDatabase;
class Isar;

// A close of an order that has no lines: there is nothing to sell, and no
// receipt is asked for it. A route answers it with 400 and text().
class OrderWithoutLines : public std::runtime_error {
public:
    OrderWithoutLines();
    // What the cashier reads, in the till's language.
    static QString text();
};

// A close the till will not sell as sent (payment lines that do not add up
// to the sale's total, a counter sale of a product the till does not have):
// refused before any receipt. A route answers it with 400 and text().
class SaleRefused : public std::runtime_error {
public:
    explicit SaleRefused(QString text);
    // What the cashier reads, in the till's language.
    const QString& text() const { return _text; }

private:
    QString _text;
};

// A close whose caller shows other lines than the stored order has (lines
// added or changed and not saved): the close would sell another bill than
// the one shown. Refused before any receipt; the caller saves first. A route
// answers it with 400, text() and the stored order.
class UnsavedLines : public SaleRefused {
public:
    UnsavedLines();
};

// Tells when a close lets its place go (OrderWriteGate::release).
class CloseHoldSignals : public QObject {
    Q_OBJECT
public:
    static CloseHoldSignals& instance();
Q_SIGNALS:
    void released(const QString& placeId);
};

// What a write of an order record is for.
enum class OrderWriteKind {
    // Creates the place's open order, or replaces it at its version
    // (OrderDatabase::setPlaceOrder).
    open,
    // Changes a stored open order, found by key, id or place
    // (OrderDatabase::updatePlaceOrder); inserts one when none is found.
    update,
    // Changes the named parts of a stored order found by id, sold or open
    // (OrderDatabase::amendOrder).
    amend,
    // Stores the order sold (OrderDatabase::saveOrder).
    close,
    // The fiscal fields of an issued receipt onto the open order whose close
    // could not be stored (OrderDatabase::keepIssuedReceipt).
    keepReceipt,
    // An old order moved in at start-up, stored closed: by id only, never
    // over a stored record (OrderDatabase::migrateFromBoxDatabase).
    migrate,
    // An open order taken from its place (its record removed in the same
    // transaction) and stored at the place the write names under a new key
    // (OrderDatabase::movePlaceOrders).
    move,
    // Closes a record still open on the place the write names, found by key,
    // as it stands (OrderDatabase::closeOrder).
    closePlace,
    // Removes the record of the order's id for good
    // (OrderDatabase::removeOrder): the pass names it in `stored` and puts
    // nothing.
    remove,
};

// The parts of an order an amendment changes.
enum class OrderPart : unsigned {
    discount = 0x1, // discountValue, discountType, discountAmount
    fee = 0x2,      // feePercent
    payments = 0x4, // paymentTypes and paymentInvoice
    fiscal = 0x8,   // the seven fiscal fields
    refund = 0x10,  // status "refunded" of a sold order
};
Q_DECLARE_FLAGS(OrderParts, OrderPart)
Q_DECLARE_OPERATORS_FOR_FLAGS(OrderParts)

struct OrderWrite {
    OrderWriteKind kind = OrderWriteKind::update;
    // The place the write names (its route's or screen's place).
    QString placeId;
    // amend: the parts it changes.
    OrderParts parts;
};

// What the gate lets a write store.
struct OrderGatePass {
    // The stored record the write replaces; none: a new record.
    std::optional<OrderIsar> stored;
    // The record to put, its key set when it replaces one. None: nothing is
    // to be written (an amendment of an order not stored, a close of a sale
    // stored already).
    std::optional<OrderIsar> record;
    // A close of a sale stored already: nothing is written or booked again.
    bool soldAlready = false;
};

class OrderWriteGate {
public:
    // Inside the write transaction of `db`. Refuses the write with
    // OrderVersionConflict, or gives the record to store. `order` gets the
    // id (new or the stored record's) and, when a record replaces a stored
    // one, its key; a close of a sale stored already gets the stored record
    // whole.
    static OrderGatePass pass(Isar& db, Order& order, const OrderWrite& write);

    // A delete or a move of the place's open order, or a move onto the
    // place: refused while a close holds the place.
    static void admitPlace(const QString& placeId);

    // The close hold (in memory: a crash releases it).
    static bool isHeld(const QString& placeId);
    // Checks that the close of `order` at `placeId` sells what its closer
    // saw, and holds the place. soldAlready: the order's sale is stored
    // already (the same lines and payment lines; nothing is to be sold or
    // registered again), and the place is not held. Raises
    // OrderVersionConflict when the place is held, the order changed, moved,
    // is another order than the place's open one, names no version of it,
    // or is a sold order closed with other lines or payment lines; raises
    // OrderWithoutLines when what it would sell has no lines.
    // The order takes the lines stored for it (storedLines): a close sells
    // what is stored, and one whose lines are not what is stored raises
    // UnsavedLines (refuseUnsavedLines).
    struct CloseCheck {
        bool soldAlready = false;
        // The lines sold are those of a stored open order; false: lines
        // never written before (a counter sale).
        bool storedLines = false;
    };
    static CloseCheck holdForClose(Isar& db, Order& order, const QString& placeId);
    static void release(const QString& placeId);
    // The lines a close's caller shows are the stored order's (the same
    // amounts per product); else UnsavedLines. A close that shows no lines
    // names the stored order as it is.
    static void refuseUnsavedLines(const QList<OrderItem>& shown, const QList<OrderItem>& stored);

    // The sale as the till makes it, whoever sends the close, before any
    // receipt: each line at the price the till gave it (`storedLines`: as
    // stored; else the till's product now, and a product it does not have is
    // refused), the stored product lending only its tax code, package,
    // barcode and marking rules; the price the one total of those lines with
    // the till's service percents (a place it does not keep lends none) and
    // discount limit (a price or discount amount the order brings along is
    // replaced); its payment lines as sent when they add up to that total,
    // one cash line of the whole total when there are none. A number no
    // screen of the till would give (OrderRequestCheck), a discount past the
    // limit or the total, or payment lines that do not add up are refused
    // with SaleRefused in the till's words.
    static QCoro::Task<> priceSale(Order& order, double maxDiscountPercent, bool storedLines);
    // The discount an open or an update of the order at `placeId` stores is
    // one its close would take (checkDiscountWithin against the total of its
    // lines with the till's charges of that place); else SaleRefused.
    static QCoro::Task<> checkDiscount(Order order, QString placeId, double maxDiscountPercent);
    // The place of that id as the till keeps it (a child of another
    // included); none: the till does not keep it.
    static QCoro::Task<std::optional<Place>> keptPlace(QString placeId);
    // The receipt kept on `stored` (the order's stored record) is the sale's
    // at `price` and is reused as it is (see the rules above). `requests`:
    // where the order's receipt requests are on record; none: no record is
    // asked.
    static bool keptReceiptServes(const Order& stored, double price, FiscalRequestDatabase* requests);
    // The payment lines of two closes of one sale say the same (no lines:
    // the whole of `price` in cash).
    static bool samePayments(const QList<Percent>& a, const QList<Percent>& b, double price);

    // --- lookups of stored records ------------------------------------------

    static QList<OrderIsar> openRecords(Isar& db, const QString& placeId, qint64 limit = -1);
    // The place's open record (first in key order).
    static std::optional<OrderIsar> openRecord(Isar& db, const QString& placeId);
    static std::optional<OrderIsar> recordById(Isar& db, const QString& id);
    // By key when the order has one; else (or when the key holds nothing) by
    // id when it is not empty; else (or when no record has the id) the open
    // record of `placeId`.
    static std::optional<OrderIsar> findRecord(Isar& db, const Order& order, const QString& placeId);
    // The key findRecord's record has (none: no record), read without
    // decoding any record.
    static std::optional<qint64> findKey(Isar& db, const Order& order, const QString& placeId);
    // The record under `key`, taken from the one decoded ahead while it is
    // still what is stored, else read.
    static std::optional<OrderIsar> recordAt(Isar& db, qint64 key);

    // A record decoded ahead of a write, off the event loop: a large open
    // order takes the loop long to decode, and a write reads it several
    // times (its checks, the route's rights check, the write itself). The
    // lookups above take it instead of decoding again while the collection
    // is unchanged since it was read (no commit, nothing written in the
    // transaction under way); a change makes it useless, never wrong. One
    // is kept at a time, with its order form (`orderOf`).
    struct Decoded {
        quint64 version = 0; // of the collection when its bytes were read
        qint64 key = 0;
        std::shared_ptr<const OrderIsar> record;
        std::shared_ptr<const Order> order; // Order::fromIsar(*record)
        // The lines of the write it was decoded for, what they change
        // (OrderDatabase::orderChanges against `order`) and their stored form.
        QList<OrderItem> lines;
        QList<OrderItem> changes;
        QList<OrderItemIsar> storedLines;
    };
    static void keepDecoded(Isar& db, Decoded decoded);
    // Lets the kept record go (its memory is given back off the loop).
    static void forgetDecoded();
    // Order::fromIsar(record), made once for the kept record and copies of it.
    static Order orderOf(const OrderIsar& record);
    // What was made ahead for `lines` (the very list the write was decoded
    // for, unchanged since) against the kept record's order; none: not made.
    static std::optional<QList<OrderItem>> changesOf(const QList<OrderItem>& lines, const std::optional<Order>& previous);
    // OrderToIsar::toIsar(order), its lines taken from what was made ahead.
    static OrderIsar toIsar(const Order& order);

    // `onto` with the parts `parts` names taken from `from`, and its
    // `updatedDate` when it has one.
    static Order withParts(Order onto, const Order& from, OrderParts parts);
    // The two carry the same amounts per product (two lines of one product
    // count together).
    static bool sameLines(const QList<OrderItem>& a, const QList<OrderItem>& b);
};
