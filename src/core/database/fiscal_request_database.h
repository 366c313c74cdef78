#pragma once
// The record of every receipt the till asks of its fiscal module, kept in
// the object database beside the pending sales (FiscalRequestIsar). It is
// what lets a sale, advance, credit or refund be registered once across a
// kill, a late answer and a failed save:
//
//  - `record` is written before the request goes to the module; it is one
//    write transaction, so after it returns the request is on disk;
//  - `recordReceipt` is the first thing done with a receipt that comes back;
//  - a closed order stored with its receipt drops the records it books, in
//    the same transaction as the closed order (`takeBooked`), so a record
//    with a receipt is either kept for a retry or booked, never both;
//  - `unanswered` are the requests a kill or a late answer left without an
//    answer: they are settled (asked of the module) before any new request.
//
// Reading and writing happen on the till's one loop; every call is
// synchronous and done when it returns.

#include "core/model/order_models/fiscal_request.h"
#include "core/tax/qpos_models.h"

#include <QList>
#include <QString>

#include <optional>

class FiscalRequestDatabase {
public:
    // On the till's open database (looked up at first use).
    FiscalRequestDatabase() = default;
    explicit FiscalRequestDatabase(Isar& isar) : _isar(&isar) {}

    // A database to record in is open.
    bool available() const;

    // Writes the request as sent (its `state` and `createdDate` are set
    // here) and gives its key.
    qint64 record(FiscalRequestIsar request);
    // The module's receipt for the request of `key`.
    void recordReceipt(qint64 key, const QposReceiptInfo& receipt);
    // The module could not tell whether it issued the request's receipt.
    void markUnknown(qint64 key);
    // The module issued nothing for it, or the cashier has chosen.
    void drop(qint64 key);
    // The cashier's answer to an `unknown` request: the module holds its
    // receipt (the request is kept as `standing`), or it registered none (the
    // request is dropped). False, and nothing written, when the request is
    // no longer `unknown` (answered meanwhile, or booked by a close).
    bool answer(qint64 key, bool receiptStands);

    // At the start, before anything is served: every request still `sent`
    // was left by an earlier run (no live operation waits for it) and
    // becomes `unknown`, so that the fiscal page and the shift's close list
    // it at once; the module is asked about it afterwards
    // (`leftWithoutAnswer`), as it is about those still `unknown`. Gives how
    // many were left `sent`.
    int markLeftByEarlierRun();
    // The bill of the order was cleared before its sale request was
    // answered: that request is never sold, and stays listed for the owner
    // until the module's answer or the cashier's settles it. False when the
    // order has no sale request on record.
    bool markBillCleared(const QString& orderId);
    // The same for one request: its receipt was issued for the bill as it
    // was, and the bill is sold now with another receipt.
    void markBillGone(qint64 key);

    // The cashier answered at the sale's close that the module registered
    // the request's receipt: it becomes `confirmed` (kept, listed for the
    // owner). False, and nothing written, when it is gone or confirmed
    // already.
    bool confirm(qint64 key);

    std::optional<FiscalRequestIsar> get(qint64 key);
    // Requests without an answer yet, oldest first: those `sent`, and those
    // an earlier run left that the module was not yet asked about (listed
    // as `unknown` since the start).
    QList<FiscalRequestIsar> unanswered();
    // The module was asked about these (whatever it said).
    static void askedAbout(const QList<qint64>& keys);
    // Requests the module may have issued a receipt for, kept until a sale
    // books it or the cashier answers, oldest first.
    QList<FiscalRequestIsar> awaitingCashier();
    // What the owner is shown on the fiscal page and at the shift's close:
    // every request awaiting the cashier, the sales booked on the cashier's
    // word that the module registered them, and the receipts the module
    // registered for bills cleared before the answer came (kept on record,
    // never sold), oldest first.
    QList<FiscalRequestIsar> listedForOwner();
    // The latest request of that order and kind, or none.
    std::optional<FiscalRequestIsar> latest(const QString& orderId, const QString& kind);

    // A kept receipt serves a retry only for the same order, kind and sum.
    static bool sameSum(double a, double b);
    // The request of the order's sale that keeps a receipt issued for another
    // sum than `price` (the bill changed after it was issued): that receipt
    // is not this sale's, it is never booked on it, and only the cashier
    // sends another. `fiscalSign`, when given, is the receipt kept on the
    // stored order: a request holding another receipt says nothing of it.
    // None when the latest sale request is not such a one (or nothing is on
    // record).
    std::optional<FiscalRequestIsar> keptForAnotherSum(const QString& orderId, double price,
                                                       const std::optional<QString>& fiscalSign = std::nullopt);
    static QposReceiptInfo receiptOf(const FiscalRequestIsar& request);

    // Inside the write transaction that stores the order closed: true when
    // one of the order's requests of these kinds holds a receipt with this
    // fiscal sign (a receipt the module gave, not one a caller brought
    // along); every such request with a receipt is dropped, for it is booked
    // now.
    static bool takeBooked(Isar& isar, const QString& orderId, const QStringList& kinds,
                           const QString& fiscalSign);

private:
    Isar& isar();

    Isar* _isar = nullptr;
};
