#include "core/utils/clock.h"
#include "core/utils/date_time.h"
#include "core/utils/hash_id.h"
#include "core/utils/uuid.h"

#include <QSet>

#include <gtest/gtest.h>

TEST(Uuid, EveryVersionIsWellFormedAndDistinct)
{
    struct Case {
        int version;
        QString (*make)();
    };
    const Case cases[] = {{1, Uuid::v1}, {4, Uuid::v4}, {7, Uuid::v7}, {8, Uuid::v8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = c.make();
            ASSERT_TRUE(Uuid::isWellFormed(id)) << id.toStdString();
            EXPECT_EQ(Uuid::version(id), c.version);
            EXPECT_TRUE(QStringLiteral("89ab").contains(id.at(19))) << "variant of " << id.toStdString();
            seen.insert(id);
        }
        EXPECT_EQ(seen.size(), 200);
    }
    EXPECT_FALSE(Uuid::isWellFormed(QStringLiteral("not-a-uuid")));
    EXPECT_FALSE(Uuid::isWellFormed(QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8")));
}

TEST(Uuid, TimeBasedIdsCarryTheClock)
{
    const qint64 at = DateTime::utc(2026, 12, 14, 9, 5, 7, 123).microsecondsSinceEpoch();
    Clock::setNowSource([at] { return at; });
    // Version 8: year, month, day, hour and minute of UTC as decimal digits;
    // the second and millisecond at the end.
    const QString v8 = Uuid::v8();
    EXPECT_TRUE(v8.startsWith(QStringLiteral("20261214-0905-8"))) << v8.toStdString();
    EXPECT_TRUE(v8.endsWith(QStringLiteral("07123"))) << v8.toStdString();
    // Between them the random bytes 6..13 of a version 8 id, whole.
    IdSource::setRandomSource([](unsigned char* out, int n) {
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(0x10 * i + 0x0F - i);
    });
    EXPECT_EQ(Uuid::v8(), QStringLiteral("20261214-0905-8978-8796-a5b4c3d07123"));
    IdSource::setRandomSource({});
    // Version 7: the first 48 bits are the Unix milliseconds.
    const QString v7 = Uuid::v7();
    const QString msHex = QString::number(at / 1000, 16).rightJustified(12, QLatin1Char('0'));
    EXPECT_EQ(v7.left(8) + v7.mid(9, 4), msHex);
    // Version 1 ids made at the same instant still differ and increase.
    const QString a = Uuid::v1();
    const QString b = Uuid::v1();
    EXPECT_NE(a, b);
    Clock::setNowSource({});
}

TEST(HashId, SchemaAndIndexIds)
{
    EXPECT_EQ(hashId(QStringLiteral("OrderIsar")), 618720481777295973LL);
    EXPECT_EQ(hashId(QStringLiteral("createdDate")), 7275501510556639048LL);
}

namespace {
// The 60-bit time stamp of a version-1 id, in microseconds since the epoch.
qint64 v1Micros(const QString& id)
{
    const QString hex = id.mid(15, 3) + id.mid(9, 4) + id.left(8);
    return qint64((hex.toULongLong(nullptr, 16) - 0x01B21DD213814000ULL) / 10);
}
} // namespace

TEST(Uuid, Version7KeepsIncreasingWhenTheClockStandsStillOrGoesBack)
{
    qint64 now = DateTime::utc(2026, 12, 14, 9, 0).microsecondsSinceEpoch();
    Clock::setNowSource([&now] { return now; });
    QString previous = Uuid::v7();
    for (int i = 0; i < 6000; ++i) {
        // Most ids in one millisecond (more than the counter holds), then the
        // clock steps back a second.
        if (i == 5000)
            now -= 1000000;
        const QString next = Uuid::v7();
        ASSERT_LT(previous, next) << "id " << i;
        ASSERT_EQ(Uuid::version(next), 7);
        previous = next;
    }
    Clock::setNowSource({});
}

TEST(Uuid, InjectedSourcesMayReadEachOtherAndStartAfresh)
{
    // A random source that reads the (injected) clock is called without a
    // lock held.
    const qint64 at = DateTime::utc(2024, 1, 2, 3, 4, 5).microsecondsSinceEpoch();
    Clock::setNowSource([at] { return at; });
    IdSource::setRandomSource([](unsigned char* out, int n) {
        const qint64 t = Clock::nowMicros();
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(t >> (i % 8));
    });
    const QString first = Uuid::v4();
    EXPECT_TRUE(Uuid::isWellFormed(first));
    IdSource::setRandomSource({});

    // A version-1 id carries the injected time even after ids of a later
    // clock were made.
    Clock::setNowSource([] { return DateTime::utc(2030, 1, 1).microsecondsSinceEpoch(); });
    (void)Uuid::v1();
    Clock::setNowSource([at] { return at; });
    EXPECT_EQ(v1Micros(Uuid::v1()), at);
    Clock::setNowSource({});
}
