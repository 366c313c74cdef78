#pragma once
// Date-time of the records: microseconds since the epoch, held either as a
// local time or as UTC. Text form: "2024-05-01T09:30:00.000" with three more
// digits when the microseconds are not zero and a trailing "Z" for UTC.

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <compare>
#include <optional>
#include <stdexcept>

class DateParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DateTime {
public:
    DateTime() = default; // the epoch, local

    static DateTime fromMicrosecondsSinceEpoch(qint64 us, bool isUtc = false);
    static DateTime fromMillisecondsSinceEpoch(qint64 ms, bool isUtc = false);
    // Builds from calendar fields; values out of range roll over into the
    // next larger field (day 32 of January is 1 February).
    static DateTime local(int year, int month = 1, int day = 1, int hour = 0, int minute = 0,
                          int second = 0, int millisecond = 0, int microsecond = 0);
    static DateTime utc(int year, int month = 1, int day = 1, int hour = 0, int minute = 0,
                        int second = 0, int millisecond = 0, int microsecond = 0);
    static DateTime now();
    static DateTime nowUtc();

    // Strict reader: throws DateParseError on text it does not accept.
    static DateTime parse(QStringView text);
    // Lenient reader: no date for empty or unreadable text.
    static std::optional<DateTime> tryParse(QStringView text);

    QString toIso8601() const;

    qint64 microsecondsSinceEpoch() const { return _us; }
    qint64 millisecondsSinceEpoch() const;
    bool isUtc() const { return _utc; }
    DateTime toUtc() const { return fromMicrosecondsSinceEpoch(_us, true); }
    DateTime toLocal() const { return fromMicrosecondsSinceEpoch(_us, false); }

    int year() const { return fields().year; }
    int month() const { return fields().month; }
    int day() const { return fields().day; }
    int hour() const { return fields().hour; }
    int minute() const { return fields().minute; }
    int second() const { return fields().second; }
    int millisecond() const { return fields().millisecond; }
    int microsecond() const { return fields().microsecond; }
    // 1 = Monday ... 7 = Sunday.
    int weekday() const;

    DateTime addMicroseconds(qint64 us) const { return fromMicrosecondsSinceEpoch(_us + us, _utc); }
    DateTime addSeconds(qint64 s) const { return addMicroseconds(s * 1000000); }
    // The same wall-clock time `days` calendar days later (or earlier).
    DateTime addDays(int days) const;
    // 00:00 of this date, in the same zone kind.
    // The first moment of this date: 00:00, or, where the clock jumps over
    // midnight, the first local time that exists on that date.
    DateTime startOfDay() const;
    // The first moment of the next date (the end of this day, excluded).
    DateTime startOfNextDay() const;

    QDateTime toQDateTime() const;
    static DateTime fromQDateTime(const QDateTime& dt);

    // Equal when the same instant in the same zone kind.
    bool operator==(const DateTime& o) const { return _us == o._us && _utc == o._utc; }
    // Ordered by instant.
    std::strong_ordering operator<=>(const DateTime& o) const { return _us <=> o._us; }
    bool isBefore(const DateTime& o) const { return _us < o._us; }
    bool isAfter(const DateTime& o) const { return _us > o._us; }
    bool isAtSameMomentAs(const DateTime& o) const { return _us == o._us; }

    struct Fields {
        int year, month, day, hour, minute, second, millisecond, microsecond;
    };
    Fields fields() const;

private:
    DateTime(qint64 us, bool utc) : _us(us), _utc(utc) {}
    static DateTime build(bool utc, qint64 year, qint64 month, qint64 day, qint64 hour,
                          qint64 minute, qint64 second, qint64 ms, qint64 us);

    qint64 _us = 0;
    bool _utc = false;
};

// Hash consistent with operator== (dates and date ranges key state-cell families).
inline size_t qHash(const DateTime& dt, size_t seed = 0) noexcept
{
    return qHashMulti(seed, dt.microsecondsSinceEpoch(), dt.isUtc());
}

// The optional date of a record: ISO text or null in JSON.
QString toIsoOrEmpty(const std::optional<DateTime>& dt);
