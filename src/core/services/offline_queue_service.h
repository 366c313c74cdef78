#pragma once
// The terminal's offline queue: writes to the main till whose request raised
// an error inside the HTTP client wait here, in memory only, and are sent
// again, in the order they were queued, after the terminal's event channel
// connects. A write that got no answer or an error status never comes here:
// its caller has already seen it fail. Closes and payments are never queued.

#include "core/network/api.h"
#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// One write waiting for replay.
struct QueuedOperation {
    QString method;              // "POST", "PUT" or "DELETE"
    QString path;                // after "/api/v2/", e.g. "orders"
    std::optional<QString> body; // JSON text as the store passed it; none for DELETE
    DateTime createdAt;          // local time of queueing
    int failedReplays = 0;       // replays whose request step threw

    // {"method", "path", "body", "createdAt"}
    Json toJson() const;
};

class OfflineQueueService {
public:
    explicit OfflineQueueService(ApiBase api = ApiBase());

    // The one queue of the process, made on first use.
    static OfflineQueueService& instance();

    // Appends a write; `path` is the part after "/api/v2/".
    void enqueue(std::optional<QString> body, QString method, QString path);

    // Sends every queued write to the main till at `serverHost` (the
    // settings' `apiUrl`; the port comes from the settings), one after the
    // other in order of queueing. A write whose request step throws goes to
    // the back of the queue, until it has failed kMaxReplays times: then it
    // can never be sent, and is reported to the crash log and dropped. Any
    // other outcome ends it.
    QCoro::Task<> flushAll(QString serverHost);
    static constexpr int kMaxReplays = 5;

    bool isEmpty() const { return _queue.isEmpty(); }
    int length() const { return int(_queue.size()); }
    // The waiting writes, oldest first.
    const QList<QueuedOperation>& queue() const { return _queue; }

private:
    QList<QueuedOperation> _queue;
    ApiBase _api;
};
