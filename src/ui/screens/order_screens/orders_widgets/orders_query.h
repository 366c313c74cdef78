#pragma once
// One page of the orders page's list, read from the local order
// collection: the filters of the page, sorted newest first by the store,
// 30 records per page skipped by offset, then open orders moved before the
// closed ones inside the page.
//
// Search texts are matched by the store as plain case-sensitive substrings
// (no pattern characters: "%" and "_" match themselves); a search text that
// reads as a whole number also matches the fiscal receipt sequence number.

#include "core/model/order_models/order_model.h"
#include "core/utils/date_time.h"

#include <QList>
#include <QString>

#include <optional>

class Isar;

struct OrdersFilter {
    // Only the local day counts; ignored with allDates.
    DateTime day = DateTime::now();
    bool allDates = false;
    // "all", "opened", "completed" or "cancelled" (cancelled and refunded).
    QString status = QStringLiteral("opened");
    std::optional<QString> placeId;
    // Empty text: the built-in administrator.
    std::optional<QString> employeeId;
    std::optional<QString> productId;
    // Trimmed before use; empty sets no text condition.
    QString search;
};

namespace OrdersQuery {
inline constexpr int pageSize = 30;
// Page `page` (from 1) of the orders that pass `filter`.
QList<Order> loadPage(Isar& isar, const OrdersFilter& filter, int page);
// Open orders first, then the later `createdDate` first (unreadable:
// 1 January 2000).
void sortPage(QList<Order>& orders);
// "completed", "cancelled" and "refunded" are closed.
bool isClosed(const std::optional<QString>& status);
} // namespace OrdersQuery
