#pragma once
// The till's client of the maker's cloud service: it keeps the account's
// tokens (renewing the access token lazily when it has expired), sends
// batches of outbox events, asks which sequence numbers the cloud is
// missing, uploads product images and tells whether the cloud may be used.
//
// Contract for callers:
//  - no call lets a network failure through: it gives a CloudResponse with
//    `success` false (or false, or none); only errors that are not transport
//    failures (a secret store that cannot be used) reach the caller;
//  - without usable credentials ingest and reconcile send nothing and say
//    `unauthorized`; a 401 answer says the same and leaves the stored token;
//  - requests have an idle time-out (60 s by default): a hung request ends
//    as a failure instead of holding its caller for good;
//  - the login body and the tokens never reach a log line.

#include "core/cloud/cloud_response.h"
#include "core/cloud/cloud_token_db.h"
#include "core/cloud/models/cloud_event.h"
#include "core/network/peer_http.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class SecretStore;

class TavrixCloudServices {
public:
    // The largest JSON text of a request, in UTF-8 bytes (1023 × 1024).
    static constexpr qint64 kMaxRequestBytes = 1047552;

    struct Options {
        QString baseUrl;              // empty: CloudConfig::apiBaseUrl()
        PeerTimeouts timeouts = idleTimeouts();
        std::shared_ptr<SecretStore> secrets; // none: the process's store
    };
    static PeerTimeouts idleTimeouts(std::chrono::milliseconds idle = std::chrono::seconds(60));

    TavrixCloudServices();
    explicit TavrixCloudServices(Options options);

    const QString& baseUrl() const { return _baseUrl; }
    CloudTokenDB& tokenDb() { return _tokens; }

    // The stored token, renewed first when its access token has expired;
    // none without a usable one.
    QCoro::Task<std::optional<CloudToken>> getTokenData();
    // Signs the till in and stores the new credentials.
    QCoro::Task<CloudResponse> signIn(QString password, QString username);
    QCoro::Task<CloudResponse> ingestEvent(CloudEventIngestion batch);
    QCoro::Task<CloudResponse> reconcile(qint64 fromSeq, qint64 toSeq);
    // True when there was nothing to upload or the upload was taken. Only a
    // regular file inside the program's image folder is uploaded; any other
    // path counts as no file.
    QCoro::Task<bool> uploadProductImage(QString imagePath, QString productId);
    // "/api/v1/pos/products/<id>/image", the id percent-encoded.
    static QString uploadImage(const QString& productId);
    // True when the value's JSON text is larger than kMaxRequestBytes.
    static bool checkRequestSize(const Json& value);
    // Internet reachable and the till's `offline` switch off.
    static QCoro::Task<bool> hasConnection();

private:
    QUrl url(const QString& path) const;
    QCoro::Task<CloudResponse> authorizedFailure(const char* logPrefix, const PeerHttpReply& reply);

    QString _baseUrl;
    PeerHttp _http;
    CloudTokenDB _tokens;
};
