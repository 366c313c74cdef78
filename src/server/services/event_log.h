#pragma once
// The numbered order events of the event channel and the in-memory log of
// the newest ones. Nothing is stored: numbering starts again at 1 after
// every start of the program.

#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <deque>
#include <optional>

struct SyncEvent {
    qint64 seq = 0;
    QString type;     // "order_created", "order_updated", "order_closed", "order_deleted"
    QString entityId; // may be empty
    std::optional<QString> placeId;
    DateTime timestamp;

    // "seq", "type", "entityId", "placeId", "timestamp" (local time without
    // zone, seconds with six decimals).
    Json toJson() const;
};

class EventLog {
public:
    static constexpr qsizetype kCapacity = 500;

    // The process-wide log.
    static EventLog& instance();
    explicit EventLog(qsizetype capacity = kCapacity) : _capacity(capacity) {}

    // Numbers and keeps a new event; the oldest go once more than the
    // capacity are kept.
    SyncEvent addEvent(const QString& entityId, const std::optional<QString>& placeId, const QString& type);
    // The kept events numbered above `lastSeq`, oldest first.
    QList<SyncEvent> getEventsSince(qint64 lastSeq) const;
    // The number of the oldest kept event, or the current number when none is kept.
    qint64 oldestSeq() const { return _events.empty() ? _seq : _events.front().seq; }
    // The number of the newest event ever made (0 before the first).
    qint64 currentSeq() const { return _seq; }
    qsizetype size() const { return qsizetype(_events.size()); }

private:
    qsizetype _capacity;
    qint64 _seq = 0;
    std::deque<SyncEvent> _events;
};

// The local time of `t` as "yyyy-MM-ddTHH:mm:ss.ffffff", without zone.
QString eventTimestamp(const DateTime& t);
