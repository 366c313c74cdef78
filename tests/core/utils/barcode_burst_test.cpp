/*
 * Feeds BarcodeBurst key presses with invented timestamps and checks which runs of keys come out
 * as a scan on Enter. Keys join one buffer while each follows the previous within 80 ms, and Enter
 * yields the text if it came in time and at least five characters are held. No real clock is
 * involved, so the limits can be tested exactly.
 */
#include "core/utils/barcode_burst.h"

#include <gtest/gtest.h>

namespace {
// Timestamps are in microseconds; this converts from milliseconds.
constexpr qint64 ms = 1000;

// Types `text` one character every `gapMs`, then Enter `enterGapMs` later.
std::vector<QString> type(BarcodeBurst& burst, qint64& now, const QString& text, qint64 gapMs, qint64 enterGapMs)
{
    std::vector<QString> scans;
    for (int i = 0; i < text.size(); ++i) {
        // The first character gets no gap: "12345" at 10 ms puts the last key at 40 ms and Enter
        // at 50 ms.
        if (i > 0)
            now += gapMs * ms;
        if (auto s = burst.keyDown(now, false, text.mid(i, 1)))
            scans.push_back(*s);
    }
    now += enterGapMs * ms;
    if (auto s = burst.keyDown(now, true, QString()))
        scans.push_back(*s);
    return scans;
}
} // namespace

TEST(BarcodeBurst, BurstsAndGaps)
{
    struct Case {
        const char* what;
        QString text;
        qint64 gapMs;
        qint64 enterGapMs;
        std::vector<QString> scans;
    };
    // With 81 ms gaps each key starts the buffer afresh, so Enter finds only "E", too short for a
    // scan.
    const std::vector<Case> cases = {
        {"twelve digits 20 ms apart", "478000123456", 20, 20, {"478000123456"}},
        {"Enter 100 ms after the last digit", "478000123456", 20, 100, {}},
        {"four characters are no scan", "1234", 10, 10, {}},
        {"five characters are a scan", "12345", 10, 10, {"12345"}},
        {"a person typing at 200 ms", "hello", 200, 200, {}},
        {"exactly 80 ms continues", "ABCDE", 80, 80, {"ABCDE"}},
        {"81 ms splits", "ABCDE", 81, 10, {}},
        {"blanks are kept untrimmed", " 1234 ", 5, 5, {" 1234 "}},
    };
    for (const Case& c : cases) {
        BarcodeBurst burst;
        qint64 now = 1'000'000 * ms;
        EXPECT_EQ(type(burst, now, c.text, c.gapMs, c.enterGapMs), c.scans) << c.what;
    }
}

TEST(BarcodeBurst, GapOfExactly80MsJoinsAnd81Splits)
{
    BarcodeBurst burst;
    qint64 now = 0;
    for (QString k : {"1", "2", "3", "4"}) {
        burst.keyDown(now, false, k);
        now += 10 * ms;
    }
    now += 70 * ms; // 80 ms after the last key
    burst.keyDown(now, false, "5");
    EXPECT_EQ(burst.buffer(), "12345");
    now += 81 * ms;
    burst.keyDown(now, false, "6");
    EXPECT_EQ(burst.buffer(), "6");
    // One microsecond over the limit must split too; comparing whole milliseconds would wrongly
    // join "7" to "6".
    now += 80'001; // 80.001 ms
    burst.keyDown(now, false, "7");
    EXPECT_EQ(burst.buffer(), "7");
}

TEST(BarcodeBurst, KeysWithoutTextCountForTimingOnly)
{
    BarcodeBurst burst;
    qint64 now = 0;
    burst.keyDown(now, false, "A");
    now += 50 * ms;
    burst.keyDown(now, false, QString()); // Shift: nothing added, but keeps the burst alive
    now += 50 * ms;
    // A and B are 100 ms apart and join only because the textless key in between restarted the 80
    // ms wait.
    burst.keyDown(now, false, "B");
    EXPECT_EQ(burst.buffer(), "AB");
    burst.keyDown(now, false, QString(QChar(8)));   // control character
    burst.keyDown(now, false, QString(QChar(127))); // delete
    EXPECT_EQ(burst.buffer(), "AB");
    for (QString k : {"C", "D", "E"})
        burst.keyDown(now, false, k);
    EXPECT_EQ(burst.keyDown(now, true, {}), std::optional<QString>("ABCDE"));
    // Enter always empties the buffer.
    EXPECT_TRUE(burst.buffer().isEmpty());
    EXPECT_EQ(burst.keyDown(now, true, {}), std::nullopt);
}
