/*
 * Makes the HTTP calls to the cloud API: sign-in, token renewal, event ingestion, reconciliation
 * and product image upload. signIn() stores a token through _tokens; the calls that need
 * authorisation go through getTokenData(), which hands back the stored token or renews it first,
 * and without one they send no request of their own. Ingestion and reconciliation report an HTTP
 * failure in the returned CloudResponse, while the image upload returns a bool that tells the
 * caller whether to try again. Request paths are joined to one base address, fixed in the
 * constructor.
 */
#include "core/cloud/tavrix_cloud_services.h"

#include "core/cloud/cloud_config.h"
#include "core/database/app_state_database.h"
#include "core/services/image_service.h"
#include "core/services/secret_store.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/uuid.h"
#include "core/utils/folder_paths.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>
#include <QUrlQuery>

namespace {

using Header = PeerHttp::Header;

void cloudLog(const QString& line)
{
    qInfo().noquote() << line;
}

QList<Header> jsonHeaders()
{
    return {{"Content-Type", "application/json"}};
}

// Works on its own copy of the headers, so the caller's list is unchanged. Called without a list
// it gives the authorisation header alone, as the GET request needs.
QList<Header> bearer(const CloudToken& token, QList<Header> headers = {})
{
    headers.append({"Authorization", "Bearer " + token.token.toUtf8()});
    return headers;
}

// A missing key gives an empty list, so an answer that leaves a list out reads the same as one
// that sends it empty.
QStringList stringList(const Json& body, const char* key)
{
    const Json* list = json::find(body, key);
    if (!list)
        return {};
    return json::listOf<QString>(*list, [](const Json& e) { return json::asString(e); });
}

QList<qint64> intList(const Json& body, const char* key)
{
    const Json* list = json::find(body, key);
    if (!list)
        return {};
    return json::listOf<qint64>(*list, [](const Json& e) { return json::asInt(e); });
}

// The reply's failure for a log line: its message, never its request.
QString failureText(const PeerHttpReply& reply)
{
    if (!reply.errorMessage.isEmpty())
        return reply.errorMessage;
    return PeerHttpReply::failureName(reply.failure);
}

// Whole seconds since the epoch, the unit in which a JWT states its expiry.
qint64 nowSeconds()
{
    return Clock::nowMicros() / 1000000;
}

} // namespace

PeerTimeouts TavrixCloudServices::idleTimeouts(std::chrono::milliseconds idle)
{
    return PeerTimeouts{idle, idle, idle};
}

TavrixCloudServices::TavrixCloudServices()
    : TavrixCloudServices(Options{})
{
}

// An empty base address and a null secret store stand for the defaults: the configured address and
// the process-wide store.
TavrixCloudServices::TavrixCloudServices(Options options)
    : _baseUrl(options.baseUrl.isEmpty() ? CloudConfig::apiBaseUrl() : options.baseUrl),
      _http(options.timeouts),
      _tokens(options.secrets ? options.secrets : SecretStore::process())
{
    // Request paths begin with a slash, so trailing ones are cut from the base; a loop is used
    // because there may be several. A base ending in "//" loses both, and the joined address has
    // exactly one slash at the seam.
    while (_baseUrl.endsWith(QLatin1Char('/')))
        _baseUrl.chop(1);
}

QUrl TavrixCloudServices::url(const QString& path) const
{
    return QUrl(_baseUrl + path);
}

// Returns a token fit for use, or none. There are three cases: the access token still runs and is
// returned as stored; the refresh token has run out too, and a new sign-in is needed; or the pair
// is renewed over the network. Errors from the expiry check onward are logged and become "none",
// but one from reading the store reaches the caller.
QCoro::Task<std::optional<CloudToken>> TavrixCloudServices::getTokenData()
{
    const std::optional<CloudToken> stored = co_await _tokens.getToken();
    if (!stored)
        co_return std::nullopt;
    try {
        // The comparison is strict: a token that expires in the current second is already renewed.
        if (Jwt::expiry(stored->token) > nowSeconds())
            co_return stored;
        if (Jwt::expiry(stored->refresh) <= nowSeconds()) {
            cloudLog(QStringLiteral("refresh expired"));
            co_return std::nullopt;
        }
        Json body = Json::object();
        body["refreshToken"] = stored->refresh;
        const QByteArray bodyText = json::dump(body);
        const QUrl address = url(QStringLiteral("/api/v1/pos/auth/refresh"));
        const PeerHttpReply reply = co_await _http.sendWithHeaders("POST", address, bodyText, jsonHeaders());
        if (!reply.ok()) {
            cloudLog(QStringLiteral("error on refresh token: ") + failureText(reply)
                + (reply.hasAnswer() ? QStringLiteral(" (status %1)").arg(reply.status) : QString()));
            co_return std::nullopt;
        }
        const std::optional<Json> answer = reply.jsonBody();
        if (!answer || !answer->is_object())
            throw JsonReadError("the renewal answer is not a JSON object");
        CloudToken renewed;
        renewed.token = json::requireString(*answer, "accessToken");
        renewed.refresh = json::requireString(*answer, "refreshToken");
        renewed.expires = json::requireInt(*answer, "expiresIn");
        // The branch is not read from the renewal answer, so it is carried over from the old
        // token; without this line, saving would lose it.
        renewed.branchId = stored->branchId;
        // The new pair is stored before it is returned. If storing throws, the catch below turns
        // the renewal into "none".
        co_await _tokens.saveToken(renewed);
        co_return renewed;
    } catch (...) {
        cloudLog(QStringLiteral("error on refresh token: ") + Async::describeCurrentException());
    }
    co_return std::nullopt;
}

// A refusal comes back as a CloudResponse, but a successful status with an unreadable body throws
// to the caller, and no token is stored then.
QCoro::Task<CloudResponse> TavrixCloudServices::signIn(QString password, QString username)
{
    Json body = Json::object();
    body["username"] = username;
    body["password"] = password;
    const QByteArray bodyText = json::dump(body);
    const QUrl address = url(QStringLiteral("/api/v1/pos/auth/login"));
    const PeerHttpReply reply = co_await _http.sendWithHeaders("POST", address, bodyText, jsonHeaders());
    CloudResponse out;
    if (!reply.ok()) {
        cloudLog(QStringLiteral("Error on sign in client: ") + failureText(reply)
            + (reply.hasAnswer() ? QStringLiteral(" (status %1)").arg(reply.status) : QString()));
        const std::optional<Json> answer = reply.jsonBody();
        if (answer && answer->is_object()) {
            // The server's own text is preferred and is used only if it is a string. Otherwise
            // transportError is filled instead, so a failed sign-in has one of the two set.
            const Json* error = json::find(*answer, "error");
            if (error && error->is_string())
                out.error = json::asString(*error);
        }
        if (!out.error)
            out.transportError = reply.userText(address);
        co_return out;
    }
    const std::optional<Json> answer = reply.jsonBody();
    if (!answer || !answer->is_object())
        throw JsonReadError("the sign-in answer is not a JSON object");
    CloudToken token;
    token.token = json::requireString(*answer, "accessToken");
    token.refresh = json::requireString(*answer, "refreshToken");
    token.expires = json::requireInt(*answer, "expiresIn");
    token.branchId = json::requireString(*answer, "branchId");
    co_await _tokens.saveToken(token);
    out.success = true;
    co_return out;
}

// Turns a failed reply into a CloudResponse. The reply is held by reference, so callers must await
// this at once, while their own reply still exists. Status 401 sets unauthorized; error is filled
// only when the server answered, so a broken connection leaves it empty.
QCoro::Task<CloudResponse> TavrixCloudServices::authorizedFailure(const char* logPrefix, const PeerHttpReply& reply)
{
    cloudLog(QString::fromLatin1(logPrefix) + reply.bodyText() + QLatin1Char(' ') + failureText(reply));
    CloudResponse out;
    out.unauthorized = reply.status == 401;
    if (reply.hasAnswer())
        out.error = reply.bodyText();
    co_return out;
}

QCoro::Task<CloudResponse> TavrixCloudServices::ingestEvent(CloudEventIngestion batch)
{
    const std::optional<CloudToken> token = co_await getTokenData();
    if (!token) {
        CloudResponse out;
        out.unauthorized = true;
        co_return out;
    }
    const Json body = batch.toJson();
    // This measures the body with its batch fields around the events, while getEvents() measured
    // the events array alone. Over the limit nothing is sent, and the default response is
    // returned.
    if (checkRequestSize(body))
        co_return CloudResponse{};
    const QByteArray bodyText = json::dump(body);
    const QUrl address = url(QStringLiteral("/api/v1/pos/events/ingest"));
    const PeerHttpReply reply = co_await _http.sendWithHeaders("POST", address, bodyText, bearer(*token, jsonHeaders()));
    if (!reply.ok())
        co_return co_await authorizedFailure("error on ingest event: ", reply);

    const std::optional<Json> answer = reply.jsonBody();
    if (!answer || !answer->is_object()) {
        // A 2xx that is not the cloud's answer (a captive portal's page, a
        // proxy's) proves nothing was taken: the batch stays.
        cloudLog(QStringLiteral("error on ingest event: the answer is not the cloud's JSON (status %1)").arg(reply.status));
        CloudResponse failed;
        failed.error = QStringLiteral("the answer is not the cloud's JSON");
        co_return failed;
    }
    CloudResponse out;
    out.success = true;
    out.data = *answer;
    {
        const Json* status = json::find(*answer, "status");
        // The match is exact, including case. In any other successful answer acked and the lists
        // keep their defaults, and data still holds the body so that runSync() can log it.
        if (status && status->is_string() && json::asString(*status) == QLatin1String("ACKED")) {
            out.acked = true;
            out.acceptedEventIds = stringList(*answer, "acceptedEventIds");
            out.duplicateEventIds = stringList(*answer, "duplicateEventIds");
            out.rejectedEventIds = stringList(*answer, "rejectedEventIds");
            out.serverSeq = json::optionalInt(*answer, "serverSeq");
            out.missingSeqs = intList(*answer, "gaps");
        }
    }
    co_return out;
}

// Asks about the range from fromSeq to toSeq, passed as query parameters. Without a usable token
// it returns unauthorized and sends no request.
QCoro::Task<CloudResponse> TavrixCloudServices::reconcile(qint64 fromSeq, qint64 toSeq)
{
    const std::optional<CloudToken> token = co_await getTokenData();
    if (!token) {
        CloudResponse out;
        out.unauthorized = true;
        co_return out;
    }
    QUrl address = url(QStringLiteral("/api/v1/pos/events/reconcile"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("fromSeq"), QString::number(fromSeq));
    query.addQueryItem(QStringLiteral("toSeq"), QString::number(toSeq));
    address.setQuery(query);
    const PeerHttpReply reply = co_await _http.sendWithHeaders("GET", address, std::nullopt, bearer(*token));
    if (!reply.ok())
        co_return co_await authorizedFailure("error on reconcile: ", reply);
    CloudResponse out;
    out.success = true;
    const std::optional<Json> answer = reply.jsonBody();
    out.data = answer.value_or(Json());
    if (answer && answer->is_object() && json::find(*answer, "missingSeqs"))
        out.missingSeqs = intList(*answer, "missingSeqs");
    co_return out;
}

// Only builds the request path; nothing is sent here. The id is percent-encoded so that it stays
// one path segment: "a/b" becomes "a%2Fb". The encoded form is plain ASCII, which makes the
// Latin-1 conversion lossless.
QString TavrixCloudServices::uploadImage(const QString& productId)
{
    return QStringLiteral("/api/v1/pos/products/")
        + QString::fromLatin1(QUrl::toPercentEncoding(productId)) + QStringLiteral("/image");
}

// runSync() deletes the outbox entry on true and keeps it on false. So true also covers a path
// that gives no usable file, where a retry would gain nothing, and false covers a missing token or
// a failed request.
QCoro::Task<bool> TavrixCloudServices::uploadProductImage(QString imagePath, QString productId)
{
    // Paths come from stored records: only a file of our image folder goes.
    const std::optional<QString> file = resolveInsideFolder(ImageService::imagesFolder(), imagePath);
    if (!file)
        co_return true;
    const std::optional<CloudToken> token = co_await getTokenData();
    if (!token)
        co_return false;

    // The type is judged by the file extension alone, without reading the content. An unknown
    // extension falls back to application/octet-stream.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(*file, QMimeDatabase::MatchExtension);
    QString contentType = mime.isValid() && !mime.isDefault() ? mime.name() : QStringLiteral("application/octet-stream");
    // Splits the type at the slash: "image/png" has it at index 5, giving "image" and "png".
    const qsizetype slash = contentType.indexOf(QLatin1Char('/'));
    const QString mainType = slash < 0 ? contentType : contentType.left(slash);
    const QString subType = slash < 0 ? QStringLiteral("octet-stream") : contentType.mid(slash + 1);

    QFile source(*file);
    if (!source.open(QIODevice::ReadOnly))
        co_return true; // gone between the check and the read: nothing to upload
    const QByteArray bytes = source.readAll();
    const QString name = QFileInfo(imagePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The file is sent under the product's id with the extension of the stored name. For product
    // "p1" and "photo.old.jpg" the last dot counts, giving "p1.jpg"; a name without a dot gives
    // "p1".
    const QString fileName = dot < 0 ? productId : productId + name.mid(dot);

    // The boundary must not occur in the image bytes, so it includes a random UUID, made new for
    // each upload.
    const QByteArray boundary = "----till" + Uuid::v4().remove(QLatin1Char('-')).toLatin1();
    QByteArray quotedName = fileName.toUtf8();
    // Backslashes are doubled first; done after the quotes, that step would double the backslashes
    // that protect them. Line breaks become spaces because a break inside the name would end the
    // header line early.
    quotedName.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', ' ').replace('\n', ' ');
    QByteArray body;
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + quotedName + "\"\r\n";
    // The empty line made by the double line break separates the part's headers from the image
    // bytes.
    body += "Content-Type: " + mainType.toLatin1() + '/' + subType.toLatin1() + "\r\n\r\n";
    body += bytes;
    // The line break before the boundary belongs to the delimiter, not to the image, and the two
    // trailing dashes mark the end of the form.
    body += "\r\n--" + boundary + "--\r\n";

    const QUrl address = url(uploadImage(productId));
    QList<Header> headers{{"Content-Type", "multipart/form-data; boundary=" + boundary}};
    const PeerHttpReply reply = co_await _http.sendWithHeaders("POST", address, body, bearer(*token, headers));
    if (reply.ok())
        co_return true;
    cloudLog(QStringLiteral("upload product image: ") + reply.bodyText() + QLatin1Char(' ') + failureText(reply));
    co_return false;
}

// True means too large, not acceptable. The size is that of the serialised text in bytes, and a
// value exactly at the limit still passes.
bool TavrixCloudServices::checkRequestSize(const Json& value)
{
    return json::dump(value).size() > kMaxRequestBytes;
}

QCoro::Task<bool> TavrixCloudServices::hasConnection()
{
    const std::optional<bool> probe = CloudConfig::probeInternet();
    const AppModel app = co_await AppStateDatabase().getApp();
    // Where the system gives no reachability information the cloud calls
    // themselves find out; only a known "offline" stops them.
    const QString probeText = !probe ? QStringLiteral("unknown") : *probe ? QStringLiteral("true") : QStringLiteral("false");
    cloudLog(QStringLiteral("internet connection: ") + probeText);
    cloudLog(QStringLiteral("app online/offline status: ") + (app.offline ? QStringLiteral("true") : QStringLiteral("false")));
    // An unknown probe result counts as connected, but the app's offline switch overrides it:
    // unknown with the switch off gives true, and with the switch on gives false.
    co_return probe.value_or(true) && !app.offline;
}
