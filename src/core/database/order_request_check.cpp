/*
 * Checks an order's numbers and refuses by throwing; a passed check returns and changes nothing.
 * The checks build on each other: checkSale runs checkOrder, tests the total, then calls
 * checkPaymentsAddUp, which first runs checkPaymentLines. That order matters because sums are
 * compared after rounding to whole tiyin, which needs finite, bounded values. checkStock is
 * separate and learns about products only through its callback.
 */
#include "core/database/order_request_check.h"

#include "core/config/app_text.h"
#include "core/model/transaction_model/transaction_model.h"

#include <cmath>

namespace {

[[noreturn]] void requestRefuse(const char* key)
{
    throw SaleRefused(appText(QString::fromLatin1(key)));
}

// A sum the till can hold and the module can be sent.
bool requestSumFits(double sum)
{
    return std::isfinite(sum) && std::fabs(sum) <= OrderRequestCheck::kMaxSum;
}

qint64 requestTiyin(double sum)
{
    // Rounds instead of cutting: 0.29 * 100 is slightly below 29 as a double, and a plain cast
    // would give 28.
    return std::llround(sum * 100);
}

} // namespace

PaymentsDoNotAddUp::PaymentsDoNotAddUp() : SaleRefused(appText(QStringLiteral("paymentSummError"))) {}

namespace OrderRequestCheck {

bool knownPaymentMethod(const QString& name)
{
    return Transaction::values.contains(Percent::normalizePaymentType(name));
}

void checkOrder(const Order& order)
{
    for (const OrderItem& line : order.products) {
        const double amount = line.amount;
        const double price = line.product.price;
        if (!std::isfinite(amount) || !std::isfinite(price))
            requestRefuse("requestValueInvalid");
        if (!(amount > 0) || amount > kMaxQuantity)
            requestRefuse("quantityInvalid");
        // The product needs its own test, since both factors can be in range: 1e9 pieces at 1e5
        // make 1e14, above kMaxSum.
        if (price < 0 || !requestSumFits(price) || !requestSumFits(amount * price))
            requestRefuse("sumTooLarge");
    }
    if (order.feePercent) {
        const double fee = *order.feePercent;
        if (!std::isfinite(fee) || fee < 0 || fee > 100)
            requestRefuse("feePercentInvalid");
    }
    for (const std::optional<double>& value : {order.discountValue, order.discountAmount}) {
        if (value && (!std::isfinite(*value) || *value < 0 || *value > kMaxSum))
            requestRefuse("discountInvalid");
    }
    // Only a percent discount is capped at 100; another type has just the kMaxSum bound above.
    if (order.discountType == QStringLiteral("percent") && order.discountValue && *order.discountValue > 100)
        requestRefuse("discountInvalid");
}

void checkPaymentLines(const QList<Percent>& lines)
{
    for (const Percent& line : lines) {
        if (!std::isfinite(line.percent))
            requestRefuse("requestValueInvalid");
        if (line.percent < 0 || line.percent > kMaxSum || !knownPaymentMethod(line.name))
            requestRefuse("paymentLineInvalid");
    }
}

void checkPaymentsAddUp(const QList<Percent>& lines, double total)
{
    // Must run before the rounding below. Lines of 0.1 and 0.2 then match a total of 0.3 as 10 +
    // 20 = 30, though the doubles differ. The total itself is not checked here, so the caller must
    // pass a finite one.
    checkPaymentLines(lines);
    qint64 paid = 0;
    for (const Percent& line : lines)
        paid += requestTiyin(line.percent);
    if (paid != requestTiyin(total))
        throw PaymentsDoNotAddUp();
}

void checkDiscountWithin(const Order& order, double maxDiscountPercent, double totalBefore)
{
    if (!order.discountValue || !order.discountType || !(*order.discountValue > 0))
        return;
    if (*order.discountType == QLatin1String("percent") && *order.discountValue > maxDiscountPercent)
        requestRefuse("discountInvalid");
    // Compared in tiyin, so a fixed discount equal to the whole total still passes.
    if (*order.discountType == QLatin1String("fixed") && requestTiyin(*order.discountValue) > requestTiyin(totalBefore))
        requestRefuse("discountInvalid");
}

void checkStock(const QList<OrderItem>& lines, const QList<OrderItem>& before, bool takesNow,
                const std::function<std::optional<Product>(const QString&)>& productOf)
{
    // Amounts are summed per product first: two lines of 3 are tested as 6, even if the stock
    // covers each alone.
    QList<QPair<QString, double>> wanted;
    const auto add = [&wanted](const QString& id, double amount) {
        for (auto& w : wanted) {
            if (w.first == id) {
                w.second += amount;
                return;
            }
        }
        wanted.append({id, amount});
    };
    for (const OrderItem& line : lines)
        add(line.product.id, line.amount);
    for (const auto& [id, amount] : wanted) {
        double held = 0;
        for (const OrderItem& line : before)
            if (line.product.id == id)
                held += line.amount;
        // An amount kept or lowered passes without a stock lookup, even if the stock has since run
        // short.
        if (!(amount > held))
            continue;
        const std::optional<Product> product = productOf(id);
        // With 2 held and 5 wanted, the stock must cover 3 when takesNow is set, else all 5.
        if (product && !product->stockCovers(takesNow ? amount - held : amount))
            requestRefuse("productStockError");
    }
}

void checkSale(const Order& order)
{
    checkOrder(order);
    if (!requestSumFits(order.price) || order.price < 0)
        requestRefuse("sumTooLarge");
    // Skipped without lines: their sum of 0 would refuse any total that doesn't round to 0.
    if (!order.paymentTypes.isEmpty())
        checkPaymentsAddUp(order.paymentTypes, order.price);
}

} // namespace OrderRequestCheck
