#pragma once
// What a caller sends of an order's numbers is a request, checked here once
// for every door: the order store's gate (an open, an update, an amendment,
// a correction of a sold sale's payment lines), the sale's pricing of a close
// from any route, and the till's own close before its receipt. A number the
// till's own screens could not have given is refused before anything is
// stored or any receipt is asked, with SaleRefused and the till's words
// (a route answers 400 with them).
//
// - A line's quantity is a finite number above zero (a return is a refund,
//   never a negative line) and at most kMaxQuantity; its price is finite, not
//   negative, and a line's sum stays within kMaxSum.
// - A fee is a percent from 0 to 100.
// - A discount is finite and not negative; a percent discount is at most 100.
//   (The till's limit, maxDiscountPercent, and the total are applied where
//   the total is made: OrderDatabase::orderTotal.)
// - A payment line is a finite sum in whole tiyin, not negative, at most
//   kMaxSum, of a payment method the till knows.
// - A sale's total stays within kMaxSum: the fiscal module's fields hold its
//   sums in whole tiyin, and a double holds them exactly.

#include "core/model/order_models/order_model.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "core/database/order_write_gate.h"

// Payment lines that do not add up to the total they pay (a split typed for
// an earlier total, say): the cashier types them again for this one.
class PaymentsDoNotAddUp : public SaleRefused {
public:
    PaymentsDoNotAddUp();
};

namespace OrderRequestCheck {

// The most of one product a line sells.
inline constexpr double kMaxQuantity = 1e9;
// The largest sum (a line, a total, a payment line), in so'm: 1e15 tiyin,
// below 2^53 and far below what the module's 64-bit fields hold.
inline constexpr double kMaxSum = 1e13;

// The order's lines, fee and discount as a write or a close may carry them.
void checkOrder(const Order& order);
// Each payment line alone (their sum is checked against a total by
// checkPaymentsAddUp).
void checkPaymentLines(const QList<Percent>& lines);
// The lines add up to `total` in whole tiyin (checkPaymentLines first).
void checkPaymentsAddUp(const QList<Percent>& lines, double total);
// A priced sale: its lines, fee and discount, its total within kMaxSum, and
// its payment lines adding up to that total (none: the whole in cash).
void checkSale(const Order& order);
// The sale's discount is within what the till allows: a percent at most
// `maxDiscountPercent`, a fixed sum at most `totalBefore` (the total before
// the discount).
void checkDiscountWithin(const Order& order, double maxDiscountPercent, double totalBefore);

// The stock an order write would sell, as the order screen refuses a line
// past it: for each product whose lines together the write raises above
// `before`, the product the till keeps (`productOf`; none: not kept, there
// is no stock to count) covers what is still to come out of its stock for
// them: the raise when the write takes its stock itself (`takesNow`), else
// the whole amount, which the close takes. Else SaleRefused with
// "productStockError".
void checkStock(const QList<OrderItem>& lines, const QList<OrderItem>& before, bool takesNow,
                const std::function<std::optional<Product>(const QString&)>& productOf);

// The method of a payment line is one the till offers.
bool knownPaymentMethod(const QString& name);

} // namespace OrderRequestCheck
