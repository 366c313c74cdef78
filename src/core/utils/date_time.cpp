#include "core/utils/date_time.h"

#include "core/utils/clock.h"
#include "core/utils/decimal_digits.h"

#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace {

// With TZ unset, the C library on Linux looks at /etc/localtime again at
// every local-time question (a stat call each), and a year of stored stamps
// asks hundreds of thousands of them. Naming that same file once, before
// anything asks, gives the same zone and reads it once; a zone the shop sets
// later is taken at the next start. A TZ already set is left as it is.
[[maybe_unused]] const bool kZoneFileNamed = [] {
#if defined(Q_OS_LINUX)
    if (!std::getenv("TZ"))
        setenv("TZ", ":/etc/localtime", 0);
#endif
    return true;
}();

constexpr qint64 kUsPerSecond = 1000000;
constexpr qint64 kUsPerDay = 86400 * kUsPerSecond;

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
qint64 daysFromCivil(qint64 y, qint64 m, qint64 d)
{
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 z, qint64& y, qint64& m, qint64& d)
{
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

// The local offsets of a few quarter hours are kept: asking the system zone
// costs more than writing a whole record (the zone file may be read again
// each time). A quarter whose two ends differ holds a change of the clock and
// is never kept. Keyed by the zone setting, so a changed TZ is seen at once.
// Several quarters, because one save reads stamps of long ago (when a record
// was made) between stamps of now, and a single kept quarter was asked again
// at each switch.
constexpr qint64 kOffsetSpanMs = 15 * 60 * 1000;
constexpr int kKeptSpans = 8;

struct OffsetSpan {
    qint64 start = 0;
    qint64 end = 0; // empty while start == end
    qint64 offset = 0;
};

// The last few quarters kept (or met), for one zone setting.
struct OffsetSpans {
    OffsetSpan spans[kKeptSpans];
    int next = 0;
    bool zoneSet = false;
    QByteArray zone;

    // Forgets every quarter when the zone setting is not the one they were
    // kept for.
    void useZone(const char* tz)
    {
        const QByteArrayView now = tz ? QByteArrayView(tz) : QByteArrayView();
        if (zoneSet == (tz != nullptr) && now == zone)
            return;
        *this = OffsetSpans();
        zoneSet = tz != nullptr;
        zone = now.toByteArray();
    }
    const OffsetSpan* find(qint64 ms) const
    {
        for (const OffsetSpan& span : spans) {
            if (ms >= span.start && ms < span.end)
                return &span;
        }
        return nullptr;
    }
    void keep(qint64 start, qint64 offset)
    {
        spans[next] = OffsetSpan{start, start + kOffsetSpanMs, offset};
        next = (next + 1) % kKeptSpans;
    }
};

int systemOffsetSeconds(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc();
}

constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kNoChangeMs = 3 * 3600 * 1000;

// Whole days with one offset from three hours before to three hours after
// them: records of years read on several workers asked the system (which
// answers one thread at a time) for every day again on each thread. Days by
// the universal clock and days of the local clock apart; keyed by the zone
// setting, as the quarters are. Not thread-safe: each thread has its own,
// and all share one under a lock.
class WholeDayOffsets {
public:
    enum Clock { Universal, Wall };
    // Kept for a day the clock changes in (or near): its times are asked
    // by the quarter hour.
    static constexpr int kChanges = std::numeric_limits<int>::min();

    std::optional<int> find(Clock clock, qint64 day, const char* tz) const
    {
        if (!sameZone(tz))
            return std::nullopt;
        const QHash<qint64, int>& days = _days[clock];
        const auto it = days.constFind(day);
        if (it == days.cend())
            return std::nullopt;
        return *it;
    }
    void keep(Clock clock, qint64 day, int offset, const char* tz)
    {
        if (!sameZone(tz)) {
            _days[Universal].clear();
            _days[Wall].clear();
            _zoneSet = tz != nullptr;
            _zone = tz ? QByteArray(tz) : QByteArray();
        }
        QHash<qint64, int>& days = _days[clock];
        if (days.size() >= kMostDays)
            days.clear();
        days.insert(day, offset);
    }

private:
    static constexpr qsizetype kMostDays = 100000;

    bool sameZone(const char* tz) const
    {
        return _zoneSet == (tz != nullptr) && (tz ? QByteArrayView(tz) : QByteArrayView()) == _zone;
    }

    bool _zoneSet = false;
    QByteArray _zone;
    QHash<qint64, int> _days[2];
};

struct SharedWholeDayOffsets {
    std::shared_mutex lock;
    WholeDayOffsets days;
};

SharedWholeDayOffsets& sharedWholeDayOffsets()
{
    // Never destroyed: a worker may still read a stamp while the process ends.
    static auto* shared = new SharedWholeDayOffsets;
    return *shared;
}

thread_local WholeDayOffsets t_wholeDayOffsets;

std::optional<int> knownDayOffset(WholeDayOffsets::Clock clock, qint64 day, const char* tz)
{
    if (const std::optional<int> mine = t_wholeDayOffsets.find(clock, day, tz))
        return mine;
    SharedWholeDayOffsets& shared = sharedWholeDayOffsets();
    std::optional<int> known;
    {
        std::shared_lock reading(shared.lock);
        known = shared.days.find(clock, day, tz);
    }
    if (known)
        t_wholeDayOffsets.keep(clock, day, *known, tz);
    return known;
}

void keepDayOffset(WholeDayOffsets::Clock clock, qint64 day, int offset, const char* tz)
{
    SharedWholeDayOffsets& shared = sharedWholeDayOffsets();
    {
        std::unique_lock writing(shared.lock);
        shared.days.keep(clock, day, offset, tz);
    }
    t_wholeDayOffsets.keep(clock, day, offset, tz);
}

// The offset in seconds the system zone gives every instant from three
// hours before `first` to three hours after `last` (a span of at most a day
// and a half, in which no zone changes its clock twice), if it is one.
std::optional<int> oneOffsetAround(qint64 first, qint64 last)
{
    const int before = systemOffsetSeconds(first - kNoChangeMs);
    if (systemOffsetSeconds(first) != before || systemOffsetSeconds(first + (last - first) / 2) != before
        || systemOffsetSeconds(last) != before || systemOffsetSeconds(last + kNoChangeMs) != before)
        return std::nullopt;
    return before;
}

int localOffsetSeconds(qint64 ms)
{
    const char* tz = std::getenv("TZ");
    const qint64 day = floorDiv(ms, kMsPerDay);
    const std::optional<int> known = knownDayOffset(WholeDayOffsets::Universal, day, tz);
    if (known && *known != WholeDayOffsets::kChanges)
        return *known;
    if (!known) {
        const std::optional<int> whole = oneOffsetAround(day * kMsPerDay, (day + 1) * kMsPerDay - 1);
        keepDayOffset(WholeDayOffsets::Universal, day, whole.value_or(WholeDayOffsets::kChanges), tz);
        if (whole)
            return *whole;
    }
    thread_local OffsetSpans kept;
    kept.useZone(std::getenv("TZ"));
    if (const OffsetSpan* span = kept.find(ms))
        return int(span->offset);
    const qint64 start = floorDiv(ms, kOffsetSpanMs) * kOffsetSpanMs;
    const int first = systemOffsetSeconds(start);
    const int last = systemOffsetSeconds(start + kOffsetSpanMs - 1);
    if (first != last)
        return systemOffsetSeconds(ms);
    kept.keep(start, first);
    return first;
}

// The instant of a local wall-clock time (both in milliseconds), as the
// system zone gives it.
qint64 systemInstantOfWall(qint64 wallMs)
{
    const qint64 days = floorDiv(wallMs, 86400000);
    qint64 rest = wallMs - days * 86400000;
    qint64 y, m, d;
    civilFromDays(days, y, m, d);
    const int h = int(rest / 3600000);
    rest -= h * 3600000LL;
    const int mi = int(rest / 60000);
    rest -= mi * 60000LL;
    const QDateTime local(QDate(int(y), int(m), int(d)), QTime(h, mi, int(rest / 1000), int(rest % 1000)),
                          Qt::LocalTime);
    return local.toMSecsSinceEpoch();
}

// The same for wall-clock times: one quarter hour of the local clock whose
// two ends lie the same offset from their instants has no change of the
// clock in it (no gap, no second pass), so every time in it maps with that
// offset. Parsing stored local stamps asked the system for each one. The
// ends are checked at the second time a quarter is met (with the same
// offset), so that times far apart cost one question each, as before.
qint64 instantOfWall(qint64 wallMs)
{
    thread_local OffsetSpans kept; // offsets in seconds
    thread_local OffsetSpans met;  // the quarters last asked of the system, offsets in milliseconds
    const char* tz = std::getenv("TZ");
    const qint64 day = floorDiv(wallMs, kMsPerDay);
    const std::optional<int> known = knownDayOffset(WholeDayOffsets::Wall, day, tz);
    if (known && *known != WholeDayOffsets::kChanges)
        return wallMs - qint64(*known) * 1000;
    if (!known) {
        // A whole local day whose instants, and three hours either side,
        // have the offset this time has maps every time of it with that
        // offset.
        const qint64 instant = systemInstantOfWall(wallMs);
        const qint64 offset = wallMs - instant;
        const std::optional<int> whole = offset % 1000 == 0
            ? oneOffsetAround(day * kMsPerDay - offset, (day + 1) * kMsPerDay - 1 - offset)
            : std::nullopt;
        if (whole && qint64(*whole) * 1000 == offset) {
            keepDayOffset(WholeDayOffsets::Wall, day, *whole, tz);
            return instant;
        }
        keepDayOffset(WholeDayOffsets::Wall, day, WholeDayOffsets::kChanges, tz);
    }
    kept.useZone(tz);
    met.useZone(tz);
    if (const OffsetSpan* span = kept.find(wallMs))
        return wallMs - span->offset * 1000;
    const qint64 instant = systemInstantOfWall(wallMs);
    const qint64 start = floorDiv(wallMs, kOffsetSpanMs) * kOffsetSpanMs;
    const qint64 offset = wallMs - instant;
    const OffsetSpan* metBefore = met.find(wallMs);
    if (!metBefore || metBefore->offset != offset) {
        met.keep(start, offset);
        return instant;
    }
    if (offset % 1000 != 0)
        return instant;
    // The system's answer for a time of an hour passed twice depends on what
    // it was asked before, so a quarter is kept only with no change of the
    // clock within three hours of it (the zone's offset, which has one answer,
    // the same on both sides), and the time is asked again last, as a caller
    // asking the system next would have it.
    const qint64 last = start + kOffsetSpanMs - 1;
    if (start - systemInstantOfWall(start) == offset && last - systemInstantOfWall(last) == offset
        && systemOffsetSeconds(start - offset - kNoChangeMs) * 1000LL == offset
        && systemOffsetSeconds(last - offset + kNoChangeMs) * 1000LL == offset)
        kept.keep(start, offset / 1000);
    return systemInstantOfWall(wallMs);
}

} // namespace

DateTime DateTime::fromMicrosecondsSinceEpoch(qint64 us, bool isUtc)
{
    return DateTime(us, isUtc);
}

DateTime DateTime::fromMillisecondsSinceEpoch(qint64 ms, bool isUtc)
{
    return DateTime(ms * 1000, isUtc);
}

qint64 DateTime::millisecondsSinceEpoch() const
{
    return floorDiv(_us, 1000);
}

DateTime DateTime::build(bool utc, qint64 year, qint64 month, qint64 day, qint64 hour,
                         qint64 minute, qint64 second, qint64 ms, qint64 us)
{
    // Normalise the month first, then count everything else as an offset
    // from the first day of that month.
    const qint64 monthIndex = year * 12 + (month - 1);
    const qint64 y = floorDiv(monthIndex, 12);
    const qint64 m = monthIndex - y * 12 + 1;
    const qint64 naive = daysFromCivil(y, m, 1) * kUsPerDay + (day - 1) * kUsPerDay
        + hour * 3600 * kUsPerSecond + minute * 60 * kUsPerSecond + second * kUsPerSecond
        + ms * 1000 + us;
    if (utc)
        return DateTime(naive, true);

    // Local wall-clock fields to an instant, through the system zone.
    const qint64 wallMs = floorDiv(naive, 1000);
    return DateTime(instantOfWall(wallMs) * 1000 + (naive - wallMs * 1000), false);
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second,
                         int millisecond, int microsecond)
{
    return build(false, year, month, day, hour, minute, second, millisecond, microsecond);
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, int microsecond)
{
    return build(true, year, month, day, hour, minute, second, millisecond, microsecond);
}

DateTime DateTime::now()
{
    return DateTime(Clock::nowMicros(), false);
}

DateTime DateTime::nowUtc()
{
    return DateTime(Clock::nowMicros(), true);
}

DateTime::Fields DateTime::fields() const
{
    Fields f{};
    const qint64 ms = floorDiv(_us, 1000);
    f.microsecond = int(_us - ms * 1000);
    // The wall clock's milliseconds: UTC as it is, local time shifted by the
    // zone's offset at that instant.
    const qint64 wall = _utc ? ms : ms + qint64(localOffsetSeconds(ms)) * 1000;
    const qint64 days = floorDiv(wall, 86400000);
    qint64 rest = wall - days * 86400000;
    qint64 y, m, d;
    civilFromDays(days, y, m, d);
    f.year = int(y);
    f.month = int(m);
    f.day = int(d);
    f.hour = int(rest / 3600000);
    rest %= 3600000;
    f.minute = int(rest / 60000);
    rest %= 60000;
    f.second = int(rest / 1000);
    f.millisecond = int(rest % 1000);
    return f;
}

int DateTime::weekday() const
{
    const Fields f = fields();
    const qint64 days = daysFromCivil(f.year, f.month, f.day);
    // 1970-01-01 was a Thursday (4).
    return int(((days % 7) + 7 + 3) % 7) + 1;
}

DateTime DateTime::addDays(int days) const
{
    const Fields f = fields();
    return build(_utc, f.year, f.month, qint64(f.day) + days, f.hour, f.minute, f.second,
                 f.millisecond, f.microsecond);
}

DateTime DateTime::startOfDay() const
{
    const Fields f = fields();
    if (_utc)
        return build(_utc, f.year, f.month, f.day, 0, 0, 0, 0, 0);
    // Qt knows where a local day begins when midnight does not exist.
    const QDate date(int(f.year), int(f.month), int(f.day));
    return DateTime(date.startOfDay(Qt::LocalTime).toMSecsSinceEpoch() * 1000, false);
}

DateTime DateTime::startOfNextDay() const
{
    const Fields f = fields();
    if (_utc)
        return build(_utc, f.year, f.month, f.day + 1, 0, 0, 0, 0, 0);
    const QDate next = QDate(int(f.year), int(f.month), int(f.day)).addDays(1);
    return DateTime(next.startOfDay(Qt::LocalTime).toMSecsSinceEpoch() * 1000, false);
}

QString DateTime::toIso8601() const
{
    const Fields f = fields();
    // Written digit by digit into one buffer: records write several stamps
    // each, and a close writes hundreds of records.
    char16_t text[32];
    char16_t* p = text;
    const qint64 year = qAbs(qint64(f.year));
    if (f.year >= -9999 && f.year <= 9999) {
        if (f.year < 0)
            *p++ = u'-';
        p = putDecimalDigits(p, year, 4);
    } else {
        *p++ = f.year < 0 ? u'-' : u'+';
        p = putDecimalDigits(p, year, 6); // within the range a date can hold
    }
    const struct {
        char16_t before;
        int value;
        int width;
    } parts[] = {{u'-', f.month, 2},  {u'-', f.day, 2},    {u'T', f.hour, 2},
                 {u':', f.minute, 2}, {u':', f.second, 2}, {u'.', f.millisecond, 3}};
    for (const auto& part : parts) {
        *p++ = part.before;
        p = putDecimalDigits(p, part.value, part.width);
    }
    if (f.microsecond != 0)
        p = putDecimalDigits(p, f.microsecond, 3);
    if (_utc)
        *p++ = u'Z';
    return QString(reinterpret_cast<const QChar*>(text), p - text);
}

QDateTime DateTime::toQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(),
                                          _utc ? QTimeZone::utc() : QTimeZone::systemTimeZone());
}

DateTime DateTime::fromQDateTime(const QDateTime& dt)
{
    return DateTime(dt.toMSecsSinceEpoch() * 1000, dt.timeSpec() == Qt::UTC);
}

namespace {
constexpr qint64 kMaxDays = 100000000;

std::optional<DateTime> checked(const DateTime& dt)
{
    if (qAbs(dt.microsecondsSinceEpoch()) > kMaxDays * kUsPerDay)
        return std::nullopt;
    return dt;
}
} // namespace

namespace {

// The shape the till writes itself, "YYYY-MM-DDTHH:MM:SS" with an optional
// fraction and "Z": read without the pattern below, to the same fields. Any
// other text (none: not this shape) goes to the pattern.
struct PlainIsoFields {
    qint64 year, month, day, hour, minute, second, microsecond;
    bool utc;
};

std::optional<PlainIsoFields> plainIsoFields(QStringView text)
{
    const qsizetype n = text.size();
    if (n < 19)
        return std::nullopt;
    const char16_t* s = text.utf16();
    const auto digits = [s](qsizetype at, int count, qint64& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            const char16_t c = s[at + i];
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c - u'0');
        }
        return true;
    };
    PlainIsoFields f{};
    if (!digits(0, 4, f.year) || s[4] != u'-' || !digits(5, 2, f.month) || s[7] != u'-' || !digits(8, 2, f.day)
        || (s[10] != u'T' && s[10] != u' ') || !digits(11, 2, f.hour) || s[13] != u':' || !digits(14, 2, f.minute)
        || s[16] != u':' || !digits(17, 2, f.second))
        return std::nullopt;
    qsizetype at = 19;
    if (at < n && (s[at] == u'.' || s[at] == u',')) {
        ++at;
        const qsizetype first = at;
        // Microseconds from the first six digits.
        while (at < n && s[at] >= u'0' && s[at] <= u'9') {
            if (at - first < 6)
                f.microsecond = f.microsecond * 10 + (s[at] - u'0');
            ++at;
        }
        if (at == first)
            return std::nullopt;
        for (qsizetype i = at - first; i < 6; ++i)
            f.microsecond *= 10;
    }
    if (at < n && (s[at] == u'Z' || s[at] == u'z')) {
        f.utc = true;
        ++at;
    }
    if (at != n)
        return std::nullopt;
    return f;
}

} // namespace

std::optional<DateTime> DateTime::tryParse(QStringView text)
{
    if (const std::optional<PlainIsoFields> f = plainIsoFields(text))
        return checked(build(f->utc, f->year, f->month, f->day, f->hour, f->minute, f->second, 0, f->microsecond));
    // Date: YYYY-MM-DD or YYYYMMDD, the year of four to six digits with an
    // optional sign. Time after "T" or a blank: HH, HH:MM or HH:MM:SS (colons
    // optional) with an optional fraction after "." or ",". Zone after the
    // time: "Z" or a signed HH, HHMM or HH:MM, optionally after a blank.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})(?:-(\d\d)-(\d\d)|(\d\d)(\d\d)))"
        R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?\z)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    auto num = [&](int group) -> qint64 {
        const auto s = m.capturedView(group);
        return s.isEmpty() ? 0 : s.toLongLong();
    };
    const qint64 year = num(1);
    const qint64 month = m.capturedView(2).isEmpty() ? num(4) : num(2);
    const qint64 day = m.capturedView(3).isEmpty() ? num(5) : num(3);
    const qint64 hour = num(6);
    const qint64 minute = num(7);
    const qint64 second = num(8);
    qint64 fraction = 0; // microseconds, from the first six digits
    const auto frac = m.capturedView(9);
    for (int i = 0; i < 6; ++i) {
        fraction *= 10;
        if (i < frac.size())
            fraction += frac.at(i).unicode() - '0';
    }
    // Dates beyond 100,000,000 days either side of the epoch (about year
    // 275760) are refused: their microseconds would not fit. The year alone
    // is checked first so that the sum below cannot overflow.
    if (qAbs(daysFromCivil(year, 1, 1)) > kMaxDays + 400)
        return std::nullopt;
    const bool hasZone = !m.capturedView(10).isEmpty();
    if (!hasZone)
        return checked(build(false, year, month, day, hour, minute, second, 0, fraction));

    qint64 offsetMinutes = 0;
    if (!m.capturedView(11).isEmpty()) {
        offsetMinutes = num(12) * 60 + num(13);
        if (m.capturedView(11) == u"-")
            offsetMinutes = -offsetMinutes;
    }
    return checked(build(true, year, month, day, hour, minute - offsetMinutes, second, 0, fraction));
}

DateTime DateTime::parse(QStringView text)
{
    auto dt = tryParse(text);
    if (!dt)
        throw DateParseError("Invalid date format: " + text.toString().toStdString());
    return *dt;
}

QString toIsoOrEmpty(const std::optional<DateTime>& dt)
{
    return dt ? dt->toIso8601() : QString();
}
