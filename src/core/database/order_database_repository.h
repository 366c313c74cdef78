#pragma once
// The remote mode that every store carries for terminal mode. On a terminal
// (the settings' `apiUrl` longer than 6 characters) a store sends its calls
// to the main till at "http://" + host + ":" + port under "/api/v2/", with
// the header "pin" of the employee logged in here, and takes the answers as
// its results. A main till never fills `host`, and every call then gives
// nothing at once so the store works on its own data.
//
// Writes give a `RemoteReply`, which is a success only with a 2xx answer: no
// answer and an error status are failures the caller sees. HTTP 409 on POST
// and PUT raises `OrderVersionConflict`. A write whose request raised an
// error inside the HTTP client is handed to the offline queue, unless the
// caller forbids it (closes and payments are never replayed).
//
// Every write carries a request id (ApiBase::kRequestIdHeader): a fresh one
// unless the caller passes the id of an earlier attempt of the same write.
// The main till answers a repeated id with its first answer, so a resend by
// the transport or a retry never writes twice. A queued write keeps its id
// for the replay.

#include "core/network/api.h"
#include "core/utils/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class OfflineQueueService;

// Whether a write whose request raised an error may wait in the offline
// queue for the next connection.
enum class OfflineReplay { Allowed, Never };

// What a remote write came back with.
struct RemoteReply {
    int statusCode = 0;  // 0 when no answer came (or nothing was sent)
    Json data;           // the answer's data; null without an answer
    bool queued = false; // the request raised an error and waits in the offline queue
    bool nothingSent = false; // no answer, and nothing of the request left the device

    // The write is done: the main till answered 200 to 299.
    bool ok() const { return statusCode >= 200 && statusCode <= 299; }
    // The data's text form: a text as it is, any other value as JSON text.
    QString text() const;
};

class OrderDatabaseRepository {
public:
    // `offlineQueue` defaults to the process-wide queue.
    explicit OrderDatabaseRepository(ApiBase api = ApiBase(), OfflineQueueService* offlineQueue = nullptr);
    virtual ~OrderDatabaseRepository() = default;

    // The main till's host when this device is a terminal, else none. The
    // first answer on a terminal fixes host and port for this instance's life.
    QCoro::Task<std::optional<QString>> connectionStatus();

    // GET "/api/v2/" + path: the data of a 2xx answer, else none. Never
    // queues, never throws.
    QCoro::Task<std::optional<Json>> getRemote(QString path);
    // GET "/api/v2/" + path with what came back: status 0 when no answer
    // came (or this device is no terminal). Never queues, never throws.
    QCoro::Task<RemoteReply> getRemoteReply(QString path);
    // POST of the JSON text `body`; the client encodes it once more, so it
    // travels as a JSON string holding that text.
    QCoro::Task<RemoteReply> postRemote(QString body, QString path,
                                        OfflineReplay replay = OfflineReplay::Allowed, QString requestId = {});
    // PUT of the JSON text `body`, sent unchanged.
    QCoro::Task<RemoteReply> putRemote(QString body, QString path,
                                       OfflineReplay replay = OfflineReplay::Allowed, QString requestId = {});
    // DELETE without body; 409 is an ordinary failure here.
    QCoro::Task<RemoteReply> deleteRemote(QString path, OfflineReplay replay = OfflineReplay::Allowed,
                                          QString requestId = {});

    // The next write of this instance carries `requestId` (a retry of an
    // earlier attempt passes that attempt's id); later ones fresh ids.
    void useRequestId(QString requestId) { _nextRequestId = std::move(requestId); }
    // The request id of the last write this instance sent.
    const QString& lastRequestId() const { return _lastRequestId; }

    const std::optional<QString>& host() const { return _host; }
    int port() const { return _port; }
    const ApiBase& api() const { return _api; }

    // One path segment (an id) percent-encoded for a relative path.
    static QString pathSegment(const QString& part);
    // The main till answers JSON as text; this gives the JSON value of such
    // data (other data as it is). Throws JsonReadError on text that is not
    // JSON.
    static Json decodeData(const Json& data);

private:
    QCoro::Task<RemoteReply> write(QString method, std::optional<QString> body, QString path,
                                   OfflineReplay replay, QString requestId);
    QString baseUrl() const;
    OfflineQueueService& offlineQueue() const;

    std::optional<QString> _host;
    int _port = 8080;
    ApiBase _api;
    OfflineQueueService* _offlineQueue = nullptr;
    QString _nextRequestId;
    QString _lastRequestId;
};
