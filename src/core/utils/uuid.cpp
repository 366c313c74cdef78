#include "core/utils/uuid.h"

#include "core/utils/clock.h"
#include "core/utils/date_time.h"
#include "core/utils/decimal_digits.h"

#include <QRegularExpression>

#include <initializer_list>
#include <mutex>

namespace {

QString format(const unsigned char b[16])
{
    static const char* hex = "0123456789abcdef";
    QString out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += QLatin1Char('-');
        out += QLatin1Char(hex[b[i] >> 4]);
        out += QLatin1Char(hex[b[i] & 0xF]);
    }
    return out;
}

void setVersion(unsigned char b[16], int version)
{
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | (version << 4));
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
}

} // namespace

QString Uuid::v4()
{
    unsigned char b[16];
    IdSource::randomBytes(b, 16);
    setVersion(b, 4);
    return format(b);
}

QString Uuid::v1()
{
    // 100-nanosecond intervals since 1582-10-15, kept strictly increasing so
    // that two ids made in the same microsecond still differ.
    static std::mutex mutex;
    static quint64 last = 0;
    static quint64 epoch = 0;
    static quint16 clockSeq = 0;
    static unsigned char node[6];
    static bool seeded = false;

    std::lock_guard lock(mutex);
    // A replaced clock (a test's fixed time) starts afresh instead of
    // continuing from the stamps of the clock before it.
    if (const quint64 now = Clock::sourceEpoch(); now != epoch) {
        epoch = now;
        last = 0;
    }
    if (!seeded) {
        unsigned char r[8];
        IdSource::randomBytes(r, 8);
        clockSeq = quint16(((r[0] << 8) | r[1]) & 0x3FFF);
        for (int i = 0; i < 6; ++i)
            node[i] = r[2 + i];
        node[0] |= 0x01; // multicast bit: a random node, not a hardware address
        seeded = true;
    }
    quint64 ts = quint64(Clock::nowMicros()) * 10 + 0x01B21DD213814000ULL;
    if (ts <= last)
        ts = last + 1;
    last = ts;

    unsigned char b[16];
    const quint32 timeLow = quint32(ts & 0xFFFFFFFF);
    const quint16 timeMid = quint16((ts >> 32) & 0xFFFF);
    const quint16 timeHi = quint16((ts >> 48) & 0x0FFF);
    b[0] = timeLow >> 24;
    b[1] = (timeLow >> 16) & 0xFF;
    b[2] = (timeLow >> 8) & 0xFF;
    b[3] = timeLow & 0xFF;
    b[4] = timeMid >> 8;
    b[5] = timeMid & 0xFF;
    b[6] = timeHi >> 8;
    b[7] = timeHi & 0xFF;
    b[8] = static_cast<unsigned char>(clockSeq >> 8);
    b[9] = clockSeq & 0xFF;
    for (int i = 0; i < 6; ++i)
        b[10 + i] = node[i];
    setVersion(b, 1);
    return format(b);
}

QString Uuid::v7()
{
    // The 48-bit millisecond stamp is followed by a 12-bit counter: within
    // one millisecond, and after the clock went back, the stamp stays at the
    // last one and the counter counts on, so every id of the process sorts
    // after the one before (a full counter moves on to the next millisecond).
    static std::mutex mutex;
    static quint64 lastMs = 0;
    static quint16 lastSeq = 0;
    static quint64 epoch = 0;
    static bool started = false;
    static bool haveLast = false;

    unsigned char b[16];
    IdSource::randomBytes(b, 16);
    quint64 ms = quint64(Clock::nowMicros() / 1000) & 0xFFFFFFFFFFFFULL;
    quint16 seq;
    {
        std::lock_guard lock(mutex);
        if (const quint64 now = Clock::sourceEpoch(); now != epoch || !started) {
            epoch = now;
            started = true;
            haveLast = false;
        }
        if (!haveLast || ms > lastMs) {
            // A fresh millisecond starts the counter at a random value in its
            // lower half, leaving room to count on.
            seq = quint16(((b[6] << 8) | b[7]) & 0x07FF);
        } else {
            ms = lastMs;
            seq = quint16(lastSeq + 1);
            if (seq > 0x0FFF) {
                ms = lastMs + 1;
                seq = 0;
            }
        }
        lastMs = ms;
        lastSeq = seq;
        haveLast = true;
    }
    for (int i = 0; i < 6; ++i)
        b[i] = (ms >> (8 * (5 - i))) & 0xFF;
    b[6] = static_cast<unsigned char>(seq >> 8);
    b[7] = static_cast<unsigned char>(seq & 0xFF);
    setVersion(b, 7);
    return format(b);
}

QString Uuid::v8()
{
    const DateTime now = DateTime::nowUtc();
    const DateTime::Fields f = now.fields();
    unsigned char r[16];
    IdSource::randomBytes(r, 16);
    setVersion(r, 8);
    // yyyymmdd-hhmm-8xxx-vxxx-xxxxxxxssmmm: the date and time as decimal
    // digits read as hex digits, the random bytes of a version 8 id between.
    // Written into one buffer: every outbox entry takes one.
    static const char* hex = "0123456789abcdef";
    char16_t text[36];
    char16_t* p = text;
    const auto hexOf = [&](std::initializer_list<int> bytes) {
        for (int i : bytes) {
            *p++ = char16_t(hex[r[i] >> 4]);
            *p++ = char16_t(hex[r[i] & 0xF]);
        }
    };
    p = putDecimalDigits(p, f.year % 10000, 4);
    p = putDecimalDigits(p, f.month, 2);
    p = putDecimalDigits(p, f.day, 2);
    *p++ = u'-';
    p = putDecimalDigits(p, f.hour, 2);
    p = putDecimalDigits(p, f.minute, 2);
    *p++ = u'-';
    hexOf({6, 7});
    *p++ = u'-';
    hexOf({8, 9});
    *p++ = u'-';
    hexOf({10, 11, 12});
    *p++ = char16_t(hex[r[13] >> 4]);
    p = putDecimalDigits(p, f.second, 2);
    p = putDecimalDigits(p, f.millisecond, 3);
    return QString(reinterpret_cast<const QChar*>(text), p - text);
}

bool Uuid::isWellFormed(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return re.match(text).hasMatch();
}

int Uuid::version(const QString& text)
{
    if (!isWellFormed(text))
        return -1;
    return QString(text.at(14)).toInt(nullptr, 16);
}
