/*
 * Keeps one stored row per fiscal request and moves it through its states: `record` writes it as
 * `sent`, a receipt makes it `issued`, a doubtful outcome makes it `unknown`, and the cashier's
 * word turns it into `standing` or `confirmed`, or removes it. Changes that depend on the row's
 * present state read and write it inside one write transaction, so the check still holds when the
 * row is saved. Beside the rows, a process-wide set of keys remembers which `unknown` requests
 * still have to be put to the module; `markLeftByEarlierRun` fills it, `unanswered` reads it, and
 * `askedAbout` and `confirm` empty it.
 */
#include "core/database/fiscal_request_database.h"

#include "core/database/isar_database.h"
#include "core/database/object_db/isar.h"
#include "core/database/object_db/isar_schema.h"
#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

IsarCollection<FiscalRequestIsar> fiscalRequests(Isar& isar)
{
    return isar.collection<FiscalRequestIsar>();
}

QList<FiscalRequestIsar> requestsOfOrder(Isar& isar, const QString& orderId)
{
    return fiscalRequests(isar).filter().stringEqualTo(QStringLiteral("orderId"), orderId).findAll();
}

// The keys written here are the ones `receiptOf` reads back, so a field renamed or added on one
// side must change on the other too.
Json receiptJson(const QposReceiptInfo& r)
{
    return Json{{"appletVersion", r.appletVersion}, {"terminalId", r.terminalId}, {"receiptSeq", r.receiptSeq},
                {"dateTime", r.dateTime},           {"fiscalSign", r.fiscalSign}, {"qrCodeUrl", r.qrCodeUrl},
                {"receiptId", r.receiptId}};
}

// Requests an earlier run left without an answer, listed as `unknown` since
// this run's start and not yet asked of the module.
QSet<qint64>& leftToAsk()
{
    // Shared by every instance and held in memory only: a restart loses it, and
    // `markLeftByEarlierRun` builds it again from the stored states.
    static QSet<qint64> keys;
    return keys;
}

} // namespace

// A database given to the constructor wins; otherwise the shared one is looked up once and the
// pointer kept, so that database must outlive this object.
Isar& FiscalRequestDatabase::isar()
{
    if (!_isar)
        _isar = &IsarDatabase::instance().isar();
    return *_isar;
}

bool FiscalRequestDatabase::available() const
{
    return _isar || IsarDatabase::instance().isOpen();
}

qint64 FiscalRequestDatabase::record(FiscalRequestIsar request)
{
    // Whatever key, state, date or receipt the caller left in the request is overwritten, so this
    // inserts a new row and never replaces one. The caller must set `kind`, which later reads
    // dereference without a check.
    request.isarId = isarAutoIncrement;
    request.state = FiscalRequestState::sent;
    request.createdDate = DateTime::now().toIso8601();
    request.receiptJson.reset();
    Isar& db = isar();
    return db.writeTxn([&] { return fiscalRequests(db).put(request); });
}

void FiscalRequestDatabase::recordReceipt(qint64 key, const QposReceiptInfo& receipt)
{
    Isar& db = isar();
    db.writeTxn([&] {
        std::optional<FiscalRequestIsar> r = fiscalRequests(db).get(key);
        // The row may have been dropped or booked meanwhile; a late receipt does not bring it
        // back.
        if (!r)
            return;
        // The earlier state is not checked, so a receipt arriving after `markUnknown` still turns
        // the row into `issued`. `billCleared` is left as it was, which keeps such a receipt out
        // of `takeBooked` and on the owner's list.
        r->state = FiscalRequestState::issued;
        r->receiptJson = json::dumpString(receiptJson(receipt));
        fiscalRequests(db).put(*r);
    });
}

void FiscalRequestDatabase::markUnknown(qint64 key)
{
    Isar& db = isar();
    db.writeTxn([&] {
        std::optional<FiscalRequestIsar> r = fiscalRequests(db).get(key);
        // Only a `sent` row may become `unknown`; a receipt already recorded or an answer already
        // given is not overwritten.
        if (!r || *r->state != FiscalRequestState::sent)
            return;
        r->state = FiscalRequestState::unknown;
        fiscalRequests(db).put(*r);
    });
}

// Must run before this run records a request of its own, because a `sent` row is taken as left
// over by its state alone.
int FiscalRequestDatabase::markLeftByEarlierRun()
{
    Isar& db = isar();
    return db.writeTxn([&] {
        QList<FiscalRequestIsar> left =
            fiscalRequests(db).filter().stringEqualTo(QStringLiteral("state"), FiscalRequestState::sent).findAll();
        for (FiscalRequestIsar& r : left) {
            r.state = FiscalRequestState::unknown;
            fiscalRequests(db).put(r);
            leftToAsk().insert(r.isarId);
        }
        // Those still awaiting the cashier are asked of the module again: a
        // run killed while it asked leaves them `unknown` with no answer, and
        // the module may well hold their receipt.
        for (const FiscalRequestIsar& r :
             fiscalRequests(db).filter().stringEqualTo(QStringLiteral("state"), FiscalRequestState::unknown).findAll())
            leftToAsk().insert(r.isarId);
        // Counts only the rows found `sent`. With two `sent` and three already `unknown`, this
        // gives 2 while five keys wait in the set.
        return int(left.size());
    });
}

bool FiscalRequestDatabase::markBillCleared(const QString& orderId)
{
    if (orderId.isEmpty())
        return false;
    Isar& db = isar();
    return db.writeTxn([&] {
        bool any = false;
        for (FiscalRequestIsar& r : requestsOfOrder(db, orderId)) {
            if (*r.kind != FiscalRequestKind::sale)
                continue;
            // Set before the check below, so a repeated call still gives true although it writes
            // nothing.
            any = true;
            if (r.billCleared)
                continue;
            r.billCleared = true;
            fiscalRequests(db).put(r);
        }
        return any;
    });
}

void FiscalRequestDatabase::markBillGone(qint64 key)
{
    Isar& db = isar();
    db.writeTxn([&] {
        std::optional<FiscalRequestIsar> r = fiscalRequests(db).get(key);
        if (!r || r->billCleared)
            return;
        r->billCleared = true;
        fiscalRequests(db).put(*r);
    });
}

bool FiscalRequestDatabase::answer(qint64 key, bool receiptStands)
{
    Isar& db = isar();
    return db.writeTxn([&] {
        std::optional<FiscalRequestIsar> r = fiscalRequests(db).get(key);
        if (!r || *r->state != FiscalRequestState::unknown)
            return false;
        // A standing receipt keeps its row because the owner may still need to see it; a denied
        // one leaves nothing to track.
        if (receiptStands) {
            r->state = FiscalRequestState::standing;
            fiscalRequests(db).put(*r);
        } else {
            fiscalRequests(db).remove(key);
        }
        return true;
    });
}

bool FiscalRequestDatabase::confirm(qint64 key)
{
    Isar& db = isar();
    return db.writeTxn([&] {
        std::optional<FiscalRequestIsar> r = fiscalRequests(db).get(key);
        if (!r || *r->state == FiscalRequestState::confirmed)
            return false;
        r->state = FiscalRequestState::confirmed;
        fiscalRequests(db).put(*r);
        // Once confirmed, the request must not be put to the module again.
        leftToAsk().remove(key);
        return true;
    });
}

void FiscalRequestDatabase::drop(qint64 key)
{
    Isar& db = isar();
    db.writeTxn([&] { fiscalRequests(db).remove(key); });
}

std::optional<FiscalRequestIsar> FiscalRequestDatabase::get(qint64 key)
{
    return fiscalRequests(isar()).get(key);
}

QList<FiscalRequestIsar> FiscalRequestDatabase::unanswered()
{
    QList<FiscalRequestIsar> open =
        fiscalRequests(isar()).filter().stringEqualTo(QStringLiteral("state"), FiscalRequestState::sent).findAll();
    // A row has one state, so the `sent` rows and these `unknown` ones cannot overlap and no
    // request is listed twice. Appending breaks the key order, hence the sort; keys are handed out
    // in rising order, so the smallest is the oldest.
    if (!leftToAsk().isEmpty()) {
        for (FiscalRequestIsar& r : awaitingCashier())
            if (leftToAsk().contains(r.isarId))
                open.append(std::move(r));
        std::sort(open.begin(), open.end(),
                  [](const FiscalRequestIsar& a, const FiscalRequestIsar& b) { return a.isarId < b.isarId; });
    }
    return open;
}

void FiscalRequestDatabase::askedAbout(const QList<qint64>& keys)
{
    for (qint64 k : keys)
        leftToAsk().remove(k);
}

QList<FiscalRequestIsar> FiscalRequestDatabase::awaitingCashier()
{
    return fiscalRequests(isar()).filter().stringEqualTo(QStringLiteral("state"), FiscalRequestState::unknown).findAll();
}

QList<FiscalRequestIsar> FiscalRequestDatabase::listedForOwner()
{
    QList<FiscalRequestIsar> out;
    for (FiscalRequestIsar& r : fiscalRequests(isar()).filter().findAll()) {
        // An `issued` or `standing` row is listed only once its bill is cleared; before that it
        // belongs to a sale that can still book it. A `sent` row is left out even when its bill is
        // cleared, until its state changes.
        const bool listed = *r.state == FiscalRequestState::unknown || *r.state == FiscalRequestState::confirmed
                            || (r.billCleared
                                && (*r.state == FiscalRequestState::issued || *r.state == FiscalRequestState::standing));
        if (listed)
            out.append(std::move(r));
    }
    std::sort(out.begin(), out.end(),
              [](const FiscalRequestIsar& a, const FiscalRequestIsar& b) { return a.isarId < b.isarId; });
    return out;
}

std::optional<FiscalRequestIsar> FiscalRequestDatabase::latest(const QString& orderId, const QString& kind)
{
    std::optional<FiscalRequestIsar> found;
    for (FiscalRequestIsar& r : requestsOfOrder(isar(), orderId)) {
        // The highest key decides, so the result does not depend on the order in which the query
        // returns rows.
        if (*r.kind == kind && (!found || r.isarId > found->isarId))
            found = std::move(r);
    }
    return found;
}

bool FiscalRequestDatabase::sameSum(double a, double b)
{
    // Sums are doubles, so they are compared within half a hundredth: 100.00 and 100.004 are the
    // same, 100.00 and 100.01 are not.
    return std::abs(a - b) < 0.005;
}

std::optional<FiscalRequestIsar> FiscalRequestDatabase::keptForAnotherSum(const QString& orderId, double price,
                                                                          const std::optional<QString>& fiscalSign)
{
    if (orderId.isEmpty() || !available())
        return std::nullopt;
    std::optional<FiscalRequestIsar> kept = latest(orderId, FiscalRequestKind::sale);
    // Only the latest sale request counts. If it was issued for 50.00 and the price is now 60.00
    // it is returned; at 50.00, or in any state but `issued`, there is none.
    if (!kept || *kept->state != FiscalRequestState::issued || sameSum(kept->amount, price))
        return std::nullopt;
    if (fiscalSign && receiptOf(*kept).fiscalSign != *fiscalSign)
        return std::nullopt;
    return kept;
}

QposReceiptInfo FiscalRequestDatabase::receiptOf(const FiscalRequestIsar& request)
{
    QposReceiptInfo r;
    if (!request.receiptJson)
        return r;
    try {
        const Json j = json::parse(*request.receiptJson);
        // All fields are read before `r` is assigned, so text that cannot be read gives a wholly
        // empty receipt, never a half-filled one. A missing field becomes empty text.
        r = QposReceiptInfo{json::asString(j.value("appletVersion", Json(""))),
                            json::asString(j.value("terminalId", Json(""))),
                            json::asString(j.value("receiptSeq", Json(""))),
                            json::asString(j.value("dateTime", Json(""))),
                            json::asString(j.value("fiscalSign", Json(""))),
                            json::asString(j.value("qrCodeUrl", Json(""))),
                            json::asString(j.value("receiptId", Json("")))};
    } catch (const JsonReadError&) {
    }
    return r;
}

// Opens no transaction itself and works on the caller's, so the removal is committed or rolled
// back together with the closed order.
bool FiscalRequestDatabase::takeBooked(Isar& isar, const QString& orderId, const QStringList& kinds,
                                       const QString& fiscalSign)
{
    if (orderId.isEmpty() || !isar.collectionByName(QStringLiteral("FiscalRequestIsar")))
        return false;
    bool proves = false;
    QList<qint64> booked;
    for (const FiscalRequestIsar& r : requestsOfOrder(isar, orderId)) {
        // A cleared bill's receipt is never booked by a sale.
        if (!kinds.contains(*r.kind) || *r.state != FiscalRequestState::issued || r.billCleared)
            continue;
        booked.append(r.isarId);
        // An empty sign proves nothing, yet the matching rows are still dropped. With receipts A
        // and B on record and sign B, both rows go and the result is true.
        if (!fiscalSign.isEmpty() && receiptOf(r).fiscalSign == fiscalSign)
            proves = true;
    }
    if (!booked.isEmpty())
        fiscalRequests(isar).removeAll(booked);
    return proves;
}
