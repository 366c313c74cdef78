#include "core/utils/date_time.h"

#include "core/model/day_range.h"
#include "core/utils/clock.h"

#include <QDate>
#include <QDateTime>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Tests run with TZ=Asia/Tashkent (UTC+5, no daylight saving).

TEST(DateTime, ReaderAcceptsEveryForm)
{
    struct Case {
        const char* text;
        const char* written; // toIso8601 of the result
    };
    const Case cases[] = {
        {"2024-03-05", "2024-03-05T00:00:00.000"},
        {"20240305", "2024-03-05T00:00:00.000"},
        {"2024-03-05T07", "2024-03-05T07:00:00.000"},
        {"2024-03-05T07:08", "2024-03-05T07:08:00.000"},
        {"2024-03-05T0708", "2024-03-05T07:08:00.000"},
        {"2024-03-05 07:08:09", "2024-03-05T07:08:09.000"},
        {"20240305T070809", "2024-03-05T07:08:09.000"},
        {"2024-03-05T07:08:09.", nullptr},
        {"2024-03-05T07:08:09.1", "2024-03-05T07:08:09.100"},
        {"2024-03-05T07:08:09,12", "2024-03-05T07:08:09.120"},
        {"2024-03-05T07:08:09.123", "2024-03-05T07:08:09.123"},
        {"2024-03-05T07:08:09.1234", "2024-03-05T07:08:09.123400"},
        {"2024-03-05T07:08:09.123456", "2024-03-05T07:08:09.123456"},
        {"2024-03-05T07:08:09.1234567", "2024-03-05T07:08:09.123456"},
        {"2024-03-05T07:08:09.12345678901234567890", "2024-03-05T07:08:09.123456"},
        // A zone converts to UTC and the value is held in UTC.
        {"2024-03-05T07:08:09Z", "2024-03-05T07:08:09.000Z"},
        {"2024-03-05T07:08:09z", "2024-03-05T07:08:09.000Z"},
        {"2024-03-05T07:08:09 Z", "2024-03-05T07:08:09.000Z"},
        {"2024-03-05T07:08:09.123Z", "2024-03-05T07:08:09.123Z"},
        {"2024-03-05 07:08:09,5z", "2024-03-05T07:08:09.500Z"},
        {"2024-03-05T07:08:09+05", "2024-03-05T02:08:09.000Z"},
        {"2024-03-05T07:08:09+0530", "2024-03-05T01:38:09.000Z"},
        {"2024-03-05T07:08:09+05:30", "2024-03-05T01:38:09.000Z"},
        {"2024-03-05T07:08:09 -02:00", "2024-03-05T09:08:09.000Z"},
        {"2024-03-05T00:30-01", "2024-03-05T01:30:00.000Z"},
        // Roll-over into the next larger field.
        {"2024-01-32", "2024-02-01T00:00:00.000"},
        {"2023-02-29", "2023-03-01T00:00:00.000"},
        {"2024-13-01", "2025-01-01T00:00:00.000"},
        {"2024-03-05T24:00:00", "2024-03-06T00:00:00.000"},
        {"2024-03-05T23:59:60", "2024-03-06T00:00:00.000"},
        // Years of four to six digits, with a sign.
        {"+002024-03-05", "2024-03-05T00:00:00.000"},
        {"012024-03-05", "+012024-03-05T00:00:00.000"},
        {"+275760-09-13T00:00:00Z", "+275760-09-13T00:00:00.000Z"},
        {"-271821-04-20T00:00:00Z", "-271821-04-20T00:00:00.000Z"},
        // Beyond what microseconds since the epoch hold.
        {"+999999-01-01", nullptr},
        {"-999999-12-31T00:00:00Z", nullptr},
        {"+275760-09-13T00:00:00.001Z", nullptr},
        // A trailing line break is not part of a date.
        {"2024-03-05T07:08:09\n", nullptr},
        {"2024-03-05\n", nullptr},
        // Not dates.
        {"", nullptr},
        {"2024-3-5", nullptr},
        {"2024-0305", nullptr},
        {"24-03-05", nullptr},
        {"2024-03-05T7:08", nullptr},
        {"2024-03-05Z", nullptr},
        {"2024-03-05T07:08:09+5", nullptr},
        {"2024/03/05", nullptr},
        {"2024-03-05T07:08:09.123 junk", nullptr},
        {"2024-03-05T07:08:09Zx", nullptr},
        {"2024-03-05T07:08:09.Z", nullptr},
        {"2024-03-05T07:08:0x", nullptr},
        {"null", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = DateTime::tryParse(QString::fromUtf8(c.text));
        if (!c.written) {
            EXPECT_FALSE(parsed.has_value());
            EXPECT_THROW(DateTime::parse(QString::fromUtf8(c.text)), DateParseError);
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->toIso8601(), QString::fromUtf8(c.written));
        EXPECT_EQ(DateTime::parse(QString::fromUtf8(c.text)), *parsed);
    }
}

TEST(DateTime, WriterFormsAndRoundTrip)
{
    const DateTime local = DateTime::local(2024, 5, 1, 9, 30, 0, 7);
    EXPECT_EQ(local.toIso8601(), QStringLiteral("2024-05-01T09:30:00.007"));
    EXPECT_FALSE(local.isUtc());
    const DateTime micro = DateTime::local(2024, 5, 1, 9, 30, 0, 7, 42);
    EXPECT_EQ(micro.toIso8601(), QStringLiteral("2024-05-01T09:30:00.007042"));
    // The same instant held in UTC: five hours earlier on the clock, with "Z".
    EXPECT_EQ(local.toUtc().toIso8601(), QStringLiteral("2024-05-01T04:30:00.007Z"));
    EXPECT_TRUE(local.toUtc().isAtSameMomentAs(local));
    EXPECT_FALSE(local.toUtc() == local);

    for (const DateTime& dt : {local, micro, micro.toUtc(), DateTime::utc(1969, 12, 31, 23, 59, 59, 999, 999)}) {
        SCOPED_TRACE(dt.toIso8601().toStdString());
        EXPECT_EQ(DateTime::parse(dt.toIso8601()), dt);
    }
    EXPECT_EQ(DateTime::utc(1970).microsecondsSinceEpoch(), 0);
    EXPECT_EQ(DateTime::local(2024).microsecondsSinceEpoch() - DateTime::utc(2024).microsecondsSinceEpoch(),
              -5LL * 3600 * 1000000);
}

TEST(DateTime, CalendarHelpers)
{
    const DateTime dt = DateTime::local(2024, 2, 28, 13, 45, 10, 1, 2);
    EXPECT_EQ(dt.addDays(1).toIso8601(), QStringLiteral("2024-02-29T13:45:10.001002"));
    EXPECT_EQ(dt.addDays(2).toIso8601(), QStringLiteral("2024-03-01T13:45:10.001002"));
    EXPECT_EQ(dt.addDays(-59).toIso8601(), QStringLiteral("2023-12-31T13:45:10.001002"));
    EXPECT_EQ(dt.startOfDay().toIso8601(), QStringLiteral("2024-02-28T00:00:00.000"));
    EXPECT_EQ(dt.weekday(), 3); // a Wednesday
    EXPECT_EQ(DateTime::utc(1970, 1, 1).weekday(), 4);
    EXPECT_EQ(DateTime::utc(1969, 12, 28).weekday(), 7);
    EXPECT_TRUE(dt < dt.addSeconds(1));
    EXPECT_EQ(DateTime::fromQDateTime(dt.toQDateTime()).millisecondsSinceEpoch(), dt.millisecondsSinceEpoch());
}

TEST(DateTime, NowComesFromTheInjectedClock)
{
    Clock::setNowSource([] { return DateTime::utc(2030, 1, 2, 3, 4, 5).microsecondsSinceEpoch(); });
    EXPECT_EQ(DateTime::now().toIso8601(), QStringLiteral("2030-01-02T08:04:05.000"));
    EXPECT_EQ(DateTime::nowUtc().toIso8601(), QStringLiteral("2030-01-02T03:04:05.000Z"));
    Clock::setNowSource({});
}

namespace {

// Runs with the process's local zone set to `zone`, and puts it back.
class LocalZone {
public:
    explicit LocalZone(const char* zone) : _old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        qputenv("TZ", _old);
        tzset();
    }

private:
    QByteArray _old;
};

} // namespace

TEST(DayBounds, EveryLocalDayStartsWhereTheLastEndsInZonesWithoutMidnight)
{
    // Zones whose clocks jump from 23:59:59 to 01:00 on some date, and one
    // without any jump.
    struct Case {
        const char* zone;
        QDate jump; // a date without 00:00
    };
    const Case cases[] = {
        {"America/Santiago", QDate(2024, 9, 8)}, {"Africa/Cairo", QDate(2023, 4, 28)},
        {"Asia/Beirut", QDate(2024, 3, 31)},     {"America/Havana", QDate(2024, 3, 10)},
        {"America/Asuncion", QDate(2024, 10, 6)}, {"Asia/Tashkent", QDate()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        const LocalZone zone(c.zone);
        for (QDate d(2023, 1, 1); d < QDate(2025, 1, 1); d = d.addDays(1)) {
            const DateTime day = DateTime::local(d.year(), d.month(), d.day(), 12);
            const DayRange r = dayRange(day, day);
            const DayRange next = dayRange(DateTime::local(d.year(), d.month(), d.day() + 1, 12),
                                           DateTime::local(d.year(), d.month(), d.day() + 1, 12));
            // The day's bounds lie on its own date and the next one's, and
            // no hour belongs to two days.
            ASSERT_TRUE(r.lower.startsWith(d.toString(Qt::ISODate))) << r.lower.toStdString();
            ASSERT_EQ(r.upper, next.lower) << d.toString(Qt::ISODate).toStdString();
            ASSERT_LT(r.lower, r.upper);
        }
        if (c.jump.isValid()) {
            const DayRange r = dayRange(DateTime::local(c.jump.year(), c.jump.month(), c.jump.day(), 12),
                                        DateTime::local(c.jump.year(), c.jump.month(), c.jump.day(), 12));
            EXPECT_EQ(r.lower, c.jump.toString(Qt::ISODate) + "T01:00:00.000");
        }
    }
}

TEST(DateTime, LocalTimeFollowsTheZoneAcrossItsClockChanges)
{
    // Instants every 7 minutes around a change of the clock, in zones that
    // move by an hour, by half an hour, and not at all; each read as the
    // system gives it. The zone is switched between reads of one instant.
    struct Case {
        const char* zone;
        QDateTime around; // UTC
    };
    const Case cases[] = {
        {"Europe/Berlin", QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC)},
        {"Europe/Berlin", QDateTime(QDate(2024, 10, 27), QTime(1, 0), Qt::UTC)},
        {"Australia/Lord_Howe", QDateTime(QDate(2024, 4, 6), QTime(15, 0), Qt::UTC)},
        {"Asia/Kathmandu", QDateTime(QDate(1986, 1, 1), QTime(0, 0), Qt::UTC).addSecs(-5 * 3600 - 30 * 60)},
        {"Asia/Tashkent", QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        for (qint64 minutes = -120; minutes <= 120; minutes += 7) {
            const qint64 ms = c.around.toMSecsSinceEpoch() + minutes * 60000 + 123;
            const DateTime dt = DateTime::fromMillisecondsSinceEpoch(ms);
            {
                const LocalZone zone(c.zone);
                EXPECT_EQ(dt.toIso8601(), QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime)
                                              .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
            }
            const LocalZone other("UTC");
            EXPECT_EQ(dt.toIso8601(), dt.toUtc().toIso8601().chopped(1));
        }
    }
}

namespace {

// Changes of the clock: a gap and an hour passed twice in Berlin, a half
// hour in Lord Howe, a gap at midnight in Santiago, none in Tashkent.
struct ClockChangeCase {
    const char* zone;
    QDateTime around; // the local wall clock, held as UTC fields
};
const ClockChangeCase kClockChanges[] = {
    {"Europe/Berlin", QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC)},
    {"Europe/Berlin", QDateTime(QDate(2024, 10, 27), QTime(2, 30), Qt::UTC)},
    {"Australia/Lord_Howe", QDateTime(QDate(2024, 4, 7), QTime(1, 45), Qt::UTC)},
    {"America/Santiago", QDateTime(QDate(2024, 9, 8), QTime(0, 0), Qt::UTC)},
    {"Asia/Tashkent", QDateTime(QDate(2024, 3, 31), QTime(2, 0), Qt::UTC)},
};

} // namespace

TEST(DateTime, LocalWallClockTimesMapAsTheZoneMapsThemAcrossItsClockChanges)
{
    // Wall-clock times every 7 minutes (and a millisecond off each end of a
    // quarter hour) around a change of the clock, read in one zone after
    // another: each comes to the instant the system gives it, in the hour
    // that is skipped and in the hour that passes twice as well.
    for (const ClockChangeCase& c : kClockChanges) {
        SCOPED_TRACE(c.zone);
        const LocalZone zone(c.zone);
        for (qint64 minutes = -120; minutes <= 120; minutes += 7) {
            for (const qint64 extra : {qint64(0), qint64(-1), qint64(15 * 60000 - 1)}) {
                const QDateTime wall = c.around.addMSecs(minutes * 60000 + extra);
                const QDate d = wall.date();
                const QTime t = wall.time();
                const DateTime dt = DateTime::local(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(),
                                                    t.msec());
                EXPECT_EQ(dt.millisecondsSinceEpoch(),
                          QDateTime(d, t, Qt::LocalTime).toMSecsSinceEpoch())
                    << d.toString(Qt::ISODate).toStdString() << ' ' << t.toString().toStdString();
            }
        }
    }
}

TEST(DateTime, StampsOfSeveralQuartersReadInTurnMapAsTheZoneMapsThem)
{
    // A save reads stamps of long ago (when a record was made) between
    // stamps of now. Wall-clock times of several quarter hours, read in turn
    // again and again around a change of the clock and far from it, each come
    // to the instant the system gives it, and each instant back to the wall
    // clock the system shows for it.
    const qint64 streamDays[] = {0, -40, 1, 200, -365};
    for (const ClockChangeCase& c : kClockChanges) {
        SCOPED_TRACE(c.zone);
        const LocalZone zone(c.zone);
        for (int round = 0; round < 3; ++round) {
            for (qint64 minutes = -90; minutes <= 90; minutes += 11) {
                for (const qint64 days : streamDays) {
                    const QDateTime wall = c.around.addDays(days).addMSecs(minutes * 60000 + round * 1001);
                    const QDate d = wall.date();
                    const QTime t = wall.time();
                    const DateTime dt = DateTime::local(d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                                        t.second(), t.msec());
                    // Asked after: in an hour passed twice the system's answer
                    // follows what it was asked last.
                    const qint64 expected = QDateTime(d, t, Qt::LocalTime).toMSecsSinceEpoch();
                    EXPECT_EQ(dt.millisecondsSinceEpoch(), expected)
                        << d.toString(Qt::ISODate).toStdString() << ' ' << t.toString().toStdString();
                    const QDateTime shown = QDateTime::fromMSecsSinceEpoch(expected, Qt::LocalTime);
                    EXPECT_EQ(DateTime::fromMillisecondsSinceEpoch(expected, false).toIso8601(),
                              shown.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
                }
            }
        }
    }
}

TEST(DateTime, StampsReadOnSeveralThreadsAtOnceMapAsTheZoneMapsThem)
{
    // Days around a change of the clock read by four threads at once, each
    // in its own order: every wall-clock time comes to the instant the
    // system gives it and back. The day of the change itself is left out:
    // there the system's answer follows what it was asked last.
    const LocalZone zone("Europe/Berlin");
    struct Stamp {
        QDate day;
        QTime time;
        qint64 instant;
        QString shown;
    };
    QList<Stamp> stamps;
    for (QDate d(2024, 3, 20); d <= QDate(2024, 4, 10); d = d.addDays(1)) {
        if (d == QDate(2024, 3, 31))
            continue;
        for (int minutes = 0; minutes < 24 * 60; minutes += 53) {
            const QTime t(minutes / 60, minutes % 60, 7, 250);
            const qint64 instant = QDateTime(d, t, Qt::LocalTime).toMSecsSinceEpoch();
            const QString shown = QDateTime::fromMSecsSinceEpoch(instant, Qt::LocalTime)
                                      .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
            stamps.append({d, t, instant, shown});
        }
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&stamps, &wrong, r] {
            const qsizetype n = stamps.size();
            for (qsizetype k = 0; k < n; ++k) {
                const Stamp& s = stamps[(k * (2 * r + 1) + r * 97) % n];
                const DateTime dt = DateTime::local(s.day.year(), s.day.month(), s.day.day(), s.time.hour(),
                                                    s.time.minute(), s.time.second(), s.time.msec());
                if (dt.millisecondsSinceEpoch() != s.instant
                    || DateTime::fromMillisecondsSinceEpoch(s.instant, false).toIso8601() != s.shown)
                    ++wrong;
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(stamps.size(), 500);
}
