// Pieces of the start: the scanner-noise test, the preferences-file repair
// and the localisation start with its time limit and exactly one retry.

#include "core/utils/startup_support.h"

#include "core/utils/json.h"

#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using test::awaitTask;

TEST(StartupSupport, ScannerNoiseIsAFormatErrorAboutCharacterOneOnly)
{
    // Taking e by its own type matters: make_exception_ptr stores the static type of its argument,
    // and that type is part of what is tested.
    auto ptr = [](auto e) { return std::make_exception_ptr(e); };
    struct Case {
        std::exception_ptr error;
        bool noise;
    };
    // Type and wording decide together. FormatError and JsonReadError count, while a runtime_error
    // with the same words does not; nor does a FormatError about the end of input or one that
    // gives a line. Position 12 counts as well as 1, and an empty pointer is simply no noise.
    const Case cases[] = {
        {ptr(Startup::FormatError("Unexpected character (at character 1)")), true},
        {ptr(Startup::FormatError("Unexpected character (at character 12)")), true},
        {ptr(JsonReadError("Unexpected character (at character 1)")), true},
        {ptr(Startup::FormatError("Unexpected end of input (at character 1)")), false},
        {ptr(Startup::FormatError("Unexpected character (at line 2)")), false},
        {ptr(std::runtime_error("Unexpected character (at character 1)")), false},
        {std::exception_ptr(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Startup::isScannerJsonNoise(c.error), c.noise);
}

TEST(StartupSupport, RepairsOnlyABlankOrBrokenPreferencesFile)
{
    QTemporaryDir dir;
    const QString path = Startup::sharedPreferencesPath(dir.path());
    struct Case {
        std::optional<QByteArray> content; // none: no file
        bool kept;
        QString line; // beginning of the console line, empty: none
    };
    const Case cases[] = {
        {std::nullopt, false, {}},
        {QByteArray(" \n\t\r\n "), false, QStringLiteral("[BOOT] shared_preferences.json bo'sh edi — o'chirildi")},
        {QByteArray("{"), false, QStringLiteral("[BOOT] shared_preferences.json buzilgan (")},
        {QByteArray("{\"flutter.locale\":\"ru_RU\"}"), true, {}},
    };
    for (const Case& c : cases) {
        // Every case starts without the file, whatever the one before it left behind.
        QFile::remove(path);
        if (c.content) {
            // The file object ends with this block, which closes it and flushes the bytes before
            // the repair reads them.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.content);
        }
        QStringList console;
        Startup::repairCorruptedSharedPreferences(path, [&](const QString& l) { console << l; });
        EXPECT_EQ(QFile::exists(path), c.kept);
        if (c.line.isEmpty()) {
            EXPECT_TRUE(console.isEmpty()) << console.join('|').toStdString();
        } else {
            ASSERT_EQ(console.size(), 1);
            EXPECT_TRUE(console[0].startsWith(c.line)) << console[0].toStdString();
        }
    }
    // A broken file's line names the reader's error and ends as said.
    QFile f(path);
    // The last case left its valid file in place; opening with WriteOnly alone truncates it, so
    // the brace is all it holds.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{");
    // Closed by hand, because f lives until the end of the test and the repair must find the brace
    // on disk.
    f.close();
    QStringList console;
    Startup::repairCorruptedSharedPreferences(path, [&](const QString& l) { console << l; });
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console[0].endsWith(QStringLiteral(") — o'chirildi")));
}

namespace {
// Plays the start that hangs: an hour is far beyond the 20 ms limit below, so only the limit can
// end the wait.
QCoro::Task<> never()
{
    co_await QCoro::sleepFor(std::chrono::hours(1));
}
} // namespace

TEST(StartupSupport, LocalisationThatHangsIsRetriedExactlyOnceAfterDeletingThePreferences)
{
    int attempts = 0;
    int deletions = 0;
    QStringList console;
    Startup::LocalizationStart start;
    start.limit = std::chrono::milliseconds(20);
    start.initialize = [&]() -> QCoro::Task<> {
        // Counted before the wait, so attempts gives the calls made, not the calls completed.
        ++attempts;
        return never();
    };
    start.forceDeletePreferences = [&] { ++deletions; };
    const bool ok = awaitTask(Startup::startLocalization(start, [&](const QString& l) { console << l; }));

    EXPECT_FALSE(ok);
    EXPECT_EQ(attempts, 2);
    // Only the first failure deletes the preferences; the second gives up and the result is false.
    EXPECT_EQ(deletions, 1);
    // One line for each failed attempt.
    ASSERT_EQ(console.size(), 2);
    EXPECT_TRUE(console[0].startsWith(QStringLiteral("[BOOT] step 8: ")));
    EXPECT_TRUE(console[0].contains(QStringLiteral(" xato: time limit passed")));
    EXPECT_TRUE(console[0].endsWith(QStringLiteral(" — fayl o'chirilib qayta urinilmoqda")));
    EXPECT_TRUE(console[1].startsWith(QStringLiteral("[BOOT] step 8: ")));
    EXPECT_TRUE(console[1].contains(QStringLiteral("2-urinish ham xato: ")));
}

TEST(StartupSupport, LocalisationThatFailsOnceSucceedsOnTheRetry)
{
    int attempts = 0;
    QStringList console;
    Startup::LocalizationStart start;
    // Long enough that the limit plays no part: the first attempt has to fail through its
    // exception.
    start.limit = std::chrono::milliseconds(2000);
    start.initialize = [&]() -> QCoro::Task<> {
        if (++attempts == 1)
            throw std::runtime_error("preferences unreadable");
        // Makes the lambda a coroutine, so the exception of the first attempt is kept in the task
        // and comes out where the task is awaited, not at the call.
        co_return;
    };
    start.forceDeletePreferences = [] {};
    EXPECT_TRUE(awaitTask(Startup::startLocalization(start, [&](const QString& l) { console << l; })));
    EXPECT_EQ(attempts, 2);
    // The retry is reported even when it succeeds. Its line names the second attempt but lacks
    // "ham xato", the words that mark a second failure.
    ASSERT_EQ(console.size(), 2);
    EXPECT_TRUE(console[0].contains(QStringLiteral(" xato: preferences unreadable")));
    EXPECT_TRUE(console[1].contains(QStringLiteral("2-urinish")));
    EXPECT_FALSE(console[1].contains(QStringLiteral("ham xato")));
}
