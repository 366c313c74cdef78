#include "core/services/offline_queue_service.h"

#include "core/network/terminal_session.h"
#include "core/utils/async.h"

#include <QDebug>

Json QueuedOperation::toJson() const
{
    return Json{
        {"method", method},
        {"path", path},
        {"body", json::orNull(body)},
        {"createdAt", createdAt.toIso8601()},
    };
}

OfflineQueueService::OfflineQueueService(ApiBase api)
    : _api(api)
{
}

OfflineQueueService& OfflineQueueService::instance()
{
    static OfflineQueueService queue;
    return queue;
}

void OfflineQueueService::enqueue(std::optional<QString> body, QString method, QString path)
{
    _queue.append(QueuedOperation{method, path, std::move(body), DateTime::now()});
    qInfo().noquote() << QStringLiteral("OfflineQueue: enqueued %1 /api/v2/%2 (queue size: %3)")
                             .arg(method, pathForLog(path), QString::number(_queue.size()));
}

QCoro::Task<> OfflineQueueService::flushAll(QString serverHost)
{
    if (_queue.isEmpty())
        co_return;
    const TerminalSession::Address address = co_await TerminalSession::address();
    const QString base = QStringLiteral("http://%1:%2").arg(serverHost, QString::number(address.localServerPort));

    // Writes queued while this replay runs wait for the next one.
    const QList<QueuedOperation> batch = std::exchange(_queue, {});
    for (const QueuedOperation& op : batch) {
        const QString path = QStringLiteral("/api/v2/") + op.path;
        try {
            if (op.method == QLatin1String("POST")) {
                // A named value: g++ 12 destroys a temporary made by the
                // conditional operator inside a co_await expression twice.
                const Json body = op.body ? Json(*op.body) : Json(nullptr);
                co_await _api.post(base, body, path);
            }
            else if (op.method == QLatin1String("PUT"))
                co_await _api.put(base, op.body, path);
            else if (op.method == QLatin1String("DELETE"))
                co_await _api.delete_(base, op.body, path);
            qInfo().noquote() << QStringLiteral("OfflineQueue: replayed %1 %2").arg(op.method, pathForLog(path));
        } catch (...) {
            const QString error = Async::describeCurrentException();
            qWarning().noquote() << QStringLiteral("OfflineQueue: replay failed for %1 %2: %3")
                                        .arg(op.method, pathForLog(path), error);
            QueuedOperation again = op;
            if (++again.failedReplays < kMaxReplays) {
                _queue.append(std::move(again));
            } else {
                Async::reportError(QStringLiteral("OfflineQueue"),
                                   QStringLiteral("Dropped %1 %2 after %3 failed replays: %4")
                                       .arg(op.method, pathForLog(path), QString::number(kMaxReplays), error));
            }
        }
    }
    qInfo().noquote() << QStringLiteral("OfflineQueue: flush complete. Remaining: %1").arg(_queue.size());
}
