#pragma once
// The terminal's offline queue: writes to the main till whose request raised
// an error inside the HTTP client wait here and are sent again, in the order
// they were queued, after the terminal's event channel connects. A write
// that got no answer or an error status never comes here: its caller has
// already seen it fail. Closes and payments are never queued.
//
// What a caller relies on:
//  - a write is kept on disk (key-value box "offline_queue") from the moment
//    enqueue completes until the main till answered its replay with a 2xx;
//    a terminal killed in the middle of a replay sends the rest after its
//    next start;
//  - each write keeps the request id it was first sent with, so a replay
//    whose answer was lost, sent again, is answered by the main till without
//    writing twice;
//  - nothing is replayed while nobody is logged in on this device (the
//    main till would refuse every write without a PIN); a login starts a
//    replay;
//  - a replay stops at the first write that gets no answer (the main till is
//    gone again) or that is refused for the rights of who is logged in
//    (403, or 429 while the main till holds back wrong PINs): those stay
//    where they are, uncounted; a write the main till refuses otherwise,
//    or that cannot be sent,
//    goes behind anything queued meanwhile and waits for the next replay,
//    until it has failed kMaxReplays times: then it is reported to the crash
//    log and dropped, so it never blocks the writes behind it for good.
// Without an open box store (tests of the bare client) the queue is kept in
// memory only.

#include "core/network/api.h"
#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class KeyValueBox;

// One write waiting for replay.
struct QueuedOperation {
    QString method;              // "POST", "PUT" or "DELETE"
    QString path;                // after "/api/v2/", e.g. "orders"
    std::optional<QString> body; // JSON text as the store passed it; none for DELETE
    DateTime createdAt;          // local time of queueing
    int failedReplays = 0;       // replays that threw or were refused
    QString requestId;           // sent with every attempt of this write
    qint64 key = -1;             // its key in the box; negative when kept in memory only

    // {"method", "path", "body", "createdAt"} and, when set, "requestId" and
    // "failedReplays".
    Json toJson() const;
    static QueuedOperation fromJson(const Json& j);
};

class OfflineQueueService {
public:
    static inline const QString kBoxName = QStringLiteral("offline_queue");

    explicit OfflineQueueService(ApiBase api = ApiBase(), QString boxName = kBoxName);

    // The one queue of the process, made on first use.
    static OfflineQueueService& instance();

    // Appends a write; `path` is the part after "/api/v2/". Completes when
    // the write is on disk.
    QCoro::Task<> enqueue(std::optional<QString> body, QString method, QString path, QString requestId = {});

    // Reads what an earlier run left in the box (once; later calls do
    // nothing).
    QCoro::Task<> load();

    // Sends every queued write to the main till at `serverHost` (the
    // settings' `apiUrl`; the port comes from the settings), one after the
    // other in order of queueing; see the header comment. A second call
    // while one runs does nothing.
    QCoro::Task<> flushAll(QString serverHost);
    static constexpr int kMaxReplays = 5;

    bool isEmpty() const { return _queue.isEmpty(); }
    int length() const { return int(_queue.size()); }
    // The waiting writes, oldest first.
    const QList<QueuedOperation>& queue() const { return _queue; }

private:
    QCoro::Task<std::shared_ptr<KeyValueBox>> box();
    QCoro::Task<> remove(qint64 key);
    // Stores the entry again at the end of the queue.
    QCoro::Task<> moveToBack(QueuedOperation op);

    QList<QueuedOperation> _queue;
    ApiBase _api;
    QString _boxName;
    bool _loaded = false;
    bool _flushing = false;
    qint64 _nextMemoryKey = -1;
};

// Someone logged in on this device: the writes that wait for a login (the
// main till would refuse them without a PIN) may go now. The staff cells
// tell it; the services that replay the queue listen.
class TerminalLogins : public QObject {
    Q_OBJECT
public:
    static TerminalLogins& instance();
    // Emits loggedIn.
    static void notifyLoggedIn();

Q_SIGNALS:
    void loggedIn();
};
