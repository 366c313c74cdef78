// The online half of the payment controller: the invoice of an order paid
// online, its receipt lines, and the refund.

#include "controllers/payment_controller.h"

#include "core/cloud/tavrix_payment_services.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/date_time.h"

#include <cmath>

namespace {

// The whole part, toward zero; 0 for what is not a number.
qint64 whole(double value)
{
    return std::isfinite(value) ? qint64(std::trunc(value)) : 0;
}

// A fee is sold as one unit, so price and total are the same figure. A code that has no value goes
// in as an empty string.
OfdItem ofdFeeLine(qint64 value, const std::optional<QString>& mxik, const std::optional<QString>& package,
                QString name)
{
    return OfdItem{.qty = 1, .price = value, .mxik = mxik.value_or(QString()), .total = value,
                   .packageCode = package.value_or(QString()), .name = std::move(name)};
}

// Goes by presence, not by content: an own value that is present but empty still wins over the
// fallback. The result can be empty when neither side has a value.
std::optional<QString> orFallback(const std::optional<QString>& own, const std::optional<QString>& fallback)
{
    return own ? own : fallback;
}

} // namespace

// Builds the lines in a fixed order: products, the place's percent, the service percents, the
// place's price, the order's fee. Example: goods for 20000, a place percent of 10, a place price
// of 5000 and one service percent of 10 give fee lines of 2000, 2500 and 5000. It works on its
// arguments alone, so the same input gives the same lines.
QList<OfdItem> PaymentController::buildOfdItems(const Order& order, const QList<Percent>& servicePercents,
                                                const AppModel& model)
{
    QList<OfdItem> items;
    double sum = 0;
    for (const OrderItem& line : order.products) {
        sum += line.amount * line.product.price;
        const qint64 qty = whole(line.amount);
        const qint64 price = whole(line.product.price);
        items.append(OfdItem{.qty = qty, .price = price, .mxik = line.product.mxik.value_or(QString()),
                             .total = qty * price, .packageCode = line.product.package.value_or(QString()),
                             .name = line.product.name});
    }
    const Place& place = order.place;
    // This flag turns off the place's own percent and the service percents together. The place's
    // price and the order's fee below are charged regardless of it.
    if (!place.percentNull) {
        if (place.percent && *place.percent > 0) {
            const double p = *place.percent;
            const qint64 v = whole(sum * (p * 0.01));
            if (v > 0)
                items.append(ofdFeeLine(v, orFallback(place.percentMxik, model.feeMxik),
                                     orFallback(place.percentPackage, model.feePackage),
                                     place.name + QStringLiteral(" (") + DoubleFormatter::shortestText(p)
                                         + QStringLiteral("%)")));
        }
        // Service percents are taken on goods plus the place's price. The place's percent line is
        // left out of the base, so one percentage is not charged on another.
        const double base = sum + place.price.value_or(0);
        for (const Percent& percent : servicePercents) {
            const qint64 v = whole(percent.percent / 100 * base);
            // A share below one whole unit has been cut to 0 by now and gets no line.
            if (v >= 1)
                items.append(ofdFeeLine(v, model.feeMxik, model.feePackage,
                                     percent.name + QStringLiteral(" (")
                                         + DoubleFormatter::shortestText(percent.percent) + QStringLiteral("%)")));
        }
    }
    if (place.price && *place.price > 0) {
        const qint64 v = whole(*place.price);
        items.append(ofdFeeLine(v, orFallback(place.priceMxik, model.feeMxik),
                             orFallback(place.pricePackage, model.feePackage), place.name));
    }
    if (order.feePercent && *order.feePercent > 0) {
        const double f = *order.feePercent;
        const double t = order.price;
        // The order's price is taken as already holding the fee, so the fee is backed out of it
        // rather than added. With a fee of 25 and a price of 12500: 12500 - 12500 / 1.25 = 2500,
        // where 25% of 12500 would give 3125.
        const qint64 v = whole(t - t / (f * 0.01 + 1));
        if (v > 0)
            items.append(ofdFeeLine(v, model.feeMxik, model.feePackage,
                                 QStringLiteral("Service fee (") + DoubleFormatter::shortestText(f)
                                     + QStringLiteral("%)")));
    }
    return items;
}

// ---- invoice and refund

QCoro::Task<Order> PaymentController::createInvoice(Order order, std::function<void()> onCreated)
{
    // buildOfdItems cannot wait, so the percents are fetched first and handed to it.
    const QList<Percent> percents = co_await _services.servicePercents();
    const QList<OfdItem> items = buildOfdItems(order, percents, *_model);
    const std::shared_ptr<TavrixPaymentServices> payments = _services.paymentServices();
    const qint64 amount = whole(order.price);
    const QString orderId = order.id;
    const CloudResponse result = co_await payments->createInvoice(amount, items, orderId);
    // Success without an invoice counts as a failure too. The order then goes back as it came in,
    // and onCreated is not called.
    if (!result.success || !result.invoice) {
        // The screen may have closed while the request was under way, so it is checked after the
        // wait and not before.
        if (screenMounted())
            errorToast(result.error.value_or(appText(QStringLiteral("sorryErrorText"))));
        co_return order;
    }
    Order updated = order.copyWith({.paymentInvoice = *result.invoice});
    if (_screen)
        co_await _services.updateOrder(updated);
    // Runs after the update and ahead of the checkout. The callback is optional.
    if (onCreated)
        onCreated();
    // Checked afresh, since the update above is another wait during which the screen can go.
    if (screenMounted() && _screen->openCheckout)
        _screen->openCheckout(*result.invoice, updated, *_model, payments);
    co_return updated;
}

// Returns the money first, then rewrites the order in up to three saves: without the online
// payment, with the lines entered in the editor, and with a cash line if nothing else is left.
QCoro::Task<> PaymentController::refundPayment(Order order)
{
    if (!order.paymentInvoice)
        co_return;
    const std::shared_ptr<TavrixPaymentServices> payments = _services.paymentServices();
    const QString uuid = order.paymentInvoice->invoiceUuid;
    const CloudResponse result = co_await payments->refund(uuid);
    // A failed refund leaves the order untouched, with its invoice and its online line.
    if (!result.success) {
        if (screenMounted())
            errorToast(result.error.value_or(appText(QStringLiteral("sorryErrorText"))));
        co_return;
    }
    // The money went back: the order says so whatever became of the screen.
    Order refunded = order.copyWith({.setPaymentInvoiceToNull = true});
    // Keeps the other payments of a split order: online 30000 and cash 20000 leave cash 20000.
    QList<Percent> lines;
    for (const Percent& line : refunded.paymentTypes)
        if (line.name != QLatin1String("online"))
            lines.append(line);
    refunded.paymentTypes = lines;
    // Saved before the editor opens, so leaving the editor without a result cannot bring the
    // online payment back.
    co_await _services.updateOrder(refunded);

    if (screenMounted()) {
        if (_screen->closeTop)
            _screen->closeTop();
        if (_screen->editPayments) {
            const std::optional<QList<Percent>> saved = co_await _screen->editPayments(refunded.paymentTypes,
                                                                                        refunded.price);
            // No value means the editor gave no new lines; the ones saved above stand.
            if (saved) {
                refunded.paymentTypes = *saved;
                refunded.updatedDate = DateTime::now().toIso8601();
                co_await _services.updateOrder(refunded);
            }
        }
    }
    // In a payment line the percent field holds an amount of money, not a rate, as the cash line
    // below shows by putting the whole price in it.
    double sum = 0;
    for (const Percent& line : refunded.paymentTypes)
        sum += line.percent;
    // An order must not end up without a payment. One paid wholly online has no lines left here,
    // so unless the editor supplied some, the full price is booked as cash. This runs with the
    // screen gone as well.
    if (refunded.paymentTypes.isEmpty() || sum == 0) {
        refunded.paymentTypes = {Percent(QStringLiteral("cash"), refunded.price)};
        refunded.updatedDate = DateTime::now().toIso8601();
        co_await _services.updateOrder(refunded);
    }
}
