/*
 * Carries a store's reads and writes over HTTP to the main till and turns what comes back into
 * values the store can act on. Reads and writes give an empty result while `_host` is unset, so
 * `connectionStatus()` has to be awaited first; it fills `_host` and `_port`, from which the base
 * URL is built. POST, PUT and DELETE all run through `write()`, which settles the request id,
 * encodes the body and sorts the outcome into a reply, a conflict exception or an entry in the
 * offline queue.
 */
#include "core/database/order_database_repository.h"

#include "core/model/order_models/order_model.h"
#include "core/network/terminal_session.h"
#include "core/services/offline_queue_service.h"
#include "core/services/order_version_conflict.h"
#include "core/utils/async.h"

#include <QDebug>
#include <QUrl>

namespace {
// The sale a 409 answer to a close carries ("soldOrder"), when it carries
// one that reads as an order.
std::shared_ptr<const Order> soldOrderOf(const Json& data)
{
    // `write()` calls this while building its conflict exception. Catching everything here keeps
    // an unreadable answer from replacing that conflict; null then means a conflict without a
    // sale.
    try {
        const Json answer = OrderDatabaseRepository::decodeData(data);
        const Json* sold = answer.is_object() ? json::find(answer, "soldOrder") : nullptr;
        if (sold && sold->is_object())
            return std::make_shared<const Order>(Order::fromJson(*sold));
    } catch (...) {
        qWarning().noquote() << QStringLiteral("409 answer's sale unreadable: ") + Async::describeCurrentException();
    }
    return nullptr;
}
} // namespace

QString RemoteReply::text() const
{
    // Dumping a text would wrap it in quotes and escape it, so it is returned as it is.
    if (data.is_string())
        return data.get<QString>();
    return json::dumpString(data);
}

OrderDatabaseRepository::OrderDatabaseRepository(ApiBase api, OfflineQueueService* offlineQueue)
    : _api(api)
    , _offlineQueue(offlineQueue)
{
}

QCoro::Task<std::optional<QString>> OrderDatabaseRepository::connectionStatus()
{
    // QCoro 0.8 moves from an lvalue given to co_return: return copies.
    if (_host)
        co_return std::optional<QString>(_host);
    const TerminalSession::Address address = co_await TerminalSession::address();
    // This outcome is not remembered: the next call asks for the address again, so a device that
    // becomes a terminal later is noticed.
    if (!TerminalSession::isTerminal(address.apiUrl))
        co_return std::nullopt;
    if (!_host) { // another call may have fixed it meanwhile
        // No `co_await` stands between these two assignments, so a coroutine resumed in between
        // cannot build a URL from the new host and the old port.
        _host = address.apiUrl;
        _port = address.localServerPort;
    }
    co_return std::optional<QString>(_host);
}

QCoro::Task<std::optional<Json>> OrderDatabaseRepository::getRemote(QString path)
{
    if (!_host)
        co_return std::nullopt;
    const QString base = baseUrl();
    const QString fullPath = QStringLiteral("/api/v2/") + path;
    std::optional<ApiResponse> response;
    try {
        response = co_await _api.get(base, fullPath);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("getRemote failed: ") + Async::describeCurrentException();
        co_return std::nullopt;
    }
    if (!response || !response->isSuccess())
        co_return std::nullopt;
    co_return std::move(response->data);
}

// Unlike `getRemote()`, this keeps an error answer: a 404 arrives with its status and data, where
// `getRemote()` gives none.
QCoro::Task<RemoteReply> OrderDatabaseRepository::getRemoteReply(QString path)
{
    RemoteReply reply;
    if (!_host)
        co_return reply;
    std::optional<ApiResponse> response;
    try {
        response = co_await _api.get(baseUrl(), QStringLiteral("/api/v2/") + path);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("getRemote failed: ") + Async::describeCurrentException();
        co_return reply;
    }
    if (response) {
        reply.statusCode = response->statusCode;
        reply.data = std::move(response->data);
    }
    co_return reply;
}

QCoro::Task<RemoteReply> OrderDatabaseRepository::postRemote(QString body, QString path, OfflineReplay replay,
                                                             QString requestId)
{
    co_return co_await write(QStringLiteral("POST"), std::move(body), std::move(path), replay, std::move(requestId));
}

QCoro::Task<RemoteReply> OrderDatabaseRepository::putRemote(QString body, QString path, OfflineReplay replay,
                                                            QString requestId)
{
    co_return co_await write(QStringLiteral("PUT"), std::move(body), std::move(path), replay, std::move(requestId));
}

QCoro::Task<RemoteReply> OrderDatabaseRepository::deleteRemote(QString path, OfflineReplay replay, QString requestId)
{
    co_return co_await write(QStringLiteral("DELETE"), std::nullopt, std::move(path), replay, std::move(requestId));
}

QCoro::Task<RemoteReply> OrderDatabaseRepository::write(QString method, std::optional<QString> body,
                                                        QString path, OfflineReplay replay, QString requestId)
{
    RemoteReply reply;
    if (!_host)
        co_return reply;
    // The id is chosen in order: the argument, the one left by `useRequestId()`, a fresh one. The
    // exchange empties the stored id so that it serves a single write; a write that brings its own
    // id, or returns above for want of a host, leaves it in place for the next.
    if (requestId.isEmpty())
        requestId = std::exchange(_nextRequestId, QString());
    if (requestId.isEmpty())
        requestId = ApiBase::newRequestId();
    // Set before the request goes out, so a caller can still read the id for a retry after a
    // failure or a conflict exception.
    _lastRequestId = requestId;

    const QString base = baseUrl();
    const QString fullPath = QStringLiteral("/api/v2/") + path;
    std::optional<ApiResponse> response;
    std::optional<QString> error;
    try {
        // A POST body is the JSON encoding of the text; PUT and DELETE send it unchanged.
        std::optional<QByteArray> bytes;
        // For POST, the text {"a":1} travels as "{\"a\":1}". DELETE leaves `bytes` unset.
        if (method == QLatin1String("POST"))
            bytes = json::dump(Json(body.value_or(QString())));
        else if (method == QLatin1String("PUT") && body)
            bytes = body->toUtf8();
        ApiOutcome outcome = co_await _api.request(method.toLatin1(), base, fullPath, std::move(bytes), requestId);
        response = std::move(outcome.response);
        reply.nothingSent = outcome.nothingSent;
    } catch (...) {
        // `co_await` is not allowed inside a catch handler, so the error text is kept and the
        // queuing happens after it.
        error = Async::describeCurrentException();
    }
    if (error) {
        const QString name = method == QLatin1String("POST") ? QStringLiteral("postRemote")
            : method == QLatin1String("PUT")                 ? QStringLiteral("putRemote")
                                                             : QStringLiteral("deleteRemote");
        if (replay == OfflineReplay::Allowed) {
            qWarning().noquote() << name + QStringLiteral(" failed, queuing: ") + *error;
            // The queue gets the body before encoding and the path without its "/api/v2/" prefix.
            // The status stays 0, so `ok()` is false for a queued write and callers have to look
            // at `queued` to tell it from a lost one.
            co_await offlineQueue().enqueue(body, method, path, requestId);
            reply.queued = true;
        } else {
            qWarning().noquote() << name + QStringLiteral(" failed, not queued: ") + *error;
        }
        co_return reply;
    }

    if (!response)
        co_return reply; // no answer: logged by the client, a failure for the caller
    // Thrown outside the try block above, so a conflict reaches the caller instead of being queued
    // like a failed request.
    if (response->statusCode == 409 && method != QLatin1String("DELETE"))
        throw OrderVersionConflict::fromRemote(soldOrderOf(response->data));
    reply.statusCode = response->statusCode;
    reply.data = std::move(response->data);
    co_return reply;
}

QString OrderDatabaseRepository::baseUrl() const
{
    // One arg() call: a "%2" inside the host must stay as it is.
    return QStringLiteral("http://%1:%2").arg(_host.value_or(QString()), QString::number(_port));
}

// A queue passed to the constructor is not owned and must outlive this object.
OfflineQueueService& OrderDatabaseRepository::offlineQueue() const
{
    return _offlineQueue ? *_offlineQueue : OfflineQueueService::instance();
}

// Encodes slashes too: "a/b" becomes "a%2Fb". Pass single ids, not a joined path.
QString OrderDatabaseRepository::pathSegment(const QString& part)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(part));
}

Json OrderDatabaseRepository::decodeData(const Json& data)
{
    if (data.is_string())
        return json::parse(data.get<QString>());
    return data;
}
