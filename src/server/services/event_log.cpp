/*
 * Numbers each order event, keeps the newest ones in a bounded queue and hands out those a caller
 * has not seen. Numbers rise by one and events leave only from the front, so position follows from
 * number.
 */
#include "server/services/event_log.h"

#include <QDateTime>
#include <QDebug>

// A time before 1970 gives a negative remainder, which is moved into 0..999999 so that the seconds
// round down: -1 µs becomes micros 999999 and ms -1000, printed as a second ending in .999999.
QString eventTimestamp(const DateTime& t)
{
    const qint64 us = t.microsecondsSinceEpoch();
    qint64 ms = us / 1000;
    qint64 micros = us % 1'000'000;
    if (micros < 0) {
        micros += 1'000'000;
    }
    ms = (us - micros) / 1000; // whole seconds, in milliseconds
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.')
           + QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0'));
}

Json SyncEvent::toJson() const
{
    Json j = Json::object();
    j["seq"] = seq;
    j["type"] = type;
    j["entityId"] = entityId;
    j["placeId"] = placeId ? Json(*placeId) : Json(nullptr);
    j["timestamp"] = eventTimestamp(timestamp);
    return j;
}

EventLog& EventLog::instance()
{
    static EventLog log;
    return log;
}

SyncEvent EventLog::addEvent(const QString& entityId, const std::optional<QString>& placeId, const QString& type)
{
    SyncEvent e{++_seq, type, entityId, placeId, DateTime::now()};
    _events.push_back(e);
    while (qsizetype(_events.size()) > _capacity)
        _events.pop_front();
    qDebug().noquote() << "EventLog: seq=" + QString::number(e.seq) + " type=" + type + " entityId=" + entityId
                              + " placeId=" + placeId.value_or(QStringLiteral("null"));
    return e;
}

QList<SyncEvent> EventLog::getEventsSince(qint64 lastSeq) const
{
    QList<SyncEvent> out;
    if (_events.empty())
        return out;
    // Kept numbers are consecutive: the first newer event sits at a known place.
    const qint64 first = _events.front().seq;
    // With 11 to 510 kept, lastSeq 508 gives index 498, which is event 509. A lastSeq older than
    // the queue gives 0, so every kept event is returned with no sign of the gap; callers compare
    // with oldestSeq().
    const qint64 start = std::max<qint64>(0, lastSeq - first + 1);
    for (size_t i = size_t(start); i < _events.size(); ++i)
        out.append(_events[i]);
    return out;
}
