/*
 * Keeps the one sign-in record in the secret store and reads the expiry out of a token. A read
 * asks the secret store first and turns to the older plain box only when nothing is there; a
 * record found in the box goes through saveToken, which writes the secret and then clears the box.
 * Reading reports its failures as none, while saving lets them reach the caller.
 */
#include "core/cloud/cloud_token_db.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "core/services/secret_store.h"
#include "core/utils/async.h"

#include <QDebug>
#include <QStringList>

#include <stdexcept>

CloudToken CloudToken::fromJson(const Json& j)
{
    if (!j.is_object())
        throw JsonReadError("the token record is not an object");
    CloudToken t;
    t.token = json::requireString(j, "token");
    t.refresh = json::requireString(j, "refresh");
    t.branchId = json::requireString(j, "branchId");
    t.expires = json::requireInt(j, "expires");
    return t;
}

Json CloudToken::toJson() const
{
    Json j = Json::object();
    j["token"] = token;
    j["refresh"] = refresh;
    j["branchId"] = branchId;
    j["expires"] = expires;
    return j;
}

namespace {

// The record from stored text or a stored object. The parser's own message
// quotes the text it read, so a text that is not JSON is reported in our
// words only: the value is a secret.
CloudToken readRecord(const Json& stored)
{
    // The record may be an object or a string that itself holds the JSON text; the string is
    // parsed a second time.
    if (stored.is_string()) {
        Json parsed;
        try {
            parsed = json::parse(json::fromUtf8(stored.get<std::string>()));
        } catch (const JsonReadError&) {
            throw JsonReadError("the stored record is not JSON");
        }
        return CloudToken::fromJson(parsed);
    }
    return CloudToken::fromJson(stored);
}

void logGetError(const QString& error)
{
    qInfo().noquote() << QStringLiteral("error on get token: ") + error;
}

} // namespace

CloudTokenDB::CloudTokenDB()
    : CloudTokenDB(SecretStore::process())
{
}

CloudTokenDB::CloudTokenDB(std::shared_ptr<SecretStore> secrets)
    : _secrets(std::move(secrets))
{
}

QCoro::Task<std::optional<CloudToken>> CloudTokenDB::getToken()
{
    try {
        const std::optional<QByteArray> secret = co_await _secrets->read(kSecretName);
        if (secret) {
            Json stored;
            try {
                stored = json::parse(*secret);
            } catch (const JsonReadError&) {
                throw JsonReadError("the stored record is not JSON");
            }
            // A secret that does not read ends in none through the outer catch; the box is not
            // tried in its place.
            co_return readRecord(stored);
        }
        // The older plain form: read it, then keep it protected only.
        auto box = co_await AppDatabase::openBox(kBoxName);
        const Json plain = box->getJson(kKey);
        if (plain.is_null())
            co_return std::nullopt;
        // Read before the move, so a plain record that does not read stays in the box untouched.
        CloudToken token = readRecord(plain);
        try {
            co_await saveToken(token);
        } catch (...) {
            // A failed move does not cost the sign-in: the token is still returned, and if the
            // secret was not written, the next read finds the plain record again.
            qInfo().noquote() << "CloudTokenDB: could not move the sign-in into the secret store: "
                                     + Async::describeCurrentException();
        }
        co_return token;
    } catch (...) {
        logGetError(Async::describeCurrentException());
    }
    co_return std::nullopt;
}

QCoro::Task<> CloudTokenDB::saveToken(CloudToken token)
{
    // The secret is written first: if that throws, the plain record has not been deleted yet.
    co_await _secrets->write(kSecretName, json::dump(token.toJson()));
    auto box = co_await AppDatabase::openBox(kBoxName);
    if (box->containsKey(kKey))
        co_await box->deleteKey(kKey);
}

qint64 Jwt::expiry(const QString& jwt)
{
    const QStringList parts = jwt.split(QLatin1Char('.'));
    if (parts.size() != 3)
        throw std::runtime_error("the token is not a JWT");
    // The payload is the middle part, in the URL alphabet of Base64. The abort flag turns a stray
    // character into an error; without it the decoder would skip it and go on.
    const auto payload = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload)
        throw std::runtime_error("the token's payload is not Base64");
    Json claims;
    try {
        claims = json::parse(*payload);
    } catch (const JsonReadError&) {
        throw std::runtime_error("the token's payload is not JSON");
    }
    if (!claims.is_object())
        throw std::runtime_error("the token's payload is not an object");
    const Json* exp = json::find(claims, "exp");
    // A number in quotes is refused as well.
    if (!exp || !exp->is_number())
        throw std::runtime_error("the token has no expiry");
    // A fractional time is cut to whole seconds: 1000.9 gives 1000.
    return exp->is_number_integer() ? exp->get<qint64>() : qint64(exp->get<double>());
}
