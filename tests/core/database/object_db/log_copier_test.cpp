// The object database's log is copied into its file while the till is idle,
// off the saving thread; it stays bounded when the till is never idle; a
// kill in the middle of a copy loses no save. The outbox's own copy waits
// for one under way.

#include "isar_test_types.h"

#include "core/cloud/outbox_file.h"
#include "core/database/log_copier.h"
#include "core/database/object_db/isar.h"

#include "support/sqlite_write_watch.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr qint64 kFrameBytes = 4096 + 24; // a page in the log
constexpr qint64 kLogHeaderBytes = 32;

// A save of two to three pages of its own.
ItemIsar bulkyItem(int i)
{
    ItemIsar item;
    item.code = QStringLiteral("item-%1").arg(i);
    item.createdDate = QStringLiteral("2024-05-01T10:00:00.000");
    item.note = QString(9000, QLatin1Char('a' + i % 26));
    return item;
}

// The till counts as idle after 5 ms without a save.
Isar::Options copyingAt(int copyPages, int onCommitPages)
{
    Isar::Options options;
    options.logCopyPages = copyPages;
    options.logCopyOnCommitPages = onCommitPages;
    options.logCopyIdleMs = 5;
    return options;
}

qint64 logBytes(const Isar& isar)
{
    return QFileInfo(isar.path() + QStringLiteral("-wal")).size();
}

// The pages one save puts into the log, at most.
constexpr int kPagesPerSave = 8;

} // namespace

TEST(LogCopier, SavesLeaveTheCopyToItsThreadAndTheLogStaysShort)
{
    QTemporaryDir dir;
    test::SqliteWriteWatch watch;
    auto isar = Isar::open(dir.path(), {&ItemIsar::schema()}, copyingAt(64, 100000));
    watch.reset();
    for (int i = 0; i < 150; ++i) {
        isar->writeTxn([&] { isar->collection<ItemIsar>().put(bulkyItem(i)); });
        // The till between two sales.
        LogCopier::waitUntilAllCopied();
    }
    EXPECT_EQ(watch.writesHere(), 0) << "a save copied the log itself";
    EXPECT_GT(watch.writesElsewhere(), 0) << "the log was never copied";
    // Copied whole before the next save, which starts it from its beginning.
    EXPECT_LE(logBytes(*isar), kLogHeaderBytes + (64 + kPagesPerSave) * kFrameBytes);
    isar.reset();
    isar = Isar::open(dir.path(), {&ItemIsar::schema()});
    EXPECT_EQ(isar->collection<ItemIsar>().count(), 150);
}

TEST(LogCopier, NoCopyStartsWhileSavesKeepComing)
{
    QTemporaryDir dir;
    test::SqliteWriteWatch watch;
    Isar::Options options = copyingAt(32, 100000);
    options.logCopyIdleMs = 60000; // never idle within the test
    auto isar = Isar::open(dir.path(), {&ItemIsar::schema()}, options);
    watch.reset();
    for (int i = 0; i < 100; ++i)
        isar->writeTxn([&] { isar->collection<ItemIsar>().put(bulkyItem(i)); });
    EXPECT_EQ(watch.writesElsewhere(), 0);
    EXPECT_EQ(watch.writesHere(), 0);
    EXPECT_GT(logBytes(*isar), kLogHeaderBytes + 100 * kFrameBytes);
}

TEST(LogCopier, ASaveThatFindsTheLogAtItsLimitCopiesItItself)
{
    QTemporaryDir dir;
    test::SqliteWriteWatch watch;
    auto isar = Isar::open(dir.path(), {&ItemIsar::schema()}, copyingAt(32, 256));
    watch.reset();
    // The copier's thread gets nowhere (as on a machine busy with other
    // work): it does not even open its connection.
    watch.holdNextElsewhere(test::SqliteWriteWatch::Step::Open);
    for (int i = 0; i < 300; ++i)
        isar->writeTxn([&] { isar->collection<ItemIsar>().put(bulkyItem(i)); });
    EXPECT_TRUE(watch.waitUntilHeld());
    EXPECT_EQ(watch.writesElsewhere(), 0);
    EXPECT_GT(watch.writesHere(), 0) << "no save copied the log";
    EXPECT_LE(logBytes(*isar), kLogHeaderBytes + (256 + kPagesPerSave) * kFrameBytes);
    watch.release();
    LogCopier::waitUntilAllCopied();
    isar.reset();
    isar = Isar::open(dir.path(), {&ItemIsar::schema()});
    EXPECT_EQ(isar->collection<ItemIsar>().count(), 300);
}

// The child half of the test below: saves until a copy of the log is cut
// at the write given, one line on standard output after each save.
TEST(LogCopierKillChild, DISABLED_SavesUntilACopyIsCut)
{
    const QString folder = qEnvironmentVariable("TILL_LOG_COPY_DIR");
    const int cutAt = qEnvironmentVariableIntValue("TILL_LOG_COPY_CUT_AT");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by LogCopierKill only";
    test::SqliteWriteWatch watch;
    watch.endBeforeWriteElsewhere(cutAt, 86);
    auto isar = Isar::open(folder, {&ItemIsar::schema()}, copyingAt(32, 100000));
    for (int i = 0; i < 3000; ++i) {
        isar->writeTxn([&] { isar->collection<ItemIsar>().put(bulkyItem(i)); });
        std::printf("saved %d\n", i);
        std::fflush(stdout);
        // Now and then the till is idle: the log is copied meanwhile, and
        // while the next saves are made.
        if (i % 10 == 9)
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    std::printf("never cut\n");
    std::fflush(stdout);
}

TEST(LogCopierKill, AKillInTheMiddleOfACopyLosesNoSave)
{
    for (const int cutAt : {1, 9, 60}) {
        SCOPED_TRACE(cutAt);
        QTemporaryDir dir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TILL_LOG_COPY_DIR"), dir.path());
        env.insert(QStringLiteral("TILL_LOG_COPY_CUT_AT"), QString::number(cutAt));
        child.setProcessEnvironment(env);
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=LogCopierKillChild.*"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAllStandardOutput();
        ASSERT_EQ(child.exitCode(), 86) << "the copy was never cut: " << output.right(200).toStdString();
        int saved = -1;
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("saved "))
                saved = line.mid(6).toInt();
        }
        ASSERT_GE(saved, 0);
        // The file alone lacks what the log still holds.
        ASSERT_GT(QFileInfo(dir.filePath(QStringLiteral("default.sqlite-wal"))).size(), kLogHeaderBytes);

        auto isar = Isar::open(dir.path(), {&ItemIsar::schema()});
        IsarCollection<ItemIsar> items = isar->collection<ItemIsar>();
        const qint64 count = items.count();
        // The save after the last line may have been made before the kill.
        EXPECT_GE(count, saved + 1);
        EXPECT_LE(count, saved + 2);
        for (int i = 0; i < count; ++i) {
            const auto item = items.filter().stringEqualTo("code", QStringLiteral("item-%1").arg(i)).findFirst();
            ASSERT_TRUE(item.has_value()) << "save " << i << " lost";
            EXPECT_EQ(item->note, bulkyItem(i).note);
        }
        isar.reset();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.filePath(QStringLiteral("default.sqlite")).toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(test::integrityCheck(db), "ok");
        sqlite3_close(db);
    }
}

TEST(LogCopier, TheOutboxSyncsWhileItsLogIsBeingCopied)
{
    QTemporaryDir dir;
    test::SqliteWriteWatch watch;
    OutboxFile file(dir.filePath(QStringLiteral("outbox.sqlite")));
    // Enough rows for the copier to start: about 5 MB.
    QList<OutboxFile::Row> rows;
    for (int i = 0; i < 1200; ++i) {
        OutboxFile::Row row;
        row.key = QStringLiteral("PRODUCT:p%1").arg(i);
        row.id = QStringLiteral("change-%1").arg(i);
        row.seq = i + 1;
        row.entityId = QStringLiteral("p%1").arg(i);
        row.version = 1;
        row.body = QByteArray(4000, 'x');
        rows.append(row);
    }
    watch.holdNextElsewhere(test::SqliteWriteWatch::Step::DatabaseWrite);
    file.putAll(rows);
    ASSERT_TRUE(watch.waitUntilHeld()) << "the log was never copied";
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        watch.release();
    });
    // SQLite fails a copy at once while another runs.
    EXPECT_NO_THROW(file.sync());
    releaser.join();
    EXPECT_EQ(file.count(), 1200);
}
