#pragma once
// Client of the Rahmat fiscal module ("/api/v1/operations", "contragents"
// and "receipts"). Transport failures and answers without usable data come
// back as failed RahmatResponse records; nothing is retried or stored. A
// receipt operation may be given `late`: an answer that comes after the
// client's receive time-out (the call has given its failure already), read
// the same way, goes there.

#include "core/network/peer_http.h"
#include "core/tax/rahmat_models.h"

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

class RahmatService {
public:
    static inline const QString kDefaultBaseUrl = QStringLiteral("http://127.0.0.1:12346");
    // Receipts are read in pages of this size until a short page.
    static constexpr int kReceiptPageSize = 500;
    // Pages read at most (a module never holds more receipts than this).
    static constexpr int kReceiptPagesLimit = 200;

    explicit RahmatService(QString baseUrl, PeerHttp::Timeouts timeouts = PeerHttp::Timeouts{});

    const QString& baseUrl() const { return _baseUrl; }

    // Receipt operations (sale 3, refund 4, advance 8, credit 10).
    using LateReceipt = std::function<void(RahmatResponse<RahmatReceiptResult>)>;
    QCoro::Task<RahmatResponse<RahmatReceiptResult>> operationWithReceipt(RahmatOperationRequest request,
                                                                          LateReceipt late = {});
    // Shift operations (shift report 7, shift close 2).
    QCoro::Task<RahmatResponse<RahmatShiftInfo>> operationWithShiftInfo(RahmatOperationRequest request);
    QCoro::Task<RahmatResponse<RahmatContragentInfo>> getContragents();
    // Every stored receipt, page by page.
    QCoro::Task<RahmatResponse<QList<RahmatReceiptListItem>>> getReceipts();

    // Trimmed, trailing "/" removed, then one trailing "/api/v1" removed.
    static QString normalizeBaseUrl(const QString& text);

    // The answer as the module delivered it: JSON when it declared JSON
    // (and it reads), else the body text.
    struct Delivered {
        Json body;
        bool isText = false;
    };
    static Delivered delivered(const PeerHttpReply& reply);
    // The usable data of an answer, or none.
    static std::optional<Json> extractData(const Delivered& answer);
    static bool isErrorBody(const Json& object);
    static QString extractServerError(const Delivered& answer);

private:
    template <typename T, typename Read>
    QCoro::Task<RahmatResponse<T>> operation(RahmatOperationRequest request, QString kind, Read read,
                                             PeerHttp::LateAnswer late = {});
    // The answer to an operation of `code` as `operation` reads it.
    template <typename T, typename Read>
    static RahmatResponse<T> answerOf(qint64 code, const QString& kind, const PeerHttpReply& reply, Read read);
    template <typename T>
    static RahmatResponse<T> errorResponse(const QString& tag, const PeerHttpReply& reply);
    template <typename T>
    static RahmatResponse<T> failResponse(const QString& message);

    QString _baseUrl;
    PeerHttp _http;
};
