/*
 * Converts an online-payment invoice between its JSON form, its stored record and the in-memory
 * struct. The three conversions each list the fields by hand, so a new field has to be added to
 * all of them or it is silently lost on one path.
 */
#include "core/cloud/models/payment_invoice.h"

#include "core/model/order_models/order.h"

// An absent text gives none without a parse; otherwise the result of tryParse is passed on as it
// is, with no default date put in its place.
static std::optional<DateTime> optionalDate(const Json& j, const char* key)
{
    const std::optional<QString> text = json::optionalString(j, key);
    return text ? DateTime::tryParse(*text) : std::nullopt;
}

PaymentInvoice PaymentInvoice::fromJson(const Json& j)
{
    PaymentInvoice p;
    p.id = json::stringOr(j, "id");
    p.branchId = json::stringOr(j, "branchId");
    p.orderId = json::stringOr(j, "orderId");
    p.invoiceUuid = json::stringOr(j, "invoiceUuid");
    p.invoiceId = json::stringOr(j, "invoiceId");
    // A missing amount reads as 0, so the struct cannot tell it from a real zero.
    p.amount = json::intOr(j, "amount", 0);
    p.status = json::stringOr(j, "status");
    // From here on absence is kept apart from empty text, unlike the ids above.
    p.cardPan = json::optionalString(j, "cardPan");
    p.ps = json::optionalString(j, "ps");
    p.receiptUrl = json::optionalString(j, "receiptUrl");
    p.checkoutUrl = json::optionalString(j, "checkoutUrl");
    p.shortLink = json::optionalString(j, "shortLink");
    p.ofdReceiptUrl = json::optionalString(j, "ofdReceiptUrl");
    p.paymentTime = optionalDate(j, "paymentTime");
    p.createdAt = optionalDate(j, "createdAt");
    return p;
}

// The date is written as held, without a change to local time; none becomes an explicit null, so
// an unpaid invoice still carries its "paymentTime" key.
static Json invoiceDateOrNull(const std::optional<DateTime>& d)
{
    return d ? Json(d->toIso8601()) : Json(nullptr);
}

Json PaymentInvoice::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["branchId"] = branchId;
    j["orderId"] = orderId;
    j["invoiceUuid"] = invoiceUuid;
    j["invoiceId"] = invoiceId;
    j["amount"] = amount;
    j["status"] = status;
    j["cardPan"] = json::orNull(cardPan);
    j["ps"] = json::orNull(ps);
    j["receiptUrl"] = json::orNull(receiptUrl);
    j["checkoutUrl"] = json::orNull(checkoutUrl);
    j["shortLink"] = json::orNull(shortLink);
    j["ofdReceiptUrl"] = json::orNull(ofdReceiptUrl);
    j["paymentTime"] = invoiceDateOrNull(paymentTime);
    j["createdAt"] = invoiceDateOrNull(createdAt);
    return j;
}

// A plain copy: nothing is parsed or checked, and the status text is taken as stored.
PaymentInvoice PaymentInvoice::fromIsar(const PaymentInvoiceIsar& isar)
{
    PaymentInvoice p;
    p.id = isar.id;
    p.branchId = isar.branchId;
    p.orderId = isar.orderId;
    p.invoiceUuid = isar.invoiceUuid;
    p.invoiceId = isar.invoiceId;
    p.amount = isar.amount;
    p.status = isar.status;
    p.cardPan = isar.cardPan;
    p.ps = isar.ps;
    p.receiptUrl = isar.receiptUrl;
    p.checkoutUrl = isar.checkoutUrl;
    p.shortLink = isar.shortLink;
    p.ofdReceiptUrl = isar.ofdReceiptUrl;
    p.paymentTime = isar.paymentTime;
    p.createdAt = isar.createdAt;
    return p;
}
