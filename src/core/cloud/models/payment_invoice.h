#pragma once
// The online-payment invoice of an order, as the payment service describes
// it. A newer state of the same invoice is a new record.

#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QMetaType>
#include <QString>

#include <optional>

struct PaymentInvoiceIsar;

struct PaymentInvoice {
    QString id;
    QString branchId;
    QString orderId;
    QString invoiceUuid;
    QString invoiceId;
    // Whole currency units.
    qint64 amount = 0;
    // "draft", "progress", "success", "error", "revert", or any other text.
    QString status;
    std::optional<QString> cardPan;
    std::optional<QString> ps;
    std::optional<QString> receiptUrl;
    std::optional<QString> checkoutUrl;
    std::optional<QString> shortLink;
    std::optional<QString> ofdReceiptUrl;
    std::optional<DateTime> paymentTime;
    std::optional<DateTime> createdAt;

    bool isSuccess() const { return status == QLatin1String("success"); }
    bool isError() const { return status == QLatin1String("error"); }
    bool isReverted() const { return status == QLatin1String("revert"); }

    static PaymentInvoice fromJson(const Json& j);
    Json toJson() const;
    static PaymentInvoice fromIsar(const PaymentInvoiceIsar& isar);
};

Q_DECLARE_METATYPE(PaymentInvoice)
