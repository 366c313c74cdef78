// The crash log: its block format and hour files, numbering, the held
// entries before it opens, the removal of old days, and the errors that
// escape unawaited tasks.

#include "core/services/crash_log_service.h"

#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using test::awaitTask;

namespace {

// Drives the crash log service against a temporary folder and a clock held in the fixture, then
// reads the hour files back as text. A test builds a service from options(), opens it with init(),
// reports entries and lets drain() run the event loop until the writes are done, since log()
// itself is not awaited. Entries reported before init() are held and written once it has opened.
// The service reads the time through the fixture, so changing the field now moves it to another
// hour.
class CrashLogTest : public ::testing::Test {
protected:
    CrashLogService::Options options()
    {
        CrashLogService::Options o;
        // Both lambdas capture the fixture, so the service must not outlive it; the tests keep
        // theirs as a local variable.
        o.appSupportDir = [this] { return std::optional<QString>(dir.path()); };
        o.now = [this] { return now; };
        return o;
    }
    // Lets the write chain run to its end.
    static void drain(const CrashLogService& log)
    {
        // The rounds are bounded so that a chain that never ends fails the checks that follow
        // instead of hanging the run.
        for (int i = 0; i < 50 && log.isWriting(); ++i)
            QCoreApplication::processEvents();
    }
    QString read(const QString& relative) const
    {
        QFile f(QDir(dir.path()).filePath(relative));
        // A file that was never written reads as empty text, so the checks on its content fail
        // rather than the read.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll());
    }

    QTemporaryDir dir;
    // The milliseconds are not zero so that the block's time stamp shows all three digits, and 9
    // o'clock shows that the hour in a file name is not padded.
    DateTime now = DateTime::local(2026, 12, 13, 9, 15, 30, 123);
};

} // namespace

TEST_F(CrashLogTest, WritesOneBlockPerEntryToTheFileOfItsHour)
{
    CrashLogService log(options());
    awaitTask(log.init());
    CrashLogService::setCurrentRouteName(QStringLiteral("MainPage"));
    // The stack ends in two line breaks and the context holds a null and a QSize, which QVariant
    // cannot turn into a string: the block must come out well formed for all of them.
    log.log(QStringLiteral("server"), {QStringLiteral("StateError"), QStringLiteral("bad state")},
            QStringLiteral("#0 main\n#1 run\n\n"),
            {{QStringLiteral("method"), QStringLiteral("GET")},
             {QStringLiteral("missing"), QVariant()},
             {QStringLiteral("odd"), QVariant::fromValue(QSize(1, 2))}});
    now = DateTime::local(2026, 12, 13, 17, 0, 1);
    log.log(QStringLiteral("zone"), {QStringLiteral("Exception"), QStringLiteral("plain")});
    drain(log);

    const QString nine = read(QStringLiteral("logs/2026-12-13/hour9.txt"));
    const QStringList lines = nine.split(QLatin1Char('\n'));
    // Stops here on a short file, because the checks below index the lines directly. The full
    // block is 9 head lines plus the 11 compared in rest.
    ASSERT_GE(lines.size(), 20) << nine.toStdString();
    EXPECT_EQ(lines[0], QString(80, QLatin1Char('=')));
    EXPECT_EQ(lines[1], QStringLiteral("ERROR #0001 | 2026-12-13T09:15:30.123 | server"));
    EXPECT_EQ(lines[2], QStringLiteral("StateError: bad state"));
    EXPECT_EQ(lines[3], QString(80, QLatin1Char('=')));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("[App] ") + QCoreApplication::applicationName() + QStringLiteral(" 2.8.210 (build ")));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("[OS]  ")));
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("[Dev] ")) && lines[6].contains(QStringLiteral(" | cores=")));
    EXPECT_EQ(lines[7], QStringLiteral("[Loc] route=MainPage"));
    EXPECT_TRUE(lines[8].startsWith(QStringLiteral("[Run] uptime=00:00:00 | pid=")));
    EXPECT_TRUE(lines[8].endsWith(QStringLiteral(" | mode=release")));
    const QStringList rest = lines.mid(9, 11);
    // The stack's own trailing line breaks are trimmed, leaving one empty line before the context.
    // The last two empty strings are the closing empty line and what split() yields after the
    // final line break.
    EXPECT_EQ(rest, (QStringList{QString(), QStringLiteral("--- Stack trace ---"), QStringLiteral("#0 main"),
                                 QStringLiteral("#1 run"), QString(), QStringLiteral("--- Context ---"),
                                 QStringLiteral("method: GET"), QStringLiteral("missing: null"),
                                 QStringLiteral("odd: <toString threw>"), QString(), QString()}));

    // An entry without stack, diagnostics or context ends after [Run] and
    // one empty line; five in the afternoon is hour17.
    const QStringList afternoon = read(QStringLiteral("logs/2026-12-13/hour17.txt")).split(QLatin1Char('\n'));
    // Nine head lines, the empty line, and the empty piece after the last line break make 11.
    ASSERT_EQ(afternoon.size(), 11);
    EXPECT_EQ(afternoon[1], QStringLiteral("ERROR #0002 | 2026-12-13T17:00:01.000 | zone"));
    // From 09:15:30.123 to 17:00:01.000 is 7 h 44 min 30.877 s; the fraction is cut, not rounded.
    EXPECT_TRUE(afternoon[8].startsWith(QStringLiteral("[Run] uptime=07:44:30")));
    EXPECT_EQ(afternoon[9], QString());
    EXPECT_EQ(afternoon[10], QString());
}

TEST_F(CrashLogTest, HoldsAtMost500EntriesUntilItOpensAndKeepsTheirNumbers)
{
    CrashLogService log(options());
    // One more than the limit, so the last one, with the text 501, finds no room.
    for (int i = 0; i < 501; ++i)
        log.log(QStringLiteral("zone"), {QStringLiteral("E"), QString::number(i + 1)});
    EXPECT_EQ(log.pendingCount(), 500);
    EXPECT_FALSE(log.logsRootPath());

    awaitTask(log.init());
    log.log(QStringLiteral("zone"), {QStringLiteral("E"), QStringLiteral("after")});
    drain(log);
    EXPECT_EQ(log.logsRootPath(), QDir(dir.path()).filePath(QStringLiteral("logs")));

    const QString text = read(QStringLiteral("logs/2026-12-13/hour9.txt"));
    // The 500 held entries plus the one reported after opening, which carries number 502.
    EXPECT_EQ(text.count(QStringLiteral("ERROR #")), 501);
    EXPECT_TRUE(text.contains(QStringLiteral("ERROR #0500 |")));
    // The 501st was dropped but its number is used up.
    EXPECT_FALSE(text.contains(QStringLiteral("ERROR #0501 |")));
    EXPECT_TRUE(text.contains(QStringLiteral("ERROR #0502 |")));
    // Held entries come first, in the order reported.
    EXPECT_LT(text.indexOf(QStringLiteral("ERROR #0001 |")), text.indexOf(QStringLiteral("ERROR #0502 |")));
}

TEST_F(CrashLogTest, RemovesDayFoldersOlderThanTenDaysOnly)
{
    const QDir logs(QDir(dir.path()).filePath(QStringLiteral("logs")));
    // With now at 13 December, 3 December is exactly ten days back and stays, while 2 December
    // goes. The last three names check what does not count as an old day: an overflowing date,
    // plain text, and a month of one digit.
    for (const char* name : {"2026-12-02", "2026-11-30", "2026-12-03", "2026-12-13", "2026-13-45", "notes", "2026-1-01"})
        ASSERT_TRUE(logs.mkpath(QString::fromLatin1(name)));
    // A file named like an old day must stay, since only folders are removed.
    QFile loose(logs.filePath(QStringLiteral("2020-01-01")));
    ASSERT_TRUE(loose.open(QIODevice::WriteOnly));
    loose.close();

    CrashLogService log(options());
    awaitTask(log.init());
    drain(log);
    // Nothing was logged here, so drain() may return at once; this round gives events still queued
    // their turn.
    QCoreApplication::processEvents();

    QStringList left = logs.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{"2020-01-01", "2026-1-01", "2026-12-03", "2026-12-13", "2026-13-45", "notes"}));
    // Month 13 of 2026 rolls over to January 2027, and day 45 of it to 14 February. That lies
    // after now, which is why the folder is kept.
    EXPECT_EQ(CrashLogService::dayFolderDate(QStringLiteral("2026-13-45"))->toIso8601(),
              QStringLiteral("2027-02-14T00:00:00.000"));
}

TEST_F(CrashLogTest, FormatsUptimeWithTwoDigitsAtLeast)
{
    const qint64 s = 1000000;
    EXPECT_EQ(CrashLogService::formatDuration(0), QStringLiteral("00:00:00"));
    // Durations are in microseconds: 3723 s is 1 h 2 min 3 s, and the 999999 left over do not
    // round it up.
    EXPECT_EQ(CrashLogService::formatDuration(3723 * s + 999999), QStringLiteral("01:02:03"));
    EXPECT_EQ(CrashLogService::formatDuration(100 * 3600 * s), QStringLiteral("100:00:00"));
}

TEST_F(CrashLogTest, ReceivesAnErrorThatEscapesAnUnawaitedTask)
{
    CrashLogService log(options());
    awaitTask(log.init());
    Async::setCrashSink(&log);
    Async::unawaited([]() -> QCoro::Task<> {
        throw std::runtime_error("printer on fire");
        // Never reached, but it makes the lambda a coroutine: the exception is then kept in the
        // task instead of leaving the call before unawaited() gets anything.
        co_return;
    }(), QStringLiteral("printing"));
    drain(log);
    // The sink is a plain pointer to a local object, so it is taken back before log goes out of
    // scope.
    Async::setCrashSink(nullptr);

    const QString text = read(QStringLiteral("logs/2026-12-13/hour9.txt"));
    EXPECT_TRUE(text.contains(QStringLiteral("ERROR #0001 | 2026-12-13T09:15:30.123 | printing")));
    EXPECT_TRUE(text.contains(QStringLiteral("printer on fire")));
}
