#pragma once
// Records of the Qpos fiscal module, and the one fiscal result record that
// every module path gives back (`QposReceiptInfo`) and the module state that
// every status query fills (`QposFiscalInfo`).

#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <optional>

// A registered receipt. Callers copy it into the order's fiscal fields.
struct QposReceiptInfo {
    QString appletVersion;
    QString terminalId;
    QString receiptSeq;
    QString dateTime;
    QString fiscalSign;
    QString qrCodeUrl;
    QString receiptId; // the module's own receipt id; only the Rahmat path fills it

    // Each key's value as text; absent or null keys give the empty text.
    static QposReceiptInfo fromJson(const Json& j);
    bool operator==(const QposReceiptInfo&) const = default;
};

// The module's state. Whole-number fields accept only a JSON integer (or
// nothing); anything else throws JsonReadError.
struct QposFiscalInfo {
    QString terminalId;
    QString serialNumber;
    QString appletVersion;
    QString currentTime;
    QString currentReceiptSeq;
    qint64 receiptCount = 0;
    qint64 receiptMaxCount = 0;
    qint64 zReportCount = 0;
    qint64 zReportMaxCount = 0;

    static QposFiscalInfo fromJson(const Json& j);
};

struct QposZReportInfo {
    QString terminalId;
    QString number;
    QString openTime;
    QString closeTime;
    qint64 totalSaleCount = 0;
    qint64 totalRefundCount = 0;
    qint64 totalSaleCash = 0;
    qint64 totalRefundCash = 0;
    qint64 totalSaleCard = 0;
    qint64 totalRefundCard = 0;
    qint64 totalSaleVAT = 0;
    qint64 totalRefundVAT = 0;

    static QposZReportInfo fromJson(const Json& j);
};

struct QposLocation {
    double latitude = 0;
    double longitude = 0;
    Json toJson() const;
};

struct QposReceiptItem {
    QString name;
    QString spic;
    QString barcode;
    QString label; // empty when the line has no marking code
    qint64 units = 1;
    QString packageCode;
    qint64 ownerType = 0;
    qint64 amount = 0; // thousandths
    qint64 price = 0;
    qint64 discount = 0;
    qint64 vatPercent = 0;
    qint64 vat = 0;
    qint64 other = 0;

    Json toJson() const;
};

struct QposRefundInfo {
    QString terminalId;
    QString receiptSeq;
    QString dateTime;
    QString fiscalSign;
    Json toJson() const;
};

// The sale and advance request; with `refundInfo` the refund request.
struct QposSaleRequest {
    QString receiptNumber;
    qint64 receivedCash = 0;
    qint64 receivedCard = 0;
    QString time;
    QposLocation location;
    QList<QposReceiptItem> items;
    std::optional<QposRefundInfo> refundInfo;

    Json toJson() const;
};
using QposRefundRequest = QposSaleRequest;

template <typename T>
struct QposResponse {
    qint64 code = -1;
    QString message;
    std::optional<T> data;
    // The HTTP status of the module's answer; 0 when no answer came.
    int httpStatus = 0;

    bool isSuccess() const { return code == 0; }
};
