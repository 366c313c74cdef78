// The till program itself, started as a process the way a session or the
// start-up benchmark starts it: it shows its first screen and ends cleanly.

#include "support/fresh_till.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(TillProcess, ShowsItsFirstScreenAndEndsCleanly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(test::prepareFreshTill(home.filePath(QStringLiteral("data"))));

    QProcess till;
    till.setProcessEnvironment(test::freshTillEnvironment(home.path()));
    till.setProcessChannelMode(QProcess::MergedChannels);
    till.start(QStringLiteral(TILL_PROGRAM), QStringList());
    ASSERT_TRUE(till.waitForFinished(60000));
    const QByteArray output = till.readAll();
    EXPECT_EQ(till.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(till.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[BOOT] first screen shown")) << output.constData();
    // It registered itself to start with the session.
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("config/autostart/till.desktop"))));
}
