#pragma once
// Records of the Rahmat fiscal module: the operation request with its lines,
// location, refund reference and payment block (snake_case keys, written in
// a fixed order, unset fields left out), and the answers it gives. Answer
// readers take a number where a text is expected (its text form).

#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace rahmat {
// Missing -> 0; an integer; a real cut toward zero; a text read as an
// integer, else as a real cut; anything else 0.
qint64 asInt(const Json* value);
// Missing -> none; a number; a text read as a real, else none.
std::optional<double> asDoubleOrNull(const Json* value);
} // namespace rahmat

struct RahmatLocation {
    double latitude = 0;
    double longitude = 0;
    Json toJson() const;
};

struct RahmatReceiptItem {
    QString classifierClassCode;
    QString productName;
    double productPrice = 0;
    double totalProductPrice = 0;
    double productDiscount = 0;
    bool productWithoutVat = false;
    double count = 0;
    qint64 productVatPercent = 0;
    double other = 0;
    bool isBottling = false;
    bool noCheckMark = false;
    std::optional<QString> productMark;
    std::optional<QString> productLabel;
    std::optional<QString> productBarcode;
    std::optional<QString> productBarcodesBarcode; // one {"type": null, "barcode"} entry
    std::optional<QString> ikpu;
    std::optional<QString> packageCode;
    std::optional<QString> productPackage;
    QString productPackageName = QStringLiteral("dona");

    Json toJson() const;
};

struct RahmatRefundInfo {
    QString terminalId;
    qint64 receiptSeq = 0;
    QString dateTime;
    QString fiscalSign;
};

struct RahmatPaymentBlock {
    QString type; // "avance" or "credit"
    qint64 avansed = 0;
    qint64 paid = 0;
    qint64 credited = 0;
    qint64 totalSum = 0;
    std::optional<QString> receiptGnkFiscalSign;
    std::optional<qint64> receiptGnkReceiptSeq;

    Json toJson() const;
};

struct RahmatOperationRequest {
    qint64 moduleOperationType = 0;
    std::optional<qint64> receiptSum;
    QString receiptCashierName = QStringLiteral("Kassir");
    std::optional<qint64> receiptGnkReceivedCash;
    std::optional<qint64> receiptGnkReceivedCard;
    QString receiptGnkTime;
    std::optional<QString> terminalId; // written under two keys
    std::optional<QString> shiftId;
    std::optional<QString> moduleGnkId;
    std::optional<QString> receiptGnkDateTime;
    std::optional<QString> queueNumber;
    std::optional<QList<RahmatReceiptItem>> items;
    std::optional<RahmatLocation> location;
    std::optional<QString> receiptSaleId;
    std::optional<RahmatRefundInfo> refundInfo;
    std::optional<RahmatPaymentBlock> payment;
    std::optional<QString> receiptGnkFiscalSign;

    Json toJson() const;
};

struct RahmatReceiptResult {
    QString receiptId;
    QString receiptGnkTerminalId;
    QString receiptGnkReceiptSeq;
    QString receiptGnkFiscalSign;
    QString receiptGnkAppletVersion;
    QString receiptGnkDateTime;
    QString receiptGnkQrCodeUrl;

    static RahmatReceiptResult fromJson(const Json& j);
};

struct RahmatShiftInfo {
    QString fiscalSerialNumber;
    QString terminalId;
    QString appletVersion;
    qint64 currentReceiptSeq = 0;

    static RahmatShiftInfo fromJson(const Json& j);
};

struct RahmatContragentInfo {
    QString moduleGnkTerminalId;
    QString moduleTerminalId;

    static RahmatContragentInfo fromJson(const Json& j);
};

struct RahmatReceiptListLine {
    QString name;
    qint64 amount = 0;
    qint64 vat = 0; // tiyin

    static RahmatReceiptListLine fromJson(const Json& j);
};

struct RahmatReceiptListItem {
    std::optional<Json> receipt; // the inner receipt object
    qint64 moduleOperationType = 0;
    QString fiscalSign;
    QString receiptSeq;
    // The order the receipt was asked for (its `queue_number`) and the
    // receipt's QR code address: what a request left without an answer is
    // settled by.
    QString orderId;
    QString qrCodeUrl;
    std::optional<DateTime> time;
    qint64 receivedCash = 0;
    qint64 receivedCard = 0;
    QList<RahmatReceiptListLine> lines;

    qint64 totalVatTiyin() const;
    static RahmatReceiptListItem fromJson(const Json& j);
};

template <typename T>
struct RahmatResponse {
    bool success = false;
    QString error;
    std::optional<T> data;

    static RahmatResponse ok(T value) { return RahmatResponse{true, {}, std::move(value)}; }
    static RahmatResponse fail(QString text) { return RahmatResponse{false, std::move(text), std::nullopt}; }
};
