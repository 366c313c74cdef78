#pragma once
// One event of the payment service's event stream: which invoice of which
// order moved to which state. Every field may be absent.

#include "core/utils/json.h"

#include <QMetaType>
#include <QString>

#include <optional>

struct PaymentEvent {
    std::optional<QString> id;
    std::optional<QString> orderId;
    std::optional<QString> invoiceUuid;
    std::optional<qint64> amount;
    std::optional<QString> status;

    // Kept keys take a value of their type or stay absent. "cardPan", "ps",
    // "receiptUrl" and "paymentTime" are checked but not kept. A value of a
    // wrong type in any of them throws JsonReadError.
    static PaymentEvent fromJson(const Json& j);
};

Q_DECLARE_METATYPE(PaymentEvent)
