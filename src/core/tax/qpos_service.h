#pragma once
// Client of the Qpos fiscal module: every call is one POST of
// {"method", "params"} to the base address + "/api". An answer with "result"
// is a success (code 0, "OK"); otherwise the module's "code" and "message".
// Transport failures never throw (code -1 and the error text); an answer
// of the wrong types ("code" that is no integer, a count that is no whole
// number) throws JsonReadError to the caller.
//
// A receipt call may be given `late`: when its answer comes after the
// client's receive time-out (the call has given its failure already), the
// answer read the same way goes there.

#include "core/network/peer_http.h"
#include "core/tax/qpos_models.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QposService {
public:
    static inline const QString kDefaultBaseUrl = QStringLiteral("http://127.0.0.1:2040");

    explicit QposService(QString baseUrl = kDefaultBaseUrl, PeerHttp::Timeouts timeouts = PeerHttp::Timeouts{});

    const QString& baseUrl() const { return _baseUrl; }

    using LateReceipt = std::function<void(QposResponse<QposReceiptInfo>)>;

    QCoro::Task<QposResponse<QposReceiptInfo>> saleReceipt(QposSaleRequest request, LateReceipt late = {});
    QCoro::Task<QposResponse<QString>> openZReport();
    QCoro::Task<QposResponse<QposZReportInfo>> getZReportInfo(qint64 number);
    QCoro::Task<QposResponse<QposReceiptInfo>> advanceReceipt(QposSaleRequest request);
    QCoro::Task<QposResponse<QposFiscalInfo>> getInfo();
    QCoro::Task<QposResponse<qint64>> getZReportCount();
    QCoro::Task<QposResponse<QString>> closeZReport();
    QCoro::Task<QposResponse<Json>> sendReceipt();
    QCoro::Task<QposResponse<QposReceiptInfo>> refundReceipt(QposRefundRequest request, LateReceipt late = {});

    // One raw call: the code, message and raw data of the answer.
    QCoro::Task<QposResponse<Json>> call(QString method, std::optional<Json> params = std::nullopt);

private:
    // A receipt call that hands a late answer to `late`.
    QCoro::Task<QposResponse<QposReceiptInfo>> receiptCall(QString method, Json params, LateReceipt late);
    // The answer of `method` as a call gives it.
    static QposResponse<Json> responseOf(const QString& method, const PeerHttpReply& reply);
    template <typename T, typename Read>
    static QposResponse<T> objectData(const QposResponse<Json>& raw, Read read);

    QString _baseUrl;
    PeerHttp _http;
};
