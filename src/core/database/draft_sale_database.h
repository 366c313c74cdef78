#pragma once
// Draft sales on their way to the fiscal module: box "draft_sales", one
// entry per place, keyed by the place id. A sale built from a place's draft
// (a counter sale with no stored order) takes its order id at its first
// close; the entry holds that id with the lines and payment lines the close
// sold, so that a retry after a lost answer or a restart is the same sale
// with the same id, and its receipt request is settled instead of sent
// again under a new one.
//
// What callers rely on:
//  - `keep` is in the box's file when it completes (the close awaits it
//    before the receipt is asked of the module);
//  - an entry lives until its sale is stored or the cashier clears the
//    place's draft (`drop`);
//  - a stored form that cannot be read counts as no entry.

#include "core/model/order_models/order_model.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class DraftSaleDatabase {
public:
    static inline const QString kBoxName = QStringLiteral("draft_sales");

    // The sale of the place's draft (its id, place, lines and payment
    // lines), in the order's JSON form.
    QCoro::Task<> keep(QString placeId, Order sale);
    QCoro::Task<std::optional<Order>> get(QString placeId);
    QCoro::Task<> drop(QString placeId);
};
