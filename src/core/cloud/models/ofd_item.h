#pragma once
// One line of the online fiscal receipt that the payment service registers
// for an invoice. Amounts are whole currency units.

#include "core/utils/json.h"

#include <QString>

struct OfdItem {
    qint64 qty = 0;
    qint64 price = 0;
    QString mxik; // empty when the product has no classification code
    qint64 total = 0;
    QString packageCode;
    QString name;

    bool operator==(const OfdItem&) const = default;

    // {"qty", "price", "mxik", "total", "packageCode", "name"} in this order.
    Json toJson() const;
};
