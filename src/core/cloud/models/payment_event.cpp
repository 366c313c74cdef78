/*
 * Reads one payment event from JSON, failing as a whole on a wrong type so that no half-read event
 * reaches the caller.
 */
#include "core/cloud/models/payment_event.h"

PaymentEvent PaymentEvent::fromJson(const Json& j)
{
    // Null and arrays are refused here too, before a key is looked up.
    if (!j.is_object())
        throw JsonReadError("a payment event is not an object");
    PaymentEvent e;
    e.id = json::optionalString(j, "id");
    e.orderId = json::optionalString(j, "orderId");
    e.invoiceUuid = json::optionalString(j, "invoiceUuid");
    e.amount = json::optionalInt(j, "amount");
    e.status = json::optionalString(j, "status");
    // Read for their types only.
    (void)json::optionalString(j, "cardPan");
    (void)json::optionalString(j, "ps");
    (void)json::optionalString(j, "receiptUrl");
    (void)json::optionalString(j, "paymentTime");
    return e;
}
