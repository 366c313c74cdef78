#pragma once
// Client of the FDS fiscal-drive service. Every operation is a POST under
// the base address; the drive's factory id is the last path segment. No
// operation throws for a network or HTTP failure: it gives a failed
// FdsResponse with the error text (the answer's body, else the client's
// message, else the failure kind). An answer of the expected form whose
// values have the wrong types throws JsonReadError.
//
// The receipt calls may be given `late`: when the registration's answer
// comes after the client's receive time-out (the call has given its failure
// already), the answer read the same way goes there.
//
// The POS-lock key is sent only by lockPos, inside the query; it is never
// written to a log line.

#include "core/network/peer_http.h"
#include "core/tax/fds_models.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class FdsService {
public:
    static inline const QString kDefaultBaseUrl = QStringLiteral("http://127.0.0.1:3449");

    explicit FdsService(QString baseUrl, std::optional<QString> factoryId = std::nullopt,
                        std::optional<QString> secretKey = std::nullopt,
                        PeerHttp::Timeouts timeouts = PeerHttp::Timeouts{});

    const std::optional<QString>& factoryId() const { return _factoryId; }
    const std::optional<QString>& secretKey() const { return _secretKey; }

    QCoro::Task<FdsResponse<QList<FdsDeviceInfo>>> listDevices();
    QCoro::Task<FdsResponse<QString>> getTxId(QString factoryId, FdsReceiptRequest request);
    using LateReceipt = std::function<void(FdsResponse<FdsReceiptResult>)>;
    QCoro::Task<FdsResponse<FdsReceiptResult>> registerTxId(QString factoryId, QString txId, LateReceipt late = {});
    // ensureFactoryId, then GetTXID and RegisterTXID one after the other.
    QCoro::Task<FdsResponse<FdsReceiptResult>> saleReceipt(FdsReceiptRequest request, LateReceipt late = {});
    QCoro::Task<FdsResponse<FdsNone>> openZReport(QString factoryId);
    QCoro::Task<FdsResponse<FdsNone>> closeZReport(QString factoryId);
    QCoro::Task<FdsResponse<FdsZReportInfo>> getZReportInfo(QString factoryId);
    QCoro::Task<FdsResponse<FdsNone>> syncState(QString factoryId);
    QCoro::Task<FdsResponse<FdsFiscalModuleInfo>> getInfo(QString factoryId);
    QCoro::Task<FdsResponse<FdsFiscalMemoryInfo>> getFiscalMemoryInfo(QString factoryId);
    QCoro::Task<FdsResponse<FdsSyncResult>> syncReceipts(QString factoryId);
    QCoro::Task<FdsResponse<FdsSyncResult>> syncZReports(QString factoryId);
    QCoro::Task<FdsResponse<FdsNone>> lockPos(QString factoryId, QString key);
    // The known factory id when not empty, else the first listed drive's
    // (kept in this instance only), else none.
    QCoro::Task<std::optional<QString>> ensureFactoryId();

    // The query value of lockPos: the key followed by the 64 lower-case hex
    // digits of its SHA-256.
    static QString lockQueryValue(const QString& key);

private:
    // The factory id and the query values (already encoded) are
    // percent-encoded here.
    QUrl url(const QString& path, const QString& factoryId, const QString& query = {}) const;
    QCoro::Task<PeerHttpReply> post(QUrl url, std::optional<QByteArray> body = std::nullopt) const;
    template <typename T>
    static FdsResponse<T> transportFailure(const QString& operation, const PeerHttpReply& reply);
    template <typename T, typename Read>
    QCoro::Task<FdsResponse<T>> objectCall(QString operation, QUrl url, Read read);
    // The answer to `operation` as objectCall reads it.
    template <typename T, typename Read>
    static FdsResponse<T> objectOf(const QString& operation, const PeerHttpReply& reply, Read read);
    QCoro::Task<FdsResponse<FdsNone>> noDataCall(QString operation, QUrl url);

    QString _baseUrl;
    std::optional<QString> _factoryId;
    std::optional<QString> _secretKey;
    PeerHttp _http;
    PeerHttp _jsonHttp;
};
