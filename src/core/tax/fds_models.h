#pragma once
// Records of the FDS fiscal-drive service. Requests are written with their
// keys in a fixed order; answers are read strictly: a key present with
// another type than its own throws JsonReadError (a text key also takes a
// number or a flag as its text form).

#include "core/utils/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct FdsLocation {
    double latitude = 0;
    double longitude = 0;
    Json toJson() const;
};

struct FdsReceiptItem {
    QString name;
    QString spic;
    QString barcode;
    QStringList labels; // "Labels" written only when not empty
    QString packageCode;
    qint64 ownerType = 0;
    qint64 price = 0; // the whole line
    qint64 amount = 0; // thousandths
    qint64 discount = 0;
    qint64 other = 0;
    qint64 vatPercent = 0;
    qint64 vat = 0;

    Json toJson() const;
};

// The sale receipt a refund or a credit refers to.
struct FdsSaleReceiptInfo {
    QString terminalId;
    qint64 receiptSeq = 0;
    QString dateTime; // fourteen digits
    QString fiscalSign;
    Json toJson() const;
};
using FdsRefundInfo = FdsSaleReceiptInfo;

struct FdsReceiptRequest {
    qint64 receivedCash = 0;
    qint64 receivedCard = 0;
    QString time;
    qint64 type = 0;      // 0 sale or refund, 1 advance, 2 credit
    qint64 operation = 0; // 0 sale, 1 refund
    FdsLocation location;
    QList<FdsReceiptItem> items;
    std::optional<FdsRefundInfo> refundInfo;
    std::optional<QString> advanceContractId;
    std::optional<FdsSaleReceiptInfo> saleReceiptInfo;

    Json toJson() const;
};

struct FdsReceiptResult {
    QString terminalId;
    qint64 receiptSeq = 0;
    QString dateTime;
    QString fiscalSign;
    QString qrCodeUrl;
    static FdsReceiptResult fromJson(const Json& j);
};

struct FdsDeviceInfo {
    QString factoryId;
    QString appletVersion;
    static FdsDeviceInfo fromJson(const Json& j);
};

struct FdsZReportInfo {
    QString openTime;
    QString closeTime;
    static FdsZReportInfo fromJson(const Json& j);
};

struct FdsFiscalModuleInfo {
    QString appletVersion;
    QString terminalId;
    bool locked = false;
    static FdsFiscalModuleInfo fromJson(const Json& j);
};

struct FdsFiscalMemoryInfo {
    qint64 receiptSeq = 0;
    QString lastOperationTime;
    qint64 zReportsCount = 0;
    qint64 receiptsCount = 0;
    static FdsFiscalMemoryInfo fromJson(const Json& j);
};

// Callers look at the success flag only; the answer is still type-tested.
struct FdsSyncResult {
    static FdsSyncResult fromJson(const Json& j);
};

template <typename T>
struct FdsResponse {
    bool success = false;
    std::optional<QString> error;
    std::optional<T> data;

    static FdsResponse ok(T value) { return FdsResponse{true, std::nullopt, std::move(value)}; }
    static FdsResponse fail(QString text) { return FdsResponse{false, std::move(text), std::nullopt}; }
    QString errorText() const { return error.value_or(QString()); }
};

// The data of an operation without data.
struct FdsNone {};
