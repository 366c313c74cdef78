#pragma once
// The stored cloud credentials: the access and refresh tokens of the
// account, its branch id and the lifetime the cloud gave with the last
// sign-in or renewal.
//
// The record lives in the secret store (the operating system's protected
// store, or the owner-only file where none runs), never in clear in a box.
// A record found in the older plain form (box "cloud_token_data", key
// "token_data") is still read, moved into the secret store and removed from
// the box. Tokens are never written to a log line.

#include "core/utils/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class SecretStore;

struct CloudToken {
    QString token;    // the access token (a JWT)
    QString refresh;  // the refresh token (a JWT)
    QString branchId; // kept through every renewal
    qint64 expires = 0; // "expiresIn" of the last sign-in or renewal, seconds

    // Needs all four keys with their types.
    static CloudToken fromJson(const Json& j);
    // {"token", "refresh", "branchId", "expires"}
    Json toJson() const;
};

class CloudTokenDB {
public:
    static inline const QString kBoxName = QStringLiteral("cloud_token_data");
    static inline const QString kKey = QStringLiteral("token_data");
    // The name of the record in the secret store.
    static inline const QString kSecretName = QStringLiteral("cloud_token_data.token_data");

    // On the process's secret store.
    CloudTokenDB();
    explicit CloudTokenDB(std::shared_ptr<SecretStore> secrets);

    // The stored record, or none when there is none or it does not read (a
    // console line "error on get token: " says why, without the value).
    QCoro::Task<std::optional<CloudToken>> getToken();
    // Replaces the stored record. A store that cannot be used throws.
    QCoro::Task<> saveToken(CloudToken token);

private:
    std::shared_ptr<SecretStore> _secrets;
};

namespace Jwt {
// The "exp" claim of a JWT (seconds since the epoch). Throws
// std::runtime_error when the text is not three dot-separated parts or its
// payload is not a JSON object with an integer "exp".
qint64 expiry(const QString& jwt);
} // namespace Jwt
