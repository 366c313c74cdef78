#pragma once
// A receipt asked of the fiscal module: collection "FiscalRequestIsar", in
// the object database beside the pending sales. The till writes it before
// a sale, advance, credit or refund receipt is requested, writes the
// module's receipt onto it as soon as one comes back, and drops it once the
// order that the receipt belongs to is stored with it (or the module
// answered that it issued nothing).
//
// A record whose request got no answer (a kill, or the module answered
// after the client gave up) is settled before any new receipt is asked of
// the module: the module is asked what it issued since `lastReceiptSeq`.
// Where it cannot tell, the record becomes `unknown`, and a new receipt for
// that order is sent only when the cashier chooses it.

#include "core/database/object_db/isar_object.h"
#include "core/database/object_db/late.h"

#include <QString>

#include <optional>

class Isar;
template <class T>
class IsarSchema;
template <class T>
class IsarCollection;

namespace FiscalRequestKind {
inline const QString sale = QStringLiteral("sale");
inline const QString advance = QStringLiteral("advance");
inline const QString credit = QStringLiteral("credit");
inline const QString refund = QStringLiteral("refund");
} // namespace FiscalRequestKind

namespace FiscalRequestState {
// Sent; no answer yet.
inline const QString sent = QStringLiteral("sent");
// The module's receipt is in `receiptJson`.
inline const QString issued = QStringLiteral("issued");
// Left without an answer, and the module could not tell whether it issued
// the receipt.
inline const QString unknown = QStringLiteral("unknown");
// An `unknown` request the cashier answered: the module holds its receipt.
// Kept, so that no second receipt for that order is ever sent without the
// cashier choosing it at its close.
inline const QString standing = QStringLiteral("standing");
// The cashier answered at its sale's close that the module registered it:
// the sale is booked without a new receipt, and the request stays on record
// for the owner to match against the module's Z report.
inline const QString confirmed = QStringLiteral("confirmed");
} // namespace FiscalRequestState

struct FiscalRequestIsar {
    qint64 isarId = isarAutoIncrement;
    Late<QString> orderId;
    // A FiscalRequestKind value.
    Late<QString> kind;
    // The sum of the receipt: the order's total for a sale or a refund, the
    // paid amount for an advance or a credit.
    double amount = 0;
    // Local ISO-8601 time of the request.
    Late<QString> createdDate;
    // The `fiscalType` the request went to.
    std::optional<QString> module;
    // The module's last receipt number just before the request, where its
    // state query gives one.
    std::optional<QString> lastReceiptSeq;
    // A FiscalRequestState value.
    Late<QString> state;
    // The receipt: {"appletVersion", "terminalId", "receiptSeq", "dateTime",
    // "fiscalSign", "qrCodeUrl", "receiptId"}.
    std::optional<QString> receiptJson;
    // What the receipt was asked for, one "<product> x<amount>" per line,
    // joined by ", ": a question about it names what the module may hold.
    std::optional<QString> lines;
    // The bill it was asked for is gone (cleared before an answer came, or
    // changed and sold with another receipt): no sale ever books it; the
    // owner sees it on the fiscal page (and at the shift's close), the
    // module's receipt kept on record, until an answer settles it.
    bool billCleared = false;

    static const IsarSchema<FiscalRequestIsar>& schema();
};
