/*
 * Holds waiting writes in a list in memory and, when a box store is open, also as records in a
 * key-value box, and sends them again over HTTP. enqueue and flushAll first await load, which puts
 * the records of an earlier run in front of the list. flushAll then walks a copy of the list and
 * settles an entry through remove or moveToBack, which change list and box by the entry's key.
 * Other calls may change the list at a co_await, so entries are found by key, not by position.
 */
#include "core/services/offline_queue_service.h"

#include "core/database/box/box_store.h"
#include "core/database/box/key_value_box.h"
#include "core/network/terminal_session.h"
#include "core/utils/async.h"

#include <QDebug>

// The key is left out: it belongs to the record in the box, and load sets it again from there.
Json QueuedOperation::toJson() const
{
    Json j{
        {"method", method},
        {"path", path},
        {"body", json::orNull(body)},
        {"createdAt", createdAt.toIso8601()},
    };
    if (!requestId.isEmpty())
        j["requestId"] = requestId;
    // Written after a first failure only; fromJson reads a missing count as 0, so nothing is lost.
    if (failedReplays > 0)
        j["failedReplays"] = failedReplays;
    return j;
}

QueuedOperation QueuedOperation::fromJson(const Json& j)
{
    QueuedOperation op;
    op.method = json::stringOr(j, "method");
    op.path = json::stringOr(j, "path");
    op.body = json::optionalString(j, "body");
    // An unreadable time becomes the time of reading, so the write is kept instead of being lost
    // over its date.
    op.createdAt = DateTime::tryParse(json::stringOr(j, "createdAt")).value_or(DateTime::now());
    op.requestId = json::stringOr(j, "requestId");
    const Json* failed = json::find(j, "failedReplays");
    op.failedReplays = failed && failed->is_number_integer() ? failed->get<int>() : 0;
    return op;
}

OfflineQueueService::OfflineQueueService(ApiBase api, QString boxName)
    : _api(api), _boxName(std::move(boxName))
{
}

OfflineQueueService& OfflineQueueService::instance()
{
    static OfflineQueueService queue;
    return queue;
}

QCoro::Task<std::shared_ptr<KeyValueBox>> OfflineQueueService::box()
{
    if (!BoxStore::isInitialised())
        co_return std::shared_ptr<KeyValueBox>();
    co_return co_await BoxStore::instance().open(_boxName);
}

QCoro::Task<> OfflineQueueService::load()
{
    if (_loaded)
        co_return;
    // Set before the first co_await, so a second call made while the box is read cannot add the
    // same records again.
    _loaded = true;
    const std::shared_ptr<KeyValueBox> stored = co_await box();
    if (!stored)
        co_return;
    QList<QueuedOperation> earlier;
    for (const BoxKey& key : stored->keys()) {
        if (!key.isInt())
            continue;
        try {
            QueuedOperation op = QueuedOperation::fromJson(stored->getJson(key));
            op.key = key.toInt();
            earlier.append(std::move(op));
        } catch (...) {
            Async::reportError(QStringLiteral("OfflineQueue"),
                               QStringLiteral("Unreadable queued write skipped: ") + Async::describeCurrentException());
        }
    }
    // Entries queued in this run before the box was read come after them.
    _queue = earlier + _queue;
}

QCoro::Task<> OfflineQueueService::enqueue(std::optional<QString> body, QString method, QString path,
                                           QString requestId)
{
    co_await load();
    QueuedOperation op{method, path, std::move(body), DateTime::now()};
    // Fixed before the record is written, so replays after a restart carry the same id.
    op.requestId = requestId.isEmpty() ? ApiBase::newRequestId() : std::move(requestId);
    const std::shared_ptr<KeyValueBox> stored = co_await box();
    // Without a box the keys count down from -1 to -2 and so on: unique in the list, and a sign to
    // remove that no record exists.
    if (stored)
        op.key = co_await stored->addJson(op.toJson());
    else
        op.key = _nextMemoryKey--;
    _queue.append(std::move(op));
    qInfo().noquote() << QStringLiteral("OfflineQueue: enqueued %1 /api/v2/%2 (queue size: %3)")
                             .arg(method, pathForLog(path), QString::number(_queue.size()));
}

QCoro::Task<> OfflineQueueService::remove(qint64 key)
{
    for (qsizetype i = 0; i < _queue.size(); ++i) {
        if (_queue[i].key == key) {
            _queue.removeAt(i);
            break;
        }
    }
    if (key < 0)
        co_return;
    const std::shared_ptr<KeyValueBox> stored = co_await box();
    if (stored)
        co_await stored->deleteKey(BoxKey(key));
}

// Adds a new record instead of changing the old one, because load follows the order of the box's
// keys. It also stores the raised failedReplays, so the count survives a restart.
QCoro::Task<> OfflineQueueService::moveToBack(QueuedOperation op)
{
    co_await remove(op.key);
    const std::shared_ptr<KeyValueBox> stored = co_await box();
    if (stored)
        op.key = co_await stored->addJson(op.toJson());
    else
        op.key = _nextMemoryKey--;
    _queue.append(std::move(op));
}

QCoro::Task<> OfflineQueueService::flushAll(QString serverHost)
{
    co_await load();
    if (_queue.isEmpty() || _flushing)
        co_return;
    // Before anyone logs in the writes would only be refused: they wait for
    // the login (which starts a replay of its own).
    if (TerminalSession::currentPin().isEmpty()) {
        qInfo().noquote() << QStringLiteral("OfflineQueue: %1 writes wait for a login").arg(_queue.size());
        co_return;
    }
    // No co_await lies between the test of _flushing and this line, so a second call cannot slip
    // in between. The destructor of done clears the flag on every way out, an exception included;
    // a flag left set would stop all later replays.
    _flushing = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{_flushing};

    const TerminalSession::Address address = co_await TerminalSession::address();
    const QString base = QStringLiteral("http://%1:%2").arg(serverHost, QString::number(address.localServerPort));

    // Writes queued while this replay runs wait for the next one.
    const QList<QueuedOperation> batch = _queue;
    // batch stays as it was at the start, so an entry moved to the back is tried once per replay.
    for (const QueuedOperation& queued : batch) {
        QueuedOperation op = queued;
        const QString path = QStringLiteral("/api/v2/") + op.path;
        // Three outcomes: a text in error when the call threw or the method is unknown, no answer,
        // or an answer with a status.
        std::optional<ApiResponse> answer;
        QString error;
        try {
            if (op.method == QLatin1String("POST")) {
                // A named value: g++ 12 destroys a temporary made by the
                // conditional operator inside a co_await expression twice.
                const Json body = op.body ? Json(*op.body) : Json(nullptr);
                answer = co_await _api.post(base, body, path, op.requestId);
            } else if (op.method == QLatin1String("PUT")) {
                answer = co_await _api.put(base, op.body, path, op.requestId);
            } else if (op.method == QLatin1String("DELETE")) {
                answer = co_await _api.delete_(base, op.body, path, op.requestId);
            } else {
                error = QStringLiteral("unknown method");
            }
        } catch (...) {
            error = Async::describeCurrentException();
        }
        if (error.isEmpty() && answer && answer->isSuccess()) {
            // Removed after the success answer, not before sending, so a write interrupted in
            // between is sent again.
            co_await remove(op.key);
            qInfo().noquote() << QStringLiteral("OfflineQueue: replayed %1 %2").arg(op.method, pathForLog(path));
            continue;
        }
        if (error.isEmpty() && !answer) {
            // The main till is gone again: the rest waits, in order.
            qWarning().noquote() << QStringLiteral("OfflineQueue: no answer for %1 %2; replay stopped")
                                        .arg(op.method, pathForLog(path));
            break;
        }
        if (error.isEmpty() && (answer->statusCode == 403 || answer->statusCode == 429)) {
            // Refused for the rights of who is logged in now (or held back
            // for wrong PINs): nothing about the write itself was settled.
            // It and the rest wait, in order and uncounted, for the next
            // login or connection.
            qWarning().noquote() << QStringLiteral("OfflineQueue: %1 %2 refused (%3); kept for the next login")
                                        .arg(op.method, pathForLog(path), QString::number(answer->statusCode));
            break;
        }
        if (error.isEmpty())
            error = QStringLiteral("answered %1").arg(answer->statusCode);
        qWarning().noquote() << QStringLiteral("OfflineQueue: replay failed for %1 %2: %3")
                                    .arg(op.method, pathForLog(path), error);
        // With kMaxReplays at 5, the first four failures give 1 to 4 and requeue the write; the
        // fifth gives 5 and drops it.
        if (++op.failedReplays < kMaxReplays) {
            co_await moveToBack(op); // behind anything queued meanwhile
        } else {
            Async::reportError(QStringLiteral("OfflineQueue"),
                               QStringLiteral("Dropped %1 %2 after %3 failed replays: %4")
                                   .arg(op.method, pathForLog(path), QString::number(kMaxReplays), error));
            co_await remove(op.key);
        }
    }
    qInfo().noquote() << QStringLiteral("OfflineQueue: flush complete. Remaining: %1").arg(_queue.size());
}

TerminalLogins& TerminalLogins::instance()
{
    static TerminalLogins logins;
    return logins;
}

void TerminalLogins::notifyLoggedIn()
{
    // A login is not remembered: a listener that connects later is not told of it.
    Q_EMIT instance().loggedIn();
}
