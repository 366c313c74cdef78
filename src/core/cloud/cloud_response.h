#pragma once
// The result of every call of the cloud client and of the online payment
// client. A call never throws for a network failure: it says so here.

#include "core/cloud/models/payment_invoice.h"
#include "core/utils/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct CloudResponse {
    // No usable token was at hand, or the service answered 401.
    bool unauthorized = false;
    // The call got its 2xx answer.
    bool success = false;
    // What failed.
    std::optional<QString> error;
    // Why no answer came (a host not found, no answer in time, ...), in the
    // screens' language; set by the sign-in.
    std::optional<QString> transportError;
    // The payload of the cloud calls: the answer object.
    std::optional<Json> data;
    // The payload of the payment calls.
    std::optional<PaymentInvoice> invoice;

    // Set by the cloud ingest call only.
    bool acked = false;
    QStringList acceptedEventIds;
    QStringList duplicateEventIds;
    QStringList rejectedEventIds;
    std::optional<qint64> serverSeq;
    // Set by the cloud ingest ("gaps") and reconcile ("missingSeqs") calls.
    QList<qint64> missingSeqs;
};
