#pragma once
// A terminal's closes whose answer was lost: box "pending_closes", one entry
// per place, keyed by the place id. A close sent to the main till that got
// no answer may have been sold there; its request (the request id and the
// order as sent) is kept until a resend of that same request is answered,
// so that the next close of the place settles it first (the main till
// answers a repeated request id with its first answer) and a changed bill
// never travels under its id. Restarts of the terminal keep it, as they
// keep a draft's sale id.
//
// What callers rely on:
//  - `keep` is in the box's file when it completes;
//  - an entry lives until `drop` (an answer to its request came);
//  - a stored form that cannot be read counts as no entry.

#include "core/model/order_models/order_model.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct PendingClose {
    QString requestId;
    // The order as the close sent it.
    Order order;
    bool skipFiscal = false;
    bool skipPrint = false;
    // The place's draft sold a counter sale (no stored order).
    bool draftSale = false;
};

class PendingCloseDatabase {
public:
    static inline const QString kBoxName = QStringLiteral("pending_closes");

    QCoro::Task<> keep(QString placeId, PendingClose close);
    QCoro::Task<std::optional<PendingClose>> get(QString placeId);
    QCoro::Task<> drop(QString placeId);
};
