#pragma once
// The client of the maker's online payment service, under
// "/payment/api/v1/pos/" of the cloud address: creates an invoice for an
// order with its receipt lines, reads and refunds it, polls its state and
// listens to the service's event stream.
//
// Contract for callers:
//  - every request carries the cloud access token as a bearer token (the
//    cloud client's, renewed by it when expired); without one nothing is
//    sent and the result says `unauthorized`;
//  - transport failures and statuses outside 200..299 never throw: the
//    result says `success` false, `unauthorized` for 401 only, and `error`
//    the answer's body (absent without one);
//  - a 2xx answer that is not a readable invoice throws to the caller (an
//    "amount" of 1.5 or 2.0 is not an integer);
//  - requests have an idle time-out (60 s by default);
//  - a new event channel closes the one before it; tokens and card numbers
//    never reach a log line.

#include "core/cloud/cloud_response.h"
#include "core/cloud/models/ofd_item.h"
#include "core/cloud/payment_streams.h"
#include "core/network/peer_http.h"
#include "core/network/sse_channel.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class TavrixPaymentServices {
public:
    // The access token to sign with, or none.
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

    struct Options {
        QString baseUrl; // empty: CloudConfig::apiBaseUrl()
        PeerTimeouts timeouts{std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(60)};
        TokenSource token; // empty: the cloud client's stored token
        PaymentStatusPoll::Options poll;
        std::chrono::milliseconds sseRetry{3000};
        std::chrono::milliseconds sseGiveUp{5000};
        PeerTimeouts sseTimeouts{std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(60)};
    };

    TavrixPaymentServices();
    explicit TavrixPaymentServices(Options options);
    ~TavrixPaymentServices();
    TavrixPaymentServices(const TavrixPaymentServices&) = delete;
    TavrixPaymentServices& operator=(const TavrixPaymentServices&) = delete;

    // POST "invoice" with {"orderId", "amount", "ofdItems", "lang": "uz"}.
    QCoro::Task<CloudResponse> createInvoice(qint64 amount, QList<OfdItem> items, QString orderId);
    // GET "<invoiceUuid>".
    QCoro::Task<CloudResponse> checkPaymentStatus(QString invoiceUuid);
    // POST "<invoiceUuid>/refund" without a body.
    QCoro::Task<CloudResponse> refund(QString invoiceUuid);

    // Repeated status reads (Options::poll); begins on the next turn of the
    // loop. The caller owns it.
    std::unique_ptr<PaymentStatusPoll> pollPaymentStatus(QString invoiceUuid);
    // The payment events; the caller owns the stream, the client the channel.
    std::unique_ptr<PaymentEventStream> connectSSE();
    // Closes the open channel (its stream ends) and forgets it.
    void disconnectSSE();
    bool hasChannel() const { return bool(_sseChannel); }

    // "/payment/api/v1/pos/<uuid>" and ".../<uuid>/refund", the uuid
    // percent-encoded.
    static QString invoiceStatusPath(const QString& invoiceUuid);
    static QString refundPath(const QString& invoiceUuid);
    static Json invoiceBody(qint64 amount, const QList<OfdItem>& items, const QString& orderId);

private:
    QCoro::Task<std::optional<QString>> getValidToken();
    QCoro::Task<CloudResponse> call(QByteArray method, QString path, std::optional<QByteArray> body,
                                    const char* errorLine);
    QCoro::Task<> openChannel(QPointer<PaymentEventStream> stream);
    QUrl url(const QString& path) const;

    Options _options;
    QPointer<SseChannel> _sseChannel;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
