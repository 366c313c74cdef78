// The purchase days kept beside the purchase box hold the zone's rules they
// were counted under, not its name: a till started again after the zone's
// data changed under the same name (a zone database update, another file
// copied over the zone's) counts its purchases' days anew. Each start is a
// process of its own (this test program started again), its zone named
// Asia/Tashkent and read from a zone folder of the test's (TZDIR).

#include "core/database/box/box_store.h"
#include "core/database/isar_database.h"
#include "core/database/shopping_database.h"
#include "core/utils/worker_pool.h"

#include "support/await_task.h"
#include "support/crash_child.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const char kKeptDaysFolderVariable[] = "TILL_KEPT_DAYS_FOLDER";
const char kKeptDaysStoreVariable[] = "TILL_KEPT_DAYS_STORE";

// A zone folder whose Asia/Tashkent holds the rules of `zone`.
bool zoneFolderNaming(const QString& folder, const QString& zone)
{
    return QDir().mkpath(folder + QStringLiteral("/Asia"))
           && QFile::copy(QStringLiteral("/usr/share/zoneinfo/") + zone, folder + QStringLiteral("/Asia/Tashkent"));
}

} // namespace

// One start: a purchase stored when asked, then the purchase figures of
// 10 and 11 March 2026, once the days are kept beside the box.
TEST(DISABLED_KeptDaysZoneChild, CountsThePurchaseDays)
{
    const QString folder = qEnvironmentVariable(kKeptDaysFolderVariable);
    ASSERT_FALSE(folder.isEmpty());
    BoxStore::init(folder + QStringLiteral("/database"));
    IsarDatabase::instance().open(folder, IsarDatabase::collectionSchemas());
    ShoppingDatabase shopping;
    if (qEnvironmentVariableIntValue(kKeptDaysStoreVariable) == 1) {
        Shopping s;
        s.id = QStringLiteral("late-evening");
        // 19:30 by the universal clock: 00:30 of the 11th at five hours
        // ahead, 23:30 of the 10th at four.
        s.createdDate = DateTime::parse(QStringLiteral("2026-03-10T19:30:00.000Z"));
        s.updatedDate = s.createdDate;
        s.totalPrice = 100;
        test::awaitTask(shopping.createShopping(s, QStringLiteral("updated")));
        // A new start reads the box from its file.
        ASSERT_TRUE(Async::workerPool().waitForDone(30'000));
        BoxStore::init(folder + QStringLiteral("/database"));
    }
    for (const int day : {10, 11}) {
        const double sum = test::awaitTask(shopping.getShoppingStats(DateTime::local(2026, 3, day, 12)));
        std::printf("day %d: %g\n", day, sum);
    }
    ASSERT_TRUE(Async::workerPool().waitForDone(30'000));
    if (QFile::exists(BoxStore::instance().dataPath(QStringLiteral("shopping")) + QStringLiteral(".days")))
        std::printf("days kept beside the box\n");
    std::fflush(stdout);
    IsarDatabase::instance().close();
    BoxStore::reset();
}

TEST(KeptDaysZone, TheZonesRulesChangedUnderTheSameNameCountThePurchaseDaysAnew)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tashkent = dir.filePath(QStringLiteral("zones-tashkent"));
    const QString dubai = dir.filePath(QStringLiteral("zones-dubai"));
    ASSERT_TRUE(zoneFolderNaming(tashkent, QStringLiteral("Asia/Tashkent")));
    ASSERT_TRUE(zoneFolderNaming(dubai, QStringLiteral("Asia/Dubai")));
    const QString data = dir.filePath(QStringLiteral("till"));
    ASSERT_TRUE(QDir().mkpath(data));

    struct Start {
        const char* step;
        QString zoneFolder;
        bool store;
        const char* figures;
    };
    const Start starts[] = {
        {"stored at five hours ahead", tashkent, true, "day 10: 0\nday 11: 100\n"},
        {"again at five hours ahead", tashkent, false, "day 10: 0\nday 11: 100\n"},
        {"the zone's data now four hours ahead", dubai, false, "day 10: 100\nday 11: 0\n"},
        {"its data back at five hours ahead", tashkent, false, "day 10: 0\nday 11: 100\n"},
    };
    for (const Start& start : starts) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Tashkent"));
        env.insert(QStringLiteral("TZDIR"), start.zoneFolder);
        env.insert(QString::fromLatin1(kKeptDaysFolderVariable), data);
        env.insert(QString::fromLatin1(kKeptDaysStoreVariable), start.store ? QStringLiteral("1") : QStringLiteral("0"));
        QProcess child;
        test::startCrashChild(child, env, QStringLiteral("DISABLED_KeptDaysZoneChild"));
        ASSERT_TRUE(child.waitForFinished(60'000)) << start.step;
        const QByteArray output = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode(), 0) << start.step << "\n" << output.constData();
        EXPECT_TRUE(output.contains(start.figures)) << start.step << "\n" << output.constData();
        EXPECT_TRUE(output.contains("days kept beside the box")) << start.step << "\n" << output.constData();
    }
}
